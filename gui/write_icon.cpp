// Writes the application icon as a PNG file of SIZE pixels, for installing beside the desktop
// entry. Usage: kestrin_write_icon FILE SIZE
#include <QGuiApplication>

#include "gui/look.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 3)
        return 2;
    const int size = QString::fromLocal8Bit(argv[2]).toInt();
    if (size < 16 || size > 1024)
        return 2;
    return kestrin::ApplicationIcon(size).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
