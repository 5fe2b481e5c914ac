#pragma once

#include "services/LaunchAtLoginError.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QTimer;

// Turns a launch-at-login failure into recovery actions a view offers as buttons, runs the one the user picks (one
// at a time) and shows a short success message for 3 seconds.
class EnhancedLaunchAtLoginErrorHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExecutingRecovery READ isExecutingRecovery NOTIFY isExecutingRecoveryChanged)

public:
    struct RecoveryAction {
        enum class Kind {
            retryWithDelay,
            showPermissionDialog,
            showSystemRequirementsDialog,
            logAndShowGenericError,
            noAction,
            openSystemPreferences,
            restartApp,
        };
        Kind kind = Kind::noAction;
        double delaySeconds = 0; // retryWithDelay only

        static RecoveryAction retryWithDelay(double seconds) { return {Kind::retryWithDelay, seconds}; }
        static RecoveryAction of(Kind kind) { return {kind, 0}; }

        // The button text ("" for noAction) and its symbol name ("" for noAction).
        QString description() const;
        QString iconName() const;
        // Same kind, and for retryWithDelay the same delay.
        bool operator==(const RecoveryAction& other) const;
    };

    static constexpr int successMessageMilliseconds = 3000;
    // The longest retry delay; a longer, negative or non-finite one is brought into 0...60 s (NaN: 0).
    static constexpr double maximumRetryDelaySeconds = 60.0;

    explicit EnhancedLaunchAtLoginErrorHandler(QObject* parent = nullptr);
    ~EnhancedLaunchAtLoginErrorHandler() override;

    const std::optional<LaunchAtLoginError>& currentError() const { return m_currentError; }
    const QList<RecoveryAction>& recoveryActions() const { return m_recoveryActions; }
    bool isExecutingRecovery() const { return m_isExecutingRecovery; }
    const std::optional<QString>& successMessage() const { return m_successMessage; }

    static QList<RecoveryAction> recoveryActionsFor(const LaunchAtLoginError& error);
    static double clampedRetryDelay(double seconds);

    void handleError(const LaunchAtLoginError& error);
    // Clears the error, its actions and any success message.
    void clearError();
    // Runs `action` unless one runs already (then neither the action nor `completion` runs).
    void executeRecoveryAction(const RecoveryAction& action, std::function<void()> completion = {});
    void showSuccessMessage(const QString& text);
    void clearSuccessMessage();
    // The actions on offer; handleError sets them from the error's case.
    void setRecoveryActions(QList<RecoveryAction> value);

signals:
    void currentErrorChanged();
    void recoveryActionsChanged();
    void isExecutingRecoveryChanged(bool isExecutingRecovery);
    void successMessageChanged();

private:
    QCoro::Task<> runRecoveryAction(RecoveryAction action, std::function<void()> completion);
    QCoro::Task<> performRecoveryAction(RecoveryAction action);
    void showPermissionDialog();
    void showSystemRequirementsDialog();
    void showGenericErrorDialog();
    void showRestartAppDialog();
    void openSystemPreferences();
    QCoro::Task<> retryWithDelay(double seconds);
    void relaunch();

    void setCurrentError(std::optional<LaunchAtLoginError> value);
    void setIsExecutingRecovery(bool value);
    void setSuccessMessage(std::optional<QString> value);
    void dropSuccessTimer();

    std::optional<LaunchAtLoginError> m_currentError;
    QList<RecoveryAction> m_recoveryActions;
    bool m_isExecutingRecovery = false;
    std::optional<QString> m_successMessage;
    QPointer<QTimer> m_successMessageTimer;
};
