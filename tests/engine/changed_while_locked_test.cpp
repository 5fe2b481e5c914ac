// A locked item whose placeholder was changed behind the engine's back (an editor adding a final newline, a sync
// tool or a restore putting an older copy there): what stands at the path is not what the item's own unlock put
// there, so nothing may seal it into the container or discard the container for it. Unlock and remove put the
// protected content beside it; lock refuses; a restart keeps the item locked.
#include "engine/Container.h"
#include "engine/StorageLayout.h"
#include "engine/UnlockRecords.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/EngineFixture.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace EngineFixture;

namespace {

std::optional<QList<ProtectedItem>> savedList() {
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto bytes = reread.dataValue(OstrevelManager::itemsKey);
    return bytes ? ItemList::decode(*bytes) : std::nullopt;
}

// The item's content: one file, or a small tree.
void makeOriginal(const QString& path, bool folder) {
    if (!folder) {
        TestEnvironment::writeFile(path, "the protected notes\n");
        return;
    }
    TestEnvironment::writeFile(path + "/chapter.txt", "the protected chapter");
    TestEnvironment::writeFile(path + "/art/cover.bin", QByteArray(5000, '\x42'));
}

// How the placeholder was changed while the item was locked.
enum class Change { appendedByte, olderContent, replacedByItsKind };

void change(const QString& path, bool folder, Change how) {
    switch (how) {
    case Change::appendedByte: {
        // An editor's final newline: the same file, one byte longer.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n");
        return;
    }
    case Change::olderContent:
        if (!folder) {
            // A checkout of an older version, written into the same file.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("an older draft of the notes\n");
            return;
        }
        // A backup tool putting the folder back as it was before it was protected.
        QFile::remove(path);
        TestEnvironment::writeFile(path + "/chapter.txt", "an older chapter");
        return;
    case Change::replacedByItsKind: {
        // A sync tool: a new object of the item's kind renamed over the placeholder.
        const QString incoming = home() + "/.incoming";
        if (folder)
            TestEnvironment::writeFile(incoming + "/synced.txt", "synced from elsewhere");
        else
            TestEnvironment::writeFile(incoming, "notes synced from elsewhere\n");
        const int flags = folder ? RENAME_EXCHANGE : 0;
        ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(incoming).constData(), AT_FDCWD,
                              QFile::encodeName(path).constData(), flags),
                  0);
        if (folder)
            QFile::remove(incoming); // the placeholder, swapped out
        return;
    }
    }
}

enum class Operation { unlock, bulkUnlock, lock, autoLock, bulkLock, remove, bulkRemove, shred, restart };

struct Case {
    bool folder;
    Change change;
    Operation operation;
};

std::string nameOf(const Case& c) {
    static const char* const changes[] = {"AppendedByte", "OlderContent", "ReplacedByItsKind"};
    static const char* const operations[] = {"Unlock", "BulkUnlock", "Lock",  "AutoLock", "BulkLock",
                                             "Remove", "BulkRemove", "Shred", "Restart"};
    return std::string(c.folder ? "Folder" : "File") + changes[int(c.change)] + "Then" + operations[int(c.operation)];
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const bool folder : {false, true})
        for (const Change how : {Change::appendedByte, Change::olderContent, Change::replacedByItsKind})
            for (int op = 0; op <= int(Operation::restart); ++op)
                cases.push_back({folder, how, Operation(op)});
    return cases;
}

// A locked item made as protect makes it, but before the engine first starts: its list stored, its container sealed
// and its password stored, the placeholder at its path.
ProtectedItem sealedBeforeStart(const QString& path, bool folder) {
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = QFileInfo(path).fileName();
    item.originalPath = path;
    item.containerPath = item.originalBackupPath =
        PlatformPaths::ensureDocumentsDirectory() + "/" + StorageLayout::containerFileName(item.originalName);
    item.isFolder = folder;
    item.containerVersion = OstrevelManager::currentContainerVersion;
    Container::createEncryptedContainer(path, item.containerPath, kPassword);
    await(KeychainManager().storePassword(kPassword, item.id));
    if (folder)
        QDir(path).removeRecursively();
    TestEnvironment::writeFile(path, StorageLayout::placeholderText());
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode({item}));
    EXPECT_TRUE(SettingsStore::shared().sync().isEmpty());
    return item;
}

QString besideName(bool folder) {
    return folder ? QStringLiteral("Novel 2") : QStringLiteral("notes 2.txt");
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << nameOf(c);
}

class ChangedWhileLocked : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(ChangedWhileLocked, NothingSealsOrDiscardsTheChangedObject) {
    const Case& c = GetParam();
    const QString folder = home() + "/work";
    const QString path = folder + (c.folder ? "/Novel" : "/notes.txt");
    const QString beside = folder + "/" + besideName(c.folder);
    makeOriginal(path, c.folder);
    const auto original = snapshot(path);

    ProtectedItem item;
    if (c.operation == Operation::restart) {
        item = sealedBeforeStart(path, c.folder);
        change(path, c.folder, c.change);
    } else {
        item = protect(path, kPassword);
        change(path, c.folder, c.change);
    }
    const auto changed = snapshot(path);
    ASSERT_NE(changed, original);
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    QSignalSpy notices(&engine(), &OstrevelManager::restoredBeside);
    const QString notice = "\u201c" + QFileInfo(path).fileName() +
                           "\u201d was changed while it was locked; the protected content was restored as \u201c" +
                           besideName(c.folder) + "\u201d.";
    const QString lockRefusal = "\u201c" + QFileInfo(path).fileName() +
                                "\u201d was changed while it was locked, so Cobaltwren left it as it is. Unlock it to "
                                "get the protected content back beside it.";

    const ProtectedItem snapshotOfItem = current(item.id);
    QString error;
    switch (c.operation) {
    case Operation::unlock:
        error = run(engine().unlockItem(snapshotOfItem), kPassword);
        break;
    case Operation::bulkUnlock:
        error = run(engine().bulkUnlockItems({snapshotOfItem}, {}), kPassword);
        break;
    case Operation::lock:
        error = run(engine().lockItem(snapshotOfItem));
        break;
    case Operation::autoLock: {
        // The automatic lock names the item by its id; the entry as the list holds it is what is acted on.
        error = run(autoLock(snapshotOfItem.id));
        break;
    }
    case Operation::bulkLock:
        error = run(engine().bulkLockItems({snapshotOfItem}, {}));
        break;
    case Operation::remove:
        error = run(engine().removeProtection(snapshotOfItem), kPassword);
        break;
    case Operation::bulkRemove:
        error = run(engine().bulkRemoveProtection({snapshotOfItem}, {}), kPassword);
        break;
    case Operation::shred:
        error = run(engine().shredProtectedItem(snapshotOfItem, {}), kPassword);
        break;
    case Operation::restart:
        break;
    }

    // Whatever the operation, the changed object stands as it was.
    EXPECT_EQ(snapshot(path), changed);

    switch (c.operation) {
    case Operation::unlock:
    case Operation::bulkUnlock: {
        EXPECT_EQ(error, "");
        EXPECT_EQ(snapshot(beside), original);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0][1].toString(), notice);
        // The item lives beside now, unlocked; its container is as it was.
        const ProtectedItem entry = current(item.id);
        EXPECT_TRUE(entry.isMounted);
        EXPECT_EQ(entry.originalPath, beside);
        EXPECT_EQ(entry.originalName, besideName(c.folder));
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
        EXPECT_EQ(savedList(), std::optional(engine().protectedItems()));
        // The next lock seals the restored content there, and still leaves the changed object alone.
        EXPECT_EQ(run(engine().lockItem(entry)), "");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(beside));
        EXPECT_EQ(snapshot(path), changed);
        EXPECT_EQ(opened(current(item.id)), original);
        break;
    }
    case Operation::lock:
    case Operation::autoLock:
    case Operation::bulkLock: {
        const QString expected =
            c.operation == Operation::bulkLock
                ? "Some items failed to lock:\n\u2068" + QFileInfo(path).fileName() + "\u2069: " + lockRefusal
                : lockRefusal;
        EXPECT_EQ(error, expected);
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
        EXPECT_EQ(opened(item), original);
        EXPECT_FALSE(current(item.id).isMounted);
        EXPECT_FALSE(current(item.id).isProcessing);
        EXPECT_TRUE(notices.isEmpty());
        break;
    }
    case Operation::remove:
    case Operation::bulkRemove:
        EXPECT_EQ(error, "");
        EXPECT_EQ(snapshot(beside), original);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0][1].toString(), notice);
        EXPECT_FALSE(listed(item.id).has_value());
        EXPECT_FALSE(QFileInfo::exists(item.containerPath));
        break;
    case Operation::shred:
        // Refused before anything of the item is destroyed: the user would take the changed object for it.
        EXPECT_TRUE(error.startsWith("Cobaltwren will not shred \"" + VisiblePath::shown(path) + "\""))
            << error.toStdString();
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
        EXPECT_FALSE(current(item.id).isMounted);
        EXPECT_EQ(storedPassword(item.id), kPassword);
        break;
    case Operation::restart:
        // The start-up left the item locked and saved nothing new; an unlock then restores it beside.
        EXPECT_FALSE(current(item.id).isMounted);
        EXPECT_EQ(savedList(), std::optional(engine().protectedItems()));
        EXPECT_EQ(opened(item), original);
        EXPECT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        EXPECT_EQ(snapshot(path), changed);
        EXPECT_EQ(snapshot(beside), original);
        break;
    }
    // No unlock record outlives a saved list that no longer needs it.
    EXPECT_TRUE(QDir(UnlockRecords::folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Items, ChangedWhileLocked, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) { return nameOf(info.param); });
