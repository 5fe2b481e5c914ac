#include "app/AppDelegate.h"

#include "app/FileManagerIntegration.h"
#include "app/LaunchContextManager.h"
#include "app/MenuBarView.h"
#include "engine/OstrevelManager.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/Popover.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/launch/ProcessLauncher.h"
#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "services/AutoLockManager.h"
#include "services/FeedbackManager.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "services/PresenterQuestions.h"
#include "services/SmartAutoLockManager.h"
#include "services/UpdateManager.h"
#include "ui/design/Colors.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kMainWindowTitle = QStringLiteral("Cobaltwren");
const QString kExtensionNotificationShownKey = QStringLiteral("ExtensionActivationNotificationShown");

// The one-time word that a file manager could not get its entries: where they belong and why they are not there.
void showExtensionActivationNotification(const FileManagerIntegration::Failure& failure) {
    auto& settings = SettingsStore::shared();
    if (settings.boolValue(kExtensionNotificationShownKey, false))
        return;
    // Stored before anything shows: offered at most once, even if it never reaches the screen.
    settings.setValue(kExtensionNotificationShownKey, true);
    settings.sync();
    QString folder = failure.folder;
    QString message =
        QStringLiteral("To use Cobaltwren's right-click menu in %1, Cobaltwren puts its actions in the folder %2, "
                       "but writing them failed (%3). Make sure that folder can be written to, then start Cobaltwren "
                       "again.")
            .arg(failure.fileManager, VisiblePath::quoted(failure.folder), failure.reason);
    // Said once, here: GLib's reading of a script's command line, which no script can mend.
    if (failure.fileManager == QLatin1String("Nautilus"))
        message += QStringLiteral(" Nautilus itself starts no script for a selection with an item whose name ends in "
                                  "an odd number of \"%\" (such as \"50%\") or holds \"%c\": for such an item "
                                  "use Cobaltwren's own window or another file manager, or rename it.");
    ConfirmationDialogManager::shared().show(
        QStringLiteral("File Manager Menu Setup"), message, QStringLiteral("Open Folder"), QStringLiteral("Later"),
        false, true,
        [folder]() mutable {
            // The folder itself may be what could not be made: its nearest existing parent instead.
            while (!QFileInfo::exists(folder) && folder != QDir::rootPath())
                folder = QFileInfo(folder).path();
            DesktopServices::shared().openFolder(folder);
        },
        [] {});
}

const QString kKeptEntriesToldKey = QStringLiteral("FileManagerKeptEntriesTold");
const QString kLinkHandlerToldKey = QStringLiteral("FileManagerLinkHandlerTold");
const QString kHelperToldKey = QStringLiteral("FileManagerHelperTold");

// The file managers named in a sentence: "Nautilus", "Nautilus and Nemo", "Nautilus, Dolphin and Nemo".
QString joinedNames(const QStringList& names) {
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

// The word that entries were left as they are: older ones of ours changed by hand (they may not work with this
// version), the helper kept as it is with the menus that cannot work with it (or left as they were for it), and a
// desktop entry of the user's that sends the links elsewhere. Each is said once; true when shown.
bool showKeptEntriesNotification(const FileManagerIntegration::Report& report) {
    auto& settings = SettingsStore::shared();
    const QString helper = FileManagerIntegration::helperPath();
    QStringList told =
        settings.stringValue(kKeptEntriesToldKey, QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList kept;
    for (const QString& path : report.kept) {
        if (!told.contains(path) && path != helper)
            kept << path;
    }
    const bool keptDue = !kept.isEmpty();
    // The helper on disk does not take what this version's entries pass: said plainly, once for each state.
    const QString helperState =
        !report.notWorking.isEmpty() ? QStringLiteral("cannot work: ") + report.notWorking.join(QLatin1Char(','))
        : !report.heldBack.isEmpty() ? QStringLiteral("left as they were: ") + report.heldBackIn.join(QLatin1Char(','))
                                     : QString();
    const bool helperDue = !helperState.isEmpty() && helperState != settings.stringValue(kHelperToldKey, QString());
    const QString handler =
        report.linkHandler.isEmpty() ? QString() : report.linkHandler + QLatin1Char('\n') + report.linkProgram;
    const bool handlerDue = !handler.isEmpty() && handler != settings.stringValue(kLinkHandlerToldKey, QString());
    if (!keptDue && !helperDue && !handlerDue)
        return false;
    // Stored before anything shows, as the setup word is.
    if (keptDue)
        settings.setValue(kKeptEntriesToldKey, (told + kept).join(QLatin1Char('\n')));
    if (helperDue)
        settings.setValue(kHelperToldKey, helperState);
    if (handlerDue)
        settings.setValue(kLinkHandlerToldKey, handler);
    settings.sync();
    QStringList paragraphs;
    if (helperDue && !report.notWorking.isEmpty())
        paragraphs << QStringLiteral("Cobaltwren's right-click menus in %1 cannot work: the helper they run, %2, was "
                                     "changed by hand or is not Cobaltwren's, so Cobaltwren left it as it is, and it "
                                     "refuses what those menus pass. To use the menus, remove that file and start "
                                     "Cobaltwren again.")
                          .arg(joinedNames(report.notWorking), VisiblePath::quoted(helper));
    else if (helperDue) {
        // Which menus were left as they were for it, and which were brought up to date all the same.
        QStringList updated;
        for (const QString& name : report.writtenIn) {
            if (!report.heldBackIn.contains(name))
                updated << name;
        }
        QString paragraph =
            QStringLiteral("The helper that Cobaltwren's right-click menus run, %1, was changed by hand "
                           "or is not Cobaltwren's, so Cobaltwren left it as it is, and left the menus "
                           "in %2 as they were for it.")
                .arg(VisiblePath::quoted(helper), joinedNames(report.heldBackIn));
        if (!updated.isEmpty())
            paragraph +=
                QStringLiteral(" The menus in %1 work with it and were brought up to date.").arg(joinedNames(updated));
        paragraphs << paragraph +
                          QStringLiteral(" To get this version's menus, remove that file and start Cobaltwren again.");
    }
    if (keptDue) {
        QStringList shown;
        for (const QString& path : kept)
            shown << VisiblePath::quoted(path);
        paragraphs << QStringLiteral("These menu entries were changed by hand, so Cobaltwren kept them: %1. They may "
                                     "not work with this version. To get the new ones, remove them and start "
                                     "Cobaltwren again.")
                          .arg(shown.join(QStringLiteral(", ")));
    }
    if (handlerDue)
        paragraphs << (report.linkProgram.isEmpty()
                           ? QStringLiteral("Cobaltwren links go to the program set in %1, which Cobaltwren did not "
                                            "write and leaves as it is.")
                                 .arg(VisiblePath::quoted(report.linkHandler))
                           : QStringLiteral("Cobaltwren links go to %1, as set in %2, which Cobaltwren did not write "
                                            "and leaves as it is.")
                                 .arg(VisiblePath::quoted(report.linkProgram),
                                      VisiblePath::quoted(report.linkHandler)));
    ConfirmationDialogManager::shared().show(
        QStringLiteral("File Manager Menu Setup"), paragraphs.join(QStringLiteral("\n\n")), QStringLiteral("OK"),
        QStringLiteral("Cancel"), false, false, [] {}, [] {});
    return true;
}

// Start-up step 5: the file managers' entries are written on a worker; the GUI thread goes on meanwhile.
QCoro::Task<> activateFileManagerEntries(QPointer<AppDelegate> delegate) {
    const FileManagerIntegration::Report report = co_await FileManagerIntegration::installInBackground();
    if (!delegate)
        co_return;
    // One word at a time: the kept entries wait for a start without a failure to tell.
    if (!report.failures.isEmpty() && !SettingsStore::shared().boolValue(kExtensionNotificationShownKey, false))
        showExtensionActivationNotification(report.failures.first());
    else
        showKeptEntriesNotification(report);
    emit delegate->finderExtensionActivationFinished();
}

// The popover's surface: the view centred on the body colour.
class PopoverContent : public QWidget {
public:
    explicit PopoverContent(MenuBarView* view) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 0, 10, 0);
        layout->addWidget(view, 0, Qt::AlignHCenter | Qt::AlignTop);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, Colors::bgBody());
        painter.setPen(QPen(Colors::borderSubtle(), 1));
        painter.drawPath(shape);
    }
};

// Runs `work` on the GUI thread once the current callback has returned, after what was queued before it.
template <typename F> void queueOnMainThread(QObject* context, F work) {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent) {
    // The engine's questions come up in the app's sheets, its file chooser, fingerprint prompt and browser.
    PresenterQuestions::install();
    // A restart asked for by a recovery action quits the orderly way, as the tray's Quit does once answered.
    ProcessLauncher::setQuitHandler([this] { emit quitRequested(); });
}

AppDelegate::~AppDelegate() {
    ProcessLauncher::setQuitHandler({});
    cleanupMenuBar();
}

void AppDelegate::applicationDidFinishLaunching() {
    emit startupStepReached(1);
    m_launchContext = &LaunchContextManager::shared();

    queueOnMainThread(this, [this] {
        emit startupStepReached(2);
        startFeedbackSession();
    });

    emit startupStepReached(3);
    setupMenuBar();

    // The engine first: creating it loads the list and starts the start-up settlement off the GUI thread. Creating
    // the auto-lock managers then starts them.
    emit startupStepReached(4);
    OstrevelManager::shared();
    AutoLockManager::shared();
    SmartAutoLockManager::shared();
    m_engineTaken = true;

    emit startupStepReached(5);
    activateFinderExtension();

    queueOnMainThread(this, [this] {
        emit startupStepReached(6);
        performBackgroundUpdateCheck();
    });
    queueOnMainThread(this, [this] {
        emit startupStepReached(7);
        m_launchAtLoginServiceManager = &LaunchAtLoginServiceManager::shared();
        synchronizeLaunchAtLogin();
    });

    emit startupStepReached(8);
    handleLaunchContextInitialization();
}

void AppDelegate::handleLaunchContextInitialization() {
    if (!m_launchContext)
        return;
    if (m_launchContext->currentContext() == LaunchContext::userActivation)
        WindowActivation::setActivationPolicy(WindowActivation::Policy::regular);
    else
        initializeForBackgroundLaunch();
}

void AppDelegate::initializeForBackgroundLaunch() {
    WindowActivation::setActivationPolicy(WindowActivation::Policy::accessory);
    WindowActivation::hideApplication();
}

void AppDelegate::setupMenuBar() {
    m_statusItem = std::make_unique<StatusItem>();
    const QIcon image = AppImages::image(QStringLiteral("menubarIcon"));
    if (!image.isNull())
        m_statusItem->setImage(image);
    connect(m_statusItem.get(), &StatusItem::clicked, this, &AppDelegate::toggleMenu);
    m_statusItem->show();
    setupPopover();
}

void AppDelegate::setupPopover() {
    auto* popover = new Popover(QSize(popoverWidth, popoverHeight));
    m_menuBarView = new MenuBarView;
    connect(m_menuBarView, &MenuBarView::quitRequested, this, &AppDelegate::userQuitRequested);
    popover->setContentWidget(new PopoverContent(m_menuBarView));
    connect(popover, &Popover::didShow, this, &AppDelegate::popoverDidShow);
    connect(popover, &Popover::didShow, m_menuBarView, &MenuBarView::takeKeyboardFocus);
    connect(popover, &Popover::didClose, this, &AppDelegate::popoverDidClose);
    m_popover = popover;
}

void AppDelegate::toggleMenu() {
    if (!m_statusItem || !m_popover)
        return;
    if (m_popover->isShown()) {
        m_popover->close();
        return;
    }
    // The click outside that just closed the popover is this same click on the icon.
    if (m_popover->closedJustNow())
        return;
    WindowActivation::setActivationPolicy(WindowActivation::Policy::regular);
    m_popover->showRelativeTo(m_statusItem->geometry());
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows)
        return true;
    if (m_launchContext) {
        m_launchContext->setShouldShowMainWindow(true);
        WindowActivation::activateApplication();
    }
    showMainWindow();
    return true;
}

void AppDelegate::showMainWindow() {
    WindowActivation::setActivationPolicy(WindowActivation::Policy::regular);
    if (QWidget* window = WindowActivation::windowTitled(kMainWindowTitle))
        WindowActivation::makeKeyAndOrderFront(window);
    WindowActivation::activateApplication();
}

void AppDelegate::applicationWillTerminate() {
    queueOnMainThread(this, [this] { endFeedbackSession(); });
    m_launchAtLoginServiceManager = nullptr;
    cleanupMenuBar();
    m_launchContext = nullptr;
}

void AppDelegate::cleanupMenuBar() {
    if (m_popover) {
        m_popover->close();
        delete m_popover.data();
    }
    if (m_statusItem) {
        m_statusItem->remove();
        m_statusItem.reset();
    }
}

void AppDelegate::startFeedbackSession() {
    FeedbackManager::shared().startSession();
}

void AppDelegate::endFeedbackSession() {
    FeedbackManager::shared().endSession();
}

void AppDelegate::activateFinderExtension() {
    activateFileManagerEntries(QPointer<AppDelegate>(this));
}

QCoro::Task<> AppDelegate::performBackgroundUpdateCheck() {
    co_await UpdateManager::shared().performUpdateCheck(true);
}

QCoro::Task<> AppDelegate::synchronizeLaunchAtLogin() {
    if (m_launchAtLoginServiceManager)
        co_await m_launchAtLoginServiceManager->forceSynchronization();
}
