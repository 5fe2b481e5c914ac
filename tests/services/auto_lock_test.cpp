// The idle and sleep auto-lock: settings, throttle, idle timer, sleep and wake, against a clock the test moves.
// Locks are recorded (the engine's real locks are in auto_lock_sleep_test.cpp).

#include "auto_lock_support.h"

#include "platform/base/OneShot.h"
#include "platform/store/SettingsStore.h"
#include "services/AutoLockManager.h"
#include "support/Await.h"
#include "support/SeededItems.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using AutoLockTest::LockRecorder;

namespace {

struct AutoLockFixture : ::testing::Test {
    ManualClock clock;
    ScopedClock scoped{clock};
    LockRecorder recorder;
    QList<ProtectedItem> items;

    // Two unlocked items and a locked one, stored before the engine loads them.
    void seedItems(bool withUnlocked = true) {
        items = {SeededItems::make(QStringLiteral("a.txt"), withUnlocked),
                 SeededItems::make(QStringLiteral("b.txt"), false),
                 SeededItems::make(QStringLiteral("c.txt"), withUnlocked)};
        SeededItems::seed(items);
    }

    AutoLockManager& manager() {
        AutoLockTest::installOfflineMonitors();
        AutoLockManager& manager = AutoLockManager::shared();
        recorder.install(LockCoordinator::shared());
        return manager;
    }

    QStringList unlockedIds() const {
        QStringList ids;
        for (const auto& item : items) {
            if (item.isMounted)
                ids.append(item.id);
        }
        return ids;
    }

    static void settle() { QTest::qWait(20); }
};

TEST_F(AutoLockFixture, FreshInstallIsOffWithDefaults) {
    AutoLockManager& autoLock = manager();
    EXPECT_FALSE(autoLock.isAutoLockEnabled());
    EXPECT_FALSE(autoLock.isMonitoring());
    EXPECT_EQ(autoLock.autoLockMinutes(), 5);
    EXPECT_EQ(autoLock.getEffectiveAutoLockMinutes(), 5);
    EXPECT_FALSE(autoLock.lockOnSleep());
    EXPECT_FALSE(autoLock.isInactivityTimerPending());
    EXPECT_EQ(autoLock.lastActivityTime(), clock.now());
}

TEST_F(AutoLockFixture, StoredSwitchArmsTheTimerAtCreation) {
    SettingsStore::shared().setValue(QStringLiteral("isAutoLockEnabled"), true);
    SettingsStore::shared().setValue(QStringLiteral("autoLockMinutes"), 7);
    SettingsStore::shared().setValue(QStringLiteral("lockOnSleep"), true);
    AutoLockManager& autoLock = manager();
    EXPECT_TRUE(autoLock.isMonitoring());
    EXPECT_EQ(autoLock.autoLockMinutes(), 7);
    EXPECT_TRUE(autoLock.lockOnSleep());
    ASSERT_TRUE(autoLock.inactivityDeadline());
    EXPECT_EQ(*autoLock.inactivityDeadline(), clock.now().addSecs(7 * 60));
}

// Every write of "autoLockMinutes", by whoever, is read again by the creation rule and re-arms at once.
TEST_F(AutoLockFixture, StoredMinutesReadRules) {
    AutoLockManager& autoLock = manager();
    autoLock.setAutoLockEnabled(true);
    struct Row {
        const char* what;
        std::optional<QVariant> stored;
        qint64 minutes;
        bool timer;
    };
    const Row rows[] = {
        {"seven", QVariant(7), 7, true},
        {"zero", QVariant(0), 5, true},
        {"negative", QVariant(-3), -3, false},
        {"text", QVariant(QStringLiteral("ten")), 5, true},
        {"fraction", QVariant(QStringLiteral("2.5")), 5, true},
        {"absent", std::nullopt, 5, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clock.advance(1s);
        if (row.stored)
            SettingsStore::shared().setValue(QStringLiteral("autoLockMinutes"), *row.stored);
        else
            SettingsStore::shared().remove(QStringLiteral("autoLockMinutes"));
        EXPECT_EQ(autoLock.autoLockMinutes(), row.minutes);
        EXPECT_EQ(autoLock.isInactivityTimerPending(), row.timer);
        if (row.timer) {
            ASSERT_TRUE(autoLock.inactivityDeadline());
            EXPECT_EQ(*autoLock.inactivityDeadline(), clock.now().addSecs(row.minutes * 60));
        }
    }
}

TEST_F(AutoLockFixture, LockOnSleepFollowsEveryWriter) {
    AutoLockManager& autoLock = manager();
    SettingsStore::shared().setValue(QStringLiteral("lockOnSleep"), true);
    EXPECT_TRUE(autoLock.lockOnSleep());
    autoLock.updateLockOnSleep(false);
    EXPECT_FALSE(autoLock.lockOnSleep());
    EXPECT_EQ(SettingsStore::shared().boolValue(QStringLiteral("lockOnSleep")), false);
    EXPECT_FALSE(autoLock.isInactivityTimerPending());
}

TEST_F(AutoLockFixture, InputThrottle) {
    AutoLockManager& autoLock = manager();
    autoLock.setAutoLockEnabled(true);
    const QDateTime created = clock.now();
    struct Step {
        std::chrono::milliseconds at; // after creation
        std::chrono::milliseconds expected;
    };
    // Input in the first 10 s is ignored; 10.0 s after the last accepted input is accepted; 5 s after is not.
    const Step steps[] = {{5s, 0s}, {9999ms, 0s}, {10s, 10s}, {15s, 10s}, {20s, 20s}, {90s, 90s}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        clock.set(created.addMSecs(step.at.count()));
        const auto deadlineBefore = autoLock.inactivityDeadline();
        autoLock.handleUserActivity();
        EXPECT_EQ(autoLock.lastActivityTime(), created.addMSecs(step.expected.count()));
        if (step.at == step.expected)
            EXPECT_EQ(autoLock.inactivityDeadline(), clock.now().addSecs(5 * 60));
        else
            EXPECT_EQ(autoLock.inactivityDeadline(), deadlineBefore);
    }
}

TEST_F(AutoLockFixture, OneIdleMinuteLocksEveryUnlockedItemOnceAndReArms) {
    seedItems();
    AutoLockManager& autoLock = manager();
    autoLock.updateAutoLockInterval(1);
    autoLock.setAutoLockEnabled(true);
    clock.advance(60s);
    ASSERT_TRUE(eventually([&] { return !recorder.locked.isEmpty(); }, 5000));
    EXPECT_EQ(recorder.locked, unlockedIds());
    ASSERT_TRUE(autoLock.inactivityDeadline());
    EXPECT_EQ(*autoLock.inactivityDeadline(), clock.now().addSecs(60));
    EXPECT_TRUE(autoLock.isInactivityTimerPending());
}

TEST_F(AutoLockFixture, IdleCheckWithNothingUnlockedOnlyReArms) {
    seedItems(false);
    AutoLockManager& autoLock = manager();
    autoLock.updateAutoLockInterval(1);
    autoLock.setAutoLockEnabled(true);
    clock.advance(60s);
    const QDateTime firstDeadline = *autoLock.inactivityDeadline();
    clock.advance(1s); // the re-arm after the check is told apart by its deadline
    ASSERT_TRUE(eventually([&] { return autoLock.inactivityDeadline() != firstDeadline; }, 5000));
    EXPECT_TRUE(recorder.locked.isEmpty());
    EXPECT_TRUE(autoLock.isInactivityTimerPending());
}

// A timer that comes early (a coarse one may come seconds early) finds the user not idle long enough: the check
// waits for what is left, so the lock comes m minutes after the last input, not a whole period later.
TEST_F(AutoLockFixture, EarlyCheckWaitsForWhatIsLeftAndLocksOnTime) {
    seedItems();
    AutoLockManager& autoLock = manager();
    autoLock.setAutoLockEnabled(true);
    struct Row {
        qint64 minutes;
        std::chrono::milliseconds checkAt; // after the last input
        std::chrono::milliseconds wait;    // the re-arm
    };
    const Row rows[] = {
        {1, 57s, 3s},     // 5 % early
        {5, 285s, 15s},   // 5 % early
        {1, 59900ms, 1s}, // never less than a second
        {2, -30s, 2min},  // the clock set back: a whole period
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.minutes << " min, check at " << row.checkAt.count() << " ms");
        autoLock.updateAutoLockInterval(row.minutes);
        clock.advance(20s); // past the input throttle
        autoLock.handleUserActivity();
        const QDateTime lastInput = clock.now();
        ASSERT_EQ(autoLock.lastActivityTime(), lastInput);
        const qsizetype locksBefore = recorder.locked.size();
        clock.requested.clear();
        clock.set(lastInput.addMSecs(row.checkAt.count()));
        // The check runs when the timer fires (m minutes shortened by the clock) and re-arms for the rest.
        ASSERT_TRUE(eventually([&] { return clock.requested.contains(row.wait); }, 5000));
        EXPECT_EQ(recorder.locked.size(), locksBefore) << "not idle long enough";
        ASSERT_TRUE(autoLock.inactivityDeadline());
        EXPECT_EQ(*autoLock.inactivityDeadline(), clock.now().addMSecs(row.wait.count()));
        if (row.checkAt < 0s)
            continue;
        // At m minutes the next check locks, and the one after it is a whole period away.
        clock.set(lastInput.addSecs(row.minutes * 60));
        ASSERT_TRUE(eventually([&] { return recorder.locked.size() > locksBefore; }, 5000));
        EXPECT_EQ(recorder.locked.mid(locksBefore), unlockedIds());
        EXPECT_EQ(*autoLock.inactivityDeadline(), clock.now().addSecs(row.minutes * 60));
    }
}

TEST_F(AutoLockFixture, IntervalChangedWhileIdleStartsAFullNewInterval) {
    seedItems();
    AutoLockManager& autoLock = manager();
    autoLock.setAutoLockEnabled(true);
    clock.advance(10min); // idle longer than either interval, but the timer has not fired
    // The new interval is armed at its real length, so that no check can come while the change settles, however slow
    // the machine.
    clock.setScale(1);
    autoLock.updateAutoLockInterval(2);
    settle();
    EXPECT_TRUE(recorder.locked.isEmpty());
    EXPECT_EQ(autoLock.autoLockMinutes(), 2);
    EXPECT_EQ(SettingsStore::shared().intValue(QStringLiteral("autoLockMinutes")), 2);
    EXPECT_EQ(*autoLock.inactivityDeadline(), clock.now().addSecs(120));
}

TEST_F(AutoLockFixture, IntervalBelowOneChangesNothing) {
    AutoLockManager& autoLock = manager();
    autoLock.updateAutoLockInterval(3);
    autoLock.setAutoLockEnabled(true);
    const auto deadline = autoLock.inactivityDeadline();
    clock.advance(30s);
    for (qint64 minutes : {0, -1}) {
        autoLock.updateAutoLockInterval(minutes);
        EXPECT_EQ(autoLock.autoLockMinutes(), 3);
        EXPECT_EQ(SettingsStore::shared().intValue(QStringLiteral("autoLockMinutes")), 3);
        EXPECT_EQ(autoLock.inactivityDeadline(), deadline);
        EXPECT_TRUE(autoLock.isInactivityTimerPending());
    }
}

TEST_F(AutoLockFixture, SwitchedOffWithATimerPendingNoCheckRuns) {
    seedItems();
    AutoLockManager& autoLock = manager();
    autoLock.updateAutoLockInterval(1);
    autoLock.setAutoLockEnabled(true);
    autoLock.setAutoLockEnabled(false);
    EXPECT_FALSE(autoLock.isMonitoring());
    EXPECT_FALSE(autoLock.isInactivityTimerPending());
    EXPECT_EQ(SettingsStore::shared().boolValue(QStringLiteral("isAutoLockEnabled")), false);
    clock.advance(2min);
    QTest::qWait(300);
    EXPECT_TRUE(recorder.locked.isEmpty());
    // Input and minute changes while off arm nothing.
    clock.advance(20s);
    autoLock.handleUserActivity();
    SettingsStore::shared().setValue(QStringLiteral("autoLockMinutes"), 4);
    EXPECT_FALSE(autoLock.isInactivityTimerPending());
}

TEST_F(AutoLockFixture, SleepLocksOnlyWithLockOnSleep) {
    seedItems();
    AutoLockManager& autoLock = manager();
    struct Row {
        bool lockOnSleep;
        bool autoLock;
        bool locks;
    };
    const Row rows[] = {{true, false, true}, {true, true, true}, {false, true, false}, {false, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "lockOnSleep " << row.lockOnSleep << ", auto-lock " << row.autoLock);
        recorder.locked.clear();
        autoLock.updateLockOnSleep(row.lockOnSleep);
        autoLock.setAutoLockEnabled(row.autoLock);
        emit SessionMonitor::shared().aboutToSleep();
        settle();
        EXPECT_EQ(recorder.locked, row.locks ? unlockedIds() : QStringList());
    }
}

TEST_F(AutoLockFixture, WakeLocksNothingAndStartsAFullInterval) {
    seedItems();
    AutoLockManager& autoLock = manager();
    autoLock.updateAutoLockInterval(1);
    autoLock.setAutoLockEnabled(true);
    const QDateTime lastInput = autoLock.lastActivityTime();
    emit SessionMonitor::shared().aboutToSleep(); // lock on sleep is off
    clock.advance(3h);
    // The interval armed at the wake runs at its real length, so that no check can come while the wake's own work
    // settles, however slow the machine.
    clock.setScale(1);
    emit SessionMonitor::shared().woke();
    settle();
    EXPECT_TRUE(recorder.locked.isEmpty());
    EXPECT_EQ(autoLock.lastActivityTime(), lastInput);
    EXPECT_EQ(*autoLock.inactivityDeadline(), clock.now().addSecs(60));
    EXPECT_TRUE(autoLock.isInactivityTimerPending());
    // The first check after the wake counts the sleep as idle time.
    autoLock.checkInactivity();
    ASSERT_TRUE(eventually([&] { return !recorder.locked.isEmpty(); }, 5000));
    EXPECT_EQ(recorder.locked, unlockedIds());
}

TEST_F(AutoLockFixture, FailedLockIsSilentAndTheOthersGoOn) {
    seedItems();
    AutoLockManager& autoLock = manager();
    recorder.failing = {unlockedIds().first()};
    autoLock.updateLockOnSleep(true);
    emit SessionMonitor::shared().aboutToSleep();
    settle();
    EXPECT_EQ(recorder.locked, unlockedIds());
    EXPECT_FALSE(LockCoordinator::shared().hasLocksInFlight());
}

// A second pass while a lock is in flight joins it: the item is never locked twice.
TEST_F(AutoLockFixture, PassJoinsLocksInFlight) {
    seedItems();
    manager();
    LockCoordinator& coordinator = LockCoordinator::shared();
    OneShot<bool> release;
    QStringList started;
    coordinator.setLockFunction([&](ProtectedItem item) -> QCoro::Task<> {
        started.append(item.id);
        co_await release.wait();
    });
    EXPECT_EQ(coordinator.lockAllItems(), 2);
    EXPECT_EQ(coordinator.lockAllItems(), 0);
    EXPECT_EQ(started, unlockedIds());
    EXPECT_EQ(coordinator.locksInFlight(), 2);
    bool ended = false;
    QObject::connect(&coordinator, &LockCoordinator::allLocksEnded, [&] { ended = true; });
    release.fulfil(true);
    ASSERT_TRUE(eventually([&] { return ended; }));
    EXPECT_FALSE(coordinator.hasLocksInFlight());
}

} // namespace
