/*
 * Turns D-Bus signals from logind and two screen savers into Qt signals, and holds logind's sleep
 * back while a hook runs. start() subscribes and launches two coroutines, one fetching the
 * inhibitor descriptor and one looking up the session and its first property values. After that
 * the slots drive the work: a sleep signal goes through onPrepareForSleep() into holdSleep(), a
 * property change through applySessionProperty(). The coroutines suspend at D-Bus replies and at
 * the hook, so m_sleeping, m_holding and m_inhibitorPending carry the state between them, and the
 * destructor clears a shared flag that they test on resuming.
 */
#include "platform/session/SessionMonitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorodbuspendingreply.h>

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kFreedesktopScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kFreedesktopScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kGnomeScreenSaver = QStringLiteral("org.gnome.ScreenSaver");
const QString kGnomeScreenSaverPath = QStringLiteral("/org/gnome/ScreenSaver");
constexpr int kCallTimeoutMs = 10000;

// A reference to the pointer itself, so that shared() can fill the slot and setShared() can
// replace it.
SessionMonitor*& sharedSlot() {
    static SessionMonitor* monitor = nullptr;
    return monitor;
}

} // namespace

SessionMonitor& SessionMonitor::shared() {
    SessionMonitor*& monitor = sharedSlot();
    // Never destroyed: it lives as long as the process, past the application object.
    if (!monitor)
        monitor = new SessionMonitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    return *monitor;
}

// Only the pointer is swapped: a monitor installed earlier is not deleted here, and after a null
// the next shared() creates one.
void SessionMonitor::setShared(SessionMonitor* monitor) {
    sharedSlot() = monitor;
}

SessionMonitor::SessionMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent)
    , m_system(std::move(systemBus))
    , m_session(std::move(sessionBus)) {}

// Suspended tasks hold their own copies of the shared pointer, so they can still read the flag
// once the monitor is gone.
SessionMonitor::~SessionMonitor() {
    *m_alive = false;
}

void SessionMonitor::setSleepHook(SleepHook hook) {
    m_sleepHook = std::move(hook);
}

void SessionMonitor::start() {
    if (m_started)
        return;
    // Set before the buses are looked at, so each signal is connected at most once however often
    // start() is called.
    m_started = true;
    if (m_system.isConnected()) {
        // By service name: QtDBus delivers only what the name's current owner sends.
        m_system.connect(QString::fromLatin1(loginService), QString::fromLatin1(loginPath),
                         QString::fromLatin1(loginManagerInterface), QStringLiteral("PrepareForSleep"),
                         QStringLiteral("b"), this, SLOT(onPrepareForSleep(bool)));
        // Both run up to their first await and go on from the event loop. The sleep signal is
        // connected by now, so a sleep announced while the inhibitor is on its way is noticed.
        takeInhibitor();
        findSession();
    }
    // Both services feed one slot; if both report a start, screenSaverStarted() is emitted for
    // each.
    if (m_session.isConnected()) {
        m_session.connect(kFreedesktopScreenSaver, kFreedesktopScreenSaverPath, kFreedesktopScreenSaver,
                          QStringLiteral("ActiveChanged"), QStringLiteral("b"), this,
                          SLOT(onScreenSaverActiveChanged(bool)));
        m_session.connect(kGnomeScreenSaver, kGnomeScreenSaverPath, kGnomeScreenSaver, QStringLiteral("ActiveChanged"),
                          QStringLiteral("b"), this, SLOT(onScreenSaverActiveChanged(bool)));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Sleep

QCoro::Task<> SessionMonitor::takeInhibitor() {
    // One inhibitor at most: none is asked for while one is held or on its way.
    if (m_inhibitor.isValid() || m_inhibitorPending || !m_system.isConnected())
        co_return;
    m_inhibitorPending = true;
    // A copy in the coroutine's frame: after the await even reading m_alive would touch a monitor
    // that may be gone.
    const auto alive = m_alive;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(loginService), QString::fromLatin1(loginPath),
                                       QString::fromLatin1(loginManagerInterface), QStringLiteral("Inhibit"));
    // In order: what is inhibited, who asks, why, and the mode. A delay only postpones the sleep,
    // up to logind's own limit.
    call << QStringLiteral("sleep") << QStringLiteral("Cobaltwren") << QStringLiteral("Lock protected items")
         << QStringLiteral("delay");
    const QDBusPendingCall pending = m_system.asyncCall(call, kCallTimeoutMs);
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = co_await pending;
    if (!*alive)
        co_return;
    // Cleared before the reply is judged, so that after a failed request the next wake can ask
    // again.
    m_inhibitorPending = false;
    if (!reply.isValid() || reply.isError())
        co_return;
    // Without a hook, for example, a sleep that starts during the call leaves m_sleeping true and
    // m_holding false; the late descriptor is dropped and the wake asks for a new one. If the hook
    // is still running, the descriptor is kept and holdSleep() releases it.
    QDBusUnixFileDescriptor descriptor = reply.value();
    // Taken after a sleep began and was let go: holding it now would delay nothing we still do.
    if (!descriptor.isValid() || m_inhibitor.isValid() || (m_sleeping && !m_holding))
        co_return;
    m_inhibitor = descriptor;
    emit sleepInhibitorChanged();
}

void SessionMonitor::releaseInhibitor() {
    if (!m_inhibitor.isValid())
        return;
    // Closing our descriptor is what lets the sleep go on.
    m_inhibitor = QDBusUnixFileDescriptor();
    emit sleepInhibitorChanged();
}

void SessionMonitor::onPrepareForSleep(bool start) {
    if (start) {
        // Set before the handlers run, because holdSleep() and a late Inhibit reply both decide by
        // it.
        m_sleeping = true;
        // Every handler starts its locks in this turn; the hook then sees all of them.
        emit aboutToSleep();
        // One hold at a time: a sleep signal that comes while the hook runs starts no second one.
        if (!m_holding)
            holdSleep();
    } else {
        // Cleared first, so that a hold still running keeps its descriptor when it ends.
        // takeInhibitor() then does nothing, as one is already held.
        m_sleeping = false;
        emit woke();
        takeInhibitor();
    }
}

// Waits for the hook, then lets the sleep go on. Without a hook nothing suspends, and the
// inhibitor is released before onPrepareForSleep() returns.
QCoro::Task<> SessionMonitor::holdSleep() {
    m_holding = true;
    const auto alive = m_alive;
    if (m_sleepHook) {
        try {
            co_await m_sleepHook();
        } catch (...) {
            // The sleep goes on whatever the hook's outcome.
        }
    }
    if (!*alive)
        co_return;
    m_holding = false;
    // Woken meanwhile (logind's delay cap ran out): the descriptor held is the one for the next sleep.
    if (m_sleeping)
        releaseInhibitor();
}

// ---------------------------------------------------------------------------------------------------------------
// Session and screen

QCoro::Task<> SessionMonitor::findSession() {
    const auto alive = m_alive;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(loginService), QString::fromLatin1(loginPath),
                                       QString::fromLatin1(loginManagerInterface), QStringLiteral("GetSession"));
    // "auto" leaves the choice of the session to logind, so no session id has to be known here.
    call << QStringLiteral("auto");
    const QDBusPendingCall pending = m_system.asyncCall(call, kCallTimeoutMs);
    const QDBusPendingReply<QDBusObjectPath> reply = co_await pending;
    if (!*alive || !reply.isValid() || reply.isError())
        co_return;
    const QString path = reply.value().path();
    // The bare root path names no session object, so it is treated like an empty answer.
    if (path.isEmpty() || path == QLatin1String("/"))
        co_return;
    // refreshSessionProperty() sends its calls to this path, so it is set before the signals that
    // lead there are connected.
    m_sessionPath = path;
    // Subscribed before the first reading, so that no change falls between the two.
    m_system.connect(QString::fromLatin1(loginService), path, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                     QStringLiteral("sa{sv}as"), this,
                     SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    // A lock can show up both here and as a change of LockedHint; screenLocked() is then emitted
    // twice.
    m_system.connect(QString::fromLatin1(loginService), path, QString::fromLatin1(loginSessionInterface),
                     QStringLiteral("Lock"), this, SLOT(onSessionLock()));

    QDBusMessage getAll = QDBusMessage::createMethodCall(QString::fromLatin1(loginService), path, kPropertiesInterface,
                                                         QStringLiteral("GetAll"));
    getAll << QString::fromLatin1(loginSessionInterface);
    const QDBusPendingCall pendingAll = m_system.asyncCall(getAll, kCallTimeoutMs);
    const QDBusPendingReply<QVariantMap> properties = co_await pendingAll;
    if (!*alive || !properties.isValid() || properties.isError())
        co_return;
    const QVariantMap values = properties.value();
    // The first reading is the starting state, no event; a change that came meanwhile stays.
    if (!m_sessionActive && values.contains(QStringLiteral("Active")))
        m_sessionActive = values.value(QStringLiteral("Active")).toBool();
    // An empty optional means that no value has come yet. If this reading says true, no
    // screenLocked() follows; a later change to false and back to true emits one.
    if (!m_lockedHint && values.contains(QStringLiteral("LockedHint")))
        m_lockedHint = values.value(QStringLiteral("LockedHint")).toBool();
}

void SessionMonitor::onSessionLock() {
    emit screenLocked();
}

void SessionMonitor::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                const QStringList& invalidated) {
    // PropertiesChanged covers every interface of the object, so the others are filtered out by
    // name.
    if (interface != QLatin1String(loginSessionInterface))
        return;
    for (auto it = changed.begin(); it != changed.end(); ++it)
        applySessionProperty(it.key(), it.value());
    // Invalidated properties come as names without values, so the two used here are fetched with a
    // call of their own.
    for (const QString& name : invalidated) {
        if (name == QLatin1String("Active") || name == QLatin1String("LockedHint"))
            refreshSessionProperty(name);
    }
}

// Takes the name by value: the caller's string belongs to the signal's arguments, which may be
// gone when the reply arrives. On failure the last known value stays.
QCoro::Task<> SessionMonitor::refreshSessionProperty(QString name) {
    const auto alive = m_alive;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(loginService), m_sessionPath,
                                                       kPropertiesInterface, QStringLiteral("Get"));
    call << QString::fromLatin1(loginSessionInterface) << name;
    const QDBusPendingCall pending = m_system.asyncCall(call, kCallTimeoutMs);
    const QDBusPendingReply<QDBusVariant> reply = co_await pending;
    if (!*alive || !reply.isValid() || reply.isError())
        co_return;
    applySessionProperty(name, reply.value().variant());
}

void SessionMonitor::applySessionProperty(const QString& name, const QVariant& value) {
    // A value of another type is ignored, since toBool() would turn it into a state that nobody
    // reported.
    if (value.metaType().id() != QMetaType::Bool)
        return;
    const bool now = value.toBool();
    if (name == QLatin1String("Active")) {
        // The first value counts as a change even when it is false, because nothing was known
        // before.
        const bool changed = !m_sessionActive || *m_sessionActive != now;
        m_sessionActive = now;
        if (changed)
            emit sessionActiveChanged(now);
    } else if (name == QLatin1String("LockedHint")) {
        // An unknown hint compares unequal to true, so unset to true and false to true both emit,
        // while a repeated true does not.
        const bool locking = now && m_lockedHint != true;
        m_lockedHint = now;
        if (locking)
            emit screenLocked();
    }
}

void SessionMonitor::onScreenSaverActiveChanged(bool active) {
    if (active)
        emit screenSaverStarted();
}
