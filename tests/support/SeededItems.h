#pragma once

#include "engine/OstrevelManager.h"
#include "engine/ProtectedItem.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/StandInContainer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QList>

// A fixed list of item records for views that only read the list: each item gets its placeholder or plaintext at its
// path (so the engine keeps it, in that state, when it loads), and the list is stored before the engine first loads it.
namespace SeededItems {

inline ProtectedItem make(const QString& name, bool isMounted = false, bool useTouchID = false, bool isFolder = false) {
    static int counter = 0;
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = name;
    item.originalPath = TestEnvironment::home() + QStringLiteral("/seeded/%1/").arg(++counter) + name;
    item.containerPath = PlatformPaths::documentsDirectory() + QStringLiteral("/seeded-%1.cwc").arg(counter);
    item.originalBackupPath = item.containerPath;
    // The container is where the list says, as protect leaves it: one out of reach, or missing from its folder,
    // makes the item unavailable.
    TestEnvironment::writeFile(item.containerPath, standInContainer("seeded container"));
    item.isMounted = isMounted;
    item.useTouchID = useTouchID;
    item.isFolder = isFolder;
    // What stands at the path says the item's state: the engine takes it from the disk.
    if (!isMounted)
        TestEnvironment::writeFile(item.originalPath, StorageLayout::placeholderText());
    else if (isFolder)
        TestEnvironment::writeFile(item.originalPath + QStringLiteral("/inside.txt"), "plain");
    else
        TestEnvironment::writeFile(item.originalPath, "plain");
    return item;
}

// Must run before OstrevelManager::shared() is first used in the test.
inline void seed(const QList<ProtectedItem>& items) {
    SettingsStore::shared().setValue(QLatin1String(OstrevelManager::itemsKey), ItemList::encode(items));
    SettingsStore::shared().sync();
}

} // namespace SeededItems
