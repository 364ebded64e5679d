// The window program's start: its arguments, and a game named on the command line (as a file
// manager passes it) searched as soon as the window is shown.
#include <cstdlib>

#include <QTimer>

#include "gui/start_up.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

using Action = StartRequest::Action;

class StartUp : public FormTest {
protected:
    /// The program's start with these arguments, up to the end of what it started.
    void Start(const std::vector<std::string>& arguments) {
        // Goes through the real argument reader, so a name that it refuses fails here with its own
        // message and never reaches the window.
        const StartRequest request = ReadStartArguments(arguments);
        ASSERT_EQ(request.action, Action::OpenWindow) << request.error;
        // This shows the window and only posts the search, which is why the log is still empty two
        // lines further down.
        StartWindow(form, request);
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(Log().empty()) << "Search starts from the event loop, on a shown window";
        // Search runs once the event loop turns; it is over when its box has been answered.
        QTRY_VERIFY_WITH_TIMEOUT(!Prompts::ShownBoxes().empty(), 10000);
        // The box comes after the scan or in place of it, so once it has been answered nothing may
        // be running.
        EXPECT_FALSE(form.Scanning());
    }
};

} // namespace

TEST(StartArguments, ReadAsTheProgramsOwn) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        // No value means that no game was named, which differs from a name that is empty.
        std::optional<std::string> game;
        std::string error; // a part of the refusal
    };
    // "--" ends the options: "--version" after it is a file name, before it a request that wins
    // even over a game. An empty name is refused, not taken for no game, and two names are refused
    // with both of them in the message.
    const Case cases[] = {
        {{}, Action::OpenWindow, std::nullopt, ""},
        {{"/games/My Game.cue"}, Action::OpenWindow, "/games/My Game.cue", ""},
        {{"game.bin"}, Action::OpenWindow, "game.bin", ""},
        {{"--version"}, Action::PrintVersion, std::nullopt, ""},
        {{"game.bin", "--version"}, Action::PrintVersion, std::nullopt, ""},
        {{"--help"}, Action::PrintUsage, std::nullopt, ""},
        {{"-h"}, Action::PrintUsage, std::nullopt, ""},
        {{""}, Action::Refuse, std::nullopt, "the game file name is empty"},
        {{"--", ""}, Action::Refuse, std::nullopt, "the game file name is empty"},
        {{"a.bin", "b.bin"}, Action::Refuse, std::nullopt, "a.bin and b.bin"},
        {{"--scan"}, Action::Refuse, std::nullopt, "unknown option --scan"},
        {{"-x", "game.bin"}, Action::Refuse, std::nullopt, "unknown option -x"},
        {{"--", "-game.bin"}, Action::OpenWindow, "-game.bin", ""},
        {{"--", "--version"}, Action::OpenWindow, "--version", ""},
    };
    for (const Case& c : cases) {
        // The brackets make an empty argument visible in a failure: "--" and "" are shown as "[--]
        // [] ".
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += "[" + argument + "] ";
        const StartRequest request = ReadStartArguments(c.arguments);
        EXPECT_EQ(request.action, c.action) << shown;
        EXPECT_EQ(request.game, c.game) << shown;
        // Success needs a branch of its own, because searching for an empty text succeeds in any
        // message and would let a stray error pass.
        if (c.error.empty()) {
            EXPECT_EQ(request.error, "") << shown;
        } else {
            EXPECT_NE(request.error.find(c.error), std::string::npos) << shown << request.error;
        }
    }
}

TEST_F(StartUp, AGameOnTheCommandLineIsSearchedWhenTheWindowOpens) {
    WriteFile(dir / "My Game.bin", GameWithThreeSites());
    // Queued before Start, which waits for the box this answers.
    Prompts::SetNextAnswer(Answer::No);
    Start({dir / "My Game.bin"});

    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "Scanning My Game.bin ...", "", "Y-POS - B found in (DEC.) 10",
                         "Y-POS - B found in (DEC.) 16", "Colour pattern - B found in (DEC.) 22",
                         "", "Scan finished !", "", "Scan duration : 0 Sec    0 Min    0 Hour"}));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"End of scan ! , Create KST file ?"}));
    // The save dialog is missing too, as the answer to the question was No.
    EXPECT_TRUE(Prompts::ShownDialogs().empty()) << "the open dialog is not shown";
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Lines(),
              (std::vector<std::string>{"10", "16"}));
    EXPECT_FALSE(form.findChild<QPushButton*>("BitBtn1")->isEnabled());
}

// A name that is not valid UTF-8 (Latin-1 bytes, as old discs and archives carry them) is a
// file name all the same: the window reads the file by its bytes, as the command line does.
TEST_F(StartUp, AGameWhoseNameIsNotUtf8IsSearched) {
    // None of these is UTF-8: 0xE9 and 0xC3 each announce further bytes that do not follow, and
    // 0xFF and 0xFE never occur in it. The literals end each escape before a character that is no
    // hex digit, or it would be read as part of the byte.
    for (const std::string name : {"Pok\xe9mon.exe", "\xff\xfe game.bin", "Caf\xc3 .bin"}) {
        // PrintToString writes such bytes as escapes, so the trace stays readable.
        SCOPED_TRACE(testing::PrintToString(name));
        // The boxes of the previous name must be gone, or the wait below would end at once on an
        // old box, before the new search has begun.
        Prompts::StopScript();
        Prompts::StartScript();
        WriteFile(dir / name, GameWithThreeSites());
        Prompts::SetNextAnswer(Answer::No);
        // Called directly because Start expects an empty log, and from the second name on the log
        // holds the previous scan.
        StartWindow(form, ReadStartArguments({dir / name}));
        QTRY_VERIFY_WITH_TIMEOUT(!Prompts::ShownBoxes().empty(), 10000);
        ASSERT_EQ(BoxTexts(), (std::vector<std::string>{"End of scan ! , Create KST file ?"}));
        ASSERT_GE(Log().size(), 3u);
        EXPECT_EQ(Log()[2], "Y-POS - B found in (DEC.) 10");
        EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Lines(),
                  (std::vector<std::string>{"10", "16"}));
    }
}

TEST_F(StartUp, AGameTheDialogsChecksRefuseIsRefusedTheSameWay) {
    struct Case {
        const char* file;
        Bytes content; // none: the file is missing
        // Tells a missing file from one that is present but empty.
        bool exists;
        std::string box; // a part of the error box
    };
    // The packed files contain a real pattern, so a scan started in spite of the refusal would
    // leave a hit in the list.
    const Case cases[] = {
        {"game.chd",
         Concat({Bytes{'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'}, PatternBytes(SiteKind::YPosB)}),
         true, "chdman extractcd"},
        {"game.zip", Concat({Bytes{'P', 'K', 3, 4}, Filler(100), PatternBytes(SiteKind::YPosB)}),
         true, "an archive (7z, zip, rar or gzip)"},
        {"gone.bin", {}, false, "gone.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // As above, Start must wait for this case's box and not find the last one.
        Prompts::StopScript();
        Prompts::StartScript();
        if (c.exists)
            WriteFile(dir / c.file, c.content);
        // Start can be used for every case here: a refusal writes nothing to the log, so the log
        // is still empty when the next case begins.
        Start({dir / c.file});
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
        EXPECT_NE(BoxTexts()[0].find(c.box), std::string::npos) << BoxTexts()[0];
        EXPECT_TRUE(Log().empty()) << "nothing is scanned";
        EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 0u);
        EXPECT_TRUE(Prompts::ShownDialogs().empty());
    }
}

TEST_F(StartUp, AGameAnotherProgramHoldsOpenIsNamedAndNotScanned) {
    const std::string busy = dir / "busy game.bin";
    WriteFile(busy, GameWithThreeSites());
    // The holder has to live until Start returns, because the search runs only in the event loop
    // that Start waits in.
    HolderProcess holder(busy);
    Start({busy});
    holder.Stop();
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"busy game.bin is in use !  Close file and try again !"}));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 0u);
}

TEST_F(StartUp, AnEmptyNameGivenToSearchIsRefusedNotTakenForNoFile) {
    // From the open dialog a null name means Cancel and is passed over in silence. Given straight
    // to SearchFile it is a bad name: it gets an error box, and no dialog opens to ask for
    // another.
    form.SearchFile(QString());
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
    EXPECT_NE(BoxTexts()[0].find("empty"), std::string::npos) << BoxTexts()[0];
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(Prompts::ShownDialogs().empty());
}

// The built program: what it answers without opening a window. With no display at all, so that
// anything that starts the window system fails; the window system's own options are taken out
// before the rest is judged.
TEST(WindowProgram, RefusesWhatItCannotOpenAndOpensNoWindow) {
    ASSERT_EQ(unsetenv("DISPLAY"), 0);
    ASSERT_EQ(unsetenv("WAYLAND_DISPLAY"), 0);
    // An inherited platform such as offscreen would let a window open without any display, so the
    // choice is emptied.
    ASSERT_EQ(setenv("QT_QPA_PLATFORM", "", 1), 0);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out; // a part of standard output
        std::string err; // a part of standard error
    };
    // Status 0 goes with an answer on standard output, 2 with refused arguments. In the last two
    // cases "-platform offscreen" belongs to Qt; if it were left in, "offscreen" would count as a
    // game name or "-platform" as the unknown option.
    const Case cases[] = {
        {{"--version"}, 0, "Kestrin 2000 1.11", ""},
        {{"game.bin", "--version"}, 0, "Kestrin 2000 1.11", ""},
        {{"--help"}, 0, "Usage: kestrin [GAME]", ""},
        {{"-h"}, 0, "Usage: kestrin [GAME]", ""},
        {{"game.bin", "-h"}, 0, "Usage: kestrin [GAME]", ""},
        {{""}, 2, "", "kestrin: the game file name is empty"},
        {{"--", ""}, 2, "", "kestrin: the game file name is empty"},
        {{"--scan", "game.bin"},
         2,
         "",
         "kestrin: unknown option --scan (put -- before a file name that begins with a "
         "dash)\nUsage: kestrin [GAME]"},
        {{"a.bin", "b.bin"}, 2, "", "one game file at a time"},
        {{"-platform", "offscreen", ""}, 2, "", "kestrin: the game file name is empty"},
        {{"-platform", "offscreen", "--scan"}, 2, "", "kestrin: unknown option --scan"},
    };
    for (const Case& c : cases) {
        // The program's path comes first, as argv[0], and the case's arguments follow.
        std::vector<std::string> argv{KESTRIN_WINDOW_PATH};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = RunProgram(argv);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // A search for an empty text always succeeds, so a refusal's silence on standard output
        // needs this check of its own.
        if (c.status != 0) {
            EXPECT_EQ(run.out, "");
        }
    }
}

// Without a display the window cannot open: one line that says so, status 1, not the window
// system's abort (status 134) with its advice to reinstall.
TEST(WindowProgram, WithoutADisplayItSaysSoInOneLine) {
    ASSERT_EQ(unsetenv("WAYLAND_DISPLAY"), 0);
    // Without a forced platform the program has to look for a real display, and that is what must
    // fail here.
    ASSERT_EQ(setenv("QT_QPA_PLATFORM", "", 1), 0);
    struct Case {
        const char* display; // nullptr: not set
        std::vector<std::string> arguments;
        std::string line;
    };
    // Nothing is expected to answer at display 4242. Naming the xcb platform by hand must give the
    // same line as the default choice, and a game name must make no difference.
    const Case cases[] = {
        {nullptr, {}, "kestrin: cannot open the window: no display (DISPLAY is not set)\n"},
        {nullptr,
         {"game.bin"},
         "kestrin: cannot open the window: no display (DISPLAY is not set)\n"},
        {":4242", {}, "kestrin: cannot open the window: cannot connect to display :4242\n"},
        {":4242",
         {"-platform", "xcb", "game.bin"},
         "kestrin: cannot open the window: cannot connect to display :4242\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // The environment outlives a case, so the variable is set or removed each time.
        if (c.display == nullptr)
            ASSERT_EQ(unsetenv("DISPLAY"), 0);
        else
            ASSERT_EQ(setenv("DISPLAY", c.display, 1), 0);
        std::vector<std::string> argv{KESTRIN_WINDOW_PATH};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = RunProgram(argv);
        EXPECT_EQ(run.status, 1);
        // Compared whole, so one further line from Qt would fail it.
        EXPECT_EQ(run.err, c.line);
        EXPECT_EQ(run.out, "");
    }
    // Leaves no made-up display behind for tests that run later in this process.
    ASSERT_EQ(unsetenv("DISPLAY"), 0);
}

TEST(WindowSystemFailure, NamesTheDisplayOrTheWindowSystemsOwnReason) {
    // Qt's closing message, which is the same whatever the cause and so cannot serve as the reason
    // by itself.
    const std::string fatal = "This application failed to start because no Qt platform plugin "
                              "could be initialized. Reinstalling the application may fix this "
                              "problem.\n\nAvailable platform plugins are: xcb.";
    // Messages that came before the fatal one; the first of them is what points to the display.
    const std::vector<std::string> noDisplay{
        "could not connect to display ",
        "Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found."};
    // The last argument is the value of DISPLAY: empty gives "not set", and a value is named in
    // the text.
    EXPECT_EQ(WindowSystemFailure(fatal, noDisplay, ""),
              "cannot open the window: no display (DISPLAY is not set)");
    EXPECT_EQ(WindowSystemFailure(fatal, noDisplay, ":7"),
              "cannot open the window: cannot connect to display :7");
    // No earlier message speaks of a display, so ":0" is not blamed. The fatal text is the reason,
    // cut at its first line break, which drops "more".
    EXPECT_EQ(WindowSystemFailure("Could not find the Qt platform plugin \"nope\" in \"\"\nmore",
                                  {}, ":0"),
              "cannot open the window: Could not find the Qt platform plugin \"nope\" in \"\"");
    // With neither a fatal text nor earlier messages there is no reason to pass on, and a general
    // sentence takes its place.
    EXPECT_EQ(WindowSystemFailure("", {}, ":0"),
              "cannot open the window: the window system could not start");
}
