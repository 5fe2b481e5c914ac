/*
 * Drives the duplication of protected items end to end and checks what is left on disk, in the
 * item list and among the stored secrets. A typical scenario writes plaintext under home(),
 * protects it, then passes the item to duplicateAsEncryptedCopy through run(), which answers the
 * password sheet and returns the error text. An empty text means only that there was no error to
 * show: a cancelled sheet gives it too, so the resulting entry or directory listing has to be
 * checked as well. Failure scenarios record listings and container bytes after the setup and
 * compare them afterwards. The engine, the settings and the password managers are shared, so
 * sessions, faults and recorders must be set up in the order shown.
 */
#include "engine/Container.h"
#include "engine/MasterPasswordManager.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "shredder/OstrevelShredder.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/LegacyItems.h"
#include "support/OverwrittenPaths.h"
#include "support/ProgressReports.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QMutex>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

// The full sequence of a duplicate that succeeds, in order. The first report comes before the
// item's password sheet, so cancelling that sheet still leaves one report, while cancelling the
// master-password sheet leaves none.
const std::vector<Report> kReports = {{"Preparing to duplicate item...", 0.1},
                                      {"Creating duplicate...", 0.3},
                                      {"Protecting duplicate...", 0.6},
                                      {"Finalizing...", 0.8},
                                      {"Duplicate created successfully!", 1.0}};

// Ids keep the order of the list, so comparing them with {original, copy} also checks that the
// copy was added after the original.
QStringList listedIds() {
    QStringList ids;
    for (const auto& item : engine().protectedItems())
        ids << item.id;
    return ids;
}

} // namespace

// The name is split at its last dot and " Copy" goes before that dot; the number appears only from
// k = 2 on. So "archive.tar.gz" keeps just ".gz" as its extension, "notes." loses its bare dot,
// and ".env" counts as an empty stem with an extension, which gives a leading space.
TEST(Duplicate, CopyNamesFollowTheRule) {
    struct Case {
        QString name;
        QStringList candidates;
    };
    const std::vector<Case> cases = {
        {"report.pdf", {"report Copy.pdf", "report Copy 2.pdf", "report Copy 3.pdf"}},
        {"README", {"README Copy", "README Copy 2", "README Copy 3"}},
        {"archive.tar.gz", {"archive.tar Copy.gz", "archive.tar Copy 2.gz", "archive.tar Copy 3.gz"}},
        {"notes.", {"notes Copy", "notes Copy 2", "notes Copy 3"}},
        {".env", {" Copy.env", " Copy 2.env", " Copy 3.env"}},
        {"Photos.album", {"Photos Copy.album", "Photos Copy 2.album", "Photos Copy 3.album"}},
    };
    for (const auto& c : cases) {
        // k counts from 1 and the candidates from 0, hence k - 1.
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(OstrevelManager::copyName(c.name, k), c.candidates[k - 1]) << c.name.toStdString() << " " << k;
    }
    // Names of 255 bytes: the copy's name is cut to fit, keeping " Copy", its number and the extension.
    const QString twoByte = QString(125, QChar(0xe9));
    // The limit counts bytes, not characters. 251 + 4 bytes are already 255, so " Copy" (5 bytes)
    // cuts the stem to 246 and " Copy 2" (7 bytes) to 244. With two-byte characters those 246 and
    // 244 bytes hold 123 and 122 of them. In the last case the 253 characters after the dot are
    // too long to keep as an extension, so the name is cut at its end: 250 bytes are "a." and 248
    // more.
    const std::vector<Case> longCases = {
        {QString(251, 'a') + ".txt", {QString(246, 'a') + " Copy.txt", QString(244, 'a') + " Copy 2.txt"}},
        {twoByte + "x.txt", {QString(123, QChar(0xe9)) + " Copy.txt", twoByte.left(122) + " Copy 2.txt"}},
        {"a." + QString(253, 'x'), {"a." + QString(248, 'x') + " Copy", "a." + QString(246, 'x') + " Copy 2"}},
    };
    for (const auto& c : longCases) {
        for (int k = 1; k <= 2; ++k) {
            const QString name = OstrevelManager::copyName(c.name, k);
            EXPECT_EQ(name, c.candidates[k - 1]) << k;
            // Measured on the encoded name, since QString::size() would count a two-byte character
            // as one.
            EXPECT_LE(QFile::encodeName(name).size(), 255) << k;
        }
    }
}

TEST(Duplicate, PasswordCopyOpensWithTheOriginalsPasswordUnderTheFirstFreeName) {
    const QString path = home() + "/report.pdf";
    TestEnvironment::writeFile(path, "quarterly figures");
    const ProtectedItem item = protect(path, kPassword);
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    // The first name is taken, by a file and by a dangling link: both stay as they are.
    TestEnvironment::writeFile(home() + "/report Copy.pdf", "someone else's");
    // A dangling link takes the name although a check that follows links finds nothing there, so
    // the search for a free name must look at the link itself.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(home() + "/report Copy 2.pdf").constData()), 0);
    auto& session = openSession(kMaster);
    // Listed after the obstacles and the placeholder are in place, so the copy's name is the only
    // difference allowed later.
    const QStringList homeBefore = entriesOf(home());
    Reports reports;

    EXPECT_EQ(run(engine().duplicateAsEncryptedCopy(item, reports.callback()), kPassword), "");

    reports.expect(kReports);
    const QString copyPath = home() + "/report Copy 3.pdf";
    const auto copy = entryAt(copyPath);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, item.id);
    EXPECT_EQ(copy->originalName, "report Copy 3.pdf");
    EXPECT_FALSE(copy->useTouchID);
    EXPECT_FALSE(copy->isMounted);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(copyPath));
    // The password is stored again under the copy's own id, so the copy doesn't depend on the
    // original's entry.
    EXPECT_EQ(storedPassword(copy->id), kPassword);
    // Decrypting without the engine shows that the container holds the original's contents and not
    // those of its placeholder.
    EXPECT_EQ(Container::decryptContainer(copy->containerPath, kPassword), "quarterly figures");
    // The session is closed once the duplicate is done, which is why the unlock below opens a new
    // one first.
    EXPECT_FALSE(session.isAuthenticated());
    // The copy unlocks with the original's password.
    openSession(kMaster);
    EXPECT_EQ(run(engine().unlockItem(*copy), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(copyPath), "quarterly figures");

    // The original and the names in the way are untouched; nothing else was left beside them.
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
    EXPECT_EQ(TestEnvironment::readFile(home() + "/report Copy.pdf"), "someone else's");
    // symLinkTarget() gives an absolute path, so the relative "nowhere" comes back under home().
    EXPECT_EQ(QFile::symLinkTarget(home() + "/report Copy 2.pdf"), home() + "/nowhere");
    QStringList expected = homeBefore;
    expected << "report Copy 3.pdf";
    expected.sort();
    EXPECT_EQ(entriesOf(home()), expected);
    EXPECT_EQ(listedIds(), QStringList({item.id, copy->id}));
    // Polled because the flag need not have dropped yet when the task reports its end.
    EXPECT_TRUE(eventually([] { return !engine().isProcessing(); }));
}

TEST(Duplicate, TouchIDCopyGetsAPasswordOfItsOwn) {
    auto fake = FakeBiometricAuthenticator::install();
    const QString path = home() + "/finger.txt";
    TestEnvironment::writeFile(path, "touch");
    ASSERT_EQ(run(engine().protectItem(path, "", true)), "");
    const ProtectedItem item = *entryAt(path);
    // Protecting may have asked for a finger as well; from zero, the count covers the duplicate
    // alone.
    fake->evaluations = 0;

    // No password sheet comes up: run() would cancel it and the duplicate would end with nothing.
    EXPECT_EQ(run(engine().duplicateAsEncryptedCopy(item, {}), std::nullopt), "");

    // One finger covers the whole duplicate: reading the original's password and storing the
    // copy's must not ask separately.
    EXPECT_EQ(fake->evaluations, 1);
    const auto copy = entryAt(home() + "/finger Copy.txt");
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->useTouchID);
    const QString own = storedPassword(copy->id);
    EXPECT_EQ(own.size(), 36);
    // Unlike a password item, whose copy takes over the same password, the two Touch ID items
    // can't open each other's containers.
    EXPECT_NE(own, storedPassword(item.id));
    EXPECT_TRUE(hasSecret(copy->id + "_touchid"));
    EXPECT_EQ(Container::decryptContainer(copy->containerPath, own), "touch");

    // A failed finger reads nothing and writes nothing.
    fake->outcome = BiometricAuthenticator::Outcome::failed;
    EXPECT_EQ(run(engine().duplicateAsEncryptedCopy(item, {})), "Authentication failed. Please try again.");
    // "finger Copy.txt" is taken by the first duplicate, so a second one would have appeared under
    // this name.
    EXPECT_FALSE(QFileInfo::exists(home() + "/finger Copy 2.txt"));
    EXPECT_EQ(engine().protectedItems().size(), 2);
}

TEST(Duplicate, FolderCopyStandsBesideTheOriginal) {
    const QString folder = home() + "/Photos.album";
    TestEnvironment::writeFile(folder + "/one.jpg", "first");
    TestEnvironment::writeFile(folder + "/.hidden", "hidden");
    TestEnvironment::writeFile(folder + "/nested/two.jpg", QByteArray(300000, 'p'));
    // Taken before protecting, which puts a placeholder where the folder was.
    const auto before = snapshot(folder);
    const ProtectedItem item = protect(folder, kPassword);
    // An unlocked original stays as it is.
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");

    // The entry is fetched again because `item` dates from before the unlock and doesn't show the
    // folder as mounted.
    EXPECT_EQ(run(engine().duplicateAsEncryptedCopy(*entryAt(folder), {}), kPassword), "");

    const QString copyPath = home() + "/Photos Copy.album";
    const auto copy = entryAt(copyPath);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isFolder);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(copyPath));
    EXPECT_TRUE(snapshot(folder) == before);
    // The copy is locked while the original stays unlocked: duplicating must not lock the source
    // as a side effect.
    EXPECT_TRUE(entryAt(folder)->isMounted);
    ASSERT_EQ(run(engine().unlockItem(*copy), kPassword), "");
    EXPECT_TRUE(snapshot(copyPath) == before);
    // No staging folder or moved-aside folder is left beside them.
    EXPECT_EQ(entriesOf(home()).filter(QLatin1String(".cobaltwren")), QStringList());
}

TEST(Duplicate, DeclinedOrFailedAuthenticationWritesNothing) {
    struct Case {
        const char* name;
        bool masterGateUp;             // a master password without a session: its sheet comes up first
        std::optional<QString> answer; // the item's password sheet (nullopt: Cancel)
        QString error;
        size_t reports;
    };
    // In the first row the answer is never used, as the flow ends at the master-password sheet.
    // The report counts show how far each attempt got.
    const std::vector<Case> cases = {
        {"master-password sheet cancelled", true, kPassword, "", 0},
        {"item password sheet cancelled", false, std::nullopt, "", 1},
        {"wrong item password", false, QStringLiteral("wrong"), "Authentication failed. Please try again.", 1},
    };
    const QString path = home() + "/kept.txt";
    TestEnvironment::writeFile(path, "kept");
    const ProtectedItem item = protect(path, kPassword);
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    const QStringList homeBefore = entriesOf(home());
    const QStringList documentsBefore = entriesOf(QFileInfo(item.containerPath).path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& masterPassword = MasterPasswordManager::shared();
        await(masterPassword.waitUntilReady());
        // Rows share one master-password manager. The first leaves a master password behind, so
        // the later ones must remove it or its sheet would come up before the item's.
        if (c.masterGateUp) {
            await(masterPassword.setMasterPassword(kMaster));
            masterPassword.resetAuthentication();
        } else if (masterPassword.hasMasterPassword()) {
            await(masterPassword.removeMasterPassword());
        }
        Reports reports;
        Running running;
        // Started with track() instead of run(), since the sheets are answered by hand below.
        track(engine().duplicateAsEncryptedCopy(item, reports.callback()), running);
        if (c.masterGateUp) {
            auto& dialog = MasterPasswordDialogManager::shared();
            ASSERT_TRUE(eventually([&] { return dialog.isPresented(); }));
            dialog.cancel();
        }
        // A wrong password is asked for again, up to three times.
        auto& sheet = PasswordInputDialogManager::shared();
        // Each turn waits for the end or for another sheet. When neither comes in time the loop
        // stops, and the assertion after it reports the hang instead of looping forever.
        while (!running.done) {
            eventually([&] { return running.done || sheet.isPresented(); });
            if (!sheet.isPresented())
                break;
            if (c.answer)
                sheet.confirm(*c.answer);
            else
                sheet.cancel();
        }
        ASSERT_TRUE(eventually([&] { return running.done; }));

        EXPECT_EQ(messageOf(running.error), c.error);
        EXPECT_EQ(reports.list.size(), c.reports);
        EXPECT_EQ(entriesOf(home()), homeBefore);
        EXPECT_EQ(entriesOf(QFileInfo(item.containerPath).path()), documentsBefore);
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
        EXPECT_EQ(listedIds(), QStringList({item.id}));
        EXPECT_TRUE(eventually([] { return !engine().isProcessing(); }));
    }
}

// A failure once the plaintext copy stands at its path: the copy is overwritten before it goes, and the original
// and the list stay as they were.
TEST(Duplicate, FailureAfterTheCopyShredsItsPlaintext) {
    // `hit` is the pass through the fault point that fails: 1 is the first after arming, 2 lets
    // one go through.
    struct Case {
        const char* name;
        const char* faultPoint;
        int hit;
    };
    const std::vector<Case> cases = {
        {"access to the copy refused", "fileaccess.refuse", 1},
        {"copy's password cannot be stored", "secret.write", 1},
        {"list with the copy cannot be saved", "settings.sync", 1},
        // The first sync is the staged copy's own; the second its folder's, once the copy has its name.
        {"copy's folder cannot be synced", "durable.syncdir", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Items of earlier rows stay in the list, so each row needs a name of its own. The dots
        // inside the fault point do no harm: "f-secret.write.txt" becomes "f-secret.write
        // Copy.txt".
        const QString name = QString("f-%1.txt").arg(c.faultPoint);
        const QString path = home() + "/" + name;
        TestEnvironment::writeFile(path, QByteArray(200000, 's'));
        const ProtectedItem item = protect(path, kPassword);
        const QByteArray container = TestEnvironment::readFile(item.containerPath);
        const QStringList homeBefore = entriesOf(home());
        const QStringList documentsBefore = entriesOf(QFileInfo(item.containerPath).path());
        const QString copyPath = home() + "/" + OstrevelManager::copyName(name, 1);
        // Recorder and fault both start after protect(), so neither overwrites nor passes of the
        // setup are counted.
        Overwritten overwritten;
        FaultPoints::arm(c.faultPoint, c.hit);
        // Covers an early return from the test; the explicit disarm further down is still needed,
        // because the final unlock must run without faults.
        const auto disarm = qScopeGuard([] { FaultPoints::disarmAll(); });

        const QString error = run(engine().duplicateAsEncryptedCopy(item, {}), kPassword);
        FaultPoints::disarmAll();

        EXPECT_FALSE(error.isEmpty());
        // One entry per pass, all for the copy: a path of the original in this list would mean
        // that its data was overwritten.
        EXPECT_EQ(overwritten.paths, QStringList(OstrevelShredder::passes, copyPath));
        EXPECT_FALSE(PlatformPaths::existsNoFollow(copyPath));
        EXPECT_EQ(entriesOf(home()), homeBefore);
        EXPECT_EQ(entriesOf(QFileInfo(item.containerPath).path()), documentsBefore);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
        EXPECT_FALSE(entryAt(copyPath));
        ASSERT_TRUE(entryAt(path));
        EXPECT_EQ(run(engine().unlockItem(*entryAt(path)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(path), QByteArray(200000, 's'));
        EXPECT_TRUE(eventually([] { return !engine().isProcessing(); }));
    }
}

TEST(Duplicate, MissingContainerFailsBeforeAnythingIsWritten) {
    const QString path = home() + "/lost.txt";
    TestEnvironment::writeFile(path, "lost");
    const ProtectedItem item = protect(path, kPassword);
    QFile::remove(item.containerPath);
    const QStringList before = entriesOf(home());
    Reports reports;

    // Refused at the way in, as an unlock would be, before any progress or password.
    EXPECT_EQ(run(engine().duplicateAsEncryptedCopy(item, reports.callback()), kPassword),
              "The container of \u201clost.txt\u201d is missing from Documents: \u201clost.txt.secured\u201d is no "
              "longer there.");

    // Even the first report is missing here, unlike after a cancelled password sheet.
    EXPECT_TRUE(reports.list.empty());
    EXPECT_EQ(entriesOf(home()), before);
    // The entry stays listed although its container is gone; a refused duplicate doesn't tidy the
    // list.
    EXPECT_EQ(listedIds(), QStringList({item.id}));
}

// Legacy items keep a plaintext copy in the app's storage: a file is asked for its password and copied; a folder has
// no password, so the copy is made and then shredded when protect's password cannot be read.
class LegacyDuplicate : public ::testing::Test {};

TEST_F(LegacyDuplicate, FileBecomesAContainerItemAndAFolderIsShredded) {
    const ProtectedItem file = LegacyItems::file("old.txt", "legacy file");
    const ProtectedItem folder = LegacyItems::folder("Old Folder", {{"a.txt", "legacy a"}, {"sub/b.txt", "legacy b"}});
    // Only the file gets a stored password. The folder has none, and that makes its duplicate fail
    // later on.
    await(KeychainManager().storePassword(kPassword, file.id));
    // The list is written straight to the settings, without protect(), which would make container
    // items. The count below confirms that the engine has read both.
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode({file, folder}));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());
    ASSERT_EQ(engine().protectedItems().size(), 2);

    EXPECT_EQ(run(engine().duplicateAsEncryptedCopy(file, {}), kPassword), "");
    const auto copy = entryAt(home() + "/old Copy.txt");
    ASSERT_TRUE(copy);
    // The copy goes through the current protection and becomes a container item, while the
    // original keeps its plaintext storage.
    EXPECT_TRUE(copy->usesContainer());
    EXPECT_EQ(Container::decryptContainer(copy->containerPath, kPassword), "legacy file");
    EXPECT_EQ(TestEnvironment::readFile(file.containerPath), "legacy file");

    const auto storedCopy = snapshot(folder.containerPath);
    // Created after the file's duplicate, so it records the folder's attempt alone.
    Overwritten overwritten;
    const QString error = run(engine().duplicateAsEncryptedCopy(folder, {}));
    EXPECT_FALSE(error.isEmpty());
    const QString copyPath = home() + "/Old Folder Copy";
    // Two files, a.txt and sub/b.txt, each overwritten once per pass. The trailing slash in the
    // check below keeps a sibling whose name merely begins the same from matching.
    EXPECT_EQ(overwritten.paths.size(), 2 * OstrevelShredder::passes);
    for (const QString& overwrittenPath : overwritten.paths)
        EXPECT_TRUE(overwrittenPath.startsWith(copyPath + "/")) << overwrittenPath.toStdString();
    EXPECT_FALSE(PlatformPaths::existsNoFollow(copyPath));
    EXPECT_TRUE(snapshot(folder.containerPath) == storedCopy);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(folder.originalPath));
    // The two legacy items and the file's copy; the failed folder copy has left no entry.
    EXPECT_EQ(engine().protectedItems().size(), 3);
}
