#pragma once

#include "app/MenuBarView.h"
#include "platform/desktop/Popover.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

class LaunchAtLoginServiceManager;
class LaunchContextManager;
class StatusItem;

// The application's start-up and termination, its tray icon and the popover that the icon opens, and the
// reopening of the main window when the user launches the application again.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The popover's width, and the most height it takes: it is as tall as its content (the list scrolls beyond).
    static constexpr int popoverWidth = 300;
    static constexpr int popoverHeight = 400;

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence; steps 2, 6 and 7 are queued and run after it returns, in that order.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // A launch of the running application by the user. True: the caller brings its windows forward as usual.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The tray icon's action: opens the popover, or closes it when it is open.
    void toggleMenu();
    void popoverDidShow() {}
    void popoverDidClose() {}

    StatusItem* statusItem() const { return m_statusItem.get(); }
    Popover* popover() const { return m_popover; }
    MenuBarView* menuBarView() const { return m_menuBarView; }
    LaunchContextManager* launchContext() const { return m_launchContext; }
    LaunchAtLoginServiceManager* launchAtLoginServiceManager() const { return m_launchAtLoginServiceManager; }
    bool hasTakenEngine() const { return m_engineTaken; }

signals:
    // Each start-up step as it begins (1 to 8; the queued steps 2, 6 and 7 when they run).
    void startupStepReached(int step);
    // Quit in the popover: the user's own, which may first ask about unlocked items.
    void userQuitRequested();
    // A quit the application asks for itself (a restart after a recovery action): orderly, without a question.
    void quitRequested();
    // The file-manager entries of start-up step 5 have been looked at (and written where missing).
    void finderExtensionActivationFinished();

private:
    void handleLaunchContextInitialization();
    void initializeForBackgroundLaunch();
    void showMainWindow();
    void setupMenuBar();
    void setupPopover();
    void cleanupMenuBar();
    // Hooks of features that come later: the feedback usage session, the file-manager integration and the
    // update check. Reached in their places of the sequence.
    void startFeedbackSession();
    void endFeedbackSession();
    void activateFinderExtension();
    QCoro::Task<> performBackgroundUpdateCheck();
    QCoro::Task<> synchronizeLaunchAtLogin();

    std::unique_ptr<StatusItem> m_statusItem;
    QPointer<Popover> m_popover;
    QPointer<MenuBarView> m_menuBarView;
    LaunchContextManager* m_launchContext = nullptr;
    LaunchAtLoginServiceManager* m_launchAtLoginServiceManager = nullptr;
    bool m_engineTaken = false;
};
