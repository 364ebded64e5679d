/*
 * Shows the program's one window under a QApplication, which must exist before any icon or widget
 * is made.
 */
#include <QApplication>

#include "app/look.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrin 2000"));
    QApplication::setWindowIcon(kestrin::ApplicationIcon());

    kestrin::TForm1 form1;
    form1.show();
    return QApplication::exec();
}
