/*
 * Turns the command line into a request, answers in the terminal those that need no window, and
 * otherwise shows the window and queues the search. Around the start of the window system, Qt's
 * messages go to a handler that stores them in one static object; a fatal one ends the process
 * with a single line, and the rest are replayed later. For that, WindowSystemStart must exist
 * before the window system starts and be destroyed once it is up.
 */
#include "gui/start_up.h"

#include <cstdio>
#include <cstdlib>

#include <QTimer>
#include <QtGlobal>

#include "base/version.h"
#include "gui/file_names.h"
#include "gui/local_text.h"
#include "gui/main_window.h"

namespace kestrin {

namespace {

StartRequest Only(StartRequest::Action action, std::string error = {}) {
    StartRequest request;
    request.action = action;
    request.error = std::move(error);
    return request;
}

} // namespace

// Arguments are judged left to right and the first decisive one wins: "--version a b" prints the
// version, while "a b --version" is refused at "b".
StartRequest ReadStartArguments(const std::vector<std::string>& arguments) {
    using Action = StartRequest::Action;
    std::optional<std::string> game;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Only the first "--" is a separator; a second one is taken as a file name. "-- -x.bin"
        // gives the game "-x.bin".
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument == "--version")
            return Only(Action::PrintVersion);
        if (!optionsEnded && (argument == "--help" || argument == "-h"))
            return Only(Action::PrintUsage);
        // The length test lets a lone "-" through as a file name.
        if (!optionsEnded && argument.size() > 1 && argument.front() == '-')
            return Only(Action::Refuse, "unknown option " + argument +
                                            " (put -- before a file name that begins with a dash)");
        if (argument.empty())
            return Only(Action::Refuse, "the game file name is empty; give the file to search");
        if (game)
            return Only(Action::Refuse,
                        "one game file at a time: " + *game + " and " + argument + " were given");
        game = argument;
    }
    // The action keeps its default, OpenWindow; without arguments the game stays unset.
    StartRequest request;
    request.game = std::move(game);
    return request;
}

std::string UsageText() {
    return "Usage: kestrin [GAME]\n"
           "       kestrin -h | --help | --version\n"
           "Opens the window; with GAME (a PS-X executable, or a .bin, .iso or .cue disc image),\n"
           "starts Search on that file as the Search ! button does with the file picked.\n";
}

bool MayHoldWindowSystemOptions(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--")
            return false;
        // "-platform" matches; "--help", "-" and "-h" don't.
        if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-' && argument != "-h")
            return true;
    }
    return false;
}

// OpenWindow must be sorted out before the call, since it shares the exit path of a refusal.
int AnswerWithoutWindow(const StartRequest& request) {
    switch (request.action) {
    case StartRequest::Action::PrintVersion:
        std::puts(VersionText().c_str());
        return 0;
    case StartRequest::Action::PrintUsage:
        // The usage text ends with its own newline, so puts, which adds one, is used only for the
        // version.
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case StartRequest::Action::Refuse:
    case StartRequest::Action::OpenWindow:
        break;
    }
    std::fprintf(stderr, "kestrin: %s\n%s", request.error.c_str(), UsageText().c_str());
    return 2;
}

namespace {

struct HeldMessages {
    QtMessageHandler previous = nullptr;
    std::vector<std::pair<QtMsgType, std::string>> held;
};

// Qt's handler is a plain function without user data, so the messages have to live in static
// storage.
HeldMessages& Held() {
    static HeldMessages messages;
    return messages;
}

void HoldStartMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    HeldMessages& messages = Held();
    if (type != QtFatalMsg) {
        messages.held.emplace_back(type, text.toStdString());
        return;
    }
    std::vector<std::string> before;
    for (const auto& [kind, line] : messages.held)
        before.push_back(line);
    const char* display = std::getenv("DISPLAY");
    const std::string line =
        WindowSystemFailure(text.toStdString(), before, display != nullptr ? display : "");
    std::fprintf(stderr, "kestrin: %s\n", line.c_str());
    // _Exit need not flush the streams, so the line is pushed out first.
    std::fflush(stderr);
    // Qt aborts once this returns; nothing of the window exists yet to be kept.
    std::_Exit(1);
}

} // namespace

WindowSystemStart::WindowSystemStart() {
    Held().held.clear();
    Held().previous = qInstallMessageHandler(HoldStartMessage);
}

WindowSystemStart::~WindowSystemStart() {
    // Restored before the replay; otherwise qt_message_output would hand each message back to
    // HoldStartMessage, which would only store it again.
    qInstallMessageHandler(Held().previous);
    const auto held = std::move(Held().held);
    Held().held.clear();
    for (const auto& [type, text] : held) {
        // The original source position wasn't kept, so messages are passed on with an empty
        // context.
        const QMessageLogContext context;
        qt_message_output(type, context, QString::fromStdString(text));
    }
}

std::string WindowSystemFailure(const std::string& fatal, const std::vector<std::string>& before,
                                const std::string& display) {
    // A failed connection is reported in an earlier message, not in the fatal one. With display
    // ":5" the result ends in "cannot connect to display :5".
    for (const std::string& line : before) {
        if (line.find("could not connect to display") == std::string::npos)
            continue;
        if (display.empty())
            return "cannot open the window: no display (DISPLAY is not set)";
        return "cannot open the window: cannot connect to display " + display;
    }
    // Another platform that could not start: Qt's own first line names it.
    std::string first = fatal.substr(0, fatal.find('\n'));
    // Empty when the fatal text is empty or starts with a newline.
    if (first.empty())
        first = "the window system could not start";
    return "cannot open the window: " + first;
}

void StartWindow(MainWindow& window, const StartRequest& request) {
    window.show();
    if (!request.game)
        return;
    // Whole, also a name that is not UTF-8: Search takes it back to the same bytes.
    const QString game = PathFromLocal(*request.game);
    // A zero timer fires from the event loop, after this function has returned, so the name is
    // captured by copy. With the window as context, the call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(0, &window, [&window, game] { window.SearchFile(game); });
}

} // namespace kestrin
