// The idle monitor's sources: which one is chosen, and what each tells as activity. D-Bus sources are
// python3-dbusmock objects on a bus of the test's own; the X11 source runs against a private Xvfb.

#include "auto_lock_support.h"

#include "support/Await.h"
#include "support/TestClock.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kMutterName = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString kMutterPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString kScreenSaverName = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

std::unique_ptr<DbusMock::Service> mutter(DbusMock::Bus& bus) {
    auto service = DbusMock::Service::plain(bus, kMutterName, kMutterPath, kMutterName);
    // Each watch added gets the next id.
    service->addMethod(
        kMutterPath, kMutterName, QStringLiteral("AddUserActiveWatch"), QString(), QStringLiteral("u"),
        QStringLiteral("self.watches = getattr(self, 'watches', 0) + 1; ret = dbus.UInt32(self.watches)"));
    // For the test: how many watches were added.
    service->addMethod(kMutterPath, kMutterName, QStringLiteral("WatchesAdded"), QString(), QStringLiteral("u"),
                       QStringLiteral("ret = dbus.UInt32(getattr(self, 'watches', 0))"));
    return service;
}

uint watchesAdded(DbusMock::Service& service) {
    return service.call(kMutterPath, kMutterName, QStringLiteral("WatchesAdded")).arguments().value(0).toUInt();
}

std::unique_ptr<DbusMock::Service> screenSaver(DbusMock::Bus& bus) {
    return DbusMock::Service::plain(bus, kScreenSaverName, kScreenSaverPath, kScreenSaverName);
}

void answerIdleTime(DbusMock::Service& service, uint idleMs) {
    service.addMethod(kScreenSaverPath, kScreenSaverName, QStringLiteral("GetSessionIdleTime"), QString(),
                      QStringLiteral("u"), QStringLiteral("ret = dbus.UInt32(%1)").arg(idleMs));
}

IdleMonitor::Source chosen(IdleMonitor& monitor) {
    monitor.start();
    eventually([&] { return monitor.source() != IdleMonitor::Source::none; }, 15000);
    return monitor.source();
}

TEST(IdleMonitorSource, ChosenByWhatAnswers) {
    struct Row {
        const char* what;
        bool mutter;
        std::optional<uint> screenSaverIdle; // nullopt: the screen saver answers GetSessionIdleTime with an error
        bool screenSaver;
        IdleMonitor::Source expected;
    };
    const Row rows[] = {
        {"both", true, 0u, true, IdleMonitor::Source::mutter},
        {"screen saver only", false, 5000u, true, IdleMonitor::Source::screenSaver},
        {"screen saver without idle time", false, std::nullopt, true, IdleMonitor::Source::inApp},
        {"nothing", false, std::nullopt, false, IdleMonitor::Source::inApp},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DbusMock::Bus bus;
        ASSERT_TRUE(bus.isRunning());
        std::unique_ptr<DbusMock::Service> m, s;
        if (row.mutter)
            m = mutter(bus);
        if (row.screenSaver) {
            s = screenSaver(bus);
            if (row.screenSaverIdle)
                answerIdleTime(*s, *row.screenSaverIdle);
        }
        IdleMonitor monitor(bus.connect(QStringLiteral("monitor")), QString());
        EXPECT_EQ(chosen(monitor), row.expected);
    }
    // No bus at all.
    IdleMonitor offline(QDBusConnection(QStringLiteral("none")), QString());
    EXPECT_EQ(chosen(offline), IdleMonitor::Source::inApp);
}

TEST(IdleMonitorSource, MutterWatchFiresOnceAndIsAddedAgain) {
    DbusMock::Bus bus;
    ASSERT_TRUE(bus.isRunning());
    auto service = mutter(bus);
    IdleMonitor monitor(bus.connect(QStringLiteral("monitor")), QString());
    ASSERT_EQ(chosen(monitor), IdleMonitor::Source::mutter);
    QSignalSpy activity(&monitor, &IdleMonitor::userActivity);
    // Fires a watch and waits until `count` activities were seen, or a while when it expects none more. The mock's
    // signals come in order: a wrongly counted earlier one shows by the next expected one.
    const auto fire = [&](uint id, int count) {
        service->emitSignal(kMutterPath, kMutterName, QStringLiteral("WatchFired"), QStringLiteral("u"), {id});
        if (activity.count() < count)
            eventually([&] { return activity.count() >= count; });
        else
            QTest::qWait(150);
    };
    fire(7, 0); // not ours
    EXPECT_EQ(activity.count(), 0);
    fire(1, 1);
    EXPECT_EQ(activity.count(), 1);
    fire(1, 1); // spent: the watch was added again under a new id
    EXPECT_EQ(activity.count(), 1);
    fire(2, 2);
    EXPECT_EQ(activity.count(), 2);
    // The same signal from a connection that does not own the name.
    QDBusConnection intruder = bus.connect(QStringLiteral("intruder"));
    QDBusMessage forged = QDBusMessage::createSignal(kMutterPath, kMutterName, QStringLiteral("WatchFired"));
    forged << uint(3);
    intruder.send(forged);
    QTest::qWait(200);
    EXPECT_EQ(activity.count(), 2);
    // A restarted compositor gets our watch again (its ids start afresh).
    service.reset();
    service = mutter(bus);
    ASSERT_TRUE(service->isRunning());
    ASSERT_TRUE(eventually([&] { return watchesAdded(*service) >= 1; }));
    fire(1, 3);
    EXPECT_EQ(activity.count(), 3);
}

TEST(IdleMonitorSource, FallingSessionIdleTimeIsActivity) {
    ManualClock clock(100); // a reading every 100 ms
    ScopedClock scoped(clock);
    DbusMock::Bus bus;
    ASSERT_TRUE(bus.isRunning());
    auto service = screenSaver(bus);
    answerIdleTime(*service, 60000);
    IdleMonitor monitor(bus.connect(QStringLiteral("monitor")), QString());
    ASSERT_EQ(chosen(monitor), IdleMonitor::Source::screenSaver);
    QSignalSpy activity(&monitor, &IdleMonitor::userActivity);

    // Idle time growing with the clock: no input.
    answerIdleTime(*service, 70000); // first: a reading of the old answer at the new time would look like input
    clock.advance(10s);
    QTest::qWait(350);
    EXPECT_EQ(activity.count(), 0);
    // It falls: input happened. Later readings of the same moment tell nothing new.
    answerIdleTime(*service, 1000);
    ASSERT_TRUE(eventually([&] { return activity.count() == 1; }, 3000));
    QTest::qWait(350);
    EXPECT_EQ(activity.count(), 1);
}

// Xvfb on a display it chooses; stopped with the object.
struct Xvfb {
    QProcess process;
    QString display;

    Xvfb() {
        process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!process.waitForStarted(10000))
            return;
        QByteArray out;
        for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        if (out.contains('\n'))
            display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    }
    ~Xvfb() {
        process.terminate();
        process.waitForFinished(5000);
    }
    bool xdotool(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    }
};

TEST(IdleMonitorSource, X11InputUnderXvfb) {
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display.isEmpty()) << "Xvfb did not start";
    FastClock clock; // the real time, as the server's idle time; a reading every 10 ms
    ScopedClock scoped(clock);
    IdleMonitor monitor(QDBusConnection(QStringLiteral("none")), xvfb.display);
    ASSERT_EQ(chosen(monitor), IdleMonitor::Source::x11);
    QSignalSpy activity(&monitor, &IdleMonitor::userActivity);
    // The server's idle time grows with the clock: no input.
    QTest::qWait(1200);
    EXPECT_EQ(activity.count(), 0);
    ASSERT_TRUE(xvfb.xdotool({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("30")}));
    ASSERT_TRUE(eventually([&] { return activity.count() >= 1; }, 3000));
    QTest::qWait(350);
    EXPECT_EQ(activity.count(), 1);
}

// In-app input: left and right press, move and key press count; nothing else does; every event goes on.
TEST(IdleMonitorSource, InAppInputPassesEveryEventOn) {
    struct Receiver : QWidget {
        QList<QEvent::Type> received;
        bool event(QEvent* e) override {
            received.append(e->type());
            return QWidget::event(e);
        }
    };
    IdleMonitor monitor(QDBusConnection(QStringLiteral("none")), QString());
    ASSERT_EQ(chosen(monitor), IdleMonitor::Source::inApp);
    Receiver widget;
    widget.setMouseTracking(true); // a move without a button reaches only a tracking widget
    widget.ensurePolished();
    QSignalSpy activity(&monitor, &IdleMonitor::userActivity);
    const QPointF at(5, 5);
    const auto mouse = [&](QEvent::Type type, Qt::MouseButton button) {
        return std::make_unique<QMouseEvent>(
            type, at, widget.mapToGlobal(at), button,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
    };
    struct Row {
        const char* what;
        std::function<std::unique_ptr<QEvent>()> make;
        bool counts;
    };
    const Row rows[] = {
        {"left press", [&] { return mouse(QEvent::MouseButtonPress, Qt::LeftButton); }, true},
        {"right press", [&] { return mouse(QEvent::MouseButtonPress, Qt::RightButton); }, true},
        {"middle press", [&] { return mouse(QEvent::MouseButtonPress, Qt::MiddleButton); }, false},
        {"left release", [&] { return mouse(QEvent::MouseButtonRelease, Qt::LeftButton); }, false},
        {"move", [&] { return mouse(QEvent::MouseMove, Qt::NoButton); }, true},
        {"key press", [] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier); }, true},
        {"key release", [] { return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier); },
         false},
        {"wheel",
         [&] {
             return std::make_unique<QWheelEvent>(at, widget.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                                                  Qt::NoModifier, Qt::NoScrollPhase, false);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        activity.clear();
        widget.received.clear();
        const auto event = row.make();
        QCoreApplication::sendEvent(&widget, event.get());
        EXPECT_EQ(activity.count(), row.counts ? 1 : 0);
        EXPECT_TRUE(widget.received.contains(event->type()));
    }
}

} // namespace
