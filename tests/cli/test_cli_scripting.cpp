// What scripts and packagers rely on: --version, --help's exit statuses, and JSON output that
// parses and says what the text output says.
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;
using nlohmann::json;

namespace {

// Blank lines are kept and the newline at the end adds no entry, so indexes into the result match
// the lines on the screen.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::string kSeedDisc = std::string(KESTRIN_SOURCE_DIR) + "/fuzz/seeds/info/pal-disc.iso";

/// The generated PAL disc with "SLES" in its boot file's name (SYSTEM.CNF's BOOT line and the
/// file's directory record) replaced by four other bytes.
Bytes DiscWithBootName(const std::string& four) {
    // `four` must be exactly four bytes long. The name then keeps its length, and every offset and
    // size recorded in the image stays valid.
    Bytes disc = ReadFile(kSeedDisc);
    const std::string name = "SLES_123.45";
    int replaced = 0;
    // The search goes on one byte behind the last match, so it also ends when `four` is "SLES"
    // itself and the name still matches after the copy.
    for (auto at = std::search(disc.begin(), disc.end(), name.begin(), name.end());
         at != disc.end(); at = std::search(at + 1, disc.end(), name.begin(), name.end())) {
        std::copy(four.begin(), four.end(), at);
        ++replaced;
    }
    // Both places must change together, or the BOOT line would name a file the directory does not
    // have. It is an EXPECT because gtest's ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(replaced, 2) << "the BOOT line and the directory record";
    return disc;
}

/// A JSON array of a string's bytes.
json BytesOf(const std::string& text) {
    // Goes through unsigned bytes: where char is signed, 0xE9 would otherwise turn into -23
    // instead of 233.
    return json(std::vector<std::uint8_t>(text.begin(), text.end()));
}

} // namespace

TEST(CliScripting, VersionAndLicence) {
    const RunResult run = RunCli({"--version"});
    EXPECT_EQ(run.status, 0);
    const auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    // The first line is compared exactly, as scripts may read the version from it; the licence
    // only has to appear somewhere.
    EXPECT_EQ(lines[0], "Kestrin 2000 1.11");
    EXPECT_NE(run.out.find("MIT"), std::string::npos) << run.out;
}

TEST(CliScripting, HelpTellsTheExitStatusesAndWhatValuesTake) {
    // The first entry spells out its type because the compiler takes the element type of the whole
    // braced list from it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"scan", "--help"},
                                                 {"apply", "--help"},
                                                 {"convert", "--help"},
                                                 {"info", "--help"}}) {
        const RunResult run = RunCli(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos) << args[0] << run.out;
        EXPECT_NE(run.out.find("130"), std::string::npos) << args[0];
        // TEXT would be a bare type name in place of a telling one such as N or FILE, which the
        // checks after the loop look for.
        EXPECT_EQ(run.out.find("TEXT"), std::string::npos) << args[0] << run.out;
    }
    const RunResult apply = RunCli({"apply", "--help"});
    EXPECT_NE(apply.out.find("--y1 N"), std::string::npos) << apply.out;
    EXPECT_NE(apply.out.find("--ppf FILE"), std::string::npos) << apply.out;
}

TEST(CliScripting, ScanJsonMatchesTheTextOutput) {
    TempDir dir;
    // A name that JSON must escape.
    const std::string game = dir / "odd \"name\" \\ Pokémon.bin";
    // The sites are listed in ascending order, the order in which hits are reported, so index i
    // means the same hit in the JSON and in the text.
    WriteFile(game, WithSites(Filler(4000), {{SiteKind::YPosB, 100},
                                             {SiteKind::ColourB, 1000},
                                             {SiteKind::YPosB, 2000}}));
    const RunResult text = RunCli({"scan", game});
    const RunResult run = RunCli({"scan", "--json", game});
    ASSERT_EQ(run.status, 0) << run.err;
    const json object = json::parse(run.out);
    // Comparing after parsing shows that the quotes, the backslash and the accented letter survive
    // the escaping unchanged.
    EXPECT_EQ(object["file"], game);
    EXPECT_EQ(object["size"], 4000);
    EXPECT_EQ(object["aborted"], false);
    // An ASSERT, because `object` is const and reading an element that is not there would be
    // undefined behaviour.
    ASSERT_EQ(object["hits"].size(), 3u);
    const auto lines = Lines(text.out);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(object["hits"][i]["label"], lines[2 + i]) << i;
    EXPECT_EQ(object["hits"][0]["kind"], "y-pos b");
    EXPECT_EQ(object["hits"][0]["offset"], 100);
    EXPECT_EQ(object["hits"][1]["kind"], "colour pattern b");
    EXPECT_EQ(object["hits"][1]["offset"], 1000);

    // A scan without hits must still print a complete JSON object with an empty list, so a script
    // can parse the output for status 1 as well.
    WriteFile(dir / "none.bin", Filler(100));
    const RunResult none = RunCli({"scan", "--json", dir / "none.bin"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(json::parse(none.out)["hits"].empty());
}

TEST(CliScripting, InfoJsonMatchesTheTextOutput) {
    const std::string disc = std::string(KESTRIN_SOURCE_DIR) + "/fuzz/seeds/info/pal-disc.iso";
    const RunResult text = RunCli({"info", disc});
    const RunResult run = RunCli({"info", "--json", disc});
    ASSERT_EQ(run.status, 0) << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["kind"], "ISO image (2048-byte sectors)");
    // An image of 2048-byte sectors has no raw sector format, and the field is then null rather
    // than missing. The same goes for other values that cannot be told, as in the last case below.
    EXPECT_TRUE(object["sector_format"].is_null());
    EXPECT_EQ(object["boot_file"], "GAME\\SLES_123.45");
    EXPECT_EQ(object["serial"], "SLES_123.45");
    EXPECT_EQ(object["region"], "PAL");
    EXPECT_EQ(object["exe_region_text"], "Sony Computer Entertainment Inc. for Europe area");
    // Names the option for the other standard, not the one the game already has: a PAL disc is
    // converted with --ntsc.
    EXPECT_EQ(object["convert_with"], "--ntsc");
    EXPECT_EQ(object["regions_disagree"], false);
    for (const std::string line : {"Boot executable: GAME\\SLES_123.45", "Serial: SLES_123.45",
                                   "Region: PAL", "To convert it: --ntsc (PAL to NTSC)"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

    // The checks above need only the generated disc. This image covers the case where the licence
    // sector and the executable name different regions; the executable wins, so the game counts as
    // NTSC-J and is converted with --pal.
    KESTRIN_REQUIRE_FIXTURE(image, "evoke_psxiso.bin");
    const json evoke = json::parse(RunCli({"info", "--json", image}).out);
    EXPECT_EQ(evoke["region"], "NTSC-J");
    EXPECT_EQ(evoke["licence_region"], "NTSC-U");
    EXPECT_EQ(evoke["regions_disagree"], true);
    EXPECT_EQ(evoke["convert_with"], "--pal");
    EXPECT_TRUE(evoke["serial"].is_null()) << "MAIN.exe is no serial";
    EXPECT_NE(RunCli({"info", image})
                  .out.find("Note: the licence sector says NTSC-U but the "
                            "executable says NTSC-J; the executable decides"),
              std::string::npos);

    KESTRIN_REQUIRE_FIXTURE(exe, "yarmico2_psx.exe");
    // With no known region there is no direction to suggest, so `convert_with` is null instead of
    // a guess.
    const json yaroze = json::parse(RunCli({"info", "--json", exe}).out);
    EXPECT_EQ(yaroze["region"], "unknown");
    EXPECT_TRUE(yaroze["convert_with"].is_null());
    EXPECT_TRUE(yaroze["licence_region"].is_null());
}

TEST(CliScripting, JsonStaysValidForNamesThatAreNotUtf8) {
    // U+FFFD stands in the name for each ill-formed sequence; the exact bytes follow it.
    struct Case {
        const char* what;
        std::string name;  // the file's name, bytes as Linux keeps them
        std::string shown; // what "file" holds
    };
    // The rows differ in how many replacement characters they expect. 0xE9 before "m" is one
    // broken sequence, 0xFF and 0xFE are one each, and 0xE2 0x82 is the start of a single
    // three-byte character, so the pair gives just one.
    const Case cases[] = {
        {"a Latin-1 letter", "Pok\xE9mon.bin", "Pok\uFFFDmon.bin"},
        {"bytes no UTF-8 starts with", "\xFF\xFEgame.bin", "\uFFFD\uFFFDgame.bin"},
        {"a cut sequence", "game\xE2\x82.bin", "game\uFFFD.bin"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string game = dir / c.name;
        WriteFile(game, WithSites(Filler(4000), {{SiteKind::YPosB, 100}}));
        // Also asks for a KST file, to show that a name which is not UTF-8 stops neither the scan
        // nor the writer.
        const RunResult scan = RunCli({"scan", "--json", game, "--kst", dir / "hits"});
        ASSERT_EQ(scan.status, 0) << c.what << ": " << scan.err;
        const json object = json::parse(scan.out);
        EXPECT_EQ(object["file"], dir / c.shown) << c.what;
        // Holds the bytes of the whole path as it was given, not only of the last part, so a
        // script can open the file although "file" shows replaced characters.
        EXPECT_EQ(object["file_bytes"], BytesOf(game)) << c.what;
        EXPECT_EQ(object["hits"].size(), 1u) << c.what;
        EXPECT_EQ(ReadText(dir / "hits.kst"), "y-pos b:100*\r\n") << c.what;

        const RunResult info = RunCli({"info", "--json", game});
        ASSERT_EQ(info.status, 0) << c.what << ": " << info.err;
        const json described = json::parse(info.out);
        EXPECT_EQ(described["file"], dir / c.shown) << c.what;
        EXPECT_EQ(described["file_bytes"], BytesOf(game)) << c.what;
    }

    TempDir dir;
    // Here the image's own name is plain and the name inside it is not. Only `boot_file` may get a
    // byte field, and with the changed letter the name no longer counts as a serial.
    WriteFile(dir / "disc.iso", DiscWithBootName("SL\xE9S"));
    const RunResult run = RunCli({"info", "--json", dir / "disc.iso"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["boot_file"], "GAME\\SL\uFFFDS_123.45");
    EXPECT_EQ(object["boot_file_bytes"], BytesOf("GAME\\SL\xE9S_123.45"));
    EXPECT_EQ(object["region"], "PAL") << "the boot file was found and read";
    EXPECT_FALSE(object.contains("file_bytes")) << "the file's own name is UTF-8";
    EXPECT_TRUE(object["serial"].is_null());

    // Names that are UTF-8 get no second field.
    const json plain = json::parse(RunCli({"info", "--json", kSeedDisc}).out);
    EXPECT_FALSE(plain.contains("file_bytes"));
    EXPECT_FALSE(plain.contains("boot_file_bytes"));
}

TEST(CliScripting, InfoShowsControlBytesEscaped) {
    struct Case {
        const char* what;
        std::string boot;     // four bytes in place of "SLES"
        std::string fileName; // the image's own name
        std::string bootLine;
        std::string fileLine;
    };
    // Each replacement for "SLES" is exactly four bytes: ESC, "[", "2" and "J", or "S", 0x07, 0x7F
    // and "S". In the first expected line one backslash is the folder separator and the next
    // begins the escape; the separator itself is not doubled.
    const Case cases[] = {
        {"a screen clear in the BOOT line", "\x1B[2J", "disc.iso",
         "Boot executable: GAME\\\\x1b[2J_123.45", "/disc.iso"},
        {"a bell and a delete", "S\a\x7FS", "disc.iso",
         "Boot executable: GAME\\S\\x07\\x7fS_123.45", "/disc.iso"},
        {"a control byte in the file's name", "SLES",
         "dis\x1B]0;owned\x07"
         "c.iso",
         "Boot executable: GAME\\SLES_123.45", "/dis\\x1b]0;owned\\x07c.iso"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir / c.fileName, DiscWithBootName(c.boot));
        const RunResult run = RunCli({"info", dir / c.fileName});
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        // The added newline ties the match to the end of the line, so nothing may follow the
        // escaped name.
        EXPECT_NE(run.out.find(c.bootLine + "\n"), std::string::npos) << c.what << ": " << run.out;
        const std::string fileLine = Lines(run.out).at(0);
        EXPECT_EQ(fileLine.rfind("File: ", 0), 0u) << c.what;
        // Only the end is compared, because the path begins with a temporary folder whose name
        // differs from run to run.
        EXPECT_EQ(fileLine.substr(fileLine.size() - c.fileLine.size()), c.fileLine) << c.what;
        const std::string shown = run.out;
        // The ch >= 0 test is for platforms where char is signed: bytes of 0x80 and above are
        // negative there and would otherwise count as control bytes. Of the control bytes only the
        // newline is allowed, so a tab would fail too.
        EXPECT_TRUE(std::none_of(
            shown.begin(), shown.end(),
            [](char ch) { return (ch >= 0 && ch < 0x20 && ch != '\n') || ch == 0x7F; }))
            << c.what << ": no control byte reaches the terminal";
    }
}
