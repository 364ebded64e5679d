#include <QApplication>
#include <cstdio>
#include <cstring>

#include "base/version.h"
#include "gui/look.h"
#include "gui/main_window.h"
#include "gui/termination.h"

int main(int argc, char** argv) {
    // Answered before anything of the window system starts: it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts(kestrin::VersionText().c_str());
            return 0;
        }
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrin 2000"));
    QApplication::setWindowIcon(kestrin::ApplicationIcon());

    kestrin::MainWindow form1;
    // Logging out ends the program as the close box does: a backup copy stops and is kept.
    const kestrin::TerminationRequests termination(form1);
    form1.show();
    return QApplication::exec();
}
