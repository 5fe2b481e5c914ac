#include "app/AppDelegate.h"
#include "app/LaunchContextManager.h"
#include "app/LinkRequestSheet.h"
#include "app/OstrevelApp.h"
#include "app/TerminationSignals.h"
#include "platform/PlatformPaths.h"
#include "platform/StatusItem.h"
#include "platform/WindowActivation.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/EngineProbe.h"
#include "support/FakeDesktopServices.h"
#include "support/TestClock.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

using namespace EngineFixture;

namespace {

const QString kPassword = QStringLiteral("Item-pass-1");

} // namespace

TEST(AppShell, StartUpRunsItsStepsInOrderAndCreatesTheEngineAtStepFour) {
    FastClock clock;
    ScopedClock scoped(clock);
    EngineProbe probe;
    OstrevelApp app;
    QList<int> steps;
    QList<bool> engineBefore;
    QObject::connect(&app.appDelegate(), &AppDelegate::startupStepReached, [&](int step) {
        steps << step;
        engineBefore << probe.engineCreated();
    });
    QSignalSpy checks(&app, &OstrevelApp::pendingActionsChecked);

    app.launch();
    // The queued steps run after the callback has returned.
    EXPECT_EQ(steps, (QList<int>{1, 3, 4, 5, 8}));
    ASSERT_TRUE(eventually([&] { return steps.size() == 8; }));
    EXPECT_EQ(steps, (QList<int>{1, 3, 4, 5, 8, 2, 6, 7}));
    // The engine did not exist when step 4 began, and did right after it.
    EXPECT_EQ(engineBefore, (QList<bool>{false, false, false, true, true, true, true, true}));

    auto& delegate = app.appDelegate();
    EXPECT_EQ(delegate.launchContext(), &LaunchContextManager::shared());
    EXPECT_EQ(delegate.launchAtLoginServiceManager(), &LaunchAtLoginServiceManager::shared());
    ASSERT_NE(delegate.statusItem(), nullptr);
    ASSERT_NE(delegate.popover(), nullptr);
    // 300 wide; as tall as its content, up to 400.
    EXPECT_EQ(delegate.popover()->maximumContentSize(), QSize(300, 400));
    EXPECT_EQ(delegate.popover()->width(), 300);
    EXPECT_LE(delegate.popover()->height(), 400);
    EXPECT_FALSE(delegate.popover()->isShown());
    EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::regular);

    // A user launch: the main window comes on screen, and its appearance looks for pending requests.
    QMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Cobaltwren");
    // 1200 x 900, or the screen where that is smaller.
    EXPECT_EQ(window->size(),
              OstrevelApp::initialWindowSize(QGuiApplication::primaryScreen()->availableSize(), window->minimumSize(),
                                             QSize(0, OstrevelApp::frameAllowance)));
    EXPECT_TRUE(window->isVisible());
    EXPECT_GE(checks.size(), 1);
    EXPECT_EQ(WindowActivation::windowTitled("Cobaltwren"), window);
}

// Runs only as the child of LoginLaunchShowsNoWindow, which starts it with "--login-item".
CHILD_TEST(AppShellLaunchedAtLogin, ShowsNoWindowButStaysReachable) {
    ASSERT_TRUE(QCoreApplication::arguments().contains(QStringLiteral("--login-item")));
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    QSignalSpy checks(&app, &OstrevelApp::pendingActionsChecked);
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.appDelegate().launchAtLoginServiceManager() != nullptr; }));
    EXPECT_EQ(LaunchContextManager::shared().currentContext(), LaunchContext::loginItem);
    EXPECT_FALSE(LaunchContextManager::shared().shouldShowMainWindow());
    EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::accessory);
    EXPECT_FALSE(WindowActivation::hasVisibleWindows());
    EXPECT_FALSE(app.mainWindow()->isVisible());
    EXPECT_NE(app.appDelegate().statusItem(), nullptr);
    // The pending-request check still runs, now and then repeatedly.
    EXPECT_TRUE(eventually([&] { return checks.size() >= 2; }));

    // The tray icon opens the popover and makes the application regular.
    app.appDelegate().toggleMenu();
    EXPECT_TRUE(app.appDelegate().popover()->isShown());
    EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::regular);
    app.appDelegate().popover()->close();

    // A second launch by the user brings the window.
    app.handleSecondLaunch({});
    EXPECT_TRUE(app.mainWindow()->isVisible());
    EXPECT_TRUE(LaunchContextManager::shared().shouldShowMainWindow());
}

TEST(AppShell, LoginLaunchShowsNoWindow) {
    QProcess child;
    const QString body = QStringLiteral("AppShellLaunchedAtLogin.ShowsNoWindowButStaysReachable");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    ChildProcess::name(environment, body);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), ChildProcess::arguments(body)
                                                             << QStringLiteral("--login-item"));
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(AppShell, ReopenAndLinksFromLaterLaunches) {
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    QSignalSpy urls(&app, &OstrevelApp::urlReceived);

    // Closing the window leaves the application running in the tray.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(app.appDelegate().statusItem(), nullptr);

    // A file-manager link is taken: an unlock of a path that no item has says so, over the window it brings back.
    app.handleSecondLaunch({QStringLiteral("cobaltwren://unlock?path=%2Ftmp%2Fa.txt")});
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls.at(0).at(0).toUrl().host(), "unlock");
    // A link without the file-manager entries' token is asked about first.
    auto& ask = LinkRequestPrompt::shared();
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    EXPECT_EQ(ask.title(), "Unlock \u2068/tmp/a.txt\u2069?");
    ask.confirm();
    auto& notice = ConfirmationDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
    EXPECT_EQ(notice.message(), "“\u2068/tmp/a.txt\u2069” is not protected by Cobaltwren.");
    notice.confirm();
    window->close();
    EXPECT_FALSE(window->isVisible());

    // A launch at login while running asks for nothing.
    app.handleSecondLaunch({QStringLiteral("--login-item")});
    EXPECT_FALSE(window->isVisible());

    // The "show-main-window" event brings it back.
    app.handleSecondLaunch({QStringLiteral("cobaltwren://show-main-window")});
    EXPECT_TRUE(window->isVisible());

    // So does a plain second launch (the reopen request).
    window->close();
    LaunchContextManager::shared().setShouldShowMainWindow(false);
    app.handleSecondLaunch({});
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(LaunchContextManager::shared().shouldShowMainWindow());
    EXPECT_TRUE(app.appDelegate().applicationShouldHandleReopen(true));
}

// Without a tray the closed window leaves nothing on screen: closing it says once, in a notification, where the
// application is. With a tray it says nothing.
TEST(AppShell, ClosingTheWindowWithoutATraySaysOnceWhereTheAppIs) {
    auto desktop = FakeDesktopServices::install();
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray);
        StatusItem::setHostAvailableForTesting(tray);
        desktop->notifications.clear();
        FastClock clock;
        ScopedClock scoped(clock);
        OstrevelApp app;
        app.launch();
        QMainWindow* window = app.mainWindow();
        ASSERT_TRUE(window->isVisible());
        for (int round = 0; round < 2; ++round) {
            window->close();
            EXPECT_FALSE(window->isVisible());
            app.handleSecondLaunch({});
            EXPECT_TRUE(window->isVisible());
        }
        if (tray)
            EXPECT_TRUE(desktop->notifications.isEmpty());
        else
            EXPECT_EQ(desktop->notifications, QStringList{OstrevelApp::windowClosedWithoutTrayText()});
    }
    StatusItem::setHostAvailableForTesting(std::nullopt);
    DesktopServices::setShared(nullptr);
    EXPECT_TRUE(
        OstrevelApp::windowClosedWithoutTrayText().contains("start Cobaltwren again from the applications menu"));
}

TEST(AppShell, TrayIconTogglesThePopover) {
    OstrevelApp app;
    app.launch();
    auto& delegate = app.appDelegate();
    WindowActivation::setActivationPolicy(WindowActivation::Policy::accessory);
    delegate.toggleMenu();
    EXPECT_TRUE(delegate.popover()->isShown());
    EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::regular);
    delegate.toggleMenu();
    EXPECT_FALSE(delegate.popover()->isShown());
    // The click that closed it from outside does not open it again at once.
    delegate.toggleMenu();
    EXPECT_FALSE(delegate.popover()->isShown());
}

TEST(AppShell, QuitLetsStartedDiskWorkFinishThenRemovesTheStatusItem) {
    const QString path = TestEnvironment::home() + QStringLiteral("/notes.txt");
    TestEnvironment::writeFile(path, QByteArray(4 << 20, 'n'));
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");

    OstrevelApp app;
    app.launch();
    bool lockedWhenTerminated = false;
    QObject::connect(&app, &OstrevelApp::terminated, [&] {
        lockedWhenTerminated =
            !current(item.id).isMounted && !current(item.id).isProcessing && OstrevelManager::isPlaceholder(path);
    });
    QSignalSpy terminated(&app, &OstrevelApp::terminated);

    Running running;
    track(engine().lockItem(current(item.id)), running);
    ASSERT_TRUE(eventually([&] { return current(item.id).isProcessing || running.done; }));
    ASSERT_FALSE(running.done);
    app.requestTermination();
    EXPECT_TRUE(app.isTerminating());
    ASSERT_TRUE(eventually([&] { return terminated.size() == 1; }, 30000));
    EXPECT_TRUE(running.done);
    EXPECT_FALSE(running.error);
    EXPECT_TRUE(lockedWhenTerminated);
    EXPECT_EQ(app.appDelegate().statusItem(), nullptr);
    EXPECT_EQ(app.appDelegate().popover(), nullptr);
    EXPECT_EQ(app.appDelegate().launchContext(), nullptr);
}

TEST(AppShell, QuitEndsAPendingPromptAsCancel) {
    const QString path = TestEnvironment::home() + QStringLiteral("/plan.txt");
    TestEnvironment::writeFile(path, "plan");
    const ProtectedItem item = protect(path, kPassword);

    OstrevelApp app;
    app.launch();
    QSignalSpy terminated(&app, &OstrevelApp::terminated);
    app.appDelegate().menuBarView()->toggleLock(item.id);
    ASSERT_TRUE(eventually([] { return PasswordInputDialogManager::shared().isPresented(); }));

    app.requestTermination();
    ASSERT_TRUE(eventually([&] { return terminated.size() == 1; }));
    EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(app.appDelegate().menuBarView());
}

TEST(AppShell, SigtermTakesTheOrderlyRoad) {
    TerminationSignals termination;
    ASSERT_TRUE(termination.isInstalled());
    OstrevelApp app;
    QObject::connect(&termination, &TerminationSignals::received, &app, &OstrevelApp::requestTermination);
    app.launch();
    QSignalSpy terminated(&app, &OstrevelApp::terminated);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return terminated.size() == 1; }));
    EXPECT_EQ(app.appDelegate().statusItem(), nullptr);
}

// An unlock from the tray that finds the placeholder changed while the item was locked succeeds, and the user is told
// where the protected content went.
TEST(AppShell, UnlockBesideAChangedPlaceholderSaysWhereTheContentWent) {
    const QString path = TestEnvironment::home() + QStringLiteral("/notes.txt");
    TestEnvironment::writeFile(path, "notes");
    const ProtectedItem item = protect(path, kPassword);
    TestEnvironment::writeFile(path, "an older copy put back by a sync tool");

    OstrevelApp app;
    app.launch();
    app.appDelegate().menuBarView()->toggleLock(item.id);
    ASSERT_TRUE(eventually([] { return PasswordInputDialogManager::shared().isPresented(); }));
    PasswordInputDialogManager::shared().confirm(kPassword);

    QMessageBox* notice = nullptr;
    ASSERT_TRUE(eventually([&] {
        notice = qobject_cast<QMessageBox*>([] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QLatin1String("restoredBesideNotice") && widget->isVisible())
                    return widget;
            return static_cast<QWidget*>(nullptr);
        }());
        return notice != nullptr;
    }));
    EXPECT_EQ(notice->text(), QStringLiteral("\u201cnotes.txt\u201d was changed while it was locked; the protected "
                                             "content was restored as \u201cnotes 2.txt\u201d."));
    EXPECT_EQ(TestEnvironment::readFile(path), "an older copy put back by a sync tool");
    EXPECT_EQ(TestEnvironment::readFile(TestEnvironment::home() + QStringLiteral("/notes 2.txt")), "notes");
    notice->close();
}
