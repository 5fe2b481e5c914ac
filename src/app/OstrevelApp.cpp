#include "app/OstrevelApp.h"

#include "app/AppDelegate.h"
#include "app/LaunchContextManager.h"
#include "app/MenuBarView.h"
#include "app/NotificationCenter.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "platform/Clock.h"
#include "platform/Popover.h"
#include "platform/WindowActivation.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dialogs/SheetHost.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QShowEvent>
#include <QTimer>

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

QList<QUrl> schemeUrls(const QStringList& arguments) {
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == kScheme)
            urls.append(url);
    }
    return urls;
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

QMainWindow* OstrevelApp::mainWindow() const {
    return m_mainWindow.data();
}

DashboardView* OstrevelApp::dashboard() const {
    return m_dashboard.data();
}

void OstrevelApp::launch() {
    WindowActivation::configureApplication();
    // A quit that the desktop asks for (the session ending) takes the same orderly road as the Quit button.
    qApp->installEventFilter(this);

    m_appDelegate->applicationDidFinishLaunching();
    buildMainWindow();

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
    window->resize(defaultWidth, defaultHeight);
    window->installEventFilter(this);
    m_mainWindow = window;
    m_windowObject = window;

    // The dialogs raised anywhere in the application appear over the main window.
    SheetHost::setMainWindow(window);
    SheetHost::installSheets();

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
}

void OstrevelApp::setupPendingActionMonitoring() {
    // One repeating check for the whole process: more timers would only repeat the same check.
    if (m_pendingActionTimer)
        return;
    m_pendingActionTimer = new QTimer(this);
    connect(m_pendingActionTimer, &QTimer::timeout, this, &OstrevelApp::checkForPendingActions);
    m_pendingActionTimer->start(Clock::instance().duration(1s));
}

void OstrevelApp::checkForPendingActions() {
    emit pendingActionsChecked();
}

void OstrevelApp::handleLaunchArguments(const QStringList& arguments) {
    for (const QUrl& url : schemeUrls(arguments))
        handleURLScheme(url);
}

void OstrevelApp::handleSecondLaunch(const QStringList& arguments) {
    if (m_terminating)
        return;
    const QList<QUrl> urls = schemeUrls(arguments);
    if (!urls.isEmpty()) {
        for (const QUrl& url : urls)
            handleURLScheme(url);
        return;
    }
    // A launch at login while running already asks for nothing.
    if (LaunchContextManager::hasLoginItemArguments(arguments))
        return;
    if (m_appDelegate->applicationShouldHandleReopen(WindowActivation::hasVisibleWindows()))
        WindowActivation::activateApplication();
}

void OstrevelApp::handleURLScheme(const QUrl& url) {
    emit urlReceived(url);
    if (url.toString().contains(kShowMainWindowEvent)) {
        LaunchContextManager::shared().setShouldShowMainWindow(true);
        WindowActivation::setActivationPolicy(WindowActivation::Policy::regular);
        WindowActivation::makeKeyAndOrderFront(m_mainWindow);
    }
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
