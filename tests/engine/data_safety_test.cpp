// What must never be replaced, what changed while it was sealed, and the list following the disk.
#include "engine/MasterPasswordManager.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/EngineFixture.h"
#include "support/Immutable.h"
#include "support/StandInContainer.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

// Every file under Documents: a refused protect writes no container.
QStringList documents() {
    QStringList files;
    QDirIterator it(PlatformPaths::documentsDirectory(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

ProtectedItem storedEntry(const QString& id, const QString& path, bool isFolder, bool mounted) {
    ProtectedItem item;
    item.id = id;
    item.originalName = QFileInfo(path).fileName();
    item.originalPath = path;
    item.containerPath = item.originalBackupPath = home() + "/Documents/" + item.originalName + ".secured";
    item.isFolder = isFolder;
    item.isMounted = mounted;
    if (mounted)
        item.mountedPath = path;
    item.containerVersion = 2;
    return item;
}

} // namespace

// The folders the list, the settings, the keyring and the session live in, and anything holding them.
TEST(DataSafety, OwnAndSystemFoldersAreRefused) {
    const QString config = home() + "/.config";
    const QString keyrings = home() + "/.local/share/keyrings";
    QDir().mkpath(keyrings);
    TestEnvironment::writeFile(keyrings + "/login.keyring", "keyring");
    engine().saveProtectedItems(); // the settings file and the shared copy exist
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());
    const QStringList refused{config,
                              PlatformPaths::configDirectory(),
                              SettingsStore::shared().filePath(),
                              keyrings,
                              keyrings + "/login.keyring",
                              home() + "/.local/share",
                              home() + "/.local",
                              runtime,
                              QFileInfo(runtime).path()};
    for (const QString& path : refused) {
        SCOPED_TRACE(path.toStdString());
        const auto eligibility = engine().canProtectItem(path);
        EXPECT_FALSE(eligibility.canProtect);
        const QString expected =
            "Cobaltwren cannot protect \"" + VisiblePath::shown(path) + "\": it holds Cobaltwren's own files.";
        EXPECT_EQ(eligibility.errorMessage.value_or(""), expected);
        EXPECT_EQ(run(engine().protectItem(path, kPassword, false), kPassword), expected);
        EXPECT_TRUE(documents().isEmpty());
        EXPECT_TRUE(engine().protectedItems().isEmpty());
    }
    // Another program's settings folder is the user's to protect.
    TestEnvironment::writeFile(config + "/other-app/settings.ini", "x=1");
    EXPECT_TRUE(engine().canProtectItem(config + "/other-app").canProtect);
}

// A file inside a folder with another name outside it would keep the content readable after the folder is sealed;
// links that stay inside the folder are part of it.
TEST(DataSafety, HardLinksReachingOutsideAFolderAreRefused) {
    const QString folder = home() + "/linked";
    TestEnvironment::writeFile(folder + "/a.txt", "secret");
    ASSERT_EQ(
        ::link(QFile::encodeName(folder + "/a.txt").constData(), QFile::encodeName(folder + "/b.txt").constData()), 0);
    const QString inside = run(engine().protectItem(folder, kPassword, false), kPassword);
    EXPECT_EQ(inside, "");
    const ProtectedItem item = *entryAt(folder);
    ASSERT_EQ(run(engine().removeProtection(item), kPassword), "");

    ASSERT_EQ(::link(QFile::encodeName(folder + "/a.txt").constData(), QFile::encodeName(home() + "/out").constData()),
              0);
    EXPECT_EQ(run(engine().protectItem(folder, kPassword, false), kPassword),
              "\"" + VisiblePath::shown(folder) +
                  "\" holds a file with other hard links outside it, through which its content would stay readable. "
                  "Remove them, then protect it again.");
    EXPECT_EQ(TestEnvironment::readFile(folder + "/a.txt"), "secret");
    EXPECT_FALSE(entryAt(folder).has_value());
    EXPECT_TRUE(documents().isEmpty());

    // Lock looks again: a link made while the file was unlocked keeps it unlocked.
    const QString file = home() + "/single.txt";
    TestEnvironment::writeFile(file, "single");
    const ProtectedItem single = protect(file, kPassword);
    ASSERT_EQ(run(engine().unlockItem(single), kPassword), "");
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(home() + "/other").constData()), 0);
    EXPECT_EQ(run(engine().lockItem(current(single.id))),
              "\"" + VisiblePath::shown(file) +
                  "\" has other hard links, through which its content would stay readable. Remove them, then "
                  "protect it again.");
    EXPECT_EQ(TestEnvironment::readFile(file), "single");
    EXPECT_TRUE(current(single.id).isMounted);
    EXPECT_FALSE(current(single.id).isProcessing);
}

// Another program rewrites the item after it was read and before it is replaced: the edit is kept.
TEST(DataSafety, ItemChangedWhileSealedIsNotReplaced) {
    struct Case {
        const char* name;
        bool folder;
        bool lock;
    };
    for (const Case& c : {Case{"file protect", false, false}, Case{"folder protect", true, false},
                          Case{"file lock", false, true}, Case{"folder lock", true, true}}) {
        SCOPED_TRACE(c.name);
        const QString path = home() + "/changing-" + QString::fromLatin1(c.name).replace(' ', '-');
        const QString edited = c.folder ? path + "/doc.txt" : path;
        TestEnvironment::writeFile(edited, "first");
        std::optional<ProtectedItem> item;
        if (c.lock) {
            item = protect(path, kPassword);
            ASSERT_EQ(run(engine().unlockItem(*item), kPassword), "");
        }
        // The container's flush comes after the item was read and before the swap.
        FaultPoints::armCallback("durable.fsync", 1, [&] { TestEnvironment::writeFile(edited, "edited meanwhile"); });
        const QString error = c.lock ? run(engine().lockItem(current(item->id)))
                                     : run(engine().protectItem(path, kPassword, false), kPassword);
        ASSERT_TRUE(FaultPoints::fired());
        FaultPoints::disarmAll();
        EXPECT_EQ(error, "\"" + VisiblePath::shown(QFileInfo(path).fileName()) + "\" changed while it was being " +
                             (c.lock ? "locked" : "protected") + ", so Cobaltwren left it as it is. Try again.");
        EXPECT_EQ(TestEnvironment::readFile(edited), "edited meanwhile");
        if (c.lock) {
            EXPECT_TRUE(current(item->id).isMounted);
            EXPECT_FALSE(current(item->id).isProcessing);
            // The old container is kept, and the next lock seals the edit.
            ASSERT_EQ(run(engine().lockItem(current(item->id))), "");
            ASSERT_EQ(run(engine().unlockItem(current(item->id)), kPassword), "");
            EXPECT_EQ(TestEnvironment::readFile(edited), "edited meanwhile");
        } else {
            EXPECT_FALSE(entryAt(path).has_value());
            EXPECT_TRUE(documents().isEmpty());
        }
    }
    EXPECT_FALSE(engine().isProcessing());
}

TEST(DataSafety, SecondProtectOfTheSamePathIsRefusedWhileTheFirstRuns) {
    const QString path = home() + "/twice.txt";
    TestEnvironment::writeFile(path, "once");
    Running first;
    Running second;
    track(engine().protectItem(path, kPassword, false), first);
    track(engine().protectItem(path, kPassword, false), second);
    ASSERT_TRUE(eventually([&] { return first.done && second.done; }, 30000));
    const QStringList errors{messageOf(first.error), messageOf(second.error)};
    EXPECT_TRUE(errors.contains("")) << errors.join(" | ").toStdString();
    EXPECT_TRUE(errors.contains("\"" + VisiblePath::shown(path) + "\" is already being protected.") ||
                errors.contains("Item is already protected"))
        << errors.join(" | ").toStdString();
    EXPECT_EQ(engine().protectedItems().size(), 1);
    EXPECT_EQ(documents().size(), 1);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
}

// A folder item whose path now holds a file (or the reverse) is not the item: nothing acts on it.
TEST(DataSafety, WrongKindAtThePathIsRefused) {
    const QString folder = home() + "/project";
    TestEnvironment::writeFile(folder + "/main.c", "int main;");
    const ProtectedItem item = protect(folder, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    ASSERT_TRUE(QDir(folder).removeRecursively());
    TestEnvironment::writeFile(folder, "a file now");
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    const QString refused = "Cobaltwren will not touch \"" + VisiblePath::shown(folder) +
                            "\": what stands there is not the folder that was protected as \"\u2068project\u2069\". "
                            "Move it "
                            "away, then try again.";
    EXPECT_EQ(run(engine().lockItem(current(item.id))), refused);
    EXPECT_EQ(run(engine().removeProtection(current(item.id)), kPassword), refused);
    EXPECT_EQ(TestEnvironment::readFile(folder), "a file now");
    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
    EXPECT_TRUE(current(item.id).isMounted);
    EXPECT_FALSE(current(item.id).isProcessing);
}

// An executable comes back executable, across unlock and the next lock and unlock.
TEST(DataSafety, FileModeSurvivesLockAndUnlock) {
    const QString path = home() + "/run.sh";
    TestEnvironment::writeFile(path, "#!/bin/sh\necho hi\n");
    ASSERT_TRUE(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    const ProtectedItem item = protect(path, kPassword);
    EXPECT_EQ(modeOf(path), 0755u);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        EXPECT_EQ(modeOf(path), 0755u) << round;
        ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
    }
    ASSERT_EQ(run(engine().removeProtection(current(item.id)), kPassword), "");
    EXPECT_EQ(modeOf(path), 0755u);
    EXPECT_EQ(TestEnvironment::readFile(path), "#!/bin/sh\necho hi\n");
}

// A folder's placeholder is a text file with the folder's permissions but none of its search bits, after protect
// and after each lock; a file's placeholder keeps the file's mode.
TEST(DataSafety, PlaceholderModeFollowsTheItem) {
    struct Case {
        const char* name;
        bool folder;
        mode_t mode;
        mode_t placeholder;
    };
    for (const Case& c :
         {Case{"shared", true, 0755, 0644}, Case{"private", true, 0700, 0600}, Case{"group", true, 0750, 0640},
          Case{"run.sh", false, 0755, 0755}, Case{"notes.txt", false, 0640, 0640}}) {
        SCOPED_TRACE(c.name);
        const QString path = home() + "/modes/" + c.name;
        TestEnvironment::writeFile(c.folder ? path + "/inside.txt" : path, "content");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const ProtectedItem item = protect(path, kPassword);
        EXPECT_EQ(modeOf(path), c.placeholder);
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        EXPECT_EQ(modeOf(path), c.mode);
        ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
        EXPECT_EQ(modeOf(path), c.placeholder);
    }
}

// On Linux no panel can be cancelled: a refused access is a condition the user must hear of.
TEST(DataSafety, RefusedAccessOnUnlockAndRemoveIsReported) {
    const QString path = home() + "/guarded.txt";
    TestEnvironment::writeFile(path, "guarded");
    const ProtectedItem item = protect(path, kPassword);
    const QString refused = "Cobaltwren cannot read or write \u2068" + path + "\u2069";
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "remove" : "unlock");
        FaultPoints::arm("fileaccess.refuse");
        const QString error = remove ? run(engine().removeProtection(current(item.id)), kPassword)
                                     : run(engine().unlockItem(current(item.id)), kPassword);
        FaultPoints::disarmAll();
        EXPECT_EQ(error, refused);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        EXPECT_FALSE(current(item.id).isMounted);
        EXPECT_FALSE(current(item.id).isProcessing);
        EXPECT_FALSE(engine().isProcessing());
    }
}

// The background removal of a freed item's secrets is work the app waits for before it quits.
TEST(DataSafety, RemovalOfSecretsIsTrackedUntilDone) {
    const QString path = home() + "/freed.txt";
    TestEnvironment::writeFile(path, "freed");
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_TRUE(hasSecret(item.id));
    bool sawWork = false;
    QObject::connect(&engine(), &OstrevelManager::backgroundWorkChanged,
                     [&] { sawWork = sawWork || engine().hasBackgroundWork(); });
    ASSERT_EQ(run(engine().removeProtection(item), kPassword), "");
    ASSERT_TRUE(eventually([] { return !engine().hasBackgroundWork(); }));
    EXPECT_TRUE(sawWork);
    EXPECT_FALSE(hasSecret(item.id));
}

// The list follows the disk at start-up: the placeholder means locked. The item's kind keeps an item unlocked that
// the list says is; over a locked item's placeholder it is something the item's own unlock did not put there, and
// the item stays locked. A path that cannot be reached (an unmounted disk) or that holds the other kind is left as
// it was stored.
TEST(DataSafety, StartUpTakesTheStateFromTheDisk) {
    const QString locked = home() + "/says-unlocked.txt";
    const QString unlocked = home() + "/says-locked";
    const QString unmounted = "/media/no-such-disk-" + QUuid::createUuid().toString(QUuid::Id128) + "/item.txt";
    const QString wrong = home() + "/wrong-kind";
    TestEnvironment::writeFile(locked, StorageLayout::placeholderText());
    TestEnvironment::writeFile(unlocked + "/inside.txt", "plain");
    TestEnvironment::writeFile(wrong, "a file where a folder was");
    const QList<ProtectedItem> stored{storedEntry("A", locked, false, true), storedEntry("B", unlocked, true, false),
                                      storedEntry("C", unmounted, false, true), storedEntry("D", wrong, true, false)};
    for (const auto& item : stored)
        TestEnvironment::writeFile(item.containerPath, standInContainer());
    SettingsStore::shared().setValue("ProtectedItems", ItemList::encode(stored));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());

    ASSERT_EQ(engine().protectedItems().size(), 4);
    EXPECT_FALSE(current("A").isMounted);
    EXPECT_FALSE(current("A").mountedPath.has_value());
    EXPECT_FALSE(current("B").isMounted);
    EXPECT_FALSE(current("B").mountedPath.has_value());
    EXPECT_TRUE(current("C").isMounted);
    EXPECT_TRUE(current("C").isUnavailable); // shown so, and not stored
    EXPECT_FALSE(current("D").isMounted);
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto saved = ItemList::decode(*reread.dataValue("ProtectedItems"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(ItemList::encode(*saved), ItemList::encode(engine().protectedItems()));
}

// A failed save after a good unlock leaves the list on disk behind; the next operation and the next start
// take the state from the disk, so the item is never stuck.
TEST(DataSafety, FailedSaveAfterUnlockDoesNotStrandTheItem) {
    const QString path = home() + "/stranded.txt";
    TestEnvironment::writeFile(path, "stranded");
    const ProtectedItem item = protect(path, kPassword);
    FaultPoints::arm("settings.sync");
    const QString error = run(engine().unlockItem(item), kPassword);
    FaultPoints::disarmAll();
    // The unlock is done, and the report says so.
    EXPECT_TRUE(error.contains("stranded.txt") &&
                error.contains(" was unlocked, but the list of protected items could not be saved: "))
        << error.toStdString();
    EXPECT_EQ(TestEnvironment::readFile(path), "stranded");
    // The stored list still says locked; a lock taken from that stale copy still finds the item unlocked.
    ProtectedItem stale = item;
    stale.isMounted = false;
    EXPECT_EQ(run(engine().lockItem(stale)), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(current(item.id).isMounted);
}

// The list is saved to its flush: a protect whose save of the settings file fails when the file is flushed (at each of
// its list saves in turn) reports the failure, naming that file.
TEST(DataSafety, AProtectWhoseListFlushFailsSaysSo) {
    const QString dry = home() + "/dry-run.txt";
    TestEnvironment::writeFile(dry, "dry run");
    FaultPoints::arm("settings.sync", 0);
    protect(dry, kPassword);
    const int saves = FaultPoints::hits("settings.sync");
    FaultPoints::disarmAll();
    ASSERT_GE(saves, 2);
    const QString settingsFile = QFileInfo(SettingsStore::shared().filePath()).fileName();
    for (int save = 1; save <= saves; ++save) {
        SCOPED_TRACE(save);
        const QString path = home() + QString("/flush-%1.txt").arg(save);
        TestEnvironment::writeFile(path, "plain");
        // The next flush after this save has begun is the settings file's own.
        FaultPoints::armCallback("settings.sync", save, [] { FaultPoints::arm("durable.fsync", 1); });
        const QString error = run(engine().protectItem(path, kPassword, false));
        EXPECT_TRUE(FaultPoints::fired());
        FaultPoints::disarmAll();
        EXPECT_TRUE(error.contains(settingsFile) && error.contains("Input/output error")) << error.toStdString();
    }
}

// The legacy secure-storage folder keeps item copies: private to the user.
TEST(DataSafety, SecureStorageFolderIsPrivate) {
    QDir().mkpath(PlatformPaths::dataDirectory());
    ASSERT_EQ(::chmod(QFile::encodeName(PlatformPaths::dataDirectory()).constData(), 0755), 0);
    engine();
    EXPECT_EQ(modeOf(StorageLayout::secureStorageDirectory()), 0700u);
}

// Where the file system cannot swap a folder with its placeholder, the folder is moved aside first; a crash
// between the two steps is undone at the next start.
TEST(DataSafety, FolderProtectWithoutExchange) {
    const QString folder = home() + "/no-exchange";
    TestEnvironment::writeFile(folder + "/a.txt", "alpha");
    const auto before = snapshot(folder);
    FaultPoints::refuse("durable.rename-exchange", EINVAL);
    const ProtectedItem item = protect(folder, kPassword);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(folder));
    EXPECT_TRUE(QDir(home()).entryList({".cobaltwren-replaced-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    FaultPoints::disarmAll();
    EXPECT_TRUE(snapshot(folder) == before);
}

TEST(DataSafety, MovedAsideFolderComesBackAtStart) {
    const QString folder = home() + "/cut-short";
    const QString id = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    const QString aside = home() + "/.cobaltwren-replaced-" + QString(id).remove('-').toLower() + "-12345678";
    TestEnvironment::writeFile(aside + "/kept.txt", "kept");
    const ProtectedItem stored = storedEntry(id, folder, true, false);
    TestEnvironment::writeFile(stored.containerPath, standInContainer());
    SettingsStore::shared().setValue("ProtectedItems", ItemList::encode({stored}));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());

    ASSERT_EQ(engine().protectedItems().size(), 1);
    EXPECT_EQ(TestEnvironment::readFile(folder + "/kept.txt"), "kept");
    EXPECT_FALSE(QFileInfo::exists(aside));
    EXPECT_TRUE(current(id).isMounted);
}

// A plain copy that could not be removed after a good seal is named by where a user finds it: the item's folder and
// the start of its hidden name, not a long hidden path.
TEST(DataSafety, APlainCopyLeftAfterAGoodSealIsNamedByItsFolder) {
    const QString path = home() + "/Projects/Report";
    TestEnvironment::writeFile(path + "/kept.txt", "cannot be removed");
    TestEnvironment::writeFile(path + "/plain.txt", "plain");
    if (!setImmutable(path + "/kept.txt", true))
        GTEST_SKIP() << "this file system or process cannot make a file immutable";
    const auto cleanUp = qScopeGuard([&] {
        QDirIterator it(home() + "/Projects", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            setImmutable(it.next(), false);
    });
    const QString error = run(engine().protectItem(path, kPassword, false));
    EXPECT_EQ(error,
              QString("\"\u2068Report\u2069\" was protected, but its plain copy could not be removed. It is in the "
                      "folder \"%1\", as a hidden item whose name begins with \u201c.cobaltwren-sealed-\u201d "
                      "(names that begin with a dot are hidden by file managers). Remove it when nothing uses "
                      "it any more.")
                  .arg(VisiblePath::shown(home() + "/Projects")));
    // The seal stands: the placeholder, and a container that opens.
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    const auto entry = entryAt(path);
    ASSERT_TRUE(entry.has_value());
    EXPECT_FALSE(Container::decryptContainer(entry->containerPath, storedPassword(entry->id)).isEmpty());
    const QStringList left =
        QDir(home() + "/Projects").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.filter(QRegularExpression("^\\.cobaltwren-sealed-")).size(), 1) << left.join(", ").toStdString();
}

namespace {

// The item's entry in the list on disk.
std::optional<ProtectedItem> savedEntry(const QString& id) {
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto items = ItemList::decode(reread.dataValue(OstrevelManager::itemsKey).value_or(QByteArray()));
    if (items) {
        for (const ProtectedItem& item : *items) {
            if (item.id == id)
                return item;
        }
    }
    return std::nullopt;
}

// The hidden objects an operation left in `folder` under `prefix`.
QStringList hiddenIn(const QString& folder, const QString& prefix) {
    return QDir(folder).entryList({prefix + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace

// A program that moves the lock's plain copy away after it took its name for removal and before the removal: the lock
// counts only what it unlinked, so it says the copy still exists, and where it was; the item is locked all the same,
// its container opens to what was sealed, and the list on disk says locked.
TEST(DataSafety, APlainCopyMovedAwayBeforeItsRemovalIsSaidToStillExist) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        const QString dir = home() + (folder ? "/moved-folder" : "/moved-file");
        const QString path = dir + (folder ? "/Report" : "/report.txt");
        const QString plain = folder ? path + "/plain.txt" : path;
        TestEnvironment::writeFile(plain, "plain");
        const ProtectedItem item = protect(path, kPassword);
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        const QString taken = home() + (folder ? "/taken-folder" : "/taken-file");
        FaultPoints::armCallback("removal.sealed", 1, [&] {
            const QStringList sealed = hiddenIn(dir, ".cobaltwren-sealed-");
            if (sealed.size() == 1)
                ::rename(QFile::encodeName(dir + "/" + sealed.first()).constData(),
                         QFile::encodeName(taken).constData());
        });
        const QString error = run(engine().lockItem(current(item.id)));
        FaultPoints::disarmAll();

        EXPECT_EQ(error, QStringLiteral("\"%1\" was locked, but its plain copy still exists: another program moved it "
                                        "away from the folder \"%2\", where it was a hidden item whose name begins "
                                        "with \u201c.cobaltwren-sealed-\u201d, before Cobaltwren could remove it. Find "
                                        "it, and remove it when nothing uses it any more.")
                             .arg(VisiblePath::shown(item.originalName), VisiblePath::shown(dir)));
        EXPECT_EQ(TestEnvironment::readFile(folder ? taken + "/plain.txt" : taken), "plain");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        EXPECT_FALSE(current(item.id).isMounted);
        const auto saved = savedEntry(item.id);
        ASSERT_TRUE(saved.has_value());
        EXPECT_FALSE(saved->isMounted);
        EXPECT_EQ(opened(current(item.id)).value(folder ? "plain.txt" : "."), "plain");
    }
}

// The removal of a folder's plain copy whose own folder cannot go (the folder around it made immutable once the copy
// took its name for removal): its files are gone, and the lock says that only an empty folder is left, not that the
// plain copy could not be removed.
TEST(DataSafety, AnEmptyFolderLeftOfAPlainCopyIsSaidToBeEmpty) {
    const QString dir = home() + "/Projects";
    const QString path = dir + "/Report";
    TestEnvironment::writeFile(path + "/plain.txt", "plain");
    TestEnvironment::writeFile(path + "/sub/more.txt", "more");
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    if (!setImmutable(dir, true))
        GTEST_SKIP() << "this file system or process cannot make a folder immutable";
    ASSERT_TRUE(setImmutable(dir, false));
    const auto cleanUp = qScopeGuard([&] { setImmutable(dir, false); });
    FaultPoints::armCallback("removal.sealed", 1, [&] { setImmutable(dir, true); });
    const QString error = run(engine().lockItem(current(item.id)));
    FaultPoints::disarmAll();
    ASSERT_TRUE(setImmutable(dir, false));

    EXPECT_EQ(error, QStringLiteral(
                         "\"\u2068Report\u2069\" was locked and its plain copy removed, but the empty folder that held "
                         "it could not be removed. It is in the folder \"%1\", as a hidden folder whose "
                         "name begins with \u201c.cobaltwren-sealed-\u201d (names that begin with a dot are "
                         "hidden by file managers). It holds nothing, and may be removed.")
                         .arg(VisiblePath::shown(dir)));
    const QStringList left = hiddenIn(dir, ".cobaltwren-sealed-");
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(
        QDir(dir + "/" + left.first()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(current(item.id).isMounted);
    const auto content = opened(current(item.id));
    EXPECT_EQ(content.value("plain.txt"), "plain");
    EXPECT_EQ(content.value("sub/more.txt"), "more");
}
