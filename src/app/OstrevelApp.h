#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

class AppDelegate;
class DashboardView;
class QMainWindow;
class QTimer;

// The application: its delegate, the one main window titled "Cobaltwren" with the dashboard, the sheets hosted
// over it, the messages of later launches and an orderly end.
class OstrevelApp : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1200;
    static constexpr int defaultHeight = 900;

    explicit OstrevelApp(QObject* parent = nullptr);
    ~OstrevelApp() override;

    // Runs the delegate's start-up, then builds the main window, shown on a user launch and kept hidden at login.
    void launch();

    AppDelegate& appDelegate() const { return *m_appDelegate; }
    QMainWindow* mainWindow() const;
    DashboardView* dashboard() const;

    // The arguments of a later launch, forwarded by it: a "cobaltwren:" URL, or else a request to reopen.
    void handleSecondLaunch(const QStringList& arguments);
    // The URLs among this process's own arguments.
    void handleLaunchArguments(const QStringList& arguments);
    // A "cobaltwren:" URL. The file-manager requests it carries are not handled yet: they are accepted and
    // ignored; "show-main-window" brings the main window forward.
    void handleURLScheme(const QUrl& url);
    // The check for a request that the file manager left in the shared record.
    void checkForPendingActions();

    // Quit: pending prompts end as Cancel, disk work that has started finishes, then the process ends.
    void requestTermination();
    bool isTerminating() const { return m_terminating; }

signals:
    void pendingActionsChecked();
    void urlReceived(const QUrl& url);
    // The end of the orderly termination, right before the event loop is told to exit.
    void terminated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMainWindow();
    void handleMainWindowAppearance();
    void setupPendingActionMonitoring();
    void tellWhenNoKeyring();
    void endPendingPrompts();
    bool engineIsWorking() const;
    void finishWhenIdle();

    std::unique_ptr<AppDelegate> m_appDelegate;
    QPointer<QMainWindow> m_mainWindow;
    // The same window as a plain object, compared in the event filter (also while the window is destroyed).
    QObject* m_windowObject = nullptr;
    QPointer<DashboardView> m_dashboard;
    QTimer* m_pendingActionTimer = nullptr;
    bool m_terminating = false;
    bool m_finished = false;
};
