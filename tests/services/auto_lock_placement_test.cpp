// A lock that no user step asks for (the idle auto-lock; Lock and Quit takes the same road) acts only on what the
// item's unlock placed: a folder on the item's path swapped since (for a link to another folder holding a file of the
// same name, or by a rename-exchange with it) makes it refuse, leave the item unlocked and say so once, and both
// folders' files stay as they were. A lock the user asks for from the window is not held back by it.

#include "auto_lock_support.h"

#include "platform/base/FaultPoints.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "services/LockCoordinator.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/FakeDesktopServices.h"
#include "support/TestPasswords.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>

using namespace EngineFixture;

namespace {

QString toldText(const QString& name) {
    return QStringLiteral(
               "\u201c%1\u201d was not locked: a folder on its path was replaced since it was unlocked, so the "
               "path no longer leads to its unlocked copy. Check where it is, then lock it yourself.")
        .arg(name);
}

enum class Swap { link, exchange };

struct Placed {
    ProtectedItem item;
    QString work;  // the folder the item was unlocked in
    QString other; // another folder holding a file and a folder of the item's names
};

// "doc.txt" or the folder "Project" unlocked in <home>/work, and <home>/other holding the same names.
Placed unlockedIn(bool folder) {
    Placed placed;
    placed.work = TestEnvironment::home() + "/work";
    placed.other = TestEnvironment::home() + "/other";
    const QString name = folder ? "Project" : "doc.txt";
    const QString path = placed.work + "/" + name;
    if (folder)
        TestEnvironment::writeFile(path + "/doc.txt", "the user's own\n");
    else
        TestEnvironment::writeFile(path, "the user's own\n");
    TestEnvironment::writeFile(placed.other + "/doc.txt", "another folder's file\n");
    TestEnvironment::writeFile(placed.other + "/Project/doc.txt", "another folder's file\n");
    const ProtectedItem item = protect(path, kPassword);
    if (const QString error = run(engine().unlockItem(current(item.id)), kPassword); !error.isEmpty())
        throw std::runtime_error("unlock failed: " + error.toStdString());
    placed.item = current(item.id);
    return placed;
}

// The work folder swapped for the other one at the item's path; returns where the user's own plaintext now is.
QString swap(const Placed& placed, Swap how) {
    const QByteArray work = QFile::encodeName(placed.work);
    const QByteArray other = QFile::encodeName(placed.other);
    if (how == Swap::exchange) {
        EXPECT_EQ(::renameat2(AT_FDCWD, work.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE), 0);
        return placed.other;
    }
    const QString moved = placed.work + "-moved";
    EXPECT_EQ(::rename(work.constData(), QFile::encodeName(moved).constData()), 0);
    EXPECT_EQ(::symlink(other.constData(), work.constData()), 0);
    return moved;
}

} // namespace

TEST(AutoLockPlacement, ALockNoUserAskedForRefusesOnceThePathLeadsElsewhere) {
    AutoLockTest::installOfflineMonitors();
    auto desktop = FakeDesktopServices::install();
    struct Case {
        const char* what;
        bool folder;
        Swap how;
    };
    const std::vector<Case> cases = {
        {"file, link", false, Swap::link},
        {"file, exchange", false, Swap::exchange},
        {"folder, link", true, Swap::link},
        {"folder, exchange", true, Swap::exchange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(TestEnvironment::home() + "/work").removeRecursively();
        QDir(TestEnvironment::home() + "/work-moved").removeRecursively();
        QFile::remove(TestEnvironment::home() + "/work");
        QDir(TestEnvironment::home() + "/other").removeRecursively();
        desktop->notifications.clear();
        const Placed placed = unlockedIn(c.folder);
        const QString own = swap(placed, c.how);
        const QString name = placed.item.originalName;
        const auto before = snapshot(placed.other);
        // The files as the path now reaches them: the other folder's after a link, the user's own after an exchange.
        const auto reached = snapshot(placed.work + "/");

        // Two passes of the automatic lock: refused both times, told once.
        auto& coordinator = LockCoordinator::shared();
        for (int pass = 0; pass < 2; ++pass) {
            QSignalSpy ended(&coordinator, &LockCoordinator::allLocksEnded);
            ASSERT_EQ(coordinator.lockAllItems(), 1);
            ASSERT_TRUE(eventually([&] { return ended.size() > 0; }, 60000));
        }
        EXPECT_EQ(desktop->notifications, QStringList{toldText(name)});
        EXPECT_TRUE(current(placed.item.id).isMounted);
        EXPECT_FALSE(current(placed.item.id).isProcessing);
        const QString ownCopy = own + "/" + name;
        EXPECT_EQ(TestEnvironment::readFile(c.folder ? ownCopy + "/doc.txt" : ownCopy), "the user's own\n");
        EXPECT_EQ(snapshot(placed.work + "/"), reached);
        if (c.how == Swap::link)
            EXPECT_EQ(snapshot(placed.other), before);

        // Put back, the automatic lock locks it.
        if (c.how == Swap::exchange) {
            ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(placed.other).constData(), AT_FDCWD,
                                  QFile::encodeName(placed.work).constData(), RENAME_EXCHANGE),
                      0);
        } else {
            ASSERT_TRUE(QFile::remove(placed.work));
            ASSERT_EQ(::rename(QFile::encodeName(own).constData(), QFile::encodeName(placed.work).constData()), 0);
        }
        QSignalSpy ended(&coordinator, &LockCoordinator::allLocksEnded);
        ASSERT_EQ(coordinator.lockAllItems(), 1);
        ASSERT_TRUE(eventually([&] { return ended.size() > 0; }, 60000));
        EXPECT_FALSE(current(placed.item.id).isMounted);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(placed.item.originalPath));
        EXPECT_EQ(TestEnvironment::readFile(placed.other + "/doc.txt"), "another folder's file\n");
        EXPECT_EQ(desktop->notifications, QStringList{toldText(name)});
        ASSERT_EQ(run(engine().removeProtection(current(placed.item.id)), kPassword), "");
    }
    DesktopServices::setShared(nullptr);
}

// After a restart the record of where the unlock placed the plaintext is still there: the swap is still refused.
TEST(AutoLockPlacement, TheRecordOfWhereAnUnlockPlacedItSurvivesARestart) {
    const QString work = TestEnvironment::home() + "/work";
    const auto child = ChildProcess::run("AutoLockPlacementChild.UnlocksAnItem", {{"WORK", work}});
    ASSERT_TRUE(child.passed()) << qPrintable(child.describe());
    ASSERT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << qPrintable(child.describe());
    // The settings as the child left them, before the engine starts from them.
    SettingsStore reread(SettingsStore::shared().filePath());
    ASSERT_TRUE(reread.dataValue(OstrevelManager::itemsKey).has_value());
    ASSERT_TRUE(entryAt(work + "/doc.txt").has_value());
    const ProtectedItem item = *entryAt(work + "/doc.txt");
    ASSERT_TRUE(item.isMounted);
    Placed placed{item, work, TestEnvironment::home() + "/other"};
    TestEnvironment::writeFile(placed.other + "/doc.txt", "another folder's file\n");
    swap(placed, Swap::link);

    EXPECT_EQ(run(autoLock(item.id)), toldText("doc.txt"));
    EXPECT_TRUE(current(item.id).isMounted);
    EXPECT_EQ(TestEnvironment::readFile(placed.other + "/doc.txt"), "another folder's file\n");
    EXPECT_EQ(TestEnvironment::readFile(work + "-moved/doc.txt"), "the user's own\n");
}

namespace {

QString movedText(const QString& name, const QString& folder) {
    return QStringLiteral("\u201c%1\u201d stays unlocked: its folder \u201c%2\u201d was renamed or moved since it was "
                          "unlocked, so Cobaltwren cannot reach it there. Move the folder back to lock it.")
        .arg(name, PlatformPaths::fromHome(folder));
}

// Two passes of the automatic lock over an item it cannot lock: told once, the item still unlocked and listed so (not
// unavailable, its moved folder named), the list on disk agreeing.
void expectToldOnceAndStillUnlocked(FakeDesktopServices& desktop, const QString& id, const QString& told,
                                    const QString& folder) {
    auto& coordinator = LockCoordinator::shared();
    for (int pass = 0; pass < 2; ++pass) {
        QSignalSpy ended(&coordinator, &LockCoordinator::allLocksEnded);
        ASSERT_EQ(coordinator.lockAllItems(), 1);
        ASSERT_TRUE(eventually([&] { return ended.size() > 0; }, 60000));
    }
    EXPECT_EQ(desktop.notifications, QStringList{told});
    await(engine().refreshAvailability());
    const ProtectedItem entry = current(id);
    EXPECT_TRUE(entry.isMounted);
    EXPECT_FALSE(entry.isUnavailable);
    EXPECT_FALSE(entry.isProcessing);
    EXPECT_EQ(entry.movedFolder, folder);
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto stored = ItemList::decode(reread.dataValue(OstrevelManager::itemsKey).value_or(QByteArray()));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1);
    EXPECT_TRUE(stored->first().isMounted);
}

} // namespace

// An unlocked item whose folder was renamed since its unlock (not a drive taken away): the automatic lock leaves it
// unlocked and says so once, in the words its row and Lock and Quit use; the plaintext stays where the folder went. Put
// back, the folder's item is locked by the next pass.
TEST(AutoLockPlacement, AnItemWhoseFolderWasRenamedStaysUnlockedAndIsToldOnce) {
    AutoLockTest::installOfflineMonitors();
    auto desktop = FakeDesktopServices::install();
    const QString work = TestEnvironment::home() + "/work";
    const QString renamed = TestEnvironment::home() + "/work renamed";
    TestEnvironment::writeFile(work + "/doc.txt", "the user's own\n");
    const ProtectedItem item = protect(work + "/doc.txt", kPassword);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    ASSERT_EQ(::rename(QFile::encodeName(work).constData(), QFile::encodeName(renamed).constData()), 0);

    ASSERT_NO_FATAL_FAILURE(expectToldOnceAndStillUnlocked(*desktop, item.id, movedText("doc.txt", work), work));
    EXPECT_EQ(TestEnvironment::readFile(renamed + "/doc.txt"), "the user's own\n");

    ASSERT_EQ(::rename(QFile::encodeName(renamed).constData(), QFile::encodeName(work).constData()), 0);
    await(engine().refreshAvailability());
    EXPECT_TRUE(current(item.id).movedFolder.isEmpty());
    QSignalSpy ended(&LockCoordinator::shared(), &LockCoordinator::allLocksEnded);
    ASSERT_EQ(LockCoordinator::shared().lockAllItems(), 1);
    ASSERT_TRUE(eventually([&] { return ended.size() > 0; }, 60000));
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(work + "/doc.txt"));
    DesktopServices::setShared(nullptr);
}

// The same after a restart: the folder renamed while the app was not running, the start shows the item unlocked with
// its folder moved, and the automatic lock says so.
TEST(AutoLockPlacement, AnItemWhoseFolderWasRenamedWhileTheAppWasNotRunningIsToldOnce) {
    const QString work = TestEnvironment::home() + "/work";
    const auto child = ChildProcess::run("AutoLockPlacementChild.UnlocksAnItem", {{"WORK", work}});
    ASSERT_TRUE(child.passed()) << qPrintable(child.describe());
    ASSERT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << qPrintable(child.describe());
    const QString renamed = TestEnvironment::home() + "/elsewhere/work";
    ASSERT_TRUE(QDir().mkpath(TestEnvironment::home() + "/elsewhere"));
    ASSERT_EQ(::rename(QFile::encodeName(work).constData(), QFile::encodeName(renamed).constData()), 0);
    AutoLockTest::installOfflineMonitors();
    auto desktop = FakeDesktopServices::install();
    // The settings as the child left them, before the engine starts from them.
    SettingsStore reread(SettingsStore::shared().filePath());
    ASSERT_TRUE(reread.dataValue(OstrevelManager::itemsKey).has_value());

    const auto started = entryAt(work + "/doc.txt");
    ASSERT_TRUE(started.has_value());
    EXPECT_FALSE(started->isUnavailable);
    EXPECT_EQ(started->movedFolder, work);
    ASSERT_NO_FATAL_FAILURE(expectToldOnceAndStillUnlocked(*desktop, started->id, movedText("doc.txt", work), work));
    EXPECT_EQ(TestEnvironment::readFile(renamed + "/doc.txt"), "the user's own\n");
    DesktopServices::setShared(nullptr);
}

// Runs only as the child of the restart tests above.
CHILD_TEST(AutoLockPlacementChild, UnlocksAnItem) {
    const QString path = qEnvironmentVariable("WORK") + "/doc.txt";
    TestEnvironment::writeFile(path, "the user's own\n");
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
}

// A pass of the automatic lock goes through the engine's one way in, once for each unlocked item, and seals them.
TEST(AutoLockPlacement, APassLetsEachUnlockedItemInOnce) {
    QStringList paths;
    for (const QString name : {"a.txt", "b.txt"}) {
        const QString path = TestEnvironment::home() + "/" + name;
        TestEnvironment::writeFile(path, "the user's own\n");
        const ProtectedItem item = protect(path, kPassword);
        ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
        paths << path;
    }
    LockCoordinator coordinator(engine());
    FaultPoints::arm("entry.look", 0);
    EXPECT_EQ(coordinator.lockAllItems(), 2);
    ASSERT_TRUE(eventually([&] { return !coordinator.hasLocksInFlight(); }));
    const int looks = FaultPoints::hits("entry.look");
    FaultPoints::disarmAll();
    EXPECT_EQ(looks, 2);
    for (const QString& path : std::as_const(paths)) {
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        EXPECT_FALSE(entryAt(path)->isMounted);
    }
}
