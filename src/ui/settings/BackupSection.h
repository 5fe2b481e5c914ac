#pragma once

#include "engine/RecoveryReport.h"
#include "platform/base/AppError.h"
#include "ui/dialogs/NoticeSheet.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;

// The Backup tab: back up every item to the services that are on, choose, change or stop using the synced folder,
// connect and disconnect Google Drive, check each service, and recover every backed-up file ("Recover Files"). Failures
// go to the settings window's error sheet through `reportError`; status and the choice of source in sheets, recovery
// results in alerts. "Backup Now", "Connect Google Drive" and "Choose Source" are disabled while their task runs.
// Recover Files asks for no master password where there is nothing to recover, or no master password to check.
class BackupSection : public QWidget {
    Q_OBJECT
public:
    explicit BackupSection(std::function<void(const QString&)> reportError, QWidget* parent = nullptr);
    // With the kind of each failure, for the advice shown with it.
    explicit BackupSection(std::function<void(const QString&, ErrorKind)> reportError, QWidget* parent = nullptr);

    QString getBackupAllDescription() const;
    QCoro::Task<> performUnifiedBackup();
    void checkiCloudStatus();
    void checkGoogleDriveStatus();
    void showUnifiedRecoveryDialog();
    void showRecoveryDialog();
    void showGoogleDriveRecoveryDialog();

    // Conditions, evaluated afresh at each use.
    static bool iCloudReady();
    static bool driveConnected();
    static bool iCloudBackupOn();
    static bool driveBackupOn();

    // What "Backup Now" says when no backup is turned on: which switch to turn on, or what to set up first.
    static QString nothingToBackUpText();
    // The row's line after "Backup Now": the items backed up and where to, and the destinations that failed.
    static QString backupResultText(qsizetype itemCount, const QStringList& reached, const QStringList& failed);
    // What "No Backups Yet" says: that there is none at the source yet, and how there will be.
    static QString noBackupsText(bool fromGoogleDrive, const QString& folder, bool backupOn, bool hasMasterPassword);
    // The status sheets' text.
    static QString statusText(bool iCloud, bool serviceReady, bool settingOn, qsizetype itemCount,
                              bool hasMasterPassword);

    // What "Choose Synced Folder..." and the synced-folder row's button do: a folder chooser whose answer becomes
    // the synced folder. `done` (may be empty) runs after a folder was chosen.
    static void chooseSyncedFolder(QWidget* parent, std::function<void()> done);
    // The synced-folder row's description: the folder, whether it can be used now, or that none is chosen.
    static QString syncedFolderDescription();

    // The alert that ends a recovery that recovered files: the count (and, from Google Drive, the names); backups
    // copied unchanged or not recovered are told apart from the recovered files.
    // The sheet that says what a recovery did: how many items it recovered, into which folder, and their names; what
    // it could not recover, when anything.
    static NoticeSheet::Notice recoveryNotice(const RecoveryReport& report, bool fromGoogleDrive);

    // Lays the rows out again from the current state.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the Backup All row's description adds when no backup is on: what to set up here or turn on in Security.
    static QString turnOnHint(bool iCloud, bool drive);
    QCoro::Task<> connectGoogleDrive();
    // Signs out; when the service did not confirm that it revoked the grant, the connection row says so.
    QCoro::Task<> disconnectGoogleDrive();
    QCoro::Task<> runICloudRecovery(QString masterPassword);
    QCoro::Task<> runDriveRecovery(QString masterPassword);
    QCoro::Task<> listDriveBackupsThenAsk();
    void setRecovering(bool value);
    // The end of a recovery: the row enabled again, a failure shown in the window's error sheet (no backup found:
    // "No Backups Yet"). True on success.
    bool recoveryEnded(const std::exception_ptr& error, bool fromGoogleDrive);
    void tellNoBackups(bool fromGoogleDrive);
    static void showStatus(const QString& title, const QString& text);

    std::function<void(const QString&, ErrorKind)> m_reportError;
    QLabel* m_backupAllDescription;
    QLabel* m_backupResult;
    QLabel* m_folderDescription;
    QPushButton* m_chooseFolderButton;
    QPushButton* m_clearFolderButton;
    QPushButton* m_backupNowButton;
    QLabel* m_driveDescription;
    QPushButton* m_connectButton;
    QPushButton* m_disconnectButton;
    QWidget* m_recoverRow;
    // A line above each group of rows after the first; it shows only between groups that show rows.
    QList<std::pair<QWidget*, QList<QWidget*>>> m_separatedGroups;
    QList<QWidget*> m_firstGroup;
    QPushButton* m_chooseSourceButton;
    QWidget* m_iCloudStatusRow;
    QWidget* m_driveStatusRow;
    bool m_backingUp = false;
    bool m_connecting = false;
    bool m_recovering = false;
    // Shown in the connection row while signed out after a sign-out whose revocation was not confirmed.
    QString m_revocationNote;
};
