#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>

#include <memory>

#include <qcoro/qcorotask.h>

class AppDelegate;
class DashboardView;
class RefinedPreferencesModal;
class QMainWindow;
class QTimer;
class QWidget;

// The application: its delegate, the one main window titled "Cobaltwren" with the dashboard, the sheets hosted
// over it, the messages of later launches and an orderly end.
class OstrevelApp : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1200;
    static constexpr int defaultHeight = 900;
    // Room kept for the window frame (title bar) before the window manager has framed the main window.
    static constexpr int frameAllowance = 40;
    // The main window's first size: the default, or the screen's available size less the frame where that is
    // smaller, never below the window's minimum.
    static QSize initialWindowSize(const QSize& available, const QSize& minimum, const QSize& frame = QSize(0, 0));
    // Once framed: a window whose frame reaches past the screen's available area is made smaller (never below its
    // minimum) and moved inside it.
    static void keepOnScreen(QWidget* window);

    explicit OstrevelApp(QObject* parent = nullptr);
    ~OstrevelApp() override;

    // Runs the delegate's start-up, then builds the main window, shown on a user launch and kept hidden at login.
    void launch();

    AppDelegate& appDelegate() const { return *m_appDelegate; }
    QMainWindow* mainWindow() const;
    DashboardView* dashboard() const;
    // The settings window while it is up.
    RefinedPreferencesModal* settingsWindow() const;

    // The arguments of a later launch, forwarded by it: a "cobaltwren:" URL, or else a request to reopen.
    void handleSecondLaunch(const QStringList& arguments);
    // The URLs among this process's own arguments.
    void handleLaunchArguments(const QStringList& arguments);
    // A "cobaltwren:" link, read on its raw text: a file-manager request ("cobaltwren://<word>?path=...", the path
    // encoded twice) brings the application forward and is carried out, first asked about unless it carries the
    // request token that only the file-manager entries' helper can read; "show-main-window" brings the main window
    // forward. Anything unusable is dropped silently; a path whose bytes are not valid UTF-8 is said to be unusable.
    void handleURLScheme(const QString& url);
    // The check for a request that the file manager left in the shared record: taken once, acted on when fresh,
    // dropped when stale, put back when it is not a record.
    void checkForPendingActions();

    // Requests in hand and waiting at most; any more are refused, and said so once.
    static constexpr qsizetype maximumRequests = 20;

    // A file-manager request for an absolute path from a place only this user can write (the pending-action
    // record), so not asked about first. Requests are carried out one after another, in the order they came; each
    // waits until no sheet or dialog of the application is up (its predecessor's included, a file chooser too) before
    // it starts. The same request waiting already is not queued again; beyond maximumRequests a request is refused.
    // One whose path holds U+FFFD first says that the file manager may have changed the name.
    void handleRequest(const QString& word, const QString& path);
    // Requests waiting for their turn (not the one being carried out).
    qsizetype waitingRequests() const { return m_requests.size(); }

    // The requests themselves; each is done when the user has answered all of its sheets.
    QCoro::Task<> handleProtectRequest(QString path);
    QCoro::Task<> showPasswordDialog(QString path, bool useTouchID);
    // Unlock or lock of the protected item at exactly that path; for any other path the user is told that it is not
    // protected.
    QCoro::Task<> handleUnlockRequest(QString path);
    QCoro::Task<> handleLockRequest(QString path);
    // Hands the shred to the dashboard, which stages it behind its confirmation sheet.
    QCoro::Task<> handleShredRequest(QString path);

    // What closing the main window says, once, when the desktop has no tray to show the icon in.
    static QString windowClosedWithoutTrayText();

    // Quit: pending prompts end as Cancel, disk work that has started finishes, then the process ends.
    void requestTermination();
    bool isTerminating() const { return m_terminating; }

signals:
    void pendingActionsChecked();
    void urlReceived(const QString& url);
    // The end of the orderly termination, right before the event loop is told to exit.
    void terminated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMainWindow();
    // Presents the settings window while the dashboard's `showingSettings` is up, closes it when it falls.
    void followShowingSettings();
    void handleMainWindowAppearance();
    void setupPendingActionMonitoring();
    void tellWhenNoKeyring();
    void tellWhereTheAppIsWithoutATray();
    void tellWhenRestoredBeside();
    void endPendingPrompts();
    bool engineIsWorking() const;
    void finishWhenIdle();
    QCoro::Task<> carryOutRequests();
    QCoro::Task<> itemRequest(QString path, bool unlock);

    std::unique_ptr<AppDelegate> m_appDelegate;
    QPointer<QMainWindow> m_mainWindow;
    // The same window as a plain object, compared in the event filter (also while the window is destroyed).
    QObject* m_windowObject = nullptr;
    QPointer<DashboardView> m_dashboard;
    QPointer<RefinedPreferencesModal> m_settingsWindow;
    QTimer* m_pendingActionTimer = nullptr;
    struct Request {
        QString word;
        QString path;
        // The path's bytes when they are not valid UTF-8: only said, never acted on.
        QByteArray undecodablePath;
        // The link carried the token: the user chose the command in the file manager, and is not asked again.
        bool fromOurEntries = false;
    };
    // Queues `request`; false when it was merged into a waiting one or refused.
    bool enqueue(Request request);
    QList<Request> m_requests;
    bool m_carryingOutRequests = false;
    // A request has been taken from the queue and is being carried out.
    bool m_requestInHand = false;
    // The notice of refused requests: once per run of the queue, before the next request.
    enum class RefusalNotice { none, due, told };
    RefusalNotice m_refusalNotice = RefusalNotice::none;
    bool m_terminating = false;
    bool m_finished = false;
    // The main window has come on screen once in this process.
    bool m_hasAppeared = false;
    bool m_toldWithoutTray = false;
};
