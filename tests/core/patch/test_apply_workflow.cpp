// The one Apply, driven through a host whose answers are given in advance: the order of its
// questions and what each answer leads to, for both faces (asking as the window does, options
// fixed up front as the command line has them).
#include <filesystem>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "patch/apply_workflow.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// Answers every question from its fields and notes each call, in order.
class ScriptedHost : public ApplyHost {
public:
    // The defaults carry an Apply through to the write with no backup: the game is writable, the
    // backup path is empty and the patch question gets a Yes. Tests assign a fresh ScriptedHost()
    // to come back to them before scripting the next run.
    bool writable = true;
    // No by default, so an Apply that meets a foreign site ends there unless the test says
    // otherwise.
    bool patchForeignSites = false;
    // Empty stands for no backup wanted: "backup?" is then followed by the patch question with no
    // "copy" between them.
    std::string backup;
    bool abortCopy = false;
    bool patch = true;
    bool settingsFixed = false;
    PatchSettings settings;

    // Tests compare this list whole, so an extra, missing or swapped call fails them.
    // SettingsFixed() is const and leaves no entry here.
    std::vector<std::string> calls;
    // Stays None when the patch question is never put, so any other value also shows that the
    // question was reached.
    BackupOutcome backupAtQuestion = BackupOutcome::None;

    bool GameWritable(const GameTarget&) override { return Note("writable?", writable); }
    // The entry reads "foreign sites/all sites": for offsets 500 and 3000 with only 3000 foreign
    // it is "foreign 1/2 in game.kst?".
    bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) override {
        calls.push_back("foreign " + std::to_string(check.foreign.size()) + "/" +
                        std::to_string(check.sites) + " in " + kstName + "?");
        return patchForeignSites;
    }
    std::string BackupPath() override {
        calls.push_back("backup?");
        return backup;
    }
    CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) override {
        calls.push_back("copy");
        // A local class cannot use the members of the object whose method it stands in, so the
        // flag is handed in. With it set, the answer is Yes from the first time the copy asks.
        struct Observer : CopyObserver {
            bool abort;
            explicit Observer(bool a) : abort(a) {}
            void Progressed(std::int64_t) override {}
            bool AbortRequested() override { return abort; }
        } observer(abortCopy);
        return copy(observer);
    }
    bool ConfirmPatch(const std::string& gameName, BackupOutcome outcome,
                      const CopyResult&) override {
        // Kept from the question itself and not from the final result, so a test can tell what the
        // user would have been told at that moment.
        backupAtQuestion = outcome;
        return Note("patch " + gameName + "?", patch);
    }
    PatchSettings Settings() override {
        calls.push_back("settings");
        return settings;
    }
    bool SettingsFixed() const override { return settingsFixed; }
    void Done(const PatchPlan& written) override {
        calls.push_back("done " + std::to_string(written.sites.size()));
    }

private:
    // Notes the call before answering, so a question whose answer ends the Apply is still the last
    // entry.
    bool Note(const std::string& call, bool answer) {
        calls.push_back(call);
        return answer;
    }
};

// Runs RunApply on real files in a temporary folder. Each test gets its own fixture, but within
// one test the host, the lists and the KST lines carry over from one Apply to the next, so a test
// resets what it needs fresh.
class ApplyWorkflow : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(game, original); }
    // Writes the KST text anew for each run and leaves the game as the last run left it. With a
    // non-empty `ppf` the patch goes to that file and the game is not written.
    ApplyResult Apply(const std::string& kstText, const std::string& ppf = {}) {
        WriteText(kst, kstText);
        return RunApply({kst, game, ppf}, host, lists, kstLines);
    }

    // Declared before the paths because members are initialised in order of declaration and both
    // paths are built from it.
    TempDir dir;
    const std::string game = dir / "game.bin";
    const std::string kst = dir / "game.kst";
    // Y-POS B's code stands at 500 and the rest is filler, so an entry for any place away from it,
    // such as 3000, is inside the 5000 bytes and yet foreign.
    const Bytes original = WithSites(Filler(5000), {{SiteKind::YPosB, 500}});
    ScriptedHost host;
    OffsetLists lists;
    LineList kstLines;
};

const std::string kGoodKst = "y-pos b:500*\r\n";
const std::string kForeignKst = "y-pos b:500+3000*\r\n"; // nothing of Y-POS B's code at 3000

} // namespace

// The script sets the host's answers, then the calls, the reported result and the bytes on disk
// are each compared.
TEST_F(ApplyWorkflow, EachAnswerLeadsOnOrEndsTheApply) {
    struct Case {
        const char* what;
        std::string kstText;
        std::function<void(ScriptedHost&)> script;
        std::vector<std::string> calls;
        bool written;
    };
    // Roads that write have "settings" twice, before the backup question and after the Yes; a No
    // ends the Apply before the second. "done 2" in the confirmed case shows that the foreign site
    // is written along with the good one.
    const Case cases[] = {
        {"the window's plain road: the Y values are checked before the first question, the "
         "settings read again as the patch is written",
         kGoodKst,
         [](ScriptedHost&) {},
         {"writable?", "settings", "backup?", "patch game.bin?", "settings", "done 1"},
         true},
        {"No to the patch question",
         kGoodKst,
         [](ScriptedHost& h) { h.patch = false; },
         {"writable?", "settings", "backup?", "patch game.bin?"},
         false},
        {"a game that may not be written: nothing more is asked",
         kGoodKst,
         [](ScriptedHost& h) { h.writable = false; },
         {"writable?"},
         false},
        {"another game's KST file, not confirmed",
         kForeignKst,
         [](ScriptedHost&) {},
         {"writable?", "settings", "foreign 1/2 in game.kst?"},
         false},
        {"another game's KST file, confirmed",
         kForeignKst,
         [](ScriptedHost& h) { h.patchForeignSites = true; },
         {"writable?", "settings", "foreign 1/2 in game.kst?", "backup?", "patch game.bin?",
          "settings", "done 2"},
         true},
        {"settings fixed up front: every site is checked before the first question",
         kGoodKst,
         [](ScriptedHost& h) { h.settingsFixed = true; },
         {"writable?", "settings", "backup?", "patch game.bin?", "settings", "done 1"},
         true},
    };
    for (const Case& c : cases) {
        // An earlier case may have patched the game, and the host still holds its calls and
        // answers, so both are put back first.
        WriteFile(game, original);
        host = ScriptedHost();
        c.script(host);
        const ApplyResult result = Apply(c.kstText);
        EXPECT_EQ(host.calls, c.calls) << c.what;
        EXPECT_EQ(result.written, c.written) << c.what;
        // Looks at the file and not only at the result, so a refused Apply that still touched the
        // game fails here.
        EXPECT_EQ(ReadFile(game) != original, c.written && !c.kstText.empty()) << c.what;
    }
}

TEST_F(ApplyWorkflow, TheBackupIsMadeBeforeThePatchQuestionWhichHearsWhatBecameOfIt) {
    host.backup = dir / "game.orig";
    const ApplyResult made = Apply(kGoodKst);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"writable?", "settings", "backup?", "copy",
                                                    "patch game.bin?", "settings", "done 1"}));
    EXPECT_EQ(host.backupAtQuestion, BackupOutcome::Created);
    EXPECT_EQ(made.backup, BackupOutcome::Created);
    // The backup holds the bytes from before the patch, which it could not if the copy came after
    // the write.
    EXPECT_EQ(ReadFile(dir / "game.orig"), original);

    WriteFile(game, original);
    host = ScriptedHost();
    host.backup = dir / "game.cut";
    host.abortCopy = true;
    // An aborted copy does not end the Apply by itself: the patch question still comes, told of
    // the abort, and it is this No that keeps the game as it was.
    host.patch = false;
    const ApplyResult aborted = Apply(kGoodKst);
    EXPECT_EQ(host.backupAtQuestion, BackupOutcome::Aborted);
    EXPECT_EQ(aborted.backup, BackupOutcome::Aborted);
    EXPECT_TRUE(aborted.copy.aborted);
    EXPECT_FALSE(aborted.written);
    EXPECT_EQ(ReadFile(game), original);
}

TEST_F(ApplyWorkflow, ARefusedGameLeavesTheListsAsTheyWereAndAReadOneReplacesThem) {
    // A marker in a list that the good KST file does not fill: it must survive the refused run and
    // be gone once a file has been read.
    lists[static_cast<std::size_t>(SiteKind::ColourA)].Add("kept");
    host.writable = false;
    Apply(kGoodKst);
    EXPECT_EQ(lists[static_cast<std::size_t>(SiteKind::ColourA)].Lines(),
              (std::vector<std::string>{"kept"}));

    host = ScriptedHost();
    // The No comes after the KST file was read, so the lists are replaced although nothing is
    // written.
    host.patch = false;
    Apply(kGoodKst);
    const OffsetLists read = MakeLists({{SiteKind::YPosB, {"500"}}});
    for (std::size_t kind = 0; kind < lists.size(); ++kind)
        EXPECT_EQ(lists[kind].Lines(), read[kind].Lines()) << "kind " << kind;
    EXPECT_EQ(kstLines.Lines(), (std::vector<std::string>{"y-pos b:500*"}));
}

TEST_F(ApplyWorkflow, RefusalsWriteNothingAndAskNoFurther) {
    // No sites, for every host: refused, naming the KST file, before any question.
    for (const char* text : {"", "hello\r\nColour pattern a:188174*\r\n"}) {
        host = ScriptedHost();
        try {
            Apply(text);
            // ADD_FAILURE lets the test go on, so the calls are still compared below and the
            // second text is still tried.
            ADD_FAILURE() << "no refusal";
        } catch (const IoError& error) {
            EXPECT_EQ(error.path(), kst);
        }
        EXPECT_EQ(host.calls, (std::vector<std::string>{"writable?"}));
    }

    // A bad Y value, read from a host that asks as it goes: refused before the first question,
    // naming which value.
    host = ScriptedHost();
    // One more than a byte can hold. y1 keeps its default, so the error has to name value 2.
    host.settings.y2 = "256";
    try {
        Apply(kGoodKst);
        ADD_FAILURE() << "no refusal";
    } catch (const YValueError& error) {
        EXPECT_EQ(error.which(), 2);
        EXPECT_EQ(error.text(), "256");
    }
    EXPECT_EQ(host.calls, (std::vector<std::string>{"writable?", "settings"}));
    EXPECT_EQ(ReadFile(game), original);

    // With fixed settings a bad entry is refused before the backup question: no copy is made.
    host = ScriptedHost();
    host.settingsFixed = true;
    // A backup path is given so that a copy made too early would show up as a file. The first
    // offset, 500, is good; it is the "x" after it that must stop the Apply.
    host.backup = dir / "game.orig";
    EXPECT_THROW(Apply("y-pos b:500+x*\r\n"), ConversionError);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"writable?", "settings"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "game.orig"));

    // The KST file chosen as the game too.
    host = ScriptedHost();
    // The run before left its bad entry in this file. RunApply is then called directly, since
    // Apply() would pass the real game as the target, and the default host agrees to everything,
    // so only the refusal keeps the KST file whole.
    WriteText(kst, kGoodKst);
    EXPECT_THROW(RunApply({kst, kst, {}}, host, lists, kstLines), IoError);
    EXPECT_EQ(ReadText(kst), kGoodKst);
    EXPECT_EQ(ReadFile(game), original);
}

TEST_F(ApplyWorkflow, APatchFileLeavesTheGameAsItIsWithoutBackupOrQuestion) {
    host.settingsFixed = true;
    host.backup = dir / "never.orig";
    const std::string ppf = dir / "game.ppf";
    const ApplyResult result = Apply(kGoodKst, ppf);
    EXPECT_TRUE(result.written);
    // The host is not asked whether the game is writable, nor about a backup or the patch, since
    // the game is only read.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"settings", "settings", "done 1"}));
    EXPECT_EQ(ReadFile(game), original);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.orig"));
    Bytes patched = original;
    const Bytes yPos = {0x30, 0x00, 0x91, 0x24, 0x30}; // PAL, Y values 48
    // The code changes from 501, one byte after the site's offset, so the byte at 500 must stay.
    // The host's settings were not touched, so these five bytes are what the default settings
    // give.
    std::copy(yPos.begin(), yPos.end(), patched.begin() + 501);
    // Compares the whole image, so a patch that also changed a byte elsewhere fails.
    EXPECT_EQ(ApplyPpf(original, ReadFile(ppf)), patched);
}
