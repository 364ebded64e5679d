// Writes the application icon as a PNG file, for installing beside the desktop entry.
#include <QGuiApplication>

#include "app/look.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2)
        return 2;
    return kestrin::ApplicationIcon().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
