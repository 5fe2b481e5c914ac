#pragma once

#include "services/LaunchAtLoginError.h"

#include <QList>
#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class LaunchAtLoginManager;
class SettingsStore;

// How well "startAtLogin" and the login-item registration agree.
enum class SyncStatus { synchronized, outOfSync, syncing, error, unknown };
Q_DECLARE_METATYPE(SyncStatus)

// The desktop's standard named colours; the views turn them into colours.
enum class StandardColorName { green, orange, blue, red, gray };

namespace SyncStatuses {
QList<SyncStatus> allCases();
// "Settings synchronized", "Settings out of sync", "Synchronizing...", "Synchronization error", "Status unknown".
QString description(SyncStatus status);
// The symbol name drawn for the status.
QString iconName(SyncStatus status);
StandardColorName statusColor(SyncStatus status);
} // namespace SyncStatuses

// Keeps "startAtLogin" and the registration in step, both ways: a changed preference changes the registration, a
// registration learned to differ is written into the preference, and a synchronization applies the preference.
// Handlers run as queued tasks on the GUI thread; `isSyncing` keeps synchronizations from overlapping.
class LaunchAtLoginSettingsObserver : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)

public:
    static constexpr const char* startAtLoginKey = "startAtLogin";

    // `store` null: the application's settings. Starts observing and queues the unforced initial synchronization.
    explicit LaunchAtLoginSettingsObserver(LaunchAtLoginManager& manager, SettingsStore* store = nullptr,
                                           QObject* parent = nullptr);
    ~LaunchAtLoginSettingsObserver() override;

    SyncStatus syncStatus() const { return m_syncStatus; }
    bool isSyncing() const { return m_isSyncing; }
    const std::optional<LaunchAtLoginError>& lastSyncError() const { return m_lastSyncError; }
    LaunchAtLoginManager& manager() const { return m_manager; }
    QString settingsKey() const { return m_settingsKey; }

    void startObserving();
    void stopObserving();
    // Applies the preference to the registration even when they agree.
    QCoro::Task<> forceSynchronization();
    void clearSyncError();

signals:
    void syncStatusChanged(SyncStatus syncStatus);
    void isSyncingChanged(bool isSyncing);
    void lastSyncErrorChanged(const std::optional<LaunchAtLoginError>& lastSyncError);

private:
    friend class LaunchAtLoginServiceManager;

    void observeManagerChanges();
    QCoro::Task<> handleSettingChange(bool newValue);
    void handleManagerStateChange(bool newValue);
    QCoro::Task<> performSynchronization(bool forced);
    QCoro::Task<> syncSystemStateToSettings(bool enabled);
    QCoro::Task<> applyPreference(bool enabled);
    bool storedPreference() const;

    void setSyncStatus(SyncStatus value);
    void setIsSyncing(bool value);
    void setLastSyncError(std::optional<LaunchAtLoginError> value);

    SyncStatus m_syncStatus = SyncStatus::unknown;
    bool m_isSyncing = false;
    std::optional<LaunchAtLoginError> m_lastSyncError;
    LaunchAtLoginManager& m_manager;
    SettingsStore& m_store;
    const QString m_settingsKey = QString::fromLatin1(startAtLoginKey);
    QList<QMetaObject::Connection> m_cancellables;
};
