#pragma once

#include "services/LaunchAtLoginError.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class LaunchAtLoginService;

// The one object that changes and checks the application's login-item registration. It publishes what it last
// learned (every assignment notifies, an unchanged value too) and turns every failure into a LaunchAtLoginError.
// It makes no call to the system until asked.
class LaunchAtLoginManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(bool isSystemSupported READ isSystemSupported NOTIFY isSystemSupportedChanged)

public:
    // `bundleIdentifier` absent: the application's. `service` null: the factory's back end.
    explicit LaunchAtLoginManager(const std::optional<QString>& bundleIdentifier = std::nullopt,
                                  std::shared_ptr<LaunchAtLoginService> service = {}, QObject* parent = nullptr);
    ~LaunchAtLoginManager() override;

    bool isEnabled() const { return m_isEnabled; }
    const std::optional<LaunchAtLoginError>& lastError() const { return m_lastError; }
    const LaunchAtLoginState& currentState() const { return m_currentState; }
    bool isUpdating() const { return m_isUpdating; }
    bool isSystemSupported() const { return m_isSystemSupported; }
    QString bundleIdentifier() const { return m_bundleIdentifier; }
    LaunchAtLoginService& launchAtLoginService() const { return *m_launchAtLoginService; }
    // True once a check has finished: until then `isEnabled` false is only the initial value, not an answer.
    bool hasCheckedStatus() const { return m_hasCheckedStatus; }

    // Registers (true) or unregisters (false). Throws LaunchAtLoginError only.
    QCoro::Task<> setLaunchAtLogin(bool enabled);
    // Asks the back end, publishes the answer and returns it. Never throws.
    QCoro::Task<bool> checkCurrentStatus();
    QCoro::Task<> refreshStatus();
    // Forgets lastError; currentState keeps its errorState.
    void clearError();
    // Registers, reads the status, unregisters: the status read, or false when a change failed. Publishes nothing
    // and leaves the application unregistered.
    QCoro::Task<bool> testLaunchAtLogin();

signals:
    void isEnabledChanged(bool isEnabled);
    void lastErrorChanged(const std::optional<LaunchAtLoginError>& lastError);
    void currentStateChanged(const LaunchAtLoginState& currentState);
    void isUpdatingChanged(bool isUpdating);
    void isSystemSupportedChanged(bool isSystemSupported);

private:
    void handleError(const LaunchAtLoginError& error);
    void updateState(std::optional<bool> isEnabled = std::nullopt,
                     std::optional<LaunchAtLoginState::SystemStatus> systemStatus = std::nullopt,
                     std::optional<LaunchAtLoginError> errorState = std::nullopt);
    void setIsEnabled(bool value);
    void setLastError(std::optional<LaunchAtLoginError> value);
    void setIsUpdating(bool value);
    void setIsSystemSupported(bool value);

    bool m_isEnabled = false;
    std::optional<LaunchAtLoginError> m_lastError;
    LaunchAtLoginState m_currentState;
    bool m_isUpdating = false;
    bool m_isSystemSupported = true;
    bool m_hasCheckedStatus = false;
    QString m_bundleIdentifier;
    std::shared_ptr<LaunchAtLoginService> m_launchAtLoginService;
};
