#pragma once

#include "services/LaunchAtLoginError.h"
#include "services/LaunchAtLoginSettingsObserver.h"

#include <QList>
#include <QMetaObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class LaunchAtLoginManager;
class LaunchAtLoginService;
class SettingsStore;

// The one entry point to launch at login: owns the manager and the settings observer and mirrors their state, so a
// view watches one object. Every mirror notifies on every assignment, an unchanged value too; subscribe() in
// LaunchAtLoginPublishing.h hands a new subscriber the current value at once.
class LaunchAtLoginServiceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(bool isSystemSupported READ isSystemSupported NOTIFY isSystemSupportedChanged)

public:
    // Created on first use, over the autostart entry and the application's settings. Creating it makes no system
    // call; it queues a check followed by a forced synchronization.
    static LaunchAtLoginServiceManager& shared();

    // A facade of its own over `service` and `store` (null: the application's settings). The application uses
    // shared(); tests build their own over a test back end.
    explicit LaunchAtLoginServiceManager(std::shared_ptr<LaunchAtLoginService> service, SettingsStore* store = nullptr,
                                         QObject* parent = nullptr);
    ~LaunchAtLoginServiceManager() override;

    LaunchAtLoginManager& manager() const { return *m_manager; }
    LaunchAtLoginSettingsObserver& observer() const { return *m_observer; }

    bool isEnabled() const { return m_isEnabled; }
    SyncStatus syncStatus() const { return m_syncStatus; }
    // The manager's error when it has one, else the observer's.
    const std::optional<LaunchAtLoginError>& lastError() const { return m_lastError; }
    // True while the observer synchronizes or the manager changes the registration.
    bool isSyncing() const { return m_isSyncing; }
    bool isSystemSupported() const { return m_isSystemSupported; }

    // Clears the errors, then registers (true) or unregisters (false). Throws the manager's LaunchAtLoginError.
    // Does not write "startAtLogin": that is the caller's step once this has succeeded.
    QCoro::Task<> setLaunchAtLogin(bool enabled);
    // Applies the stored "startAtLogin" to the registration, even when they agree.
    QCoro::Task<> forceSynchronization();
    void clearError();
    QCoro::Task<> refreshStatus();
    bool checkSystemSupport() const { return m_isSystemSupported; }
    // The manager's self-test; leaves the application unregistered.
    QCoro::Task<bool> testLaunchAtLogin();

signals:
    void isEnabledChanged(bool isEnabled);
    void syncStatusChanged(SyncStatus syncStatus);
    void lastErrorChanged(const std::optional<LaunchAtLoginError>& lastError);
    void isSyncingChanged(bool isSyncing);
    void isSystemSupportedChanged(bool isSystemSupported);

private:
    LaunchAtLoginServiceManager();
    void setupBindings();
    QCoro::Task<> startupCheckThenSynchronize();
    void updateLastError();
    void setIsEnabled(bool value);
    void setSyncStatus(SyncStatus value);
    void setLastError(std::optional<LaunchAtLoginError> value);
    void setIsSyncing(bool value);
    void setIsSystemSupported(bool value);

    LaunchAtLoginManager* m_manager = nullptr;
    LaunchAtLoginSettingsObserver* m_observer = nullptr;
    bool m_isEnabled = false;
    SyncStatus m_syncStatus = SyncStatus::unknown;
    std::optional<LaunchAtLoginError> m_lastError;
    bool m_isSyncing = false;
    bool m_isSystemSupported = true;
    QList<QMetaObject::Connection> m_cancellables;
};
