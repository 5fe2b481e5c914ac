#pragma once

#include "support/ChildProcess.h"

#include <QMap>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <initializer_list>

// A child body run as root in a mount namespace of its own: what it mounts (and the loop devices its mounts hold)
// goes with it, unseen by the rest of the machine. Where the machine cannot give it one, the test is skipped.
namespace MountNamespace {

// Why no such child can run here, as a reason to skip (`needsRoot` when not root, else the tool not installed; the
// `systemTools` are looked for in the system's own folders too), or empty when it can.
inline QString unavailable(const QString& needsRoot, std::initializer_list<const char*> systemTools = {}) {
    if (::geteuid() != 0)
        return needsRoot;
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare is not installed");
    for (const char* tool : systemTools) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
                .isEmpty())
            return QString::fromLatin1(tool) + QStringLiteral(" is not installed");
    }
    return {};
}

// Runs the child body `test` ("Suite.Name") with `variables` in a private mount namespace.
inline ChildProcess::Result run(const QString& test, const QMap<QString, QString>& variables, int timeoutMs) {
    return ChildProcess::run(test, variables, timeoutMs, {"unshare", "--mount", "--propagation", "private"});
}

// Whether the child could not have its namespace, or what it makes there (its output then says one of `refusals`,
// such as "mount refused"): a reason to skip, not a failure.
inline bool refused(const ChildProcess::Result& child, const QStringList& refusals = {}) {
    if (child.passed())
        return false;
    if (child.output.contains(QStringLiteral("unshare failed")))
        return true;
    for (const QString& refusal : refusals) {
        if (child.output.contains(refusal))
            return true;
    }
    return false;
}

// Runs the child body `test` with `variables` in its own namespace and expects it to pass. Where this machine cannot
// give it one (as unavailable() and refused() tell) the test is skipped from here: checks the caller makes after it
// still run, and hold when nothing ran.
inline void expectChildPasses(const QString& test, const QMap<QString, QString>& variables, int timeoutMs,
                              const QString& needsRoot, const QStringList& refusals = {},
                              std::initializer_list<const char*> systemTools = {}) {
    if (const QString why = unavailable(needsRoot, systemTools); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    const ChildProcess::Result child = run(test, variables, timeoutMs);
    if (refused(child, refusals))
        GTEST_SKIP() << "no namespace of its own, or no mount in it, here: "
                     << qPrintable(child.output.right(400).trimmed());
    ChildProcess::expectPassed(child);
}

} // namespace MountNamespace
