// A container that another program put back in its place, or deleted, while Documents is there: a file in its place
// that opens under the item's password is the item's container, the lock of an unlocked item whose container is gone
// writes a new one, and the user is told what is true. A Documents drive really away is unavailable_drive_test's.
#include "engine/Container.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/Immutable.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

using namespace EngineFixture;

namespace {

// The list on disk is the one in memory, and each entry says what stands at its path.
void expectListAgreesWithDisk() {
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto bytes = reread.dataValue(OstrevelManager::itemsKey);
    ASSERT_TRUE(bytes.has_value());
    QList<ProtectedItem> listedNow = engine().protectedItems();
    for (auto& item : listedNow) {
        EXPECT_EQ(OstrevelManager::isPlaceholder(item.originalPath), !item.isMounted) << qPrintable(item.originalName);
        item.isUnavailable = false;
    }
    EXPECT_EQ(ItemList::decode(*bytes), std::optional(listedNow));
}

// `path` protected, unlocked and edited ("today"), its container then deleted by hand.
ProtectedItem unlockedWithoutContainer(const QString& path) {
    TestEnvironment::writeFile(path, "yesterday\n");
    const ProtectedItem item = protect(path, kPassword);
    openSession(kMaster);
    if (const QString error = run(engine().unlockItem(current(item.id)), kPassword); !error.isEmpty())
        throw std::runtime_error("unlock failed: " + error.toStdString());
    TestEnvironment::writeFile(path, "today\n");
    if (!QFile::remove(item.containerPath))
        throw std::runtime_error("the container could not be deleted");
    return item;
}

// What the lock says of a file it found in the place of the item's container and kept beside: `what` it was, by
// default no container at all.
QString keptText(const QString& name, const QString& what = {}) {
    return QStringLiteral("\u201c%1.secured\u201d in Documents %2, so Cobaltwren kept it as \u201c%1 2.secured\u201d "
                          "and wrote the container of \u201c%1\u201d in its place.")
        .arg(name, what.isEmpty() ? QStringLiteral("was not the container of \u201c%1\u201d").arg(name) : what);
}

// What unlock, remove protection and shred say of an item whose container's place holds a file that is no container.
QString notItsText(const QString& name) {
    return QStringLiteral("\u201c%1.secured\u201d in Documents is not the container of \u201c%1\u201d, so Cobaltwren "
                          "will not open it, write over it or delete it as that item's. Put the container of "
                          "\u201c%1\u201d back in its place, then try again.")
        .arg(name);
}

// What they say of an item whose container's place holds the container of `owner`.
QString anothersText(const QString& name, const QString& owner) {
    return QStringLiteral("\u201c%1.secured\u201d in Documents is the container of \u201c%2\u201d, so Cobaltwren "
                          "will not open it, write over it or delete it as the container of \u201c%1\u201d. Put the "
                          "container of \u201c%1\u201d back in its place, then try again.")
        .arg(name, owner);
}

QString missingText(const QString& name) {
    return QStringLiteral("The container of \u201c%1\u201d is missing from Documents: \u201c%1.secured\u201d is no "
                          "longer there.")
        .arg(name);
}

// How another program puts the container's own bytes back as a new file.
enum class PutBack { renamedOver, deletedThenCopied };

void putBackACopy(const QString& container, PutBack how) {
    const QByteArray bytes = TestEnvironment::readFile(container);
    if (how == PutBack::deletedThenCopied) {
        ASSERT_TRUE(QFile::remove(container));
        TestEnvironment::writeFile(container, bytes);
        return;
    }
    // As rsync does: written beside, then renamed over.
    const QString beside = container + ".partial";
    TestEnvironment::writeFile(beside, bytes);
    ASSERT_EQ(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(container).constData()), 0);
}

} // namespace

// A byte-identical copy in the container's place, while the item is unlocked or locked: lock and unlock both work,
// and today's edit is what the container holds after.
TEST(ContainerInPlace, ACopyPutBackInItsPlaceIsTheItemsContainer) {
    struct Case {
        const char* what;
        PutBack how;
        bool unlockedFirst; // the copy comes while the item is unlocked (else while it is locked)
    };
    const std::vector<Case> cases = {
        {"renamed over, unlocked", PutBack::renamedOver, true},
        {"deleted then copied, unlocked", PutBack::deletedThenCopied, true},
        {"renamed over, locked", PutBack::renamedOver, false},
        {"deleted then copied, locked", PutBack::deletedThenCopied, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = home() + QString("/notes-%1.txt").arg(++n);
        TestEnvironment::writeFile(path, "yesterday\n");
        openSession(kMaster);
        const ProtectedItem item = protect(path, kPassword);
        if (c.unlockedFirst) {
            openSession(kMaster);
            ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
            TestEnvironment::writeFile(path, "today\n");
        }
        putBackACopy(item.containerPath, c.how);
        for (int step = 0; step < 2; ++step) {
            openSession(kMaster);
            if (current(item.id).isMounted) {
                ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
                EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
            } else {
                ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
                TestEnvironment::writeFile(path, "today\n");
            }
            EXPECT_FALSE(current(item.id).isUnavailable);
            expectListAgreesWithDisk();
        }
        // Locked again, then opened: today's edit.
        if (current(item.id).isMounted) {
            openSession(kMaster);
            ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
        }
        EXPECT_EQ(Container::decryptContainer(item.containerPath, kPassword), "today\n");
        openSession(kMaster);
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(path), "today\n");
        expectListAgreesWithDisk();
    }
}

// A file in the container's place that is not the container the item wrote (here one that does not even open under
// its password) is never written over: the lock keeps it beside under a free name, writes the item's own container in
// its place and says so.
TEST(ContainerInPlace, AnotherFileInItsPlaceIsKeptBeside) {
    const QString path = home() + "/notes.txt";
    const ProtectedItem item = unlockedWithoutContainer(path);
    TestEnvironment::writeFile(item.containerPath, Container::encryptContainerData("someone else's", "Other-pass-1"));
    const QByteArray other = TestEnvironment::readFile(item.containerPath);
    QSignalSpy notices(&engine(), &OstrevelManager::restoredBeside);

    openSession(kMaster);
    ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
    const QString kept = home() + "/Documents/notes.txt 2.secured";
    EXPECT_EQ(TestEnvironment::readFile(kept), other);
    EXPECT_EQ(Container::decryptContainer(item.containerPath, kPassword), "today\n");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][1].toString(), keptText("notes.txt", "was a container Cobaltwren did not write"));
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_FALSE(current(item.id).isUnavailable);
    expectListAgreesWithDisk();
}

// The container of an unlocked item deleted while the app runs, or before it starts: the lock writes a new one from the
// plaintext, which opens to the same content; remove protection gives the item back.
TEST(ContainerInPlace, AnUnlockedItemWhoseContainerWasDeletedLocksIntoANewOne) {
    const QString path = home() + "/notes.txt";
    const ProtectedItem item = unlockedWithoutContainer(path);

    openSession(kMaster);
    ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(Container::decryptContainer(item.containerPath, kPassword), "today\n");
    EXPECT_FALSE(current(item.id).isUnavailable);
    expectListAgreesWithDisk();
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "today\n");
    expectListAgreesWithDisk();
}

TEST(ContainerInPlace, AnUnlockedItemWhoseContainerWasDeletedBeforeTheStartLocksIntoANewOne) {
    const QString path = home() + "/notes.txt";
    TestEnvironment::writeFile(path, "yesterday\n");
    const auto before = ChildProcess::run("ContainerInPlaceChild.ProtectsAndUnlocksAnItem", {{"NOTES", path}});
    ASSERT_TRUE(before.passed()) << qPrintable(before.describe());
    TestEnvironment::writeFile(path, "today\n");
    const ProtectedItem stored = [&] {
        SettingsStore reread(SettingsStore::shared().filePath());
        return ItemList::decode(*reread.dataValue(OstrevelManager::itemsKey))->first();
    }();
    ASSERT_TRUE(QFile::remove(stored.containerPath));

    const ProtectedItem item = current(stored.id);
    EXPECT_FALSE(item.isUnavailable);
    EXPECT_TRUE(item.isMounted);
    openSession(kMaster);
    ASSERT_EQ(run(engine().lockItem(item)), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(Container::decryptContainer(item.containerPath, kPassword), "today\n");
    expectListAgreesWithDisk();
}

// An item of a list that recorded no container (an earlier version's), the place of whose container holds a file that
// is no container: the lock keeps that file beside, never writes over it.
TEST(ContainerInPlace, AFileThatIsNoContainerIsKeptBesideWhereNothingRecordsWhoseItIs) {
    const QString path = home() + "/notes.txt";
    TestEnvironment::writeFile(path, "yesterday\n");
    const auto before = ChildProcess::run("ContainerInPlaceChild.ProtectsAndUnlocksAnItem", {{"NOTES", path}});
    ASSERT_TRUE(before.passed()) << qPrintable(before.describe());
    TestEnvironment::writeFile(path, "today\n");
    SettingsStore reread(SettingsStore::shared().filePath());
    const ProtectedItem stored = ItemList::decode(*reread.dataValue(OstrevelManager::itemsKey))->first();
    reread.remove(QLatin1String(OstrevelManager::containersKey));
    ASSERT_EQ(reread.sync(), "");
    const QByteArray note = "a note saved under the container's name\n";
    TestEnvironment::writeFile(stored.containerPath, note);

    QSignalSpy notices(&engine(), &OstrevelManager::restoredBeside);
    openSession(kMaster);
    ASSERT_EQ(run(engine().lockItem(current(stored.id))), "");
    EXPECT_EQ(TestEnvironment::readFile(home() + "/Documents/notes.txt 2.secured"), note);
    EXPECT_EQ(Container::decryptContainer(stored.containerPath, kPassword), "today\n");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][1].toString(), keptText("notes.txt"));
    expectListAgreesWithDisk();
}

// Runs only as the child of ContainerInPlace.AnUnlockedItemWhoseContainerWasDeletedBeforeTheStartLocksIntoANewOne and
// ContainerInPlace.AFileThatIsNoContainerIsKeptBesideWhereNothingRecordsWhoseItIs.
CHILD_TEST(ContainerInPlaceChild, ProtectsAndUnlocksAnItem) {
    const QString path = qEnvironmentVariable("NOTES");
    const ProtectedItem notes = protect(path, kPassword);
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(notes.id)), kPassword), "");
}

TEST(ContainerInPlace, RemoveProtectionOfAnUnlockedItemWhoseContainerWasDeleted) {
    const QString path = home() + "/notes.txt";
    const ProtectedItem item = unlockedWithoutContainer(path);

    openSession(kMaster);
    ASSERT_EQ(run(engine().removeProtection(current(item.id))), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "today\n");
    EXPECT_FALSE(listed(item.id));
    ASSERT_TRUE(eventually([&] { return !engine().hasBackgroundWork(); }));
    EXPECT_FALSE(hasSecret(item.id));
    expectListAgreesWithDisk();
}

// The container of a locked item deleted: its content is nowhere else, so unlock and remove protection refuse and say
// that the container is missing (not that a drive is away), and the item shows unavailable. A copy put back makes it
// available again at the next look, and it unlocks.
TEST(ContainerInPlace, ALockedItemWhoseContainerIsMissingSaysSoUntilItIsBack) {
    const QString path = home() + "/notes.txt";
    TestEnvironment::writeFile(path, "the notes\n");
    const ProtectedItem item = protect(path, kPassword);
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    ASSERT_TRUE(QFile::remove(item.containerPath));

    openSession(kMaster);
    EXPECT_EQ(run(engine().unlockItem(current(item.id)), kPassword), missingText("notes.txt"));
    EXPECT_EQ(run(engine().removeProtection(current(item.id)), kPassword), missingText("notes.txt"));
    EXPECT_TRUE(current(item.id).isUnavailable);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(storedPassword(item.id), kPassword);
    expectListAgreesWithDisk();

    TestEnvironment::writeFile(item.containerPath, container);
    await(engine().refreshAvailability());
    EXPECT_FALSE(current(item.id).isUnavailable);
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "the notes\n");
    expectListAgreesWithDisk();
}

namespace {

// Where the other container in A's place comes from: another item protected with the same password, or a duplicate
// of A (which gets A's password), edited and locked since.
enum class Other { anotherItem, duplicate };

// A ("a.txt", "A's own") and the other item whose container goes into A's place, both protected with one password;
// their ids are returned. The other item's container opens to `otherContent`.
std::pair<QString, QString> twoItemsUnderOnePassword(Other other, const QByteArray& otherContent) {
    const QString a = home() + "/a.txt";
    TestEnvironment::writeFile(a, "A's own\n");
    openSession(kMaster);
    const ProtectedItem itemA = protect(a, kPassword);
    QString otherId;
    if (other == Other::anotherItem) {
        const QString b = home() + "/b.txt";
        TestEnvironment::writeFile(b, otherContent);
        openSession(kMaster);
        otherId = protect(b, kPassword).id;
    } else {
        openSession(kMaster);
        if (const QString error = run(engine().duplicateAsEncryptedCopy(current(itemA.id), {}), kPassword);
            !error.isEmpty())
            throw std::runtime_error("duplicate failed: " + error.toStdString());
        const ProtectedItem copy = *entryAt(home() + "/a Copy.txt");
        openSession(kMaster);
        if (const QString error = run(engine().unlockItem(copy), kPassword); !error.isEmpty())
            throw std::runtime_error("unlock failed: " + error.toStdString());
        TestEnvironment::writeFile(copy.originalPath, otherContent);
        openSession(kMaster);
        if (const QString error = run(engine().lockItem(current(copy.id))); !error.isEmpty())
            throw std::runtime_error("lock failed: " + error.toStdString());
        otherId = copy.id;
    }
    return {itemA.id, otherId};
}

void moveOver(const QString& from, const QString& to) {
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

} // namespace

// Another item's container (or a duplicate's) moved into the place of A's while A is unlocked, as a restore that picked
// the wrong file would: it opens under A's password, but A did not write it. A's lock keeps it beside, whole, and
// writes A's own container; put back in its own place, it is the other item's container again.
TEST(ContainerInPlace, AnotherItemsContainerInItsPlaceIsKeptBesideByTheLock) {
    for (const Other other : {Other::anotherItem, Other::duplicate}) {
        SCOPED_TRACE(other == Other::anotherItem ? "another item" : "a duplicate");
        const auto [idA, idOther] = twoItemsUnderOnePassword(other, "the other's only copy\n");
        const ProtectedItem a = current(idA);
        const ProtectedItem otherItem = current(idOther);
        openSession(kMaster);
        ASSERT_EQ(run(engine().unlockItem(a), kPassword), "");
        TestEnvironment::writeFile(a.originalPath, "A today\n");
        const QByteArray otherBytes = TestEnvironment::readFile(otherItem.containerPath);
        moveOver(otherItem.containerPath, a.containerPath);
        QSignalSpy notices(&engine(), &OstrevelManager::restoredBeside);

        openSession(kMaster);
        ASSERT_EQ(run(engine().lockItem(current(idA))), "");
        const QString kept = home() + "/Documents/a.txt 2.secured";
        EXPECT_EQ(TestEnvironment::readFile(kept), otherBytes);
        EXPECT_EQ(Container::decryptContainer(a.containerPath, kPassword), "A today\n");
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0][1].toString(),
                  keptText("a.txt", QStringLiteral("was the container of \u201c%1\u201d").arg(otherItem.originalName)));
        EXPECT_TRUE(OstrevelManager::isPlaceholder(a.originalPath));
        expectListAgreesWithDisk();

        // Its own place: the other item unlocks to its content.
        moveOver(kept, otherItem.containerPath);
        await(engine().refreshAvailability());
        openSession(kMaster);
        ASSERT_EQ(run(engine().unlockItem(current(idOther)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(otherItem.originalPath), "the other's only copy\n");
        expectListAgreesWithDisk();

        for (const QString& id : {idA, idOther}) {
            openSession(kMaster);
            ASSERT_EQ(run(engine().removeProtection(current(id)), kPassword), "");
        }
        QFile::remove(home() + "/a.txt");
        QFile::remove(otherItem.originalPath);
    }
}

// The same file in the place of a locked A's container: A shows unavailable, and unlock, remove protection and shred
// refuse and name it before any password is asked for; it stays byte for byte, and A's placeholder stays. A's own
// container put back, A unlocks.
TEST(ContainerInPlace, AnotherItemsContainerInItsPlaceIsNeitherOpenedNorDeleted) {
    const auto [idA, idB] = twoItemsUnderOnePassword(Other::anotherItem, "B's only copy\n");
    const ProtectedItem a = current(idA);
    const ProtectedItem b = current(idB);
    const QString aside = home() + "/a's own container";
    moveOver(a.containerPath, aside);
    moveOver(b.containerPath, a.containerPath);
    const QByteArray bBytes = TestEnvironment::readFile(a.containerPath);

    auto& manager = engine();
    const std::vector<std::pair<const char*, std::function<QCoro::Task<>()>>> operations = {
        {"unlock", [&] { return manager.unlockItem(current(idA)); }},
        {"remove protection", [&] { return manager.removeProtection(current(idA)); }},
        {"shred", [&] { return manager.shredProtectedItem(current(idA), {}); }},
    };
    for (const auto& [what, start] : operations) {
        SCOPED_TRACE(what);
        openSession(kMaster);
        // No password sheet may come up: it would be cancelled, and the refusal would not be the one expected.
        EXPECT_EQ(run(start()), anothersText("a.txt", "b.txt"));
        EXPECT_TRUE(eventually([&] { return !current(idA).isProcessing; }));
        EXPECT_TRUE(current(idA).isUnavailable);
        EXPECT_EQ(TestEnvironment::readFile(a.containerPath), bBytes);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(a.originalPath));
        EXPECT_EQ(storedPassword(idA), kPassword);
        expectListAgreesWithDisk();
    }

    moveOver(a.containerPath, b.containerPath);
    moveOver(aside, a.containerPath);
    await(manager.refreshAvailability());
    EXPECT_FALSE(current(idA).isUnavailable);
    openSession(kMaster);
    ASSERT_EQ(run(manager.unlockItem(current(idA)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(a.originalPath), "A's own\n");
    openSession(kMaster);
    ASSERT_EQ(run(manager.unlockItem(current(idB)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(b.originalPath), "B's only copy\n");
    expectListAgreesWithDisk();
}

// After a restart: the list names each container by what it wrote, so a swap made while the app was not running is
// told apart as well. An unlocked A's lock keeps the other file beside; a locked A's unlock and removal refuse.
TEST(ContainerInPlace, AnUnlockedItemsContainerSwappedWhileTheAppWasNotRunningIsKeptBeside) {
    const QString folder = TestEnvironment::scratch("unlocked");
    const auto before = ChildProcess::run("ContainerInPlaceChild.ProtectsTwoItemsUnderOnePassword",
                                          {{"FOLDER", folder}, {"UNLOCK_A", "1"}});
    ASSERT_TRUE(before.passed()) << qPrintable(before.describe());
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto stored = *ItemList::decode(*reread.dataValue(OstrevelManager::itemsKey));
    const ProtectedItem a = stored[0];
    const ProtectedItem b = stored[1];
    moveOver(b.containerPath, a.containerPath);
    const QByteArray bBytes = TestEnvironment::readFile(a.containerPath);

    openSession(kMaster);
    ASSERT_EQ(run(engine().lockItem(current(a.id))), "");
    EXPECT_EQ(TestEnvironment::readFile(home() + "/Documents/a.txt 2.secured"), bBytes);
    EXPECT_EQ(Container::decryptContainer(a.containerPath, kPassword), "A today\n");
    expectListAgreesWithDisk();
}

TEST(ContainerInPlace, ALockedItemsContainerSwappedWhileTheAppWasNotRunningIsNotOpened) {
    const QString folder = TestEnvironment::scratch("locked");
    const auto before = ChildProcess::run("ContainerInPlaceChild.ProtectsTwoItemsUnderOnePassword",
                                          {{"FOLDER", folder}, {"UNLOCK_A", "0"}});
    ASSERT_TRUE(before.passed()) << qPrintable(before.describe());
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto stored = *ItemList::decode(*reread.dataValue(OstrevelManager::itemsKey));
    const ProtectedItem a = stored[0];
    const ProtectedItem b = stored[1];
    moveOver(a.containerPath, folder + "/a's own container");
    moveOver(b.containerPath, a.containerPath);
    const QByteArray bBytes = TestEnvironment::readFile(a.containerPath);

    EXPECT_TRUE(current(a.id).isUnavailable);
    openSession(kMaster);
    EXPECT_EQ(run(engine().unlockItem(current(a.id))), anothersText("a.txt", "b.txt"));
    EXPECT_EQ(run(engine().removeProtection(current(a.id))), anothersText("a.txt", "b.txt"));
    EXPECT_EQ(TestEnvironment::readFile(a.containerPath), bBytes);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(a.originalPath));
    expectListAgreesWithDisk();
}

// The removal of an unlocked A with another file in its container's place (another item's container, or a file of the
// user's): the protection goes, the file stays byte for byte, and the user is told what was kept.
TEST(ContainerInPlace, TheRemovalOfAnUnlockedItemSaysWhatItKeptInItsContainersPlace) {
    for (const bool anotherContainer : {true, false}) {
        SCOPED_TRACE(anotherContainer ? "another item's container" : "a file of the user's");
        const auto [idA, idB] = twoItemsUnderOnePassword(Other::anotherItem, "B's only copy\n");
        const ProtectedItem a = current(idA);
        const ProtectedItem b = current(idB);
        openSession(kMaster);
        ASSERT_EQ(run(engine().unlockItem(a), kPassword), "");
        if (anotherContainer)
            moveOver(b.containerPath, a.containerPath);
        else
            TestEnvironment::writeFile(a.containerPath, "a file of the user's\n");
        const QByteArray inPlace = TestEnvironment::readFile(a.containerPath);
        QSignalSpy notices(&engine(), &OstrevelManager::restoredBeside);

        openSession(kMaster);
        ASSERT_EQ(run(engine().removeProtection(current(idA))), "");
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0][0].toString(), idA);
        EXPECT_EQ(notices[0][1].toString(),
                  "The protection of \u201ca.txt\u201d was removed. \u201ca.txt.secured\u201d in Documents was not "
                  "its container, so Cobaltwren left it as it is.");
        EXPECT_EQ(TestEnvironment::readFile(a.containerPath), inPlace);
        EXPECT_EQ(TestEnvironment::readFile(a.originalPath), "A's own\n");
        EXPECT_FALSE(listed(idA).has_value());
        expectListAgreesWithDisk();

        if (anotherContainer)
            moveOver(a.containerPath, b.containerPath);
        QFile::remove(a.containerPath);
        QFile::remove(a.originalPath);
        await(engine().refreshAvailability());
        openSession(kMaster);
        ASSERT_EQ(run(engine().removeProtection(current(idB)), kPassword), "");
        QFile::remove(b.originalPath);
    }
}

namespace {

// The item's entry in the record saved with the list names a container by its seal.
bool savedRecordNamesAContainer(const QString& id) {
    SettingsStore reread(SettingsStore::shared().filePath());
    const QJsonObject records =
        QJsonDocument::fromJson(reread.dataValue(OstrevelManager::containersKey).value_or(QByteArray())).object();
    return records.value(id).toObject().contains(QStringLiteral("seal"));
}

} // namespace

// A removal whose container cannot be deleted (Documents made immutable while the removal runs), of an unlocked item
// and of a locked one: the removal says so, naming the container and what to do; the item stays, unlocked, its entry
// still naming the container and its password kept, so the container still opens. Once Documents can be changed, the
// removal goes through.
TEST(ContainerInPlace, ARemovalWhoseContainerCannotBeDeletedKeepsTheItemAndItsPassword) {
    const QString documents = home() + "/Documents";
    for (const bool unlocked : {true, false}) {
        SCOPED_TRACE(unlocked ? "unlocked" : "locked");
        const QString path = home() + (unlocked ? "/open.txt" : "/closed.txt");
        const QString name = QFileInfo(path).fileName();
        TestEnvironment::writeFile(path, "the only copy\n");
        openSession(kMaster);
        const ProtectedItem item = protect(path, kPassword);
        if (unlocked) {
            openSession(kMaster);
            ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        }
        if (!setImmutable(documents, true))
            GTEST_SKIP() << "this file system or process cannot make a folder immutable";
        auto mutableAgain = qScopeGuard([&] { setImmutable(documents, false); });

        openSession(kMaster);
        const QString error = run(engine().removeProtection(current(item.id)), kPassword);
        const QString what =
            unlocked ? QStringLiteral("The protection of \"%1\" could not be removed").arg(VisiblePath::shown(name))
                     : QStringLiteral("\"%1\" was unlocked, but its protection could not be removed")
                           .arg(VisiblePath::shown(name));
        EXPECT_EQ(error,
                  QStringLiteral("%1: its container \"%2\" could not be deleted: Operation not permitted. \"%3\" "
                                 "stays unlocked and its password is kept while the container stands. Remove "
                                 "its protection again once the folder \"%4\" can be changed.")
                      .arg(what, VisiblePath::shown(item.containerPath), VisiblePath::shown(name),
                           VisiblePath::shown(documents)));
        ASSERT_TRUE(listed(item.id).has_value());
        EXPECT_TRUE(current(item.id).isMounted);
        EXPECT_EQ(TestEnvironment::readFile(path), "the only copy\n");
        EXPECT_EQ(storedPassword(item.id), kPassword);
        EXPECT_EQ(Container::decryptContainer(item.containerPath, storedPassword(item.id)), "the only copy\n");
        EXPECT_TRUE(savedRecordNamesAContainer(item.id));
        expectListAgreesWithDisk();

        mutableAgain.dismiss();
        ASSERT_TRUE(setImmutable(documents, false));
        openSession(kMaster);
        ASSERT_EQ(run(engine().removeProtection(current(item.id))), "");
        EXPECT_FALSE(QFileInfo::exists(item.containerPath));
        EXPECT_FALSE(listed(item.id).has_value());
        EXPECT_TRUE(eventually([&] { return !hasSecret(item.id); }));
        EXPECT_EQ(TestEnvironment::readFile(path), "the only copy\n");
        expectListAgreesWithDisk();
    }
}

// A removal whose deletion of the container could not be saved (the sync of Documents after it failed), tried at each
// folder sync of the removal in turn: whatever the step, a container that stands is named by a listed entry whose
// password is kept, and the run whose sync after the deletion failed keeps the item and says so.
TEST(ContainerInPlace, ARemovalWhoseDeletionIsNotSavedKeepsTheItemAndItsPassword) {
    bool toldUnsaved = false;
    for (int hit = 1;; ++hit) {
        SCOPED_TRACE(hit);
        const QString path = home() + QStringLiteral("/synced-%1.txt").arg(hit);
        TestEnvironment::writeFile(path, "the only copy\n");
        openSession(kMaster);
        const ProtectedItem item = protect(path, kPassword);
        openSession(kMaster);
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        FaultPoints::arm("durable.syncdir", hit);
        openSession(kMaster);
        const QString error = run(engine().removeProtection(current(item.id)));
        const bool fired = FaultPoints::fired();
        FaultPoints::disarmAll();
        if (!fired) {
            EXPECT_EQ(error, "");
            break;
        }
        EXPECT_EQ(TestEnvironment::readFile(path), "the only copy\n");
        if (QFileInfo::exists(item.containerPath)) {
            ASSERT_TRUE(listed(item.id).has_value());
            EXPECT_EQ(storedPassword(item.id), kPassword);
        }
        if (error.contains("the deletion of its container")) {
            toldUnsaved = true;
            EXPECT_EQ(error.toStdString(),
                      QStringLiteral("The protection of \"%1\" could not be removed: the deletion of its "
                                     "container \"%2\" could not be saved: Could not save the folder %3: "
                                     "Input/output error. \"%1\" stays unlocked and its password is kept, in "
                                     "case the container comes back. Remove its protection again.")
                          .arg(VisiblePath::shown(QFileInfo(path).fileName()), VisiblePath::shown(item.containerPath),
                               VisiblePath::quoted(home() + "/Documents"))
                          .toStdString());
            ASSERT_TRUE(listed(item.id).has_value());
            EXPECT_TRUE(current(item.id).isMounted);
            EXPECT_EQ(storedPassword(item.id), kPassword);
        }
        if (listed(item.id))
            expectListAgreesWithDisk();
    }
    EXPECT_TRUE(toldUnsaved);
}

// Runs only as the child of the restart tests above: A and B protected in $FOLDER under one password, A unlocked and
// edited when $UNLOCK_A is 1.
CHILD_TEST(ContainerInPlaceChild, ProtectsTwoItemsUnderOnePassword) {
    const QString folder = qEnvironmentVariable("FOLDER");
    TestEnvironment::writeFile(folder + "/a.txt", "A's own\n");
    TestEnvironment::writeFile(folder + "/b.txt", "B's only copy\n");
    const ProtectedItem a = protect(folder + "/a.txt", kPassword);
    protect(folder + "/b.txt", kPassword);
    if (qEnvironmentVariable("UNLOCK_A") == "1") {
        openSession(kMaster);
        ASSERT_EQ(run(engine().unlockItem(current(a.id)), kPassword), "");
        TestEnvironment::writeFile(a.originalPath, "A today\n");
    }
}

namespace {

QString olderText(const QString& name) {
    return QStringLiteral("\u201c%1.secured\u201d in Documents was an older container of \u201c%1\u201d than the one "
                          "Cobaltwren wrote last. It opened under the password of \u201c%1\u201d, and \u201c%1\u201d "
                          "now holds what it held.")
        .arg(name);
}

QString writtenElsewhereText(const QString& name) {
    return QStringLiteral("\u201c%1.secured\u201d in Documents was a container Cobaltwren did not write on this "
                          "computer. It opened under the password of \u201c%1\u201d, and \u201c%1\u201d now holds what "
                          "it held.")
        .arg(name);
}

QString shredRefusedText(const QString& name, bool older) {
    if (older)
        return QStringLiteral("\u201c%1.secured\u201d in Documents is an older container of \u201c%1\u201d than the "
                              "one Cobaltwren wrote last, so Cobaltwren will not shred it. Unlock \u201c%1\u201d to "
                              "take it as its container again, or put its last container back in its place, then try "
                              "again.")
            .arg(name);
    return QStringLiteral("\u201c%1.secured\u201d in Documents is a container Cobaltwren did not write, so Cobaltwren "
                          "will not shred it as that of \u201c%1\u201d. Unlock \u201c%1\u201d to take it as its "
                          "container, or put the container of \u201c%1\u201d back in its place, then try again.")
        .arg(name);
}

// The seals the settings file holds for `id`: the last one first, then the earlier ones.
QStringList storedSeals(const QString& id) {
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto bytes = reread.dataValue(OstrevelManager::containersKey);
    if (!bytes)
        return {};
    const QJsonObject record = QJsonDocument::fromJson(*bytes).object().value(id).toObject();
    QStringList seals;
    if (record.contains("seal"))
        seals.append(record.value("seal").toString());
    for (const QJsonValue& earlier : record.value("earlierSeals").toArray())
        seals.append(earlier.toString());
    return seals;
}

QString hexSealOf(const QString& path) {
    return QString::fromLatin1(Container::sealOfData(TestEnvironment::readFile(path)).toHex());
}

// What another program leaves in an item's container place: the item's own container from before its last lock
// (a backup put back), or one written by another computer (here by an independent writer of the format, whose seals
// are fixed: each case takes a vector of its own) under the item's password.
enum class PutBackWhat { older, writtenElsewhere, writtenElsewhereToo };

// The vector written elsewhere, and its password.
std::pair<QString, QString> vectorOf(PutBackWhat what) {
    if (what == PutBackWhat::writtenElsewhereToo)
        return {"v2-one-char-password", "x"};
    return {"v2-hello-1000", "correct horse"};
}

struct PutBackItem {
    ProtectedItem item;
    QByteArray putBack;     // the bytes now in the container's place
    QByteArray content;     // what they open to
    QString expectedNotice; // what an unlock of them says
};

PutBackItem itemWithPutBackContainer(PutBackWhat what, const QString& name) {
    const QString path = home() + "/" + name;
    PutBackItem made;
    openSession(kMaster);
    if (what == PutBackWhat::older) {
        TestEnvironment::writeFile(path, "yesterday\n");
        made.item = protect(path, kPassword);
        made.putBack = TestEnvironment::readFile(made.item.containerPath);
        made.content = "yesterday\n";
        openSession(kMaster);
        if (const QString error = run(engine().unlockItem(current(made.item.id)), kPassword); !error.isEmpty())
            throw std::runtime_error("unlock failed: " + error.toStdString());
        TestEnvironment::writeFile(path, "today\n");
        openSession(kMaster);
        if (const QString error = run(engine().lockItem(current(made.item.id))); !error.isEmpty())
            throw std::runtime_error("lock failed: " + error.toStdString());
        made.expectedNotice = olderText(name);
    } else {
        // The vector's password is the item's.
        const auto [vector, password] = vectorOf(what);
        TestEnvironment::writeFile(path, "this computer's\n");
        made.item = protect(path, password);
        const QString vectors = QStringLiteral(COBALTWREN_TEST_DATA) + "/container/";
        made.putBack = TestEnvironment::readFile(vectors + vector + ".secured");
        made.content = TestEnvironment::readFile(vectors + vector + ".plain");
        made.expectedNotice = writtenElsewhereText(name);
    }
    TestEnvironment::writeFile(made.item.containerPath, made.putBack);
    await(engine().refreshAvailability());
    return made;
}

} // namespace

// The item's own container from before its last lock, or one written elsewhere under its password, put back in its
// place while it is locked: unlock and remove protection open it (nothing is destroyed before its content stands at
// the item's path) and say what it was; a shred refuses it, leaving every byte and the item as they were. Once opened
// it is the item's container: the next lock writes over it.
TEST(ContainerInPlace, AContainerTheItemDidNotWriteLastOpensButIsNotShredded) {
    struct Case {
        const char* what;
        PutBackWhat putBack;
        bool remove; // remove the protection (else unlock, edit and lock again)
    };
    const std::vector<Case> cases = {
        {"older, unlock", PutBackWhat::older, false},
        {"older, remove", PutBackWhat::older, true},
        {"written elsewhere, unlock", PutBackWhat::writtenElsewhere, false},
        {"written elsewhere, remove", PutBackWhat::writtenElsewhereToo, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QString("put-back-%1.txt").arg(++n);
        const PutBackItem made = itemWithPutBackContainer(c.putBack, name);
        const ProtectedItem& item = made.item;
        const QString password = c.putBack == PutBackWhat::older ? kPassword : vectorOf(c.putBack).second;
        EXPECT_FALSE(current(item.id).isUnavailable);

        openSession(kMaster);
        EXPECT_EQ(run(engine().shredProtectedItem(current(item.id), {}), password),
                  shredRefusedText(name, c.putBack == PutBackWhat::older));
        EXPECT_TRUE(eventually([&] { return !current(item.id).isProcessing; }));
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), made.putBack);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
        EXPECT_EQ(storedPassword(item.id), password);
        expectListAgreesWithDisk();

        QSignalSpy notices(&engine(), &OstrevelManager::restoredBeside);
        openSession(kMaster);
        const QString opened = hexSealOf(item.containerPath);
        if (c.remove) {
            ASSERT_EQ(run(engine().removeProtection(current(item.id)), password), "");
            EXPECT_EQ(TestEnvironment::readFile(item.originalPath), made.content);
            EXPECT_FALSE(listed(item.id));
            EXPECT_FALSE(QFileInfo::exists(item.containerPath));
        } else {
            ASSERT_EQ(run(engine().unlockItem(current(item.id)), password), "");
            EXPECT_EQ(TestEnvironment::readFile(item.originalPath), made.content);
            // Recorded as the item's at once, with the seals before it.
            EXPECT_EQ(storedSeals(item.id).value(0), opened);
            TestEnvironment::writeFile(item.originalPath, "edited after\n");
            openSession(kMaster);
            ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
            EXPECT_EQ(Container::decryptContainer(item.containerPath, password), "edited after\n");
            EXPECT_FALSE(QFileInfo::exists(home() + "/Documents/" + name + " 2.secured"));
            EXPECT_TRUE(storedSeals(item.id).contains(opened));
        }
        ASSERT_GE(notices.size(), 1);
        EXPECT_EQ(notices[0][1].toString(), made.expectedNotice);
        expectListAgreesWithDisk();
    }
}

// A container written elsewhere that does not open under the item's password is not the item's: its unlock refuses
// and says so, and the container stays byte for byte.
TEST(ContainerInPlace, AContainerWrittenElsewhereUnderAnotherPasswordIsRefused) {
    const QString path = home() + "/notes.txt";
    TestEnvironment::writeFile(path, "the notes\n");
    const ProtectedItem item = protect(path, kPassword);
    const QByteArray elsewhere =
        TestEnvironment::readFile(QStringLiteral(COBALTWREN_TEST_DATA) + "/container/v2-hello-1000.secured");
    TestEnvironment::writeFile(item.containerPath, elsewhere);

    openSession(kMaster);
    EXPECT_EQ(
        run(engine().unlockItem(current(item.id)), kPassword),
        "\u201cnotes.txt.secured\u201d in Documents is a container Cobaltwren did not write, and it does not open "
        "with the password of \u201cnotes.txt\u201d. Put the container of \u201cnotes.txt\u201d back in its "
        "place, then try again.");
    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), elsewhere);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    expectListAgreesWithDisk();
}

namespace {

// How the list records an item's container before the start under test: not at all (an earlier version's list), or,
// for A alone, with a seal that is not spelt as this version writes it.
enum class Record { none, malformed };

// A and B protected by a child under one password, A unlocked when `unlockA`; the list's records of their containers
// then taken away, or A's spoilt. Returns A and B as stored.
std::pair<ProtectedItem, ProtectedItem> twoItemsRecordedAs(Record record, bool unlockA) {
    const auto before =
        ChildProcess::run("ContainerInPlaceChild.ProtectsTwoItemsUnderOnePassword",
                          {{"FOLDER", TestEnvironment::scratch("items")}, {"UNLOCK_A", unlockA ? "1" : "0"}});
    if (!before.passed())
        throw std::runtime_error(before.describe().toStdString());
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto stored = *ItemList::decode(*reread.dataValue(OstrevelManager::itemsKey));
    if (record == Record::none) {
        reread.remove(QLatin1String(OstrevelManager::containersKey));
    } else {
        QJsonObject records = QJsonDocument::fromJson(*reread.dataValue(OstrevelManager::containersKey)).object();
        QJsonObject a = records.value(stored[0].id).toObject();
        a.insert("seal", a.value("seal").toString().toUpper());
        records.insert(stored[0].id, a);
        reread.setValue(QLatin1String(OstrevelManager::containersKey),
                        QJsonDocument(records).toJson(QJsonDocument::Compact));
    }
    if (!reread.sync().isEmpty())
        throw std::runtime_error("the settings could not be saved");
    return {stored[0], stored[1]};
}

QCoro::Task<> start(const QString& act, const ProtectedItem& item) {
    if (act == "unlock")
        return engine().unlockItem(current(item.id));
    if (act == "shred")
        return engine().shredProtectedItem(current(item.id), {});
    return engine().removeProtection(current(item.id));
}

// A locked A, whose container's place holds `inPlace`: unlock, shred and remove protection each refuse with `refusal`
// and leave every byte and A's placeholder as they were.
void expectEveryActRefused(const ProtectedItem& a, const QByteArray& inPlace, const QString& refusal) {
    for (const QString act : {"unlock", "shred", "remove protection"}) {
        SCOPED_TRACE(act.toStdString());
        openSession(kMaster);
        EXPECT_EQ(run(start(act, a), kPassword), refusal);
        EXPECT_TRUE(eventually([&] { return !current(a.id).isProcessing; }));
        EXPECT_EQ(TestEnvironment::readFile(a.containerPath), inPlace);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(a.originalPath));
    }
}

struct FirstStartCase {
    const char* what;
    bool unlockA;
    bool restart; // B's container comes into A's place between a first start and a second
    friend void PrintTo(const FirstStartCase& c, std::ostream* out) { *out << c.what; }
};

class EarlierVersionsList : public ::testing::TestWithParam<FirstStartCase> {};

} // namespace

// An earlier version's list names no container: the first start records what stands in each place and saves it at
// once, so that B's container moved into A's place later (while the app runs, or while it is not running) is told
// apart. A's lock keeps it beside; A's unlock, removal and shred refuse it, naming B; nothing of A's or B's is lost.
TEST_P(EarlierVersionsList, RecordsItsContainersAtTheFirstStart) {
    const FirstStartCase& c = GetParam();
    const auto [a, b] = twoItemsRecordedAs(Record::none, c.unlockA);
    if (c.restart) {
        const auto first = ChildProcess::run("ContainerInPlaceChild.StartsOnce", {});
        ASSERT_TRUE(first.passed()) << qPrintable(first.describe());
    } else {
        engine();
    }
    // Recorded and saved by the first start itself.
    EXPECT_EQ(storedSeals(a.id), QStringList{hexSealOf(a.containerPath)});
    EXPECT_EQ(storedSeals(b.id), QStringList{hexSealOf(b.containerPath)});
    const QByteArray aBytes = TestEnvironment::readFile(a.containerPath);
    const QString aside = TestEnvironment::scratch("aside") + "/a.txt.secured";
    moveOver(a.containerPath, aside);
    moveOver(b.containerPath, a.containerPath);
    const QByteArray bBytes = TestEnvironment::readFile(a.containerPath);
    await(engine().refreshAvailability());

    if (c.unlockA) {
        QSignalSpy notices(&engine(), &OstrevelManager::restoredBeside);
        openSession(kMaster);
        ASSERT_EQ(run(engine().lockItem(current(a.id))), "");
        EXPECT_EQ(TestEnvironment::readFile(home() + "/Documents/a.txt 2.secured"), bBytes);
        EXPECT_EQ(Container::decryptContainer(a.containerPath, kPassword), "A today\n");
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0][1].toString(), keptText("a.txt", "was the container of \u201cb.txt\u201d"));
    } else {
        expectEveryActRefused(a, bBytes, anothersText("a.txt", "b.txt"));
        EXPECT_EQ(TestEnvironment::readFile(aside), aBytes);
    }
    expectListAgreesWithDisk();
}

INSTANTIATE_TEST_SUITE_P(ContainerInPlace, EarlierVersionsList,
                         ::testing::Values(FirstStartCase{"ALockedRunning", false, false},
                                           FirstStartCase{"AUnlockedRunning", true, false},
                                           FirstStartCase{"ALockedAfterARestart", false, true},
                                           FirstStartCase{"AUnlockedAfterARestart", true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

namespace {

struct UnreadableCase {
    const char* what;
    bool unlockA;
    bool usersFile; // a file of the user's in A's place (else B's container, linked there)
    friend void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.what; }
};

class UnreadableRecord : public ::testing::TestWithParam<UnreadableCase> {};

} // namespace

// A's record holds a seal not spelt as written (upper-case hexadecimal): it names no container, and nothing in A's
// place is taken for A's container: neither B's container nor a file of the user's that is none. A's lock keeps
// either beside, and the removal that follows leaves it; A's unlock, shred and removal refuse them.
TEST_P(UnreadableRecord, TakesNothingInThePlace) {
    const UnreadableCase& c = GetParam();
    const auto [a, b] = twoItemsRecordedAs(Record::malformed, c.unlockA);
    const QStringList spoilt = storedSeals(a.id);
    const QString aside = TestEnvironment::scratch("aside") + "/a.txt.secured";
    moveOver(a.containerPath, aside);
    if (c.usersFile)
        TestEnvironment::writeFile(a.containerPath, "a note the user saved under this name\n");
    else
        ASSERT_EQ(
            ::link(QFile::encodeName(b.containerPath).constData(), QFile::encodeName(a.containerPath).constData()), 0);
    const QByteArray inPlace = TestEnvironment::readFile(a.containerPath);
    engine();
    // Kept as it was: the start learns nothing over a record it cannot read.
    EXPECT_EQ(storedSeals(a.id), spoilt);

    if (c.unlockA) {
        openSession(kMaster);
        ASSERT_EQ(run(engine().lockItem(current(a.id))), "");
        const QString kept = home() + "/Documents/a.txt 2.secured";
        EXPECT_EQ(TestEnvironment::readFile(kept), inPlace);
        EXPECT_EQ(Container::decryptContainer(a.containerPath, kPassword), "A today\n");
        // The container A just wrote goes with its removal; the one kept beside stays.
        openSession(kMaster);
        ASSERT_EQ(run(engine().removeProtection(current(a.id)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(a.originalPath), "A today\n");
        EXPECT_FALSE(QFileInfo::exists(a.containerPath));
        EXPECT_EQ(TestEnvironment::readFile(kept), inPlace);
    } else {
        expectEveryActRefused(a, inPlace, c.usersFile ? notItsText("a.txt") : anothersText("a.txt", "b.txt"));
    }
    // B opens to its own content.
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(b.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(b.originalPath), "B's only copy\n");
    expectListAgreesWithDisk();
}

INSTANTIATE_TEST_SUITE_P(ContainerInPlace, UnreadableRecord,
                         ::testing::Values(UnreadableCase{"BsContainerALocked", false, false},
                                           UnreadableCase{"BsContainerAUnlocked", true, false},
                                           UnreadableCase{"UsersFileALocked", false, true},
                                           UnreadableCase{"UsersFileAUnlocked", true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Runs only as the child of ContainerInPlace/EarlierVersionsList: one start of the engine.
CHILD_TEST(ContainerInPlaceChild, StartsOnce) {
    engine();
}
