#include "BuildSettings.h"
#include "app/Startup.h"
#include "platform/launch/LinkHandOver.h"
#include "platform/launch/ProcessLauncher.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    if (!Startup::prepareProcess())
        qWarning("Cobaltwren could not keep other processes from reading its memory.");
    // A request of the file-manager entries' helper goes to the running instance (started first when none runs) over
    // its private socket; this process shows a window only when that fails.
    if (const auto request = LinkHandOver::requestOf(argc, argv)) {
        QString failure;
        {
            int coreArgc = 1;
            QCoreApplication core(coreArgc, argv);
            QCoreApplication::setApplicationName(QStringLiteral("cobaltwren"));
            if (LinkHandOver::handOverRequest(*request, QCoreApplication::applicationFilePath(), {}, 30000, &failure))
                return 0;
        }
        int guiArgc = 1;
        QApplication app(guiArgc, argv);
        QApplication::setApplicationDisplayName(QStringLiteral("Cobaltwren"));
        return Startup::tellRequestNotHandedOver(failure);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cobaltwren"));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildSettings::version));
    QApplication::setApplicationDisplayName(QStringLiteral("Cobaltwren"));
    QGuiApplication::setDesktopFileName(QStringLiteral("cobaltwren"));
    QStringList arguments = QApplication::arguments().mid(1);
    // A restart: the old process is still quitting, and holds the single instance until it has.
    if (const std::optional<qint64> previous = ProcessLauncher::takeWaitForExit(arguments))
        ProcessLauncher::waitForExit(*previous);
    // Started with a link, this process ends once the running instance has it (one is started detached when none
    // runs): whoever started it may be waiting for its end.
    if (LinkHandOver::holdsLink(arguments) &&
        LinkHandOver::handOver(arguments, QCoreApplication::applicationFilePath(), {}))
        return 0;
    return Startup::run(arguments);
}
