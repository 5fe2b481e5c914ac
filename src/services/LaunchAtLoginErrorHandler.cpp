/*
 * Offers ways out of a launch-at-login failure and carries out the one the user picks. handleError
 * stores the failure and derives its actions; executeRecoveryAction raises a busy flag, and a
 * coroutine then opens a dialog or the autostart folder, or waits and clears the error. The
 * dialogs go on through callbacks, which may open the folder or relaunch the application. State is
 * written through small setters that emit the matching signal. Code that resumes after a wait or a
 * dialog first checks a QPointer, because the handler may be gone by then.
 */
#include "services/LaunchAtLoginErrorHandler.h"

#include "platform/base/Clock.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/launch/LoginItemService.h"
#include "platform/launch/ProcessLauncher.h"
#include "presenters/ConfirmationDialogManager.h"

#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cmath>

using Kind = EnhancedLaunchAtLoginErrorHandler::RecoveryAction::Kind;

// The retry label uses the clamped delay, as retryWithDelay does, so an out-of-range value isn't
// shown as given: 2.0 reads "Retry in 2s", 1.9 reads "Retry in 1s" and 90 reads "Retry in 60s".
QString EnhancedLaunchAtLoginErrorHandler::RecoveryAction::description() const {
    switch (kind) {
    case Kind::retryWithDelay:
        // Whole seconds, truncated toward zero.
        return QStringLiteral("Retry in %1s").arg(static_cast<qint64>(std::trunc(clampedRetryDelay(delaySeconds))));
    case Kind::showPermissionDialog:
        return QStringLiteral("Check permissions");
    case Kind::showSystemRequirementsDialog:
        return QStringLiteral("Check system requirements");
    case Kind::logAndShowGenericError:
        return QStringLiteral("View details");
    case Kind::noAction:
        return {};
    case Kind::openSystemPreferences:
        return QStringLiteral("Open Autostart Folder");
    case Kind::restartApp:
        return QStringLiteral("Restart app");
    }
    // Reached when kind holds a value outside the enumeration. The switch has no default label, so
    // compilers can warn when a new kind lacks a case.
    return {};
}

QString EnhancedLaunchAtLoginErrorHandler::RecoveryAction::iconName() const {
    switch (kind) {
    case Kind::retryWithDelay:
        return QStringLiteral("arrow.clockwise");
    case Kind::showPermissionDialog:
        return QStringLiteral("lock.shield");
    case Kind::showSystemRequirementsDialog:
        return QStringLiteral("info.circle");
    case Kind::logAndShowGenericError:
        return QStringLiteral("exclamationmark.triangle");
    case Kind::noAction:
        return {};
    case Kind::openSystemPreferences:
        return QStringLiteral("gear");
    case Kind::restartApp:
        return QStringLiteral("arrow.clockwise.circle");
    }
    return {};
}

bool EnhancedLaunchAtLoginErrorHandler::RecoveryAction::operator==(const RecoveryAction& other) const {
    if (kind != other.kind)
        return false;
    // The delay counts for retries alone and is compared as given, not clamped: retries of 60 and
    // 90 seconds differ although both wait 60, and a NaN delay doesn't equal itself.
    return kind != Kind::retryWithDelay || delaySeconds == other.delaySeconds;
}

EnhancedLaunchAtLoginErrorHandler::EnhancedLaunchAtLoginErrorHandler(QObject* parent)
    : QObject(parent) {}

EnhancedLaunchAtLoginErrorHandler::~EnhancedLaunchAtLoginErrorHandler() {
    dropSuccessTimer();
}

// Where a retry is offered it comes first, after 2 seconds for a failed change and 1 second for an
// unknown error. A denied permission or an unavailable system gets no retry, since waiting alone
// would change neither.
QList<EnhancedLaunchAtLoginErrorHandler::RecoveryAction>
EnhancedLaunchAtLoginErrorHandler::recoveryActionsFor(const LaunchAtLoginError& error) {
    switch (error.kind()) {
    case LaunchAtLoginError::Kind::registrationFailed:
    case LaunchAtLoginError::Kind::unregistrationFailed:
        return {RecoveryAction::retryWithDelay(2.0), RecoveryAction::of(Kind::restartApp)};
    case LaunchAtLoginError::Kind::unknownError:
        return {RecoveryAction::retryWithDelay(1.0), RecoveryAction::of(Kind::logAndShowGenericError)};
    case LaunchAtLoginError::Kind::permissionDenied:
        return {RecoveryAction::of(Kind::showPermissionDialog), RecoveryAction::of(Kind::openSystemPreferences)};
    case LaunchAtLoginError::Kind::systemUnavailable:
        return {RecoveryAction::of(Kind::showSystemRequirementsDialog)};
    }
    return {};
}

double EnhancedLaunchAtLoginErrorHandler::clampedRetryDelay(double seconds) {
    // NaN has to go first: its comparisons are all false, so std::clamp would hand it back, and
    // the callers' casts to qint64 would be undefined. Otherwise -5 gives 0, and 90 or infinity
    // gives 60.
    if (std::isnan(seconds))
        return 0;
    return std::clamp(seconds, 0.0, maximumRetryDelaySeconds);
}

// The error is published before its actions, so a listener to currentErrorChanged still sees the
// previous list; recoveryActionsChanged marks the pair as complete. A success message on show is
// left alone.
void EnhancedLaunchAtLoginErrorHandler::handleError(const LaunchAtLoginError& error) {
    setCurrentError(error);
    setRecoveryActions(recoveryActionsFor(error));
}

// A recovery that is already running isn't cancelled, and its busy flag stays up until it ends.
void EnhancedLaunchAtLoginErrorHandler::clearError() {
    setCurrentError(std::nullopt);
    setRecoveryActions({});
    setSuccessMessage(std::nullopt);
    dropSuccessTimer();
}

void EnhancedLaunchAtLoginErrorHandler::executeRecoveryAction(const RecoveryAction& action,
                                                              std::function<void()> completion) {
    if (m_isExecutingRecovery)
        return;
    // The flag goes up before the coroutine starts, so a second call made while the first one
    // waits is turned away. Nobody awaits the returned task; it runs on by itself and reports
    // through `completion`.
    setIsExecutingRecovery(true);
    runRecoveryAction(action, std::move(completion));
}

// Both parameters are taken by value because the coroutine can outlive the caller's reference to
// the action.
QCoro::Task<> EnhancedLaunchAtLoginErrorHandler::runRecoveryAction(RecoveryAction action,
                                                                   std::function<void()> completion) {
    QPointer<EnhancedLaunchAtLoginErrorHandler> self(this);
    co_await performRecoveryAction(action);
    if (!self)
        co_return;
    // The flag drops before `completion` runs, so the callback can start another recovery action
    // straight away.
    setIsExecutingRecovery(false);
    if (completion)
        completion();
}

void EnhancedLaunchAtLoginErrorHandler::showSuccessMessage(const QString& text) {
    setSuccessMessage(text);
    // A new message gets its full time: with nominal durations, a text shown at 0 s and replaced
    // at 2 s leaves the second one up until 5 s, because the first timer is dropped here.
    dropSuccessTimer();
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(Clock::instance().duration(std::chrono::milliseconds(successMessageMilliseconds)));
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // A timer that has been replaced or dropped must not clear a message that belongs to a
        // later one.
        if (m_successMessageTimer != timer)
            return;
        setSuccessMessage(std::nullopt);
        dropSuccessTimer();
    });
    m_successMessageTimer = timer;
    timer->start();
}

void EnhancedLaunchAtLoginErrorHandler::clearSuccessMessage() {
    setSuccessMessage(std::nullopt);
    dropSuccessTimer();
}

// Only the retry suspends. The other cases run straight through, so the recovery counts as
// finished when their call returns, whatever the user's answer in a dialog leads to.
QCoro::Task<> EnhancedLaunchAtLoginErrorHandler::performRecoveryAction(RecoveryAction action) {
    switch (action.kind) {
    case Kind::retryWithDelay:
        co_await retryWithDelay(action.delaySeconds);
        break;
    case Kind::showPermissionDialog:
        showPermissionDialog();
        break;
    case Kind::showSystemRequirementsDialog:
        showSystemRequirementsDialog();
        break;
    case Kind::logAndShowGenericError:
        showGenericErrorDialog();
        break;
    case Kind::noAction:
        break;
    case Kind::openSystemPreferences:
        openSystemPreferences();
        break;
    case Kind::restartApp:
        showRestartAppDialog();
        break;
    }
}

void EnhancedLaunchAtLoginErrorHandler::showPermissionDialog() {
    const QStringList lines{
        QStringLiteral("Cobaltwren needs permission to manage login items."),
        QString(),
        QStringLiteral("To grant permission:"),
        QStringLiteral("1. Open your autostart folder (usually ~/.config/autostart)"),
        QStringLiteral("2. Make sure the folder belongs to you and can be written to"),
        QStringLiteral("3. Look for \"cobaltwren.desktop\" in the folder"),
        QStringLiteral("4. Make sure \"cobaltwren.desktop\" can be written to if it appears"),
        QString(),
        QStringLiteral("If the entry doesn't appear in the folder, try restarting the app."),
    };
    // The dialog keeps the callback, which may run after this handler is destroyed; the QPointer
    // is null by then and the callback does nothing.
    QPointer<EnhancedLaunchAtLoginErrorHandler> self(this);
    ConfirmationDialogManager::shared().show(
        QStringLiteral("Permission Required"), lines.join(QLatin1Char('\n')), QStringLiteral("Open Autostart Folder"),
        QStringLiteral("Cancel"), false, true,
        [self] {
            // Opening the folder is queued, so it happens from the event loop after the dialog's
            // callback has returned. The handler is also the context of the queued call, so Qt
            // discards the call if the handler is destroyed first.
            if (self)
                QMetaObject::invokeMethod(
                    self, [self] { self->openSystemPreferences(); }, Qt::QueuedConnection);
        },
        [] {});
}

void EnhancedLaunchAtLoginErrorHandler::showSystemRequirementsDialog() {
    const QStringList lines{
        QStringLiteral("Launch at login functionality requires a desktop that starts autostart entries."),
        QString(),
        QStringLiteral("Your current system may not support this feature, or the system service may be temporarily "
                       "unavailable."),
        QString(),
        QStringLiteral("Please ensure you're running a supported version of the operating system and try again."),
    };
    // There is nothing to decide here, so the second label is empty and both callbacks do nothing.
    ConfirmationDialogManager::shared().show(
        QStringLiteral("System Requirements"), lines.join(QLatin1Char('\n')), QStringLiteral("OK"), QString(), false,
        true, [] {}, [] {});
}

void EnhancedLaunchAtLoginErrorHandler::showGenericErrorDialog() {
    // The action carries no error of its own: the text comes from the error current at this
    // moment, and without one there is nothing to show.
    if (!m_currentError)
        return;
    const QString message = QStringLiteral("An unexpected error occurred while configuring launch at login:\n\n") +
                            m_currentError->errorDescription() + QStringLiteral("\n\n") +
                            m_currentError->recoverySuggestion();
    ConfirmationDialogManager::shared().show(
        QStringLiteral("Launch at Login Error"), message, QStringLiteral("OK"), QString(), false, true, [] {}, [] {});
}

void EnhancedLaunchAtLoginErrorHandler::showRestartAppDialog() {
    const QStringList lines{
        QStringLiteral("Some launch at login issues can be resolved by restarting the application."),
        QString(),
        QStringLiteral("Would you like to restart Cobaltwren now?"),
    };
    QPointer<EnhancedLaunchAtLoginErrorHandler> self(this);
    ConfirmationDialogManager::shared().show(
        QStringLiteral("Restart Required"), lines.join(QLatin1Char('\n')), QStringLiteral("Restart Now"),
        QStringLiteral("Later"), false, true,
        [self] {
            // As in the permission dialog, the handler may be gone by the time the user answers.
            if (self)
                self->relaunch();
        },
        [] {});
}

// absolutePath() strips the file name from the entry's path, so an entry at
// ~/.config/autostart/cobaltwren.desktop opens ~/.config/autostart.
void EnhancedLaunchAtLoginErrorHandler::openSystemPreferences() {
    // Linux has no privacy pane for login items: the place the user manages them is the autostart folder.
    const QString folder = QFileInfo(LoginItemService().userEntryPath()).absolutePath();
    DesktopServices::shared().openFolder(folder);
}

QCoro::Task<> EnhancedLaunchAtLoginErrorHandler::retryWithDelay(double seconds) {
    QPointer<EnhancedLaunchAtLoginErrorHandler> self(this);
    // Clamping before the conversion bounds the product to 0...60000, so the cast can't overflow:
    // 1.5 seconds becomes 1500 ms and 90 seconds becomes 60000 ms.
    const auto nominal = std::chrono::milliseconds(static_cast<qint64>(clampedRetryDelay(seconds) * 1000.0));
    co_await QCoro::sleepFor(Clock::instance().duration(nominal));
    if (!self)
        co_return;
    // The retry repeats nothing: it clears the error so the user can try the change again.
    setCurrentError(std::nullopt);
    setRecoveryActions({});
    setSuccessMessage(std::nullopt);
    dropSuccessTimer();
    // This must come last: the steps above clear the message and drop its timer, so a text set
    // before them would vanish at once.
    showSuccessMessage(QStringLiteral("Ready to retry"));
}

void EnhancedLaunchAtLoginErrorHandler::relaunch() {
    // The new process waits for this one to end before it claims the single instance; the result of the start
    // is not checked: the application quits either way.
    ProcessLauncher& launcher = ProcessLauncher::shared();
    // The process id is appended directly to the argument's prefix, forming one argument: for
    // process 4321 it ends in "4321".
    launcher.startDetached(
        ProcessLauncher::ownExecutable(),
        {QString::fromLatin1(ProcessLauncher::waitForExitArgument) + QString::number(ProcessLauncher::ownProcessId())});
    launcher.requestQuit();
}

// Notifies on every assignment, an equal value too, unlike setIsExecutingRecovery, which stays
// silent when the flag doesn't change.
void EnhancedLaunchAtLoginErrorHandler::setCurrentError(std::optional<LaunchAtLoginError> value) {
    m_currentError = std::move(value);
    emit currentErrorChanged();
}

void EnhancedLaunchAtLoginErrorHandler::setRecoveryActions(QList<RecoveryAction> value) {
    m_recoveryActions = std::move(value);
    emit recoveryActionsChanged();
}

void EnhancedLaunchAtLoginErrorHandler::setIsExecutingRecovery(bool value) {
    if (m_isExecutingRecovery == value)
        return;
    m_isExecutingRecovery = value;
    emit isExecutingRecoveryChanged(value);
}

void EnhancedLaunchAtLoginErrorHandler::setSuccessMessage(std::optional<QString> value) {
    m_successMessage = std::move(value);
    emit successMessageChanged();
}

// Can run inside the timer's own timeout, so the timer is released with deleteLater rather than
// deleted under its running signal. Clearing the pointer also makes the check in the timeout
// handler fail for the old timer. Without a timer it does nothing.
void EnhancedLaunchAtLoginErrorHandler::dropSuccessTimer() {
    if (m_successMessageTimer) {
        m_successMessageTimer->stop();
        m_successMessageTimer->deleteLater();
    }
    m_successMessageTimer = nullptr;
}
