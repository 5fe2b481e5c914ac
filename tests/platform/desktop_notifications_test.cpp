// Desktop notifications reach the notification server (python3-dbusmock's notification daemon on a bus of its own).

#include "platform/desktop/DesktopServices.h"
#include "support/Await.h"
#include "support/DbusMock.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace {

// The parts of a Notify call that the test compares.
struct NotifyCall {
    QString appName;
    QString summary;
    QString body;
};

// The Notify calls the mock has received so far.
QList<NotifyCall> notifyCalls(DbusMock::Service& server) {
    const QDBusMessage reply = server.call(QStringLiteral("/org/freedesktop/Notifications"),
                                           QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
    QList<NotifyCall> calls;
    // An error or an empty reply counts as no calls yet, so a caller that polls simply tries
    // again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    // The reply is an array of structures: a time, a method name and an array of variants. Each
    // begin needs its matching end in the same nesting, or the reads that follow lose their place.
    const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        quint64 time = 0;
        QString method;
        QVariantList arguments;
        array.beginStructure();
        array >> time >> method;
        array.beginArray();
        while (!array.atEnd()) {
            // Each argument is wrapped in a D-Bus variant and must be unwrapped before toString()
            // can give its text.
            QDBusVariant value;
            array >> value;
            arguments << value.variant();
        }
        array.endArray();
        array.endStructure();
        // Notify has eight arguments, with the app name at 0, the summary at 3 and the body at 4.
        // The size check keeps these indexes in range, and calls to other methods are skipped.
        if (method == QLatin1String("Notify") && arguments.size() == 8)
            calls.append({arguments[0].toString(), arguments[3].toString(), arguments[4].toString()});
    }
    array.endArray();
    return calls;
}

} // namespace

TEST(DesktopNotifications, NotifyShowsTheTextUnderTheAppName) {
    DbusMock::Bus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    auto server = DbusMock::Service::fromTemplate(bus, QStringLiteral("notification_daemon"),
                                                  QStringLiteral("org.freedesktop.Notifications"));
    ASSERT_TRUE(server->isRunning()) << "python3-dbusmock did not start";

    FreedesktopServices services(bus.connect(QStringLiteral("app")));
    const QString text = QStringLiteral("\u201cnotes.txt\u201d was not locked: it is open in gedit.");
    services.notify(text);
    // Polls until the call shows up at the server, then reads the list afresh to check that there
    // is exactly one.
    ASSERT_TRUE(eventually([&] { return !notifyCalls(*server).isEmpty(); }));
    const QList<NotifyCall> calls = notifyCalls(*server);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].appName, "Cobaltwren");
    EXPECT_EQ(calls[0].summary, "Cobaltwren");
    EXPECT_EQ(calls[0].body, text);
}

// Without a server the call goes nowhere and nothing waits for it.
TEST(DesktopNotifications, NoServerIsNoError) {
    DbusMock::Bus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    // This bus runs, but nothing on it owns the notification name.
    FreedesktopServices services(bus.connect(QStringLiteral("app")));
    services.notify(QStringLiteral("nobody listens"));
    // No connection was opened under this name, so this one is not connected. The test has no
    // expectation on the result: it passes if both calls return.
    FreedesktopServices disconnected(QDBusConnection(QStringLiteral("none")));
    disconnected.notify(QStringLiteral("no bus"));
}
