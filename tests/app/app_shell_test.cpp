#include "app/AppDelegate.h"
#include "app/LaunchContextManager.h"
#include "app/LinkRequestSheet.h"
#include "app/OstrevelApp.h"
#include "app/TerminationSignals.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/ErrorDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/EngineProbe.h"
#include "support/FakeDesktopServices.h"
#include "support/HeldOpenFile.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"
#include "ui/dialogs/NoticeSheet.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <csignal>

using namespace EngineFixture;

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

namespace {

// The app's own sheet of that name, while it is up.
NoticeSheet* sheetNamed(const char* name) {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* sheet = qobject_cast<NoticeSheet*>(widget);
            sheet && sheet->objectName() == name && sheet->isVisible() && !sheet->isDismissed())
            return sheet;
    }
    return nullptr;
}

QString labelOf(QWidget* sheet, const char* name) {
    auto* label = sheet->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QString();
}

QAbstractButton* buttonOf(QWidget* sheet, const char* name) {
    return sheet->findChild<QAbstractButton*>(QLatin1String(name));
}

// Two protected files, unlocked.
QList<ProtectedItem> twoUnlocked() {
    QList<ProtectedItem> items;
    for (const QString& name : {QStringLiteral("first.txt"), QStringLiteral("second.txt")}) {
        const QString path = TestEnvironment::home() + "/" + name;
        TestEnvironment::writeFile(path, name.toUtf8());
        const ProtectedItem item = protect(path, kPassword);
        EXPECT_EQ(run(engine().unlockItem(item), kPassword), "");
        items << current(item.id);
    }
    return items;
}

} // namespace

// Quit with items unlocked says that they stay readable, from the tray and from the window alike; Cancel keeps the
// application, Lock and Quit (the default) locks every item and quits once all are locked.
TEST(AppShell, QuitWithItemsUnlockedAsksAndLockAndQuitLocksThemFirst) {
    const QList<ProtectedItem> items = twoUnlocked();
    OstrevelApp app;
    app.launch();
    QSignalSpy terminated(&app, &OstrevelApp::terminated);
    bool lockedWhenTerminated = false;
    QObject::connect(&app, &OstrevelApp::terminated, [&] {
        lockedWhenTerminated = true;
        for (const auto& item : items)
            lockedWhenTerminated = lockedWhenTerminated && !current(item.id).isMounted &&
                                   OstrevelManager::isPlaceholder(item.originalPath);
    });

    // From the tray: asked, and Cancel keeps everything as it was.
    auto* quit = app.appDelegate().menuBarView()->findChild<QAbstractButton*>(QStringLiteral("quitButton"));
    ASSERT_NE(quit, nullptr);
    quit->click();
    NoticeSheet* box = nullptr;
    // The app's own sheet, over its window.
    ASSERT_TRUE(eventually([&] { return (box = sheetNamed("quitQuestion")) != nullptr; }));
    EXPECT_EQ(labelOf(box, "messageLabel"), "2 items are unlocked. They stay readable by anyone who opens them while "
                                            "Cobaltwren is not running.");
    EXPECT_EQ(buttonOf(box, "lockAndQuitButton")->accessibleName(), "Lock and Quit");
    EXPECT_EQ(buttonOf(box, "quitAnywayButton")->accessibleName(), "Quit Anyway");
    EXPECT_EQ(buttonOf(box, "closeButton")->text(), "Cancel");
    EXPECT_EQ(box->defaultButton(), buttonOf(box, "lockAndQuitButton"));
    EXPECT_FALSE(app.isTerminating());
    buttonOf(box, "closeButton")->click();
    EXPECT_TRUE(eventually([] { return sheetNamed("quitQuestion") == nullptr; }));
    QTest::qWait(50);
    EXPECT_FALSE(app.isTerminating());
    EXPECT_EQ(terminated.size(), 0);
    for (const auto& item : items)
        EXPECT_EQ(TestEnvironment::readFile(item.originalPath), item.originalName.toUtf8());

    // From the window: Ctrl+Q asks the same; Return takes the default, Lock and Quit.
    ASSERT_TRUE(eventually([&] { return app.mainWindow()->isVisible(); }));
    app.mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow()));
    QCoreApplication::processEvents();
    QTest::keyClick(app.mainWindow(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return (box = sheetNamed("quitQuestion")) != nullptr; }));
    QApplication::setActiveWindow(box);
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return terminated.size() == 1; }, 120000));
    EXPECT_TRUE(lockedWhenTerminated);
    EXPECT_EQ(sheetNamed("quitLockFailure"), nullptr);
}

// Quit Anyway quits without locking; a lock that fails keeps the application and says which item and why; with
// nothing unlocked Quit asks nothing.
TEST(AppShell, QuitAnywayLeavesItemsAndAFailedLockDoesNotQuit) {
    EXPECT_EQ(OstrevelApp::unlockedAtQuitText(1),
              "1 item is unlocked. It stays readable by anyone who opens it while Cobaltwren is not running.");
    const QList<ProtectedItem> items = twoUnlocked();
    OstrevelApp app;
    app.launch();
    QSignalSpy terminated(&app, &OstrevelApp::terminated);

    // The first item is held open for writing by another program: it cannot be locked.
    auto editor = std::make_unique<HeldOpenFile>(items[0].originalPath, O_WRONLY);
    ASSERT_TRUE(editor->isHolding());
    app.requestQuit();
    NoticeSheet* box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = sheetNamed("quitQuestion")) != nullptr; }));
    buttonOf(box, "lockAndQuitButton")->click();
    NoticeSheet* failure = nullptr;
    ASSERT_TRUE(eventually([&] { return (failure = sheetNamed("quitLockFailure")) != nullptr; }, 120000));
    EXPECT_EQ(labelOf(failure, "messageLabel"), "Cobaltwren did not quit: 1 item could not be locked.");
    EXPECT_TRUE(labelOf(failure, "detailsLabel").startsWith("\u2068first.txt\u2069: "))
        << labelOf(failure, "detailsLabel").toStdString();
    EXPECT_FALSE(app.isTerminating());
    EXPECT_EQ(terminated.size(), 0);
    EXPECT_EQ(TestEnvironment::readFile(items[0].originalPath), "first.txt");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(items[1].originalPath));
    buttonOf(failure, "closeButton")->click();
    editor.reset();

    // One item left unlocked: said in the singular; Quit Anyway quits and leaves it as it is.
    app.requestQuit();
    ASSERT_TRUE(eventually([&] { return (box = sheetNamed("quitQuestion")) != nullptr; }));
    EXPECT_EQ(labelOf(box, "messageLabel"), OstrevelApp::unlockedAtQuitText(1));
    buttonOf(box, "quitAnywayButton")->click();
    ASSERT_TRUE(eventually([&] { return terminated.size() == 1; }, 30000));
    EXPECT_EQ(TestEnvironment::readFile(items[0].originalPath), "first.txt");
    EXPECT_TRUE(current(items[0].id).isMounted);
}

// Lock and Quit acts only on what each item's unlock placed: an item whose folder was swapped for a link to another
// folder (holding a file of the same name) since it was unlocked is not locked, nor one whose folder was renamed; both
// count as unlocked, the app does not quit and says why for each, and no file changes.
TEST(AppShell, LockAndQuitLeavesAnItemWhosePathLeadsElsewhere) {
    const QString work = TestEnvironment::home() + "/work";
    const QString other = TestEnvironment::home() + "/other";
    const QString travel = TestEnvironment::home() + "/travel";
    TestEnvironment::writeFile(work + "/doc.txt", "the user's own");
    TestEnvironment::writeFile(other + "/doc.txt", "another folder's file");
    TestEnvironment::writeFile(travel + "/notes.txt", "the notes");
    const ProtectedItem item = protect(work + "/doc.txt", kPassword);
    const ProtectedItem notes = protect(travel + "/notes.txt", kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    ASSERT_EQ(run(engine().unlockItem(notes), kPassword), "");
    ASSERT_EQ(::rename(QFile::encodeName(work).constData(), QFile::encodeName(work + "-moved").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(work).constData()), 0);
    ASSERT_EQ(::rename(QFile::encodeName(travel).constData(), QFile::encodeName(travel + "-renamed").constData()), 0);
    OstrevelApp app;
    app.launch();
    QSignalSpy terminated(&app, &OstrevelApp::terminated);

    app.requestQuit();
    NoticeSheet* box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = sheetNamed("quitQuestion")) != nullptr; }));
    EXPECT_EQ(labelOf(box, "messageLabel"), OstrevelApp::unlockedAtQuitText(2));
    buttonOf(box, "lockAndQuitButton")->click();
    NoticeSheet* failure = nullptr;
    ASSERT_TRUE(eventually([&] { return (failure = sheetNamed("quitLockFailure")) != nullptr; }, 120000));
    EXPECT_EQ(labelOf(failure, "messageLabel"), "Cobaltwren did not quit: 2 items could not be locked.");
    const QString details = labelOf(failure, "detailsLabel");
    EXPECT_TRUE(details.contains("\u2068doc.txt\u2069: ") &&
                details.contains("a folder on its path was replaced since it was unlocked"))
        << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("\u2068notes.txt\u2069: \u201cnotes.txt\u201d stays unlocked: its "
                                                "folder \u201c~/travel\u201d was renamed or moved since it was "
                                                "unlocked, so Cobaltwren cannot reach it there. Move the folder back "
                                                "to lock it.")))
        << details.toStdString();
    // With the next step of a change since the unlock.
    EXPECT_TRUE(details.contains(ErrorDialogManager::adviceFor(ErrorKind::changed))) << details.toStdString();
    EXPECT_EQ(terminated.size(), 0);
    EXPECT_TRUE(current(item.id).isMounted);
    EXPECT_TRUE(current(notes.id).isMounted);
    EXPECT_FALSE(current(notes.id).isUnavailable);
    EXPECT_EQ(TestEnvironment::readFile(other + "/doc.txt"), "another folder's file");
    EXPECT_EQ(TestEnvironment::readFile(work + "-moved/doc.txt"), "the user's own");
    EXPECT_EQ(TestEnvironment::readFile(travel + "-renamed/notes.txt"), "the notes");
    buttonOf(failure, "closeButton")->click();
}

// Lock and Quit with Documents away: no item can be locked, the app stays, and its sheet says for each item why and,
// once, what brings them back.
TEST(AppShell, LockAndQuitWithDocumentsAwaySaysWhatBringsTheItemsBack) {
    const QList<ProtectedItem> items = twoUnlocked();
    const QString documents = PlatformPaths::documentsDirectory();
    ASSERT_TRUE(QDir().rename(documents, documents + "-away"));
    OstrevelApp app;
    app.launch();
    QSignalSpy terminated(&app, &OstrevelApp::terminated);
    app.requestQuit();
    NoticeSheet* box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = sheetNamed("quitQuestion")) != nullptr; }));
    buttonOf(box, "lockAndQuitButton")->click();
    NoticeSheet* failure = nullptr;
    ASSERT_TRUE(eventually([&] { return (failure = sheetNamed("quitLockFailure")) != nullptr; }, 120000));
    EXPECT_EQ(labelOf(failure, "messageLabel"), "Cobaltwren did not quit: 2 items could not be locked.");
    const QString details = labelOf(failure, "detailsLabel");
    for (const ProtectedItem& item : items)
        EXPECT_TRUE(details.contains("\u2068" + item.originalName + "\u2069: ")) << details.toStdString();
    const QString advice = ErrorDialogManager::adviceFor(ErrorKind::folder);
    EXPECT_EQ(details.count(advice), 1) << details.toStdString();
    EXPECT_EQ(terminated.size(), 0);
    for (const ProtectedItem& item : items)
        EXPECT_EQ(TestEnvironment::readFile(item.originalPath), item.originalName.toUtf8());
    buttonOf(failure, "closeButton")->click();
    ASSERT_TRUE(QDir().rename(documents + "-away", documents));
}

TEST(AppShell, QuitWithNothingUnlockedAsksNothing) {
    const QString path = TestEnvironment::home() + QStringLiteral("/plan.txt");
    TestEnvironment::writeFile(path, "plan");
    protect(path, kPassword);
    OstrevelApp app;
    app.launch();
    QSignalSpy terminated(&app, &OstrevelApp::terminated);
    app.requestQuit();
    ASSERT_TRUE(eventually([&] { return terminated.size() == 1; }));
    EXPECT_EQ(sheetNamed("quitQuestion"), nullptr);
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

    NoticeSheet* notice = nullptr;
    ASSERT_TRUE(eventually([&] { return (notice = sheetNamed("restoredBesideNotice")) != nullptr; }));
    EXPECT_EQ(labelOf(notice, "messageLabel"),
              QStringLiteral("\u201cnotes.txt\u201d was changed while it was locked; the protected content was "
                             "restored as \u201cnotes 2.txt\u201d."));
    EXPECT_EQ(TestEnvironment::readFile(path), "an older copy put back by a sync tool");
    EXPECT_EQ(TestEnvironment::readFile(TestEnvironment::home() + QStringLiteral("/notes 2.txt")), "notes");
    buttonOf(notice, "closeButton")->click();
}
