/*
 * Builds the rows of security settings once and afterwards only changes their state. A click
 * writes straight to the settings store, and refresh() reads the store, the master-password state,
 * the Drive sign-in and the cached reader answer back into the widgets, so signals from those
 * sources just call it. Turning on a cloud backup and pressing the password button both lead to
 * openPasswordDialog(), whose result is stored by a coroutine. Those flows can outlast the view,
 * so they hold it through a QPointer and carry copies of the callbacks. A reset passes an
 * authentication gate first, and its session has to be ended on each way out.
 */
#include "ui/settings/SecuritySettingsView.h"

#include "engine/GoogleDriveManager.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "platform/base/AppError.h"
#include "platform/desktop/BiometricAuthenticator.h"
#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/ProtectionMethodDialog.h"
#include "ui/settings/LaunchAtLoginStatusView.h"
#include "ui/settings/PreferencesKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <memory>

namespace {

// These strings are the names the values are stored under, so a changed spelling would make the
// switch read its fallback instead of the user's earlier choice.
const QString kEnableTouchID = QStringLiteral("enableTouchID");
const QString kEnforceStrongPasswords = QStringLiteral("enforceStrongPasswords");
const QString kEnableiCloudBackup = QStringLiteral("enableiCloudBackup");
const QString kEnableGoogleDriveBackup = QStringLiteral("enableGoogleDriveBackup");
const QString kPasswordMessage =
    QStringLiteral("Enter a strong password (8+ characters with uppercase, lowercase, and numbers):");

// Rethrows the captured exception so that the catch clauses can sort it by type. AppError comes
// first so that its own message() is used. The pointer must not be null; both callers pass one
// taken inside a catch block.
QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Stores the typed password; a failure reaches the error sheet once the keychain has answered, a success `stored`.
QCoro::Task<> storeMasterPassword(QString password, std::function<void(const QString&)> report,
                                  std::function<void()> flowEnded, std::function<void()> stored) {
    // The parameters are taken by value because they must live in the coroutine frame across the
    // await; references to the caller's lambdas could dangle by the time the keychain answers.
    std::exception_ptr failure;
    try {
        co_await MasterPasswordManager::shared().setMasterPassword(password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && report)
        report(messageOf(failure));
    if (!failure && stored)
        stored();
    // Runs last and on success and failure alike, so a session opened for a reset stays open until
    // the store attempt is over. It is empty when no session was opened.
    if (flowEnded)
        flowEnded();
}

// A replacement of the stored master password is for its holder only: the gate first, silently ended by a cancel.
QCoro::Task<> gateThenConfirmReset(QPointer<SecuritySettingsView> view, std::function<void(const QString&)> report,
                                   std::function<void()> confirmed) {
    // Three outcomes leave here without calling confirmed: an exception, which is reported while
    // the view lives, a cancel, which says nothing, and a view that has gone in the meantime.
    bool passed = false;
    try {
        passed = co_await MasterPasswordManager::shared().requireAuthenticationOrCancel();
    } catch (...) {
        if (view && report)
            report(messageOf(std::current_exception()));
        co_return;
    }
    if (!passed)
        co_return;
    if (!view) {
        // The gate was passed but nobody is left to go on with the reset, so the session is closed
        // here; the callback that would otherwise end it is never reached.
        MasterPasswordManager::shared().resetAuthentication();
        co_return;
    }
    confirmed();
}

QWidget* separator() {
    return PreferencesKit::rowSeparator();
}

} // namespace

SecuritySettingsView::SecuritySettingsView(std::function<void(const QString&)> reportError,
                                           std::function<void()> openICloudSettings, QWidget* parent)
    : QWidget(parent)
    , m_reportError(std::move(reportError))
    , m_openICloudSettings(std::move(openICloudSettings)) {
    // Rows that may not apply now are built as well, since refresh() only shows or hides widgets
    // and needs them to exist. Both callbacks may be empty and are tested before use.
    setObjectName(QStringLiteral("securitySettings"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    // 1 to 3: Touch ID and strong passwords only store their keys.
    m_touchIDToggle = settingToggle(
        kEnableTouchID, true, QStringLiteral("enableTouchID"), QStringLiteral("Fingerprint for unlocking"),
        QStringLiteral("When enabled, you can use your fingerprint to unlock protected files and folders"));
    auto* touchIDRow = PreferencesKit::settingRow(QStringLiteral("Fingerprint for unlocking"), touchIDDescription(true),
                                                  m_touchIDToggle);
    touchIDRow->setObjectName(QStringLiteral("touchIDRow"));
    // The label is found by the object name that the row gives it; refresh() later swaps its text,
    // so the name here and in the row builder must agree.
    m_touchIDDescription = touchIDRow->findChild<QLabel*>(QStringLiteral("rowDescription"));
    stack->addWidget(touchIDRow);
    stack->addWidget(separator());
    stack->addWidget(PreferencesKit::settingRow(
        QStringLiteral("Enforce strong passwords"), QStringLiteral("Require strong passwords for protected items"),
        settingToggle(kEnforceStrongPasswords, true, QStringLiteral("enforceStrongPasswords"),
                      QStringLiteral("Enforce strong passwords"),
                      QStringLiteral("When enabled, strong passwords will be required for all protected items"))));
    stack->addWidget(separator());

    // 5. iCloud: the switch while iCloud is available, else the button that leads to the Backup tab, where the synced
    // folder is chosen.
    m_iCloudToggle = settingToggle(
        kEnableiCloudBackup, false, QStringLiteral("enableiCloudBackup"), QStringLiteral("Synced Folder Backup"),
        QStringLiteral("Automatically backup encrypted files to the synced folder for recovery"));
    // This must be connected after settingToggle() has made its own connection. Qt runs slots in
    // connection order, so the store already holds true when cloudBackupChanged() runs and its
    // refusal is the last write. The other way round, true would land after the refusal and the
    // backup would stay on.
    connect(m_iCloudToggle, &QAbstractButton::clicked, this,
            [this](bool on) { cloudBackupChanged(kEnableiCloudBackup, on); });
    m_iCloudButton = PreferencesKit::filledButton(QStringLiteral("Open Backup Settings"), Colors::bgBody(),
                                                  QStringLiteral("openICloudSettingsButton"));
    connect(m_iCloudButton, &QPushButton::clicked, this, [this] {
        if (m_openICloudSettings)
            m_openICloudSettings();
    });
    // The switch and the button share one container because a row takes a single control;
    // refresh() shows exactly one of the two.
    auto* iCloudControl = new QWidget;
    auto* iCloudControlLine = new QHBoxLayout(iCloudControl);
    iCloudControlLine->setContentsMargins(0, 0, 0, 0);
    iCloudControlLine->setSpacing(0);
    iCloudControlLine->addWidget(m_iCloudToggle);
    iCloudControlLine->addWidget(m_iCloudButton);
    auto* iCloudRow =
        PreferencesKit::settingRow(QStringLiteral("Synced Folder Backup"), getiCloudBackupDescription(), iCloudControl);
    iCloudRow->setObjectName(QStringLiteral("iCloudRow"));
    m_iCloudDescription = iCloudRow->findChild<QLabel*>(QStringLiteral("rowDescription"));
    stack->addWidget(iCloudRow);
    stack->addWidget(separator());

    // 7. Google Drive, only while connected.
    m_driveToggle = settingToggle(kEnableGoogleDriveBackup, false, QStringLiteral("enableGoogleDriveBackup"),
                                  QStringLiteral("Google Drive Backup"),
                                  QStringLiteral("Automatically backup encrypted files to Google Drive for recovery"));
    connect(m_driveToggle, &QAbstractButton::clicked, this,
            [this](bool on) { cloudBackupChanged(kEnableGoogleDriveBackup, on); });
    m_driveRow = PreferencesKit::settingRow(
        QStringLiteral("Google Drive Backup"),
        QStringLiteral("Automatically backup encrypted files to Google Drive for recovery"), m_driveToggle);
    m_driveRow->setObjectName(QStringLiteral("googleDriveRow"));
    stack->addWidget(m_driveRow);
    // Kept in a member, unlike the other separators, so that it can be hidden together with the
    // Drive row; otherwise two lines would meet where the row was.
    m_driveSeparator = separator();
    m_driveSeparator->setObjectName(QStringLiteral("googleDriveSeparator"));
    stack->addWidget(m_driveSeparator);

    // 8. The master-password button, as wide as its label.
    m_masterPasswordButton = PreferencesKit::bodyFilledButton(
        QString(), PreferencesKit::BodyFilledButtonStyle{Colors::error(), 8, 0.06},
        PreferencesKit::font(12, QFont::Medium), QStringLiteral("masterPasswordButton"));
    // The button was made without a label, as its wording depends on whether a password exists;
    // refresh() fills in the text and the accessible name.
    m_masterPasswordButton->setAccessibleDescription(
        QStringLiteral("Opens dialog to set or reset your master password"));
    connect(m_masterPasswordButton, &QPushButton::clicked, this, &SecuritySettingsView::showMasterPasswordDialog);
    stack->addWidget(m_masterPasswordButton, 0, Qt::AlignLeft);
    // In the button's place while the keychain has not answered: the label (and the flow) depend on that answer.
    auto* busy = new LaunchAtLoginSpinner(LaunchAtLoginSpinner::regularDiameter, Colors::accent());
    busy->setObjectName(QStringLiteral("masterPasswordBusy"));
    busy->setAccessibleName(QStringLiteral("Set or Reset Master Password"));
    m_masterPasswordBusy = busy;
    stack->addWidget(m_masterPasswordBusy, 0, Qt::AlignLeft);

    auto& masterPassword = MasterPasswordManager::shared();
    connect(&masterPassword, &MasterPasswordManager::hasMasterPasswordChanged, this, &SecuritySettingsView::refresh);
    connect(&masterPassword, &MasterPasswordManager::ready, this, &SecuritySettingsView::refresh);
    connect(&GoogleDriveManager::shared(), &GoogleDriveManager::isAuthenticatedChanged, this,
            &SecuritySettingsView::refresh);
    // A click on a switch comes back through this signal, as does a change made elsewhere.
    // refresh() makes no setValue() call itself, so the connection does not feed itself.
    connect(&SettingsStore::shared(), &SettingsStore::valueChanged, this, &SecuritySettingsView::refresh);
    // Puts the widgets into a consistent state at once, before the reader has been asked;
    // askReader() refreshes again when its answer is in.
    refresh();
    askReader(this);
}

QString SecuritySettingsView::touchIDDescription(bool readerUsable) {
    if (readerUsable)
        return QStringLiteral("Use your fingerprint to unlock protected files and folders");
    return ProtectionMethodDialog::fingerprintUnavailableReason();
}

QString SecuritySettingsView::getiCloudBackupDescription() {
    if (OstrevelManager::shared().isiCloudAvailable())
        return QStringLiteral("Automatically backup encrypted files to the synced folder for recovery");
    return QStringLiteral("No synced folder is chosen. Choose one in Settings > Backup.");
}

PreferencesToggle* SecuritySettingsView::settingToggle(const QString& key, bool fallback, const QString& objectName,
                                                       const QString& accessibleName, const QString& hint) {
    // Listens to clicked rather than toggled, since Qt does not emit clicked for setChecked(). The
    // refresher stored below keeps a raw pointer to the toggle, so the caller must place it in a
    // row that lives as long as the view.
    auto* toggle = new PreferencesToggle;
    toggle->setObjectName(objectName);
    toggle->setAccessibleName(accessibleName);
    toggle->setAccessibleDescription(hint);
    connect(toggle, &QAbstractButton::clicked, this, [key](bool on) { SettingsStore::shared().setValue(key, on); });
    // Unset, "Fingerprint for unlocking" shows what the reader allows: on only while one can be used.
    m_toggleRefreshers << [this, toggle, key, fallback] {
        toggle->showValue(SettingsStore::shared().boolValue(key, key == kEnableTouchID ? m_readerUsable : fallback));
    };
    return toggle;
}

// Works on a QPointer instead of this, because the view may be destroyed during the await. A
// failed query counts as no usable reader.
QCoro::Task<> SecuritySettingsView::askReader(QPointer<SecuritySettingsView> self) {
    bool usable = false;
    try {
        usable = co_await BiometricAuthenticator::shared().canEvaluate();
    } catch (...) {
        usable = false;
    }
    if (!self)
        co_return;
    self->m_readerUsable = usable;
    self->refresh();
}

void SecuritySettingsView::refresh() {
    // The switches are updated first because the next step reads isChecked(). With no reader and
    // nothing stored, the fingerprint switch turns off and is then disabled; with a stored true it
    // stays on and enabled until the user turns it off.
    for (const auto& refreshToggle : m_toggleRefreshers)
        refreshToggle();
    // Without a usable reader the switch cannot be turned on, and the row says why; one that is on can be turned off.
    m_touchIDToggle->setEnabled(m_readerUsable || m_touchIDToggle->isChecked());
    m_touchIDDescription->setText(touchIDDescription(m_readerUsable));
    const bool iCloud = OstrevelManager::shared().isiCloudAvailable();
    m_iCloudToggle->setVisible(iCloud);
    m_iCloudButton->setVisible(!iCloud);
    if (m_iCloudDescription)
        m_iCloudDescription->setText(getiCloudBackupDescription());
    const bool drive = GoogleDriveManager::shared().isAuthenticated();
    m_driveRow->setVisible(drive);
    m_driveSeparator->setVisible(drive);
    const auto& masterPassword = MasterPasswordManager::shared();
    // Until the keychain has answered, hasMasterPassword() cannot be relied on, so the button
    // gives way to the spinner and both backup switches are locked.
    const bool known = masterPassword.isReady();
    m_masterPasswordButton->setText(masterPassword.hasMasterPassword() ? QStringLiteral("Reset Master Password")
                                                                       : QStringLiteral("Set Master Password"));
    // A reader says what the button shows.
    m_masterPasswordButton->setAccessibleName(m_masterPasswordButton->text());
    m_masterPasswordButton->setVisible(known);
    m_masterPasswordBusy->setVisible(!known);
    m_iCloudToggle->setEnabled(known);
    m_driveToggle->setEnabled(known);
    // "Set" and "Reset" labels differ in width, so the layout is told to ask for the button's size
    // again.
    m_masterPasswordButton->updateGeometry();
}

void SecuritySettingsView::cloudBackupChanged(const QString& key, bool enabled) {
    // The key has been written already (settingToggle); a backup keyed by no password is refused.
    const auto& masterPassword = MasterPasswordManager::shared();
    // Turning a backup off needs no password, and turning it on is accepted when one is known to
    // exist; in both cases the value already written stands.
    if (!enabled || (masterPassword.isReady() && masterPassword.hasMasterPassword()))
        return;
    // Takes back the true written by the click. If the sheet is cancelled or storing fails, the
    // key simply stays false, because only a successful store writes true again.
    SettingsStore::shared().setValue(key, false);
    // Without an answer from the keychain a password may well exist, so offering to set one would
    // be premature.
    if (!masterPassword.isReady())
        return;
    // The backup the user turned on goes on once the password it is sealed with has been set; the sheet says why it
    // comes up.
    openPasswordDialog(
        QStringLiteral("Set Master Password"), nullptr, [key] { SettingsStore::shared().setValue(key, true); },
        masterPasswordReason(key));
}

void SecuritySettingsView::showMasterPasswordDialog() {
    auto& masterPassword = MasterPasswordManager::shared();
    // Set or reset is the keychain's answer; until it has come there is nothing to offer.
    if (!masterPassword.isReady())
        return;
    if (!masterPassword.hasMasterPassword()) {
        // A first password replaces nothing, so there is no gate, no confirmation and no session
        // to end, hence the null callback.
        openPasswordDialog(QStringLiteral("Set Master Password"), nullptr);
        return;
    }
    // The session the gate opens lasts exactly as long as this flow.
    const auto flowEnded = [] { MasterPasswordManager::shared().resetAuthentication(); };
    QPointer<SecuritySettingsView> self(this);
    // Returns as soon as the gate has to wait, and the lambda runs later. It captures a QPointer
    // and copies, never this, and ends the session itself if the view is gone when the user
    // confirms.
    gateThenConfirmReset(self, m_reportError, [self, flowEnded] {
        auto& confirmation = ConfirmationDialogManager::shared();
        confirmation.setTitle(QStringLiteral("Reset Master Password"));
        confirmation.setMessage(
            QStringLiteral("Are you sure you want to reset your master password? This action cannot be undone."));
        confirmation.setConfirmTitle(QStringLiteral("Reset"));
        confirmation.setCancelTitle(QStringLiteral("Cancel"));
        confirmation.setIsDestructive(true);
        confirmation.setShowCancelButton(true);
        confirmation.onConfirm = [self, flowEnded] {
            if (self)
                self->openPasswordDialog(QStringLiteral("Reset Master Password"), flowEnded);
            else
                flowEnded();
        };
        // Cancelling the confirmation ends the session too; after a confirm that duty passes to
        // the password sheet through flowEnded.
        confirmation.onCancel = flowEnded;
        // Presented last, once the texts and both callbacks of the shared manager belong to this
        // flow.
        confirmation.setIsPresented(true);
    });
}

QString SecuritySettingsView::masterPasswordReason(const QString& key) {
    // Any key other than the Drive one gets the synced-folder wording, so a third backup service
    // would need its own case here.
    const QString service = key == kEnableGoogleDriveBackup ? QStringLiteral("Google Drive Backup")
                                                            : QStringLiteral("Synced Folder Backup");
    return QStringLiteral("%1 needs a master password first. Cobaltwren asks for it before it protects, unlocks, "
                          "locks or unprotects items, and encrypts your backups with it.")
        .arg(service);
}

void SecuritySettingsView::openPasswordDialog(const QString& title, std::function<void()> flowEnded,
                                              std::function<void()> stored, const QString& why) {
    // Copied out of the member so that the callbacks below never have to read it from a view that
    // may have been destroyed.
    const auto report = m_reportError;
    QPointer<SecuritySettingsView> self(this);
    // The sheet closes after handing the password on; the store and any error follow when the keychain answers.
    const auto ended = std::make_shared<std::function<void()>>(std::move(flowEnded));
    // With a reason, the message is that reason, a blank line and the usual prompt; without one,
    // the prompt alone.
    MasterPasswordDialogManager::shared().showForPasswordSetting(
        title, why.isEmpty() ? kPasswordMessage : why + QStringLiteral("\n\n") + kPasswordMessage,
        [self, report, ended, stored](const QString& password) {
            // Only the error report depends on the view still being there. stored and the end of
            // the session run regardless, so closing the window while the keychain works neither
            // loses the backup choice nor leaves the session open.
            storeMasterPassword(
                password,
                [self, report](const QString& message) {
                    if (self && report)
                        report(message);
                },
                *ended, stored);
        },
        [ended] {
            // The cancel path has no store to wait for, so the flow ends right here. The function
            // is empty when a password is set for the first time, which is why it is tested.
            if (*ended)
                (*ended)();
        });
}
