#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Starting the application anew: a detached child without a shell, and the orderly quit of this process. Tests
// install a double that records the requests.
class ProcessLauncher {
public:
    // The argument by which a relaunched process learns which process to wait for: "--wait-for-exit=<pid>".
    static constexpr const char* waitForExitArgument = "--wait-for-exit=";
    static constexpr std::chrono::milliseconds relaunchWaitLimit{10000};

    virtual ~ProcessLauncher();

    // Starts `program` with `arguments` (no shell) and does not wait. True when it started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
    // Quits this process the orderly way (the handler set by the application shell, else the event loop's quit).
    virtual void requestQuit() = 0;

    static ProcessLauncher& shared();
    static void setShared(std::shared_ptr<ProcessLauncher> launcher);
    // The application shell's orderly termination; an empty handler restores the plain quit.
    static void setQuitHandler(std::function<void()> handler);

    // The running executable's absolute path, and this process's id.
    static QString ownExecutable();
    static qint64 ownProcessId();

    // Removes "--wait-for-exit=<pid>" from `arguments` and returns the pid (nullopt when absent or malformed).
    static std::optional<qint64> takeWaitForExit(QStringList& arguments);
    // Waits until process `pid` has ended (gone, a zombie, or now running another program), at most `limit`.
    // True when it ended.
    static bool waitForExit(qint64 pid, std::chrono::milliseconds limit = relaunchWaitLimit);
};

class SystemProcessLauncher : public ProcessLauncher {
public:
    bool startDetached(const QString& program, const QStringList& arguments) override;
    void requestQuit() override;
};
