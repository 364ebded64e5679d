// Whole start-ups in the built-in PlayStation: programs the build makes with the cross-compiler,
// written the way games start (heap, BIOS events or their own interrupt handler, GPU reset, a
// wait for VBlank, the display environment), whose display is known by construction; hostile
// executables that must end with a reason; and the real games of the shared fixtures.
#include <gtest/gtest.h>

#include "check/game_check.h"
#include "tests/support/emu_programs.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;
using emu::CopOp;
using emu::Op;
using emu::Special;
namespace reg = emu::reg;

namespace {

DisplayReport RunExe(const Bytes& exe, std::uint64_t budget = 60'000'000) {
    TempDir dir;
    WriteFile(dir / "GAME.EXE", exe);
    GameCheck game(dir / "GAME.EXE");
    emu::RunLimits limits;
    limits.instructionBudget = budget;
    return game.Run({}, limits);
}

struct StartupCase {
    const char* variant;
    bool pal;
    std::uint32_t firstLine;
    std::uint32_t lastLine;
    int width;
    bool interlaced;
};

} // namespace

TEST(Startup, ProgramsReachTheDisplayTheySet) {
    const StartupCase cases[] = {
        {"ntsc_event", false, 16, 256, 320, false},
        {"pal_hook", true, 40, 290, 320, false},
        {"pal_low_poll", true, 72, 312, 256, false},
        {"ntsc_interlaced_hook", false, 24, 248, 640, true},
    };
    for (const StartupCase& c : cases) {
        const DisplayReport report = RunExe(StartupProgram(c.variant));
        ASSERT_EQ(report.outcome, CheckOutcome::DisplaySet) << c.variant << ": " << report.reason;
        ASSERT_TRUE(report.display) << c.variant;
        EXPECT_EQ(report.display->pal(), c.pal) << c.variant;
        EXPECT_EQ(report.display->firstLine(), c.firstLine) << c.variant;
        EXPECT_EQ(report.display->lastLine(), c.lastLine) << c.variant;
        EXPECT_EQ(report.display->width(), c.width) << c.variant;
        EXPECT_EQ(report.display->interlaced(), c.interlaced) << c.variant;
        EXPECT_TRUE(report.display->enabled) << c.variant;
        EXPECT_TRUE(report.missingCalls.empty()) << c.variant;
        // Settled means 60 frames after the last change, never before.
        EXPECT_GE(report.frames, 60u) << c.variant;
        EXPECT_EQ(report.consoleOutput, "start-up of kkkk, 4 letters\n") << c.variant;
    }
}

// A display turned on before its mode or vertical range is written is not yet set: the settle
// frames count from the late write, and the report shows what the game wrote then.
TEST(Startup, ADisplayTurnedOnBeforeItIsSetUpSettlesOnlyAfterTheLateWrite) {
    for (const char* variant : {"mode_late", "range_late"}) {
        const DisplayReport report = RunExe(StartupProgram(variant));
        ASSERT_EQ(report.outcome, CheckOutcome::DisplaySet) << variant << ": " << report.reason;
        ASSERT_TRUE(report.display) << variant;
        EXPECT_TRUE(report.display->pal()) << variant;
        EXPECT_EQ(report.display->firstLine(), 24u) << variant;
        EXPECT_EQ(report.display->lastLine(), 264u) << variant;
        // 90 frames on before the late write, then the 60 settle frames.
        EXPECT_GE(report.frames, 150u) << variant;
    }
}

TEST(Startup, EveryGp1WriteIsRecorded) {
    const DisplayReport report = RunExe(StartupProgram("pal_hook"));
    ASSERT_GE(report.gp1Writes.size(), 7u);
    const std::uint32_t expected[] = {
        0x00000000, 0x03000001, 0x05000000, 0x06C60260, 0x07000000 | (290u << 10) | 40u,
        0x08000009, 0x03000000};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(report.gp1Writes[i].value, expected[i]) << "write " << i;
    // The flips after the display came on are recorded too, one per frame.
    EXPECT_GE(report.gp1Writes.size(), 60u);
}

TEST(Startup, VblankComesAtTheRateOfTheStandard) {
    // The same number of instructions shows fewer frames in PAL (50 Hz) than in NTSC (60 Hz).
    const DisplayReport ntsc = RunExe(StartupProgram("ntsc_event"), 30'000'000);
    const DisplayReport pal = RunExe(StartupProgram("pal_hook"), 30'000'000);
    ASSERT_EQ(ntsc.outcome, CheckOutcome::DisplaySet);
    ASSERT_EQ(pal.outcome, CheckOutcome::DisplaySet);
    const double ntscRate =
        static_cast<double>(ntsc.frames) / static_cast<double>(ntsc.instructions);
    const double palRate = static_cast<double>(pal.frames) / static_cast<double>(pal.instructions);
    EXPECT_NEAR(palRate / ntscRate, (2153.0 * 263) / (2167.0 * 314), 0.05);
}

// A screen is taken only when asked: at the settle, or frames after it while the report still
// tells the settle; an end of the run after the settle (the budget) takes it there, settled.
TEST(Startup, TheScreenIsTakenWhenAskedAndFramesAfterTheSettleWhenAskedSo) {
    TempDir dir;
    WriteFile(dir / "GAME.EXE", StartupProgram("pal_hook"));
    GameCheck game(dir / "GAME.EXE");
    emu::RunLimits limits;
    limits.instructionBudget = 60'000'000;
    const DisplayReport plain = game.Run({}, limits);
    ASSERT_EQ(plain.outcome, CheckOutcome::DisplaySet) << plain.reason;
    EXPECT_FALSE(plain.screen);

    limits.captureScreen = true;
    const DisplayReport atSettle = game.Run({}, limits);
    ASSERT_TRUE(atSettle.screen);
    EXPECT_EQ(atSettle.screen->frame, plain.frames);
    EXPECT_EQ(atSettle.screen->vram.size(), 1024u * 512u);
    EXPECT_EQ(atSettle.screen->display.verticalRange, plain.display->verticalRange);
    EXPECT_EQ(atSettle.screen->display.mode, plain.display->mode);

    limits.screenFramesAfterSettle = 30;
    const DisplayReport later = game.Run({}, limits);
    EXPECT_EQ(later.outcome, CheckOutcome::DisplaySet);
    EXPECT_EQ(later.frames, plain.frames);
    EXPECT_EQ(later.instructions, plain.instructions);
    ASSERT_TRUE(later.screen);
    EXPECT_EQ(later.screen->frame, plain.frames + 30);

    limits.screenFramesAfterSettle = 100000;
    limits.instructionBudget = plain.instructions + 1'000'000;
    const DisplayReport cut = game.Run({}, limits);
    EXPECT_EQ(cut.outcome, CheckOutcome::DisplaySet) << cut.reason;
    EXPECT_EQ(cut.frames, plain.frames);
    ASSERT_TRUE(cut.screen);
    EXPECT_GT(cut.screen->frame, plain.frames);
    EXPECT_LT(cut.screen->frame, plain.frames + 100000);
}

TEST(Startup, AProgramThatNeverTurnsTheDisplayOnSpendsItsBudget) {
    const DisplayReport report = RunExe(StartupProgram("never_displays"), 5'000'000);
    EXPECT_EQ(report.outcome, CheckOutcome::Inconclusive);
    EXPECT_NE(report.reason.find("budget spent"), std::string::npos) << report.reason;
    EXPECT_EQ(report.instructions, 5'000'000u);
}

// A start that spends its budget is told by what it was doing at the end: the drive it polls,
// the VBlank it never gets, or the loop it is in.
TEST(Startup, ASpentBudgetSaysWhatTheStartWasWaitingFor) {
    const struct {
        const char* name;
        Bytes exe;
        std::vector<const char*> reasonParts;
    } cases[] = {
        // lui t0, 1F80h; li t1, 1; again: sb zero, 1800h(t0); sb t1, 1801h(t0) (Getstat);
        // b again; nop
        {"Getstat again and again",
         MakePsxExe(Words({0x3C081F80, 0x24090001, 0xA1001800, 0xA1091801, 0x1000FFFD, 0})),
         {"the start was waiting for the CD-ROM, which has no disc (", " commands in its last ",
          "check"}},
        {"a VBlank event that I_MASK never lets come",
         StartupProgram("vblank_masked"),
         {"the start was looping at 0x8001", "where a VBlank never comes (VBlank is masked in "
                                             "I_MASK"}},
        {"VBlanks that come to a start that never shows",
         StartupProgram("never_displays"),
         {"the start was in a loop at 0x8001", "with VBlanks coming"}},
    };
    for (const auto& c : cases) {
        const DisplayReport report = RunExe(c.exe, 12'000'000);
        EXPECT_EQ(report.outcome, CheckOutcome::Inconclusive) << c.name;
        EXPECT_NE(report.reason.find("budget spent"), std::string::npos) << c.name;
        for (const char* part : c.reasonParts)
            EXPECT_NE(report.reason.find(part), std::string::npos)
                << c.name << ": " << report.reason;
    }
}

TEST(Startup, AMissingBiosFunctionIsNamedWithItsCaller) {
    const DisplayReport report = RunExe(StartupProgram("missing_call"), 5'000'000);
    EXPECT_EQ(report.outcome, CheckOutcome::Inconclusive);
    ASSERT_EQ(report.missingCalls.size(), 1u);
    EXPECT_EQ(report.missingCalls[0].table, 'A');
    EXPECT_EQ(report.missingCalls[0].number, 0xB4u);
    EXPECT_GE(report.missingCalls[0].caller, kProgramBase);
    EXPECT_NE(report.reason.find("unimplemented BIOS call A(B4h) from 0x8001"), std::string::npos)
        << report.reason;
}

// ---- hostile executables ------------------------------------------------------------------

struct HostileCase {
    const char* name;
    Bytes exe;
    const char* reasonPart;
};

TEST(Startup, HostileExecutablesEndWithAReason) {
    // The handler's words, each stored by a lui and an ori.
    constexpr std::uint32_t kMfc0K0Epc = CopType(Op::Cop0, CopOp::Mfc, reg::k0, 14);
    constexpr std::uint32_t kJrK0 = RType(Special::Jr, reg::k0, 0, 0);
    constexpr std::uint32_t kRfe = CopType(Op::Cop0, CopOp::Command, 0, 0) | emu::kRfeFunction;
    Bytes textPastEnd = MakePsxExe(Words({IType(Op::Beq, reg::zero, reg::zero, -1), 0}));
    textPastEnd[0x1C] = 0x00; // u32 text size: 0x10000 bytes, beyond the file
    textPastEnd[0x1D] = 0x00;
    textPastEnd[0x1E] = 0x01;
    Bytes outsideRam = MakePsxExe(Words({0}), kProgramBase, 0x801FFF00);
    Bytes cutHeader = MakePsxExe(Words({0}));
    cutHeader.resize(0x100);
    const HostileCase cases[] = {
        // b . ; nop: loops for ever
        {"endless loop", MakePsxExe(Words({IType(Op::Beq, reg::zero, reg::zero, -1), 0})),
         "budget spent"},
        // jr t0 to unmapped memory
        {"jump into unmapped memory",
         MakePsxExe(
             Words({IType(Op::Lui, 0, reg::t0, 0x3000), RType(Special::Jr, reg::t0, 0, 0), 0})),
         "bus error on fetch"},
        // lw from an odd address
        {"address error",
         MakePsxExe(
             Words({IType(Op::Lui, 0, reg::t0, 0x8001), IType(Op::Lw, reg::t0, reg::t1, 3), 0})),
         "address error"},
        // a BREAK, which the kernel cannot handle
        {"break", MakePsxExe(Words({RType(Special::Break, 0, 0, 0)})), "BREAK"},
        // its own exception handler at 80000080h that returns to the faulting instruction:
        // "mfc0 k0, EPC; nop; jr k0; rfe" stored at the vector, then a break
        {"exception loop",
         MakePsxExe(Words(
             {IType(Op::Lui, 0, reg::t0, 0x8000), IType(Op::Lui, 0, reg::t1, kMfc0K0Epc >> 16),
              IType(Op::Ori, reg::t1, reg::t1, kMfc0K0Epc & 0xFFFF),
              IType(Op::Sw, reg::t0, reg::t1, 0x80), IType(Op::Lui, 0, reg::t1, kJrK0 >> 16),
              IType(Op::Ori, reg::t1, reg::t1, kJrK0 & 0xFFFF),
              IType(Op::Sw, reg::t0, reg::t1, 0x88), IType(Op::Lui, 0, reg::t1, kRfe >> 16),
              IType(Op::Ori, reg::t1, reg::t1, kRfe & 0xFFFF),
              IType(Op::Sw, reg::t0, reg::t1, 0x8C), RType(Special::Break, 0, 0, 0)})),
         "exception loop at 0x80010028"},
        {"text past the end of the file", textPastEnd, "runs past the end of the file"},
        {"load address outside RAM", outsideRam, "outside the 2 MB of RAM"},
        {"header cut short", cutHeader, "header is cut short"},
        {"returns to the BIOS", MakePsxExe(Words({RType(Special::Jr, reg::ra, 0, 0), 0})),
         "returned to the BIOS"},
        // I_MASK = VBlank with interrupts on, and nothing ever acknowledges it: b .
        {"unacknowledged interrupt",
         MakePsxExe(
             Words({IType(Op::Lui, 0, reg::t0, 0x1F80), IType(Op::Addiu, reg::zero, reg::t1, 1),
                    IType(Op::Sw, reg::t0, reg::t1, 0x1074),
                    IType(Op::Beq, reg::zero, reg::zero, -1), 0})),
         "nothing acknowledges"},
    };
    for (const HostileCase& c : cases) {
        const DisplayReport report = RunExe(c.exe, 2'000'000);
        EXPECT_EQ(report.outcome, CheckOutcome::Inconclusive) << c.name;
        EXPECT_NE(report.reason.find(c.reasonPart), std::string::npos)
            << c.name << ": " << report.reason;
        EXPECT_LE(report.instructions, 2'000'000u) << c.name;
    }
}

// ---- the placement words --------------------------------------------------------------------

TEST(Placement, SaysWhereThePictureSits) {
    struct Case {
        bool pal;
        std::uint32_t first, last;
        const char* words;
        int shown;
    } cases[] = {
        {false, 16, 256, "centred", 240},
        {true, 19, 307, "centred", 288},
        {true, 72, 312, "29 lines low, 5 lines cut at the bottom", 235},
        {true, 72, 305, "25 lines low", 233},
        {false, 0, 240, "16 lines high, 16 lines cut at the top", 224},
        {false, 100, 100, "no lines shown", 0},
    };
    for (const Case& c : cases) {
        emu::DisplaySettings display;
        display.mode = c.pal ? 0x08 : 0;
        display.verticalRange = (c.last << 10) | c.first;
        const Placement placement = PlaceDisplay(display);
        EXPECT_EQ(DescribePlacement(placement), c.words) << c.first << ".." << c.last;
        EXPECT_EQ(placement.shown, c.shown) << c.first << ".." << c.last;
    }
}

// ---- the real games ---------------------------------------------------------------------------

struct FixtureCase {
    const char* file;
    bool pal;
    std::uint32_t firstLine;
    std::uint32_t lastLine;
};

// What a real PlayStation emulator shows for them, as they are and after --pal with Y 48/48.
TEST(Fixtures, GamesAsTheyAreAndConvertedToPal) {
    const FixtureCase original[] = {{"evoke_psxiso.bin", false, 16, 256},
                                    {"wch376s_main.ps-exe", false, 16, 256},
                                    {"yarmico2_psx.exe", false, 16, 256}};
    const FixtureCase converted[] = {{"evoke_psxiso.bin", true, 72, 305},
                                     {"wch376s_main.ps-exe", true, 72, 305},
                                     {"yarmico2_psx.exe", true, 72, 312}};
    for (std::size_t i = 0; i < std::size(original); ++i) {
        KESTRIN_REQUIRE_FIXTURE(path, original[i].file);
        GameCheck game(path);
        const emu::RunLimits limits;
        for (const auto& [expected, report] :
             {std::pair{original[i], game.Run({}, limits)},
              std::pair{converted[i], game.RunConverted(TargetMode::Pal, 48, 48, limits)}}) {
            ASSERT_EQ(report.outcome, CheckOutcome::DisplaySet) << path << ": " << report.reason;
            ASSERT_TRUE(report.display);
            EXPECT_EQ(report.display->pal(), expected.pal) << path;
            EXPECT_EQ(report.display->firstLine(), expected.firstLine) << path;
            EXPECT_EQ(report.display->lastLine(), expected.lastLine) << path;
        }
    }
}

// The boot executable is found through SYSTEM.CNF and read from the image's sectors.
TEST(Fixtures, AnImageBootsTheExecutableItsSystemCnfNames) {
    KESTRIN_REQUIRE_FIXTURE(image, "evoke_psxiso.bin");
    KESTRIN_REQUIRE_FIXTURE(exe, "evoke_MAIN.EXE");
    GameCheck fromImage(image);
    GameCheck alone(exe);
    EXPECT_TRUE(fromImage.image());
    EXPECT_EQ(fromImage.bootFile(), "MAIN.exe");
    const emu::RunLimits limits;
    const DisplayReport a = fromImage.Run({}, limits);
    const DisplayReport b = alone.Run({}, limits);
    EXPECT_EQ(a.outcome, CheckOutcome::DisplaySet);
    ASSERT_EQ(a.gp1Writes.size(), b.gp1Writes.size());
    for (std::size_t i = 0; i < a.gp1Writes.size(); ++i)
        EXPECT_EQ(a.gp1Writes[i].value, b.gp1Writes[i].value) << i;
}

// A game with 240 lines stays at 240 lines after --pal: the Y-POS patch keeps the register the
// game's code uses, so both ends of the range move together.
TEST(Fixtures, Yarmico2ShowsAllItsLinesAfterConversion) {
    KESTRIN_REQUIRE_FIXTURE(path, "yarmico2_psx.exe");
    GameCheck game(path);
    const DisplayReport report = game.RunConverted(TargetMode::Pal, 48, 48, emu::RunLimits{});
    ASSERT_EQ(report.outcome, CheckOutcome::DisplaySet) << report.reason;
    EXPECT_EQ(PlaceDisplay(*report.display).lines, 240);
}

// The negative control has no patch sites: converted, it still sets what it set.
TEST(Fixtures, TheNegativeControlHasNothingToConvert) {
    KESTRIN_REQUIRE_FIXTURE(path, "barestmetal_rle_main.exe");
    GameCheck game(path);
    struct Quiet : ProgressObserver {
        void Progressed(std::int64_t) override {}
        bool AbortRequested() override { return false; }
    } quiet;
    const auto sites = game.Sites(quiet);
    ASSERT_TRUE(sites);
    EXPECT_TRUE(sites->empty());
}
