/*
 * Gathers the state of the registration manager and the settings observer into one object for
 * views to bind to. State flows up: their signals run handlers that store a copy and emit this
 * object's own signal. Requests flow down: the coroutines hand the work to one of the two and
 * await it.
 */
#include "services/LaunchAtLoginServiceManager.h"

#include "services/LaunchAtLoginManager.h"
#include "services/LaunchAtLoginPublishing.h"
#include "services/LaunchAtLoginService.h"

LaunchAtLoginServiceManager& LaunchAtLoginServiceManager::shared() {
    // The first call fixes the thread this object lives in; the queued start-up task waits for
    // that thread's event loop.
    static LaunchAtLoginServiceManager instance;
    return instance;
}

LaunchAtLoginServiceManager::LaunchAtLoginServiceManager()
    : LaunchAtLoginServiceManager(nullptr, nullptr) {}

LaunchAtLoginServiceManager::LaunchAtLoginServiceManager(std::shared_ptr<LaunchAtLoginService> service,
                                                         SettingsStore* store, QObject* parent)
    : QObject(parent) {
    m_manager = new LaunchAtLoginManager(std::nullopt, std::move(service), this);
    // Needs the manager to exist already. Its constructor queues its own start-up tasks, which
    // therefore begin before the one queued below.
    m_observer = new LaunchAtLoginSettingsObserver(*m_manager, store, this);
    setupBindings();
    // A check, then a forced synchronization, once the creator has returned to the event loop.
    QMetaObject::invokeMethod(
        this, [this] { startupCheckThenSynchronize(); }, Qt::QueuedConnection);
}

LaunchAtLoginServiceManager::~LaunchAtLoginServiceManager() {
    for (const QMetaObject::Connection& connection : std::as_const(m_cancellables))
        disconnect(connection);
    m_cancellables.clear();
    m_observer->stopObserving();
    // Deleted before the manager, to which it holds a reference; left to QObject's child cleanup,
    // the manager could go first.
    delete m_observer;
    delete m_manager;
}

void LaunchAtLoginServiceManager::setupBindings() {
    subscribe(m_manager, &LaunchAtLoginManager::isEnabledChanged, &LaunchAtLoginManager::isEnabled, this,
              [this](bool value) { setIsEnabled(value); });
    subscribe(m_manager, &LaunchAtLoginManager::isSystemSupportedChanged, &LaunchAtLoginManager::isSystemSupported,
              this, [this](bool value) { setIsSystemSupported(value); });
    subscribe(m_observer, &LaunchAtLoginSettingsObserver::syncStatusChanged, &LaunchAtLoginSettingsObserver::syncStatus,
              this, [this](SyncStatus value) { setSyncStatus(value); });
    connect(m_manager, &LaunchAtLoginManager::lastErrorChanged, this, &LaunchAtLoginServiceManager::updateLastError);
    connect(m_observer, &LaunchAtLoginSettingsObserver::lastSyncErrorChanged, this,
            &LaunchAtLoginServiceManager::updateLastError);
    updateLastError();
    // Either source can end first, so each handler also asks the other: if the observer reports
    // false while the manager is still updating, false || true keeps the mirror true.
    m_cancellables << subscribe(m_observer, &LaunchAtLoginSettingsObserver::isSyncingChanged,
                                &LaunchAtLoginSettingsObserver::isSyncing, this,
                                [this](bool value) { setIsSyncing(value || m_manager->isUpdating()); });
    m_cancellables << subscribe(m_manager, &LaunchAtLoginManager::isUpdatingChanged, &LaunchAtLoginManager::isUpdating,
                                this, [this](bool value) { setIsSyncing(value || m_observer->isSyncing()); });
}

void LaunchAtLoginServiceManager::updateLastError() {
    // With an error in both, the manager's shows; once that is cleared, the observer's appears,
    // and with neither the mirror becomes empty.
    setLastError(m_manager->lastError() ? m_manager->lastError() : m_observer->lastSyncError());
}

QCoro::Task<> LaunchAtLoginServiceManager::startupCheckThenSynchronize() {
    co_await m_manager->checkCurrentStatus();
    co_await m_observer->performSynchronization(true);
}

QCoro::Task<> LaunchAtLoginServiceManager::setLaunchAtLogin(bool enabled) {
    clearError();
    co_await m_manager->setLaunchAtLogin(enabled);
}

QCoro::Task<> LaunchAtLoginServiceManager::forceSynchronization() {
    // Returns without applying anything if the observer is already synchronizing.
    co_await m_observer->forceSynchronization();
}

void LaunchAtLoginServiceManager::clearError() {
    m_manager->clearError();
    // Emits lastSyncErrorChanged, which runs updateLastError(), so the mirror needs no assignment
    // here.
    m_observer->clearSyncError();
}

QCoro::Task<> LaunchAtLoginServiceManager::refreshStatus() {
    co_await m_manager->checkCurrentStatus();
}

QCoro::Task<bool> LaunchAtLoginServiceManager::testLaunchAtLogin() {
    co_return co_await m_manager->testLaunchAtLogin();
}

void LaunchAtLoginServiceManager::setIsEnabled(bool value) {
    // Stored before the signal, so a slot that calls isEnabled() reads the new value.
    m_isEnabled = value;
    emit isEnabledChanged(value);
}

void LaunchAtLoginServiceManager::setSyncStatus(SyncStatus value) {
    m_syncStatus = value;
    emit syncStatusChanged(value);
}

void LaunchAtLoginServiceManager::setLastError(std::optional<LaunchAtLoginError> value) {
    m_lastError = std::move(value);
    // Passes the member because `value` has been moved from.
    emit lastErrorChanged(m_lastError);
}

void LaunchAtLoginServiceManager::setIsSyncing(bool value) {
    m_isSyncing = value;
    emit isSyncingChanged(value);
}

void LaunchAtLoginServiceManager::setIsSystemSupported(bool value) {
    m_isSystemSupported = value;
    emit isSystemSupportedChanged(value);
}
