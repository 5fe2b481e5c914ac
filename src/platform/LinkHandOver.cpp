#include "platform/LinkHandOver.h"

#include "platform/AppError.h"
#include "platform/OpenFileLimit.h"
#include "platform/SingleInstance.h"

#include <QProcess>

namespace LinkHandOver {

bool holdsLink(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(QStringLiteral("cobaltwren:")))
            return true;
    }
    return false;
}

bool handOver(const QStringList& arguments, const QString& program, const QStringList& programArguments,
              int timeoutMs) {
    try {
        bool running = false;
        {
            // Only a look: the lock is given back before the instance is started.
            SingleInstance probe;
            running = probe.start() == SingleInstance::Role::secondary;
        }
        if (!running) {
            QProcess process;
            process.setProgram(program);
            process.setArguments(programArguments);
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            const OpenFileLimit::ChildScope scope;
            if (!process.startDetached())
                return false;
        }
        // The instance just started takes a moment to listen: forward() tries again until the deadline.
        return SingleInstance().forward(arguments, timeoutMs);
    } catch (const AppError&) {
        return false;
    }
}

} // namespace LinkHandOver
