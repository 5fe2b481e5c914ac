#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;

// Sleep, wake, session and screen events of this user's session, from logind (system bus) and the screen savers
// (session bus). Signals count only from the owner of their service's name, and session signals only on our own
// session's path. Without a bus or a service its events never come; nothing fails.
//
// Sleep: a logind "delay" inhibitor is held from start() on and taken again after each wake. Before a sleep
// aboutToSleep() runs every handler in one turn; the inhibitor is then kept until the sleep hook's task ends.
class SessionMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr const char* loginService = "org.freedesktop.login1";
    static constexpr const char* loginPath = "/org/freedesktop/login1";
    static constexpr const char* loginManagerInterface = "org.freedesktop.login1.Manager";
    static constexpr const char* loginSessionInterface = "org.freedesktop.login1.Session";

    // The process's monitor on the real buses (created on first use), unless a test installed one.
    static SessionMonitor& shared();
    // Installs the shared monitor (taking it); for tests, before the first shared().
    static void setShared(SessionMonitor* monitor);

    SessionMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);
    ~SessionMonitor() override;

    // Subscribes, finds our session and takes the sleep inhibitor. Later calls do nothing.
    void start();
    bool isStarted() const { return m_started; }

    // The task that the sleep waits for after aboutToSleep()'s handlers ran; without one the inhibitor goes at
    // once.
    using SleepHook = std::function<QCoro::Task<>()>;
    void setSleepHook(SleepHook hook);

    bool hasSleepInhibitor() const { return m_inhibitor.isValid(); }
    // Our session's object path once known ("" before, or without logind).
    QString sessionPath() const { return m_sessionPath; }

signals:
    void aboutToSleep();
    void woke();
    // Our session became the active one (true) or another took its place (false).
    void sessionActiveChanged(bool active);
    void screenLocked();
    void screenSaverStarted();
    // The inhibitor was taken or released (for views and tests).
    void sleepInhibitorChanged();

private slots:
    void onPrepareForSleep(bool start);
    void onSessionLock();
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    QCoro::Task<> takeInhibitor();
    void releaseInhibitor();
    QCoro::Task<> findSession();
    QCoro::Task<> holdSleep();
    QCoro::Task<> refreshSessionProperty(QString name);
    void applySessionProperty(const QString& name, const QVariant& value);

    QDBusConnection m_system;
    QDBusConnection m_session;
    bool m_started = false;
    bool m_sleeping = false;
    bool m_inhibitorPending = false;
    bool m_holding = false;
    QDBusUnixFileDescriptor m_inhibitor;
    SleepHook m_sleepHook;
    QString m_sessionPath;
    std::optional<bool> m_sessionActive;
    std::optional<bool> m_lockedHint;
    // Tasks started from signals keep running while the monitor lives; each checks this flag after an await.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
