/*
 * Finds out when the user last touched the session and turns it into one signal, userActivity().
 * start() runs a coroutine that probes the sources one after another and keeps the first that
 * answers, with application events as the fallback. From then on control comes from outside: a
 * D-Bus signal, a poll timer or an event filter. Polled readings all pass through takeReading(),
 * which compares them with the stored moment of last input. A coroutine may resume after the
 * monitor is destroyed, so each holds its own copy of m_alive and tests it after a wait, before
 * touching a member.
 */
#include "platform/session/IdleMonitor.h"

#include "platform/base/Clock.h"
#include "platform/session/X11IdleTime.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMouseEvent>
#include <QTimer>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorodbuspendingreply.h>

#include <chrono>

namespace {

// Limit for each D-Bus call. choose() waits for two of them in turn, so a bus where neither
// service replies can hold back the X11 and in-app sources for about 10 s.
constexpr int kCallTimeoutMs = 5000;
// How far the last input's moment must move before it counts: a reading's own delay must not look like input.
constexpr qint64 kReadingToleranceMs = 500;

// Returns a reference to the pointer itself, so that setShared() can fill the slot and shared()
// then finds it taken and creates nothing.
IdleMonitor*& sharedSlot() {
    static IdleMonitor* monitor = nullptr;
    return monitor;
}

} // namespace

IdleMonitor& IdleMonitor::shared() {
    IdleMonitor*& monitor = sharedSlot();
    // Never destroyed: it lives as long as the process, past the application object.
    if (!monitor)
        monitor = new IdleMonitor(QDBusConnection::sessionBus());
    return *monitor;
}

// Swaps the pointer only: a reference handed out earlier by shared() still names the previous
// monitor.
void IdleMonitor::setShared(IdleMonitor* monitor) {
    sharedSlot() = monitor;
}

QString IdleMonitor::x11DisplayFromEnvironment() {
    // XWayland sees only the input of X clients: its idle time says nothing of the session.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    return qEnvironmentVariable("DISPLAY");
}

// An empty string given for x11Display stays "no display"; only nullopt falls back to the
// environment.
IdleMonitor::IdleMonitor(QDBusConnection sessionBus, std::optional<QString> x11Display, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(sessionBus))
    , m_x11Display(x11Display ? *x11Display : x11DisplayFromEnvironment()) {}

IdleMonitor::~IdleMonitor() {
    *m_alive = false;
    // The filter sits on the application object, which may already be gone when a long-lived
    // monitor is destroyed.
    if (m_source == Source::inApp && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void IdleMonitor::start() {
    if (m_started)
        return;
    // Set before choose(), which suspends at its first D-Bus call: a second start() during that
    // wait would otherwise probe again and set up a second source.
    m_started = true;
    choose();
}

void IdleMonitor::setSource(Source source) {
    // Stored before the signal, so a slot that calls source() reads the new value.
    m_source = source;
    emit sourceChanged();
}

QCoro::Task<> IdleMonitor::choose() {
    const auto alive = m_alive;
    if (co_await tryMutter()) {
        if (*alive) {
            setSource(Source::mutter);
            // A restarted compositor knows nothing of our watch: add it again, or input would never count.
            auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(mutterService), m_bus,
                                                    QDBusServiceWatcher::WatchForRegistration, this);
            connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
                // The old id belongs to the compositor that went away. Until the new reply brings
                // an id, onWatchFired() ignores whatever comes.
                m_watchId.reset();
                addWatch();
            });
        }
        co_return;
    }
    if (!*alive)
        co_return;
    if (co_await tryScreenSaver()) {
        if (*alive) {
            setSource(Source::screenSaver);
            startPolling();
        }
        co_return;
    }
    if (!*alive)
        co_return;
    // Runs without suspending, so the check of alive just above still holds for the lines that
    // follow.
    if (tryX11()) {
        setSource(Source::x11);
        startPolling();
        co_return;
    }
    useInApp();
}

// ---------------------------------------------------------------------------------------------------------------
// Mutter: a user-active watch fires once at the next input and is added again.

QCoro::Task<bool> IdleMonitor::tryMutter() {
    if (!m_bus.isConnected())
        co_return false;
    // By service name: only the name's owner can fire our watch. Subscribed first, so no firing is missed.
    m_bus.connect(QString::fromLatin1(mutterService), QString::fromLatin1(mutterPath),
                  QString::fromLatin1(mutterInterface), QStringLiteral("WatchFired"), QStringLiteral("u"), this,
                  SLOT(onWatchFired(uint)));
    const auto alive = m_alive;
    const bool added = co_await addWatch();
    if (!*alive)
        co_return false;
    if (!added)
        m_bus.disconnect(QString::fromLatin1(mutterService), QString::fromLatin1(mutterPath),
                         QString::fromLatin1(mutterInterface), QStringLiteral("WatchFired"), QStringLiteral("u"), this,
                         SLOT(onWatchFired(uint)));
    co_return added;
}

QCoro::Task<bool> IdleMonitor::addWatch() {
    const auto alive = m_alive;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(mutterService), QString::fromLatin1(mutterPath),
                                       QString::fromLatin1(mutterInterface), QStringLiteral("AddUserActiveWatch"));
    const QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusPendingReply<uint> reply = co_await pending;
    // alive is tested first: once it is false, m_watchId below no longer exists.
    if (!*alive || !reply.isValid() || reply.isError())
        co_return false;
    m_watchId = reply.value();
    co_return true;
}

void IdleMonitor::onWatchFired(uint id) {
    if (!m_watchId || *m_watchId != id)
        return;
    // The watch is spent once it has fired, so its id is dropped before the next one is requested.
    // Input during that round trip raises no signal of its own.
    m_watchId.reset();
    emit userActivity();
    addWatch();
}

// ---------------------------------------------------------------------------------------------------------------
// Polled sources

QCoro::Task<bool> IdleMonitor::tryScreenSaver() {
    if (!m_bus.isConnected())
        co_return false;
    const auto alive = m_alive;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(screenSaverService), QString::fromLatin1(screenSaverPath),
                                       QString::fromLatin1(screenSaverInterface), QStringLiteral("GetSessionIdleTime"));
    const QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusPendingReply<uint> reply = co_await pending;
    if (!*alive || !reply.isValid() || reply.isError())
        co_return false;
    // Only sets the starting point: with no earlier moment stored, takeReading() emits nothing.
    takeReading(reply.value());
    co_return true;
}

bool IdleMonitor::tryX11() {
    m_x11 = X11IdleTime::open(m_x11Display);
    if (!m_x11)
        return false;
    const std::optional<qint64> idle = m_x11->idleMs();
    // A display that opens may still give no idle time; it is closed again and choose() moves on
    // to in-app input.
    if (!idle) {
        m_x11.reset();
        return false;
    }
    takeReading(*idle);
    return true;
}

void IdleMonitor::startPolling() {
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, &IdleMonitor::poll);
    m_pollTimer->start(Clock::instance().duration(std::chrono::seconds(pollSeconds)));
}

void IdleMonitor::poll() {
    // A failed X11 reading is skipped and the timer keeps running, so the next tick tries again.
    if (m_source == Source::x11 && m_x11) {
        if (const std::optional<qint64> idle = m_x11->idleMs())
            takeReading(*idle);
    } else if (m_source == Source::screenSaver && !m_pollInFlight) {
        pollScreenSaver();
    }
}

QCoro::Task<> IdleMonitor::pollScreenSaver() {
    // Keeps a slow reply from piling up calls: poll() starts no new one until this is cleared,
    // which happens on an error or timeout too.
    m_pollInFlight = true;
    const auto alive = m_alive;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(screenSaverService), QString::fromLatin1(screenSaverPath),
                                       QString::fromLatin1(screenSaverInterface), QStringLiteral("GetSessionIdleTime"));
    const QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusPendingReply<uint> reply = co_await pending;
    if (!*alive)
        co_return;
    m_pollInFlight = false;
    // A service that went away leaves the idle clock to the other monitors' events; nothing to report.
    if (reply.isValid() && !reply.isError())
        takeReading(reply.value());
}

void IdleMonitor::takeReading(qint64 idleMs) {
    const QDateTime lastInput = Clock::instance().now().addMSecs(-idleMs);
    // Worked out before m_lastInput changes. Say the stored moment is 12:00:00. At 12:00:10 an
    // idle time of 9800 ms gives 12:00:00.2, a move of 200 ms: stored, but no signal. At 12:00:20
    // an idle time of 3000 ms gives 12:00:17, which is past the tolerance and counts as input. An
    // earlier moment than the stored one changes nothing.
    const bool moved = m_lastInput && m_lastInput->msecsTo(lastInput) > kReadingToleranceMs;
    if (!m_lastInput || lastInput > *m_lastInput)
        m_lastInput = lastInput;
    if (moved)
        emit userActivity();
}

// ---------------------------------------------------------------------------------------------------------------
// In-app input, the last resort

void IdleMonitor::useInApp() {
    setSource(Source::inApp);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

bool IdleMonitor::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        // Other buttons don't count as activity.
        if (button == Qt::LeftButton || button == Qt::RightButton)
            emit userActivity();
        break;
    }
    case QEvent::MouseMove:
    case QEvent::KeyPress:
        emit userActivity();
        break;
    default:
        break;
    }
    // Every event goes on to its receiver.
    return QObject::eventFilter(watched, event);
}
