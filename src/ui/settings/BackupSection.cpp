/*
 * Builds the settings tab for backing up and recovering items through a synced folder or Google
 * Drive. The constructor lays out the rows, and refresh() then sets texts, buttons and visibility
 * from the current services, the stored settings and the flags for running work. Backup,
 * connecting and recovery are coroutines: they set a flag, refresh, wait for the engine or the
 * Drive manager, check that the widget still exists, then clear the flag and tell the outcome.
 * Recovery goes from the source sheet through a check for backups and a password prompt to the run
 * itself, and ends in a result sheet.
 */
#include "ui/settings/BackupSection.h"

#include "engine/GoogleDriveManager.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/FileDialogs.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "platform/store/UbiquityContainer.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/RecoveryDialogManager.h"
#include "ui/design/Colors.h"
#include "ui/design/PathElision.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/NoticeSheet.h"
#include "ui/dialogs/RecoveryDialog.h"
#include "ui/settings/PreferencesKit.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The names the two switches are stored under. They are read with a default of false, so a
// different spelling here would make a saved switch read as off, and refresh() would no longer be
// triggered by its change.
const QString kEnableiCloudBackup = QStringLiteral("enableiCloudBackup");
const QString kEnableGoogleDriveBackup = QStringLiteral("enableGoogleDriveBackup");

// Rethrows the stored exception to learn its type, so `error` must not be null. AppError is tried
// first for the message it carries; other standard exceptions give their what() text, read as
// UTF-8.
QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

QString yesNo(bool value) {
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// A path of the user's as the rows of the main window show paths: "~/..." under the home folder.
QString asRowsShow(const QString& path) {
    // The home folder is shortened on the raw path first, and only the result is made fit to show:
    // with /home/u as home, /home/u/Sync becomes ~/Sync and that is passed to VisiblePath.
    return VisiblePath::shown(PathElision::homeRelative(path, PlatformPaths::homeDirectory()));
}

// A recovery that found no backup to recover (the engine's itemNotFound there).
bool foundNoBackups(const std::exception_ptr& error) {
    // Rethrowing is the way to look inside an exception_ptr. Only an OstrevelError of the
    // itemNotFound kind answers true; whatever else was thrown is swallowed here and counts as a
    // real failure for the caller to report.
    try {
        std::rethrow_exception(error);
    } catch (const OstrevelError& e) {
        return e.kind() == OstrevelError::Kind::itemNotFound;
    } catch (...) {
        return false;
    }
}

// Finds the label by its object name, so it depends on the rows of PreferencesKit naming their
// description "rowDescription". The constructor keeps the result and refresh() writes to it
// without a null check.
QLabel* descriptionOf(QWidget* row) {
    return row->findChild<QLabel*>(QStringLiteral("rowDescription"));
}

// A row's control of two buttons side by side.
QWidget* buttonPair(QPushButton* first, QPushButton* second) {
    // Made without a parent: the row that receives the pair takes it over. Adding the buttons to
    // the layout makes them children of the pair, so they are deleted with it.
    auto* pair = new QWidget;
    auto* line = new QHBoxLayout(pair);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(first);
    line->addWidget(second);
    return pair;
}

} // namespace

// For callers that want only the message. The callback is wrapped in one that drops the error
// kind, and the work is left to the other constructor.
BackupSection::BackupSection(std::function<void(const QString&)> reportError, QWidget* parent)
    : BackupSection(
          [report = std::move(reportError)](const QString& message, ErrorKind) {
              // The wrapper itself is never empty, so the checks of m_reportError elsewhere pass
              // even when the caller gave no callback. The caller's own one has to be tested here.
              if (report)
                  report(message);
          },
          parent) {}

// Creates the rows in the order they appear, each with its object name, then connects the signals.
// Descriptions that depend on state are left empty at first and filled by the refresh() at the
// end, which needs all the widgets and groups to be there already.
BackupSection::BackupSection(std::function<void(const QString&, ErrorKind)> reportError, QWidget* parent)
    : QWidget(parent)
    , m_reportError(std::move(reportError)) {
    setObjectName(QStringLiteral("backupSection"));
    RecoveryDialog::installSheet();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    // 1. Backup of every item.
    m_backupNowButton = PreferencesKit::filledButton(QStringLiteral("Backup Now"), Colors::primary(),
                                                     QStringLiteral("backupNowButton"));
    auto* backupRow = PreferencesKit::settingRow(QStringLiteral("Backup All Items"), QString(), m_backupNowButton);
    backupRow->setObjectName(QStringLiteral("backupAllRow"));
    m_backupAllDescription = descriptionOf(backupRow);
    // The outcome of the last Backup Now, under the row's description.
    m_backupResult = PreferencesKit::label(QString(), Typography::body(), Colors::textPrimary(),
                                           QStringLiteral("backupResultLabel"), true);
    m_backupResult->hide();
    // The first item of the row's layout is expected to be the column of texts. If it is not a box
    // layout the cast gives null and the label is not placed in the row.
    if (auto* texts = qobject_cast<QBoxLayout*>(backupRow->layout()->itemAt(0)->layout()))
        texts->addWidget(m_backupResult);
    stack->addWidget(backupRow);
    // This group has no separator, since nothing stands above it. refresh() starts from it when it
    // decides which separators to show.
    m_firstGroup = {backupRow};
    // A group of rows under a line of its own.
    const auto addGroup = [this, stack](const QList<QWidget*>& rows) {
        // Each separator is stored with the rows below it, so that refresh() can hide it when
        // those rows are hidden or nothing above them shows. Rows added to the layout directly
        // would be left out of that reckoning.
        QWidget* separator = PreferencesKit::rowSeparator();
        stack->addWidget(separator);
        for (QWidget* row : rows)
            stack->addWidget(row);
        m_separatedGroups.append({separator, rows});
    };

    // The synced folder: on Linux choosing it is what signing in to the cloud drive is elsewhere, so it can be
    // chosen, changed and given up here, whether or not one is usable now.
    m_chooseFolderButton = PreferencesKit::filledButton(QStringLiteral("Choose Synced Folder..."), Colors::primary(),
                                                        QStringLiteral("chooseSyncedFolderButton"));
    m_clearFolderButton = PreferencesKit::filledButton(QStringLiteral("Stop Using"), Colors::error(),
                                                       QStringLiteral("stopUsingSyncedFolderButton"));
    auto* folderRow = PreferencesKit::settingRow(QStringLiteral("Synced Folder"), QString(),
                                                 buttonPair(m_chooseFolderButton, m_clearFolderButton));
    folderRow->setObjectName(QStringLiteral("syncedFolderRow"));
    m_folderDescription = descriptionOf(folderRow);
    addGroup({folderRow});

    // 3. Google Drive connection.
    m_connectButton = PreferencesKit::filledButton(QStringLiteral("Connect Google Drive"), Colors::primary(),
                                                   QStringLiteral("connectGoogleDriveButton"));
    m_disconnectButton = PreferencesKit::filledButton(QStringLiteral("Disconnect"), Colors::error(),
                                                      QStringLiteral("disconnectGoogleDriveButton"));
    auto* driveRow = PreferencesKit::settingRow(QStringLiteral("Google Drive Connection"), QString(),
                                                buttonPair(m_connectButton, m_disconnectButton));
    driveRow->setObjectName(QStringLiteral("googleDriveConnectionRow"));
    m_driveDescription = descriptionOf(driveRow);
    addGroup({driveRow});

    // 6. Recover Files, while a source can be reached.
    m_chooseSourceButton = PreferencesKit::filledButton(QStringLiteral("Choose Source"), Colors::accent(),
                                                        QStringLiteral("chooseSourceButton"));
    m_recoverRow = PreferencesKit::settingRow(QStringLiteral("Recover Files"),
                                              QStringLiteral("Restore files from backup using master password"),
                                              m_chooseSourceButton);
    m_recoverRow->setObjectName(QStringLiteral("recoverFilesRow"));
    addGroup({m_recoverRow});

    // 8 and 9. The status rows.
    auto* iCloudStatus = PreferencesKit::filledButton(QStringLiteral("Check Status"), Colors::bgBody(),
                                                      QStringLiteral("iCloudStatusButton"));
    m_iCloudStatusRow =
        PreferencesKit::settingRow(QStringLiteral("Synced Folder Status"),
                                   QStringLiteral("Check synced folder backup status and storage"), iCloudStatus);
    m_iCloudStatusRow->setObjectName(QStringLiteral("iCloudStatusRow"));
    auto* driveStatus = PreferencesKit::filledButton(QStringLiteral("Check Status"), Colors::bgBody(),
                                                     QStringLiteral("googleDriveStatusButton"));
    m_driveStatusRow =
        PreferencesKit::settingRow(QStringLiteral("Google Drive Status"),
                                   QStringLiteral("Check Google Drive connection and backup status"), driveStatus);
    m_driveStatusRow->setObjectName(QStringLiteral("googleDriveStatusRow"));
    addGroup({m_iCloudStatusRow, m_driveStatusRow});

    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // owner. The part before the first wait runs within the click, so the busy flag is set before
    // another click can arrive.
    connect(m_backupNowButton, &QPushButton::clicked, this, [this] { performUnifiedBackup(); });
    connect(m_chooseFolderButton, &QPushButton::clicked, this, [this] { chooseSyncedFolder(this, nullptr); });
    // An empty path gives the folder up. Nothing is refreshed here, because the valueChanged
    // connection below answers to the folder's key.
    connect(m_clearFolderButton, &QPushButton::clicked, this, [] { UbiquityContainer::setFolder(QString()); });
    connect(m_connectButton, &QPushButton::clicked, this, [this] { connectGoogleDrive(); });
    connect(m_disconnectButton, &QPushButton::clicked, this, [this] { disconnectGoogleDrive(); });
    connect(m_chooseSourceButton, &QPushButton::clicked, this, &BackupSection::showUnifiedRecoveryDialog);
    connect(iCloudStatus, &QPushButton::clicked, this, &BackupSection::checkiCloudStatus);
    connect(driveStatus, &QPushButton::clicked, this, &BackupSection::checkGoogleDriveStatus);
    connect(&GoogleDriveManager::shared(), &GoogleDriveManager::isAuthenticatedChanged, this, &BackupSection::refresh);
    // Only the three keys that change what this tab shows lead to a refresh; other settings are
    // ignored. The master password is not among them, as it is read afresh when a status or
    // recovery sheet needs it.
    connect(&SettingsStore::shared(), &SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == kEnableiCloudBackup || key == kEnableGoogleDriveBackup ||
            key == QLatin1String(UbiquityContainer::folderKey))
            refresh();
    });
    refresh();
}

// "iCloud" in the names of this class stands for the synced folder, which is what the user is
// shown in its place. Ready means that it can be used now, whether or not its backup is switched
// on.
bool BackupSection::iCloudReady() {
    return OstrevelManager::shared().isiCloudAvailable();
}

bool BackupSection::driveConnected() {
    return GoogleDriveManager::shared().isAuthenticated();
}

// Both the switch and a usable folder are needed. A switch left on while the folder is away counts
// as off here, so Backup Now skips that destination; the status sheet reads the bare switch
// instead.
bool BackupSection::iCloudBackupOn() {
    return SettingsStore::shared().boolValue(kEnableiCloudBackup, false) && iCloudReady();
}

// The same rule for Google Drive: switched on and signed in.
bool BackupSection::driveBackupOn() {
    return SettingsStore::shared().boolValue(kEnableGoogleDriveBackup, false) && driveConnected();
}

// With both backups on this gives "Backup all protected items to: Synced Folder, Google Drive".
// With none it says so and adds the hint for what can be reached now.
QString BackupSection::getBackupAllDescription() const {
    QStringList services;
    if (iCloudBackupOn())
        services << QStringLiteral("Synced Folder");
    if (driveBackupOn())
        services << QStringLiteral("Google Drive");
    if (services.isEmpty())
        return QStringLiteral("No backup services enabled. ") + turnOnHint(iCloudReady(), driveConnected());
    return QStringLiteral("Backup all protected items to: ") + services.join(QStringLiteral(", "));
}

// Tells apart three states: no folder chosen, a chosen one that gives no usable url at the moment,
// and a usable one. The unusable folder is still named, so the user can see which one to bring
// back or change.
QString BackupSection::syncedFolderDescription() {
    const QString folder = UbiquityContainer::configuredFolder();
    if (folder.isEmpty())
        return QStringLiteral("No synced folder is chosen.");
    if (!UbiquityContainer::url())
        return asRowsShow(folder) + QStringLiteral(" (cannot be used now: the folder is missing or cannot be written)");
    return asRowsShow(folder);
}

// The one place where the state of the tab is turned into what it shows. It asks the services anew
// and keeps nothing of its own, so it can be called at any time once the constructor has built the
// rows; code that changes a busy flag or m_revocationNote calls it afterwards.
void BackupSection::refresh() {
    const bool drive = driveConnected();
    const bool iCloud = iCloudReady();
    const bool folderChosen = !UbiquityContainer::configuredFolder().isEmpty();
    m_folderDescription->setText(syncedFolderDescription());
    // A reader is given the words without the marks that set the path off from them.
    m_folderDescription->setAccessibleName(PathElision::spoken(m_folderDescription->text()));
    m_chooseFolderButton->setText(folderChosen ? QStringLiteral("Change...")
                                               : QStringLiteral("Choose Synced Folder..."));
    // A reader says what the button shows.
    m_chooseFolderButton->setAccessibleName(m_chooseFolderButton->text());
    // Follows the choice and not the readiness, so a folder that has gone missing can still be
    // given up.
    m_clearFolderButton->setVisible(folderChosen);
    m_backupAllDescription->setText(getBackupAllDescription());
    m_backupNowButton->setEnabled(!m_backingUp);
    // A live connection comes before the note about an unconfirmed revocation, and the note before
    // the general invitation. A note left over from an earlier sign-out is thus not shown while
    // connected.
    if (drive)
        m_driveDescription->setText(QStringLiteral("Google Drive is connected and ready for backup operations."));
    else if (!m_revocationNote.isEmpty())
        m_driveDescription->setText(m_revocationNote);
    else
        m_driveDescription->setText(
            QStringLiteral("Connect your Google Drive account to enable backup functionality."));
    m_connectButton->setVisible(!drive);
    m_connectButton->setEnabled(!m_connecting);
    m_disconnectButton->setVisible(drive);
    m_recoverRow->setVisible(iCloud || drive);
    m_chooseSourceButton->setEnabled(!m_recovering);
    m_iCloudStatusRow->setVisible(iCloud);
    m_driveStatusRow->setVisible(drive);
    // No line stands alone: only between a group that shows a row and one above that does.
    const auto showsRow = [](const QList<QWidget*>& rows) {
        // isHidden() and not isVisible(): a child of a window that is not on screen yet is not
        // visible, and refresh() first runs in the constructor, where isVisible() would answer
        // false for each row and drop all the separators.
        return std::any_of(rows.cbegin(), rows.cend(), [](QWidget* row) { return !row->isHidden(); });
    };
    // Goes from top to bottom, `above` telling whether a row has been shown so far. With neither
    // source ready the recovery and status groups are hidden and their separators with them; with
    // only Google Drive connected both groups show, the status one through its single Drive row.
    bool above = showsRow(m_firstGroup);
    for (const auto& [separator, rows] : std::as_const(m_separatedGroups)) {
        const bool shows = showsRow(rows);
        separator->setVisible(above && shows);
        above = above || shows;
    }
}

void BackupSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Whether the synced folder can be reached is not announced: it is asked again whenever the tab shows.
    refresh();
}

// The hint for the tab's own description. It names only backups whose source is ready; with
// neither ready, the source has to be set up first, and "below" points at the rows further down
// the tab.
QString BackupSection::turnOnHint(bool iCloud, bool drive) {
    // The synced folder is chosen and Google Drive connected on this tab; their backups are switched on in Security.
    if (iCloud && drive)
        return QStringLiteral("Turn on Synced Folder Backup or Google Drive Backup in Settings > Security.");
    if (iCloud)
        return QStringLiteral("Turn on Synced Folder Backup in Settings > Security.");
    if (drive)
        return QStringLiteral("Turn on Google Drive Backup in Settings > Security.");
    return QStringLiteral("Choose a synced folder or connect Google Drive below, then turn on its backup in "
                          "Settings > Security.");
}

// The wording for the sheet that answers Backup Now. It is asked for only when neither backup is
// on, so a ready source here means that its switch is off.
QString BackupSection::nothingToBackUpText() {
    const bool iCloud = iCloudReady();
    const bool drive = driveConnected();
    if (iCloud && drive)
        return QStringLiteral("Turn on Synced Folder Backup or Google Drive Backup in Settings > Security, then "
                              "choose Backup Now again.");
    if (iCloud)
        return QStringLiteral("Turn on Synced Folder Backup in Settings > Security, then choose Backup Now again.");
    if (drive)
        return QStringLiteral("Turn on Google Drive Backup in Settings > Security, then choose Backup Now again.");
    return QStringLiteral("Choose a synced folder or connect Google Drive, then turn on its backup in Settings > "
                          "Security.");
}

// Backs up to each destination in turn, the synced folder first. A failure of one is noted and
// does not keep the other from running; the row then tells both outcomes, and the errors go to the
// caller as one report.
QCoro::Task<> BackupSection::performUnifiedBackup() {
    if (m_backingUp)
        co_return;
    // With no backup turned on there is nothing to do: say what to turn on rather than nothing at all.
    if (!iCloudBackupOn() && !driveBackupOn()) {
        ConfirmationDialogManager::shared().show(
            QStringLiteral("No Backup Is Turned On"), nothingToBackUpText(), QStringLiteral("OK"), QString(), false,
            false, [] {}, [] {});
        co_return;
    }
    // The widget may be deleted during a wait while the coroutine lives on. Its members are
    // touched again only after `self` is checked; what runs between the two backups uses locals
    // and shared objects, so the second backup goes ahead even if the tab is gone.
    QPointer<BackupSection> self(this);
    m_backingUp = true;
    // The result of the run before would otherwise stand there as if it were about this one.
    m_backupResult->hide();
    refresh();
    auto& engine = OstrevelManager::shared();
    // Each destination backs up the items listed when it starts, all of them or it fails.
    const qsizetype itemCount = engine.protectedItems().size();
    QStringList errors;
    QStringList reached;
    QStringList failed;
    // One advice for the whole report: the kind of its failures when they share one.
    std::optional<ErrorKind> kind;
    // To be called from within a catch block, as std::current_exception() is null outside one.
    const auto note = [&](const QString& service) {
        const std::exception_ptr error = std::current_exception();
        errors << service + messageOf(error);
        // The first failure sets the kind and a second one keeps it only if it is the same. Two
        // different kinds give ErrorKind::unknown, so that the advice for one failure is not given
        // for both.
        kind = !kind || *kind == errorKindOf(error) ? errorKindOf(error) : ErrorKind::unknown;
    };
    if (iCloudBackupOn()) {
        // Taken before the wait, so the result names the folder chosen at the start even if the
        // user changes it meanwhile.
        const QString folder = asRowsShow(UbiquityContainer::configuredFolder());
        try {
            co_await engine.backupAllToiCloud();
            reached << folder;
        } catch (...) {
            note(QStringLiteral("Synced Folder: "));
            failed << folder;
        }
    }
    // Asked now and not at the start: if Drive was disconnected or its backup switched off during
    // the first backup, it is skipped and counts neither as reached nor as failed.
    if (driveBackupOn()) {
        try {
            co_await engine.backupAllToGoogleDrive();
            reached << QStringLiteral("Google Drive");
        } catch (...) {
            note(QStringLiteral("Google Drive: "));
            failed << QStringLiteral("Google Drive");
        }
    }
    if (!self)
        co_return;
    // Cleared before refresh(), which enables Backup Now from this flag.
    m_backingUp = false;
    m_backupResult->setText(backupResultText(itemCount, reached, failed));
    m_backupResult->setAccessibleName(PathElision::spoken(m_backupResult->text()));
    m_backupResult->show();
    refresh();
    // One message with a line for each failed service, for example "Backup errors:", then "Synced
    // Folder: ..." and "Google Drive: ...".
    if (!errors.isEmpty() && m_reportError)
        m_reportError(QStringLiteral("Backup errors:\n") + errors.join(QLatin1Char('\n')),
                      kind.value_or(ErrorKind::unknown));
}

// Builds up to two sentences. With itemCount 1, "~/Sync" reached and "Google Drive" failed it
// gives "Backed up 1 item to ~/Sync. The backup to Google Drive failed." With both lists empty the
// text is empty.
QString BackupSection::backupResultText(qsizetype itemCount, const QStringList& reached, const QStringList& failed) {
    // The trailing underscore is needed, because `and` is an operator word in C++.
    const QString and_ = QStringLiteral(" and ");
    QStringList sentences;
    if (!reached.isEmpty()) {
        const QString items = itemCount == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(itemCount);
        sentences << QStringLiteral("Backed up ") + items + QStringLiteral(" to ") + reached.join(and_) +
                         QLatin1Char('.');
    }
    if (!failed.isEmpty())
        sentences << QStringLiteral("The backup to ") + failed.join(and_) + QStringLiteral(" failed.");
    return sentences.join(QLatin1Char(' '));
}

// Signs in to Google Drive. The flag keeps a second sign-in from starting while one is under way,
// and refresh() disables the button for as long as it is set.
QCoro::Task<> BackupSection::connectGoogleDrive() {
    if (m_connecting)
        co_return;
    QPointer<BackupSection> self(this);
    m_connecting = true;
    // A new attempt makes the note about the last sign-out out of date, whether or not it
    // succeeds.
    m_revocationNote.clear();
    refresh();
    // The error is kept until the flag is cleared and the tab refreshed, so the button works again
    // by the time the failure is reported.
    std::exception_ptr error;
    try {
        co_await GoogleDriveManager::shared().authenticate();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    m_connecting = false;
    refresh();
    if (error && m_reportError)
        m_reportError(messageOf(error), errorKindOf(error));
}

// Signs out and keeps a note if the revocation was not confirmed. The note stays in the row's
// description until the next connect or disconnect clears it.
QCoro::Task<> BackupSection::disconnectGoogleDrive() {
    QPointer<BackupSection> self(this);
    m_revocationNote.clear();
    const bool revoked = co_await GoogleDriveManager::shared().signOut();
    if (!self)
        co_return;
    // A new sign-in since then has a grant of its own.
    if (!revoked && !driveConnected())
        m_revocationNote = QStringLiteral("Disconnected, but Google did not confirm that it revoked this app's access. "
                                          "You can remove the access in your Google Account under Security, "
                                          "Third-party apps.");
    // Needed even if the sign-out has already caused a refresh through isAuthenticatedChanged,
    // since the note is set only after signOut() has returned.
    refresh();
}

// Lists the facts, then gives advice for the first step that is not done: the source, then the
// switch, then the master password. For a ready source, switched on, with 5 items and no master
// password, the lines read Yes, Yes, 5 and Not Set, and the advice is to set a master password.
QString BackupSection::statusText(bool iCloud, bool serviceReady, bool settingOn, qsizetype itemCount,
                                  bool hasMasterPassword) {
    QString text = iCloud ? QStringLiteral("Synced Folder Status:\n\n") : QStringLiteral("Google Drive Status:\n\n");
    text += (iCloud ? QStringLiteral("• Synced Folder Available: ") : QStringLiteral("• Google Drive Connected: ")) +
            yesNo(serviceReady) + QLatin1Char('\n');
    text += QStringLiteral("• Backup Enabled: ") + yesNo(settingOn) + QLatin1Char('\n');
    text += QStringLiteral("• Protected Items: ") + QString::number(itemCount) + QLatin1Char('\n');
    text += QStringLiteral("• Master Password: ") +
            (hasMasterPassword ? QStringLiteral("Set") : QStringLiteral("Not Set")) + QStringLiteral("\n\n");
    // The order matters: turning on a backup is of no use until its source is ready, so only the
    // earliest gap is named. The message that backup is active needs all three conditions.
    if (!serviceReady) {
        text += iCloud ? QStringLiteral("To enable synced folder backup:\n1. Choose a folder that your sync "
                                        "client keeps in the cloud in Settings > Backup\n2. Make sure the folder "
                                        "exists and can be written to\n3. Turn on Synced Folder Backup in Security "
                                        "settings")
                       : QStringLiteral("To enable Google Drive backup:\n1. Click 'Connect Google Drive' in Backup "
                                        "settings\n2. Sign in to your Google account\n3. Grant permission to access "
                                        "Google Drive\n4. Enable Google Drive backup");
    } else if (!settingOn) {
        text += iCloud ? QStringLiteral("Enable Synced Folder Backup in Security settings to automatically backup "
                                        "your protected files.")
                       : QStringLiteral("Enable Google Drive backup in Security settings to automatically backup "
                                        "your protected files.");
    } else if (!hasMasterPassword) {
        text += QStringLiteral("Set a master password in Security settings to enable file recovery.");
    } else {
        text += iCloud ? QStringLiteral("Synced folder backup is active! Use 'Recover Files' to restore your files "
                                        "with your master password. ✅")
                       : QStringLiteral("Google Drive backup is active! Use 'Recover Files' to restore your files "
                                        "with your master password. ✅");
    }
    return text;
}

// Passes the bare switch and not iCloudBackupOn(), which also asks for a usable folder. The sheet
// can then show "Available: No" next to "Backup Enabled: Yes", and so tell a missing folder from a
// switch that is off.
void BackupSection::checkiCloudStatus() {
    const QString text = statusText(true, iCloudReady(), SettingsStore::shared().boolValue(kEnableiCloudBackup, false),
                                    OstrevelManager::shared().protectedItems().size(),
                                    MasterPasswordManager::shared().hasMasterPassword());
    showStatus(QStringLiteral("Synced Folder Backup Status"), text);
}

void BackupSection::checkGoogleDriveStatus() {
    const QString text = statusText(
        false, driveConnected(), SettingsStore::shared().boolValue(kEnableGoogleDriveBackup, false),
        OstrevelManager::shared().protectedItems().size(), MasterPasswordManager::shared().hasMasterPassword());
    showStatus(QStringLiteral("Google Drive Backup Status"), text);
}

// Both status checks end here. The sheet only informs, so it offers no choices and is given no
// callback.
void BackupSection::showStatus(const QString& title, const QString& text) {
    NoticeSheet::Notice notice;
    notice.objectName = QStringLiteral("backupStatusSheet");
    notice.symbolName = QStringLiteral("info.circle.fill");
    notice.title = title;
    notice.details = text;
    NoticeSheet::present(notice, {});
}

// Lets the user pick a source and passes on to the recovery for it. The sources are asked again
// here, so one lost since the last refresh is not offered even though the row was still showing.
void BackupSection::showUnifiedRecoveryDialog() {
    if (m_recovering)
        return;
    enum Source { syncedFolder, googleDrive };
    NoticeSheet::Notice notice;
    notice.objectName = QStringLiteral("recoverySourceSheet");
    notice.symbolName = QStringLiteral("tray.and.arrow.down.fill");
    notice.title = QStringLiteral("Choose Recovery Source");
    notice.message = QStringLiteral("Select where to recover your files from:");
    notice.closeTitle = QStringLiteral("Cancel");
    // Runs in step with notice.choices: each choice added there has its source added here at the
    // same position. With only Google Drive connected, `offered` holds just googleDrive, and
    // choice 0 means Drive and not the synced folder.
    QList<Source> offered;
    if (iCloudReady()) {
        notice.choices.append({QStringLiteral("folder.fill"), QStringLiteral("Synced Folder"),
                               asRowsShow(UbiquityContainer::configuredFolder()),
                               QStringLiteral("syncedFolderSourceButton")});
        offered << syncedFolder;
    }
    if (driveConnected()) {
        notice.choices.append({QStringLiteral("icloud"), QStringLiteral("Google Drive"),
                               QStringLiteral("The backups this app uploaded to your Google Drive"),
                               QStringLiteral("googleDriveSourceButton")});
        offered << googleDrive;
    }
    QPointer<BackupSection> self(this);
    NoticeSheet::present(notice, [self, offered](int choice) {
        // The sheet may be answered after the tab is gone, with an index that stands for no
        // source, or when a recovery has started meanwhile. In each case nothing is begun.
        if (!self || choice < 0 || choice >= offered.size() || self->m_recovering)
            return;
        if (offered.at(choice) == syncedFolder)
            self->showRecoveryDialog();
        else
            self->showGoogleDriveRecoveryDialog();
    });
}

// Used for both sources. It reads the bare switch of the source in question, as the text tells the
// user whether that still has to be turned on.
void BackupSection::tellNoBackups(bool fromGoogleDrive) {
    NoticeSheet::Notice notice;
    notice.objectName = QStringLiteral("noBackupsSheet");
    notice.symbolName = QStringLiteral("info.circle.fill");
    notice.title = QStringLiteral("No Backups Yet");
    notice.message = noBackupsText(
        fromGoogleDrive, OstrevelManager::shared().syncedBackupFolder(),
        SettingsStore::shared().boolValue(fromGoogleDrive ? kEnableGoogleDriveBackup : kEnableiCloudBackup, false),
        MasterPasswordManager::shared().hasMasterPassword());
    NoticeSheet::present(notice, {});
}

// Says that there are no backups, then how there will be some: nothing more to do when the backup
// is on, else turn it on, with the master password mentioned only when none is set. `folder` is
// used for the synced folder alone and may be empty, in which case the place is left out.
QString BackupSection::noBackupsText(bool fromGoogleDrive, const QString& folder, bool backupOn,
                                     bool hasMasterPassword) {
    const QString service = fromGoogleDrive ? QStringLiteral("Google Drive") : QStringLiteral("Synced Folder");
    QString text = fromGoogleDrive ? QStringLiteral("There are no backups on Google Drive yet.")
                   : folder.isEmpty()
                       ? QStringLiteral("There are no backups in the synced folder yet.")
                       : QStringLiteral("There are no backups in the synced folder yet (%1).").arg(asRowsShow(folder));
    // In the branches below, the service name is put into the new sentence before it is appended.
    // A "%1" in the folder's name, already part of `text`, is therefore not taken for a place to
    // fill.
    if (backupOn)
        text += QStringLiteral(" Each item is backed up there as it is protected; Backup Now backs up every item at "
                               "once.");
    else if (hasMasterPassword)
        text += QStringLiteral(" Turn on %1 Backup in Settings > Security to back up each item there.").arg(service);
    else
        text += QStringLiteral(" Turn on %1 Backup in Settings > Security to back up each item there: it asks you to "
                               "set a master password first, which encrypts the backups.")
                    .arg(service);
    return text;
}

// Changes the flag and what depends on it together, so that Choose Source is disabled exactly
// while the flag is set.
void BackupSection::setRecovering(bool value) {
    m_recovering = value;
    refresh();
}

// The common end of both recoveries. It returns true only when there is a report to show;
// otherwise the user has been told the reason already. It works on members, so the caller must
// have checked that the widget still exists.
bool BackupSection::recoveryEnded(const std::exception_ptr& error, bool fromGoogleDrive) {
    // Done first, whatever the outcome, so that a failed recovery can be tried again.
    setRecovering(false);
    if (!error)
        return true;
    // No backup to recover is no failure: the user is told that there is none yet, and how there will be.
    if (foundNoBackups(error))
        tellNoBackups(fromGoogleDrive);
    else if (m_reportError)
        m_reportError(messageOf(error), errorKindOf(error));
    return false;
}

// Checks in order that there is something to recover and that a master password is stored, and
// only then asks for it. Each check that fails ends with a sheet of its own.
void BackupSection::showRecoveryDialog() {
    auto& engine = OstrevelManager::shared();
    // Nothing to recover: no password is asked for.
    if (!engine.hasBackupsInSyncedFolder()) {
        tellNoBackups(false);
        return;
    }
    // The backups can be opened only with the master password they were made with, checked against the one stored
    // here: with none stored there is none to ask for.
    auto& masterPassword = MasterPasswordManager::shared();
    // The absence of a master password counts only once the manager is ready. Before that the
    // password is asked for as usual, rather than telling the user that none is set.
    if (masterPassword.isReady() && !masterPassword.hasMasterPassword()) {
        NoticeSheet::Notice notice;
        notice.objectName = QStringLiteral("masterPasswordNeededSheet");
        notice.symbolName = QStringLiteral("lock.shield.fill");
        notice.title = QStringLiteral("Master Password Needed");
        notice.message = QStringLiteral("The backups in the synced folder are encrypted with the master password they "
                                        "were made with, and no master password is set on this computer. Set that "
                                        "master password in Settings > Security, then choose Recover Files again.");
        NoticeSheet::present(notice, {});
        return;
    }
    QPointer<BackupSection> self(this);
    RecoveryDialogManager::shared().show(
        [self](const QString& masterPassword) {
            if (self)
                self->runICloudRecovery(masterPassword);
        },
        [] {});
}

// The password is taken by value so that the coroutine has its own copy. A reference would point
// into the dialog's call, which may be over by the time the recovery resumes.
QCoro::Task<> BackupSection::runICloudRecovery(QString masterPassword) {
    QPointer<BackupSection> self(this);
    setRecovering(true);
    std::exception_ptr error;
    RecoveryReport report;
    try {
        report = co_await OstrevelManager::shared().recoverFromiCloud(masterPassword);
    } catch (...) {
        error = std::current_exception();
    }
    // Comes before the check of `self` and runs after success and failure alike: the dialog
    // belongs to a shared manager and has to be told of the end even if this tab is gone.
    RecoveryDialogManager::shared().complete();
    // The order of the two tests matters: recoveryEnded() is a member call and must not be reached
    // once the widget is deleted.
    if (!self || !recoveryEnded(error, false))
        co_return;
    NoticeSheet::present(recoveryNotice(report, false), {});
}

void BackupSection::showGoogleDriveRecoveryDialog() {
    listDriveBackupsThenAsk();
}

// Looks for backups on Drive, then asks for the password and hands it to runDriveRecovery().
// Unlike the check of the synced folder, the listing has to be waited for, so it has the busy flag
// and error handling of a recovery.
QCoro::Task<> BackupSection::listDriveBackupsThenAsk() {
    if (m_recovering)
        co_return;
    QPointer<BackupSection> self(this);
    // The backups are looked for first: with none there, no master password is asked for.
    setRecovering(true);
    std::exception_ptr error;
    bool found = false;
    try {
        found = !(co_await GoogleDriveManager::shared().listBackups()).isEmpty();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // Released before the password is asked for: cancelling that prompt calls an empty function,
    // so nothing would clear the flag afterwards. runDriveRecovery() sets it again once there is a
    // password.
    setRecovering(false);
    // A failed listing must be told apart from an empty one, because `found` is false in both
    // cases. Without this test a network error would be shown as "No Backups Yet".
    if (error) {
        if (m_reportError)
            m_reportError(messageOf(error), errorKindOf(error));
        co_return;
    }
    if (!found) {
        tellNoBackups(true);
        co_return;
    }
    // With no master password stored here (another computer), the one the backups were made with.
    const QString message =
        MasterPasswordManager::shared().hasMasterPassword()
            ? QStringLiteral("Enter your master password to recover files from Google Drive:")
            : QStringLiteral("Enter the master password your backups were made with to recover files from Google "
                             "Drive:");
    PasswordInputDialogManager::shared().show(
        QStringLiteral("Recover from Google Drive"), message, false,
        [self](const QString& masterPassword) {
            if (self)
                self->runDriveRecovery(masterPassword);
        },
        [] {});
}

// The counterpart of runICloudRecovery(), again with its own copy of the password. There is no
// dialog to complete here, as this prompt comes from a different manager.
QCoro::Task<> BackupSection::runDriveRecovery(QString masterPassword) {
    QPointer<BackupSection> self(this);
    setRecovering(true);
    std::exception_ptr error;
    RecoveryReport report;
    try {
        report = co_await OstrevelManager::shared().recoverFromGoogleDrive(masterPassword);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || !recoveryEnded(error, true))
        co_return;
    NoticeSheet::present(recoveryNotice(report, true), {});
}

// Turns a report into the result sheet, listing the recovered names one to a line. It claims
// success only when nothing failed and nothing was copied unchanged; a single entry in either list
// gives the warning instead.
NoticeSheet::Notice BackupSection::recoveryNotice(const RecoveryReport& report, bool fromGoogleDrive) {
    QStringList shownNames;
    for (const QString& name : RecoveryReport::fileNames(report.recovered))
        shownNames << VisiblePath::shown(name);
    NoticeSheet::Notice notice;
    notice.objectName = QStringLiteral("recoveryResultSheet");
    notice.details = shownNames.join(QLatin1Char('\n'));
    if (report.copiedUnchanged.isEmpty() && report.failures.isEmpty()) {
        // A backup may hold a folder: items, not files; and where they went, as the rows show paths.
        const qsizetype count = report.recovered.size();
        notice.symbolName = QStringLiteral("checkmark.circle.fill");
        notice.symbolColor = Colors::success();
        notice.title = QStringLiteral("Recovery Complete");
        // The three values are filled in by one call, so a "%" in the folder's path is not read as
        // another place. The source brings its own leading space: two items give "Recovered 2
        // items from Google Drive into ...", and for the synced folder the empty text leaves no
        // double space.
        notice.message =
            QStringLiteral("Recovered %1%2 into %3:")
                .arg(count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count),
                     fromGoogleDrive ? QStringLiteral(" from Google Drive") : QString(), asRowsShow(report.folder));
        return notice;
    }
    // Some backups were not recovered: the sheet says so rather than counting them as recovered.
    notice.symbolName = QStringLiteral("exclamationmark.triangle.fill");
    notice.symbolColor = Colors::warning();
    notice.title = QStringLiteral("Recovery Incomplete");
    // Ends in a colon because the names in notice.details follow it. They are the recovered ones
    // only; the rest is left to the summary.
    notice.message = report.summary() + QStringLiteral("\n\nRecovered into %1:").arg(asRowsShow(report.folder));
    return notice;
}

// Asks for a folder and stores it for the whole application. `parent` is the widget the chooser is
// opened for; `done` may be empty, as it is for the button on this tab, where the change of the
// setting brings the refresh.
void BackupSection::chooseSyncedFolder(QWidget* parent, std::function<void()> done) {
    FileDialogs::Options options;
    options.title = QStringLiteral("Choose Synced Folder");
    options.message = QStringLiteral("Choose a folder that your sync client keeps in the cloud. Cobaltwren writes its "
                                     "backups to Documents/CobaltWrenBackups inside it.");
    options.prompt = QStringLiteral("Choose");
    options.allowFiles = false;
    options.allowFolders = true;
    FileDialogs::shared().chooseItems(parent, options, [done = std::move(done)](const FileDialogs::Result& result) {
        // Leaves the folder chosen before as it is and does not call `done`, so a caller can take
        // that call to mean that a folder was picked. The test for an empty list also guards the
        // first() below.
        if (result.cancelled || result.error || result.paths.isEmpty())
            return;
        // Stored before `done` runs, so that the callback already finds the new folder in place.
        UbiquityContainer::setFolder(result.paths.first());
        if (done)
            done();
    });
}
