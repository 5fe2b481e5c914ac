#pragma once

#include "platform/fs/PathObjects.h"
#include "platform/launch/SingleInstance.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AppDelegate;
class DashboardView;
class RefinedPreferencesModal;
class QMainWindow;
class NoticeSheet;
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
    // encoded twice) brings the application forward and is carried out once the user has answered its question (any
    // program or web page can send a link); "show-main-window" brings the main window forward. Anything unusable is
    // dropped silently; a path whose bytes are not valid UTF-8 is said to be unusable.
    void handleURLScheme(const QString& url);
    // A request of the file-manager entries, handed over privately by their helper (only a process of this user can):
    // the user's own menu action, carried out like a link's but not asked about first. One that carries the mark of
    // a selection ended by "Cancel All" is dropped: the rest of that selection is still arriving, one item at a time.
    void handleFileManagerRequest(const SingleInstance::Request& request);
    // The check for a request left in the shared pending-action record: taken once, asked about like a link when
    // fresh (any program of the user's can write the record, and nothing of this application does), dropped when
    // stale, put back when it is not a record.
    void checkForPendingActions();

    // Requests by link (or pending-action record) in hand and waiting at most; any more are refused, and said so once.
    // The requests of the file-manager entries are not counted, nor ever refused.
    static constexpr qsizetype maximumRequests = 20;
    // Selections ended by "Cancel All" whose marks are kept, so that their late items are dropped: every one that the
    // last "Cancel All" ended, and earlier ones up to this many in all.
    static constexpr qsizetype maximumCancelledSelections = 64;

    // A request of the user's own for an absolute path (as the file-manager entries hand it over), so not asked about
    // first. Requests are carried out one after another, in the order they came; each waits until no sheet or dialog
    // of the application is up (its predecessor's included, a file chooser too) before it starts. The same request
    // waiting already is not queued again; beyond maximumRequests a request is refused. One whose path holds U+FFFD
    // first says that its name may have been changed on the way.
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

    // The user's Quit (the tray's Quit, Ctrl+Q in the main window). With items unlocked it first asks: "2 items are
    // unlocked. ..." with Lock and Quit (the default: every unlocked item is locked, and the application quits once
    // all are; a failed lock is said and the application stays), Quit Anyway and Cancel. Otherwise it quits at once.
    void requestQuit();
    // The question's text for `unlocked` items.
    static QString unlockedAtQuitText(int unlocked);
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
    // The welcome sheet and the feedback prompt, once no request is being carried out.
    void welcomeWhenNoRequestIsUp();
    void setupPendingActionMonitoring();
    void tellWhenNoKeyring();
    void tellWhereTheAppIsWithoutATray();
    void tellWhenRestoredBeside();
    void endPendingPrompts();
    bool engineIsWorking() const;
    void finishWhenIdle();
    QCoro::Task<> carryOutRequests();
    QCoro::Task<> itemRequest(QString path, bool unlock);
    // Whether the objects at the request's path are still those the user was shown; when not, says so and gives
    // false. True when the request in hand was not looked at.
    QCoro::Task<bool> stillAsShown(QString word);
    QCoro::Task<> lockAllThenQuit();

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
        // Handed over privately by the file-manager entries: the user chose the command on this item, and is not asked
        // again.
        bool fromOurEntries = false;
        // The file manager that made it, as the entries' helper names it; empty when not known.
        QString fileManager;
        // The mark of the selection it came with (isSelectionMark); empty for none.
        QString selection;
    };
    // Queues `request`; false when it was merged into a waiting one, dropped or refused.
    bool enqueue(Request request);
    // Every waiting request ends (the end of the application); the one in hand is its sheets' to end.
    void dropWaitingRequests();
    // "Cancel All": every waiting request ends, and so does the rest of each selection among them and the request
    // in hand, also the items of it that have not arrived yet.
    void cancelAllRequests();
    QList<Request> m_requests;
    bool m_carryingOutRequests = false;
    // The selection of the request taken last: "Cancel All" on its sheets (its shred confirmation too, which stays up
    // after its turn) ends it.
    QString m_selectionTaken;
    QStringList m_cancelledSelections;
    // A request by link has been taken from the queue and is being carried out.
    bool m_linkInHand = false;
    // The objects at the path of the request in hand, as they stood when it was first shown.
    std::optional<PathObjects> m_shownObjects;
    // The notice of refused requests: once per run of the queue, before the next request.
    enum class RefusalNotice { none, due, told };
    RefusalNotice m_refusalNotice = RefusalNotice::none;
    // The question of requestQuit() while it is up, and a Lock and Quit under way.
    QPointer<NoticeSheet> m_quitQuestion;
    bool m_lockingToQuit = false;
    bool m_terminating = false;
    bool m_finished = false;
    // The main window has come on screen once in this process.
    bool m_hasAppeared = false;
    bool m_toldWithoutTray = false;
};
