#include "services/LaunchAtLoginSettingsObserver.h"

#include "platform/store/SettingsStore.h"
#include "services/LaunchAtLoginManager.h"
#include "services/LaunchAtLoginPublishing.h"

#include <memory>

namespace SyncStatuses {

QList<SyncStatus> allCases() {
    return {SyncStatus::synchronized, SyncStatus::outOfSync, SyncStatus::syncing, SyncStatus::error,
            SyncStatus::unknown};
}

QString description(SyncStatus status) {
    switch (status) {
    case SyncStatus::synchronized:
        return QStringLiteral("Settings synchronized");
    case SyncStatus::outOfSync:
        return QStringLiteral("Settings out of sync");
    case SyncStatus::syncing:
        return QStringLiteral("Synchronizing...");
    case SyncStatus::error:
        return QStringLiteral("Synchronization error");
    case SyncStatus::unknown:
        return QStringLiteral("Status unknown");
    }
    return {};
}

QString iconName(SyncStatus status) {
    switch (status) {
    case SyncStatus::synchronized:
        return QStringLiteral("checkmark.circle.fill");
    case SyncStatus::outOfSync:
        return QStringLiteral("exclamationmark.triangle.fill");
    case SyncStatus::syncing:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case SyncStatus::error:
        return QStringLiteral("xmark.circle.fill");
    case SyncStatus::unknown:
        return QStringLiteral("questionmark.circle.fill");
    }
    return {};
}

StandardColorName statusColor(SyncStatus status) {
    switch (status) {
    case SyncStatus::synchronized:
        return StandardColorName::green;
    case SyncStatus::outOfSync:
        return StandardColorName::orange;
    case SyncStatus::syncing:
        return StandardColorName::blue;
    case SyncStatus::error:
        return StandardColorName::red;
    case SyncStatus::unknown:
        return StandardColorName::gray;
    }
    return StandardColorName::gray;
}

} // namespace SyncStatuses

LaunchAtLoginSettingsObserver::LaunchAtLoginSettingsObserver(LaunchAtLoginManager& manager, SettingsStore* store,
                                                             QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_store(store ? *store : SettingsStore::shared()) {
    startObserving();
    // The initial synchronization runs once the creator has returned to the event loop.
    QMetaObject::invokeMethod(
        this, [this] { performSynchronization(false); }, Qt::QueuedConnection);
}

LaunchAtLoginSettingsObserver::~LaunchAtLoginSettingsObserver() {
    stopObserving();
}

void LaunchAtLoginSettingsObserver::startObserving() {
    // The preference: its value now, then each write that changes it, whoever writes it and on whatever thread;
    // the handler always runs as a queued task here.
    auto lastDelivered = std::make_shared<bool>(storedPreference());
    const bool current = *lastDelivered;
    QMetaObject::invokeMethod(
        this, [this, current] { handleSettingChange(current); }, Qt::QueuedConnection);
    m_cancellables << connect(&m_store, &SettingsStore::valueChanged, this, [this, lastDelivered](const QString& key) {
        if (key != m_settingsKey)
            return;
        const bool value = storedPreference();
        if (value == *lastDelivered)
            return;
        *lastDelivered = value;
        QMetaObject::invokeMethod(
            this, [this, value] { handleSettingChange(value); }, Qt::QueuedConnection);
    });
    observeManagerChanges();
}

void LaunchAtLoginSettingsObserver::observeManagerChanges() {
    auto lastDelivered = std::make_shared<std::optional<bool>>();
    m_cancellables << subscribe(&m_manager, &LaunchAtLoginManager::isEnabledChanged, &LaunchAtLoginManager::isEnabled,
                                this, [this, lastDelivered](bool value) {
                                    if (*lastDelivered == value)
                                        return;
                                    *lastDelivered = value;
                                    QMetaObject::invokeMethod(
                                        this, [this, value] { handleManagerStateChange(value); }, Qt::QueuedConnection);
                                });
    m_cancellables << subscribe(&m_manager, &LaunchAtLoginManager::lastErrorChanged, &LaunchAtLoginManager::lastError,
                                this,
                                [this](const std::optional<LaunchAtLoginError>& error) { setLastSyncError(error); });
}

void LaunchAtLoginSettingsObserver::stopObserving() {
    for (const QMetaObject::Connection& connection : std::as_const(m_cancellables))
        disconnect(connection);
    m_cancellables.clear();
}

QCoro::Task<> LaunchAtLoginSettingsObserver::forceSynchronization() {
    co_await performSynchronization(true);
}

void LaunchAtLoginSettingsObserver::clearSyncError() {
    setLastSyncError(std::nullopt);
}

QCoro::Task<> LaunchAtLoginSettingsObserver::handleSettingChange(bool newValue) {
    if (newValue == m_manager.isEnabled())
        co_return;
    // The preference wins.
    setSyncStatus(SyncStatus::outOfSync);
    co_await syncSystemStateToSettings(newValue);
}

void LaunchAtLoginSettingsObserver::handleManagerStateChange(bool newValue) {
    // Until the first check has answered, "not registered" is only the manager's initial value: writing it would
    // turn the user's setting off whenever the start-up change then fails.
    if (!newValue && !m_manager.hasCheckedStatus())
        return;
    // A running synchronization is setting the registration to the preference: what its check found on the way is
    // not the user's choice, and writing it would have a synchronization that starts later apply the old state.
    if (m_isSyncing)
        return;
    if (storedPreference() == newValue) {
        setSyncStatus(SyncStatus::synchronized);
        return;
    }
    // The registration wins.
    setSyncStatus(SyncStatus::outOfSync);
    m_store.setValue(m_settingsKey, newValue);
    setSyncStatus(SyncStatus::synchronized);
}

QCoro::Task<> LaunchAtLoginSettingsObserver::performSynchronization(bool forced) {
    if (m_isSyncing)
        co_return;
    setIsSyncing(true);
    // Read before the first wait: a later write does not change what this synchronization applies.
    const bool preference = storedPreference();
    const bool status = co_await m_manager.checkCurrentStatus();
    if (status == preference && !forced) {
        setSyncStatus(SyncStatus::synchronized);
        setIsSyncing(false);
        co_return;
    }
    co_await applyPreference(preference);
}

QCoro::Task<> LaunchAtLoginSettingsObserver::syncSystemStateToSettings(bool enabled) {
    if (m_isSyncing)
        co_return;
    setIsSyncing(true);
    co_await applyPreference(enabled);
}

QCoro::Task<> LaunchAtLoginSettingsObserver::applyPreference(bool enabled) {
    try {
        co_await m_manager.setLaunchAtLogin(enabled);
    } catch (const LaunchAtLoginError& error) {
        // The preference keeps its value, so the next synchronization tries again.
        setLastSyncError(error);
        setSyncStatus(SyncStatus::error);
        setIsSyncing(false);
        co_return;
    }
    setSyncStatus(SyncStatus::synchronized);
    setLastSyncError(std::nullopt);
    setIsSyncing(false);
}

bool LaunchAtLoginSettingsObserver::storedPreference() const {
    return m_store.boolValue(m_settingsKey, false);
}

void LaunchAtLoginSettingsObserver::setSyncStatus(SyncStatus value) {
    m_syncStatus = value;
    emit syncStatusChanged(value);
}

void LaunchAtLoginSettingsObserver::setIsSyncing(bool value) {
    m_isSyncing = value;
    emit isSyncingChanged(value);
}

void LaunchAtLoginSettingsObserver::setLastSyncError(std::optional<LaunchAtLoginError> value) {
    m_lastSyncError = std::move(value);
    emit lastSyncErrorChanged(m_lastSyncError);
}
