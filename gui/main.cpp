#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/look.h"
#include "app/main_window.h"
#include "base/version.h"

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

    kestrin::TForm1 form1;
    form1.show();
    return QApplication::exec();
}
