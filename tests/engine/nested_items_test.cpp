// Items whose paths lie one inside the other. A folder item's container takes in whatever stands inside the folder
// when it is locked: an inner item's plaintext sealed there outlives the inner item's own lock or shred. New pairs
// are refused; for pairs already listed, every operation says what stands in its way, and nothing on disk, in the
// containers or in the list changes.
#include "engine/Container.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/MountNamespace.h"
#include "support/ProgressReports.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

using namespace EngineFixture;

namespace {

const QByteArray kInnerPlain = "the inner notes, as last edited\n";
const QByteArray kInnerSealed = "the inner notes, as sealed before\n";
const QByteArray kPlan = "the folder's own plan\n";

QString work() {
    return home() + "/work";
}

QString outerPath() {
    return work() + "/Projects";
}

QString innerPath() {
    return outerPath() + "/notes.txt";
}

QString quote(const QString& text) {
    return "\u201c" + text + "\u201d";
}

const QString kInsideLocked = quote("notes.txt") + " is inside the locked folder " + quote("Projects") + ".";
const QString kHoldsUnlocked =
    quote("Projects") + " holds the unlocked item " + quote("notes.txt") + ". Lock it first.";

std::optional<QList<ProtectedItem>> savedList() {
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto bytes = reread.dataValue(OstrevelManager::itemsKey);
    return bytes ? ItemList::decode(*bytes) : std::nullopt;
}

// How a pair listed before nesting was refused stands on disk.
enum class Pair {
    bothUnlocked,             // the folder and the item inside it are both open
    innerSealedInLockedOuter, // the item was unlocked when the folder was locked: its plaintext is in the folder's
                              // container
    bothLocked,               // the item was locked first: the folder's container holds its placeholder
};

ProtectedItem entryFor(const QString& path, bool folder, bool mounted) {
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = QFileInfo(path).fileName();
    item.originalPath = path;
    item.containerPath = item.originalBackupPath =
        PlatformPaths::ensureDocumentsDirectory() + "/" + StorageLayout::containerFileName(item.originalName);
    item.isFolder = folder;
    item.isMounted = mounted;
    if (mounted)
        item.mountedPath = path;
    item.containerVersion = OstrevelManager::currentContainerVersion;
    await(KeychainManager().storePassword(kPassword, item.id));
    return item;
}

// Seals `content` as a file item's container, from a copy outside the folder.
void sealFile(const ProtectedItem& item, const QByteArray& content) {
    const QString source = TestEnvironment::scratch("sources") + "/" + item.originalName;
    TestEnvironment::writeFile(source, content);
    Container::createEncryptedContainer(source, item.containerPath, kPassword);
    QFile::remove(source);
}

// The pair as it stands after an earlier version made it, stored before the engine first starts.
struct Seeded {
    ProtectedItem outer;
    ProtectedItem inner;
};

Seeded seedPair(Pair pair) {
    const bool outerLocked = pair != Pair::bothUnlocked;
    const bool innerLocked = pair == Pair::bothLocked;
    Seeded seeded{entryFor(outerPath(), true, !outerLocked), entryFor(innerPath(), false, !innerLocked)};

    TestEnvironment::writeFile(outerPath() + "/plan.txt", kPlan);
    sealFile(seeded.inner, innerLocked ? kInnerPlain : kInnerSealed);
    TestEnvironment::writeFile(innerPath(), innerLocked ? StorageLayout::placeholderText() : kInnerPlain);
    Container::createEncryptedContainer(outerPath(), seeded.outer.containerPath, kPassword);
    if (outerLocked) {
        QDir(outerPath()).removeRecursively();
        TestEnvironment::writeFile(outerPath(), StorageLayout::placeholderText());
    }
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode({seeded.outer, seeded.inner}));
    EXPECT_TRUE(SettingsStore::shared().sync().isEmpty());
    return seeded;
}

enum class Operation { lock, autoLock, bulkLock, unlock, remove, shred, bulkShred };

struct Case {
    const char* name;
    Pair pair;
    bool onOuter;
    Operation operation;
    QString error;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

QString runOperation(Operation operation, const ProtectedItem& item, Reports& reports) {
    switch (operation) {
    case Operation::lock:
        return run(engine().lockItem(item));
    case Operation::autoLock:
        return run(autoLock(item.id));
    case Operation::bulkLock:
        return run(engine().bulkLockItems({item}, reports.callback()));
    case Operation::unlock:
        return run(engine().unlockItem(item), kPassword);
    case Operation::remove:
        return run(engine().removeProtection(item), kPassword);
    case Operation::shred:
        return run(engine().shredProtectedItem(item, reports.callback()), kPassword);
    case Operation::bulkShred:
        return run(engine().bulkShredProtectedItems({item}, reports.callback()), kPassword);
    }
    return {};
}

class ExistingNestedPair : public testing::TestWithParam<Case> {};

} // namespace

// Each operation that would seal, report or destroy falsely is refused with what stands in its way; the containers,
// the disk and the list (in memory and saved) stay exactly as they were.
TEST_P(ExistingNestedPair, RefusesAndChangesNothing) {
    const Case& c = GetParam();
    const Seeded seeded = seedPair(c.pair);
    const auto listBefore = engine().protectedItems();
    ASSERT_EQ(listBefore.size(), 2);
    const auto diskBefore = snapshot(work());
    const QByteArray outerContainer = TestEnvironment::readFile(seeded.outer.containerPath);
    const QByteArray innerContainer = TestEnvironment::readFile(seeded.inner.containerPath);

    Reports reports;
    const ProtectedItem target = current(c.onOuter ? seeded.outer.id : seeded.inner.id);
    EXPECT_EQ(runOperation(c.operation, target, reports), c.error);
    if (c.operation == Operation::shred) {
        EXPECT_TRUE(reports.has("Shredding failed: " + kInsideLocked));
    }

    eventually([&] { return engine().protectedItems() == listBefore; }, 2000);
    EXPECT_EQ(engine().protectedItems(), listBefore);
    EXPECT_EQ(savedList(), std::optional(listBefore));
    EXPECT_EQ(snapshot(work()), diskBefore);
    EXPECT_EQ(TestEnvironment::readFile(seeded.outer.containerPath), outerContainer);
    EXPECT_EQ(TestEnvironment::readFile(seeded.inner.containerPath), innerContainer);

    // Both items' content survives where it was.
    QMap<QString, QByteArray> outerContent = opened(current(seeded.outer.id));
    EXPECT_EQ(outerContent.value("plan.txt"), kPlan);
    EXPECT_EQ(outerContent.value("notes.txt"),
              c.pair == Pair::bothLocked ? StorageLayout::placeholderText() : kInnerPlain);
    EXPECT_EQ(opened(current(seeded.inner.id)).value("."), c.pair == Pair::bothLocked ? kInnerPlain : kInnerSealed);
}

INSTANTIATE_TEST_SUITE_P(
    NestedItems, ExistingNestedPair,
    testing::Values(
        // Locking the folder would seal the open item's plaintext into the folder's container.
        Case{"LockOfFolderHoldingUnlockedItem", Pair::bothUnlocked, true, Operation::lock, kHoldsUnlocked},
        Case{"AutoLockOfFolderHoldingUnlockedItem", Pair::bothUnlocked, true, Operation::autoLock, kHoldsUnlocked},
        Case{"BulkLockOfFolderHoldingUnlockedItem", Pair::bothUnlocked, true, Operation::bulkLock,
             "Some items failed to lock:\n\u2068Projects\u2069: " + kHoldsUnlocked},
        // Listed unlocked, sealed in the folder: lock would report success, shred would leave the plaintext in the
        // folder's container, remove would not find it.
        Case{"LockOfItemSealedInFolder", Pair::innerSealedInLockedOuter, false, Operation::lock, kInsideLocked},
        Case{"AutoLockOfItemSealedInFolder", Pair::innerSealedInLockedOuter, false, Operation::autoLock, kInsideLocked},
        Case{"BulkLockOfItemSealedInFolder", Pair::innerSealedInLockedOuter, false, Operation::bulkLock,
             "Some items failed to lock:\n\u2068notes.txt\u2069: " + kInsideLocked},
        Case{"ShredOfItemSealedInFolder", Pair::innerSealedInLockedOuter, false, Operation::shred, kInsideLocked},
        Case{"BulkShredOfItemSealedInFolder", Pair::innerSealedInLockedOuter, false, Operation::bulkShred,
             "Some items failed to shred:\n\u2068notes.txt\u2069: " + kInsideLocked},
        Case{"RemoveOfItemSealedInFolder", Pair::innerSealedInLockedOuter, false, Operation::remove, kInsideLocked},
        // Locked, its placeholder in the folder's container: there is no path to unlock or restore it to.
        Case{"UnlockOfLockedItemInLockedFolder", Pair::bothLocked, false, Operation::unlock, kInsideLocked},
        Case{"RemoveOfLockedItemInLockedFolder", Pair::bothLocked, false, Operation::remove, kInsideLocked},
        Case{"ShredOfLockedItemInLockedFolder", Pair::bothLocked, false, Operation::shred, kInsideLocked},
        Case{"BulkShredOfLockedItemInLockedFolder", Pair::bothLocked, false, Operation::bulkShred,
             "Some items failed to shred:\n\u2068notes.txt\u2069: " + kInsideLocked}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The way out of a refused folder lock: the item inside locks first, then the folder; unlocking goes the other way,
// and each item comes back with its own content.
TEST(NestedItems, InnerItemLocksFirstThenTheFolder) {
    const Seeded seeded = seedPair(Pair::bothUnlocked);
    EXPECT_EQ(run(engine().lockItem(current(seeded.outer.id))), kHoldsUnlocked);

    EXPECT_EQ(run(engine().lockItem(current(seeded.inner.id))), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(innerPath()));
    EXPECT_EQ(run(engine().lockItem(current(seeded.outer.id))), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(outerPath()));
    EXPECT_FALSE(current(seeded.outer.id).isMounted);
    EXPECT_FALSE(current(seeded.inner.id).isMounted);
    EXPECT_EQ(opened(current(seeded.inner.id)).value("."), kInnerPlain);
    EXPECT_EQ(opened(current(seeded.outer.id)).value("notes.txt"), StorageLayout::placeholderText());

    // The item inside cannot be opened while the folder is locked.
    EXPECT_EQ(run(engine().unlockItem(current(seeded.inner.id)), kPassword), kInsideLocked);

    EXPECT_EQ(run(engine().unlockItem(current(seeded.outer.id)), kPassword), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(innerPath()));
    EXPECT_EQ(run(engine().unlockItem(current(seeded.inner.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(innerPath()), kInnerPlain);
    EXPECT_EQ(TestEnvironment::readFile(outerPath() + "/plan.txt"), kPlan);
    EXPECT_TRUE(current(seeded.outer.id).isMounted);
    EXPECT_TRUE(current(seeded.inner.id).isMounted);
    EXPECT_EQ(savedList(), std::optional(engine().protectedItems()));
}

// An item listed unlocked but sealed in a locked folder comes back with the folder, and then locks on its own.
TEST(NestedItems, ItemSealedInFolderComesBackWithTheFolder) {
    const Seeded seeded = seedPair(Pair::innerSealedInLockedOuter);
    EXPECT_EQ(run(engine().unlockItem(current(seeded.outer.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(innerPath()), kInnerPlain);
    EXPECT_EQ(run(engine().lockItem(current(seeded.outer.id))), kHoldsUnlocked);
    EXPECT_EQ(run(engine().lockItem(current(seeded.inner.id))), "");
    EXPECT_EQ(opened(current(seeded.inner.id)).value("."), kInnerPlain);
    EXPECT_EQ(run(engine().lockItem(current(seeded.outer.id))), "");
    EXPECT_EQ(savedList(), std::optional(engine().protectedItems()));
}

// New pairs are refused by protect itself, whichever of the two comes first, singly or in a bulk run; nothing is
// written and the list keeps only the first item.
TEST(NestedItems, ProtectRefusesNewPairs) {
    TestEnvironment::writeFile(outerPath() + "/plan.txt", kPlan);
    TestEnvironment::writeFile(innerPath(), kInnerPlain);
    const ProtectedItem outer = protect(outerPath(), kPassword);
    ASSERT_EQ(run(engine().unlockItem(current(outer.id)), kPassword), "");
    const auto before = snapshot(work());
    EXPECT_EQ(run(engine().protectItem(innerPath(), kPassword, false)),
              quote("notes.txt") + " is inside the protected folder " + quote("Projects") + ".");
    EXPECT_EQ(snapshot(work()), before);
    EXPECT_EQ(engine().protectedItems().size(), 1);

    const QString reports = work() + "/Reports";
    TestEnvironment::writeFile(reports + "/q1.txt", "first quarter");
    protect(reports + "/q1.txt", kPassword);
    EXPECT_EQ(run(engine().protectItem(reports, kPassword, false)),
              quote("Reports") + " holds the protected item " + quote("q1.txt") + ".");
    EXPECT_TRUE(QFileInfo(reports).isDir());
    EXPECT_EQ(engine().protectedItems().size(), 2);

    const QString inbox = work() + "/Inbox";
    TestEnvironment::writeFile(inbox + "/a.txt", "a");
    Reports progress;
    EXPECT_EQ(run(engine().bulkProtectItems({inbox + "/a.txt", inbox}, kPassword, false, progress.callback())),
              "Some items failed to protect:\n\u2068Inbox\u2069: " + quote("Inbox") + " holds the protected item " +
                  quote("a.txt") + ".");
    EXPECT_TRUE(QFileInfo(inbox).isDir());
    EXPECT_TRUE(OstrevelManager::isPlaceholder(inbox + "/a.txt"));
    EXPECT_EQ(engine().protectedItems().size(), 3);
    EXPECT_EQ(savedList(), std::optional(engine().protectedItems()));
}

// An item and the folder item around it are not worked on at the same time: an unlock placing the item's plaintext
// while the folder is sealed would leave it in the folder's container.
TEST(NestedItems, FolderWaitsWhileTheItemInsideIsBusy) {
    const Seeded seeded = seedPair(Pair::bothUnlocked);
    ASSERT_EQ(run(engine().lockItem(current(seeded.inner.id))), "");

    // The item's unlock holds it while its password sheet is up.
    auto& sheet = PasswordInputDialogManager::shared();
    Running unlocking;
    track(engine().unlockItem(current(seeded.inner.id)), unlocking);
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    Running locking;
    track(engine().lockItem(current(seeded.outer.id)), locking);
    ASSERT_TRUE(eventually([&] { return locking.done; }));
    EXPECT_EQ(messageOf(locking.error),
              quote("notes.txt") + " is busy with another operation. Try again when it has finished.");
    EXPECT_TRUE(QFileInfo(outerPath()).isDir());
    EXPECT_TRUE(current(seeded.outer.id).isMounted);

    sheet.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return unlocking.done; }, 30000));
    EXPECT_EQ(messageOf(unlocking.error), "");
    EXPECT_EQ(TestEnvironment::readFile(innerPath()), kInnerPlain);
    EXPECT_EQ(run(engine().lockItem(current(seeded.outer.id))), kHoldsUnlocked);
}

namespace {

// Mounts `source` at `target` (made as a folder) in this process's mount namespace.
bool bindMount(const QString& source, const QString& target) {
    QDir().mkpath(target);
    return ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                   nullptr) == 0;
}

} // namespace

// Run as root in a private mount namespace: a folder reached through a bind mount of a folder above it (or of the
// folder itself) is the same folder, and a file reached so is the same file; pairs made through the other path are
// refused as through the first, and nothing is written.
TEST(NestedItems, PathsThroughABindMountAreTheSameFolders) {
    MountNamespace::expectChildPasses("NestedItemsChild.PathsThroughABindMountAreTheSameFolders", {}, 120000,
                                      "a bind mount needs root");
}

// Runs only as the child of NestedItems.PathsThroughABindMountAreTheSameFolders.
CHILD_TEST(NestedItemsChild, PathsThroughABindMountAreTheSameFolders) {
    TestEnvironment::writeFile(outerPath() + "/plan.txt", kPlan);
    TestEnvironment::writeFile(innerPath(), kInnerPlain);
    const QString parentAlias = home() + "/alias-of-work";
    const QString folderAlias = home() + "/alias-of-projects";
    ASSERT_TRUE(bindMount(work(), parentAlias)) << std::strerror(errno);
    ASSERT_TRUE(bindMount(outerPath(), folderAlias)) << std::strerror(errno);
    const auto unmount = qScopeGuard([&] {
        ::umount(QFile::encodeName(parentAlias).constData());
        ::umount(QFile::encodeName(folderAlias).constData());
    });

    // The inner item first: the folder around it, through either alias, holds it.
    const ProtectedItem inner = protect(innerPath(), kPassword);
    const auto before = snapshot(work());
    EXPECT_EQ(run(engine().protectItem(parentAlias + "/Projects", kPassword, false)),
              quote("Projects") + " holds the protected item " + quote("notes.txt") + ".");
    EXPECT_EQ(run(engine().protectItem(folderAlias, kPassword, false)),
              quote("alias-of-projects") + " holds the protected item " + quote("notes.txt") + ".");
    // The item itself through another path, locked (its placeholder) and unlocked.
    EXPECT_EQ(run(engine().protectItem(parentAlias + "/Projects/notes.txt", kPassword, false)),
              "Item is already protected");
    EXPECT_EQ(snapshot(work()), before);
    ASSERT_EQ(run(engine().unlockItem(current(inner.id)), kPassword), "");
    EXPECT_EQ(run(engine().protectItem(folderAlias + "/notes.txt", kPassword, false)), "Item is already protected");
    EXPECT_EQ(engine().protectedItems().size(), 1);

    // The folder first: the file inside it, through an alias, lies inside it.
    ASSERT_EQ(run(engine().lockItem(current(inner.id))), "");
    ASSERT_EQ(run(engine().removeProtection(current(inner.id)), kPassword), "");
    ASSERT_EQ(TestEnvironment::readFile(innerPath()), kInnerPlain);
    const ProtectedItem outer = protect(outerPath(), kPassword);
    ASSERT_EQ(run(engine().unlockItem(current(outer.id)), kPassword), "");
    // The folder that came back is a new one: the alias of the old one is made again.
    ASSERT_EQ(::umount(QFile::encodeName(folderAlias).constData()), 0) << std::strerror(errno);
    ASSERT_TRUE(bindMount(outerPath(), folderAlias)) << std::strerror(errno);
    for (const QString& path : {parentAlias + "/Projects/notes.txt", folderAlias + "/notes.txt"}) {
        EXPECT_EQ(run(engine().protectItem(path, kPassword, false)),
                  quote("notes.txt") + " is inside the protected folder " + quote("Projects") + ".");
    }
    EXPECT_EQ(run(engine().protectItem(parentAlias + "/Projects", kPassword, false)), "Item is already protected");
    EXPECT_EQ(engine().protectedItems().size(), 1);
    EXPECT_EQ(TestEnvironment::readFile(innerPath()), kInnerPlain);
    EXPECT_EQ(savedList(), std::optional(engine().protectedItems()));
}
