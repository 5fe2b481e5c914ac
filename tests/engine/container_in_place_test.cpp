// A container that another program put back in its place, or deleted, while Documents is there: a file in its place
// that opens under the item's password is the item's container, the lock of an unlocked item whose container is gone
// writes a new one, and the user is told what is true. A Documents drive really away is unavailable_drive_test's.
#include "engine/Container.h"
#include "engine/StorageLayout.h"
#include "platform/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

using namespace EngineFixture;

namespace {

const QString kPassword = QStringLiteral("Item-pass-1");
const QString kMaster = QStringLiteral("Master-pass-1");

QString home() {
    return TestEnvironment::home();
}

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

// A file in the container's place that does not open under the item's password is not its container: the lock
// writes nothing over it, says so, and the plaintext stays; the item is not taken for one on a drive away.
TEST(ContainerInPlace, AnotherFileInItsPlaceIsNotWrittenOver) {
    const QString path = home() + "/notes.txt";
    const ProtectedItem item = unlockedWithoutContainer(path);
    TestEnvironment::writeFile(item.containerPath, Container::encryptContainerData("someone else's", "Other-pass-1"));
    const QByteArray other = TestEnvironment::readFile(item.containerPath);

    openSession(kMaster);
    EXPECT_EQ(run(engine().lockItem(current(item.id))),
              "\u201cnotes.txt.secured\u201d in Documents is not the container of \u201cnotes.txt\u201d, so Cobaltwren "
              "did not write over it. Move it away, then lock again.");
    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), other);
    EXPECT_EQ(TestEnvironment::readFile(path), "today\n");
    EXPECT_TRUE(current(item.id).isMounted);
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

// Runs only as the child of ContainerInPlace.AnUnlockedItemWhoseContainerWasDeletedBeforeTheStartLocksIntoANewOne.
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
