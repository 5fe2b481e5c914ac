#include "app/OstrevelApp.h"

#include "app/AppDelegate.h"
#include "app/FileManagerRequests.h"
#include "app/LaunchContextManager.h"
#include "app/MenuBarView.h"
#include "app/NotificationCenter.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "platform/AppError.h"
#include "platform/AppGroupStore.h"
#include "platform/Clock.h"
#include "platform/Popover.h"
#include "platform/SettingsStore.h"
#include "platform/WindowActivation.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "services/FeedbackManager.h"
#include "services/OnboardingManager.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/ErrorText.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/PasswordInputDialog.h"
#include "ui/dialogs/SheetHost.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kMainWindowTitle = QStringLiteral("Cobaltwren");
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

// The one failure dialog of the file-manager requests: every engine error, a cancelled authentication included.
void showRequestFailure(const QString& title, std::exception_ptr error) {
    ConfirmationDialogManager::shared().show(
        title, ErrorText::reportable(error, false).value_or(QString()), QStringLiteral("OK"), QStringLiteral("Cancel"),
        false, false, [] {}, [] {});
}

QCoro::Task<> protectRequestTask(QPointer<OstrevelApp> app, QString path) {
    if (!co_await MasterPasswordManager::shared().requireAuthenticationOrCancel() || !app)
        co_return;
    ProtectionMethodDialogManager::shared().show(
        QStringLiteral("Protect ") + QFileInfo(path).fileName(),
        [app, path] {
            if (app)
                app->showPasswordDialog(path, false);
        },
        [app, path] {
            if (app)
                app->showPasswordDialog(path, true);
        },
        [] { MasterPasswordManager::shared().resetAuthentication(); });
}

QCoro::Task<> protectTask(QString path, QString password, bool useTouchID) {
    std::exception_ptr error;
    try {
        co_await OstrevelManager::shared().protectItem(path, password, useTouchID);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        showRequestFailure(QStringLiteral("Protection Failed"), error);
}

// Unlock or lock of the first item whose path is exactly `path`; the engine refuses a busy item or one in the wrong
// state, and that refusal is shown like any other error.
QCoro::Task<> itemRequestTask(QString path, bool unlock) {
    std::optional<ProtectedItem> item;
    for (const auto& candidate : OstrevelManager::shared().protectedItems()) {
        if (candidate.originalPath == path) {
            item = candidate;
            break;
        }
    }
    if (!item)
        co_return;
    std::exception_ptr error;
    try {
        if (unlock)
            co_await OstrevelManager::shared().unlockItem(*item);
        else
            co_await OstrevelManager::shared().lockItem(*item);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        showRequestFailure(unlock ? QStringLiteral("Unlock Failed") : QStringLiteral("Lock Failed"), error);
}

} // namespace

OstrevelApp::OstrevelApp(QObject* parent)
    : QObject(parent)
    , m_appDelegate(std::make_unique<AppDelegate>()) {
    connect(m_appDelegate.get(), &AppDelegate::quitRequested, this, &OstrevelApp::requestTermination);
}

OstrevelApp::~OstrevelApp() {
    if (qApp)
        qApp->removeEventFilter(this);
    m_windowObject = nullptr;
    delete m_mainWindow.data();
}

QSize OstrevelApp::initialWindowSize(const QSize& available, const QSize& minimum) {
    return QSize(defaultWidth, defaultHeight).boundedTo(available).expandedTo(minimum);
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
    // A quit that the desktop asks for (the session ending) takes the same orderly road as the Quit button.
    qApp->installEventFilter(this);

    m_appDelegate->applicationDidFinishLaunching();
    buildMainWindow();
    // Coming to the front is another moment to look for a request the file manager left.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            checkForPendingActions();
    });

    if (LaunchContextManager::shared().shouldShowMainWindow()) {
        m_mainWindow->show();
    } else {
        // At login the window stays hidden; the file manager's requests are still looked for.
        checkForPendingActions();
        setupPendingActionMonitoring();
    }
    tellWhenNoKeyring();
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
                                     window->minimumSize()));
    window->installEventFilter(this);
    m_mainWindow = window;
    m_windowObject = window;

    // The dialogs raised anywhere in the application appear over the main window.
    SheetHost::setMainWindow(window);
    SheetHost::installSheets();
    // The password sheet applies the strong-password rule as the user's setting says, read at each attempt.
    PasswordInputDialog::setEnforceStrongPasswordsSource(
        [] { return SettingsStore::shared().boolValue(QStringLiteral("enforceStrongPasswords"), true); });
    FeedbackDialog::bindToPrompt(FeedbackManager::shared());
    connect(m_dashboard, &DashboardView::showingSettingsChanged, this, &OstrevelApp::followShowingSettings);

    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
            [this](const QString& name, const QVariantMap& userInfo) {
                if (name == QLatin1String(NotificationCenter::showPreferences) && m_dashboard)
                    m_dashboard->showPreferences();
                if (name == QLatin1String(NotificationCenter::handleFinderAction) && m_dashboard)
                    m_dashboard->handleFinderAction(userInfo);
            });
}

bool OstrevelApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && !event->spontaneous() && watched == m_windowObject)
        handleMainWindowAppearance();
    if (watched == qApp && event->type() == QEvent::Quit && !m_finished) {
        requestTermination();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void OstrevelApp::handleMainWindowAppearance() {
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
        QTimer::singleShot(Clock::instance().duration(100ms), this, [] {
            OnboardingView::bindToManager(OnboardingManager::shared());
            FeedbackManager::shared().checkFeedbackEligibility();
        });
    }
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
    // A usable link brings the application forward even when its word is none of ours.
    activateForRequest();
    handleRequest(request->host, request->path);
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
        QTimer::singleShot(Clock::instance().duration(500ms), self,
                           [self, reading] { self->handleRequest(reading.action, reading.path); });
    });
}

void OstrevelApp::handleRequest(const QString& word, const QString& path) {
    if (word == QLatin1String("protect"))
        handleProtectRequest(path);
    else if (word == QLatin1String("unlock"))
        handleUnlockRequest(path);
    else if (word == QLatin1String("lock"))
        handleLockRequest(path);
    else if (word == QLatin1String("shred"))
        handleShredRequest(path);
}

void OstrevelApp::handleProtectRequest(const QString& path) {
    // Checked before any prompt: protecting a locked item's placeholder would overwrite its container.
    const auto eligibility = OstrevelManager::shared().canProtectItem(path);
    if (!eligibility.canProtect) {
        ConfirmationDialogManager::shared().show(
            QStringLiteral("Protection Failed"),
            eligibility.errorMessage.value_or(QStringLiteral("Cannot protect this file")), QStringLiteral("OK"),
            QStringLiteral("Cancel"), false, false, [] {}, [] {});
        return;
    }
    protectRequestTask(QPointer<OstrevelApp>(this), path);
}

void OstrevelApp::showPasswordDialog(const QString& path, bool useTouchID) {
    if (useTouchID) {
        ConfirmationDialogManager::shared().show(
            QStringLiteral("Set Protection"), QStringLiteral("This item will be protected with your fingerprint."),
            QStringLiteral("Protect"), QStringLiteral("Cancel"), false, true,
            [path] { protectTask(path, QString(), true); }, [] {});
        return;
    }
    PasswordInputDialogManager::shared().show(
        QStringLiteral("Set Protection"), QStringLiteral("Enter a password to protect this item:"), true,
        [path](const QString& password) { protectTask(path, password, false); },
        [] { MasterPasswordManager::shared().resetAuthentication(); });
}

void OstrevelApp::handleUnlockRequest(const QString& path) {
    itemRequestTask(path, true);
}

void OstrevelApp::handleLockRequest(const QString& path) {
    itemRequestTask(path, false);
}

void OstrevelApp::handleShredRequest(const QString& path) {
    NotificationCenter::defaultCenter().post(
        QLatin1String(NotificationCenter::handleFinderAction),
        {{QStringLiteral("action"), QStringLiteral("shred")}, {QStringLiteral("path"), path}});
}

// ---------------------------------------------------------------------------------------------------------------
// The keyring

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

void OstrevelApp::requestTermination() {
    if (m_terminating)
        return;
    m_terminating = true;
    if (m_appDelegate->popover())
        m_appDelegate->popover()->close();

    // Every prompt ends as Cancel, also one that an operation raises while it winds down.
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
