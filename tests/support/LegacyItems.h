#pragma once

#include "engine/ProtectedItem.h"
#include "engine/StorageLayout.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QPair>

// Items of the older kind: no container, their plaintext kept in the app's storage, a placeholder at the item's path.
// Not listed: the test stores the list itself.
namespace LegacyItems {

inline ProtectedItem make(const QString& name, bool isFolder) {
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = name;
    item.originalPath = TestEnvironment::home() + "/" + name;
    item.containerPath = StorageLayout::secureStorageDirectory() + "/" + item.id + "_original";
    item.originalBackupPath = item.containerPath;
    item.isFolder = isFolder;
    item.containerVersion = 1;
    TestEnvironment::writeFile(item.originalPath, StorageLayout::placeholderText());
    return item;
}

inline ProtectedItem file(const QString& name, const QByteArray& content) {
    ProtectedItem item = make(name, false);
    TestEnvironment::writeFile(item.containerPath, content);
    return item;
}

// `files`: paths inside the folder and their contents.
inline ProtectedItem folder(const QString& name, const QList<QPair<QString, QByteArray>>& files) {
    ProtectedItem item = make(name, true);
    for (const auto& [path, content] : files)
        TestEnvironment::writeFile(item.containerPath + "/" + path, content);
    return item;
}

} // namespace LegacyItems
