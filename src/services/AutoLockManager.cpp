#include "services/AutoLockManager.h"

#include "engine/OstrevelManager.h"
#include "platform/base/Clock.h"
#include "platform/session/IdleMonitor.h"
#include "platform/session/SessionMonitor.h"
#include "platform/store/SettingsStore.h"
#include "services/LockCoordinator.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Minutes beyond this arm the longest timer Qt can run; its check finds the user not idle long enough and re-arms.
constexpr qint64 kMaxTimerMinutes = std::numeric_limits<int>::max() / 60000;

// The shortest re-arm for what is left: a check never spins on a clock that has not moved.
constexpr qint64 kShortestWaitMs = 1000;

qint64 idleSpanMs(qint64 minutes) {
    return std::min<qint64>(minutes, std::numeric_limits<qint64>::max() / 60000) * 60000;
}

} // namespace

AutoLockManager& AutoLockManager::shared() {
    // Never destroyed: it lives as long as the process, past the application object.
    static AutoLockManager* const instance = new AutoLockManager;
    return *instance;
}

AutoLockManager::AutoLockManager()
    : m_lastActivityTime(Clock::instance().now())
    , m_lastActivityUpdate(m_lastActivityTime)
    , m_engine(&OstrevelManager::shared())
    , m_coordinator(&LockCoordinator::shared()) {
    m_inactivityTimer = new QTimer(this);
    m_inactivityTimer->setSingleShot(true);
    // A coarse timer may fire seconds early; the check would then find the user not idle long enough yet.
    m_inactivityTimer->setTimerType(Qt::PreciseTimer);
    connect(m_inactivityTimer, &QTimer::timeout, this, &AutoLockManager::checkInactivity);

    const SettingsStore& store = SettingsStore::shared();
    m_isAutoLockEnabled = store.boolValue(QString::fromLatin1(autoLockEnabledKey), false);
    m_autoLockMinutes = storedMinutes();
    m_lockOnSleep = store.boolValue(QString::fromLatin1(lockOnSleepKey), false);
    setupObservers();
    if (m_isAutoLockEnabled) {
        setIsMonitoring(true);
        resetInactivityTimer();
    }
}

qint64 AutoLockManager::storedMinutes() const {
    const qint64 stored = SettingsStore::shared().intValue(QString::fromLatin1(autoLockMinutesKey), 0);
    return stored == 0 ? defaultAutoLockMinutes : stored;
}

void AutoLockManager::setupObservers() {
    // Every write of either key, by whoever, re-reads it; the first reading is now.
    connect(&SettingsStore::shared(), &SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(autoLockMinutesKey))
            updateAutoLockSettings();
        else if (key == QLatin1String(lockOnSleepKey))
            readLockOnSleep();
    });
    updateAutoLockSettings();
    readLockOnSleep();

    SessionMonitor& session = SessionMonitor::shared();
    m_coordinator->addSleepRule([this] { return m_lockOnSleep; });
    connect(&session, &SessionMonitor::woke, this, &AutoLockManager::handleSystemWake);
    session.start();

    setupGlobalEventMonitoring();
}

void AutoLockManager::setupGlobalEventMonitoring() {
    IdleMonitor& idle = IdleMonitor::shared();
    connect(&idle, &IdleMonitor::userActivity, this, &AutoLockManager::handleUserActivity);
    idle.start();
}

void AutoLockManager::updateAutoLockSettings() {
    setAutoLockMinutes(storedMinutes());
    if (m_isMonitoring)
        resetInactivityTimer();
}

void AutoLockManager::readLockOnSleep() {
    setLockOnSleep(SettingsStore::shared().boolValue(QString::fromLatin1(lockOnSleepKey), false));
}

void AutoLockManager::updateAutoLockInterval(qint64 minutes) {
    if (minutes < 1)
        return;
    setAutoLockMinutes(minutes);
    SettingsStore& store = SettingsStore::shared();
    store.setValue(QString::fromLatin1(autoLockMinutesKey), minutes);
    store.sync();
    resetInactivityTimer();
}

void AutoLockManager::updateLockOnSleep(bool enabled) {
    setLockOnSleep(enabled);
    SettingsStore& store = SettingsStore::shared();
    store.setValue(QString::fromLatin1(lockOnSleepKey), enabled);
    store.sync();
}

void AutoLockManager::setAutoLockEnabled(bool enabled) {
    setIsAutoLockEnabled(enabled);
    SettingsStore& store = SettingsStore::shared();
    store.setValue(QString::fromLatin1(autoLockEnabledKey), enabled);
    store.sync();
    if (enabled) {
        setIsMonitoring(true);
        resetInactivityTimer();
    } else {
        setIsMonitoring(false);
        stopInactivityTimer();
    }
}

void AutoLockManager::handleUserActivity() {
    const QDateTime now = Clock::instance().now();
    const qint64 sinceLast = m_lastActivityUpdate.msecsTo(now);
    // A clock set back must not silence input until it catches up again.
    if (sinceLast >= 0 && sinceLast < qint64(activityThrottleInterval * 1000))
        return;
    m_lastActivityUpdate = now;
    setLastActivityTime(now);
    resetInactivityTimer();
}

void AutoLockManager::handleSystemWake() {
    resetInactivityTimer();
}

void AutoLockManager::stopInactivityTimer() {
    m_inactivityTimer->stop();
    m_inactivityDeadline.reset();
}

void AutoLockManager::resetInactivityTimer() {
    armInactivityTimer(std::nullopt);
}

void AutoLockManager::armInactivityTimer(std::optional<qint64> waitMs) {
    stopInactivityTimer();
    const qint64 minutes = getEffectiveAutoLockMinutes();
    if (!m_isAutoLockEnabled || minutes < 1)
        return;
    const qint64 longest = std::min(minutes, kMaxTimerMinutes) * 60000;
    const qint64 wait = std::clamp<qint64>(waitMs.value_or(longest), kShortestWaitMs, longest);
    m_inactivityTimer->start(Clock::instance().duration(std::chrono::milliseconds(wait)));
    m_inactivityDeadline = Clock::instance().now().addMSecs(waitMs ? wait : idleSpanMs(minutes));
}

void AutoLockManager::checkInactivity() {
    const qint64 idleMs = m_lastActivityTime.msecsTo(Clock::instance().now());
    const qint64 spanMs = idleSpanMs(getEffectiveAutoLockMinutes());
    if (idleMs >= spanMs) {
        lockAllItems();
        resetInactivityTimer();
        return;
    }
    // Not idle long enough yet (the timer came early, or was armed before the last input): wait for what is left,
    // not a whole period more. A clock set back gives a negative idle time: then a whole period.
    armInactivityTimer(idleMs < 0 ? std::nullopt : std::optional<qint64>(spanMs - idleMs));
}

void AutoLockManager::lockAllItems() {
    m_coordinator->lockAllItems();
}

bool AutoLockManager::isInactivityTimerPending() const {
    return m_inactivityTimer->isActive();
}

std::optional<QDateTime> AutoLockManager::inactivityDeadline() const {
    return m_inactivityDeadline;
}

void AutoLockManager::setIsMonitoring(bool value) {
    if (m_isMonitoring == value)
        return;
    m_isMonitoring = value;
    emit isMonitoringChanged();
}

void AutoLockManager::setLastActivityTime(const QDateTime& value) {
    if (m_lastActivityTime == value)
        return;
    m_lastActivityTime = value;
    emit lastActivityTimeChanged();
}

void AutoLockManager::setIsAutoLockEnabled(bool value) {
    if (m_isAutoLockEnabled == value)
        return;
    m_isAutoLockEnabled = value;
    emit isAutoLockEnabledChanged();
}

void AutoLockManager::setAutoLockMinutes(qint64 value) {
    if (m_autoLockMinutes == value)
        return;
    m_autoLockMinutes = value;
    emit autoLockMinutesChanged();
}

void AutoLockManager::setLockOnSleep(bool value) {
    if (m_lockOnSleep == value)
        return;
    m_lockOnSleep = value;
    emit lockOnSleepChanged();
}
