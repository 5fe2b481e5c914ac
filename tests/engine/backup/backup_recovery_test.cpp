#include "FakeDrive.h"

#include "engine/GoogleDriveManager.h"
#include "engine/OstrevelError.h"
#include "engine/RecoveryBackupFormat.h"
#include "engine/StorageLayout.h"
#include "platform/Crypto.h"
#include "platform/FaultPoints.h"
#include "platform/SettingsStore.h"
#include "platform/UbiquityContainer.h"
#include "support/EngineFixture.h"
#include "support/FakeFileDialogs.h"
#include "support/FaultLoop.h"
#include "support/LegacyItems.h"

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

const QString kMaster = QStringLiteral("Master-pass-1");
const QString kItemPassword = QStringLiteral("Item-pass-1");

QString failureOf(QCoro::Task<> task) {
    try {
        await(std::move(task));
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The engine with a master password, a synced folder and the switches as given.
struct Backups {
    explicit Backups(bool iCloud = true, bool drive = false, bool withMaster = true) {
        if (withMaster)
            openSession(kMaster);
        syncedFolder = TestEnvironment::scratch("Synced");
        UbiquityContainer::setFolder(syncedFolder);
        SettingsStore::shared().setValue("enableiCloudBackup", iCloud);
        SettingsStore::shared().setValue("enableGoogleDriveBackup", drive);
        engine();
    }

    QString backupFolder() const { return syncedFolder + "/Documents/CobaltWrenBackups"; }

    // Protects a new file with `content` (a new master-password session first, as the gate would ask).
    ProtectedItem protectFile(const QString& name, const QByteArray& content) {
        if (MasterPasswordManager::shared().hasMasterPassword() && !MasterPasswordManager::shared().isAuthenticated())
            await(MasterPasswordManager::shared().authenticate(kMaster));
        const QString path = TestEnvironment::scratch("items") + "/" + name;
        TestEnvironment::writeFile(path, content);
        return protect(path, kItemPassword);
    }

    // Runs a recovery, answering the destination panel with `folder` (empty: cancel).
    template <typename Start> QStringList recover(Start start, const QString& folder, QString* failure = nullptr) {
        QStringList written;
        const auto task = [&]() -> QCoro::Task<> { written = co_await start(); };
        Running running;
        track(task(), running);
        eventually([&] { return running.done || dialogs->isOpen(); }, 30000);
        if (dialogs->isOpen()) {
            if (folder.isEmpty())
                dialogs->cancel();
            else
                dialogs->choose({folder});
        }
        eventually([&] { return running.done; }, 60000);
        if (failure)
            *failure = messageOf(running.error);
        else
            EXPECT_EQ(messageOf(running.error), "");
        return written;
    }

    QString syncedFolder;
    std::shared_ptr<FakeFileDialogs> dialogs = FakeFileDialogs::install();
};

// ---------------------------------------------------------------------------------------------------------------
// Backups

TEST(Backups, WithoutAMasterPasswordNothingIsBackedUpAndProtectSucceeds) {
    Backups backups(true, true, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem item = backups.protectFile("a.txt", "alpha");
    EXPECT_FALSE(QFileInfo::exists(backups.backupFolder() + "/" + item.id + ".backup"));
    EXPECT_EQ(drive.uploads(), 0);
    const QString required = "Master password is required for backup encryption. Please set a master password in "
                             "Security settings first.";
    EXPECT_EQ(failureOf(engine().backupToiCloud(item.id)), required);
    EXPECT_EQ(failureOf(engine().backupToGoogleDrive(item.id)), required);
    EXPECT_EQ(failureOf(engine().backupAllToiCloud()), required);
}

TEST(Backups, WithoutTheSyncedFolderTheAutomaticStepIsSkippedAndTheRunFails) {
    Backups backups;
    EXPECT_EQ(failureOf(engine().backupAllToiCloud()), ""); // nothing to do
    const QString notAvailable = "No synced folder is chosen. Choose one in Settings > Backup.";
    // Unset, missing, or not a folder: not available.
    for (const QString& folder : {QString(), backups.syncedFolder + "/gone", backups.syncedFolder + "/file"}) {
        TestEnvironment::writeFile(backups.syncedFolder + "/file", "x");
        UbiquityContainer::setFolder(folder);
        EXPECT_FALSE(engine().isiCloudAvailable()) << folder.toStdString();
    }
    const ProtectedItem item = backups.protectFile("a.txt", "alpha");
    EXPECT_FALSE(QDir(backups.syncedFolder + "/Documents").exists());
    EXPECT_EQ(failureOf(engine().backupAllToiCloud()), notAvailable);
    UbiquityContainer::setFolder(backups.syncedFolder);
    EXPECT_TRUE(engine().isiCloudAvailable());
    SettingsStore::shared().setValue("enableiCloudBackup", false);
    EXPECT_EQ(failureOf(engine().backupToiCloud(item.id)), "Synced folder backup is not enabled");
    EXPECT_EQ(failureOf(engine().backupToiCloud("NO-SUCH-ID")), "Synced folder backup is not enabled");
    SettingsStore::shared().setValue("enableiCloudBackup", true);
    EXPECT_EQ(failureOf(engine().backupToiCloud("NO-SUCH-ID")), "The selected file or folder could not be found.");
}

TEST(Backups, SignedInWithTheDriveSwitchOffUploadsNothing) {
    Backups backups(false, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    backups.protectFile("a.txt", "alpha");
    EXPECT_EQ(drive.uploads(), 0);
    SettingsStore::shared().setValue("enableGoogleDriveBackup", true);
    const ProtectedItem item = backups.protectFile("b.txt", "bravo");
    ASSERT_EQ(drive.uploads(), 1);
    EXPECT_EQ(drive.files.first().name, item.id + ".backup");
    // Signed out: the switch alone uploads nothing, and the explicit run fails on its first item.
    GoogleDriveManager::shared().setAuthenticatedForTesting(false);
    backups.protectFile("c.txt", "charlie");
    EXPECT_EQ(drive.uploads(), 1);
    EXPECT_EQ(failureOf(engine().backupAllToGoogleDrive()), "Not authenticated with Google Drive");
}

TEST(Backups, RepeatedBackupsKeepOneSyncedFileAndAddDriveFiles) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem item = backups.protectFile("a.txt", "alpha");
    EXPECT_EQ(failureOf(engine().backupToiCloud(item.id)), "");
    EXPECT_EQ(failureOf(engine().backupToGoogleDrive(item.id)), "");
    EXPECT_EQ(entriesOf(backups.backupFolder()), QStringList{item.id + ".backup"});
    ASSERT_EQ(drive.files.size(), 2); // the automatic one and this one
    EXPECT_EQ(drive.files[0].name, drive.files[1].name);
    EXPECT_NE(drive.files[0].content, drive.files[1].content);
    for (const auto& file : drive.files) {
        EXPECT_TRUE(file.content.startsWith("RECOV2  "));
        const auto payload = RecoveryBackupFormat::decryptBackupPayload(file.content, kMaster);
        EXPECT_EQ(payload.fileData, "alpha");
        EXPECT_EQ(payload.metadata, item.id + ":a.txt");
    }
    const QByteArray stored = TestEnvironment::readFile(backups.backupFolder() + "/" + item.id + ".backup");
    EXPECT_TRUE(stored.startsWith("RECOVERY"));
    EXPECT_EQ(RecoveryBackupFormat::decryptBackupPayload(stored, kMaster).fileData, "alpha");
    // A failed upload reaches the explicit run.
    drive.failUploads = true;
    EXPECT_EQ(failureOf(engine().backupAllToGoogleDrive()), "Failed to upload file to Google Drive");
    // No staging folder is left beside the container.
    for (const QString& name : entriesOf(QFileInfo(item.containerPath).absolutePath()))
        EXPECT_FALSE(name.startsWith(".cobaltwren-staging-")) << name.toStdString();
}

TEST(Backups, AFolderIsBackedUpAsItsArchive) {
    Backups backups;
    const QString folder = TestEnvironment::scratch("items") + "/Photos";
    TestEnvironment::writeFile(folder + "/one.txt", "first");
    TestEnvironment::writeFile(folder + "/sub/two.txt", "second");
    const ProtectedItem item = protect(folder, kItemPassword);
    const QByteArray backup = TestEnvironment::readFile(backups.backupFolder() + "/" + item.id + ".backup");
    const auto payload = RecoveryBackupFormat::decryptBackupPayload(backup, kMaster);
    EXPECT_EQ(payload.metadata, item.id + ":Photos");
    // A tar archive whose one top-level entry is the folder: its first header names it.
    EXPECT_TRUE(payload.fileData.startsWith("Photos/")) << payload.fileData.left(100).constData();
    EXPECT_EQ(payload.fileData.mid(257, 5), "ustar");
    EXPECT_TRUE(payload.fileData.contains("second"));
}

TEST(Backups, AFailingWriteKeepsThePreviousBackupByteForByte) {
    Backups backups;
    const ProtectedItem item = backups.protectFile("a.txt", QByteArray(3 << 20, 'a'));
    const QString path = backups.backupFolder() + "/" + item.id + ".backup";
    const QByteArray before = TestEnvironment::readFile(path);
    ASSERT_FALSE(before.isEmpty());
    // Every step of a backup fails in turn: the folder holds one complete backup of the item, the last good one
    // byte for byte unless the failure came after the new one had taken its place (the folder's flush).
    int replaced = 0;
    const int steps = failAtEveryStep(
        [&] { await(engine().backupToiCloud(item.id)); },
        [&](int step) {
            const QByteArray now = TestEnvironment::readFile(path);
            replaced += now != before;
            EXPECT_EQ(RecoveryBackupFormat::decryptBackupPayload(now, kMaster).fileData, QByteArray(3 << 20, 'a'))
                << step;
            EXPECT_EQ(entriesOf(backups.backupFolder()), QStringList{item.id + ".backup"}) << step;
        });
    EXPECT_LE(replaced, 1);
    EXPECT_GE(steps, 4);
    EXPECT_EQ(failureOf(engine().backupToiCloud(item.id)), "");
    EXPECT_NE(TestEnvironment::readFile(path), before);
}

// Each kind of item goes to Drive as its content: a container's plaintext and an older item's file are sealed while
// they are sent; an older folder's archive, whose length is known only once made, is staged first.
TEST(Backups, EveryKindOfItemReachesDriveAsItsContent) {
    const ProtectedItem oldFile = LegacyItems::file("old.txt", "legacy file");
    const ProtectedItem oldFolder = LegacyItems::folder("Old Folder", {{"sub/b.txt", "legacy b"}});
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode({oldFile, oldFolder}));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());

    Backups backups(false, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const QString folderPath = TestEnvironment::scratch("items") + "/Photos";
    TestEnvironment::writeFile(folderPath + "/one.txt", "first");
    const ProtectedItem folder = protect(folderPath, kItemPassword);
    const QByteArray large(5 << 20, 'f'); // several of the container's blocks
    const ProtectedItem file = backups.protectFile("a.bin", large);

    struct Case {
        ProtectedItem item;
        std::function<bool(const QByteArray&)> isContent;
    };
    const Case cases[] = {
        {file, [&](const QByteArray& content) { return content == large; }},
        {folder, [](const QByteArray& content) { return content.startsWith("Photos/") && content.contains("first"); }},
        {oldFile, [](const QByteArray& content) { return content == "legacy file"; }},
        {oldFolder,
         [](const QByteArray& content) { return content.mid(257, 5) == "ustar" && content.contains("legacy b"); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(failureOf(engine().backupToGoogleDrive(c.item.id)), "") << c.item.originalName.toStdString();
        ASSERT_FALSE(drive.files.isEmpty());
        EXPECT_EQ(drive.files.last().name, c.item.id + ".backup");
        const auto payload = RecoveryBackupFormat::decryptBackupPayload(drive.files.last().content, kMaster);
        EXPECT_EQ(payload.metadata, c.item.id + ":" + c.item.originalName);
        EXPECT_TRUE(c.isContent(payload.fileData)) << c.item.originalName.toStdString();
    }
    EXPECT_EQ(drive.uploads(), 4);
    for (const QString& name : entriesOf(StorageLayout::secureStorageDirectory()))
        EXPECT_FALSE(name.startsWith(".cobaltwren-staging-")) << name.toStdString();
}

// The container's plaintext streams into the backup before its tag is checked: when the tag then fails, neither
// road keeps what it wrote, and the previous backups stay as they were.
TEST(Backups, AContainerWhoseTagFailsKeepsNoNewBackup) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem item = backups.protectFile("a.bin", QByteArray(5 << 20, 'a'));
    const QString path = backups.backupFolder() + "/" + item.id + ".backup";
    const QByteArray before = TestEnvironment::readFile(path);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_EQ(drive.uploads(), 1);

    QByteArray container = TestEnvironment::readFile(item.containerPath);
    container[container.size() - 1] = char(container[container.size() - 1] ^ 0x01);
    TestEnvironment::writeFile(item.containerPath, container);
    const QStringList besideContainer = entriesOf(QFileInfo(item.containerPath).absolutePath());

    const QString failure = CryptoError::authenticationFailure().message();
    EXPECT_EQ(failureOf(engine().backupToiCloud(item.id)), failure);
    EXPECT_EQ(failureOf(engine().backupToGoogleDrive(item.id)), failure);
    EXPECT_TRUE(TestEnvironment::readFile(path) == before);
    EXPECT_EQ(entriesOf(backups.backupFolder()), QStringList{item.id + ".backup"});
    EXPECT_EQ(drive.uploads(), 1);
    EXPECT_EQ(entriesOf(QFileInfo(item.containerPath).absolutePath()), besideContainer);
}

// ---------------------------------------------------------------------------------------------------------------
// Recovery

TEST(Recovery, ProtectWithBothOnThenRecoveryGivesTheOriginalBytes) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    QByteArray content(2 * (1 << 20) + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    const ProtectedItem item = backups.protectFile("report.pdf", content);
    ASSERT_EQ(drive.uploads(), 1);

    const QString fromCloud = TestEnvironment::scratch("from-cloud");
    const QStringList cloud = backups.recover([&] { return engine().recoverFromiCloud(kMaster); }, fromCloud);
    EXPECT_EQ(cloud, QStringList{fromCloud + "/report.pdf"});
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/report.pdf"), content);
    EXPECT_EQ(backups.dialogs->requests.first().title, "Choose Recovery Location");
    EXPECT_EQ(backups.dialogs->requests.first().message, "Select a folder where your recovered files will be saved");
    EXPECT_EQ(backups.dialogs->requests.first().prompt, "Recover Files");
    EXPECT_FALSE(backups.dialogs->requests.first().allowFiles);

    // The same folder again: the recovered file stays, the new one takes "report 2.pdf".
    const QStringList again = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, fromCloud);
    EXPECT_EQ(again, QStringList{fromCloud + "/report 2.pdf"});
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/report 2.pdf"), content);
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/report.pdf"), content);
    EXPECT_EQ(entriesOf(fromCloud), (QStringList{"report 2.pdf", "report.pdf"}));
}

TEST(Recovery, AWrongPasswordFailsTheSyncedRoadAndKeepsDriveBackupsEncrypted) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem item = backups.protectFile("a.txt", "alpha");

    const QString folder = TestEnvironment::scratch("out");
    QString failure;
    backups.recover([&] { return engine().recoverFromiCloud("wrong"); }, folder, &failure);
    EXPECT_EQ(failure, "Invalid master password");
    EXPECT_TRUE(backups.dialogs->requests.isEmpty()); // asked before the panel
    EXPECT_TRUE(entriesOf(folder).isEmpty());

    const QStringList written = backups.recover([&] { return engine().recoverFromGoogleDrive("wrong"); }, folder);
    EXPECT_EQ(written, QStringList{folder + "/" + item.id});
    EXPECT_EQ(TestEnvironment::readFile(folder + "/" + item.id), drive.files.first().content);
}

TEST(Recovery, ABackupUnderAnOldMasterPasswordIsCopiedEncryptedUnderItsClearName) {
    Backups backups;
    const ProtectedItem item = backups.protectFile("old.txt", "old content");
    const QString path = backups.backupFolder() + "/" + item.id + ".backup";
    const QByteArray oldBackup = TestEnvironment::readFile(path);
    await(MasterPasswordManager::shared().authenticate(kMaster));
    await(MasterPasswordManager::shared().setMasterPassword("Newer-pass-2"));
    const ProtectedItem second = backups.protectFile("new.txt", "new content");

    const QString folder = TestEnvironment::scratch("out");
    const QStringList written = backups.recover([&] { return engine().recoverFromiCloud("Newer-pass-2"); }, folder);
    EXPECT_EQ(written.size(), 2);
    EXPECT_EQ(TestEnvironment::readFile(folder + "/old.txt"), oldBackup);
    EXPECT_EQ(TestEnvironment::readFile(folder + "/new.txt"), "new content");
}

TEST(Recovery, HostileNamesLandInTheChosenFolder) {
    Backups backups(false, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    ProtectedItem item;
    item.id = "ITEM-ID";
    const QStringList names = {"",           ".",       "..",
                               "a/b",        "../x",    QString("nul") + QChar(0) + "name",
                               "line\nfeed", ".backup", "../../escape.backup"};
    // Each name once as the Drive name of an unreadable file, once inside a backup's metadata.
    for (const QString& name : names) {
        drive.files.append({QStringLiteral("d%1").arg(drive.files.size()), name, "not a backup"});
        item.originalName = name;
        drive.files.append({QStringLiteral("m%1").arg(drive.files.size()), "x.backup",
                            RecoveryBackupFormat::createRecoveryBackupData("secret", kMaster, item)});
    }
    const QString root = TestEnvironment::scratch("hostile");
    const QString folder = root + "/chosen";
    QDir().mkpath(folder);
    const QStringList written = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, folder);
    EXPECT_EQ(written.size(), drive.files.size());
    for (const QString& path : written) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << path.toStdString();
        const QString name = QFileInfo(path).fileName();
        EXPECT_FALSE(name.contains(QChar(0)) || name.contains('\n') || name == "." || name == "..");
    }
    EXPECT_EQ(entriesOf(root), QStringList{"chosen"});
    EXPECT_EQ(entriesOf(folder).size(), drive.files.size());
    EXPECT_TRUE(QFileInfo::exists(folder + "/b"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/x"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/d0"));      // "" took the Drive file's id
    EXPECT_TRUE(QFileInfo::exists(folder + "/ITEM-ID")); // "" inside metadata took the item id
    EXPECT_TRUE(QFileInfo::exists(folder + "/nulname"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/linefeed"));
}

TEST(Recovery, ACancelledPanelAndNoBackupsAreReported) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    QString failure;
    // No backups yet: the backup folder does not exist, Drive lists none.
    backups.recover([&] { return engine().recoverFromiCloud(kMaster); }, "x", &failure);
    EXPECT_TRUE(failure.startsWith("Could not list the folder")) << failure.toStdString();
    backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, "x", &failure);
    EXPECT_EQ(failure, "The selected file or folder could not be found.");

    backups.protectFile("a.txt", "alpha");
    backups.recover([&] { return engine().recoverFromiCloud(kMaster); }, QString(), &failure);
    EXPECT_EQ(failure, "Authentication cancelled by user.");
    backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, QString(), &failure);
    EXPECT_EQ(failure, "Authentication cancelled by user.");
    UbiquityContainer::setFolder({});
    backups.recover([&] { return engine().recoverFromiCloud(kMaster); }, "x", &failure);
    EXPECT_EQ(failure, "No synced folder is chosen. Choose one in Settings > Backup.");
}

} // namespace
