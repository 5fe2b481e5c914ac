#pragma once

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

// The body of a child process that a test of this program starts: registered as a test only in a process started
// for it (the environment names it), so a normal run neither lists it nor reports it as skipped.
#define CHILD_TEST(suite, name)                                                                                        \
    class suite##_##name##_ChildBody : public ::testing::Test {                                                        \
    public:                                                                                                            \
        void TestBody() override;                                                                                      \
    };                                                                                                                 \
    [[maybe_unused]] static const bool suite##_##name##_childRegistered = ::ChildProcess::registerBody(                \
        #suite, #name, __FILE__, __LINE__, []() -> ::testing::Test* { return new suite##_##name##_ChildBody; });       \
    void suite##_##name##_ChildBody::TestBody()

// Runs one child body of this program in a child process: ChildProcess::run shares this process's temporary root
// (home, settings file, keychain service), a real restart of the engine, which reads everything from disk.
namespace ChildProcess {

// Names the child body ("Suite.Name") that a process is started to run.
constexpr const char* bodyVariable = "COBALTWREN_CHILD_BODY";

bool registerBody(const char* suite, const char* name, const char* file, int line,
                  std::function<::testing::Test*()> factory);
// In the test program's main: when the environment names a child body, registers it as the only test to run.
// False when it names none of this program's bodies.
bool registerRequestedBody();

// The arguments and the environment variable that start this program as the child body `test` ("Suite.Name").
inline QStringList arguments(const QString& test) {
    return {QStringLiteral("--gtest_filter=") + test};
}
inline void name(QProcessEnvironment& environment, const QString& test) {
    environment.insert(QString::fromLatin1(bodyVariable), test);
}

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

// Runs the child body `test` ("Suite.Name") with `variables` added to the environment; through `wrapper` (a command
// with its arguments, the program following them) when one is given.
inline Result run(const QString& test, const QMap<QString, QString>& variables, int timeoutMs = 60000,
                  const QStringList& wrapper = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(TestEnvironment::rootVariable), TestEnvironment::root());
    name(environment, test);
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (wrapper.isEmpty()) {
        // The running program even if a build replaces the file meanwhile.
        process.start(QStringLiteral("/proc/self/exe"), arguments(test));
    } else {
        // /proc/self/exe would name the wrapper in the wrapper's own process.
        process.start(wrapper.first(),
                      wrapper.mid(1) + QStringList{QCoreApplication::applicationFilePath()} + arguments(test));
    }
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

// The child passed and ran its one body: a filter that named none of this program's bodies passes too, running nothing.
inline void expectPassed(const Result& child) {
    EXPECT_TRUE(child.passed()) << qPrintable(child.describe());
    EXPECT_TRUE(child.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(child.describe());
}

} // namespace ChildProcess
