// The idle auto-lock with the real engine while another program holds an item open for writing: the lock is
// refused, the user is told once by a desktop notification, and a later check locks the item once it is closed.

#include "auto_lock_support.h"

#include "platform/base/FaultPoints.h"
#include "services/AutoLockManager.h"
#include "support/EngineFixture.h"
#include "support/FakeDesktopServices.h"
#include "support/HeldOpenFile.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>

using namespace std::chrono_literals;
using namespace EngineFixture;

namespace {

const QString kTold = QStringLiteral(
    "\u201c\u2068notes.txt\u2069\u201d was not locked: it is open in notes-editor. Cobaltwren will try again.");

struct AutoLockOpenFileFixture : ::testing::Test {
    ManualClock clock{1000}; // a minute of idle time is 60 ms
    ScopedClock scoped{clock};
    std::shared_ptr<FakeDesktopServices> desktop = FakeDesktopServices::install();
    int lockEnds = 0; // of the item's automatic locks

    ~AutoLockOpenFileFixture() override { DesktopServices::setShared(nullptr); }

    ProtectedItem unlockedItem(const QString& name) {
        const QString path = TestEnvironment::scratch(QStringLiteral("items")) + "/" + name;
        TestEnvironment::writeFile(path, "first draft");
        const ProtectedItem item = protect(path, kPassword);
        EXPECT_EQ(run(engine().unlockItem(item), kPassword), "");
        return current(item.id);
    }

    // Idle auto-lock after one minute: while the user stays idle it checks again every minute.
    // `beforeIdle` runs once the settings are saved, just before the user goes idle.
    AutoLockManager& startIdleLock(const QString& id, const std::function<void()>& beforeIdle = {}) {
        AutoLockTest::installOfflineMonitors();
        AutoLockManager& autoLock = AutoLockManager::shared();
        QObject::connect(&LockCoordinator::shared(), &LockCoordinator::lockEnded, &LockCoordinator::shared(),
                         [this, id](const QString& ended) { lockEnds += ended == id; });
        autoLock.updateAutoLockInterval(1);
        autoLock.setAutoLockEnabled(true);
        if (beforeIdle)
            beforeIdle();
        clock.advance(60s);
        return autoLock;
    }
};

TEST_F(AutoLockOpenFileFixture, RefusedWhileHeldOpenToldOnceAndLockedAtACheckAfterItCloses) {
    const ProtectedItem item = unlockedItem(QStringLiteral("notes.txt"));
    auto editor = std::make_unique<HeldOpenFile>(item.originalPath, O_WRONLY);
    ASSERT_TRUE(editor->isHolding());
    AutoLockManager& autoLock = startIdleLock(item.id);

    // Check after check is refused; the user hears of it once.
    ASSERT_TRUE(eventually([&] { return lockEnds >= 3; }, 60000));
    EXPECT_TRUE(current(item.id).isMounted);
    EXPECT_FALSE(OstrevelManager::isPlaceholder(item.originalPath));
    ASSERT_TRUE(editor->write("saved while idle"));
    EXPECT_EQ(TestEnvironment::readFile(item.originalPath), "saved while idle");
    EXPECT_EQ(desktop->notifications, QStringList{kTold});

    editor->close();
    ASSERT_TRUE(eventually([&] { return !current(item.id).isMounted; }, 60000));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    EXPECT_EQ(desktop->notifications, QStringList{kTold});
    // Off while it is unlocked again: a check in between would lock it before the editor opens it.
    autoLock.setAutoLockEnabled(false);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(item.originalPath), "saved while idle");

    // Opened again after it was locked: a new refusal is told again.
    editor = std::make_unique<HeldOpenFile>(item.originalPath, O_RDWR);
    ASSERT_TRUE(editor->isHolding());
    const int before = lockEnds;
    autoLock.setAutoLockEnabled(true);
    ASSERT_TRUE(eventually([&] { return lockEnds >= before + 2; }, 60000));
    EXPECT_TRUE(current(item.id).isMounted);
    EXPECT_EQ(desktop->notifications, (QStringList{kTold, kTold}));
    autoLock.setAutoLockEnabled(false);
}

// Any other failure of an automatic lock stays as silent as before.
TEST_F(AutoLockOpenFileFixture, OtherFailuresAreNotTold) {
    const ProtectedItem item = unlockedItem(QStringLiteral("notes.txt"));
    // The container of the first automatic lock: the first file written once the settings are saved.
    AutoLockManager& autoLock = startIdleLock(item.id, [] { FaultPoints::arm(QStringLiteral("durable.open"), 1); });
    ASSERT_TRUE(eventually([&] { return !current(item.id).isMounted; }));
    EXPECT_TRUE(FaultPoints::fired());
    FaultPoints::disarmAll();
    EXPECT_GE(lockEnds, 2);
    EXPECT_TRUE(desktop->notifications.isEmpty());
    autoLock.setAutoLockEnabled(false);
}

} // namespace
