// The launch-at-login error handler: recovery actions per error, one action at a time, the timed success message,
// the four dialogs and the restart, with a fast clock and test doubles for the desktop and the process launcher.

#include "platform/base/Clock.h"
#include "platform/launch/LoginItemService.h"
#include "platform/launch/ProcessLauncher.h"
#include "presenters/ConfirmationDialogManager.h"
#include "services/LaunchAtLoginErrorHandler.h"
#include "support/Await.h"
#include "support/FakeDesktopServices.h"
#include "support/TestClock.h"

#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Action = EnhancedLaunchAtLoginErrorHandler::RecoveryAction;
using Kind = Action::Kind;

// Nominal seconds become fifths of a second: long enough to tell a restarted banner from the first one.
class FifthClock : public Clock {
public:
    // The three seconds of a success message become 600 ms.
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal / 5; }
};

// Records what a restart would start, and the quit.
class RecordingLauncher : public ProcessLauncher {
public:
    // Holds the values of the latest start; the counters tell whether there was more than one.
    QString program;
    QStringList arguments;
    int starts = 0;
    int quits = 0;
    // Reports success without starting anything, so the handler goes on to its quit step.
    bool startDetached(const QString& p, const QStringList& a) override {
        ++starts;
        program = p;
        arguments = a;
        return true;
    }
    // Only counted, so the test process keeps running.
    void requestQuit() override { ++quits; }
};

// The recording launcher is installed in the constructor's body, after the handler member has been
// built, so the handler has to look the shared launcher up when it restarts. The dialog manager is
// shared by the whole process, so a dialog left open by one step is still there for the next.
struct LaunchErrorHandlerFixture : ::testing::Test {
    FastClock clock;
    ScopedClock scoped{clock};
    std::shared_ptr<FakeDesktopServices> desktop = FakeDesktopServices::install();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    EnhancedLaunchAtLoginErrorHandler handler;
    ConfirmationDialogManager& dialog = ConfirmationDialogManager::shared();

    LaunchErrorHandlerFixture() { ProcessLauncher::setShared(launcher); }
    // Takes the recorder out of the process-wide slot, so later tests do not start programs
    // through it.
    ~LaunchErrorHandlerFixture() override { ProcessLauncher::setShared(nullptr); }

    // Runs one action and waits for its completion. No other action may be running: a dropped
    // action never calls its completion, and the wait would then fail.
    void run(const Action& action) {
        bool done = false;
        handler.executeRecoveryAction(action, [&] { done = true; });
        ASSERT_TRUE(eventually([&] { return done; }));
    }
};

} // namespace

TEST(RecoveryAction, TextsIconsAndEquality) {
    // The delay is cut to whole seconds in the text, not rounded: 1.9 reads as 1s.
    const struct {
        Action action;
        const char* description;
        const char* icon;
    } cases[] = {
        {Action::retryWithDelay(2.0), "Retry in 2s", "arrow.clockwise"},
        {Action::retryWithDelay(1.9), "Retry in 1s", "arrow.clockwise"},
        {Action::of(Kind::showPermissionDialog), "Check permissions", "lock.shield"},
        {Action::of(Kind::showSystemRequirementsDialog), "Check system requirements", "info.circle"},
        {Action::of(Kind::logAndShowGenericError), "View details", "exclamationmark.triangle"},
        {Action::of(Kind::noAction), "", ""},
        {Action::of(Kind::openSystemPreferences), "Open Autostart Folder", "gear"},
        {Action::of(Kind::restartApp), "Restart app", "arrow.clockwise.circle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.action.description(), c.description);
        EXPECT_EQ(c.action.iconName(), c.icon);
    }
    EXPECT_EQ(Action::retryWithDelay(2.0), Action::retryWithDelay(2.0));
    // Two retries are equal only when their delays are equal too.
    EXPECT_NE(Action::retryWithDelay(2.0), Action::retryWithDelay(1.0));
    EXPECT_NE(Action::of(Kind::noAction), Action::of(Kind::restartApp));
}

TEST(RecoveryAction, ActionsPerErrorAndTheRetryClamp) {
    using E = LaunchAtLoginError;
    // The order of the actions matters, because the lists are compared element by element.
    const struct {
        LaunchAtLoginError error;
        QList<Action> actions;
    } cases[] = {
        {E::registrationFailed("x"), {Action::retryWithDelay(2.0), Action::of(Kind::restartApp)}},
        {E::unregistrationFailed("x"), {Action::retryWithDelay(2.0), Action::of(Kind::restartApp)}},
        {E::unknownError("x"), {Action::retryWithDelay(1.0), Action::of(Kind::logAndShowGenericError)}},
        {E::permissionDenied(), {Action::of(Kind::showPermissionDialog), Action::of(Kind::openSystemPreferences)}},
        {E::systemUnavailable(), {Action::of(Kind::showSystemRequirementsDialog)}},
    };
    for (const auto& c : cases) {
        // A new handler for each error, so actions left from the previous one cannot hide a
        // missing update.
        EnhancedLaunchAtLoginErrorHandler handler;
        handler.handleError(c.error);
        EXPECT_EQ(handler.currentError(), c.error);
        EXPECT_EQ(handler.recoveryActions(), c.actions) << c.error.message().toStdString();
    }

    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        double out;
    } clamps[] = {{2.5, 2.5}, {0, 0}, {-1, 0}, {-inf, 0}, {60, 60}, {61, 60}, {inf, 60}, {1e300, 60}};
    // The result stays between 0 and 60: values inside pass unchanged, and both infinities land on
    // the nearest end.
    for (const auto& c : clamps)
        EXPECT_EQ(EnhancedLaunchAtLoginErrorHandler::clampedRetryDelay(c.in), c.out) << c.in;
    // NaN compares false with every number, so plain limit checks could let it through. It has to
    // come out as no delay.
    EXPECT_EQ(EnhancedLaunchAtLoginErrorHandler::clampedRetryDelay(std::nan("")), 0);
}

TEST_F(LaunchErrorHandlerFixture, AnActionWhileOneRunsIsDroppedWithItsCompletion) {
    handler.handleError(LaunchAtLoginError::registrationFailed("x"));
    bool firstDone = false;
    bool secondDone = false;
    // 60 s, which the fast clock makes 60 ms.
    std::optional<QString> messageAtEnd;
    // The message is read inside the completion because it is short-lived: with this clock its
    // three seconds last only about 3 ms.
    handler.executeRecoveryAction(Action::retryWithDelay(60), [&] {
        firstDone = true;
        messageAtEnd = handler.successMessage();
    });
    // The flag is up as soon as the call returns, before the event loop runs. That is what makes
    // the next two calls drop out.
    EXPECT_TRUE(handler.isExecutingRecovery());
    handler.executeRecoveryAction(Action::of(Kind::noAction), [&] { secondDone = true; });
    handler.executeRecoveryAction(Action::of(Kind::restartApp));
    // The error stays until the retry delay is over.
    EXPECT_TRUE(handler.currentError());
    ASSERT_TRUE(eventually([&] { return firstDone; }));
    // Twenty nominal seconds on this clock, enough for an action that was queued and not dropped
    // to show itself.
    QTest::qWait(20);
    EXPECT_FALSE(secondDone);
    // The dropped restart would have opened its dialog.
    EXPECT_FALSE(dialog.isPresented());
    EXPECT_FALSE(handler.isExecutingRecovery());

    // The retry cleared the error and says so.
    EXPECT_FALSE(handler.currentError());
    EXPECT_TRUE(handler.recoveryActions().isEmpty());
    EXPECT_EQ(messageAtEnd, QStringLiteral("Ready to retry"));

    // noAction only raises the flag briefly and completes.
    run(Action::of(Kind::noAction));
    EXPECT_FALSE(handler.isExecutingRecovery());
}

TEST(LaunchAtLoginErrorHandler, ASecondSuccessMessageRestartsTheThreeSeconds) {
    FifthClock clock;
    ScopedClock scoped(clock);
    EnhancedLaunchAtLoginErrorHandler handler;
    QElapsedTimer elapsed;
    elapsed.start();
    handler.showSuccessMessage("first");
    // Less than 600 ms, so the first message is still up when the second replaces it.
    QTest::qWait(400);
    handler.showSuccessMessage("second");
    // Taken after the call, so the time measured from here can only be slightly shorter than the
    // message's real life.
    const qint64 secondAt = elapsed.elapsed();
    QTest::qWait(400);
    // The first message's 600 ms have passed; the second's have not (Qt's coarse timers may fire 5 % early).
    if (elapsed.elapsed() - secondAt < 540) {
        // Checked only when the wait did not overrun. The limit of 540 ms lies below 570, the
        // earliest a 600 ms timer may fire at 5 % early.
        EXPECT_EQ(handler.successMessage(), QStringLiteral("second"));
    }
    ASSERT_TRUE(eventually([&] { return !handler.successMessage(); }, 5000));
    // If the first message's timer were still armed, it would end the second after about 200 ms.
    // The limit of 560 leaves room for a timer that fires at 570.
    EXPECT_GE(elapsed.elapsed() - secondAt, 560);

    // clearError and clearSuccessMessage end it at once.
    handler.showSuccessMessage("third");
    handler.clearSuccessMessage();
    EXPECT_FALSE(handler.successMessage());
    handler.showSuccessMessage("fourth");
    // There is no error to clear here, yet the success message goes as well.
    handler.clearError();
    EXPECT_FALSE(handler.successMessage());
}

TEST_F(LaunchErrorHandlerFixture, Dialogs) {
    const struct {
        Kind kind;
        const char* title;
        QString message;
        const char* confirm;
        const char* cancel;
    } cases[] = {
        {Kind::showPermissionDialog, "Permission Required",
         "Cobaltwren needs permission to manage login items.\n\nTo grant permission:\n1. Open your autostart folder "
         "(usually ~/.config/autostart)\n2. Make sure the folder belongs to you and can be written to\n3. Look for "
         "\"cobaltwren.desktop\" in the folder\n4. Make sure \"cobaltwren.desktop\" can be written to if it appears"
         "\n\nIf the entry doesn't appear in the folder, try restarting the app.",
         "Open Autostart Folder", "Cancel"},
        {Kind::showSystemRequirementsDialog, "System Requirements",
         "Launch at login functionality requires a desktop that starts autostart entries.\n\nYour current system may "
         "not support this feature, or the system service may be temporarily unavailable.\n\nPlease ensure you're "
         "running a supported version of the operating system and try again.",
         "OK", ""},
        {Kind::logAndShowGenericError, "Launch at Login Error",
         "An unexpected error occurred while configuring launch at login:\n\nUnknown error occurred: boom\n\nPlease "
         "try again. If the problem persists, contact support.",
         "OK", ""},
        {Kind::restartApp, "Restart Required",
         "Some launch at login issues can be resolved by restarting the application.\n\nWould you like to restart "
         "Cobaltwren now?",
         "Restart Now", "Later"},
    };
    // Only the details dialog uses the error: its text carries this error's own message, "Unknown
    // error occurred: boom".
    handler.handleError(LaunchAtLoginError::unknownError("boom"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        run(Action::of(c.kind));
        // The action completes once its dialog is up and does not wait for an answer, so run
        // returns with the dialog still open.
        EXPECT_TRUE(dialog.isPresented());
        EXPECT_EQ(dialog.title(), c.title);
        EXPECT_EQ(dialog.message(), c.message);
        EXPECT_EQ(dialog.confirmTitle(), c.confirm);
        EXPECT_EQ(dialog.cancelTitle(), c.cancel);
        EXPECT_FALSE(dialog.isDestructive());
        // Holds for the dialogs with an empty cancel title too, so the flag alone does not tell
        // whether a second button has a text.
        EXPECT_TRUE(dialog.showCancelButton());
        // Closes the shared dialog, so the next case cannot pass on the one left by this case.
        dialog.cancel();
    }
    // Cancelling did nothing else.
    EXPECT_EQ(launcher->starts, 0);
    // Checked once after the loop, which covers the restart dialog's "Later" and the permission
    // dialog's "Cancel" together.
    EXPECT_EQ(launcher->quits, 0);
    EXPECT_TRUE(desktop->openedFolders.isEmpty());

    // With no error the details dialog stays away.
    handler.clearError();
    // The completion still comes, though nothing is shown; otherwise run would fail.
    run(Action::of(Kind::logAndShowGenericError));
    EXPECT_FALSE(dialog.isPresented());
}

TEST_F(LaunchErrorHandlerFixture, OpeningTheSettingsShowsTheAutostartFolder) {
    // Taken from the login item service, so the expected folder follows the test's environment and
    // is not a fixed path.
    const QString folder = QFileInfo(LoginItemService().userEntryPath()).absolutePath();
    run(Action::of(Kind::openSystemPreferences));
    EXPECT_EQ(desktop->openedFolders, QStringList({folder}));

    run(Action::of(Kind::showPermissionDialog));
    dialog.confirm();
    // The folder opens some time after the confirmation, hence the wait. The count is two because
    // the direct action above has already opened it once.
    ASSERT_TRUE(eventually([&] { return desktop->openedFolders.size() == 2; }));
    EXPECT_EQ(desktop->openedFolders.last(), folder);
}

TEST_F(LaunchErrorHandlerFixture, RestartNowStartsThisProgramToWaitForUsThenQuits) {
    handler.handleError(LaunchAtLoginError::registrationFailed("x"));
    run(Action::of(Kind::restartApp));
    dialog.confirm();
    // Read straight after confirm, without a wait: the start and the quit both happen within that
    // call.
    EXPECT_EQ(launcher->starts, 1);
    EXPECT_EQ(launcher->program, QCoreApplication::applicationFilePath());
    // The new copy gets this process's id as its single argument. With the id 4321 that would be
    // --wait-for-exit=4321.
    EXPECT_EQ(launcher->arguments,
              QStringList({QStringLiteral("--wait-for-exit=%1").arg(QCoreApplication::applicationPid())}));
    EXPECT_EQ(launcher->quits, 1);
}
