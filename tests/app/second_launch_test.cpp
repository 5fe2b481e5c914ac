// A later launch of the program (the desktop entry, or run.sh again) while it runs: a real second process takes
// the start-up path, finds the running instance and hands it its arguments; the running instance brings its main
// window back, from closed or from minimised, as the delegate's reopen rule says.
#include "app/AppDelegate.h"
#include "app/LaunchContextManager.h"
#include "app/OstrevelApp.h"
#include "app/Startup.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/launch/SingleInstance.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// Set for the child process that plays the later launch.
const char* const kLaterLaunchVariable = "COBALTWREN_LATER_LAUNCH";

struct LaterLaunch {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Starts this program again as the later launch and runs the event loop (so that the running instance can answer)
// until it has ended.
LaterLaunch launchAgain() {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The same home and runtime folder: the same user's session.
    environment.insert(QString::fromLatin1(TestEnvironment::rootVariable), TestEnvironment::root());
    environment.insert(QString::fromLatin1(kLaterLaunchVariable), QStringLiteral("1"));
    const QString body = QStringLiteral("SecondLaunchChild.HandsItsArgumentsToTheRunningInstance");
    ChildProcess::name(environment, body);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/proc/self/exe"), ChildProcess::arguments(body));
    LaterLaunch result;
    if (!process.waitForStarted(30000))
        return result;
    result.finished = eventually([&] { return process.state() == QProcess::NotRunning; }, 30000);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

bool isOnScreen(const QWidget* window) {
    return window->isVisible() && !window->isMinimized();
}

// The running application as Startup::run() sets it up: the instance's messages go to handleSecondLaunch().
class SecondLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(instance.start(), SingleInstance::Role::primary);
        QObject::connect(&instance, &SingleInstance::messageReceived, &app, &OstrevelApp::handleSecondLaunch);
        app.launch();
        window = app.mainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(eventually([&] { return isOnScreen(window); }));
        // The tray icon under an XEmbed tray: a top-level window of the application outside the window manager,
        // always "visible". It is not a window the user can get back to.
        trayIcon.setWindowTitle(QStringLiteral("Cobaltwren"));
        trayIcon.resize(22, 22);
        trayIcon.show();
    }

    void expectBroughtBack(const char* how) {
        SCOPED_TRACE(how);
        const LaterLaunch later = launchAgain();
        ASSERT_TRUE(later.finished) << later.output.toStdString();
        // The later launch forwarded its arguments and ended at once, without a window of its own.
        EXPECT_EQ(later.exitCode, 0) << later.output.toStdString();
        EXPECT_TRUE(later.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << later.output.toStdString();
        ASSERT_TRUE(eventually([&] { return isOnScreen(window); }));
        EXPECT_TRUE(eventually([&] { return QApplication::activeWindow() == window; }));
        EXPECT_TRUE(LaunchContextManager::shared().shouldShowMainWindow());
        EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::regular);
    }

    FastClock clock;
    ScopedClock scoped{clock};
    SingleInstance instance;
    OstrevelApp app;
    QMainWindow* window = nullptr;
    QWidget trayIcon{nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint};
};

} // namespace

// Runs only as the child that SecondLaunch starts: the real start-up path of a later launch.
CHILD_TEST(SecondLaunchChild, HandsItsArgumentsToTheRunningInstance) {
    ASSERT_FALSE(qEnvironmentVariable(kLaterLaunchVariable).isEmpty());
    // Another instance runs: this one must not become a second application.
    SingleInstance probe;
    ASSERT_EQ(probe.start(), SingleInstance::Role::secondary);
    EXPECT_EQ(Startup::run({}), 0);
    EXPECT_FALSE(WindowActivation::hasVisibleWindows());
}

TEST_F(SecondLaunch, BringsBackAClosedWindow) {
    window->close();
    ASSERT_FALSE(window->isVisible());
    // The tray icon's window is no window on screen.
    EXPECT_FALSE(WindowActivation::hasVisibleWindows());
    expectBroughtBack("closed");
}

TEST_F(SecondLaunch, BringsBackAMinimisedWindow) {
    window->showMinimized();
    ASSERT_TRUE(eventually([&] { return window->isMinimized(); }));
    // Qt counts a minimised window as visible; the user does not see it.
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(WindowActivation::hasVisibleWindows());
    expectBroughtBack("minimised");
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(SecondLaunch, BringsBackAMinimisedMaximisedWindowMaximised) {
    window->showMaximized();
    ASSERT_TRUE(eventually([&] { return window->isMaximized(); }));
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(eventually([&] { return window->isMinimized(); }));
    expectBroughtBack("minimised while maximised");
    EXPECT_TRUE(window->isMaximized());
}

TEST_F(SecondLaunch, AWindowOnScreenComesForward) {
    // On screen behind another program's window: the application has no active window.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    expectBroughtBack("on screen, not active");
}
