#pragma once

#include "engine/OstrevelManager.h"
#include "engine/ProtectedItem.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

// Sample items for the galleries: records only, with what the engine expects at each path (the placeholder, or
// plaintext for an unlocked item), so it keeps them in that state when it loads the list.
namespace GalleryItems {

inline ProtectedItem make(const QString& folder, const QString& name, bool mounted, bool touchID, bool isFolder) {
    ProtectedItem result;
    result.id = newItemId();
    result.originalName = name;
    result.originalPath = QDir::homePath() + QLatin1Char('/') + folder + QLatin1Char('/') + name;
    result.containerPath = PlatformPaths::documentsDirectory() + QStringLiteral("/%1.cwc").arg(result.id);
    result.originalBackupPath = result.containerPath;
    result.isMounted = mounted;
    result.useTouchID = touchID;
    result.isFolder = isFolder;
    QDir().mkpath(QFileInfo(result.originalPath).path());
    QFile file(result.originalPath);
    if (file.open(QIODevice::WriteOnly))
        file.write(mounted ? QByteArray("sample") : StorageLayout::placeholderText());
    return result;
}

// Stores the list before the engine first loads it.
inline void store(const QList<ProtectedItem>& items) {
    SettingsStore::shared().setValue(QLatin1String(OstrevelManager::itemsKey), ItemList::encode(items));
    SettingsStore::shared().sync();
}

} // namespace GalleryItems
