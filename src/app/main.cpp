#include "app/OstrevelApp.h"
#include "app/TerminationSignals.h"
#include "platform/AppError.h"
#include "platform/SingleInstance.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cobaltwren"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cobaltwren"));
    QGuiApplication::setDesktopFileName(QStringLiteral("cobaltwren"));

    // A later launch hands its arguments (a link, or a wish to see the window) to the running instance and ends.
    const QStringList arguments = QApplication::arguments().mid(1);
    SingleInstance instance;
    try {
        if (instance.start() == SingleInstance::Role::secondary)
            return instance.forward(arguments) ? 0 : 1;
    } catch (const AppError&) {
        // No private runtime folder: run on our own rather than not at all.
    }

    TerminationSignals terminationSignals;
    OstrevelApp ostrevel;
    QObject::connect(&instance, &SingleInstance::messageReceived, &ostrevel, &OstrevelApp::handleSecondLaunch);
    QObject::connect(&terminationSignals, &TerminationSignals::received, &ostrevel, &OstrevelApp::requestTermination);
    ostrevel.launch();
    ostrevel.handleLaunchArguments(arguments);
    return QApplication::exec();
}
