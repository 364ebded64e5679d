#include "gui/start_up.h"

#include <cstdio>

#include <QTimer>

#include "base/version.h"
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

StartRequest ReadStartArguments(const std::vector<std::string>& arguments) {
    using Action = StartRequest::Action;
    std::optional<std::string> game;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument == "--version")
            return Only(Action::PrintVersion);
        if (!optionsEnded && (argument == "--help" || argument == "-h"))
            return Only(Action::PrintUsage);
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
    StartRequest request;
    request.game = std::move(game);
    return request;
}

std::string UsageText() {
    return "Usage: kestrin [GAME]\n"
           "       kestrin --version\n"
           "Opens the window; with GAME (a PS-X executable, or a .bin, .iso or .cue disc image),\n"
           "starts Search on that file as the Search ! button does with the file picked.\n";
}

bool MayHoldWindowSystemOptions(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--")
            return false;
        if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-')
            return true;
    }
    return false;
}

int AnswerWithoutWindow(const StartRequest& request) {
    switch (request.action) {
    case StartRequest::Action::PrintVersion:
        std::puts(VersionText().c_str());
        return 0;
    case StartRequest::Action::PrintUsage:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case StartRequest::Action::Refuse:
    case StartRequest::Action::OpenWindow:
        break;
    }
    std::fprintf(stderr, "kestrin: %s\n%s", request.error.c_str(), UsageText().c_str());
    return 2;
}

void StartWindow(MainWindow& window, const StartRequest& request) {
    window.show();
    if (!request.game)
        return;
    const QString game = FromLocal(*request.game);
    QTimer::singleShot(0, &window, [&window, game] { window.SearchFile(game); });
}

} // namespace kestrin
