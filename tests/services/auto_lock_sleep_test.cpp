// Sleep with the real engine and keychain: logind (python3-dbusmock) on a private bus announces the sleep, and our
// delay inhibitor must hold it until every unlocked item is sealed.

#include "auto_lock_support.h"

#include "platform/base/FaultPoints.h"
#include "platform/base/OneShot.h"
#include "services/AutoLockManager.h"
#include "services/SmartAutoLockManager.h"
#include "support/EngineFixture.h"
#include "support/SeededItems.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"

#include <QElapsedTimer>
#include <QHash>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace EngineFixture;
using AutoLockTest::kOurInhibitor;
using AutoLockTest::Logind;

namespace {

struct SleepFixture : ::testing::Test {
    Logind logind;
    SessionMonitor* monitor = nullptr;
    QList<ProtectedItem> items;
    QHash<QString, QByteArray> contents; // by path

    void SetUp() override {
        ASSERT_TRUE(logind.start()) << "dbus-daemon or python3-dbusmock did not start";
        monitor = new SessionMonitor(logind.system.connect(QStringLiteral("monitor")),
                                     logind.session.connect(QStringLiteral("monitor")));
        SessionMonitor::setShared(monitor);
        IdleMonitor::setShared(new IdleMonitor(QDBusConnection(QStringLiteral("none")), QString()));
    }

    // Three protected, unlocked files; the last one large enough that sealing it takes a while.
    void unlockedItems(qsizetype largeSize = 24 * 1024 * 1024) {
        const QString folder = TestEnvironment::scratch(QStringLiteral("items"));
        const QList<QPair<QString, QByteArray>> files = {
            {QStringLiteral("notes.txt"), QByteArray("short notes\n")},
            {QStringLiteral("plan.md"), QByteArray("# plan\n").repeated(200)},
            {QStringLiteral("large.bin"), QByteArray(largeSize, 'x')},
        };
        for (const auto& [name, data] : files) {
            const QString path = folder + QLatin1Char('/') + name;
            TestEnvironment::writeFile(path, data);
            contents.insert(path, data);
            const ProtectedItem item = protect(path, kPassword);
            ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
            items.append(*entryAt(path));
            ASSERT_TRUE(items.last().isMounted);
        }
    }

    // Both managers on, and lock on sleep.
    void startManagers() {
        AutoLockManager& autoLock = AutoLockManager::shared();
        autoLock.setAutoLockEnabled(true);
        autoLock.updateLockOnSleep(true);
        SmartAutoLockManager::shared().setEnabled(true);
        ASSERT_TRUE(eventually([&] { return logind.inhibitors() == QStringList{kOurInhibitor}; }));
        ASSERT_TRUE(eventually([&] { return !monitor->sessionPath().isEmpty(); }));
    }

    // Every item locked: its placeholder at its path, its list entry locked, and a container that opens with its
    // stored password to the content it had.
    void expectSealed(const ProtectedItem& item) {
        SCOPED_TRACE(item.originalName.toStdString());
        EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
        const auto entry = entryAt(item.originalPath);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->isMounted);
        EXPECT_FALSE(entry->isProcessing);
        EXPECT_EQ(Container::decryptContainer(entry->originalBackupPath, storedPassword(entry->id)),
                  contents.value(item.originalPath));
    }
};

TEST_F(SleepFixture, SleepWaitsForEveryLockThenWakeTakesANewInhibitor) {
    ManualClock clock(1); // real durations: the 30-second time-out must not cut the wait short
    ScopedClock scoped(clock);
    unlockedItems();
    startManagers();
    // Count the seals per item behind the engine's lock.
    LockCoordinator& coordinator = LockCoordinator::shared();
    QHash<QString, int> sealed;
    OstrevelManager* manager = &engine();
    coordinator.setLockFunction([&sealed, manager](ProtectedItem item) {
        ++sealed[item.id];
        return autoLock(item.id);
    });

    // A screen lock arrives with the sleep: the two passes must not seal any item twice.
    logind.service->call(logind.sessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
    logind.prepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return coordinator.hasLocksInFlight(); }));
    EXPECT_EQ(logind.inhibitors(), QStringList{kOurInhibitor});

    ASSERT_TRUE(eventually([&] { return logind.inhibitors().isEmpty(); }, 60000));
    EXPECT_FALSE(coordinator.hasLocksInFlight());
    for (const ProtectedItem& item : std::as_const(items)) {
        expectSealed(item);
        EXPECT_EQ(sealed.value(item.id), 1);
    }

    clock.advance(2h);
    logind.prepareForSleep(false);
    ASSERT_TRUE(eventually([&] { return logind.inhibitors() == QStringList{kOurInhibitor}; }));
    ASSERT_TRUE(AutoLockManager::shared().inactivityDeadline());
    EXPECT_EQ(*AutoLockManager::shared().inactivityDeadline(), clock.now().addSecs(5 * 60));
}

TEST_F(SleepFixture, ALockHeldOpenReleasesTheSleepAtTheTimeOutNotBefore) {
    ManualClock clock(100); // the 30-second time-out is 300 ms
    ScopedClock scoped(clock);
    SeededItems::seed({SeededItems::make(QStringLiteral("held.txt"), true)});
    startManagers();
    LockCoordinator& coordinator = LockCoordinator::shared();
    OneShot<bool> release;
    coordinator.setLockFunction([release](ProtectedItem) -> QCoro::Task<> { co_await release.wait(); });
    QElapsedTimer elapsed;
    QObject::connect(monitor, &SessionMonitor::aboutToSleep, [&] { elapsed.start(); });

    logind.prepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return elapsed.isValid(); }));
    QTest::qWait(150);
    // Still held, unless a busy machine let the time-out pass meanwhile (its release needs this thread, idle since).
    if (elapsed.elapsed() < 250) {
        EXPECT_EQ(logind.inhibitors(), QStringList{kOurInhibitor});
    }
    ASSERT_TRUE(eventually([&] { return logind.inhibitors().isEmpty(); }, 5000));
    EXPECT_GE(elapsed.elapsed(), 300);
    EXPECT_TRUE(coordinator.hasLocksInFlight());
    release.fulfil(true);
    ASSERT_TRUE(eventually([&] { return !coordinator.hasLocksInFlight(); }));
}

// One of three locks fails (its new container cannot be created): the other two are sealed, the failed one stays
// unlocked with its content untouched, and nothing is shown.
TEST_F(SleepFixture, OneFailingLockLeavesTheOthersLocked) {
    unlockedItems(1024 * 1024);
    startManagers();
    FaultPoints::arm(QStringLiteral("durable.open"), 1); // the first container to be written
    logind.prepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return logind.inhibitors().isEmpty(); }, 60000));
    EXPECT_TRUE(FaultPoints::fired());
    FaultPoints::disarmAll();
    int stillUnlocked = 0;
    for (const ProtectedItem& item : std::as_const(items)) {
        const auto entry = entryAt(item.originalPath);
        ASSERT_TRUE(entry);
        if (entry->isMounted) {
            ++stillUnlocked;
            EXPECT_FALSE(entry->isProcessing);
            EXPECT_EQ(TestEnvironment::readFile(item.originalPath), contents.value(item.originalPath));
        } else {
            expectSealed(item);
        }
    }
    EXPECT_EQ(stillUnlocked, 1);
    EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
}

} // namespace
