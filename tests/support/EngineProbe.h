#pragma once

#include "platform/PlatformPaths.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <QString>

// A half-written file of the kind the engine sweeps away when it is created: while it stays, no engine exists.
class EngineProbe {
public:
    EngineProbe()
        : m_path(PlatformPaths::ensureDocumentsDirectory() + QStringLiteral("/.probe.txt.cw-0123456789ab")) {
        TestEnvironment::writeFile(m_path, "half");
    }
    bool engineCreated() const { return !QFileInfo::exists(m_path); }

private:
    QString m_path;
};
