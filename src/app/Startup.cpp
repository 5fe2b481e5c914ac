#include "app/Startup.h"

#include "app/OstrevelApp.h"
#include "app/TerminationSignals.h"
#include "platform/base/AppError.h"
#include "platform/launch/SingleInstance.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

#include <sys/prctl.h>

namespace {

void tellWhyItWillNotStart(const QString& reason) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Cobaltwren"),
                    QStringLiteral("Cobaltwren could not make sure that it runs only once, so it will not start: ") +
                        reason,
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("singleInstanceFailure"));
    box.exec();
}

// A later launch whose request the running instance did not take: its only chance to say so.
void tellWhyNotHandedOver(const QString& reason) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Cobaltwren"),
                    QStringLiteral("Cobaltwren is running, but this request could not be passed on to it. ") + reason,
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("forwardFailure"));
    box.exec();
}

} // namespace

namespace Startup {

bool prepareProcess() {
    // A flood of connections to the single instance must not use up the few files a process may open by default.
    SingleInstance::raiseOpenFileLimit();
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

int run(const QStringList& arguments) {
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = std::make_unique<SingleInstance>();
        // A later launch hands its arguments (a link, or a wish to see the window) to the running instance and ends.
        if (instance->start() == SingleInstance::Role::secondary) {
            QString failure;
            if (instance->forward(arguments, 5000, &failure))
                return 0;
            tellWhyNotHandedOver(failure);
            return 1;
        }
    } catch (const AppError& error) {
        tellWhyItWillNotStart(error.message());
        return 1;
    } catch (const std::exception& error) {
        tellWhyItWillNotStart(QString::fromLocal8Bit(error.what()));
        return 1;
    }

    TerminationSignals terminationSignals;
    OstrevelApp ostrevel;
    QObject::connect(instance.get(), &SingleInstance::messageReceived, &ostrevel, &OstrevelApp::handleSecondLaunch);
    QObject::connect(instance.get(), &SingleInstance::requestReceived, &ostrevel,
                     &OstrevelApp::handleFileManagerRequest);
    QObject::connect(&terminationSignals, &TerminationSignals::received, &ostrevel, &OstrevelApp::requestTermination);
    ostrevel.launch();
    ostrevel.handleLaunchArguments(arguments);
    return QApplication::exec();
}

int tellRequestNotHandedOver(const QString& reason) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Cobaltwren"),
                    QStringLiteral("This request could not be passed on to Cobaltwren. ") + reason, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("forwardFailure"));
    box.exec();
    return 1;
}

} // namespace Startup
