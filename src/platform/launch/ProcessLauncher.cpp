/*
 * Starts programs detached, asks this process to quit, and lets a relaunched process wait for its
 * predecessor. The launcher and the quit handler are process-wide and replaceable through their
 * setters. The waiting side takes the process id out of its arguments with takeWaitForExit() and
 * passes it to waitForExit(), which polls /proc.
 */
#include "platform/launch/ProcessLauncher.h"

#include "platform/base/OpenFileLimit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <unistd.h>

namespace {

// Returned by reference so that setShared() can replace the launcher; a function-local static
// exists from its first use on.
std::shared_ptr<ProcessLauncher>& installedLauncher() {
    static std::shared_ptr<ProcessLauncher> launcher;
    return launcher;
}

std::function<void()>& quitHandler() {
    static std::function<void()> handler;
    return handler;
}

QString procPath(qint64 pid, const char* entry) {
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

// The program process `pid` runs, or empty when it cannot be told.
QString programOf(qint64 pid) {
    return QFile::symLinkTarget(procPath(pid, "exe"));
}

// True when process `pid` is gone or a zombie.
bool hasEnded(qint64 pid) {
    QFile stat(procPath(pid, "stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.read(4096);
    // "pid (comm) S ...": the name may hold anything, so the state follows the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    // The state sits two characters past the parenthesis: "12 (a) b) S 1" gives S.
    if (close < 0 || close + 2 >= text.size())
        return true;
    const char state = text.at(close + 2);
    return state == 'Z' || state == 'X';
}

} // namespace

ProcessLauncher::~ProcessLauncher() = default;

// The reference does not keep the launcher alive, so do not hold it across setShared(). Setting a
// null launcher brings the system one back at the next call.
ProcessLauncher& ProcessLauncher::shared() {
    std::shared_ptr<ProcessLauncher>& launcher = installedLauncher();
    if (!launcher)
        launcher = std::make_shared<SystemProcessLauncher>();
    return *launcher;
}

void ProcessLauncher::setShared(std::shared_ptr<ProcessLauncher> launcher) {
    installedLauncher() = std::move(launcher);
}

void ProcessLauncher::setQuitHandler(std::function<void()> handler) {
    quitHandler() = std::move(handler);
}

QString ProcessLauncher::ownExecutable() {
    return QCoreApplication::applicationFilePath();
}

qint64 ProcessLauncher::ownProcessId() {
    return QCoreApplication::applicationPid();
}

std::optional<qint64> ProcessLauncher::takeWaitForExit(QStringList& arguments) {
    const QString prefix = QString::fromLatin1(waitForExitArgument);
    std::optional<qint64> pid;
    // Runs backwards so removals do not shift unvisited items. The last valid id wins, and
    // malformed ones are removed too: with ids 12 and 34 the result is 34.
    for (qsizetype i = arguments.size() - 1; i >= 0; --i) {
        if (!arguments.at(i).startsWith(prefix))
            continue;
        bool ok = false;
        const qint64 value = arguments.at(i).mid(prefix.size()).toLongLong(&ok);
        if (ok && value > 0 && !pid)
            pid = value;
        arguments.removeAt(i);
    }
    return pid;
}

bool ProcessLauncher::waitForExit(qint64 pid, std::chrono::milliseconds limit) {
    if (pid <= 0 || pid == ownProcessId())
        return true;
    // A process that now runs another program has ended, and its id was given to someone else.
    const QString program = programOf(pid);
    QDeadlineTimer deadline(limit);
    while (true) {
        // Checked before the deadline, so even a zero limit gets one look.
        if (hasEnded(pid))
            return true;
        // Skipped if the program could not be read at the start, as there is nothing to compare
        // with.
        if (!program.isEmpty() && programOf(pid) != program)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

bool SystemProcessLauncher::startDetached(const QString& program, const QStringList& arguments) {
    const OpenFileLimit::ChildScope scope;
    return QProcess::startDetached(program, arguments);
}

void SystemProcessLauncher::requestQuit() {
    if (quitHandler()) {
        quitHandler()();
        return;
    }
    // Queued, so the caller finishes before the event loop quits.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}
