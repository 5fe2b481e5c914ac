// The launch-at-login status views: the status line's and the badge's rules, the blocks of the status view, and
// the toggle's success banner and error feed, over a facade on a back end kept in memory.

#include "platform/store/SettingsStore.h"
#include "services/LaunchAtLoginErrorHandler.h"
#include "services/LaunchAtLoginManager.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "services/launch_at_login_support.h"
#include "support/Await.h"
#include "support/TestClock.h"
#include "ui/design/Colors.h"
#include "ui/settings/LaunchAtLoginCompactBadge.h"
#include "ui/settings/LaunchAtLoginStatusView.h"
#include "ui/settings/LaunchAtLoginToggle.h"
#include "ui/settings/PreferencesKit.h"
#include "ui/settings/RelativeTimeFormatter.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Action = EnhancedLaunchAtLoginErrorHandler::RecoveryAction;
using Look = LaunchAtLoginStatusLook;

// Each test gets its own in-memory back end, shared with the facade, so a test can script it (hold
// calls, fail registration) after the facade has been built on it. Locals of a test body such as
// views, toggles and handlers are destroyed before TearDown() runs, while the facade they were
// built over still exists.
struct LaunchViewsFixture : ::testing::Test {
    std::shared_ptr<ScriptedLoginItems> backEnd = std::make_shared<ScriptedLoginItems>();
    // Null until start() or the test itself builds it, which is why TearDown() checks it before
    // calling idle().
    std::unique_ptr<LaunchAtLoginServiceManager> facade;

    // A facade whose start-up work is done, the registration and the preference as given.
    void start(bool registered = false) {
        // Registration and preference get the same value before the facade is built, so its
        // start-up finds nothing to reconcile. The settings store is shared by the whole process,
        // so writing the preference here also replaces whatever an earlier test left in it.
        backEnd->registered = registered;
        SettingsStore::shared().setValue(QStringLiteral("startAtLogin"), registered);
        facade = std::make_unique<LaunchAtLoginServiceManager>(backEnd);
        idle();
    }
    // Runs the event loop in 40 ms turns until one whole turn brings no new back-end call and the
    // facade is not synchronizing. The start value -1 can't equal a size, so at least one turn
    // always runs. Example: with 0 calls the first turn notes 0; if 2 calls arrive meanwhile, 2
    // differs from 0 and a second turn notes 2; if nothing follows, the loop ends. There is no
    // time limit, so held calls must be released first.
    void idle() {
        qsizetype seen = -1;
        while (seen != backEnd->calls.size() || facade->isSyncing()) {
            seen = backEnd->calls.size();
            QTest::qWait(40);
        }
    }
    // Held calls are released before the wait, because idle() would not return while one of them
    // keeps the facade synchronizing.
    void TearDown() override {
        backEnd->releaseAll();
        if (facade)
            idle();
    }
};

// Looks through the whole subtree for an object of type T with that name. A missing one fails the
// test with the name printed, but null is still returned: gtest's ASSERT macros can't be used in a
// function that returns a value.
template <typename T> T* child(QWidget& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// The texts of the action row, in order ("Actions:", the buttons, the separators).
QStringList actionRow(QWidget& view) {
    // Turns the row into text so that a test can compare contents and order in one go. Only direct
    // children are read, in the order of the child list rather than by position on screen, and
    // whatever is neither a label nor a tool button, such as a layout, is passed over. A button
    // with an icon reads "[Retry in 2s+icon]", one without reads "[Retry in 2s]".
    QStringList texts;
    QWidget* row = view.findChild<QWidget*>("launchAtLoginActions");
    for (QObject* object : row->children()) {
        if (auto* label = qobject_cast<QLabel*>(object))
            texts << label->text();
        else if (auto* button = qobject_cast<QToolButton*>(object))
            texts << "[" + button->text() + (button->icon().isNull() ? "" : "+icon") + "]";
    }
    return texts;
}

} // namespace

// The rows fix the precedence of the text: an error beats updating, updating beats synchronizing,
// and only then does the status speak. Symbol and colour are chosen apart from the text: apart
// from an error they follow the status even while the text says otherwise. So updating while out
// of sync reads "Updating..." beside the warning triangle, and updating while synchronized and
// enabled keeps the check mark.
TEST(LaunchAtLoginViews, StatusLineRules) {
    const auto warning = Colors::statusWarning();
    // The fields stand in the order of statusLook()'s parameters. Several are neighbouring bools,
    // so a swapped pair would still compile and quietly test another case.
    const struct {
        bool error, updating, syncing;
        SyncStatus status;
        bool enabled;
        Look look;
    } cases[] = {
        {true,
         true,
         false,
         SyncStatus::synchronized,
         true,
         {"Error occurred", "exclamationmark.triangle.fill", Colors::statusError()}},
        {false,
         true,
         false,
         SyncStatus::synchronized,
         true,
         {"Updating...", "checkmark.circle.fill", Colors::statusEnabled()}},
        {false,
         false,
         true,
         SyncStatus::unknown,
         false,
         {"Synchronizing...", "questionmark.circle.fill", Colors::textSecondary()}},
        {false, true, true, SyncStatus::outOfSync, false, {"Updating...", "exclamationmark.triangle.fill", warning}},
        {false,
         false,
         false,
         SyncStatus::synchronized,
         true,
         {"Enabled", "checkmark.circle.fill", Colors::statusEnabled()}},
        {false, false, false, SyncStatus::synchronized, false, {"Disabled", "circle", Colors::statusDisabled()}},
        {false, false, false, SyncStatus::outOfSync, true, {"Out of sync", "exclamationmark.triangle.fill", warning}},
        {false,
         false,
         false,
         SyncStatus::syncing,
         true,
         {"Synchronizing...", "arrow.triangle.2.circlepath", Colors::statusInfo()}},
        {false, false, false, SyncStatus::error, true, {"Sync error", "xmark.circle.fill", Colors::statusError()}},
        {false,
         false,
         false,
         SyncStatus::unknown,
         true,
         {"Status unknown", "questionmark.circle.fill", Colors::textSecondary()}},
    };
    for (const auto& c : cases) {
        const Look look = LaunchAtLoginStatusView::statusLook(c.error, c.updating, c.syncing, c.status, c.enabled);
        EXPECT_EQ(look, c.look) << look.text.toStdString();
    }
}

// The badge has no updating input, and its words differ from the status line's: synchronizing
// reads "Updating" and out of sync reads "Syncing". "Error" can come about in two ways, told apart
// by the symbol: the error flag gives the triangle, the error status gives the crossed circle. As
// in the status line, the synchronizing flag changes only the text, so the second row keeps the
// plain circle of a disabled item.
TEST(LaunchAtLoginViews, BadgeRules) {
    const struct {
        bool error, syncing;
        SyncStatus status;
        bool enabled;
        Look look;
    } cases[] = {
        {true, true, SyncStatus::synchronized, true, {"Error", "exclamationmark.triangle.fill", Colors::statusError()}},
        {false, true, SyncStatus::synchronized, false, {"Updating", "circle", Colors::statusDisabled()}},
        {false, false, SyncStatus::synchronized, true, {"Enabled", "checkmark.circle.fill", Colors::statusEnabled()}},
        {false, false, SyncStatus::synchronized, false, {"Disabled", "circle", Colors::statusDisabled()}},
        {false,
         false,
         SyncStatus::outOfSync,
         false,
         {"Syncing", "exclamationmark.triangle.fill", Colors::statusWarning()}},
        {false, false, SyncStatus::syncing, false, {"Updating", "arrow.triangle.2.circlepath", Colors::statusInfo()}},
        {false, false, SyncStatus::error, false, {"Error", "xmark.circle.fill", Colors::statusError()}},
        {false, false, SyncStatus::unknown, false, {"Unknown", "questionmark.circle.fill", Colors::textSecondary()}},
    };
    for (const auto& c : cases) {
        const Look look = LaunchAtLoginCompactBadge::badgeLook(c.error, c.syncing, c.status, c.enabled);
        EXPECT_EQ(look, c.look) << look.text.toStdString();
    }
}

// The reference time is passed in, so the results don't depend on the real clock. Units are cut
// off, not rounded: 359 seconds are 5 min 59 s and read "5 min ago". A negative age lies in the
// future: -120 gives now + 120 s, hence "in 2 min". Days have a plural form, as the last two past
// cases show.
TEST(LaunchAtLoginViews, RelativeTimes) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const struct {
        qint64 secondsAgo;
        const char* text;
    } cases[] = {{0, "now"},         {5, "5 sec ago"},     {300, "5 min ago"},        {359, "5 min ago"},
                 {7200, "2 hr ago"}, {86400, "1 day ago"}, {3 * 86400, "3 days ago"}, {-120, "in 2 min"}};
    for (const auto& c : cases)
        EXPECT_EQ(RelativeTimeFormatter::abbreviated(now.addSecs(-c.secondsAgo), now), c.text) << c.secondsAgo;
}

// Everything between handler and view is checked without running the event loop, so these updates
// must happen within the handler's own calls. The fast clock is there for the retry of 60 seconds,
// which has to run out within the wait at the end.
TEST_F(LaunchViewsFixture, TheErrorBlockAndItsActionRow) {
    FastClock clock;
    ScopedClock scoped(clock);
    start();
    EnhancedLaunchAtLoginErrorHandler handler;
    LaunchAtLoginStatusView view(facade->manager(), facade->observer(), handler, false, true);
    // A child widget reports itself visible only when its ancestors are shown too, so the checks
    // below mean nothing before this call.
    view.show();
    auto* error = child<QWidget>(view, "launchAtLoginError");
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(child<QLabel>(view, "launchAtLoginStatusText")->text(), "Disabled");

    // No recovery actions are set here: the handler derives them from the kind of error, and a
    // failed registration brings the retry after 2 seconds and the restart.
    handler.handleError(LaunchAtLoginError::registrationFailed("the desktop refused"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(child<QLabel>(view, "launchAtLoginStatusText")->text(), "Error occurred");
    EXPECT_EQ(child<QLabel>(view, "launchAtLoginErrorDescription")->text(),
              "Failed to register app for launch at login: the desktop refused");
    EXPECT_EQ(child<QLabel>(view, "launchAtLoginErrorSuggestion")->text(),
              "Try again in a few moments. If the problem persists, restart the app.");
    EXPECT_EQ(actionRow(view), QStringList({"Actions:", "[Retry in 2s+icon]", "•", "[Restart app+icon]"}));

    // An action without a text is left out, one without a symbol shows its text alone; "•" only between two shown.
    handler.setRecoveryActions(
        {Action::of(Action::Kind::noAction), Action::retryWithDelay(1), Action::of(Action::Kind::noAction)});
    EXPECT_EQ(actionRow(view), QStringList({"Actions:", "[Retry in 1s+icon]"}));
    // The empty action now stands between two shown ones and must leave a single "•", not one on
    // each side of a gap.
    handler.setRecoveryActions({Action::of(Action::Kind::showPermissionDialog), Action::of(Action::Kind::noAction),
                                Action::of(Action::Kind::openSystemPreferences)});
    EXPECT_EQ(actionRow(view),
              QStringList({"Actions:", "[Check permissions+icon]", "•", "[Open Autostart Folder+icon]"}));

    // While an action runs every button is disabled and a spinner ends the row.
    handler.setRecoveryActions({Action::retryWithDelay(60), Action::of(Action::Kind::restartApp)});
    // The call returns while the retry is still waiting out its delay, which leaves the row in its
    // busy state for the checks that follow.
    handler.executeRecoveryAction(Action::retryWithDelay(60));
    for (QToolButton* button : child<QWidget>(view, "launchAtLoginActions")->findChildren<QToolButton*>())
        EXPECT_FALSE(button->isEnabled());
    EXPECT_NE(child<QWidget>(view, "launchAtLoginActions")->findChild<LaunchAtLoginSpinner*>(), nullptr);
    handler.clearError();
    EXPECT_FALSE(error->isVisible());
    // The retry is waited for so that it is over before the view and the handler leave scope.
    ASSERT_TRUE(eventually([&] { return !handler.isExecutingRecovery(); }));
}

// The view's last two flags are independent: the first asks for the detail block, the second for
// the recovery actions. With the second off, the action row still exists and can be found by name,
// but stays hidden while the error texts show.
TEST_F(LaunchViewsFixture, WithoutRecoveryActionsOnlyTheTextsShow) {
    start();
    EnhancedLaunchAtLoginErrorHandler handler;
    LaunchAtLoginStatusView view(facade->manager(), facade->observer(), handler, true, false);
    view.show();
    handler.handleError(LaunchAtLoginError::unknownError("x"));
    EXPECT_TRUE(child<QWidget>(view, "launchAtLoginError")->isVisible());
    EXPECT_FALSE(child<QWidget>(view, "launchAtLoginActions")->isVisible());
}

// Two views over the same manager, observer and handler differ only in the detail flag, so every
// difference between them comes from that flag.
TEST_F(LaunchViewsFixture, TheDetailBlockFollowsTheSynchronizationStatus) {
    start(true);
    EnhancedLaunchAtLoginErrorHandler handler;
    LaunchAtLoginStatusView detailed(facade->manager(), facade->observer(), handler, true, true);
    LaunchAtLoginStatusView plain(facade->manager(), facade->observer(), handler, false, true);
    detailed.show();
    plain.show();
    EXPECT_EQ(child<QLabel>(detailed, "launchAtLoginStatusText")->text(), "Enabled");
    EXPECT_FALSE(child<QWidget>(detailed, "launchAtLoginDetail")->isVisible());

    // The manager changing: the detail shows only the "Last updated" line while synchronized.
    backEnd->hold = true;
    auto change = facade->setLaunchAtLogin(true);
    EXPECT_EQ(child<QLabel>(detailed, "launchAtLoginStatusText")->text(), "Updating...");
    EXPECT_TRUE(child<LaunchAtLoginSpinner>(detailed, "launchAtLoginSpinner")->isVisible());
    EXPECT_TRUE(child<QWidget>(detailed, "launchAtLoginDetail")->isVisible());
    EXPECT_FALSE(child<QLabel>(detailed, "launchAtLoginSyncText")->isVisible());
    EXPECT_TRUE(child<QLabel>(detailed, "launchAtLoginLastUpdated")->text().startsWith("Last updated: "));
    EXPECT_FALSE(child<QWidget>(plain, "launchAtLoginDetail")->isVisible());
    // The release must come before the await, since the change can't finish while its back-end
    // call is held.
    backEnd->releaseAll();
    await(std::move(change));

    // Out of sync: the observer's row and the last update.
    backEnd->hold = true;
    SettingsStore::shared().setValue(QStringLiteral("startAtLogin"), false);
    ASSERT_TRUE(eventually([&] { return facade->syncStatus() == SyncStatus::outOfSync; }));
    EXPECT_TRUE(child<QLabel>(detailed, "launchAtLoginSyncText")->isVisible());
    EXPECT_EQ(child<QLabel>(detailed, "launchAtLoginSyncText")->text(), "Settings out of sync");
    EXPECT_TRUE(child<QWidget>(detailed, "launchAtLoginDetail")->isVisible());
    EXPECT_FALSE(child<QWidget>(plain, "launchAtLoginDetail")->isVisible());
    backEnd->releaseAll();
}

TEST_F(LaunchViewsFixture, TheToggleShowsItsSuccessAndThenLetsItGo) {
    FastClock clock;
    ScopedClock scoped(clock);
    start();
    LaunchAtLoginToggle toggle(*facade, "Launch at login", "Start Cobaltwren when you log in", true);
    toggle.resize(480, 200);
    toggle.show();
    auto* success = child<QWidget>(toggle, "launchAtLoginSuccess");
    EXPECT_FALSE(success->isVisible());
    EXPECT_EQ(child<QLabel>(toggle, "launchAtLoginTitle")->text(), "Launch at login");

    // The banner lives 3 ms under the fast clock: catch it as it is shown.
    QStringList banners;
    // Records each message as it is announced, since polling could miss so short a banner. A
    // banner not yet on screen at that moment gets " (hidden)" appended, which makes the
    // comparison at the end fail. Signals without a message, as when the banner is taken away, are
    // skipped. Qt calls slots in the order they were connected, so those made in the toggle's
    // constructor have run before this one.
    QObject::connect(&toggle.errorHandler(), &EnhancedLaunchAtLoginErrorHandler::successMessageChanged, [&] {
        if (toggle.errorHandler().successMessage())
            banners << *toggle.errorHandler().successMessage() + (success->isVisible() ? "" : " (hidden)");
    });
    PreferencesToggle* sw = toggle.toggle();
    QTest::mouseClick(sw, Qt::LeftButton, {}, sw->switchRect().center());
    // Both conditions are awaited because the facade's new state and the banner need not arrive in
    // the same turn of the event loop.
    ASSERT_TRUE(eventually([&] { return facade->isEnabled() && !banners.isEmpty(); }));
    EXPECT_TRUE(sw->isChecked());
    ASSERT_TRUE(eventually([&] { return !success->isVisible(); }));

    QTest::mouseClick(sw, Qt::LeftButton, {}, sw->switchRect().center());
    // Waiting for the second entry makes sure the later message has been recorded before the list
    // is compared.
    ASSERT_TRUE(eventually([&] { return !facade->isEnabled() && banners.size() == 2; }));
    EXPECT_EQ(banners, QStringList({"Launch at login enabled", "Launch at login disabled"}));
    EXPECT_FALSE(sw->isChecked());
}

// No fast clock here: the banner must still be standing when it is checked and clicked. The
// message is handed to the handler directly, so no back-end call takes part. Dismissing has to
// clear the handler's message as well, not just hide the widget.
TEST_F(LaunchViewsFixture, TheSuccessBannerWaitsForItsTimeOrTheDismissButton) {
    start();
    LaunchAtLoginToggle toggle(*facade, "Launch at login", "", true);
    toggle.show();
    toggle.errorHandler().showSuccessMessage("Launch at login enabled");
    auto* success = child<QWidget>(toggle, "launchAtLoginSuccess");
    EXPECT_TRUE(success->isVisible());
    EXPECT_EQ(child<QLabel>(toggle, "launchAtLoginSuccessText")->text(), "Launch at login enabled");
    QTest::mouseClick(child<QToolButton>(toggle, "launchAtLoginDismissSuccess"), Qt::LeftButton);
    EXPECT_FALSE(success->isVisible());
    EXPECT_FALSE(toggle.errorHandler().successMessage());
}

// The back end starts to fail only after a normal start-up, so the click causes the first error.
// The switch shows the actual registration, not the wish behind the click, and is therefore still
// off once the error appears.
TEST_F(LaunchViewsFixture, AFailedChangeShowsTheErrorAndTheSwitchKeepsTheRegistration) {
    start();
    backEnd->failRegister = true;
    LaunchAtLoginToggle toggle(*facade, "Launch at login", "", true);
    toggle.show();
    PreferencesToggle* sw = toggle.toggle();
    QTest::mouseClick(sw, Qt::LeftButton, {}, sw->switchRect().center());
    ASSERT_TRUE(eventually([&] { return child<QWidget>(toggle, "launchAtLoginError")->isVisible(); }));
    EXPECT_FALSE(sw->isChecked());
    EXPECT_FALSE(child<QWidget>(toggle, "launchAtLoginSuccess")->isVisible());
    EXPECT_EQ(child<QLabel>(toggle, "launchAtLoginErrorDescription")->text(),
              "Failed to register app for launch at login: the desktop refused");
}

// start() can't be used, because it makes the preference and the registration agree. Here the
// preference asks for a registration that the back end refuses, so the facade's start-up already
// fails and leaves lastError() set before any toggle exists.
TEST_F(LaunchViewsFixture, AToggleAppearingAfterAFailureShowsTheErrorAtOnce) {
    SettingsStore::shared().setValue(QStringLiteral("startAtLogin"), true);
    backEnd->failRegister = true;
    facade = std::make_unique<LaunchAtLoginServiceManager>(backEnd);
    idle();
    ASSERT_TRUE(facade->lastError());

    // The failure was announced before this toggle was built, so the toggle has to fetch the
    // facade's last error itself rather than wait for a signal.
    LaunchAtLoginToggle toggle(*facade, "Launch at login", "", true);
    toggle.show();
    EXPECT_TRUE(child<QWidget>(toggle, "launchAtLoginError")->isVisible());
    EXPECT_EQ(toggle.errorHandler().currentError(), facade->lastError());

    // Without details the handler is still fed, but nothing shows it.
    LaunchAtLoginToggle bare(*facade, "Launch at login", "", false);
    EXPECT_EQ(bare.statusView(), nullptr);
    EXPECT_EQ(bare.errorHandler().currentError(), facade->lastError());

    // The badge: an error while synchronizing reads "Error" beside a spinner in the error colour.
    LaunchAtLoginCompactBadge badge(*facade);
    badge.show();
    // With the back end held, the forced synchronization stays pending and the earlier error is
    // still set. That is the error-while-synchronizing case of the badge rules, where the error
    // wins the text.
    backEnd->hold = true;
    auto sync = facade->forceSynchronization();
    EXPECT_EQ(child<QLabel>(badge, "launchAtLoginBadgeText")->text(), "Error");
    auto* spinner = child<LaunchAtLoginSpinner>(badge, "launchAtLoginSpinner");
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->tint(), Colors::statusError());
    backEnd->releaseAll();
    await(std::move(sync));
}

// Nothing is shown in this test, so each spinner must have its size before its widget first
// appears.
TEST_F(LaunchViewsFixture, SpinnersAreTheRegularSpinnerScaledAsEachPlaceAsks) {
    FastClock clock;
    ScopedClock scoped(clock);
    start();
    EnhancedLaunchAtLoginErrorHandler handler;
    LaunchAtLoginStatusView view(facade->manager(), facade->observer(), handler, false, true);
    LaunchAtLoginToggle toggle(*facade, "Launch at login", "", false);
    LaunchAtLoginCompactBadge badge(*facade);
    // The action row holds its spinner only while an action runs, so an error and a long retry
    // have to be under way before the spinners are collected.
    handler.handleError(LaunchAtLoginError::registrationFailed("the desktop refused"));
    handler.setRecoveryActions({Action::retryWithDelay(60)});
    handler.executeRecoveryAction(Action::retryWithDelay(60));

    // 0.8 of the regular 20-point spinner in the status line's 16-point cell, 0.6 everywhere else.
    const QList<std::pair<QWidget*, int>> cases{
        {view.findChild<LaunchAtLoginSpinner*>("launchAtLoginSpinner"), 16},
        {child<QWidget>(view, "launchAtLoginActions")->findChild<LaunchAtLoginSpinner*>(), 12},
        {child<QWidget>(toggle, "launchAtLoginUpdating")->findChild<LaunchAtLoginSpinner*>(), 12},
        {badge.findChild<LaunchAtLoginSpinner*>(), 12},
    };
    for (int i = 0; i < cases.size(); ++i) {
        ASSERT_NE(cases[i].first, nullptr) << i;
        EXPECT_EQ(cases[i].first->size(), QSize(cases[i].second, cases[i].second)) << i;
    }
    ASSERT_TRUE(eventually([&] { return !handler.isExecutingRecovery(); }));
}

// Visibility and texts are checked right after the handler's call, before the event loop runs, so
// showing a block must not wait for its animation.
TEST_F(LaunchViewsFixture, BlocksShowAtOnceAndOnlyTheirPaintingFadesIn) {
    start();
    EnhancedLaunchAtLoginErrorHandler handler;
    // Held by a pointer so that the view can be destroyed in the middle of a fade, while the
    // handler it was given lives on.
    auto view = std::make_unique<LaunchAtLoginStatusView>(facade->manager(), facade->observer(), handler, true, true);
    view->show();
    auto* error = child<QWidget>(*view, "launchAtLoginError");
    handler.handleError(LaunchAtLoginError::unknownError("x"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(child<QLabel>(*view, "launchAtLoginStatusText")->text(), "Error occurred");
    // The fade ends fully opaque: nothing is left drawn through an effect.
    EXPECT_NE(error->graphicsEffect(), nullptr);
    EXPECT_TRUE(eventually([&] { return error->graphicsEffect() == nullptr; }));

    // A view that goes while a block still fades in goes without harm.
    handler.showSuccessMessage("Launch at login enabled");
    EXPECT_TRUE(child<QWidget>(*view, "launchAtLoginSuccess")->isVisible());
    view.reset();
    // Keeps the event loop running for 400 ms after the view is gone, so that an animation or
    // timer left behind would fire now. Such a leftover would show as a crash, which is why no
    // expectation follows.
    QTest::qWait(400);
}
