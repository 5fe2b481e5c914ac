#include "engine/StorageLayout.h"

#include "platform/PlatformPaths.h"

#include <QFileInfo>

namespace StorageLayout {

QByteArray placeholderText() {
    return QByteArrayLiteral("This file is protected by Ostrevel. Use the app to unlock it.");
}

QString containerFileName(const QString& itemName) {
    static const QString replaced = QStringLiteral(":/\\*?\"<>|");
    QString name = itemName;
    for (QChar& c : name) {
        if (replaced.contains(c))
            c = QLatin1Char('_');
    }
    return name + QStringLiteral(".secured");
}

QString containerPath(const QString& itemPath) {
    return PlatformPaths::documentsDirectory() + QLatin1Char('/') + containerFileName(QFileInfo(itemPath).fileName());
}

QString numberedName(const QString& name, int number) {
    if (number == 1)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QStringLiteral(" %1").arg(number);
    return name.left(dot) + QStringLiteral(" %1").arg(number) + name.mid(dot);
}

QString secureStorageDirectory() {
    return PlatformPaths::dataDirectory();
}

QString legacyTemporaryStorageDirectory() {
    return PlatformPaths::temporaryDirectory() + QStringLiteral("/cobaltwren");
}

} // namespace StorageLayout
