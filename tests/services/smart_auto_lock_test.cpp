// Smart auto-lock: the stored rules record and the four events against the switch and each rule, through logind
// and the screen saver of python3-dbusmock on buses of the test's own. Locks are recorded.

#include "auto_lock_support.h"

#include "platform/store/SettingsStore.h"
#include "services/SmartAutoLockManager.h"
#include "support/Await.h"
#include "support/SeededItems.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using AutoLockTest::LockRecorder;
using AutoLockTest::Logind;

namespace {

// Sets each of the eight members by hand. A new member needs a line here and a name in the key
// list of the round-trip test; left at its default in both records, it could be lost in coding
// without a failure.
SmartAutoLockRules changedRules() {
    SmartAutoLockRules rules;
    rules.lockOnSleep = false;
    rules.lockOnLogout = false;
    rules.lockOnUserSwitch = false;
    rules.lockOnScreenSaver = true;
    rules.lockOnSystemLock = false;
    rules.enhancedIdleDetection = false;
    rules.idleThresholdMinutes = 42;
    rules.exceptions = {QStringLiteral("/home/a"), QStringLiteral("b")};
    return rules;
}

TEST(SmartAutoLockRules, RoundTripWithEveryMember) {
    // The second record guards against a decoder that merely returns the defaults, which the first
    // alone would not notice.
    for (const SmartAutoLockRules& rules : {SmartAutoLockRules{}, changedRules()}) {
        const QByteArray bytes = rules.encode();
        EXPECT_EQ(SmartAutoLockRules::decode(bytes), rules);
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. It must match
        // exactly: a missing, renamed or added member fails.
        EXPECT_EQ(object.keys(),
                  (QStringList{"enhancedIdleDetection", "exceptions", "idleThresholdMinutes", "lockOnLogout",
                               "lockOnScreenSaver", "lockOnSleep", "lockOnSystemLock", "lockOnUserSwitch"}));
    }
    // Other members are ignored; the order of members does not matter.
    QJsonObject object = changedRules().toJson();
    // An unknown member must not spoil the record, so one written with extra fields can still be
    // read.
    object.insert(QStringLiteral("later"), QStringLiteral("field"));
    EXPECT_EQ(SmartAutoLockRules::decode(QJsonDocument(object).toJson()), changedRules());
}

// A record is taken whole or not at all. Most rows spoil a single member of a good record, so the
// rejection can be traced to that one defect: 5.5 minutes isn't rounded and a rule given as 1
// isn't read as true.
TEST(SmartAutoLockRules, BadRecordsDoNotDecode) {
    const QJsonObject good = SmartAutoLockRules{}.toJson();
    const auto without = [&](const char* member) {
        QJsonObject object = good;
        object.remove(QLatin1String(member));
        return QJsonDocument(object).toJson();
    };
    // Inserting under an existing name replaces its value, so the other members stay good.
    const auto with = [&](const char* member, const QJsonValue& value) {
        QJsonObject object = good;
        object.insert(QLatin1String(member), value);
        return QJsonDocument(object).toJson();
    };
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"no exceptions", without("exceptions")},
        {"no lockOnSleep", without("lockOnSleep")},
        {"minutes as a string", with("idleThresholdMinutes", QStringLiteral("5"))},
        {"minutes as a fraction", with("idleThresholdMinutes", 5.5)},
        {"a rule as a number", with("lockOnSystemLock", 1)},
        {"a rule as null", with("lockOnUserSwitch", QJsonValue::Null)},
        {"exceptions holding a number", with("exceptions", QJsonArray{QStringLiteral("a"), 3})},
        {"exceptions as a string", with("exceptions", QStringLiteral("a"))},
        {"a top-level array", QByteArray("[") + QJsonDocument(good).toJson() + "]"},
        {"not JSON", QByteArray("lockOnSleep=true")},
        {"empty", QByteArray()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // This tests whether a record was decoded at all, not the values of its rules.
        EXPECT_FALSE(SmartAutoLockRules::decode(row.bytes));
    }
}

struct SmartFixture : ::testing::Test {
    LockRecorder recorder;
    QList<ProtectedItem> items;

    // The order matters: the monitors are in place before the manager is first asked for, and the
    // recorder is installed before any test acts. Settings a test wants read must be stored before
    // this call, because the manager reads them when it is created.
    SmartAutoLockManager& offlineManager() {
        AutoLockTest::installOfflineMonitors();
        SmartAutoLockManager& manager = SmartAutoLockManager::shared();
        recorder.install(LockCoordinator::shared());
        return manager;
    }
};

TEST_F(SmartFixture, FreshInstallIsOffWithTheDefaultRules) {
    SmartAutoLockManager& manager = offlineManager();
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_EQ(manager.rules(), SmartAutoLockRules{});
    // Falling back to the default rules must not write them to the store.
    EXPECT_FALSE(SettingsStore::shared().contains(QStringLiteral("smartAutoLockRules")));
}

TEST_F(SmartFixture, StoredSettingsAreReadAtCreationAndEveryChangeIsStored) {
    SettingsStore::shared().setValue(QStringLiteral("smartAutoLockEnabled"), true);
    SettingsStore::shared().setValue(QStringLiteral("smartAutoLockRules"), changedRules().encode());
    SmartAutoLockManager& manager = offlineManager();
    EXPECT_TRUE(manager.isEnabled());
    EXPECT_EQ(manager.rules(), changedRules());

    // Works on a copy, so nothing changes in the manager until updateRules() is called.
    SmartAutoLockRules rules = manager.rules();
    rules.lockOnSystemLock = true;
    manager.updateRules(rules);
    manager.setEnabled(false);
    EXPECT_EQ(manager.rules(), rules);
    // Read from the store and not from the manager, which shows that the change was saved and not
    // only kept in memory.
    EXPECT_EQ(SmartAutoLockRules::decode(*SettingsStore::shared().dataValue(QStringLiteral("smartAutoLockRules"))),
              rules);
    EXPECT_EQ(SettingsStore::shared().boolValue(QStringLiteral("smartAutoLockEnabled")), false);
}

TEST_F(SmartFixture, AnUnreadableRecordGivesTheDefaultsAndStaysStored) {
    // Valid JSON, but with members missing and the minutes as a string. Its readable lockOnSleep
    // must not be used either, so the rules equal the full defaults.
    const QByteArray stored = R"({"lockOnSleep":false,"idleThresholdMinutes":"5"})";
    SettingsStore::shared().setValue(QStringLiteral("smartAutoLockEnabled"), true);
    SettingsStore::shared().setValue(QStringLiteral("smartAutoLockRules"), stored);
    SmartAutoLockManager& manager = offlineManager();
    EXPECT_EQ(manager.rules(), SmartAutoLockRules{});
    // The switch is stored under its own key and survives the unreadable rules.
    EXPECT_TRUE(manager.isEnabled());
    // The bytes stay untouched, so merely starting the application doesn't replace a record it
    // can't read.
    EXPECT_EQ(SettingsStore::shared().dataValue(QStringLiteral("smartAutoLockRules")), stored);
}

// Each event through the mocks, against the switch and its rule.
TEST_F(SmartFixture, EventsAgainstSwitchAndRules) {
    // The first and third items are unlocked and the second is locked, so a lock event must report
    // exactly a and c.
    items = {SeededItems::make(QStringLiteral("a.txt"), true), SeededItems::make(QStringLiteral("b.txt"), false),
             SeededItems::make(QStringLiteral("c.txt"), true)};
    SeededItems::seed(items);
    const QStringList unlocked{items[0].id, items[2].id};

    Logind logind;
    ASSERT_TRUE(logind.start());
    auto gnome = DbusMock::Service::fromTemplate(logind.session, QStringLiteral("gnome_screensaver"),
                                                 QStringLiteral("org.gnome.ScreenSaver"));
    ASSERT_TRUE(gnome->isRunning());
    // The monitors have to be shared before SmartAutoLockManager::shared() is called below, so
    // that the manager works with the mocked buses.
    auto* monitor = new SessionMonitor(logind.system.connect(QStringLiteral("monitor")),
                                       logind.session.connect(QStringLiteral("monitor")));
    SessionMonitor::setShared(monitor);
    // A connection name that was never opened gives a disconnected bus, which keeps idle time from
    // adding locks of its own.
    IdleMonitor::setShared(new IdleMonitor(QDBusConnection(QStringLiteral("none")), QString()));
    SmartAutoLockManager& manager = SmartAutoLockManager::shared();
    recorder.install(LockCoordinator::shared());
    // The monitor finds its session and takes its sleep inhibitor asynchronously. An event fired
    // before that could go unnoticed.
    ASSERT_TRUE(eventually([&] { return !monitor->sessionPath().isEmpty() && monitor->hasSleepInhibitor(); }));

    const QString session = logind.sessionPath;
    const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
    const auto saver = [&](bool on) {
        gnome->call(QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                    QStringLiteral("SetActive"), {on});
    };
    // Lives outside the loops because each session event flips it from where the last one left it.
    bool sessionActive = true;
    const auto active = [&](bool on) {
        logind.service->updateProperties(session, sessionInterface, {{QStringLiteral("Active"), on}});
    };
    struct Event {
        const char* name;
        // Points at the rule that governs the event, so one loop can switch any of them.
        bool SmartAutoLockRules::*rule;
        std::function<void()> fire;  // the event
        std::function<void()> after; // back to the state before it, locking nothing
    };
    const Event events[] = {
        {"sleep", &SmartAutoLockRules::lockOnSleep, [&] { logind.prepareForSleep(true); },
         [&] { logind.prepareForSleep(false); }},
        // Resigns, becomes active again, resigns: both directions are a session change.
        {"session switch", &SmartAutoLockRules::lockOnUserSwitch,
         [&] {
             sessionActive = !sessionActive;
             active(sessionActive);
         },
         [] {}},
        {"screen lock", &SmartAutoLockRules::lockOnSystemLock,
         [&] { logind.service->call(session, sessionInterface, QStringLiteral("Lock")); },
         [&] { logind.service->call(session, sessionInterface, QStringLiteral("Unlock")); }},
        {"screen saver", &SmartAutoLockRules::lockOnScreenSaver, [&] { saver(true); }, [&] { saver(false); }},
    };
    struct Setting {
        bool enabled;
        bool rule;
    };
    for (const Event& event : events) {
        // With the switch off the rule is on, and the reverse, so each is shown to block the lock
        // by itself; the third setting lets it through. For the session switch these three runs go
        // inactive, active, inactive.
        for (const Setting setting : {Setting{false, true}, Setting{true, false}, Setting{true, true}}) {
            SCOPED_TRACE(testing::Message()
                         << event.name << ", switch " << setting.enabled << ", rule " << setting.rule);
            SmartAutoLockRules rules;
            rules.*event.rule = setting.rule;
            manager.updateRules(rules);
            manager.setEnabled(setting.enabled);
            // Cleared after the settings are applied and just before the event, so only what the
            // event causes is counted.
            recorder.locked.clear();
            event.fire();
            const bool locks = setting.enabled && setting.rule;
            if (locks) {
                EXPECT_TRUE(eventually([&] { return !recorder.locked.isEmpty(); }, 3000));
            }
            // When a lock is expected, this leaves time for a surplus one to appear. When none is,
            // it is the whole time in which a wrong lock could show.
            QTest::qWait(150);
            EXPECT_EQ(recorder.locked, locks ? unlocked : QStringList());
            // Undoing the event (wake, unlock, screen saver off) locks nothing.
            manager.setEnabled(true);
            // The undo runs with the switch on and the default rules; with the switch off, the
            // silence would prove nothing about the undo itself.
            manager.updateRules(SmartAutoLockRules{});
            recorder.locked.clear();
            event.after();
            QTest::qWait(150);
            EXPECT_TRUE(recorder.locked.isEmpty());
        }
    }
    // The sleep's inhibitor came back after each wake; there is only ever one.
    EXPECT_EQ(logind.inhibitors(), QStringList{AutoLockTest::kOurInhibitor});
}

} // namespace
