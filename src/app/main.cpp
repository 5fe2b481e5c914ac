#include "app/Startup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cobaltwren"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cobaltwren"));
    QGuiApplication::setDesktopFileName(QStringLiteral("cobaltwren"));
    return Startup::run(QApplication::arguments().mid(1));
}
