#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

#include "base/version.h"
#include "gui/look.h"
#include "gui/main_window.h"
#include "gui/start_up.h"
#include "gui/termination.h"

int main(int argc, char** argv) {
    using Action = kestrin::StartRequest::Action;
    // Answered before anything of the window system starts: it needs no display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts(kestrin::VersionText().c_str());
            return 0;
        }
    }
    const std::vector<std::string> given(argv + 1, argv + argc);
    const kestrin::StartRequest early = kestrin::ReadStartArguments(given);
    if (early.action != Action::OpenWindow && !kestrin::MayHoldWindowSystemOptions(given))
        return kestrin::AnswerWithoutWindow(early);

    std::optional<kestrin::WindowSystemStart> starting(std::in_place);
    QApplication application(argc, argv);
    starting.reset();
    // The window system has taken its own options out of argv; the rest are the program's.
    const kestrin::StartRequest request =
        kestrin::ReadStartArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (request.action != Action::OpenWindow)
        return kestrin::AnswerWithoutWindow(request);
    QApplication::setApplicationName(QStringLiteral("Kestrin 2000"));
    QApplication::setWindowIcon(kestrin::ApplicationIcon());

    kestrin::MainWindow form1;
    // Logging out ends the program as the close box does: a backup copy stops and is kept.
    const kestrin::TerminationRequests termination(form1);
    kestrin::StartWindow(form1, request);
    return QApplication::exec();
}
