/*
 * Answers from Qt and, for the hardware model, from the first listed file that yields text.
 */
#include "platform/base/SystemInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

namespace SystemInfo {

QString applicationVersion() {
    return QCoreApplication::applicationVersion();
}

QString operatingSystemVersion() {
    return QSysInfo::prettyProductName();
}

QStringList modelSources() {
    return {QStringLiteral("/sys/class/dmi/id/product_name"), QStringLiteral("/proc/device-tree/model")};
}

// A source that cannot be opened or holds only blanks passes the turn to the next.
QString hardwareModel(const QStringList& sources) {
    for (const QString& source : sources) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Both are short; the device tree ends its text with a NUL.
        QByteArray bytes = file.read(256);
        // simplified() strips whitespace but not a NUL, so the cut has to come first.
        if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
            bytes.truncate(nul);
        const QString model = QString::fromUtf8(bytes).simplified();
        if (!model.isEmpty())
            return model;
    }
    return QStringLiteral("Unknown");
}

} // namespace SystemInfo
