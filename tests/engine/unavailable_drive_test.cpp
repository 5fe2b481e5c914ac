// A drive that is mounted after the app starts (a folder renamed away and back stands in for the mount): its items
// stay listed as they were stored, every operation on them is refused and says why, their secrets stay, and once the
// drive is back they work again. Only an item whose folders are there and say it is gone leaves the list.
#include "engine/Container.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/MountNamespace.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace EngineFixture;

namespace {

QString drive() {
    return home() + "/drive";
}

QString away() {
    return home() + "/drive-away";
}

void rename(const QString& from, const QString& to) {
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

// The user's folder settings put Documents on the drive, where protect puts the containers.
void documentsOnTheDrive() {
    TestEnvironment::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/user-dirs.dirs",
                               "XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(drive()) + "/Documents\"\n");
    ASSERT_EQ(PlatformPaths::documentsDirectory(), drive() + "/Documents");
}

// An entry as protect leaves it: a real container of `content` in Documents, its password in the keychain; locked
// (the placeholder at its path) or unlocked (the content there).
ProtectedItem sealedEntry(const QString& folder, const QString& name, const QByteArray& content, bool unlocked) {
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = name;
    item.originalPath = folder + "/" + name;
    item.containerPath = item.originalBackupPath = PlatformPaths::ensureDocumentsDirectory() + "/" + name + ".secured";
    item.isMounted = unlocked;
    if (unlocked)
        item.mountedPath = item.originalPath;
    TestEnvironment::writeFile(item.originalPath, content);
    Container::createEncryptedContainer(item.originalPath, item.containerPath, kPassword);
    await(KeychainManager().storePassword(kPassword, item.id));
    if (!unlocked)
        TestEnvironment::writeFile(item.originalPath, StorageLayout::placeholderText());
    return item;
}

// An entry whose path and container are both missing; where they would be is up to the case.
ProtectedItem missingEntry(const QString& folder, const QString& containerFolder, const QString& name) {
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = name;
    item.originalPath = folder + "/" + name;
    item.containerPath = item.originalBackupPath = containerFolder + "/" + name + ".secured";
    await(KeychainManager().storePassword(kPassword, item.id));
    return item;
}

void store(const QList<ProtectedItem>& items) {
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode(items));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());
}

std::optional<QByteArray> storedBytes() {
    SettingsStore reread(SettingsStore::shared().filePath());
    return reread.dataValue(OstrevelManager::itemsKey);
}

ProtectedItem asUnavailable(ProtectedItem item) {
    item.isUnavailable = true;
    return item;
}

// What the list stores of an entry.
ProtectedItem asStored(ProtectedItem item) {
    item.isUnavailable = false;
    return item;
}

QString unavailableText(const QString& name) {
    return QStringLiteral("\u201c%1\u201d is on a drive that is not available.").arg(name);
}

// What an item whose container's folder is gone is refused with: the folder from "~", as the rows show paths.
QString folderMissingText(const QString& name) {
    return QStringLiteral("\u201c%1\u201d is not available: the folder \u201c~/drive/Documents\u201d that holds its "
                          "container is missing.")
        .arg(name);
}

// Every operation on an item out of reach is refused with the same text, and changes nothing: the entry, the
// stored list and the item's secret stay as they were.
void expectEveryOperationRefused(const ProtectedItem& locked, const ProtectedItem& unlocked,
                                 QString (*unavailableText)(const QString&) = &unavailableText) {
    const std::optional<QByteArray> before = storedBytes();
    struct Case {
        const char* operation;
        std::function<QCoro::Task<>()> start;
        QString error;
        QString itemId; // shown unavailable from then on
    };
    auto& manager = engine();
    const std::vector<Case> cases = {
        {"unlock", [&] { return manager.unlockItem(locked); }, unavailableText(locked.originalName), locked.id},
        {"remove locked", [&] { return manager.removeProtection(locked); }, unavailableText(locked.originalName),
         locked.id},
        {"shred", [&] { return manager.shredProtectedItem(locked, {}); }, unavailableText(locked.originalName),
         locked.id},
        {"lock", [&] { return manager.lockItem(unlocked); }, unavailableText(unlocked.originalName), unlocked.id},
        {"automatic lock", [&] { return autoLock(unlocked.id); }, unavailableText(unlocked.originalName), unlocked.id},
        {"remove unlocked", [&] { return manager.removeProtection(unlocked); }, unavailableText(unlocked.originalName),
         unlocked.id},
        {"bulk lock", [&] { return manager.bulkLockItems({unlocked}, {}); },
         "Some items failed to lock:\n\u2068" + unlocked.originalName +
             "\u2069: " + unavailableText(unlocked.originalName),
         unlocked.id},
    };
    openSession(kMaster);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(run(c.start()), c.error); // no password sheet comes up: it would be cancelled, and say nothing
        // The shred lowers its busy flag once its caller has resumed.
        EXPECT_TRUE(eventually([&] { return !current(locked.id).isProcessing; }));
        EXPECT_TRUE(current(c.itemId).isUnavailable);
        EXPECT_EQ(asStored(current(locked.id)), locked);
        EXPECT_EQ(asStored(current(unlocked.id)), unlocked);
        EXPECT_EQ(storedBytes(), before);
        EXPECT_EQ(storedPassword(locked.id), kPassword);
        EXPECT_EQ(storedPassword(unlocked.id), kPassword);
    }
}

} // namespace

// The engine starts while the drive is away: both items stay listed as stored and shown unavailable; once the drive
// is back, the first operation on each works, and the locked item's content comes back.
TEST(UnavailableDrive, ItemsOnADriveMountedLaterStayAndWorkOnceItIsBack) {
    documentsOnTheDrive();
    const ProtectedItem notes = sealedEntry(drive(), "notes.txt", "the notes\n", false);
    const ProtectedItem draft = sealedEntry(drive() + "/work", "draft.txt", "the draft\n", true);
    store({notes, draft});
    const std::optional<QByteArray> stored = storedBytes();
    rename(drive(), away());

    ASSERT_EQ(engine().protectedItems(), (QList<ProtectedItem>{asUnavailable(notes), asUnavailable(draft)}));
    EXPECT_EQ(storedBytes(), stored);
    expectEveryOperationRefused(notes, draft);

    rename(away(), drive());
    openSession(kMaster);
    EXPECT_EQ(run(engine().unlockItem(notes), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(notes.originalPath), "the notes\n");
    EXPECT_TRUE(current(notes.id).isMounted);
    EXPECT_FALSE(current(notes.id).isUnavailable);

    openSession(kMaster);
    EXPECT_EQ(run(engine().lockItem(draft)), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(draft.originalPath));
    EXPECT_EQ(Container::decryptContainer(draft.containerPath, kPassword), "the draft\n");
    EXPECT_FALSE(current(draft.id).isMounted);
    EXPECT_FALSE(current(draft.id).isUnavailable);
}

// The drive goes away while the app runs: the next operation finds it out, refuses, and shows the item unavailable
// without rewriting the list; back again, the item works as before.
TEST(UnavailableDrive, ADriveThatGoesAwayWhileRunningRefusesUntilItIsBack) {
    documentsOnTheDrive();
    const ProtectedItem notes = sealedEntry(drive(), "notes.txt", "the notes\n", false);
    const ProtectedItem draft = sealedEntry(drive(), "draft.txt", "the draft\n", true);
    store({notes, draft});
    ASSERT_EQ(engine().protectedItems(), (QList<ProtectedItem>{notes, draft}));

    rename(drive(), away());
    expectEveryOperationRefused(notes, draft);

    rename(away(), drive());
    openSession(kMaster);
    EXPECT_EQ(run(engine().unlockItem(notes), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(notes.originalPath), "the notes\n");
    EXPECT_FALSE(current(notes.id).isUnavailable);
}

// Only the container folder is on the drive (the item itself on the local disk): the item is out of reach as well,
// since neither its unlock nor its lock can reach the container, and what is said names the folder that is missing.
TEST(UnavailableDrive, AContainerFolderOutOfReachMakesTheItemUnavailable) {
    documentsOnTheDrive();
    const ProtectedItem notes = sealedEntry(home() + "/local", "notes.txt", "the notes\n", false);
    const ProtectedItem draft = sealedEntry(home() + "/local", "draft.txt", "the draft\n", true);
    store({notes, draft});
    rename(drive(), away());

    ASSERT_EQ(engine().protectedItems(), (QList<ProtectedItem>{asUnavailable(notes), asUnavailable(draft)}));
    expectEveryOperationRefused(notes, draft, &folderMissingText);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(notes.originalPath));
    EXPECT_EQ(TestEnvironment::readFile(draft.originalPath), "the draft\n");
}

// The start drops an item whose path and container are both missing only when the folders that should hold them
// are there (a link to a folder counts as the folder) and the container folder can be read.
TEST(UnavailableDrive, StartDropsOnlyItemsWhoseFoldersSayTheyAreGone) {
    const QString documents = PlatformPaths::ensureDocumentsDirectory();
    const QString here = TestEnvironment::scratch("here");
    QDir().mkpath(home() + "/elsewhere");
    ASSERT_TRUE(QFile::link(home() + "/elsewhere", home() + "/linked"));
    ASSERT_TRUE(QFile::link(home() + "/unmounted/Documents", home() + "/Linked Documents"));
    struct Case {
        const char* what;
        ProtectedItem item;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"both folders there", missingEntry(here, documents, "gone.txt"), false},
        {"item folder linked to a folder", missingEntry(home() + "/linked", documents, "linked.txt"), false},
        {"item folder missing", missingEntry(home() + "/unmounted-a", documents, "item-away.txt"), true},
        {"container folder missing", missingEntry(here, home() + "/unmounted-b/Documents", "container-away.txt"), true},
        {"both folders missing",
         missingEntry(home() + "/unmounted-c", home() + "/unmounted-c/Documents", "both-away.txt"), true},
        {"container folder a dangling link", missingEntry(here, home() + "/Linked Documents", "link-away.txt"), true},
    };
    QList<ProtectedItem> stored;
    QList<ProtectedItem> expected;
    for (const Case& c : cases) {
        stored.append(c.item);
        if (c.kept)
            expected.append(c.item);
    }
    store(stored);

    auto& manager = engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto entry = listed(c.item.id);
        ASSERT_EQ(entry.has_value(), c.kept);
        if (c.kept)
            EXPECT_EQ(*entry, asUnavailable(c.item));
        EXPECT_EQ(storedPassword(c.item.id), kPassword); // dropping an entry never took its secrets
    }
    // Saved once, without the dropped items; the kept ones exactly as they were stored.
    const auto saved = storedBytes();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(ItemList::decode(*saved), std::optional<QList<ProtectedItem>>(expected));
    EXPECT_EQ(manager.protectedItems().size(), expected.size());
}

namespace {

int mountAt(const QString& source, const QString& target, const char* type, unsigned long flags) {
    return ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), type, flags, nullptr);
}

QString held() {
    return home() + "/drive-held";
}

// Documents on a drive of its own (a tmpfs mounted over an empty Documents folder), and a second mount of it that
// keeps it while the first is taken away.
void mountTheDrive() {
    QDir().mkpath(drive() + "/Documents");
    QDir().mkpath(held());
    ASSERT_EQ(mountAt("cobaltwren-test", drive(), "tmpfs", 0), 0) << std::strerror(errno);
    ASSERT_EQ(mountAt(drive(), held(), nullptr, MS_BIND), 0) << std::strerror(errno);
    documentsOnTheDrive();
}

} // namespace

// Run as root in a private mount namespace: Documents is on a drive of its own (a tmpfs), taken away while the app
// runs. Its empty mount point, or an old container left under it, is not the item's container: the lock refuses
// and the item shows unavailable, today's edit stays at its path, and nothing is written under the mount point.
// Once the drive is back, the lock seals today's edit into the item's own container.
TEST(UnavailableDrive, ADocumentsDriveTakenAwayWhileRunningGetsNoContainer) {
    MountNamespace::expectChildPasses("UnavailableDriveChild.ADocumentsDriveTakenAwayWhileRunningGetsNoContainer", {},
                                      120000, "mounting a drive needs root");
}

// Runs only as the child of UnavailableDrive.ADocumentsDriveTakenAwayWhileRunningGetsNoContainer.
CHILD_TEST(UnavailableDriveChild, ADocumentsDriveTakenAwayWhileRunningGetsNoContainer) {
    // Under the mount point: an empty Documents folder, and for the second item an old container of its name.
    ASSERT_NO_FATAL_FAILURE(mountTheDrive());
    const QString notesPath = home() + "/local/notes.txt";
    const QString draftPath = home() + "/local/draft.txt";
    TestEnvironment::writeFile(notesPath, "yesterday's notes\n");
    TestEnvironment::writeFile(draftPath, "yesterday's draft\n");
    const ProtectedItem notes = protect(notesPath, kPassword);
    const ProtectedItem draft = protect(draftPath, kPassword);
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(notes.id)), kPassword), "");
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(draft.id)), kPassword), "");
    TestEnvironment::writeFile(notesPath, "today's notes\n");
    TestEnvironment::writeFile(draftPath, "today's draft\n");

    ASSERT_EQ(::umount2(QFile::encodeName(drive()).constData(), MNT_DETACH), 0) << std::strerror(errno);
    ASSERT_FALSE(QFileInfo::exists(notes.containerPath));
    const QString stale = drive() + "/Documents/" + QFileInfo(draft.containerPath).fileName();
    ASSERT_EQ(stale, draft.containerPath);
    Container::createEncryptedContainer(draftPath, stale, kPassword);
    const QByteArray staleBytes = TestEnvironment::readFile(stale);
    const std::optional<QByteArray> stored = storedBytes();

    for (const ProtectedItem& item : {notes, draft}) {
        SCOPED_TRACE(item.originalName.toStdString());
        openSession(kMaster);
        EXPECT_EQ(run(engine().lockItem(current(item.id))), unavailableText(item.originalName));
        EXPECT_TRUE(current(item.id).isUnavailable);
        EXPECT_TRUE(current(item.id).isMounted);
    }
    EXPECT_EQ(TestEnvironment::readFile(notesPath), "today's notes\n");
    EXPECT_EQ(TestEnvironment::readFile(draftPath), "today's draft\n");
    EXPECT_EQ(QDir(drive() + "/Documents").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(stale).fileName()});
    EXPECT_EQ(TestEnvironment::readFile(stale), staleBytes);
    EXPECT_EQ(storedBytes(), stored);

    // The drive back: both lock, today's edits sealed in their own containers.
    ASSERT_EQ(mountAt(held(), drive(), nullptr, MS_BIND), 0) << std::strerror(errno);
    for (const ProtectedItem& item : {notes, draft}) {
        SCOPED_TRACE(item.originalName.toStdString());
        openSession(kMaster);
        EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
        EXPECT_FALSE(current(item.id).isUnavailable);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    }
    EXPECT_EQ(Container::decryptContainer(notes.containerPath, kPassword), "today's notes\n");
    EXPECT_EQ(Container::decryptContainer(draft.containerPath, kPassword), "today's draft\n");
    ::umount2(QFile::encodeName(drive()).constData(), MNT_DETACH);
    ::umount2(QFile::encodeName(held()).constData(), MNT_DETACH);
    EXPECT_EQ(TestEnvironment::readFile(stale), staleBytes);
}

// A run before this one protected and unlocked an item whose container is on the Documents drive (a tmpfs), and the
// item was edited. This run starts with the drive away, its mount point readable with an empty Documents under it: the
// item shows unavailable, the lock refuses and writes nothing under the mount point, and once the drive is back it
// seals today's edit into the item's own container, which yesterday's content no longer hides. Run as root in a
// private mount namespace.
TEST(UnavailableDrive, AStartWithTheDocumentsDriveAwayWritesNoContainerUnderItsMountPoint) {
    MountNamespace::expectChildPasses(
        "UnavailableDriveChild.AStartWithTheDocumentsDriveAwayWritesNoContainerUnderItsMountPoint", {}, 120000,
        "mounting a drive needs root");
}

// Runs only as the child of UnavailableDrive.AStartWithTheDocumentsDriveAwayWritesNoContainerUnderItsMountPoint.
CHILD_TEST(UnavailableDriveChild, AStartWithTheDocumentsDriveAwayWritesNoContainerUnderItsMountPoint) {
    ASSERT_NO_FATAL_FAILURE(mountTheDrive());
    const QString notesPath = home() + "/local/notes.txt";
    TestEnvironment::writeFile(notesPath, "yesterday's notes\n");
    const auto before = ChildProcess::run("UnavailableDriveChild.ProtectsAndUnlocksAnItem", {{"NOTES", notesPath}});
    ASSERT_TRUE(before.passed()) << qPrintable(before.describe());
    TestEnvironment::writeFile(notesPath, "today's notes\n");
    ASSERT_EQ(::umount2(QFile::encodeName(drive()).constData(), MNT_DETACH), 0) << std::strerror(errno);
    ASSERT_TRUE(QDir(drive() + "/Documents").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    const std::optional<QByteArray> stored = storedBytes();

    const ProtectedItem notes = *entryAt(notesPath);
    EXPECT_TRUE(notes.isUnavailable);
    openSession(kMaster);
    EXPECT_EQ(run(engine().lockItem(notes)), unavailableText(notes.originalName));
    EXPECT_TRUE(current(notes.id).isMounted);
    EXPECT_EQ(TestEnvironment::readFile(notesPath), "today's notes\n");
    EXPECT_TRUE(QDir(drive() + "/Documents").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(storedBytes(), stored);

    ASSERT_EQ(mountAt(held(), drive(), nullptr, MS_BIND), 0) << std::strerror(errno);
    openSession(kMaster);
    EXPECT_EQ(run(engine().lockItem(current(notes.id))), "");
    EXPECT_FALSE(current(notes.id).isUnavailable);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(notesPath));
    EXPECT_EQ(Container::decryptContainer(notes.containerPath, kPassword), "today's notes\n");
    ::umount2(QFile::encodeName(drive()).constData(), MNT_DETACH);
    ::umount2(QFile::encodeName(held()).constData(), MNT_DETACH);
}

// Runs only as the child of UnavailableDriveChild.AStartWithTheDocumentsDriveAwayWritesNoContainerUnderItsMountPoint.
CHILD_TEST(UnavailableDriveChild, ProtectsAndUnlocksAnItem) {
    const QString path = qEnvironmentVariable("NOTES");
    const ProtectedItem notes = protect(path, kPassword);
    ASSERT_TRUE(notes.containerPath.startsWith(drive() + "/Documents/"));
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(notes.id)), kPassword), "");
    ASSERT_EQ(TestEnvironment::readFile(path), "yesterday's notes\n");
}

// The drive comes back while the app runs and nothing is done with its items: within a few seconds they are shown as
// the disk has them, all in one change of the list, and an entry the disk contradicts (locked by other means while
// away) is settled and saved as the start-up would have done.
TEST(UnavailableDrive, ItemsAreShownAvailableOnceTheDriveIsBackWithoutAnOperation) {
    documentsOnTheDrive();
    const ProtectedItem notes = sealedEntry(drive(), "notes.txt", "the notes\n", false);
    const ProtectedItem draft = sealedEntry(drive() + "/work", "draft.txt", "the draft\n", true);
    const ProtectedItem plan = sealedEntry(drive(), "plan.txt", "the plan\n", true);
    store({notes, draft, plan});
    rename(drive(), away());
    auto& manager = engine();
    ASSERT_TRUE(eventually([&] { return manager.isSettled(); }));
    ASSERT_EQ(manager.protectedItems(),
              (QList<ProtectedItem>{asUnavailable(notes), asUnavailable(draft), asUnavailable(plan)}));

    // Still away: a look changes nothing.
    QSignalSpy changes(&manager, &OstrevelManager::protectedItemsChanged);
    await(manager.refreshAvailability());
    EXPECT_EQ(changes.size(), 0);

    // While away, the plan was locked by other means: its placeholder is at its path.
    TestEnvironment::writeFile(away() + "/plan.txt", StorageLayout::placeholderText());
    rename(away(), drive());
    // No operation and no call: the engine looks by itself.
    ASSERT_TRUE(eventually([&] { return !current(notes.id).isUnavailable; }, 15000));
    EXPECT_EQ(changes.size(), 1) << "rows and counts change together";
    ProtectedItem planLocked = plan;
    planLocked.isMounted = false;
    planLocked.mountedPath.reset();
    EXPECT_EQ(manager.protectedItems(), (QList<ProtectedItem>{notes, draft, planLocked}));
    const auto saved = storedBytes();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(ItemList::decode(*saved), std::optional<QList<ProtectedItem>>({notes, draft, planLocked}));

    // Nothing unavailable: nothing more changes.
    await(manager.refreshAvailability());
    QTest::qWait(int(OstrevelManager::availabilityInterval.count()) + 500);
    EXPECT_EQ(changes.size(), 1);
}

// Documents copied whole to another file system (cp -a to a new drive) and that drive mounted where Documents was:
// every container is there, byte for byte, and each is known by what its item wrote wherever its folder now lives. The
// locked item unlocks, the unlocked folder locks into the copied container's place. Run as root in a private mount
// namespace (a tmpfs stands in for the new drive).
TEST(UnavailableDrive, DocumentsCopiedToAnotherDriveKeepsItsItems) {
    MountNamespace::expectChildPasses("UnavailableDriveChild.DocumentsCopiedToAnotherDriveKeepsItsItems", {}, 120000,
                                      "mounting a drive needs root");
}

// Runs only as the child of UnavailableDrive.DocumentsCopiedToAnotherDriveKeepsItsItems.
CHILD_TEST(UnavailableDriveChild, DocumentsCopiedToAnotherDriveKeepsItsItems) {
    const QString notesPath = home() + "/local/notes.txt";
    const QString projectPath = home() + "/local/Projects";
    TestEnvironment::writeFile(notesPath, "the notes\n");
    TestEnvironment::writeFile(projectPath + "/plan.txt", "yesterday's plan\n");
    const ProtectedItem notes = protect(notesPath, kPassword);
    const ProtectedItem project = protect(projectPath, kPassword);
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(project.id)), kPassword), "");
    TestEnvironment::writeFile(projectPath + "/plan.txt", "today's plan\n");

    // The copy, on a drive of its own, mounted over Documents.
    const QString documents = PlatformPaths::documentsDirectory();
    QDir().mkpath(drive());
    ASSERT_EQ(mountAt("cobaltwren-test", drive(), "tmpfs", 0), 0) << std::strerror(errno);
    for (const QString& name : QDir(documents).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(documents + "/" + name, drive() + "/" + name)) << qPrintable(name);
    ASSERT_EQ(mountAt(drive(), documents, nullptr, MS_BIND), 0) << std::strerror(errno);
    struct stat copied {};
    ASSERT_EQ(::stat(QFile::encodeName(notes.containerPath).constData(), &copied), 0);
    struct stat local {};
    ASSERT_EQ(::stat(QFile::encodeName(notesPath).constData(), &local), 0);
    ASSERT_NE(copied.st_dev, local.st_dev) << "the copy is on another file system";

    await(engine().refreshAvailability());
    EXPECT_FALSE(current(notes.id).isUnavailable);
    EXPECT_FALSE(current(project.id).isUnavailable);
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(notes.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(notesPath), "the notes\n");
    openSession(kMaster);
    ASSERT_EQ(run(engine().lockItem(current(project.id))), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(projectPath));
    EXPECT_EQ(opened(current(project.id)).value("plan.txt"), "today's plan\n");
    EXPECT_EQ(QDir(documents).entryList(QDir::Files | QDir::Hidden).size(), 2) << "nothing kept beside";
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(project.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(projectPath + "/plan.txt"), "today's plan\n");
    ::umount2(QFile::encodeName(documents).constData(), MNT_DETACH);
    ::umount2(QFile::encodeName(drive()).constData(), MNT_DETACH);
}
