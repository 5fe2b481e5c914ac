#include "FakeAlerts.h"
#include "settings_test_support.h"

#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "engine/RecoveryBackupFormat.h"
#include "engine/backup/FakeDrive.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/RecoveryDialogManager.h"
#include "support/EngineFixture.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeFileDialogs.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestPasswords.h"
#include "ui/design/PathElision.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/settings/BackupSection.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QPushButton>

namespace {

const QString kRequired = QStringLiteral(
    "Master password is required for backup encryption. Please set a master password in Security settings first.");

class BackupSectionTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        alerts = FakeAlerts::install();
        dialogs = FakeFileDialogs::install();
        server.listen();
        server.setHandler(
            [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Reply::json(500, "{}"); });
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()});
        GoogleDriveManager::setClientConfigForTesting(GoogleDriveManager::ClientConfig{"", ""});
        await(GoogleDriveManager::shared().untilLoaded());
        EngineFixture::engine();
        section = new BackupSection([this](const QString& message) { errors << message; }, &window);
        section->show();
    }

    static void setSwitches(bool iCloud, bool drive) {
        SettingsStore::shared().setValue("enableiCloudBackup", iCloud);
        SettingsStore::shared().setValue("enableGoogleDriveBackup", drive);
    }

    QString description(const QString& row) const {
        return section->findChild<QWidget*>(row)->findChild<QLabel*>("rowDescription")->text();
    }
    bool visible(const QString& name) const { return section->findChild<QWidget*>(name)->isVisibleTo(section); }
    QPushButton* button(const QString& name) const { return section->findChild<QPushButton*>(name); }

    std::shared_ptr<FakeAlerts> alerts;
    std::shared_ptr<FakeFileDialogs> dialogs;
    std::shared_ptr<FakeDesktopServices> desktop = FakeDesktopServices::install();
    LoopbackHttpServer server;
    BackupSection* section = nullptr;
    QStringList errors;
};

TEST_F(BackupSectionTest, TheDescriptionNamesTheServicesThatAreOn) {
    struct Case {
        bool iCloudSwitch, iCloudReady, driveSwitch, driveConnected;
        QString text;
    };
    const QList<Case> cases = {
        // Nothing to turn on yet: the folder is chosen and the drive connected here, the switches are in Security.
        {true, false, true, false,
         "No backup services enabled. Choose a synced folder or connect Google Drive below, then turn on its backup "
         "in Settings > Security."},
        {false, true, false, true,
         "No backup services enabled. Turn on Synced Folder Backup or Google Drive Backup in Settings > Security."},
        {false, true, false, false, "No backup services enabled. Turn on Synced Folder Backup in Settings > Security."},
        {false, false, false, true, "No backup services enabled. Turn on Google Drive Backup in Settings > Security."},
        {false, false, true, true, "Backup all protected items to: Google Drive"},
        {true, true, false, false, "Backup all protected items to: Synced Folder"},
        {true, true, true, true, "Backup all protected items to: Synced Folder, Google Drive"},
    };
    for (const auto& c : cases) {
        setICloudAvailable(c.iCloudReady);
        setDriveConnected(c.driveConnected);
        setSwitches(c.iCloudSwitch, c.driveSwitch);
        EXPECT_EQ(section->getBackupAllDescription(), c.text);
        EXPECT_EQ(description("backupAllRow"), c.text);
        // The rows that depend on the services.
        EXPECT_EQ(visible("recoverFilesRow"), c.iCloudReady || c.driveConnected);
        EXPECT_EQ(visible("iCloudStatusRow"), c.iCloudReady);
        EXPECT_EQ(visible("googleDriveStatusRow"), c.driveConnected);
    }
}

TEST_F(BackupSectionTest, BackupNowReportsEachFailingServiceInOneSheet) {
    // An item protected while no master password exists: every backup of it fails.
    const QString path = TestEnvironment::scratch("items") + "/a.txt";
    TestEnvironment::writeFile(path, "alpha");
    EngineFixture::protect(path, kPassword);

    setSwitches(false, false);
    button("backupNowButton")->click();
    QTest::qWait(50);
    EXPECT_TRUE(errors.isEmpty()); // nothing on, nothing done
    auto& said = ConfirmationDialogManager::shared();
    ASSERT_TRUE(said.isPresented()); // but it says what to turn on
    said.confirm();

    setICloudAvailable(true);
    setDriveConnected(true);
    setSwitches(true, true);
    auto* result = section->findChild<QLabel*>("backupResultLabel");
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->isVisibleTo(section)); // nothing has run yet
    // The folder as every sheet and line shows a path (from "~", isolated from the sentence).
    const QString folder = VisiblePath::shown(PlatformPaths::fromHome(UbiquityContainer::configuredFolder()));
    ASSERT_TRUE(folder.startsWith(QStringLiteral("\u2068~/"))) << qPrintable(folder);
    button("backupNowButton")->click();
    EXPECT_FALSE(button("backupNowButton")->isEnabled()); // while it runs
    ASSERT_TRUE(eventually([&] { return !errors.isEmpty(); }, 30000));
    EXPECT_EQ(errors.takeFirst(), "Backup errors:\nSynced Folder: " + kRequired + "\nGoogle Drive: " + kRequired);
    EXPECT_TRUE(button("backupNowButton")->isEnabled());
    // The row says what the run did, failures included.
    EXPECT_TRUE(result->isVisibleTo(section));
    EXPECT_EQ(result->text(), "The backup to " + folder + " and Google Drive failed.");

    // With a master password the synced folder takes the backup; the refused upload is the one line.
    EngineFixture::openSession(kMaster);
    button("backupNowButton")->click();
    ASSERT_TRUE(eventually([&] { return !errors.isEmpty(); }, 30000));
    EXPECT_EQ(errors.takeFirst(), "Backup errors:\nGoogle Drive: Failed to upload file to Google Drive");
    EXPECT_EQ(result->text(), "Backed up 1 item to " + folder + ". The backup to Google Drive failed.");

    // All of it done: one line, nothing in the error sheet.
    setSwitches(true, false);
    button("backupNowButton")->click();
    ASSERT_TRUE(eventually([&] { return button("backupNowButton")->isEnabled(); }, 30000));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(result->text(), "Backed up 1 item to " + folder + ".");
    // A reader is given the words without the isolation marks.
    EXPECT_EQ(result->accessibleName(),
              "Backed up 1 item to " + PlatformPaths::fromHome(UbiquityContainer::configuredFolder()) + ".");
}

TEST(BackupResultLine, SaysHowManyItemsWentWhereAndWhatFailed) {
    struct Case {
        qsizetype items;
        QStringList reached, failed;
        QString text;
    };
    const Case cases[] = {
        {41, {"/home/u/Sync", "Google Drive"}, {}, "Backed up 41 items to /home/u/Sync and Google Drive."},
        {1, {"Google Drive"}, {}, "Backed up 1 item to Google Drive."},
        {0, {"/home/u/Sync"}, {}, "Backed up 0 items to /home/u/Sync."},
        {3,
         {"/home/u/Sync"},
         {"Google Drive"},
         "Backed up 3 items to /home/u/Sync. The backup to Google Drive failed."},
        {3, {}, {"/home/u/Sync"}, "The backup to /home/u/Sync failed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BackupSection::backupResultText(c.items, c.reached, c.failed), c.text);
}

// "Backup Now" with no backup on says which switch to turn on, or what to set up first, and backs nothing up.
TEST_F(BackupSectionTest, BackupNowWithNoBackupOnSaysWhatToTurnOn) {
    struct Case {
        bool iCloudSwitch, iCloudReady, driveSwitch, driveConnected;
        QString text;
    };
    const QList<Case> cases = {
        {false, true, false, false,
         "Turn on Synced Folder Backup in Settings > Security, then choose Backup Now again."},
        {false, false, false, true,
         "Turn on Google Drive Backup in Settings > Security, then choose Backup Now again."},
        {false, true, false, true,
         "Turn on Synced Folder Backup or Google Drive Backup in Settings > Security, then choose Backup Now again."},
        {true, false, true, false,
         "Choose a synced folder or connect Google Drive, then turn on its backup in Settings > Security."},
    };
    auto& sheet = ConfirmationDialogManager::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        setICloudAvailable(c.iCloudReady);
        setDriveConnected(c.driveConnected);
        setSwitches(c.iCloudSwitch, c.driveSwitch);
        button("backupNowButton")->click();
        ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
        EXPECT_EQ(sheet.title(), "No Backup Is Turned On");
        EXPECT_EQ(sheet.message(), c.text);
        EXPECT_EQ(sheet.confirmTitle(), "OK");
        EXPECT_FALSE(sheet.showCancelButton());
        sheet.confirm();
        EXPECT_TRUE(button("backupNowButton")->isEnabled());
        EXPECT_TRUE(errors.isEmpty());
    }
}

TEST_F(BackupSectionTest, ConnectAndDisconnectSwitchTheConnectionRow) {
    setDriveConnected(false);
    EXPECT_EQ(description("googleDriveConnectionRow"),
              "Connect your Google Drive account to enable backup functionality.");
    EXPECT_TRUE(visible("connectGoogleDriveButton"));
    EXPECT_FALSE(visible("disconnectGoogleDriveButton"));
    // No client configured: the sign-in fails and says where one goes.
    button("connectGoogleDriveButton")->click();
    ASSERT_TRUE(eventually([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors,
              QStringList{"No Google client is configured. Save your Google OAuth client (CLIENT_ID and "
                          "CLIENT_SECRET) in \u2068~/.config/cobaltwren/google.json\u2069, then connect again."});
    EXPECT_TRUE(desktop->openedUrls.isEmpty());
    EXPECT_TRUE(button("connectGoogleDriveButton")->isEnabled());

    setDriveConnected(true);
    EXPECT_EQ(description("googleDriveConnectionRow"), "Google Drive is connected and ready for backup operations.");
    EXPECT_TRUE(visible("disconnectGoogleDriveButton"));
    EXPECT_TRUE(visible("recoverFilesRow"));
    button("disconnectGoogleDriveButton")->click();
    EXPECT_FALSE(GoogleDriveManager::shared().isAuthenticated());
    EXPECT_TRUE(visible("connectGoogleDriveButton"));
    EXPECT_FALSE(visible("googleDriveStatusRow"));
}

TEST_F(BackupSectionTest, ADisconnectWhoseRevocationFailsSaysSo) {
    // The revocation's time-out at its real length: shrunk, a busy machine ends it before the service has answered.
    Clock realTime;
    ScopedClock scopedRealTime{realTime};
    const QString connectText = "Connect your Google Drive account to enable backup functionality.";
    const auto revocations = [this] {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.path() == "/revoke";
        return count;
    };
    // The fixture's service answers 500 to everything, the revocation too.
    setDriveConnected(true);
    button("disconnectGoogleDriveButton")->click();
    EXPECT_FALSE(GoogleDriveManager::shared().isAuthenticated());
    ASSERT_TRUE(eventually([&] { return description("googleDriveConnectionRow") != connectText; }));
    EXPECT_EQ(revocations(), 1);
    EXPECT_EQ(description("googleDriveConnectionRow"),
              "Disconnected, but Google did not confirm that it revoked this app's access. You can remove the access "
              "in your Google Account under Security, Third-party apps.");
    EXPECT_TRUE(visible("connectGoogleDriveButton"));
    // Connecting again puts the note away, whatever comes of it.
    button("connectGoogleDriveButton")->click();
    ASSERT_TRUE(eventually([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(description("googleDriveConnectionRow"), connectText);

    // A revocation the service confirms leaves nothing to say.
    server.setHandler([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Reply::json(200, "{}"); });
    setDriveConnected(true);
    button("disconnectGoogleDriveButton")->click();
    ASSERT_TRUE(eventually([&] { return revocations() == 2; }));
    QTest::qWait(200);
    EXPECT_EQ(description("googleDriveConnectionRow"), connectText);
}

TEST_F(BackupSectionTest, StatusAlertsGiveTheFirstAdviceThatApplies) {
    struct Case {
        bool iCloud, ready, setting, master;
        QString advice;
    };
    const QList<Case> cases = {
        {true, false, true, true,
         "To enable synced folder backup:\n1. Choose a folder that your sync client keeps in the cloud in Settings > "
         "Backup\n2. Make sure the folder exists and can be written to\n3. Turn on Synced Folder Backup in Security "
         "settings"},
        {true, true, false, true,
         "Enable Synced Folder Backup in Security settings to automatically backup your protected files."},
        {true, true, true, true,
         "Synced folder backup is active! Use 'Recover Files' to restore your files with your master password. ✅"},
        {false, true, true, false, "Set a master password in Security settings to enable file recovery."},
        {false, true, true, true,
         "Google Drive backup is active! Use 'Recover Files' to restore your files with your master password. ✅"},
    };
    for (const auto& c : cases) {
        const QString text = BackupSection::statusText(c.iCloud, c.ready, c.setting, 0, c.master);
        EXPECT_TRUE(text.endsWith("\n\n" + c.advice)) << text.toStdString();
    }
    EXPECT_EQ(BackupSection::statusText(true, true, true, 0, false),
              "Synced Folder Status:\n\n• Synced Folder Available: Yes\n• Backup Enabled: Yes\n• Protected Items: 0\n"
              "• Master Password: Not Set\n\nSet a master password in Security settings to enable file recovery.");

    // "Check Status" shows a sheet of the settings' own look, not a plain message box.
    setICloudAvailable(true);
    setDriveConnected(true);
    setSwitches(true, false);
    struct Shown {
        const char* button;
        QString title;
        QString part;
    };
    for (const Shown& status : {Shown{"iCloudStatusButton", "Synced Folder Backup Status", "• Backup Enabled: Yes\n"},
                                Shown{"googleDriveStatusButton", "Google Drive Backup Status",
                                      "• Google Drive Connected: Yes\n• Backup Enabled: No\n"}}) {
        SCOPED_TRACE(status.button);
        button(status.button)->click();
        SheetDialog* sheet = waitForSheet("backupStatusSheet");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), status.title);
        EXPECT_EQ(labelText(sheet, "titleLabel"), status.title);
        EXPECT_TRUE(labelText(sheet, "detailsLabel").contains(status.part))
            << qPrintable(labelText(sheet, "detailsLabel"));
        EXPECT_EQ(sheet->findChild<QPushButton*>("closeButton")->text(), "OK");
        press(sheet, "closeButton");
        EXPECT_TRUE(eventually([&] { return openSheets().isEmpty(); }));
    }
    EXPECT_TRUE(alerts->shown.isEmpty());
}

// "Choose Source" offers the sources that can be reached, on the settings' own look; each leads to its recovery, and
// Cancel (or Esc) to nothing.
TEST_F(BackupSectionTest, TheSourceSheetOffersTheSourcesThatCanBeReached) {
    // The listing's time-out at its real length: shrunk, a busy machine cuts it short.
    Clock realTime;
    ScopedClock scopedRealTime{realTime};
    EngineFixture::openSession(kMaster);
    setICloudAvailable(true);
    // A backup in the synced folder and one on Google Drive, so that each source has something to recover.
    TestEnvironment::writeFile(UbiquityContainer::configuredFolder() + "/Documents/CobaltWrenBackups/ITEM.backup",
                               "sealed");
    FakeDrive drive;
    drive.files.append({"1", "ITEM.backup", "sealed"});
    struct Case {
        bool iCloud, drive;
        QStringList choices;
        QString press; // a choice's object name, or "" for Cancel
        QString opens; // "iCloud", "Drive" or ""
    };
    const QList<Case> cases = {
        {true, true, {"syncedFolderSourceButton", "googleDriveSourceButton"}, "syncedFolderSourceButton", "iCloud"},
        {true, true, {"syncedFolderSourceButton", "googleDriveSourceButton"}, "googleDriveSourceButton", "Drive"},
        {true, true, {"syncedFolderSourceButton", "googleDriveSourceButton"}, "", ""},
        {true, false, {"syncedFolderSourceButton"}, "syncedFolderSourceButton", "iCloud"},
        {false, true, {"googleDriveSourceButton"}, "googleDriveSourceButton", "Drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.press + " " + c.choices.join(",")).toStdString());
        if (!c.iCloud)
            setICloudAvailable(false);
        setDriveConnected(c.drive);
        section->showUnifiedRecoveryDialog();
        SheetDialog* sheet = waitForSheet("recoverySourceSheet");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(labelText(sheet, "titleLabel"), "Choose Recovery Source");
        EXPECT_EQ(labelText(sheet, "messageLabel"), "Select where to recover your files from:");
        QStringList offered;
        for (auto* row : sheet->findChildren<ChoiceRow*>())
            offered << row->objectName();
        EXPECT_EQ(offered, c.choices);
        if (c.iCloud)
            EXPECT_EQ(sheet->findChild<ChoiceRow*>("syncedFolderSourceButton")->description(),
                      VisiblePath::shown(PathElision::homeRelative(UbiquityContainer::configuredFolder(),
                                                                   PlatformPaths::homeDirectory())));
        EXPECT_EQ(sheet->findChild<QPushButton*>("closeButton")->text(), "Cancel");
        press(sheet, c.press.isEmpty() ? QString("closeButton") : c.press);
        const auto opened = [] {
            return RecoveryDialogManager::shared().isPresented()        ? QString("iCloud")
                   : PasswordInputDialogManager::shared().isPresented() ? QString("Drive")
                                                                        : QString();
        };
        if (!c.opens.isEmpty())
            ASSERT_TRUE(eventually([&] { return !opened().isEmpty(); }, 30000));
        else
            QTest::qWait(50);
        EXPECT_EQ(opened(), c.opens);
        if (c.opens == "Drive")
            EXPECT_EQ(PasswordInputDialogManager::shared().message(),
                      "Enter your master password to recover files from Google Drive:");
        RecoveryDialogManager::shared().cancel();
        PasswordInputDialogManager::shared().cancel();
        EXPECT_TRUE(eventually([&] { return openSheets().isEmpty() && button("chooseSourceButton")->isEnabled(); }));
    }
    EXPECT_TRUE(alerts->shown.isEmpty());
}

// Recover Files where there is nothing to recover, or no master password to check the password against: no password is
// asked for, and the sheet says why and what brings backups about.
TEST_F(BackupSectionTest, RecoverFilesAsksForNoPasswordThatCannotBeUsed) {
    Clock realTime;
    ScopedClock scopedRealTime{realTime};
    await(MasterPasswordManager::shared().waitUntilReady());
    ASSERT_FALSE(MasterPasswordManager::shared().hasMasterPassword());
    setICloudAvailable(true);
    const QString folder =
        PathElision::homeRelative(UbiquityContainer::configuredFolder(), PlatformPaths::homeDirectory());

    // No master password, no backups (the folder of backups not made yet): "No Backups Yet".
    section->showRecoveryDialog();
    SheetDialog* none = waitForSheet("noBackupsSheet");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(RecoveryDialogManager::shared().isPresented());
    EXPECT_EQ(labelText(none, "titleLabel"), "No Backups Yet");
    EXPECT_EQ(labelText(none, "messageLabel"),
              "There are no backups in the synced folder yet (" +
                  VisiblePath::shown(folder + "/Documents/CobaltWrenBackups") +
                  "). Turn on Synced Folder Backup in Settings > Security to back up each item there: it asks you to "
                  "set a master password first, which encrypts the backups.");
    press(none, "closeButton");

    // Backups there (made under a master password this computer no longer has): nothing to check a password against.
    TestEnvironment::writeFile(UbiquityContainer::configuredFolder() + "/Documents/CobaltWrenBackups/ITEM.backup",
                               "sealed");
    section->showRecoveryDialog();
    SheetDialog* needed = waitForSheet("masterPasswordNeededSheet");
    ASSERT_NE(needed, nullptr);
    EXPECT_FALSE(RecoveryDialogManager::shared().isPresented());
    EXPECT_EQ(labelText(needed, "titleLabel"), "Master Password Needed");
    EXPECT_TRUE(labelText(needed, "messageLabel").contains("Set that master password in Settings > Security"));
    press(needed, "closeButton");

    // Google Drive with no backups: said before any password.
    FakeDrive drive;
    setDriveConnected(true);
    section->showGoogleDriveRecoveryDialog();
    SheetDialog* noDrive = waitForSheet("noBackupsSheet", 30000);
    ASSERT_NE(noDrive, nullptr);
    EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
    EXPECT_TRUE(labelText(noDrive, "messageLabel").startsWith("There are no backups on Google Drive yet."));
    press(noDrive, "closeButton");
    EXPECT_TRUE(eventually([&] { return button("chooseSourceButton")->isEnabled(); }));
    EXPECT_TRUE(errors.isEmpty());

    // With the master password set and the backup on, the words say how backups come about.
    EXPECT_EQ(BackupSection::noBackupsText(true, {}, true, true),
              "There are no backups on Google Drive yet. Each item is backed up there as it is protected; Backup Now "
              "backs up every item at once.");
    EXPECT_EQ(BackupSection::noBackupsText(true, {}, false, true),
              "There are no backups on Google Drive yet. Turn on Google Drive Backup in Settings > Security to back "
              "up each item there.");
}

TEST_F(BackupSectionTest, AnICloudRecoveryClosesTheSheetAndCountsTheFiles) {
    EngineFixture::openSession(kMaster);
    setICloudAvailable(true);
    setSwitches(true, false);
    const QString path = TestEnvironment::scratch("items") + "/a.txt";
    TestEnvironment::writeFile(path, "alpha");
    EngineFixture::protect(path, kPassword);

    section->showRecoveryDialog();
    ASSERT_TRUE(RecoveryDialogManager::shared().isPresented());
    RecoveryDialogManager::shared().recover(kMaster);
    ASSERT_TRUE(eventually([&] { return dialogs->isOpen(); }, 30000));
    EXPECT_FALSE(button("chooseSourceButton")->isEnabled());    // one recovery at a time
    EXPECT_TRUE(RecoveryDialogManager::shared().isPresented()); // the sheet stays while the panel is up
    const QString folder = TestEnvironment::scratch("recovered");
    dialogs->choose({folder});
    // The app's own sheet: one item (a backup may hold a folder), the folder it went into from "~", and its name.
    SheetDialog* result = waitForSheet("recoveryResultSheet", 30000);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(labelText(result, "titleLabel"), "Recovery Complete");
    EXPECT_EQ(labelText(result, "messageLabel"),
              "Recovered 1 item into \u2068" + PlatformPaths::fromHome(folder) + "\u2069:");
    EXPECT_TRUE(PlatformPaths::fromHome(folder).startsWith("~/"));
    EXPECT_EQ(labelText(result, "detailsLabel"), "\u2068a.txt\u2069");
    press(result, "closeButton");
    EXPECT_TRUE(alerts->shown.isEmpty());
    EXPECT_FALSE(RecoveryDialogManager::shared().isPresented());
    EXPECT_FALSE(RecoveryDialogManager::shared().isRecovering());
    EXPECT_EQ(TestEnvironment::readFile(folder + "/a.txt"), "alpha");

    // A backup sealed under an earlier master password is not counted as recovered.
    ProtectedItem earlier;
    earlier.id = "EARLIER-ITEM";
    earlier.originalName = "earlier.txt";
    TestEnvironment::writeFile(UbiquityContainer::configuredFolder() +
                                   "/Documents/CobaltWrenBackups/EARLIER-ITEM.backup",
                               RecoveryBackupFormat::createRecoveryBackupV1Data("earlier", "Older-pass-0", earlier));
    section->showRecoveryDialog();
    RecoveryDialogManager::shared().recover(kMaster);
    ASSERT_TRUE(eventually([&] { return dialogs->isOpen(); }, 30000));
    const QString again = TestEnvironment::scratch("again");
    dialogs->choose({again});
    SheetDialog* incomplete = waitForSheet("recoveryResultSheet", 30000);
    ASSERT_NE(incomplete, nullptr);
    EXPECT_EQ(labelText(incomplete, "titleLabel"), "Recovery Incomplete");
    EXPECT_EQ(labelText(incomplete, "messageLabel"),
              "Recovered 1 item. 1 backups could not be decrypted with this master password; they were copied "
              "unchanged:\n\u2068earlier.txt.backup\u2069\n\nRecovered into \u2068" +
                  PlatformPaths::fromHome(again) + "\u2069:");
    EXPECT_EQ(labelText(incomplete, "detailsLabel"), "\u2068a.txt\u2069");
    press(incomplete, "closeButton");
    EXPECT_FALSE(RecoveryDialogManager::shared().isPresented());

    // A wrong password closes the sheet and goes to the error sheet.
    section->showRecoveryDialog();
    RecoveryDialogManager::shared().recover("wrong");
    ASSERT_TRUE(eventually([&] { return !errors.isEmpty(); }, 30000));
    EXPECT_EQ(errors, QStringList{"Invalid master password"});
    EXPECT_FALSE(RecoveryDialogManager::shared().isPresented());
    EXPECT_TRUE(button("chooseSourceButton")->isEnabled());
}

// The Google Drive road through the settings window: the source alert, the password sheet, the destination panel,
// then an alert with the count and the names in the order listed. Backups this password cannot open are told apart;
// a run that recovers nothing, and every other failure, go to the window's error sheet.
TEST_F(BackupSectionTest, TheGoogleDriveRoadReportsThroughTheSettingsWindow) {
    // The network's time-outs at their real length: shrunk, a busy machine cuts uploads and downloads short.
    Clock realTime;
    ScopedClock scopedRealTime{realTime};
    FakeDrive drive;
    EngineFixture::openSession(kMaster);
    setICloudAvailable(false);
    setDriveConnected(true);
    setSwitches(false, true);
    for (const QString& name : {"c.txt", "a.txt", "b.txt"}) {
        if (!MasterPasswordManager::shared().isAuthenticated())
            await(MasterPasswordManager::shared().authenticate(kMaster));
        const QString path = TestEnvironment::scratch("items") + "/" + name;
        TestEnvironment::writeFile(path, name.toUtf8());
        EngineFixture::protect(path, kPassword);
    }
    ASSERT_EQ(drive.uploads(), 3);

    RefinedPreferencesModal* modal = openSettings();
    ASSERT_TRUE(eventually([&] { return modal->isVisible(); }));
    modal->setSelectedSection(PreferencesSectionType::backup);
    auto* chooseSource = child<QPushButton>(modal, "chooseSourceButton");
    ASSERT_NE(chooseSource, nullptr);
    ASSERT_TRUE(chooseSource->isVisible());

    // "Choose Source", its one source (Google Drive), the password typed into the sheet.
    const auto chooseDrive = [&] {
        alerts->shown.clear();
        QTest::mouseClick(chooseSource, Qt::LeftButton);
        SheetDialog* source = waitForSheet("recoverySourceSheet");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->findChildren<ChoiceRow*>().size(), 1);
        press(source, "googleDriveSourceButton");
    };
    const auto start = [&](const QString& password) {
        chooseDrive();
        SheetDialog* sheet = waitForSheet("passwordInputDialog");
        ASSERT_NE(sheet, nullptr);
        type(sheet, "passwordField", password);
        press(sheet, "confirmButton");
    };
    const auto recoverInto = [&](const QString& password, const QString& folder) {
        start(password);
        ASSERT_TRUE(eventually([&] { return dialogs->isOpen(); }, 30000));
        dialogs->choose({folder});
    };
    // The result's sheet: its title, its words and the names it lists, then closed.
    const auto result = [&]() -> QStringList {
        SheetDialog* sheet = waitForSheet("recoveryResultSheet", 30000);
        if (!sheet)
            return {};
        const QStringList said = {labelText(sheet, "titleLabel"), labelText(sheet, "messageLabel"),
                                  labelText(sheet, "detailsLabel")};
        press(sheet, "closeButton");
        return said;
    };

    const QString all = TestEnvironment::scratch("all");
    recoverInto(kMaster, all);
    EXPECT_EQ(result(),
              QStringList({"Recovery Complete",
                           "Recovered 3 items from Google Drive into \u2068" + PlatformPaths::fromHome(all) + "\u2069:",
                           "\u2068c.txt\u2069\n\u2068a.txt\u2069\n\u2068b.txt\u2069"}));
    EXPECT_TRUE(alerts->shown.isEmpty());
    EXPECT_FALSE(modal->showingError());
    EXPECT_EQ(TestEnvironment::readFile(all + "/a.txt"), "a.txt");
    EXPECT_TRUE(eventually([&] { return chooseSource->isEnabled(); }));

    // A backup sealed under an earlier master password is copied unchanged and said to be so.
    ProtectedItem earlier;
    earlier.id = "EARLIER-ITEM";
    earlier.originalName = "earlier.txt";
    drive.files.insert(1, {"earlier", "EARLIER-ITEM.backup",
                           RecoveryBackupFormat::createRecoveryBackupData("earlier", "Older-pass-0", earlier)});
    const QString some = TestEnvironment::scratch("some");
    recoverInto(kMaster, some);
    EXPECT_EQ(result(), QStringList({"Recovery Incomplete",
                                     "Recovered 3 items. 1 backups could not be decrypted with this master password; "
                                     "they were copied unchanged:\n\u2068EARLIER-ITEM.backup\u2069\n\nRecovered into "
                                     "\u2068" +
                                         PlatformPaths::fromHome(some) + "\u2069:",
                                     "\u2068c.txt\u2069\n\u2068a.txt\u2069\n\u2068b.txt\u2069"}));
    EXPECT_EQ(TestEnvironment::readFile(some + "/EARLIER-ITEM.backup"), drive.files[1].content);
    EXPECT_FALSE(modal->showingError());

    // A password that opens nothing reaches the error sheet, and no result alert.
    const QString message = "No items were recovered. 4 backups could not be decrypted with this master password; they "
                            "were copied unchanged:\n";
    recoverInto("Wrong-pass-9", TestEnvironment::scratch("failed"));
    SheetDialog* error = waitForSheet("errorDialog", 30000);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(modal->errorMessage().startsWith(message)) << modal->errorMessage().toStdString();
    EXPECT_TRUE(labelText(error, "errorMessageLabel").startsWith(message));
    EXPECT_TRUE(alerts->shown.isEmpty());
    press(error, "okButton");
    EXPECT_TRUE(eventually([&] { return !modal->showingError() && chooseSource->isEnabled(); }));

    // No backups at all: no password is asked for, and no error either: there are none yet.
    drive.files.clear();
    chooseDrive();
    SheetDialog* none = waitForSheet("noBackupsSheet", 30000);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
    EXPECT_FALSE(modal->showingError());
    press(none, "closeButton");
    EXPECT_TRUE(eventually([&] { return chooseSource->isEnabled(); }));
    modal->handleCloseAttempt();
}

// Security links to the Backup tab, which alone chooses the synced folder.
TEST_F(BackupSectionTest, TheSettingsWindowHoldsTheSectionAndChoosesTheSyncedFolder) {
    setICloudAvailable(false);
    RefinedPreferencesModal* modal = openSettings();
    auto* slot = modal->backupSectionSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot->findChild<BackupSection*>(), nullptr);
    modal->setSelectedSection(PreferencesSectionType::security);
    auto* link = modal->findChild<QPushButton*>("openICloudSettingsButton");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), "Open Backup Settings");
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(modal->selectedSection(), PreferencesSectionType::backup);
    EXPECT_FALSE(dialogs->isOpen());
    QTest::mouseClick(slot->findChild<QPushButton*>("chooseSyncedFolderButton"), Qt::LeftButton);
    ASSERT_TRUE(dialogs->isOpen());
    EXPECT_FALSE(dialogs->requests.last().allowFiles);
    const QString folder = TestEnvironment::scratch("MySync");
    dialogs->choose({folder});
    EXPECT_EQ(UbiquityContainer::configuredFolder(), folder);
    EXPECT_TRUE(OstrevelManager::shared().isiCloudAvailable());
    modal->handleCloseAttempt();
}

// On Linux the synced folder is chosen here, as signing in to the cloud drive is elsewhere: it can be chosen,
// changed, and given up, and the tab and the engine follow at once.
TEST_F(BackupSectionTest, TheSyncedFolderIsChosenChangedAndClearedOnTheTab) {
    struct State {
        QString folder; // as set; empty: none
        bool usable;
    };
    const auto expectState = [&](const State& state, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(UbiquityContainer::configuredFolder(), state.folder);
        EXPECT_EQ(OstrevelManager::shared().isiCloudAvailable(), state.usable);
        // The folder as the rows show paths: from "~".
        const QString shown =
            VisiblePath::shown(PathElision::homeRelative(state.folder, PlatformPaths::homeDirectory()));
        EXPECT_TRUE(state.folder.isEmpty() || shown.startsWith(QStringLiteral("\u2068~/")));
        EXPECT_EQ(description("syncedFolderRow"),
                  state.folder.isEmpty() ? QString("No synced folder is chosen.")
                  : state.usable         ? shown
                                         : shown + " (cannot be used now: the folder is missing or cannot be written)");
        // A reader is given the same words without the marks that set the path off.
        const QString spoken =
            QAccessible::queryAccessibleInterface(
                section->findChild<QWidget*>("syncedFolderRow")->findChild<QLabel*>("rowDescription"))
                ->text(QAccessible::Name);
        EXPECT_EQ(spoken, PathElision::spoken(description("syncedFolderRow")));
        EXPECT_FALSE(spoken.contains(QChar(0x2068)) || spoken.contains(QChar(0x2069))) << spoken.toStdString();
        EXPECT_EQ(button("chooseSyncedFolderButton")->text(),
                  state.folder.isEmpty() ? "Choose Synced Folder..." : "Change...");
        EXPECT_TRUE(visible("chooseSyncedFolderButton"));
        EXPECT_EQ(visible("stopUsingSyncedFolderButton"), !state.folder.isEmpty());
        EXPECT_EQ(visible("iCloudStatusRow"), state.usable);
        EXPECT_EQ(visible("recoverFilesRow"), state.usable);
    };
    setICloudAvailable(false);
    setDriveConnected(false);
    expectState({"", false}, "none chosen");

    const QString first = TestEnvironment::scratch("SyncA");
    button("chooseSyncedFolderButton")->click();
    ASSERT_TRUE(dialogs->isOpen());
    EXPECT_FALSE(dialogs->requests.last().allowFiles);
    dialogs->choose({first});
    expectState({first, true}, "chosen");

    const QString second = TestEnvironment::scratch("SyncB");
    button("chooseSyncedFolderButton")->click();
    dialogs->choose({second});
    expectState({second, true}, "changed");
    button("chooseSyncedFolderButton")->click();
    dialogs->cancel();
    expectState({second, true}, "change cancelled");

    // The folder gone (an unmounted disk): still set, no longer usable, and the row says so.
    ASSERT_TRUE(QDir(second).removeRecursively());
    section->refresh();
    expectState({second, false}, "gone");

    button("stopUsingSyncedFolderButton")->click();
    expectState({"", false}, "cleared");
}

// With no synced folder and Google Drive signed out, the settings window still lists the Backup tab, and its
// Connect button can be pressed.
TEST_F(BackupSectionTest, WithNothingSetUpTheBackupTabAndItsConnectButtonAreReachable) {
    setICloudAvailable(false);
    setDriveConnected(false);
    RefinedPreferencesModal* modal = openSettings();
    ASSERT_TRUE(tabNames(modal).contains("tab_backup"));
    QTest::mouseClick(child<QAbstractButton>(modal, "tab_backup"), Qt::LeftButton);
    auto* backup = child(modal, "backupSection");
    ASSERT_TRUE(eventually([&] { return backup->isVisible(); }));
    auto* connect = child<QPushButton>(backup, "connectGoogleDriveButton");
    EXPECT_TRUE(connect->isVisible());
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_TRUE(child(backup, "chooseSyncedFolderButton")->isVisible());
    EXPECT_EQ(child<QLabel>(child(backup, "syncedFolderRow"), "rowDescription")->text(), "No synced folder is chosen.");
    modal->handleCloseAttempt();
}

} // namespace
