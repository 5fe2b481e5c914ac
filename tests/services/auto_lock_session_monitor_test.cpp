// The session monitor against logind and the screen savers of python3-dbusmock, each test on buses of its own.

#include "auto_lock_support.h"

#include "support/Await.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using AutoLockTest::kOurInhibitor;
using AutoLockTest::Logind;

namespace {

// Drives a SessionMonitor against a mocked login manager on a private system bus and mocked screen
// savers on a private session bus, and checks which signals it gives and when it holds its sleep
// inhibitor. The fixture brings up the mock, and startMonitor then returns once the monitor has
// settled. Spies are attached after that, so nothing given during start-up is counted. A test then
// makes the mock act, waits for the expected result, and waits a little longer where the point is
// that nothing more comes. The last test does without the fixture, because it needs the login
// manager to be absent or to refuse.
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// The monitor is declared after the mock, so it is destroyed first, while the buses it is
// connected to still exist.
struct SessionMonitorFixture : ::testing::Test {
    Logind logind;
    std::unique_ptr<SessionMonitor> monitor;

    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a mock that
    // did not start.
    void SetUp() override { ASSERT_TRUE(logind.start()) << "dbus-daemon or python3-dbusmock did not start"; }

    void startMonitor() {
        monitor = std::make_unique<SessionMonitor>(logind.system.connect(QStringLiteral("monitor")),
                                                   logind.session.connect(QStringLiteral("monitor")));
        monitor->start();
        // Both conditions matter: the tests compare the inhibitor list right away, and they send
        // events on the session's path, which the monitor must know before it can tell its own
        // session from another.
        ASSERT_TRUE(eventually([&] { return monitor->hasSleepInhibitor() && !monitor->sessionPath().isEmpty(); }));
    }

    // Lets signals on their way arrive (each mock call above has returned, so they are sent).
    static void drain() { QTest::qWait(150); }
};

TEST_F(SessionMonitorFixture, InhibitorHeldFromStartReleasedForSleepRetakenAfterWake) {
    startMonitor();
    EXPECT_EQ(logind.inhibitors(), QStringList{kOurInhibitor});
    EXPECT_EQ(monitor->sessionPath(), logind.sessionPath);

    QSignalSpy sleeping(monitor.get(), &SessionMonitor::aboutToSleep);
    QSignalSpy woke(monitor.get(), &SessionMonitor::woke);
    // The mock plays both halves of a suspend: true announces the sleep, false the wake. The count
    // of aboutToSleep is read as soon as the inhibitor is gone, so the announcement has to be out
    // by then.
    logind.prepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return logind.inhibitors().isEmpty(); }));
    EXPECT_EQ(sleeping.count(), 1);

    logind.prepareForSleep(false);
    ASSERT_TRUE(eventually([&] { return logind.inhibitors() == QStringList{kOurInhibitor}; }));
    EXPECT_EQ(woke.count(), 1);
    // A second start takes no second inhibitor.
    monitor->start();
    // A second inhibitor would take a moment to show up. Without this wait the check could pass
    // just because the request was still on its way. The list is compared as a whole, so a
    // duplicate entry fails it too.
    drain();
    EXPECT_EQ(logind.inhibitors(), QStringList{kOurInhibitor});
}

// Odd sequences never leave two inhibitors and never crash.
TEST_F(SessionMonitorFixture, OddSleepSignalsNeverGiveTwoInhibitors) {
    startMonitor();
    QSignalSpy sleeping(monitor.get(), &SessionMonitor::aboutToSleep);
    // A wrong signature is not PrepareForSleep(b).
    logind.service->emitSignal(kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("s"),
                               {QStringLiteral("true")});
    // The first argument alone would be a valid sleep announcement, so a receiver that read it
    // without checking the whole signature would count this one.
    logind.service->emitSignal(kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("bb"),
                               {true, true});
    drain();
    EXPECT_EQ(sleeping.count(), 0);
    EXPECT_EQ(logind.inhibitors(), QStringList{kOurInhibitor});

    // A repeated announcement is passed on, hence two aboutToSleep, though there is just one
    // inhibitor to release.
    logind.prepareForSleep(true);
    logind.prepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return logind.inhibitors().isEmpty(); }));
    EXPECT_EQ(sleeping.count(), 2);
    // Each wake is a reason to take the inhibitor again, and the second can come before the first
    // request is answered. The list is checked once when the inhibitor appears and again after a
    // wait, which catches a late second one.
    logind.prepareForSleep(false);
    logind.prepareForSleep(false);
    ASSERT_TRUE(eventually([&] { return logind.inhibitors() == QStringList{kOurInhibitor}; }));
    drain();
    EXPECT_EQ(logind.inhibitors(), QStringList{kOurInhibitor});
}

// Session and screen events: which mock action gives which signal.
TEST_F(SessionMonitorFixture, SessionAndScreenEvents) {
    // The template brings a SetActive method that sends the signal itself. The plain mock has no
    // such method, so its signal is emitted by hand in the rows below.
    auto gnome = DbusMock::Service::fromTemplate(logind.session, QStringLiteral("gnome_screensaver"),
                                                 QStringLiteral("org.gnome.ScreenSaver"));
    auto freedesktop = DbusMock::Service::plain(logind.session, QStringLiteral("org.freedesktop.ScreenSaver"),
                                                QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                QStringLiteral("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(gnome->isRunning() && freedesktop->isRunning());
    startMonitor();
    QSignalSpy locked(monitor.get(), &SessionMonitor::screenLocked);
    QSignalSpy saver(monitor.get(), &SessionMonitor::screenSaverStarted);
    QSignalSpy active(monitor.get(), &SessionMonitor::sessionActiveChanged);
    // Reading the three counts together also catches an event that shows up as the wrong signal.
    const auto counts = [&] { return QList<qsizetype>{locked.count(), saver.count(), active.count()}; };

    struct Row {
        const char* what;
        std::function<void()> act;
        // Running totals, not changes: the spies are not cleared between rows, so a row's numbers
        // build on those before it and the order of rows matters.
        QList<qsizetype> after; // screen locked, screen saver started, session active changed
    };
    const auto session = [&](const QString& method, const QVariantList& arguments = {}) {
        logind.service->call(logind.sessionPath, kSessionInterface, method, arguments);
    };
    // Announces the property even when the value is the one already set, which the "Active
    // unchanged" row relies on.
    const auto sessionActive = [&](bool value) {
        logind.service->updateProperties(logind.sessionPath, kSessionInterface, {{QStringLiteral("Active"), value}});
    };
    // Locking and a starting screen saver count in one direction, while the active state counts in
    // both. LockedHint true takes the first number from 1 to 2, and repeating it or setting it to
    // false leaves 2. Active false and then true takes the third from 0 to 1 to 2.
    const Row rows[] = {
        {"session Lock", [&] { session(QStringLiteral("Lock")); }, {1, 0, 0}},
        {"session Unlock", [&] { session(QStringLiteral("Unlock")); }, {1, 0, 0}},
        {"LockedHint true", [&] { session(QStringLiteral("SetLockedHint"), {true}); }, {2, 0, 0}},
        {"LockedHint true again", [&] { session(QStringLiteral("SetLockedHint"), {true}); }, {2, 0, 0}},
        {"LockedHint false", [&] { session(QStringLiteral("SetLockedHint"), {false}); }, {2, 0, 0}},
        {"Active unchanged", [&] { sessionActive(true); }, {2, 0, 0}},
        {"Active false", [&] { sessionActive(false); }, {2, 0, 1}},
        {"Active true", [&] { sessionActive(true); }, {2, 0, 2}},
        {"GNOME screen saver on",
         [&] {
             gnome->call(QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                         QStringLiteral("SetActive"), {true});
         },
         {2, 1, 2}},
        {"GNOME screen saver off",
         [&] {
             gnome->call(QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                         QStringLiteral("SetActive"), {false});
         },
         {2, 1, 2}},
        {"freedesktop screen saver on",
         [&] {
             freedesktop->emitSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                     QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                                     QStringLiteral("b"), {true});
         },
         {2, 2, 2}},
        {"freedesktop screen saver off",
         [&] {
             freedesktop->emitSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                     QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                                     QStringLiteral("b"), {false});
         },
         {2, 2, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        // The result is not checked here, since the comparison below reports a mismatch with its
        // numbers. For a row that changes nothing the condition holds at once, so drain is the
        // real wait.
        eventually([&] { return counts() == row.after; }, 2000);
        drain();
        EXPECT_EQ(counts(), row.after);
    }
}

// Signals that do not come from the name's owner, or concern another session, change nothing.
TEST_F(SessionMonitorFixture, ForeignSendersAndOtherSessionsAreIgnored) {
    startMonitor();
    // The new session starts inactive, so setting Active to true further down is a real change.
    const QDBusMessage added = logind.service->call(
        kManagerPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddSession"),
        {QStringLiteral("c2"), QStringLiteral("seat0"), uint(1001), QStringLiteral("other"), false});
    // Had the session not been added, the zero counts below would prove nothing.
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage);
    QSignalSpy sleeping(monitor.get(), &SessionMonitor::aboutToSleep);
    QSignalSpy locked(monitor.get(), &SessionMonitor::screenLocked);
    QSignalSpy active(monitor.get(), &SessionMonitor::sessionActiveChanged);
    QSignalSpy saver(monitor.get(), &SessionMonitor::screenSaverStarted);

    // Another session's events, from the real owner.
    const QString other = QStringLiteral("/org/freedesktop/login1/session/c2");
    // These come from the owner of the name, so the session's path is what sets them apart.
    logind.service->call(other, kSessionInterface, QStringLiteral("Lock"));
    logind.service->call(other, kSessionInterface, QStringLiteral("SetLockedHint"), {true});
    logind.service->updateProperties(other, kSessionInterface, {{QStringLiteral("Active"), true}});

    // The same signals from a process that owns no name, on the right paths.
    QDBusConnection intruder = logind.system.connect(QStringLiteral("intruder"));
    QDBusConnection sessionIntruder = logind.session.connect(QStringLiteral("intruder"));
    QDBusMessage prepare =
        QDBusMessage::createSignal(kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"));
    prepare << true;
    QDBusMessage lock = QDBusMessage::createSignal(logind.sessionPath, kSessionInterface, QStringLiteral("Lock"));
    QDBusMessage changed = QDBusMessage::createSignal(
        logind.sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // One message carries two changes that would each count if accepted: the session going
    // inactive and the screen being locked.
    changed << kSessionInterface << QVariantMap{{QStringLiteral("Active"), false}, {QStringLiteral("LockedHint"), true}}
            << QStringList();
    QDBusMessage saverOn =
        QDBusMessage::createSignal(QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                                   QStringLiteral("ActiveChanged"));
    saverOn << true;
    EXPECT_TRUE(intruder.send(prepare));
    EXPECT_TRUE(intruder.send(lock));
    EXPECT_TRUE(intruder.send(changed));
    EXPECT_TRUE(sessionIntruder.send(saverOn));
    // Nothing is expected, so there is no condition to wait for, just a fixed time in which a
    // wrongly accepted signal would show.
    QTest::qWait(400);
    EXPECT_EQ(sleeping.count(), 0);
    EXPECT_EQ(locked.count(), 0);
    EXPECT_EQ(active.count(), 0);
    EXPECT_EQ(saver.count(), 0);
    // An accepted sleep signal would also have released the inhibitor, so the list confirms the
    // zero count.
    EXPECT_EQ(logind.inhibitors(), QStringList{kOurInhibitor});
}

// Without logind, or with one that refuses the inhibitor, the monitor stays quiet and takes nothing.
TEST(SessionMonitorWithoutLogind, NoBusNoServiceOrARefusal) {
    {
        // No connection was registered under this name, so Qt gives a disconnected one and start
        // has to cope with it.
        SessionMonitor offline{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
        offline.start();
        QTest::qWait(50);
        EXPECT_FALSE(offline.hasSleepInhibitor());
    }
    DbusMock::Bus system;
    DbusMock::Bus session;
    ASSERT_TRUE(system.isRunning() && session.isRunning());
    {
        // Both buses run, but nobody owns the login manager's name. The scope ends this monitor
        // before the refusing mock takes that name.
        SessionMonitor noService{system.connect(QStringLiteral("monitor")), session.connect(QStringLiteral("monitor"))};
        noService.start();
        QTest::qWait(200);
        EXPECT_FALSE(noService.hasSleepInhibitor());
        EXPECT_TRUE(noService.sessionPath().isEmpty());
    }
    auto refusing =
        DbusMock::Service::plain(system, QStringLiteral("org.freedesktop.login1"), kManagerPath, kManagerInterface);
    ASSERT_TRUE(refusing->isRunning());
    // Added before the monitor starts, so that its request meets a denial and not an unknown
    // method.
    refusing->addMethod(kManagerPath, kManagerInterface, QStringLiteral("Inhibit"), QStringLiteral("ssss"),
                        QStringLiteral("h"),
                        QStringLiteral("raise dbus.exceptions.DBusException('no', "
                                       "name='org.freedesktop.DBus.Error.AccessDenied')"));
    SessionMonitor refused{system.connect(QStringLiteral("monitor")), session.connect(QStringLiteral("monitor"))};
    QSignalSpy sleeping(&refused, &SessionMonitor::aboutToSleep);
    QSignalSpy woke(&refused, &SessionMonitor::woke);
    refused.start();
    QTest::qWait(200);
    EXPECT_FALSE(refused.hasSleepInhibitor());
    // Its sleep signals still arrive.
    refusing->emitSignal(kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                         {true});
    refusing->emitSignal(kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                         {false});
    // Signals from one sender arrive in order, so once the wake is seen the sleep before it has
    // been handled and its count can be read.
    ASSERT_TRUE(eventually([&] { return woke.count() == 1; }));
    EXPECT_EQ(sleeping.count(), 1);
    EXPECT_FALSE(refused.hasSleepInhibitor());
}

} // namespace
