#include "app/OstrevelApp.h"

#include "app/AboutSheet.h"
#include "app/AppDelegate.h"
#include "app/FileManagerRequests.h"
#include "app/LaunchContextManager.h"
#include "app/LinkRequestSheet.h"
#include "app/MenuBarView.h"
#include "app/NotificationCenter.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "platform/base/AppError.h"
#include "platform/base/Clock.h"
#include "platform/base/OneShot.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/Popover.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/fs/ItemTree.h"
#include "platform/store/AppGroupStore.h"
#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/ErrorDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "presenters/WaitingRequests.h"
#include "services/FeedbackManager.h"
#include "services/LockCoordinator.h"
#include "services/OnboardingManager.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/ErrorText.h"
#include "ui/dashboard/ProtectFlow.h"
#include "ui/design/AccessibleRole.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/dialogs/NoticeSheet.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/PasswordInputDialog.h"
#include "ui/dialogs/SheetHost.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {

const QString kMainWindowTitle = QStringLiteral("Cobaltwren");
// By then the window manager has framed a window that was just shown.
constexpr int kFramedAfterMs = 150;
const QString kScheme = QStringLiteral("cobaltwren");
const QString kShowMainWindowEvent = QStringLiteral("show-main-window");

// A sheet or dialog of the application is on screen.
bool dialogIsUp() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QDialog*>(widget))
            return true;
    }
    return QApplication::activeModalWidget() != nullptr;
}

QStringList schemeUrls(const QStringList& arguments) {
    QStringList urls;
    for (const QString& argument : arguments) {
        if (FileManagerRequests::looksLikeSchemeUrl(argument))
            urls.append(argument);
    }
    return urls;
}

// A request from the file manager brings the application forward before anything else happens.
void activateForRequest() {
    WindowActivation::setActivationPolicy(WindowActivation::Policy::regular);
    WindowActivation::activateApplication();
}

// What a user does after a request was refused because its item changed after they were asked.
const QString kCheckAndRetry = QStringLiteral("Check that it is the item you meant, then ask again.");

// A notice of the file-manager requests, with only "OK"; done once it is answered (or replaced by another caller).
// Each tells of a request that was not carried out: it bears a failure's sign.
QCoro::Task<> tellRequestOutcome(const QString& title, const QString& message) {
    OneShot<bool> answered;
    ConfirmationDialogManager::shared().showFailure(title, message, [answered] { answered.fulfil(true); });
    co_await answered.wait();
}

// The one failure dialog of the file-manager requests: every engine error, a cancelled authentication included. A
// refusal because the item changed after the user was asked (`changedText`, the refusal for the objects shown) says
// what to do next.
QCoro::Task<> showRequestFailure(const QString& title, std::exception_ptr error, QString changedText) {
    const QString message = ErrorText::reportable(error, false).value_or(QString());
    if (!changedText.isEmpty() && message == changedText)
        co_await tellRequestOutcome(title, message + QLatin1Char(' ') + kCheckAndRetry);
    else
        co_await tellRequestOutcome(title, message);
}

// `shown`: the objects of the request's path as the user was shown them; the engine compares them again after the
// master password.
QCoro::Task<> protectTask(PathObjects shown, QString password, bool useTouchID) {
    std::exception_ptr error;
    const QString changed = shown.changedText();
    try {
        co_await OstrevelManager::shared().protectItem(std::move(shown), password, useTouchID);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        co_await showRequestFailure(QStringLiteral("Protection Failed"), error, changed);
}

// Any sheet or dialog of the application is up that a request must not replace or stack on: the shared sheets, the
// dashboard's shred confirmation and file choosers (answered in code in tests, so not always a widget), and every
// other dialog on screen (the welcome sheet, the feedback prompt, the settings window, a notice, Qt's file dialog).
bool promptIsUp(const DashboardView* dashboard) {
    return LinkRequestPrompt::shared().isPresented() || ConfirmationDialogManager::shared().isPresented() ||
           ProtectionMethodDialogManager::shared().isPresented() ||
           PasswordInputDialogManager::shared().isPresented() || MasterPasswordDialogManager::shared().isPresented() ||
           RemoveProtectionDialogManager::shared().isPresented() ||
           (dashboard && (dashboard->showingShredConfirmation() || dashboard->showingFilePicker() ||
                          dashboard->showingBulkFilePicker())) ||
           dialogIsUp();
}

// Calls `fire` whenever a window of the application is hidden (a dialog closing), for as long as it lives.
class WindowHideWatch : public QObject {
public:
    explicit WindowHideWatch(std::function<void()> fire)
        : m_fire(std::move(fire)) {
        qApp->installEventFilter(this);
    }
    ~WindowHideWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            m_fire();
        return false;
    }

private:
    std::function<void()> m_fire;
};

// Done once the events posted so far have been handled: what a closing dialog queued (a gate's prompt, the next sheet
// of its flow) is up by then.
QCoro::Task<> nextTurn() {
    OneShot<bool> turned;
    QMetaObject::invokeMethod(
        qApp, [turned] { turned.fulfil(true); }, Qt::QueuedConnection);
    co_await turned.wait();
}

// Done when no prompt is up, also after a turn of the event loop: one sheet's answer often raises the next sheet of
// the same flow only in its callback, or in a block it queues.
QCoro::Task<> untilNoPromptIsUp(QPointer<DashboardView> dashboard) {
    while (promptIsUp(dashboard)) {
        while (promptIsUp(dashboard)) {
            OneShot<bool> changed;
            // Looked at again only after the change's own callback has run to its end.
            const auto fire = [changed] {
                QMetaObject::invokeMethod(
                    qApp, [changed] { changed.fulfil(true); }, Qt::QueuedConnection);
            };
            const WindowHideWatch hidden(fire);
            const QList<QMetaObject::Connection> connections = {
                QObject::connect(&LinkRequestPrompt::shared(), &LinkRequestPrompt::isPresentedChanged, fire),
                QObject::connect(&ConfirmationDialogManager::shared(), &ConfirmationDialogManager::isPresentedChanged,
                                 fire),
                QObject::connect(&ProtectionMethodDialogManager::shared(),
                                 &ProtectionMethodDialogManager::isPresentedChanged, fire),
                QObject::connect(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged,
                                 fire),
                QObject::connect(&MasterPasswordDialogManager::shared(),
                                 &MasterPasswordDialogManager::isPresentedChanged, fire),
                QObject::connect(&RemoveProtectionDialogManager::shared(),
                                 &RemoveProtectionDialogManager::isPresentedChanged, fire),
                dashboard ? QObject::connect(dashboard, &DashboardView::shredStagingChanged, fire)
                          : QMetaObject::Connection(),
                dashboard ? QObject::connect(dashboard, &DashboardView::bulkStateChanged, fire)
                          : QMetaObject::Connection(),
                dashboard ? QObject::connect(&dashboard->protectFlow(), &ProtectFlow::showingFilePickerChanged, fire)
                          : QMetaObject::Connection(),
            };
            co_await changed.wait();
            for (const auto& connection : connections)
                QObject::disconnect(connection);
        }
        // A flow that has just left a file chooser may wait at the master-password gate until the stored state is
        // read; it raises its sheet as soon as that state is known, ahead of this wait.
        co_await MasterPasswordManager::shared().waitUntilReady();
        co_await nextTurn();
    }
}

// The names in `folder`, as raw bytes; none when it cannot be read.
QList<QByteArray> namesIn(const QString& folder) {
    QList<QByteArray> names;
    ItemTree::list(folder.isEmpty() ? QStringLiteral("/") : folder, [&](const char* name, mode_t) {
        names << QByteArray(name);
        return true;
    });
    return names;
}

// The names in the folder of `path` that a file manager may have handed over as its name, in their visible form.
QStringList namesHandedAs(const QString& path) {
    QStringList found;
    const QString name = path.section(QLatin1Char('/'), -1);
    for (const QByteArray& entryName : namesIn(path.section(QLatin1Char('/'), 0, -2))) {
        if (FileManagerRequests::mayBeHandedAs(entryName, name))
            found << VisiblePath::quoted(entryName);
    }
    found.sort();
    return found;
}

// Why a request whose name may have been changed on its way cannot be taken as it is, in the words of the file manager
// that made it where that one is known to change names (and of none where the request does not say where it came
// from); empty when it can. The first name on `path` that fits more than one file of its folder, or that is no file's
// while its U+FEFF form is (Dolphin drops that character), decides.
QString changedNameRefusal(const QString& path, const QString& fileManager) {
    const bool dolphin = fileManager == QLatin1String("Dolphin");
    QString folder = QStringLiteral("/");
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QList<QByteArray> names = namesIn(folder);
        if (FileManagerRequests::mayStandForMoreThanOne(name, names))
            return dolphin ? QStringLiteral("Dolphin may have changed this name, and more than one file matches it; "
                                            "choose the file with Protect New Item.")
                           : QStringLiteral("This name may have been changed before it reached Cobaltwren, and more "
                                            "than one file matches it; choose the file with Protect New Item.");
        if (const auto form = FileManagerRequests::onlyByteOrderMarkForm(name, names)) {
            const QString held = VisiblePath::quoted(*form);
            const QString missing = VisiblePath::quoted(name);
            return (dolphin
                        ? QStringLiteral("Dolphin may have left out an invisible character (U+FEFF) at the start of "
                                         "%1: its folder holds %2 and nothing named %1.")
                        : QStringLiteral("This name may have lost an invisible character (U+FEFF) at the start of "
                                         "%1 before it reached Cobaltwren: its folder holds %2 and nothing named "
                                         "%1."))
                       .arg(missing, held) +
                   QStringLiteral(" Choose the file with Protect New Item.");
        }
        folder = folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
    }
    return QString();
}

// The title of a request's failure notice.
QString failureTitle(const QString& word) {
    if (word == QLatin1String("protect"))
        return QStringLiteral("Protection Failed");
    if (word == QLatin1String("unlock"))
        return QStringLiteral("Unlock Failed");
    if (word == QLatin1String("lock"))
        return QStringLiteral("Lock Failed");
    return QStringLiteral("Shred Failed");
}

// Asked before a request that came by link acts (anyone can send one: another program, a web page through the
// browser): the action and the whole path, before any other sheet or prompt; where a folder on the path is a link,
// also the path it leads to, which is what the act will reach.
QCoro::Task<LinkRequestPrompt::Answer> askBeforeLinkRequest(QString word, PathObjects objects, bool othersWait) {
    const QString action = word.left(1).toUpper() + word.mid(1);
    QString message = QStringLiteral("This request came from outside Cobaltwren. Go on only if you asked for it.");
    if (objects.leadsElsewhere())
        message = QStringLiteral("A folder on this path is a link: it leads to %1.\n\n")
                      .arg(VisiblePath::shown(objects.resolved())) +
                  message;
    OneShot<LinkRequestPrompt::Answer> answered;
    LinkRequestPrompt::shared().show(QStringLiteral("%1 %2?").arg(action, VisiblePath::shown(objects.path())), message,
                                     action, word == QLatin1String("shred"), othersWait,
                                     [answered](LinkRequestPrompt::Answer answer) { answered.fulfil(answer); });
    co_return co_await answered.wait();
}

// A name that the file manager may have changed (its undecodable bytes handed over as U+FFFD) is said before the
// request's own sheets, with the folder's other names it may stand for. True: the user goes on with the request.
QCoro::Task<bool> confirmChangedName(QString path, QString fileManager) {
    QString message =
        VisiblePath::quoted(path) + QStringLiteral("\n\n") +
        (fileManager == QLatin1String("Dolphin")
             ? QStringLiteral("Dolphin may have changed this name: it holds characters that are not valid text.")
             : QStringLiteral("This name may have been changed before it reached Cobaltwren: it holds characters "
                              "that are not valid text."));
    const QStringList others = namesHandedAs(path);
    if (!others.isEmpty()) {
        message += QStringLiteral(" The folder also holds %1.").arg(others.join(QStringLiteral(", ")));
    }
    OneShot<bool> answered;
    ConfirmationDialogManager::shared().show(
        QStringLiteral("Check the Name"), message, QStringLiteral("Continue"), QStringLiteral("Cancel"), false, true,
        [answered] { answered.fulfil(true); }, [answered] { answered.fulfil(false); });
    co_return co_await answered.wait();
}

} // namespace

OstrevelApp::OstrevelApp(QObject* parent)
    : QObject(parent)
    , m_appDelegate(std::make_unique<AppDelegate>()) {
    connect(m_appDelegate.get(), &AppDelegate::quitRequested, this, &OstrevelApp::requestTermination);
    connect(m_appDelegate.get(), &AppDelegate::userQuitRequested, this, &OstrevelApp::requestQuit);
    // "Cancel All" on a sheet of the request in hand.
    connect(&WaitingRequests::shared(), &WaitingRequests::cancelAllRequested, this, &OstrevelApp::cancelAllRequests);
}

OstrevelApp::~OstrevelApp() {
    WaitingRequests::shared().setRequestInHand(false);
    WaitingRequests::shared().setOthersWait(false);
    if (qApp)
        qApp->removeEventFilter(this);
    m_windowObject = nullptr;
    delete m_mainWindow.data();
}

QSize OstrevelApp::initialWindowSize(const QSize& available, const QSize& minimum, const QSize& frame) {
    return QSize(defaultWidth, defaultHeight).boundedTo(available - frame).expandedTo(minimum);
}

void OstrevelApp::keepOnScreen(QWidget* window) {
    if (!window || !window->isVisible() || window->isMaximized() || window->isFullScreen())
        return;
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    if (area.contains(frame))
        return;
    const QSize margins = frame.size() - window->size();
    const QSize size = window->size().boundedTo(area.size() - margins).expandedTo(window->minimumSize());
    if (size != window->size()) {
        window->resize(size);
        frame.setSize(size + margins);
    }
    // move() places the frame.
    const int x = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (QPoint(x, y) != frame.topLeft())
        window->move(x, y);
}

QMainWindow* OstrevelApp::mainWindow() const {
    return m_mainWindow.data();
}

DashboardView* OstrevelApp::dashboard() const {
    return m_dashboard.data();
}

RefinedPreferencesModal* OstrevelApp::settingsWindow() const {
    return m_settingsWindow.data();
}

void OstrevelApp::followShowingSettings() {
    if (!m_dashboard)
        return;
    if (!m_dashboard->showingSettings()) {
        if (RefinedPreferencesModal* open = m_settingsWindow.data()) {
            m_settingsWindow.clear();
            open->dismiss();
        }
        return;
    }
    if (m_settingsWindow)
        return;
    // Each presentation is a new window; closing it lowers the flag.
    QPointer<DashboardView> dashboard = m_dashboard;
    auto* window = new RefinedPreferencesModal([dashboard](bool presented) {
        if (dashboard)
            dashboard->setShowingSettings(presented);
    });
    m_settingsWindow = window;
    SheetHost::present(window);
}

void OstrevelApp::launch() {
    WindowActivation::configureApplication();
    // The design is dark only: the colours it takes from the palette, and Qt's own dialogs, must be the dark ones
    // on a light desktop theme too. Before any window is built.
    QApplication::setPalette(Colors::darkPalette());
    // Roles and scroll-bar names for assistive technology, before any window is built; the menus and lists that pop
    // up among the windows a reader reads.
    AccessibleRole::install();
    Popover::exposePopupsToAccessibility();
    // A quit that the desktop asks for (the session ending) takes the same orderly road as the Quit button.
    qApp->installEventFilter(this);

    m_appDelegate->applicationDidFinishLaunching();
    buildMainWindow();
    // Coming to the front is another moment to look for a request the file manager left.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            return;
        checkForPendingActions();
        // A drive mounted or taken away while the window was in the background shows at once, not at the next look.
        if (OstrevelManager::isCreated())
            OstrevelManager::shared().refreshAvailability();
    });

    if (LaunchContextManager::shared().shouldShowMainWindow()) {
        m_mainWindow->show();
    } else {
        // At login the window stays hidden; the file manager's requests are still looked for.
        checkForPendingActions();
        setupPendingActionMonitoring();
    }
    tellWhenNoKeyring();
    tellWhenRestoredBeside();
}

void OstrevelApp::buildMainWindow() {
    auto* window = new QMainWindow;
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(kMainWindowTitle);
    window->setWindowIcon(AppImages::image(QStringLiteral("cobaltwren")));
    m_dashboard = new DashboardView;
    window->setCentralWidget(m_dashboard);
    window->setMinimumSize(window->minimumSizeHint());
    const QScreen* screen = QGuiApplication::primaryScreen();
    window->resize(initialWindowSize(screen ? screen->availableSize() : QSize(defaultWidth, defaultHeight),
                                     window->minimumSize(), QSize(0, frameAllowance)));
    window->installEventFilter(this);
    // The Linux desktops' Quit key (Ctrl+Q), in the window as in the tray; spelt out, since the standard key is left
    // empty on platforms without a desktop theme.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    connect(quit, &QShortcut::activated, this, &OstrevelApp::requestQuit);
    m_mainWindow = window;
    m_windowObject = window;

    // The dialogs raised anywhere in the application appear over the main window.
    SheetHost::setMainWindow(window);
    SheetHost::installSheets();
    static const bool linkSheetBound = [] {
        SheetHost::bindSheet<LinkRequestPrompt, LinkRequestSheet>(LinkRequestPrompt::shared());
        return true;
    }();
    Q_UNUSED(linkSheetBound);
    // The password sheet applies the strong-password rule as the user's setting says, read at each attempt.
    PasswordInputDialog::setEnforceStrongPasswordsSource(
        [] { return SettingsStore::shared().boolValue(QStringLiteral("enforceStrongPasswords"), true); });
    FeedbackDialog::bindToPrompt(FeedbackManager::shared());
    connect(m_dashboard, &DashboardView::showingSettingsChanged, this, &OstrevelApp::followShowingSettings);
    // An error's "Recover Files": the settings window (opened, or the one up) on its Backup tab, asking for the source.
    // About from the window, as the popover has it: a sheet over the window.
    connect(m_dashboard, &DashboardView::aboutRequested, this, [] { SheetHost::present(new AboutSheet); });
    connect(m_dashboard, &DashboardView::recoverFilesRequested, this, [this] {
        m_dashboard->showPreferences();
        if (RefinedPreferencesModal* window = m_settingsWindow.data())
            window->showRecoverFiles();
    });

    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
            [this](const QString& name, const QVariantMap& userInfo) {
                if (name == QLatin1String(NotificationCenter::showPreferences) && m_dashboard) {
                    if (userInfo.value(QLatin1String(NotificationCenter::recoverFilesKey)).toBool())
                        m_dashboard->showRecoverFiles();
                    else
                        m_dashboard->showPreferences();
                }
                if (name == QLatin1String(NotificationCenter::handleFinderAction) && m_dashboard)
                    m_dashboard->handleFinderAction(userInfo);
            });
}

bool OstrevelApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && !event->spontaneous() && watched == m_windowObject)
        handleMainWindowAppearance();
    if (event->type() == QEvent::Close && watched == m_windowObject && !m_terminating)
        tellWhereTheAppIsWithoutATray();
    if (watched == qApp && event->type() == QEvent::Quit && !m_finished) {
        requestTermination();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void OstrevelApp::handleMainWindowAppearance() {
    // The title bar belongs on the screen too: once the window manager has framed the window, the frame is known.
    QPointer<QMainWindow> window = m_mainWindow;
    QTimer::singleShot(kFramedAfterMs, this, [window] { keepOnScreen(window); });
    checkForPendingActions();
    const bool show = LaunchContextManager::shared().shouldShowMainWindow();
    QTimer::singleShot(Clock::instance().duration(100ms), this, [show] {
        if (show) {
            if (QWidget* window = WindowActivation::windowTitled(kMainWindowTitle))
                WindowActivation::makeKeyAndOrderFront(window);
        } else if (!dialogIsUp()) {
            // Not while a sheet that some request raised is being answered.
            WindowActivation::hideApplication();
        }
    });
    setupPendingActionMonitoring();
    if (!m_hasAppeared) {
        m_hasAppeared = true;
        // Once the window has been brought forward above: the welcome sheet of a first run, and the feedback
        // prompt when it is due.
        QTimer::singleShot(Clock::instance().duration(100ms), this, &OstrevelApp::welcomeWhenNoRequestIsUp);
    }
}

void OstrevelApp::welcomeWhenNoRequestIsUp() {
    // A request that started the application (a link's question, its sheets) is not covered by them: they come once
    // every request has been answered.
    if (m_carryingOutRequests || LinkRequestPrompt::shared().isPresented()) {
        QTimer::singleShot(Clock::instance().duration(100ms), this, &OstrevelApp::welcomeWhenNoRequestIsUp);
        return;
    }
    if (m_terminating)
        return;
    OnboardingView::bindToManager(OnboardingManager::shared());
    FeedbackManager::shared().checkFeedbackEligibility();
}

void OstrevelApp::setupPendingActionMonitoring() {
    // One repeating check for the whole process: more timers would only repeat the same check.
    if (m_pendingActionTimer)
        return;
    m_pendingActionTimer = new QTimer(this);
    connect(m_pendingActionTimer, &QTimer::timeout, this, &OstrevelApp::checkForPendingActions);
    m_pendingActionTimer->start(Clock::instance().duration(1s));
}

void OstrevelApp::handleLaunchArguments(const QStringList& arguments) {
    for (const QString& url : schemeUrls(arguments))
        handleURLScheme(url);
}

void OstrevelApp::handleSecondLaunch(const QStringList& arguments) {
    if (m_terminating)
        return;
    const QStringList urls = schemeUrls(arguments);
    if (!urls.isEmpty()) {
        for (const QString& url : urls)
            handleURLScheme(url);
        return;
    }
    // A launch at login while running already asks for nothing.
    if (LaunchContextManager::hasLoginItemArguments(arguments))
        return;
    if (m_appDelegate->applicationShouldHandleReopen(WindowActivation::hasVisibleWindows()))
        WindowActivation::activateApplication();
}

// ---------------------------------------------------------------------------------------------------------------
// Requests from the file manager

void OstrevelApp::handleURLScheme(const QString& url) {
    emit urlReceived(url);
    const auto request = FileManagerRequests::parseUrl(url);
    const bool isRequest = request && FileManagerRequests::isRequestWord(request->host);
    if (!isRequest && url.startsWith(kScheme + QLatin1Char(':')) && url.contains(kShowMainWindowEvent)) {
        LaunchContextManager::shared().setShouldShowMainWindow(true);
        WindowActivation::setActivationPolicy(WindowActivation::Policy::regular);
        WindowActivation::makeKeyAndOrderFront(m_mainWindow);
        return;
    }
    if (!request)
        return;
    // A usable link brings the application forward even when its word is none of ours; one that is merged or
    // refused does not.
    if (!isRequest) {
        activateForRequest();
        return;
    }
    // Anyone can send a link, whatever it carries: it is asked about first.
    if (enqueue({request->host, request->path, request->undecodablePath, false}))
        activateForRequest();
}

void OstrevelApp::handleFileManagerRequest(const SingleInstance::Request& handed) {
    if (m_terminating || !FileManagerRequests::isRequestWord(handed.word))
        return;
    const auto request = FileManagerRequests::readHandedOver(handed.word, handed.path);
    if (!request)
        return;
    const QString selection = FileManagerRequests::isSelectionMark(handed.selection) ? handed.selection : QString();
    if (enqueue({request->host, request->path, request->undecodablePath, true, handed.fileManager, selection}))
        activateForRequest();
}

void OstrevelApp::checkForPendingActions() {
    emit pendingActionsChecked();
    if (m_terminating)
        return;
    auto& store = AppGroupStore::shared();
    std::optional<AppGroupStore::Claimed> claimed;
    try {
        // Taken by rename: however many checks run, one of them gets the record.
        claimed = store.claimForReview(QLatin1String(FileManagerRequests::pendingActionKey));
    } catch (const AppError&) {
        return;
    }
    if (!claimed)
        return;
    const double now = double(Clock::instance().now().toMSecsSinceEpoch()) / 1000.0;
    const auto reading = FileManagerRequests::readRecord(claimed->data, now);
    if (reading.verdict == FileManagerRequests::RecordReading::Verdict::malformed) {
        store.putBack(*claimed);
        return;
    }
    store.discard(*claimed);
    if (reading.verdict != FileManagerRequests::RecordReading::Verdict::fresh)
        return;
    QPointer<OstrevelApp> self(this);
    QTimer::singleShot(0, this, [self, reading] {
        activateForRequest();
        // Any program of the user's can write the record: it is asked about like a link.
        QTimer::singleShot(Clock::instance().duration(500ms), self, [self, reading] {
            self->enqueue({reading.action, reading.path});
        });
    });
}

void OstrevelApp::handleRequest(const QString& word, const QString& path) {
    enqueue({word, path, {}, true});
}

bool OstrevelApp::enqueue(Request request) {
    if (!FileManagerRequests::isRequestWord(request.word) || m_terminating)
        return false;
    // The rest of a selection that the user ended with "Cancel All", still arriving one item at a time.
    if (!request.selection.isEmpty() && m_cancelledSelections.contains(request.selection))
        return false;
    // The same request waiting already is asked once.
    for (Request& waiting : m_requests) {
        if (waiting.word == request.word && waiting.path == request.path &&
            waiting.undecodablePath == request.undecodablePath) {
            waiting.fromOurEntries = waiting.fromOurEntries || request.fromOurEntries;
            return false;
        }
    }
    // A flood of links is cut short, and said so once, next. The user's own selection in the file manager is never
    // cut: all of it is carried out, in order.
    const auto links = std::count_if(m_requests.cbegin(), m_requests.cend(),
                                     [](const Request& waiting) { return !waiting.fromOurEntries; });
    if (!request.fromOurEntries && links + (m_linkInHand ? 1 : 0) >= maximumRequests) {
        if (m_refusalNotice == RefusalNotice::none)
            m_refusalNotice = RefusalNotice::due;
        return false;
    }
    // One request at a time, in the order they came: a request that arrives while another one's sheets are up waits
    // for its turn instead of replacing them.
    m_requests.append(std::move(request));
    WaitingRequests::shared().setOthersWait(true);
    // The question up now can end every request waiting; so can a request's first sheet.
    if (LinkRequestPrompt::shared().isPresented())
        LinkRequestPrompt::shared().setShowCancelAll(true);
    if (ProtectionMethodDialogManager::shared().isPresented())
        ProtectionMethodDialogManager::shared().setShowCancelAll(true);
    if (!m_carryingOutRequests)
        carryOutRequests();
    return true;
}

QCoro::Task<> OstrevelApp::carryOutRequests() {
    QPointer<OstrevelApp> self(this);
    m_carryingOutRequests = true;
    while (!m_terminating && !m_requests.isEmpty()) {
        // A sheet the user has up already (a request's or the window's own) is answered first.
        co_await untilNoPromptIsUp(m_dashboard);
        if (!self)
            co_return;
        if (m_terminating || m_requests.isEmpty())
            break;
        if (m_refusalNotice == RefusalNotice::due) {
            m_refusalNotice = RefusalNotice::told;
            co_await tellRequestOutcome(
                QStringLiteral("Requests Ignored"),
                QStringLiteral("Too many requests from other programs; the rest were ignored."));
            if (!self)
                co_return;
            continue;
        }
        const Request request = m_requests.takeFirst();
        const QString& word = request.word;
        const QString& path = request.path;
        m_linkInHand = !request.fromOurEntries;
        m_selectionTaken = request.selection;
        // The sheets raised from here on belong to this request.
        WaitingRequests::shared().setRequestInHand(true);
        WaitingRequests::shared().setOthersWait(!m_requests.isEmpty());
        const auto done = qScopeGuard([self] {
            WaitingRequests::shared().setRequestInHand(false);
            if (self)
                self->m_linkInHand = false;
        });
        // A name that is not valid text is not acted on: no other item may be taken for it.
        if (!request.undecodablePath.isEmpty()) {
            co_await tellRequestOutcome(failureTitle(word),
                                        VisiblePath::quoted(request.undecodablePath) +
                                            QStringLiteral(" cannot be handled because its name is not valid text. "
                                                           "Rename it in the file manager, then try again."));
            if (!self)
                co_return;
            continue;
        }
        // A name the file manager changed so that it fits more than one file is not guessed at. Only where it may
        // have been changed: an exact name is the file's own, whatever it looks like.
        const bool mayBeChanged = FileManagerRequests::mayChangeNames(request.fileManager);
        if (const QString refusal = mayBeChanged ? changedNameRefusal(path, request.fileManager) : QString();
            !refusal.isEmpty()) {
            co_await tellRequestOutcome(failureTitle(word),
                                        VisiblePath::quoted(path) + QStringLiteral("\n\n") + refusal);
            if (!self)
                co_return;
            continue;
        }
        // What the path names now is what the user is shown; the act must meet the same objects.
        m_shownObjects = PathObjects::at(path);
        const auto forget = qScopeGuard([self] {
            if (self)
                self->m_shownObjects.reset();
        });
        if (!request.fromOurEntries) {
            const auto answer = co_await askBeforeLinkRequest(word, *m_shownObjects, !m_requests.isEmpty());
            if (!self)
                co_return;
            if (answer == LinkRequestPrompt::Answer::cancelAll)
                cancelAllRequests();
            if (answer != LinkRequestPrompt::Answer::go)
                continue;
            if (!co_await stillAsShown(word) || !self)
                continue;
        }
        if (m_terminating)
            break;
        if (mayBeChanged && FileManagerRequests::mayHaveChangedName(path) &&
            !co_await confirmChangedName(path, request.fileManager))
            continue;
        if (!self)
            co_return;
        if (m_terminating)
            break;
        try {
            if (word == QLatin1String("protect"))
                co_await handleProtectRequest(path);
            else if (word == QLatin1String("unlock"))
                co_await handleUnlockRequest(path);
            else if (word == QLatin1String("lock"))
                co_await handleLockRequest(path);
            else if (word == QLatin1String("shred"))
                co_await handleShredRequest(path);
        } catch (...) {
            // Every failure has been shown by the request itself; the next one still gets its turn.
        }
        if (!self)
            co_return;
    }
    m_carryingOutRequests = false;
    m_refusalNotice = RefusalNotice::none;
    if (m_terminating)
        dropWaitingRequests();
}

void OstrevelApp::dropWaitingRequests() {
    m_requests.clear();
    WaitingRequests::shared().setOthersWait(false);
}

void OstrevelApp::cancelAllRequests() {
    QStringList ended{m_selectionTaken};
    for (const Request& waiting : std::as_const(m_requests))
        ended.append(waiting.selection);
    ended.removeAll(QString());
    ended.removeDuplicates();
    // A selection's items arrive within moments of each other: the marks of earlier "Cancel All"s make room for these,
    // and every one ended now is kept, the one in hand first of all (its items are surely still arriving).
    for (const QString& selection : std::as_const(ended))
        m_cancelledSelections.removeAll(selection);
    const qsizetype room = std::max<qsizetype>(0, maximumCancelledSelections - ended.size());
    if (m_cancelledSelections.size() > room)
        m_cancelledSelections.remove(0, m_cancelledSelections.size() - room);
    m_cancelledSelections.append(ended);
    dropWaitingRequests();
}

QCoro::Task<> OstrevelApp::handleProtectRequest(QString path) {
    QPointer<OstrevelApp> self(this);
    // Checked before any prompt: protecting a locked item's placeholder would overwrite its container.
    const auto eligibility = OstrevelManager::shared().canProtectItem(path);
    if (!eligibility.canProtect) {
        co_await tellRequestOutcome(QStringLiteral("Protection Failed"),
                                    eligibility.errorMessage.value_or(QStringLiteral("Cannot protect this file")));
        co_return;
    }
    if (!co_await MasterPasswordManager::shared().requireAuthenticationOrCancel() || !self)
        co_return;
    enum class Method { password, touchID, cancelled, cancelledAll };
    OneShot<Method> method;
    // The request came from outside the window: the first sheet names the whole path, so that the user sees which
    // item is meant. "Cancel All" ends the requests waiting behind it too (a large selection of the user's own).
    ProtectionMethodDialogManager::shared().show(
        QStringLiteral("Protect ") + VisiblePath::shown(path), [method] { method.fulfil(Method::password); },
        [method] { method.fulfil(Method::touchID); }, [method] { method.fulfil(Method::cancelled); },
        [method] { method.fulfil(Method::cancelledAll); });
    ProtectionMethodDialogManager::shared().setShowCancelAll(!m_requests.isEmpty());
    const Method chosen = co_await method.wait();
    if (chosen == Method::cancelled || chosen == Method::cancelledAll) {
        MasterPasswordManager::shared().resetAuthentication();
        if (chosen == Method::cancelledAll && self)
            cancelAllRequests();
        co_return;
    }
    if (!self)
        co_return;
    co_await showPasswordDialog(path, chosen == Method::touchID);
}

QCoro::Task<> OstrevelApp::showPasswordDialog(QString path, bool useTouchID) {
    if (useTouchID) {
        OneShot<bool> confirmed;
        ConfirmationDialogManager::shared().show(
            QStringLiteral("Set Protection"), QStringLiteral("This item will be protected with your fingerprint."),
            QStringLiteral("Protect"), QStringLiteral("Cancel"), false, true, [confirmed] { confirmed.fulfil(true); },
            [confirmed] { confirmed.fulfil(false); });
        if (co_await confirmed.wait() && co_await stillAsShown(QStringLiteral("protect")))
            co_await protectTask(m_shownObjects.value_or(PathObjects::at(path)), QString(), true);
        co_return;
    }
    OneShot<std::optional<QString>> password;
    PasswordInputDialogManager::shared().show(
        QStringLiteral("Set Protection"), QStringLiteral("Enter a password to protect this item:"), true,
        [password](const QString& chosen) { password.fulfil(chosen); }, [password] { password.fulfil(std::nullopt); });
    const std::optional<QString> chosen = co_await password.wait();
    if (!chosen) {
        MasterPasswordManager::shared().resetAuthentication();
        co_return;
    }
    if (!co_await stillAsShown(QStringLiteral("protect"))) {
        MasterPasswordManager::shared().resetAuthentication();
        co_return;
    }
    co_await protectTask(m_shownObjects.value_or(PathObjects::at(path)), *chosen, false);
}

QCoro::Task<> OstrevelApp::handleUnlockRequest(QString path) {
    return itemRequest(path, true);
}

QCoro::Task<> OstrevelApp::handleLockRequest(QString path) {
    return itemRequest(path, false);
}

// Unlock or lock of the first item whose path is exactly `path`; the engine refuses a busy item or one in the wrong
// state, and that refusal is shown like any other error.
QCoro::Task<> OstrevelApp::itemRequest(QString path, bool unlock) {
    const QString failureTitle = unlock ? QStringLiteral("Unlock Failed") : QStringLiteral("Lock Failed");
    std::optional<ProtectedItem> item;
    for (const auto& candidate : OstrevelManager::shared().protectedItems()) {
        if (candidate.originalPath == path) {
            item = candidate;
            break;
        }
    }
    if (!item) {
        // The user chose the command on this item and brought the window forward: silence would leave them guessing.
        co_await tellRequestOutcome(failureTitle,
                                    VisiblePath::quoted(path) + QStringLiteral(" is not protected by Cobaltwren."));
        co_return;
    }
    if (!co_await stillAsShown(unlock ? QStringLiteral("unlock") : QStringLiteral("lock")))
        co_return;
    std::exception_ptr error;
    try {
        // The engine compares the objects again after each answer it asks for, and acts through them.
        const auto operation = unlock ? OstrevelManager::ItemOperation::unlock : OstrevelManager::ItemOperation::lock;
        co_await OstrevelManager::shared().perform(operation, item->id, m_shownObjects);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    // A named value, not a temporary in the awaited call: GCC 12 destroys such a temporary twice.
    const QString changed = m_shownObjects ? m_shownObjects->changedText() : QString();
    co_await showRequestFailure(failureTitle, error, changed);
}

QCoro::Task<bool> OstrevelApp::stillAsShown(QString word) {
    if (!m_shownObjects || m_shownObjects->standStill())
        co_return true;
    co_await tellRequestOutcome(failureTitle(word), m_shownObjects->changedText() + QLatin1Char(' ') + kCheckAndRetry);
    co_return false;
}

QCoro::Task<> OstrevelApp::handleShredRequest(QString path) {
    // The dashboard stages it behind its confirmation sheet; the next request waits until that sheet is answered.
    // The objects shown go with it: the shred meets them once the sheet is answered, or nothing is done.
    if (m_dashboard)
        m_dashboard->setRequestObjects(m_shownObjects);
    NotificationCenter::defaultCenter().post(
        QLatin1String(NotificationCenter::handleFinderAction),
        {{QStringLiteral("action"), QStringLiteral("shred")}, {QStringLiteral("path"), path}});
    co_return;
}

// ---------------------------------------------------------------------------------------------------------------
// The keyring

// An unlock or removal that found an item's path changed while it was locked succeeds, but the content is not where
// the user will look for it: say where it went, whichever window or request started it.
void OstrevelApp::tellWhenRestoredBeside() {
    connect(&OstrevelManager::shared(), &OstrevelManager::restoredBeside, this,
            [](const QString&, const QString& notice) {
                NoticeSheet::Notice sheet;
                sheet.objectName = QStringLiteral("restoredBesideNotice");
                sheet.symbolName = QStringLiteral("info.circle.fill");
                sheet.title = QStringLiteral("Restored Beside");
                sheet.message = notice;
                NoticeSheet::present(sheet, {});
            });
}

void OstrevelApp::tellWhereTheAppIsWithoutATray() {
    // With no tray there is no icon to bring the window back: say once where the application went.
    if (m_toldWithoutTray || StatusItem::isHostAvailable())
        return;
    m_toldWithoutTray = true;
    // A notification, not a dialog: nothing waits for an answer, and no request queues behind it.
    DesktopServices::shared().notify(windowClosedWithoutTrayText());
}

QString OstrevelApp::windowClosedWithoutTrayText() {
    return QStringLiteral("Cobaltwren is still running, and automatic lock goes on. This desktop has no system tray "
                          "to show its icon in: start Cobaltwren again from the applications menu to show the "
                          "window.");
}

void OstrevelApp::tellWhenNoKeyring() {
    // Passwords live only in the keyring: say so once when none answers.
    auto& masterPassword = MasterPasswordManager::shared();
    const auto tell = [&masterPassword] {
        if (!masterPassword.keychainUnavailable())
            return;
        auto* box = new QMessageBox(QMessageBox::Warning, kMainWindowTitle,
                                    QStringLiteral("Cobaltwren keeps its passwords in your keyring, but no keyring "
                                                   "service answered. Install or start gnome-keyring or KWallet, "
                                                   "then start Cobaltwren again."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    };
    if (masterPassword.isReady())
        tell();
    else
        connect(&masterPassword, &MasterPasswordManager::ready, this, tell, Qt::SingleShotConnection);
}

// ---------------------------------------------------------------------------------------------------------------
// Termination

QString OstrevelApp::unlockedAtQuitText(int unlocked) {
    if (unlocked == 1)
        return QStringLiteral("1 item is unlocked. It stays readable by anyone who opens it while Cobaltwren is not "
                              "running.");
    return QStringLiteral("%1 items are unlocked. They stay readable by anyone who opens them while Cobaltwren is not "
                          "running.")
        .arg(unlocked);
}

void OstrevelApp::requestQuit() {
    if (m_terminating || m_lockingToQuit)
        return;
    if (m_quitQuestion) {
        m_quitQuestion->raise();
        m_quitQuestion->activateWindow();
        return;
    }
    if (m_appDelegate->popover())
        m_appDelegate->popover()->close();
    int unlocked = 0;
    if (m_appDelegate->hasTakenEngine()) {
        for (const auto& item : OstrevelManager::shared().protectedItems()) {
            if (item.isMounted)
                ++unlocked;
        }
    }
    // Quitting ends the automatic lock: plaintext left behind stays readable, and the user is told before it is.
    if (unlocked == 0) {
        requestTermination();
        return;
    }
    enum Choice { lockAndQuit, quitAnyway };
    NoticeSheet::Notice question;
    question.objectName = QStringLiteral("quitQuestion");
    question.symbolName = QStringLiteral("exclamationmark.triangle.fill");
    question.symbolColor = Colors::warning();
    question.title = QStringLiteral("Quit Cobaltwren?");
    question.message = unlockedAtQuitText(unlocked);
    question.choices = {{QStringLiteral("lock.fill"), QStringLiteral("Lock and Quit"),
                         QStringLiteral("Locks every unlocked item, then quits."), QStringLiteral("lockAndQuitButton")},
                        {QStringLiteral("lock.open"), QStringLiteral("Quit Anyway"),
                         QStringLiteral("Quits and leaves the items unlocked."), QStringLiteral("quitAnywayButton")}};
    question.closeTitle = QStringLiteral("Cancel");
    QPointer<OstrevelApp> self(this);
    NoticeSheet* sheet = NoticeSheet::present(question, [self](int choice) {
        if (!self)
            return;
        if (choice == lockAndQuit)
            self->lockAllThenQuit();
        else if (choice == quitAnyway)
            self->requestTermination();
    });
    // Return takes the choice that leaves nothing readable.
    if (auto* first = sheet->findChild<QAbstractButton*>(QStringLiteral("lockAndQuitButton"))) {
        sheet->setDefaultButton(first);
        first->setFocus(Qt::OtherFocusReason);
    }
    m_quitQuestion = sheet;
}

QCoro::Task<> OstrevelApp::lockAllThenQuit() {
    m_lockingToQuit = true;
    // The automatic lock's own pass: a lock already in flight is joined, not started twice.
    auto& coordinator = LockCoordinator::shared();
    QStringList failures;
    QList<ErrorKind> kinds;
    QObject context;
    connect(&coordinator, &LockCoordinator::lockFailed, &context,
            [&failures, &kinds](const QString& id, const QString& message, ErrorKind kind) {
                QString name = id;
                for (const auto& item : OstrevelManager::shared().protectedItems()) {
                    if (item.id == id)
                        name = VisiblePath::shown(item.originalName);
                }
                failures.append(name + QStringLiteral(": ") + message);
                if (!kinds.contains(kind))
                    kinds.append(kind);
            });
    coordinator.lockAllItems();
    // However long a large item takes: its lock cannot be cut short without losing what it is sealing.
    co_await coordinator.untilIdle(std::chrono::hours(24));
    m_lockingToQuit = false;
    if (failures.isEmpty()) {
        requestTermination();
        co_return;
    }
    // The application stays: the user must not believe the items sealed. Each failure is said with the way on that
    // its kind has (bring the folder back, close the program), once for all the items it holds for.
    QStringList lines = failures;
    for (const ErrorKind kind : std::as_const(kinds)) {
        if (const QString advice = ErrorDialogManager::adviceFor(kind); !advice.isEmpty())
            lines << QString() << advice;
    }
    NoticeSheet::Notice notice;
    notice.objectName = QStringLiteral("quitLockFailure");
    notice.symbolName = QStringLiteral("exclamationmark.triangle.fill");
    notice.symbolColor = Colors::warning();
    notice.title = QStringLiteral("Cobaltwren Did Not Quit");
    notice.message =
        failures.size() == 1
            ? QStringLiteral("Cobaltwren did not quit: 1 item could not be locked.")
            : QStringLiteral("Cobaltwren did not quit: %1 items could not be locked.").arg(failures.size());
    notice.details = lines.join(QLatin1Char('\n'));
    NoticeSheet::present(notice, {});
}

void OstrevelApp::requestTermination() {
    if (m_terminating)
        return;
    m_terminating = true;
    if (m_appDelegate->popover())
        m_appDelegate->popover()->close();

    // Requests not yet begun are dropped; every prompt ends as Cancel, also one that an operation raises while it
    // winds down.
    dropWaitingRequests();
    endPendingPrompts();
    const auto cancelWhenRaised = [this] { QTimer::singleShot(0, this, &OstrevelApp::endPendingPrompts); };
    connect(&MasterPasswordDialogManager::shared(), &MasterPasswordDialogManager::isPresentedChanged, this,
            cancelWhenRaised);
    connect(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged, this,
            cancelWhenRaised);
    connect(&ConfirmationDialogManager::shared(), &ConfirmationDialogManager::isPresentedChanged, this,
            cancelWhenRaised);
    connect(&ProtectionMethodDialogManager::shared(), &ProtectionMethodDialogManager::isPresentedChanged, this,
            cancelWhenRaised);
    connect(&RemoveProtectionDialogManager::shared(), &RemoveProtectionDialogManager::isPresentedChanged, this,
            cancelWhenRaised);
    connect(&LinkRequestPrompt::shared(), &LinkRequestPrompt::isPresentedChanged, this, cancelWhenRaised);

    // Disk work that has started runs to its end: nothing is left half-written.
    if (m_appDelegate->hasTakenEngine()) {
        auto& engine = OstrevelManager::shared();
        connect(&engine, &OstrevelManager::protectedItemsChanged, this, &OstrevelApp::finishWhenIdle);
        connect(&engine, &OstrevelManager::isProcessingChanged, this, &OstrevelApp::finishWhenIdle);
        connect(&engine, &OstrevelManager::backgroundWorkChanged, this, &OstrevelApp::finishWhenIdle);
    }
    QTimer::singleShot(0, this, &OstrevelApp::finishWhenIdle);
}

void OstrevelApp::endPendingPrompts() {
    if (LinkRequestPrompt::shared().isPresented())
        LinkRequestPrompt::shared().cancel();
    if (MasterPasswordDialogManager::shared().isPresented())
        MasterPasswordDialogManager::shared().cancel();
    if (PasswordInputDialogManager::shared().isPresented())
        PasswordInputDialogManager::shared().cancel();
    if (ConfirmationDialogManager::shared().isPresented())
        ConfirmationDialogManager::shared().cancel();
    if (ProtectionMethodDialogManager::shared().isPresented())
        ProtectionMethodDialogManager::shared().cancel();
    if (RemoveProtectionDialogManager::shared().isPresented())
        RemoveProtectionDialogManager::shared().cancel();
    // Any other dialog (the fingerprint prompt, an error) is answered with its own Cancel.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
}

bool OstrevelApp::engineIsWorking() const {
    if (!m_appDelegate->hasTakenEngine())
        return false;
    const auto& engine = OstrevelManager::shared();
    if (engine.isProcessing() || engine.hasBackgroundWork())
        return true;
    for (const auto& item : engine.protectedItems()) {
        if (item.isProcessing)
            return true;
    }
    return false;
}

void OstrevelApp::finishWhenIdle() {
    if (m_finished || engineIsWorking())
        return;
    m_finished = true;
    m_appDelegate->applicationWillTerminate();
    emit terminated();
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
