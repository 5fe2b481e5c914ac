#pragma once

#include "support/TestEnvironment.h"

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>

// Runs one test of this program in a child process that shares this process's temporary root (home, settings
// file, keychain service): a real restart of the engine, which reads everything from disk.
namespace ChildProcess {

struct Result {
    bool started = false;
    bool timedOut = false; // and was killed
    bool crashed = false;
    int exitCode = 0; // the signal number when crashed
    QString output;   // stdout and stderr, interleaved

    // Died by SIGKILL (not by the time-out).
    bool killed() const { return crashed && !timedOut && exitCode == SIGKILL; }
    bool passed() const { return started && !crashed && exitCode == 0; }
    // A short account for a failure message: how it ended and the tail of its output.
    QString describe() const {
        QString how = !started   ? QStringLiteral("did not start")
                      : timedOut ? QStringLiteral("did not end in time")
                      : crashed  ? QStringLiteral("died by signal %1").arg(exitCode)
                                 : QStringLiteral("exited with %1").arg(exitCode);
        return how + QStringLiteral("; output:\n") + output.right(4000);
    }
};

// Runs the test `filter` with `variables` added to the environment.
inline Result run(const QString& filter, const QMap<QString, QString>& variables, int timeoutMs = 60000) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(TestEnvironment::rootVariable), TestEnvironment::root());
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The running program even if a build replaces the file meanwhile.
    process.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + filter});
    Result result;
    result.started = process.waitForStarted(30000);
    if (!result.started)
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished();
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

} // namespace ChildProcess
