#pragma once

#include "support/AccessibilityBus.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/ScreenWithWindowManager.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <string>

#include <unistd.h>

// A test body run in a child process on a screen and an accessibility bus of its own, so that the test reads the
// application from outside as a screen reader does. The test tells it commands, a line each on its standard input; the
// child answers with lines starting with `kReply`. Told to end (and waited for) however the test ends.
class ToldChild {
public:
    // Marks the child's replies, to tell them from the test framework's own output.
    static constexpr char kReply = '@';

    ToldChild(const QString& body, const ScreenWithWindowManager& screen, const AccessibilityBus& bus) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(TestEnvironment::rootVariable), TestEnvironment::root());
        ChildProcess::name(environment, body);
        for (const auto& variables : {screen.childVariables(), bus.childVariables()})
            for (auto it = variables.begin(); it != variables.end(); ++it)
                environment.insert(it.key(), it.value());
        m_child.setProcessEnvironment(environment);
        m_child.setProcessChannelMode(QProcess::MergedChannels);
        m_child.start(QStringLiteral("/proc/self/exe"), ChildProcess::arguments(body));
        m_started = m_child.waitForStarted(30000);
    }
    ToldChild(const ToldChild&) = delete;
    ToldChild& operator=(const ToldChild&) = delete;
    ~ToldChild() {
        if (m_child.state() == QProcess::NotRunning)
            return;
        tell("end");
        if (!m_child.waitForFinished(60000))
            m_child.kill();
        m_child.waitForFinished();
    }

    bool started() const { return m_started; }
    // Tells the child to end and waits for it: true when it ended of itself, with exit code 0.
    bool endsWell() {
        tell("end");
        const bool ended = m_child.waitForFinished(60000);
        m_output += m_child.readAll();
        return ended && m_child.exitStatus() == QProcess::NormalExit && m_child.exitCode() == 0;
    }
    qint64 processId() const { return m_child.processId(); }
    void tell(const char* command) { m_child.write(QByteArray(command) + '\n'); }
    // The child's next reply that starts with `start` (without its mark), or empty once the child has ended without it.
    QByteArray reply(const QByteArray& start) {
        QByteArray line;
        eventually([&] {
            m_output += m_child.readAll();
            for (const QByteArray& each : m_output.split('\n')) {
                if (each.startsWith(kReply + start)) {
                    line = each.mid(1);
                    m_output.remove(0, m_output.indexOf(each) + each.size());
                    return true;
                }
            }
            return m_child.state() == QProcess::NotRunning;
        });
        return line;
    }
    // In the child (its standard input made non-blocking): a line the test has told it; empty until a whole one came.
    static QByteArray nextCommand() {
        static QByteArray pending;
        char buffer[256];
        for (ssize_t got; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;)
            pending.append(buffer, got);
        const qsizetype end = pending.indexOf('\n');
        if (end < 0)
            return {};
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        return line;
    }
    // What the child wrote that no reply took yet: for a failure's message.
    std::string output() const { return m_output.toStdString(); }

private:
    QProcess m_child;
    QByteArray m_output;
    bool m_started = false;
};
