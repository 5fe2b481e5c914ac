// The start-up: the list is there at once, as stored; the disk work runs on a worker thread, and an operation issued
// meanwhile waits for it and sees the settled list.
#include "engine/Container.h"
#include "engine/InFlightRecords.h"
#include "engine/MasterPasswordManager.h"
#include "engine/StorageLayout.h"
#include "engine/UnlockRecords.h"
#include "platform/store/AppGroupStore.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/EngineFixture.h"
#include "support/StandInContainer.h"

#include "platform/base/FaultPoints.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace EngineFixture;

namespace {

ProtectedItem storedEntry(const QString& id, const QString& name, bool isFolder, bool mounted) {
    ProtectedItem item;
    item.id = id;
    item.originalName = name;
    item.originalPath = home() + "/" + name;
    item.containerPath = item.originalBackupPath = PlatformPaths::ensureDocumentsDirectory() + "/" + name + ".secured";
    item.isFolder = isFolder;
    item.isMounted = mounted;
    if (mounted)
        item.mountedPath = item.originalPath;
    item.containerVersion = 2;
    return item;
}

// A container file where the list says, as protect leaves it: an entry whose container is missing is unavailable.
void placeContainer(const ProtectedItem& item) {
    TestEnvironment::writeFile(item.containerPath, standInContainer("stored container"));
}

// The seal of the container at `path` (none when nothing is there).
QByteArray sealIn(const QString& path) {
    return QFileInfo::exists(path) ? Container::sealOfData(TestEnvironment::readFile(path)) : QByteArray();
}

// The records this version saves beside the list: each entry's container by the seal it carries.
void storeContainerRecords(const QList<ProtectedItem>& items) {
    QJsonObject records;
    for (const auto& item : items)
        records.insert(item.id, QJsonObject{{"seal", QString::fromLatin1(sealIn(item.containerPath).toHex())}});
    SettingsStore::shared().setValue(OstrevelManager::containersKey,
                                     QJsonDocument(records).toJson(QJsonDocument::Compact));
}

// A real container of what stands at the item's path, its password in the keychain.
void seal(const ProtectedItem& item) {
    Container::createEncryptedContainer(item.originalPath, item.containerPath, kPassword);
    KeychainManager keychain;
    await(keychain.storePassword(kPassword, item.id));
}

void store(const QByteArray& list) {
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, list);
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());
}

std::optional<QByteArray> storedBytes() {
    SettingsStore reread(SettingsStore::shared().filePath());
    return reread.dataValue(OstrevelManager::itemsKey);
}

QList<ProtectedItem> savedList() {
    const auto bytes = storedBytes();
    return bytes ? ItemList::decode(*bytes).value_or(QList<ProtectedItem>{}) : QList<ProtectedItem>{};
}

std::optional<ProtectedItem> entry(const QString& id) {
    for (const auto& item : OstrevelManager::shared().protectedItems())
        if (item.id == id)
            return item;
    return std::nullopt;
}

QString asideOf(const ProtectedItem& item) {
    return home() + "/.cobaltwren-replaced-" + QString(item.id).remove('-').toLower() + "-12345678";
}

bool waitSettled(OstrevelManager& manager) {
    return eventually([&] { return manager.isSettled(); }, 60000);
}

// The object at `path` as a record names it: device, inode and birth time (moved on by `shift` seconds, as another
// object's would be); without the birth time when `born` is false, as records of earlier versions were.
QJsonObject objectAt(const QString& path, bool born = true, qint64 shift = 0) {
    struct statx stx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) != 0)
        return {};
    QJsonObject object{{"device", QString::number(quint64(makedev(stx.stx_dev_major, stx.stx_dev_minor)))},
                       {"inode", QString::number(quint64(stx.stx_ino))}};
    if (born && (stx.stx_mask & STATX_BTIME))
        object.insert("birthTime", QStringLiteral("%1.%2")
                                       .arg(stx.stx_btime.tv_sec + shift)
                                       .arg(stx.stx_btime.tv_nsec, 9, 10, QLatin1Char('0')));
    return object;
}

bool keepsBirthTimes(const QString& path) {
    return objectAt(path).contains("birthTime");
}

void writeRecord(const QString& folder, const QString& id, const QJsonObject& object) {
    TestEnvironment::writeFile(folder + "/" + id + ".json", QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// An unlock record naming `placed` (at `path`), as an unlock cut short after placing it leaves.
void writeUnlockRecord(const QString& id, const QString& path, QJsonObject placed) {
    placed.insert("id", id);
    placed.insert("path", path);
    writeRecord(UnlockRecords::folder(), id, placed);
}

// Unlocks the item from a locked entry over a changed path: the lock refuses, the content comes back beside.
void expectRestoredBeside(const ProtectedItem& item, const QByteArray& atPath, const QByteArray& sealed) {
    const QString name = QFileInfo(item.originalPath).fileName();
    EXPECT_EQ(run(OstrevelManager::shared().lockItem(*entry(item.id)), kPassword),
              QStringLiteral("\u201c%1\u201d was changed while it was locked, so Cobaltwren left it as it is. Unlock "
                             "it to get the protected content back beside it.")
                  .arg(name));
    EXPECT_EQ(run(OstrevelManager::shared().unlockItem(*entry(item.id)), kPassword), "");
    const QString beside = home() + "/" + StorageLayout::numberedName(name, 2);
    EXPECT_EQ(TestEnvironment::readFile(beside), sealed);
    EXPECT_EQ(TestEnvironment::readFile(item.originalPath), atPath);
    EXPECT_EQ(entry(item.id)->originalPath, beside);
    EXPECT_TRUE(entry(item.id)->isMounted);
}

} // namespace

// Shown as stored right away; the settlement then does each of its steps and saves once.
TEST(StartupSettlement, ListIsThereAtOnceAsStoredThenFollowsTheDisk) {
    ProtectedItem saysUnlocked = storedEntry("A0000000-0000-4000-8000-000000000001", "says-unlocked.txt", false, true);
    TestEnvironment::writeFile(saysUnlocked.originalPath, StorageLayout::placeholderText());
    TestEnvironment::writeFile(saysUnlocked.containerPath, standInContainer());
    ProtectedItem cutShort = storedEntry("A0000000-0000-4000-8000-000000000002", "cut-short", true, false);
    TestEnvironment::writeFile(asideOf(cutShort) + "/kept.txt", "kept");
    TestEnvironment::writeFile(cutShort.containerPath, standInContainer());
    ProtectedItem interrupted = storedEntry("A0000000-0000-4000-8000-000000000003", "interrupted.txt", false, false);
    interrupted.isProcessing = true;
    TestEnvironment::writeFile(interrupted.originalPath, "original");
    TestEnvironment::writeFile(interrupted.containerPath, standInContainer());
    await(KeychainManager().storePassword("pw", interrupted.id));
    const ProtectedItem gone = storedEntry("A0000000-0000-4000-8000-000000000004", "gone.txt", false, false);
    const QList<ProtectedItem> stored{saysUnlocked, cutShort, interrupted, gone};
    store(ItemList::encode(stored));

    auto& manager = OstrevelManager::shared();
    EXPECT_EQ(manager.protectedItems(), stored);
    EXPECT_FALSE(manager.isSettled());
    EXPECT_TRUE(manager.hasBackgroundWork()); // quitting waits for the settlement
    QSignalSpy changed(&manager, &OstrevelManager::protectedItemsChanged);
    QSignalSpy settled(&manager, &OstrevelManager::settledChanged);

    ASSERT_TRUE(waitSettled(manager));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(settled.size(), 1);
    ASSERT_EQ(manager.protectedItems().size(), 2);
    EXPECT_FALSE(entry(saysUnlocked.id)->isMounted);
    EXPECT_TRUE(entry(cutShort.id)->isMounted);
    EXPECT_EQ(TestEnvironment::readFile(cutShort.originalPath + "/kept.txt"), "kept");
    EXPECT_FALSE(QFileInfo::exists(asideOf(cutShort)));
    EXPECT_EQ(TestEnvironment::readFile(interrupted.originalPath), "original");
    // A busy entry of an earlier version names no container: the one in its place is left as it is.
    EXPECT_TRUE(QFileInfo::exists(interrupted.containerPath));
    EXPECT_EQ(savedList(), manager.protectedItems());
    EXPECT_TRUE(eventually([&] { return !manager.hasBackgroundWork(); }));
    EXPECT_FALSE(hasSecret(interrupted.id));
}

// When the disk agrees with the stored list, settling announces no change and writes nothing.
TEST(StartupSettlement, NothingToSettleChangesAndSavesNothing) {
    const ProtectedItem locked = storedEntry("B0000000-0000-4000-8000-000000000001", "locked.txt", false, false);
    TestEnvironment::writeFile(locked.originalPath, StorageLayout::placeholderText());
    const ProtectedItem unlocked = storedEntry("B0000000-0000-4000-8000-000000000002", "unlocked", true, true);
    TestEnvironment::writeFile(unlocked.originalPath + "/inside.txt", "plain");
    placeContainer(locked);
    placeContainer(unlocked);
    storeContainerRecords({locked, unlocked});
    // Laid out differently from what a save writes, so that a save would show.
    const QByteArray bytes =
        QJsonDocument::fromJson(ItemList::encode({locked, unlocked})).toJson(QJsonDocument::Indented);
    store(bytes);

    auto& manager = OstrevelManager::shared();
    QSignalSpy changed(&manager, &OstrevelManager::protectedItemsChanged);
    ASSERT_TRUE(waitSettled(manager));
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(manager.protectedItems(), (QList<ProtectedItem>{locked, unlocked}));
    EXPECT_EQ(storedBytes(), std::optional<QByteArray>(bytes));
    EXPECT_FALSE(AppGroupStore::shared().data(OstrevelManager::itemsKey).has_value());
    EXPECT_FALSE(manager.hasBackgroundWork());
}

// The main window may drop an entry (its file went to the Trash) before the settlement ends: it stays dropped.
TEST(StartupSettlement, EntryRemovedBeforeTheSettlementStaysRemoved) {
    const ProtectedItem trashed = storedEntry("C0000000-0000-4000-8000-000000000001", "trashed.txt", false, true);
    TestEnvironment::writeFile(trashed.originalPath, "plain");
    ProtectedItem kept = storedEntry("C0000000-0000-4000-8000-000000000002", "kept.txt", false, true);
    TestEnvironment::writeFile(kept.originalPath, StorageLayout::placeholderText());
    placeContainer(kept);
    store(ItemList::encode({trashed, kept}));

    auto& manager = OstrevelManager::shared();
    ASSERT_FALSE(manager.isSettled());
    manager.removeProtectedItem(trashed.id);
    EXPECT_TRUE(manager.saveProtectedItems().isEmpty());
    ASSERT_TRUE(waitSettled(manager));
    kept.isMounted = false;
    kept.mountedPath.reset();
    EXPECT_EQ(manager.protectedItems(), QList<ProtectedItem>{kept});
    EXPECT_EQ(savedList(), QList<ProtectedItem>{kept});
}

// A bulk protect cut short leaves in-flight records instead of busy entries: each is settled as a busy entry is,
// and newer than any entry the list holds for its item. Records go once the settled list is saved; one that does
// not parse stays where it is and does not stop the start.
TEST(StartupSettlement, InFlightRecordsAreSettledLikeBusyEntries) {
    // Saved with the list before the run could remove its record.
    const ProtectedItem done = storedEntry("D0000000-0000-4000-8000-000000000001", "done.txt", false, false);
    TestEnvironment::writeFile(done.originalPath, StorageLayout::placeholderText());
    placeContainer(done);
    // Replaced by its placeholder, not yet in the list.
    ProtectedItem replaced = storedEntry("D0000000-0000-4000-8000-000000000002", "replaced.txt", false, false);
    TestEnvironment::writeFile(replaced.originalPath, "replaced original");
    seal(replaced);
    TestEnvironment::writeFile(replaced.originalPath, StorageLayout::placeholderText());
    // Sealed, its original still in place.
    ProtectedItem original = storedEntry("D0000000-0000-4000-8000-000000000003", "original", true, false);
    TestEnvironment::writeFile(original.originalPath + "/inside.txt", "plain");
    seal(original);
    // Listed busy under the first container name; its container then took another, which only the record knows.
    ProtectedItem renamed = storedEntry("D0000000-0000-4000-8000-000000000004", "renamed.txt", false, false);
    renamed.isProcessing = true;
    ProtectedItem renamedRecord = renamed;
    renamedRecord.containerPath = renamedRecord.originalBackupPath =
        PlatformPaths::documentsDirectory() + "/renamed.txt 2.secured";
    TestEnvironment::writeFile(renamed.originalPath, "renamed original");
    seal(renamedRecord);
    TestEnvironment::writeFile(renamed.originalPath, StorageLayout::placeholderText());

    store(ItemList::encode({done, renamed}));
    for (ProtectedItem record : {done, replaced, original, renamedRecord}) {
        record.isProcessing = true;
        InFlightRecords::write(record, ObjectIdentity::at(record.originalPath).value_or(ObjectIdentity{}),
                               sealIn(record.containerPath));
    }
    const QString unreadable = InFlightRecords::folder() + "/E0000000-0000-4000-8000-000000000005.json";
    TestEnvironment::writeFile(unreadable, "{\"id\": ");

    auto& manager = OstrevelManager::shared();
    ASSERT_TRUE(waitSettled(manager));
    replaced.isProcessing = renamedRecord.isProcessing = false;
    EXPECT_EQ(manager.protectedItems(), (QList<ProtectedItem>{done, renamedRecord, replaced}));
    EXPECT_EQ(savedList(), manager.protectedItems());
    EXPECT_EQ(TestEnvironment::readFile(original.originalPath + "/inside.txt"), "plain");
    EXPECT_FALSE(QFileInfo::exists(original.containerPath));
    EXPECT_TRUE(QFileInfo::exists(renamedRecord.containerPath));
    EXPECT_TRUE(eventually([&] { return !manager.hasBackgroundWork(); }));
    EXPECT_FALSE(hasSecret(original.id));
    EXPECT_EQ(storedPassword(replaced.id), kPassword);
    EXPECT_EQ(QDir(InFlightRecords::folder()).entryList(QDir::Files), QStringList{QFileInfo(unreadable).fileName()});
    EXPECT_EQ(TestEnvironment::readFile(unreadable), "{\"id\": ");
}

// An unlock cut short between putting the plaintext in place and saving the list leaves its record. Over a locked
// entry, only an object such a record names counts as the item unlocked, at the path the record names; a list that
// says unlocked is evidence enough by itself. Every record goes once the settled list is saved.
TEST(StartupSettlement, OnlyRecordedObjectsUnlockALockedEntry) {
    const auto stored = [](const char* id, const char* name, bool isFolder, bool mounted) {
        const ProtectedItem item = storedEntry(id, name, isFolder, mounted);
        TestEnvironment::writeFile(item.containerPath, standInContainer());
        return item;
    };
    const ProtectedItem inPlace = stored("F0000000-0000-4000-8000-000000000001", "in-place.txt", false, false);
    TestEnvironment::writeFile(inPlace.originalPath, "placed by the unlock");
    UnlockRecords::write(UnlockRecords::of(inPlace.id, inPlace.originalPath, inPlace.originalPath));

    const ProtectedItem moved = stored("F0000000-0000-4000-8000-000000000002", "changed.txt", false, false);
    TestEnvironment::writeFile(moved.originalPath, "changed while locked");
    const QString beside = home() + "/changed 2.txt";
    TestEnvironment::writeFile(beside, "placed beside by the unlock");
    UnlockRecords::write(UnlockRecords::of(moved.id, beside, beside));

    // The record names an object that no longer stands at the path.
    const ProtectedItem replaced = stored("F0000000-0000-4000-8000-000000000003", "replaced.txt", false, false);
    TestEnvironment::writeFile(home() + "/elsewhere.txt", "another object");
    UnlockRecords::write(UnlockRecords::of(replaced.id, home() + "/elsewhere.txt", replaced.originalPath));
    TestEnvironment::writeFile(replaced.originalPath, "saved over it since");

    const ProtectedItem unrecorded = stored("F0000000-0000-4000-8000-000000000004", "unrecorded", true, false);
    TestEnvironment::writeFile(unrecorded.originalPath + "/inside.txt", "put back by a backup tool");

    const ProtectedItem listedUnlocked = stored("F0000000-0000-4000-8000-000000000005", "listed.txt", false, true);
    TestEnvironment::writeFile(listedUnlocked.originalPath, "unlocked, its record long gone");

    store(ItemList::encode({inPlace, moved, replaced, unrecorded, listedUnlocked}));
    auto& manager = OstrevelManager::shared();
    ASSERT_TRUE(waitSettled(manager));

    EXPECT_TRUE(entry(inPlace.id)->isMounted);
    const ProtectedItem followed = *entry(moved.id);
    EXPECT_TRUE(followed.isMounted);
    EXPECT_EQ(followed.originalPath, beside);
    EXPECT_EQ(followed.mountedPath, std::optional(beside));
    EXPECT_EQ(followed.originalName, "changed 2.txt");
    EXPECT_FALSE(entry(replaced.id)->isMounted);
    EXPECT_FALSE(entry(unrecorded.id)->isMounted);
    EXPECT_TRUE(entry(listedUnlocked.id)->isMounted);
    EXPECT_EQ(savedList(), manager.protectedItems());
    EXPECT_EQ(TestEnvironment::readFile(moved.originalPath), "changed while locked");
    EXPECT_EQ(TestEnvironment::readFile(replaced.originalPath), "saved over it since");
    EXPECT_EQ(TestEnvironment::readFile(unrecorded.originalPath + "/inside.txt"), "put back by a backup tool");
    EXPECT_TRUE(QDir(UnlockRecords::folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// ext4 gives a freed inode number to the next file made there: a record must name the object by its birth time too.
// A record that names the inode at the path with another birth time, or (written by an earlier version) none, names
// another object: the entry stays locked, and its unlock restores beside what stands there.
TEST(StartupSettlement, RecordsOfAnotherObjectWithTheSameInodeDoNotUnlock) {
    if (!keepsBirthTimes(home()))
        GTEST_SKIP() << "the file system of the test's home keeps no birth times";
    const auto locked = [](const char* id, const char* name) {
        ProtectedItem item = storedEntry(id, name, false, false);
        TestEnvironment::writeFile(item.originalPath, "sealed content");
        seal(item);
        QFile::remove(item.originalPath);
        TestEnvironment::writeFile(item.originalPath, "an unrelated file");
        return item;
    };
    const ProtectedItem reborn = locked("E1000000-0000-4000-8000-000000000001", "reborn.txt");
    writeUnlockRecord(reborn.id, reborn.originalPath, objectAt(reborn.originalPath, true, -1));
    const ProtectedItem older = locked("E1000000-0000-4000-8000-000000000002", "older.txt");
    writeUnlockRecord(older.id, older.originalPath, objectAt(older.originalPath, false));
    const ProtectedItem placed = locked("E1000000-0000-4000-8000-000000000003", "placed.txt");
    writeUnlockRecord(placed.id, placed.originalPath, objectAt(placed.originalPath));
    store(ItemList::encode({reborn, older, placed}));

    auto& manager = OstrevelManager::shared();
    ASSERT_TRUE(waitSettled(manager));
    EXPECT_FALSE(entry(reborn.id)->isMounted);
    EXPECT_FALSE(entry(older.id)->isMounted);
    EXPECT_TRUE(entry(placed.id)->isMounted); // the very object the record names
    EXPECT_EQ(savedList(), manager.protectedItems());
    EXPECT_TRUE(await(MasterPasswordManager::shared().requireAuthenticationOrCancel()));
    for (const ProtectedItem& item : {reborn, older}) {
        SCOPED_TRACE(item.originalName.toStdString());
        expectRestoredBeside(item, "an unrelated file", "sealed content");
    }
}

// The real thing: an unlock cut short once its plaintext is placed (its list not saved), the file then removed and
// another made at the path, which ext4 gives the freed inode number. The record must not name the new file.
TEST(StartupSettlement, UnlockRecordDoesNotNameAFileMadeInAFreedInode) {
    const QString path = home() + "/reused.txt";
    TestEnvironment::writeFile(path, "sealed content");
    ASSERT_TRUE(await(MasterPasswordManager::shared().requireAuthenticationOrCancel()));
    const ProtectedItem item = EngineFixture::protect(path, kPassword);
    FaultPoints::arm("settings.sync");
    EXPECT_NE(run(OstrevelManager::shared().unlockItem(item), kPassword), "");
    FaultPoints::disarmAll();
    const ino_t placedInode =
        QFileInfo(path).exists() ? ino_t(objectAt(path).value("inode").toString().toULongLong()) : 0;
    auto records = UnlockRecords::readAll(UnlockRecords::folder()).records;
    ASSERT_TRUE(records.contains(item.id));
    EXPECT_TRUE(records[item.id].stillStands());

    // Made again until the new file has the freed number. The unlock made its file in a folder of its own beside
    // the path, and ext4 takes a file's inode from near its folder's: so is the new file made (tmpfs never reuses).
    const auto inodeAt = [&] { return ino_t(objectAt(path).value("inode").toString().toULongLong()); };
    for (int attempt = 0; attempt < 100 && (attempt == 0 || inodeAt() != placedInode); ++attempt) {
        const QString folder = home() + QStringLiteral("/.made-%1").arg(attempt);
        QFile::remove(path);
        TestEnvironment::writeFile(folder + "/new.txt", "an unrelated file");
        QFile::rename(folder + "/new.txt", path);
        QDir(folder).removeRecursively();
    }
    if (inodeAt() != placedInode)
        GTEST_SKIP() << "the file system did not give the freed inode number to a new file (" << placedInode << ", "
                     << inodeAt() << ")";
    EXPECT_FALSE(records[item.id].stillStands());
}

// Where the file system keeps no birth time, the record names the object by its change time once it stands at its
// place (the rename that placed it moved that time on), and stops naming it when it changes.
TEST(StartupSettlement, UnlockRecordWithoutBirthTimesTakesTheChangeTimeOncePlaced) {
    FaultPoints::refuse("statx.btime", ENOSYS);
    const QString path = home() + "/no-birth.txt";
    TestEnvironment::writeFile(path, "sealed content");
    ASSERT_TRUE(await(MasterPasswordManager::shared().requireAuthenticationOrCancel()));
    const ProtectedItem item = EngineFixture::protect(path, kPassword);
    FaultPoints::arm("settings.sync");
    EXPECT_NE(run(OstrevelManager::shared().unlockItem(item), kPassword), "");
    const QJsonObject written =
        QJsonDocument::fromJson(TestEnvironment::readFile(UnlockRecords::folder() + "/" + item.id + ".json")).object();
    EXPECT_TRUE(written.contains("changeTime"));
    EXPECT_FALSE(written.contains("birthTime"));
    auto records = UnlockRecords::readAll(UnlockRecords::folder()).records;
    ASSERT_TRUE(records.contains(item.id));
    EXPECT_TRUE(records[item.id].stillStands());
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    EXPECT_FALSE(records[item.id].stillStands());
    FaultPoints::disarmAll();
}

// A protect cut short leaves its busy entry in an in-flight record naming the object it sealed. Only while that very
// object stands at the path was the item never replaced, so that the protect is undone; anything else there may
// have come after the placeholder (a sync tool, a backup restore), and the container, maybe the only copy of what
// was sealed, stays: the item is listed locked, and its unlock restores beside what stands at the path.
TEST(StartupSettlement, CutShortProtectKeepsItsContainerUnlessTheSealedObjectStands) {
    if (!keepsBirthTimes(home()))
        GTEST_SKIP() << "the file system of the test's home keeps no birth times";
    const auto busy = [](const char* id, const char* name) {
        ProtectedItem item = storedEntry(id, name, false, false);
        item.isProcessing = true;
        TestEnvironment::writeFile(item.originalPath, "sealed content");
        seal(item);
        QJsonObject record = item.toJson();
        record.insert("sealed", objectAt(item.originalPath));
        record.insert("containerSeal", QString::fromLatin1(sealIn(item.containerPath).toHex()));
        writeRecord(InFlightRecords::folder(), item.id, record);
        return item;
    };
    // The placeholder went in, then an older copy came over it (quite likely in the original's freed inode).
    const ProtectedItem restored = busy("E2000000-0000-4000-8000-000000000001", "restored.txt");
    QFile::remove(restored.originalPath);
    TestEnvironment::writeFile(restored.originalPath, StorageLayout::placeholderText());
    QFile::remove(restored.originalPath);
    TestEnvironment::writeFile(restored.originalPath, "yesterday's copy");
    // Replaced by another file before the placeholder went in: the container holds what was sealed.
    const ProtectedItem replaced = busy("E2000000-0000-4000-8000-000000000002", "replaced.txt");
    QFile::remove(replaced.originalPath);
    TestEnvironment::writeFile(replaced.originalPath, "yesterday's copy");
    // The original, edited in place: never replaced, so the protect is undone.
    const ProtectedItem edited = busy("E2000000-0000-4000-8000-000000000003", "edited.txt");
    TestEnvironment::writeFile(edited.originalPath, "edited since");
    // The single protect's busy entry is in the list as well.
    store(ItemList::encode({restored}));

    auto& manager = OstrevelManager::shared();
    ASSERT_TRUE(waitSettled(manager));
    ASSERT_EQ(manager.protectedItems().size(), 2);
    for (const ProtectedItem& item : {restored, replaced}) {
        SCOPED_TRACE(item.originalName.toStdString());
        ASSERT_TRUE(entry(item.id).has_value());
        EXPECT_FALSE(entry(item.id)->isMounted);
        EXPECT_FALSE(entry(item.id)->isProcessing);
        EXPECT_EQ(Container::decryptContainer(item.containerPath, kPassword), "sealed content");
    }
    EXPECT_FALSE(entry(edited.id).has_value());
    EXPECT_FALSE(QFileInfo::exists(edited.containerPath));
    EXPECT_EQ(TestEnvironment::readFile(edited.originalPath), "edited since");
    EXPECT_EQ(savedList(), manager.protectedItems());
    EXPECT_TRUE(QDir(InFlightRecords::folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    EXPECT_TRUE(await(MasterPasswordManager::shared().requireAuthenticationOrCancel()));
    for (const ProtectedItem& item : {restored, replaced}) {
        SCOPED_TRACE(item.originalName.toStdString());
        expectRestoredBeside(item, "yesterday's copy", "sealed content");
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Operations issued right after the engine is created, before its start-up has settled: each waits, so it acts
// only once the list and the disk are settled, and it works from the settled state.

namespace {

struct EarlyOperation {
    const char* name;
    // Lays out the disk and returns the entry as stored (which is also what the operation is given).
    std::function<ProtectedItem()> setUp;
    std::function<QCoro::Task<>(OstrevelManager&, const ProtectedItem&)> operate;
    QString error; // empty: succeeds
    std::function<void(const ProtectedItem&)> check;
};

const EarlyOperation kEarlyOperations[] = {
    {"UnlockOfAnEntryStoredUnlockedOverThePlaceholder",
     [] {
         const ProtectedItem item = storedEntry("D0000000-0000-4000-8000-000000000001", "report.txt", false, true);
         TestEnvironment::writeFile(item.originalPath, "secret report");
         seal(item);
         TestEnvironment::writeFile(item.originalPath, StorageLayout::placeholderText());
         return item;
     },
     [](OstrevelManager& manager, const ProtectedItem& item) { return manager.unlockItem(item); }, "",
     [](const ProtectedItem& item) {
         EXPECT_EQ(TestEnvironment::readFile(item.originalPath), "secret report");
         EXPECT_TRUE(entry(item.id)->isMounted);
         EXPECT_TRUE(savedList().value(0).isMounted);
     }},
    // The settlement puts the folder back from where a cut-short lock moved it: the item is unlocked.
    {"UnlockOfAFolderWhoseLockWasCutShort",
     [] {
         const ProtectedItem item = storedEntry("D0000000-0000-4000-8000-000000000002", "album", true, false);
         TestEnvironment::writeFile(asideOf(item) + "/photo.txt", "photo");
         TestEnvironment::writeFile(item.containerPath, standInContainer());
         return item;
     },
     [](OstrevelManager&, const ProtectedItem& item) {
         return EngineFixture::perform(OstrevelManager::ItemOperation::unlock, item.id);
     },
     "\"\u2068album\u2069\" is already unlocked.",
     [](const ProtectedItem& item) {
         EXPECT_EQ(TestEnvironment::readFile(item.originalPath + "/photo.txt"), "photo");
         EXPECT_FALSE(QFileInfo::exists(asideOf(item)));
         EXPECT_TRUE(entry(item.id)->isMounted);
     }},
    // A file no unlock of the item put there stands over its placeholder: the item stays locked, and the lock
    // neither seals that file nor touches the container.
    {"LockOfAnEntryStoredLockedOverAChangedFile",
     [] {
         const ProtectedItem item = storedEntry("D0000000-0000-4000-8000-000000000003", "notes.txt", false, false);
         TestEnvironment::writeFile(item.originalPath, "old notes");
         seal(item);
         TestEnvironment::writeFile(item.originalPath, "new notes");
         return item;
     },
     [](OstrevelManager& manager, const ProtectedItem& item) { return manager.lockItem(item); },
     "\u201cnotes.txt\u201d was changed while it was locked, so Cobaltwren left it as it is. Unlock it to get the "
     "protected content back beside it.",
     [](const ProtectedItem& item) {
         EXPECT_EQ(TestEnvironment::readFile(item.originalPath), "new notes");
         EXPECT_EQ(Container::decryptContainer(item.containerPath, kPassword), "old notes");
         EXPECT_FALSE(entry(item.id)->isMounted);
     }},
    // The settlement puts the folder back where a cut-short lock left nothing: the lock then seals it.
    {"LockOfAFolderWhoseLastLockWasCutShort",
     [] {
         const ProtectedItem item = storedEntry("D0000000-0000-4000-8000-000000000004", "drafts", true, true);
         TestEnvironment::writeFile(asideOf(item) + "/draft.txt", "draft");
         TestEnvironment::writeFile(item.containerPath, "older container"); // keeps the entry at the clean-up
         await(KeychainManager().storePassword(kPassword, item.id));
         return item;
     },
     [](OstrevelManager&, const ProtectedItem& item) {
         return EngineFixture::perform(OstrevelManager::ItemOperation::lock, item.id, OstrevelManager::Asker::bulkRun);
     },
     "",
     [](const ProtectedItem& item) {
         EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
         EXPECT_FALSE(QFileInfo::exists(asideOf(item)));
         EXPECT_FALSE(entry(item.id)->isMounted);
         EXPECT_FALSE(Container::decryptContainer(item.containerPath, kPassword).isEmpty());
     }},
    {"RemoveProtectionOfAnEntryStoredUnlockedOverThePlaceholder",
     [] {
         const ProtectedItem item = storedEntry("D0000000-0000-4000-8000-000000000005", "ledger.txt", false, true);
         TestEnvironment::writeFile(item.originalPath, "ledger");
         seal(item);
         TestEnvironment::writeFile(item.originalPath, StorageLayout::placeholderText());
         return item;
     },
     [](OstrevelManager&, const ProtectedItem& item) {
         return EngineFixture::perform(OstrevelManager::ItemOperation::removeProtection, item.id,
                                       OstrevelManager::Asker::bulkRun);
     },
     "",
     [](const ProtectedItem& item) {
         EXPECT_EQ(TestEnvironment::readFile(item.originalPath), "ledger");
         EXPECT_FALSE(entry(item.id).has_value());
         EXPECT_FALSE(QFileInfo::exists(item.containerPath));
     }},
    // No entry to give: the stored one is an unrelated locked item, and the new file is protected.
    {"ProtectOfANewFile",
     [] {
         const ProtectedItem other = storedEntry("D0000000-0000-4000-8000-000000000006", "other.txt", false, false);
         TestEnvironment::writeFile(other.originalPath, StorageLayout::placeholderText());
         TestEnvironment::writeFile(home() + "/new.txt", "new");
         return other;
     },
     [](OstrevelManager& manager, const ProtectedItem&) {
         return manager.protectItemWithAccessibleURL(home() + "/new.txt", kPassword, false);
     },
     "",
     [](const ProtectedItem&) {
         EXPECT_TRUE(OstrevelManager::isPlaceholder(home() + "/new.txt"));
         ASSERT_TRUE(entryAt(home() + "/new.txt").has_value());
         EXPECT_EQ(Container::decryptContainer(entryAt(home() + "/new.txt")->containerPath, kPassword), "new");
     }},
};

class EarlyOperations : public testing::TestWithParam<int> {};

} // namespace

TEST_P(EarlyOperations, WaitForTheSettlementAndSeeItsState) {
    const EarlyOperation& operation = kEarlyOperations[GetParam()];
    const ProtectedItem stored = operation.setUp();
    store(ItemList::encode({stored}));
    // The master-password gate answers at once from here, so an operation that did not wait would act at once.
    ASSERT_TRUE(await(MasterPasswordManager::shared().requireAuthenticationOrCancel()));

    auto& manager = OstrevelManager::shared();
    auto& sheet = PasswordInputDialogManager::shared();
    // Whether the engine was settled when the operation first showed itself: a password sheet, a busy flag, a
    // protect under way.
    std::optional<bool> settledWhenActing;
    const auto observe = [&] {
        bool acting = sheet.isPresented() || manager.isProcessing() || !manager.protectsInProgress().isEmpty();
        for (const auto& item : manager.protectedItems())
            acting = acting || item.isProcessing;
        if (acting && !settledWhenActing)
            settledWhenActing = manager.isSettled();
    };
    QObject::connect(&sheet, &PasswordInputDialogManager::isPresentedChanged, observe);
    QObject::connect(&manager, &OstrevelManager::isProcessingChanged, observe);
    QObject::connect(&manager, &OstrevelManager::protectsInProgressChanged, observe);
    QObject::connect(&manager, &OstrevelManager::protectedItemsChanged, observe);
    ASSERT_FALSE(manager.isSettled());

    EXPECT_EQ(run(operation.operate(manager, stored), kPassword), operation.error);
    EXPECT_TRUE(manager.isSettled());
    EXPECT_TRUE(settledWhenActing.value_or(true));
    operation.check(stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyOperations, testing::Range(0, int(std::size(kEarlyOperations))),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(kEarlyOperations[info.param].name);
                         });
