#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

class LockCoordinator;
class OstrevelManager;
class QTimer;

// Locks every unlocked item after the configured idle minutes (while auto-lock is on) and when the machine is
// about to sleep (while "lockOnSleep" is on, whatever the switch: a rule of the lock coordinator's one sleep road).
// Input comes from the idle monitor, wake from the session monitor; "autoLockMinutes" and "lockOnSleep" are followed
// through the settings store, whoever writes them. Time is the Clock's: now() for the idle clock, duration() for the
// timer.
class AutoLockManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)
    Q_PROPERTY(QDateTime lastActivityTime READ lastActivityTime NOTIFY lastActivityTimeChanged)
    Q_PROPERTY(bool isAutoLockEnabled READ isAutoLockEnabled NOTIFY isAutoLockEnabledChanged)
    Q_PROPERTY(qint64 autoLockMinutes READ autoLockMinutes NOTIFY autoLockMinutesChanged)
    Q_PROPERTY(bool lockOnSleep READ lockOnSleep NOTIFY lockOnSleepChanged)

public:
    static constexpr const char* autoLockEnabledKey = "isAutoLockEnabled";
    static constexpr const char* autoLockMinutesKey = "autoLockMinutes";
    static constexpr const char* lockOnSleepKey = "lockOnSleep";
    // Seconds that must pass between two accepted inputs.
    static constexpr double activityThrottleInterval = 10.0;
    static constexpr qint64 defaultAutoLockMinutes = 5;

    static AutoLockManager& shared();

    bool isMonitoring() const { return m_isMonitoring; }
    QDateTime lastActivityTime() const { return m_lastActivityTime; }
    bool isAutoLockEnabled() const { return m_isAutoLockEnabled; }
    qint64 autoLockMinutes() const { return m_autoLockMinutes; }
    bool lockOnSleep() const { return m_lockOnSleep; }
    OstrevelManager& engine() const { return *m_engine; }

    // The idle minutes in force.
    qint64 getEffectiveAutoLockMinutes() const { return m_autoLockMinutes; }
    // Below 1 nothing changes at all; otherwise sets, stores and re-arms.
    void updateAutoLockInterval(qint64 minutes);
    // Sets and stores; the timer is not touched.
    void updateLockOnSleep(bool enabled);
    void setAutoLockEnabled(bool enabled);

    // Callbacks of the monitors and of the idle timer.
    void handleUserActivity();
    void handleSystemWake();
    void checkInactivity();

    // The pending idle check, if any: the Clock time it was armed for.
    bool isInactivityTimerPending() const;
    std::optional<QDateTime> inactivityDeadline() const;

signals:
    void isMonitoringChanged();
    void lastActivityTimeChanged();
    void isAutoLockEnabledChanged();
    void autoLockMinutesChanged();
    void lockOnSleepChanged();

private:
    AutoLockManager();
    void setupObservers();
    void setupGlobalEventMonitoring();
    void updateAutoLockSettings();
    void readLockOnSleep();
    // A whole period from now.
    void resetInactivityTimer();
    // `waitMs` from now (at least a second, at most a period), or a whole period.
    void armInactivityTimer(std::optional<qint64> waitMs);
    void stopInactivityTimer();
    void lockAllItems();
    // "autoLockMinutes" as stored: absent or 0 is 5, anything else stored as an integer is used unchanged.
    qint64 storedMinutes() const;

    void setIsMonitoring(bool value);
    void setLastActivityTime(const QDateTime& value);
    void setIsAutoLockEnabled(bool value);
    void setAutoLockMinutes(qint64 value);
    void setLockOnSleep(bool value);

    bool m_isMonitoring = false;
    QDateTime m_lastActivityTime;
    bool m_isAutoLockEnabled = false;
    qint64 m_autoLockMinutes = defaultAutoLockMinutes;
    bool m_lockOnSleep = false;
    QDateTime m_lastActivityUpdate;
    QTimer* m_inactivityTimer = nullptr;
    std::optional<QDateTime> m_inactivityDeadline;
    OstrevelManager* m_engine;
    LockCoordinator* m_coordinator;
};
