#pragma once

#include "platform/base/Clock.h"
#include "platform/session/IdleMonitor.h"
#include "platform/session/SessionMonitor.h"
#include "services/LockCoordinator.h"
#include "support/DbusMock.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>

// A clock whose now() the test moves; real waits are the nominal ones divided by `scale`, each one recorded.
class ManualClock : public Clock {
public:
    explicit ManualClock(int scale = 1000)
        : m_scale(scale) {}
    QDateTime now() const override { return m_now; }
    // At the default scale a nominal 60 s wait takes 60 ms. The division truncates, so a nominal
    // wait shorter than the scale in milliseconds becomes 0.
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override {
        requested.append(nominal);
        return nominal / m_scale;
    }
    void advance(std::chrono::milliseconds by) { m_now = m_now.addMSecs(by.count()); }
    void set(const QDateTime& now) { m_now = now; }
    // Affects only durations asked for afterwards; a wait already computed keeps its old length.
    void setScale(int scale) { m_scale = scale; }

    // Nominal lengths, before scaling, in the order asked for; mutable because duration() is
    // const.
    mutable QList<std::chrono::milliseconds> requested;

private:
    int m_scale;
    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
};

namespace AutoLockTest {

// Monitors with no bus behind them (idle comes from in-app input only); installed before any manager exists.
inline void installOfflineMonitors() {
    SessionMonitor::setShared(
        new SessionMonitor(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))));
    IdleMonitor::setShared(new IdleMonitor(QDBusConnection(QStringLiteral("none")), QString()));
}

// Records the locks the coordinator starts instead of locking; ids listed in `failing` throw.
struct LockRecorder {
    QStringList locked;
    QStringList failing;

    void install(LockCoordinator& coordinator) {
        // The lambda keeps a pointer to this recorder, so the recorder must stay alive and in
        // place while the coordinator can still call it.
        coordinator.setLockFunction([this](ProtectedItem item) { return record(item.id); });
    }

private:
    // The id is taken by value so that it lives in the coroutine frame, not in the caller's item.
    QCoro::Task<> record(QString id) {
        // Recorded before the throw, so a failing id also shows up in `locked`.
        locked.append(id);
        if (failing.contains(id))
            throw std::runtime_error("lock failed");
        co_return;
    }
};

// logind's list of inhibitors, as "what:who:why:mode".
inline QStringList inhibitors(DbusMock::Service& logind) {
    const QDBusMessage reply =
        logind.call(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("ListInhibitors"));
    QStringList listed;
    // An error reply yields the same empty list as logind holding no inhibitors.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return listed;
    const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        array.beginStructure();
        // The reads must follow the field order of the D-Bus structure; uid and pid are read but
        // left out of the text, which keeps it comparable with a constant.
        array >> what >> who >> why >> mode >> uid >> pid;
        array.endStructure();
        listed.append(QStringList{what, who, why, mode}.join(QLatin1Char(':')));
    }
    array.endArray();
    return listed;
}

inline const QString kOurInhibitor = QStringLiteral("sleep:Cobaltwren:Lock protected items:delay");

// logind (with our session "auto", active) and its two buses.
struct Logind {
    DbusMock::Bus system;
    DbusMock::Bus session;
    std::unique_ptr<DbusMock::Service> service;
    QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");

    bool start() {
        if (!system.isRunning() || !session.isRunning())
            return false;
        service =
            DbusMock::Service::fromTemplate(system, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        if (!service->isRunning())
            return false;
        const QDBusMessage added =
            service->call(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.DBus.Mock"),
                          QStringLiteral("AddSession"),
                          {QStringLiteral("auto"), QStringLiteral("seat0"), uint(1000), QStringLiteral("user"), true});
        return added.type() == QDBusMessage::ReplyMessage;
    }
    void prepareForSleep(bool start) {
        service->emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                            QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {start});
    }
    QStringList inhibitors() { return AutoLockTest::inhibitors(*service); }
};

} // namespace AutoLockTest
