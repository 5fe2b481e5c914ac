/*
 * Drives the engine's item operations against real files in the test home, then checks the disk,
 * the stored and shared lists and the secrets to see what each operation left behind. Most tests
 * call run(), which waits for the task and answers the password sheet with the given password, or
 * with Cancel when none is given. Tests that must act while a dialog is open start the task with
 * track() and poll with eventually(). A ProtectedItem is a copy that does not follow the engine,
 * so after a state change the tests fetch the entry again with current().
 */
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/AppGroupStore.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/TestClock.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace EngineFixture;

namespace {

// Builds a tree with a file at the top, a nested file, an empty file, an empty directory and a
// link, so that each kind has to survive a round trip. Counting the folder itself it has eight
// entries, and FolderOperationsReportTheirEntries relies on that number: adding or removing one
// here changes its expected total.
void makeFolder(const QString& folder) {
    TestEnvironment::writeFile(folder + "/top.txt", "top");
    TestEnvironment::writeFile(folder + "/deep/er/nested.bin", QByteArray(70000, '\x5a'));
    TestEnvironment::writeFile(folder + "/deep/empty.txt", "");
    // A directory with nothing in it has no file whose path would imply it, so it comes back only
    // if directories are archived as entries of their own.
    QDir().mkpath(folder + "/empty-dir");
    // The first argument is the target and the second the link to create. The target lies outside
    // the folder, so the link has to be carried as a link and not as the file it points to.
    QFile::link("/etc/hostname", folder + "/outside-link");
}

// Opens a second store on the same settings file, so the ids are those that reached the disk and
// not those the shared store holds in memory. A missing value and one that does not decode both
// come out as an empty list, so an empty result alone does not tell the two apart.
QStringList storedIds() {
    QStringList ids;
    SettingsStore reread(SettingsStore::shared().filePath());
    for (const auto& item :
         ItemList::decode(reread.dataValue("ProtectedItems").value_or("[]")).value_or(QList<ProtectedItem>{}))
        ids << item.id;
    return ids;
}

// The counterpart of storedIds for the list in the app group store. It reads through the shared
// instance and decodes ProtectedItemInfo records, but falls back to an empty list in the same way.
QStringList sharedIds() {
    QStringList ids;
    for (const auto& info : ItemList::decodeInfos(AppGroupStore::shared().data("ProtectedItems").value_or("[]"))
                                .value_or(QList<ProtectedItemInfo>{}))
        ids << info.id;
    return ids;
}

// Hidden entries are included so that a leftover with a leading dot is seen too, and sorting by
// name lets two listings be compared directly. A Documents folder that does not exist also gives
// an empty list.
QStringList documentsEntries() {
    return QDir(PlatformPaths::documentsDirectory())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Decrypts the container on disk with the password stored for the item, without going through the
// engine's unlock. It therefore shows two things at once: what was sealed, and that the stored
// secret is the one that opens it.
QByteArray openContainer(const ProtectedItem& item) {
    return Container::decryptContainer(item.containerPath, storedPassword(item.id));
}

} // namespace

// protect -> unlock -> change -> lock -> unlock -> remove, for files and folders.
TEST(ItemOperations, RoundTrips) {
    // `content` is used for files; a folder gets its content from makeFolder instead.
    struct Case {
        QString name;
        bool folder;
        QByteArray content;
    };
    // The cases cover a name with a colon and a space, content of 300000 bytes, an empty file and
    // a folder. They run one after another in the same Documents folder, and each removes its own
    // item, which is why the folder must be empty after the loop.
    const std::vector<Case> cases = {
        {"plain.txt", false, "hello"},
        {"a:b c.txt", false, QByteArray(300000, 'q')},
        {"empty.txt", false, ""},
        {"Photos", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = home() + "/work/" + c.name;
        if (c.folder)
            makeFolder(path);
        else
            TestEnvironment::writeFile(path, c.content);
        // Taken before the protect, which puts a placeholder at this path; the unlock below is
        // compared with it.
        const auto original = snapshot(path);

        const ProtectedItem item = protect(path, kPassword);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        EXPECT_FALSE(item.isMounted);
        EXPECT_FALSE(item.isProcessing);
        EXPECT_EQ(item.isFolder, c.folder);
        EXPECT_EQ(item.containerVersion, 2);
        // The backup path and the container path are one and the same: the container is the sole
        // sealed copy, so deleting it on removal leaves no second one to look for.
        EXPECT_EQ(item.originalBackupPath, item.containerPath);
        EXPECT_EQ(item.containerPath,
                  PlatformPaths::documentsDirectory() + "/" + StorageLayout::containerFileName(c.name));
        EXPECT_EQ(storedPassword(item.id), kPassword);
        EXPECT_TRUE(storedIds().contains(item.id));
        EXPECT_TRUE(sharedIds().contains(item.id));
        EXPECT_FALSE(engine().isProcessing());

        EXPECT_EQ(run(engine().unlockItem(item), kPassword), "");
        EXPECT_EQ(snapshot(path), original);
        EXPECT_TRUE(current(item.id).isMounted);
        EXPECT_EQ(current(item.id).mountedPath, std::optional<QString>(path));

        // The container stays on disk while the item is unlocked. Its bytes are kept here to
        // compare with those the next lock writes.
        const QByteArray before = TestEnvironment::readFile(item.containerPath);
        const QString changed = c.folder ? path + "/top.txt" : path;
        TestEnvironment::writeFile(changed, "changed while unlocked");
        // `item` was copied while the item was locked and still says so, hence the entry is
        // fetched again before the lock.
        EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        EXPECT_FALSE(current(item.id).isMounted);
        const QByteArray after = TestEnvironment::readFile(item.containerPath);
        // Compares the 32 bytes from offset 12, that is bytes 12 to 43. A lock that left the old
        // container in place, or sealed the new content with the old salt, would fail here.
        EXPECT_NE(before.mid(12, 32), after.mid(12, 32)); // a new salt

        EXPECT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(changed), "changed while unlocked");
        // Locked once more so that the removal starts from a locked item and has to ask for the
        // password before it can restore the content.
        EXPECT_EQ(run(engine().lockItem(current(item.id))), "");

        EXPECT_EQ(run(engine().removeProtection(current(item.id)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(changed), "changed while unlocked");
        EXPECT_FALSE(QFileInfo::exists(item.containerPath));
        // A removal has to clear both secrets, the password under the id and the "_touchid" entry
        // that TouchIDProtect sees created. Either one left behind would outlive the item it
        // belongs to.
        EXPECT_FALSE(hasSecret(item.id));
        EXPECT_FALSE(hasSecret(item.id + "_touchid"));
        EXPECT_FALSE(entryAt(path).has_value());
        EXPECT_FALSE(storedIds().contains(item.id));
        EXPECT_FALSE(sharedIds().contains(item.id));
    }
    // Nothing half-written is left beside the containers.
    EXPECT_TRUE(documentsEntries().isEmpty());
}

// The container still holds "data" from the protect while the file says "edited". Finding "edited"
// afterwards shows that the removal keeps the file as it stands and does not restore the older
// sealed content over it.
TEST(ItemOperations, RemoveProtectionOfAnUnlockedItemAsksNothing) {
    const QString path = home() + "/u.txt";
    TestEnvironment::writeFile(path, "data");
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    TestEnvironment::writeFile(path, "edited");
    // No sheet may come up: run() would answer it with Cancel, and the removal would not happen.
    EXPECT_EQ(run(engine().removeProtection(current(item.id))), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "edited");
    EXPECT_FALSE(QFileInfo::exists(item.containerPath));
    EXPECT_FALSE(entryAt(path).has_value());
}

// With a master password set, a protect first asks for it. Cancelling there must end the task
// without an error and before any effect: no entry, no busy signal, and not even the Documents
// folder created.
TEST(ItemOperations, GateCancelledChangesNothing) {
    auto& masterPassword = MasterPasswordManager::shared();
    await(masterPassword.waitUntilReady());
    // Set before the protect starts, because the dialog this test waits for asks for this
    // password.
    await(masterPassword.setMasterPassword(kMaster));
    const QString path = home() + "/gated.txt";
    TestEnvironment::writeFile(path, "data");
    // Connected before the operation starts, so a count of zero at the end rules out even a brief
    // switch to busy and back.
    QSignalSpy busy(&engine(), &OstrevelManager::isProcessingChanged);

    Running running;
    // The test has to cancel the dialog itself, so the task is started and left pending here and
    // its end is awaited below.
    track(engine().protectItem(path, kPassword, false), running);
    auto& dialog = MasterPasswordDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return dialog.isPresented(); }));
    dialog.cancel();
    ASSERT_TRUE(eventually([&] { return running.done; }));
    EXPECT_EQ(messageOf(running.error), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "data");
    EXPECT_TRUE(engine().protectedItems().isEmpty());
    EXPECT_EQ(busy.size(), 0);
    EXPECT_FALSE(QFileInfo::exists(PlatformPaths::documentsDirectory()));
}

// Two refusals, one for a path that does not exist and one for a password that breaks the rule.
// Neither may leave the engine marked busy, and the second must leave the file readable with no
// container and no entry.
TEST(ItemOperations, ProtectErrors) {
    EXPECT_EQ(run(engine().protectItem(home() + "/missing.txt", kPassword, false)),
              "The selected file or folder could not be found.");
    EXPECT_FALSE(engine().isProcessing());

    const QString path = home() + "/weak.txt";
    TestEnvironment::writeFile(path, "data");
    EXPECT_EQ(run(engine().protectItem(path, "", false)),
              "Password must be at least 8 characters with uppercase, lowercase, and numbers");
    EXPECT_EQ(TestEnvironment::readFile(path), "data");
    EXPECT_TRUE(documentsEntries().isEmpty());
    EXPECT_TRUE(engine().protectedItems().isEmpty());
}

// A Touch ID protect makes up a password and keeps it with the item's secrets; the user never sees
// it. The fake reader returned by install() counts evaluations and can be made unavailable, which
// the second half of the test uses.
TEST(ItemOperations, TouchIDProtect) {
    auto fake = FakeBiometricAuthenticator::install();
    const QString path = home() + "/finger.txt";
    TestEnvironment::writeFile(path, "touch");
    ASSERT_EQ(run(engine().protectItem(path, "", true)), "");
    const ProtectedItem item = *entryAt(path);
    EXPECT_TRUE(item.useTouchID);
    const QString generated = storedPassword(item.id);
    EXPECT_EQ(generated.size(), 36);
    // The ids can be read from the settings without a secret, as storedIds does, so a password
    // equal to the id would protect nothing.
    EXPECT_NE(generated, item.id);
    EXPECT_TRUE(hasSecret(item.id + "_touchid"));
    EXPECT_EQ(openContainer(item), "touch");

    // Unlock asks the finger, not a password.
    EXPECT_EQ(run(engine().unlockItem(item)), "");
    // The count covers the protect as well as the unlock, so a total of one also means that the
    // protect did not ask for the finger.
    EXPECT_EQ(fake->evaluations, 1);
    EXPECT_EQ(TestEnvironment::readFile(path), "touch");

    // Without a reader, or with the setting off, nothing is written: the generated password could never be asked.
    for (const bool settingOn : {true, false}) {
        // Each pass takes away exactly one of the two conditions. With settingOn true the reader
        // is unavailable while the setting is on; with settingOn false the reader is available
        // while the setting is off.
        fake->available = settingOn ? false : true;
        SettingsStore::shared().setValue("enableTouchID", settingOn);
        const QString other = home() + QString("/other-%1.txt").arg(settingOn);
        TestEnvironment::writeFile(other, "x");
        // Documents is not empty here, since the container of finger.txt is still in it, so the
        // listing is compared before and after.
        const QStringList before = documentsEntries();
        EXPECT_EQ(run(engine().protectItem(other, "", true)), OstrevelError::touchIDNotAvailable().message());
        EXPECT_EQ(TestEnvironment::readFile(other), "x");
        EXPECT_EQ(documentsEntries(), before);
    }
}

// A locked item's container gone from Documents, which is there: the item shows unavailable, and says why.
TEST(ItemOperations, UnlockWithMissingContainerShowsItUnavailableAndKeepsThePlaceholder) {
    const QString path = home() + "/lost.txt";
    TestEnvironment::writeFile(path, "data");
    const ProtectedItem item = protect(path, kPassword);
    // Removes just the container: the entry, the secret and the placeholder stay, and so does the
    // Documents folder.
    QFile::remove(item.containerPath);
    EXPECT_EQ(run(engine().unlockItem(item), kPassword),
              "The container of \u201clost.txt\u201d is missing from Documents: \u201clost.txt.secured\u201d is no "
              "longer there.");
    // The test asks for no refresh of the availability, so the failed unlock has to record it. The
    // item must also come out of the attempt neither unlocked nor busy.
    EXPECT_TRUE(current(item.id).isUnavailable);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_FALSE(current(item.id).isProcessing);
}

// A wrong password gives an error and a cancelled sheet gives none, but both must leave the
// container byte for byte as it was. Both must also clear the busy flag, or the next operation on
// the item would be refused as in SecondOperationOnABusyItemIsRefused.
TEST(ItemOperations, WrongPasswordOrCancelLeavesTheItemLocked) {
    const QString path = home() + "/kept.txt";
    TestEnvironment::writeFile(path, "data");
    const ProtectedItem item = protect(path, kPassword);
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    EXPECT_EQ(run(engine().removeProtection(item), "wrong"), "Authentication failed. Please try again.");
    EXPECT_EQ(run(engine().unlockItem(item), "Item-pass-1 "), "Authentication failed. Please try again.");
    EXPECT_EQ(run(engine().unlockItem(item), std::nullopt), ""); // cancelled: silent
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_FALSE(current(item.id).isProcessing);
    EXPECT_FALSE(engine().isProcessing());
}

// Once the unlocked file is deleted, the container holds the last copy of its content. The lock
// must therefore leave the container alone, put no placeholder at the path and keep the entry
// marked unlocked, and it reports no error.
TEST(ItemOperations, LockSkipsAnItemWhosePlaintextIsGone) {
    const QString path = home() + "/gone.txt";
    TestEnvironment::writeFile(path, "data");
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    QFile::remove(path);
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
    EXPECT_TRUE(current(item.id).isMounted);
    EXPECT_FALSE(current(item.id).isProcessing);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
}

// The entry disappears while its unlock is waiting for the password. The unlock still finishes and
// restores the file, but it must not put the entry back, in memory or in the settings.
TEST(ItemOperations, EntryRemovedWhileItsOperationRunsRecordsNothing) {
    const QString path = home() + "/orphan.txt";
    TestEnvironment::writeFile(path, "data");
    const ProtectedItem item = protect(path, kPassword);
    Running running;
    track(engine().unlockItem(item), running);
    auto& sheet = PasswordInputDialogManager::shared();
    // Once the sheet is up the unlock has started and is waiting, so the removal below falls in
    // the middle of it.
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    engine().removeProtectedItem(item.id);
    // Saved before the unlock goes on, so the stored list no longer has the entry at that point;
    // an id found in it at the end could only have been written later.
    ASSERT_TRUE(engine().saveProtectedItems().isEmpty());
    sheet.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return running.done; }));
    EXPECT_EQ(messageOf(running.error), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "data");
    EXPECT_TRUE(engine().protectedItems().isEmpty());
    EXPECT_TRUE(storedIds().isEmpty());
}

// A lock that outlasts every time limit the clock gives still reports what really happened.
TEST(ItemOperations, LockReportsItsRealOutcomeHoweverLongItTakes) {
    // Turns every duration it is asked for into zero, so a time limit taken from the clock has run
    // out as soon as it starts.
    struct InstantClock : Clock {
        std::chrono::milliseconds duration(std::chrono::milliseconds) const override { return {}; }
    } instant;
    const QString path = home() + "/slow.txt";
    // 8 << 20 is 8388608 bytes, enough work that the lock cannot be over by the time a limit of
    // zero expires.
    TestEnvironment::writeFile(path, QByteArray(8 << 20, 's'));
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    // Installed after the protect and the unlock, so the lock is the operation that runs under it.
    // `instant` is declared earlier and is therefore destroyed later than `installed`, which
    // refers to it.
    ScopedClock installed(instant);
    EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_FALSE(current(item.id).isProcessing);
    // Opens the new container to confirm that the lock really completed, not merely that it
    // reported success.
    EXPECT_EQ(openContainer(current(item.id)), QByteArray(8 << 20, 's'));
}

// Containers share one folder, so a second report.pdf needs another container name: the number
// goes after the full file name and before the suffix, as in "report.pdf 2.secured". The two
// passwords differ, so an entry tied to the wrong container would fail to unlock.
TEST(ItemOperations, SameNameInTwoFoldersGetsTwoContainers) {
    const QString first = home() + "/a/report.pdf";
    const QString second = home() + "/b/report.pdf";
    TestEnvironment::writeFile(first, "first");
    TestEnvironment::writeFile(second, "second");
    const ProtectedItem one = protect(first, kPassword);
    const ProtectedItem two = protect(second, "Other-pass-2");
    EXPECT_EQ(QFileInfo(one.containerPath).fileName(), "report.pdf.secured");
    EXPECT_EQ(QFileInfo(two.containerPath).fileName(), "report.pdf 2.secured");
    EXPECT_EQ(run(engine().unlockItem(one), kPassword), "");
    EXPECT_EQ(run(engine().unlockItem(two), "Other-pass-2"), "");
    EXPECT_EQ(TestEnvironment::readFile(first), "first");
    EXPECT_EQ(TestEnvironment::readFile(second), "second");
}

// Every refusal leaves the item, its container and its secrets exactly as they were.
TEST(ItemOperations, RefusalsChangeNothing) {
    const QString lockedPath = home() + "/locked.txt";
    const QString unlockedPath = home() + "/unlocked.txt";
    TestEnvironment::writeFile(lockedPath, "L");
    TestEnvironment::writeFile(unlockedPath, "U");
    const ProtectedItem locked = protect(lockedPath, kPassword);
    const ProtectedItem unlocked = protect(unlockedPath, kPassword);
    ASSERT_EQ(run(engine().unlockItem(unlocked), kPassword), "");

    // Gets a second hard link on the next line, so its content can be reached by two names. It is
    // created before the first state is taken and so counts as part of the unchanged files.
    TestEnvironment::writeFile(home() + "/hard.txt", "h");
    ::link(QFile::encodeName(home() + "/hard.txt").constData(), QFile::encodeName(home() + "/hard2.txt").constData());
    QFile::link(home() + "/hard.txt", home() + "/link.txt");
    ::mkfifo(QFile::encodeName(home() + "/fifo").constData(), 0600);

    // Gathers all that a refusal could disturb: the files in the home folder, the containers, both
    // passwords and the stored ids. It is evaluated anew around each case, so a difference points
    // to the case that caused it.
    const auto state = [&] {
        return std::make_tuple(snapshot(home()), snapshot(PlatformPaths::documentsDirectory()),
                               storedPassword(locked.id), storedPassword(unlocked.id), storedIds());
    };
    struct Case {
        const char* name;
        // A function and not a task, because a QCoro task starts running as soon as it is created.
        // Tasks placed in the table would all start while it is being built, before the first
        // state is taken.
        std::function<QCoro::Task<>()> operation;
        QString error;
    };
    // A name or path in a refusal: quoted, escaped and isolated.
    const auto q = [](const QString& text) { return VisiblePath::inQuotes(text); };
    const std::vector<Case> cases = {
        {"lock a locked item", [&] { return engine().lockItem(locked); }, q("locked.txt") + " is already locked."},
        {"lock a stale copy of a locked item",
         [&] {
             // The copy claims the item is unlocked while the engine has it locked. The refusal
             // shows that a lock does not go by the flag in the copy it is handed.
             ProtectedItem stale = locked;
             stale.isMounted = true;
             return engine().lockItem(stale);
         },
         q("locked.txt") + " is already locked."},
        {"unlock an unlocked item", [&] { return engine().unlockItem(current(unlocked.id)); },
         q("unlocked.txt") + " is already unlocked."},
        {"protect a symbolic link", [&] { return engine().protectItem(home() + "/link.txt", kPassword, false); },
         q(home() + "/link.txt") + " is a symbolic link. Protect the item it points to instead."},
        {"protect a fifo", [&] { return engine().protectItem(home() + "/fifo", kPassword, false); },
         "Only files and folders can be protected: " + q(home() + "/fifo") + " is neither."},
        {"protect a hard-linked file", [&] { return engine().protectItem(home() + "/hard.txt", kPassword, false); },
         q(home() + "/hard.txt") + " has other hard links, through which its content would stay readable. "
                                   "Remove them, then protect it again."},
        {"protect Documents",
         [&] { return engine().protectItem(PlatformPaths::documentsDirectory(), kPassword, false); },
         "Cobaltwren cannot protect " + q(PlatformPaths::documentsDirectory()) + ": it holds Cobaltwren's own files."},
        {"protect the home folder", [&] { return engine().protectItem(home(), kPassword, false); },
         "Cobaltwren cannot protect " + q(home()) + ": it holds Cobaltwren's own files."},
        {"protect a container", [&] { return engine().protectItem(locked.containerPath, kPassword, false); },
         q(locked.containerPath) + " is the container of a protected item."},
        {"protect a protected item", [&] { return engine().protectItem(lockedPath, kPassword, false); },
         "Item is already protected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = state();
        // The correct password is on offer, so an operation that wrongly got as far as the sheet
        // would go through and show up as a different message or a changed state.
        EXPECT_EQ(run(c.operation(), kPassword), c.error);
        EXPECT_TRUE(state() == before); // files, containers, secrets and list byte for byte
        EXPECT_FALSE(current(locked.id).isProcessing);
        EXPECT_FALSE(engine().isProcessing());
    }

    // A file standing where the placeholder was is not the item's unlocked content: no unlock of the item put it
    // there. It is never replaced: the unlock puts the item beside it.
    TestEnvironment::writeFile(lockedPath, "someone else's file");
    EXPECT_EQ(run(engine().unlockItem(locked), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(lockedPath), "someone else's file");
    // The number goes before the extension here: locked.txt is taken, so the content "L" comes out
    // as "locked 2.txt".
    EXPECT_EQ(TestEnvironment::readFile(home() + "/locked 2.txt"), "L");
    EXPECT_TRUE(current(locked.id).isMounted);
    // The entry has to move along with the content; left at the old path, it would point to a file
    // that is not the item's.
    EXPECT_EQ(current(locked.id).originalPath, home() + "/locked 2.txt");
    EXPECT_FALSE(current(locked.id).isProcessing);
}

// The first operation is held at its password sheet while a second one is tried on the same item.
// The second must end by itself with a refusal, and the first must still be able to finish
// afterwards.
TEST(ItemOperations, SecondOperationOnABusyItemIsRefused) {
    const QString path = home() + "/busy.txt";
    TestEnvironment::writeFile(path, "data");
    const ProtectedItem item = protect(path, kPassword);
    Running first;
    track(engine().unlockItem(item), first);
    auto& sheet = PasswordInputDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    // The item counts as busy from before the password is given, which is what keeps the second
    // operation out while the sheet is open.
    EXPECT_TRUE(current(item.id).isProcessing);
    Running second;
    track(engine().removeProtection(item), second);
    ASSERT_TRUE(eventually([&] { return second.done; }));
    // The name stands between U+2068 and U+2069, the Unicode characters that isolate the direction
    // of a piece of text, so a right-to-left name cannot reorder the sentence around it.
    EXPECT_EQ(messageOf(second.error),
              "\"\u2068busy.txt\u2069\" is busy with another operation. Try again when it has finished.");
    EXPECT_TRUE(sheet.isPresented()); // the first operation's sheet is still the one up
    sheet.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return first.done; }));
    EXPECT_EQ(messageOf(first.error), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "data");
}

// A protect shows how far it is while it seals, and nothing once it ended.
TEST(ItemOperations, ProtectReportsItsProgress) {
    const QString path = home() + "/large.bin";
    // 48 << 20 is 50331648 bytes, large enough for the protect to report several times on the way;
    // at least three reports are required below.
    const qint64 size = 48 << 20;
    TestEnvironment::writeFile(path, QByteArray(size, '\x42'));
    QList<qint64> seen;
    QObject::connect(&engine(), &OstrevelManager::protectsInProgressChanged, [&] {
        // The list is read on each change and nothing is recorded when it is empty, so the change
        // that ends the protect adds no value to `seen`.
        for (const auto& progress : engine().protectsInProgress()) {
            EXPECT_EQ(progress.path, path);
            EXPECT_EQ(progress.name, "large.bin");
            EXPECT_EQ(progress.total, size);
            seen.append(progress.done);
        }
    });
    protect(path, kPassword);
    EXPECT_TRUE(engine().protectsInProgress().isEmpty());
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), 0);
    // Equal neighbours pass this check, so the same amount may be reported twice, but progress may
    // never go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // The last report seen need not reach the total, since the entry may leave the list first. It
    // must have passed the halfway mark of 25165824 bytes.
    EXPECT_GT(seen.last(), size / 2);
}

// A folder's protect counts its entries on its progress, so that a tree of empty files, whose bytes tell nothing,
// still shows how far it is.
TEST(ItemOperations, FolderProtectReportsItsEntries) {
    const QString path = home() + "/Empties";
    for (int i = 0; i < 300; ++i)
        TestEnvironment::writeFile(path + QStringLiteral("/empty-%1").arg(i), "");
    const qint64 entries = 301; // the folder and its files
    QList<qint64> done;
    QObject::connect(&engine(), &OstrevelManager::protectsInProgressChanged, [&] {
        for (const auto& progress : engine().protectsInProgress()) {
            EXPECT_EQ(progress.path, path);
            // The byte total is zero because all the files are empty, which leaves the entry
            // counts as the one measure of progress.
            EXPECT_EQ(progress.total, 0);
            // A total of zero means the tree has not been counted yet. Such reports must show
            // nothing done and are left out of `done`, so its first value is the one that comes
            // with the full count, 0 of 301.
            if (progress.entriesTotal == 0) {
                EXPECT_EQ(progress.entriesDone, 0);
                continue;
            }
            EXPECT_EQ(progress.entriesTotal, entries);
            done.append(progress.entriesDone);
        }
    });
    protect(path, kPassword);
    EXPECT_TRUE(engine().protectsInProgress().isEmpty());
    // Reports in between are paced to the screen's rate: a burst of entries within one frame comes as its last.
    ASSERT_GE(done.size(), 2);
    EXPECT_EQ(done.first(), 0);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    // Unlike the byte progress of a single file, the count must be seen to reach its total, 301 of
    // 301.
    EXPECT_EQ(done.last(), entries);
}

// A folder's protect, unlock and lock report its entries as they go, ending with every entry of the tree (an unlock
// counts them in the archive itself).
TEST(ItemOperations, FolderOperationsReportTheirEntries) {
    const QString path = home() + "/Counted";
    makeFolder(path);
    // Names past tar's 100 bytes take an extra header that is no entry of the tree.
    TestEnvironment::writeFile(path + "/deep/" + QString(120, 'n') + ".txt", "long");
    // Eight of these come from makeFolder and the file with the long name is the ninth. Counting
    // its extra header as an entry would push the total past nine.
    const qint64 entries = 9; // Counted, top.txt, deep, er, nested.bin, empty.txt, empty-dir, outside-link, long
    QSignalSpy spy(&engine(), &OstrevelManager::folderProgress);
    // Returns the done and total counts of the latest report and empties the spy, so that the next
    // operation is judged by its own reports.
    const auto last = [&] {
        // The check does not stop the lambda, because gtest's ASSERT macros cannot be used in a
        // function that returns a value. The placeholder report on the next line then keeps
        // spy.last() from being called on an empty list.
        EXPECT_FALSE(spy.isEmpty());
        const QList<QVariant> report = spy.isEmpty() ? QList<QVariant>{QString(), 0, 0} : spy.last();
        spy.clear();
        EXPECT_EQ(report.value(0).toString(), path);
        return std::pair(report.value(1).toLongLong(), report.value(2).toLongLong());
    };

    const ProtectedItem item = protect(path, kPassword);
    // The signal may be delivered after the operation's task has ended, so the test waits for it
    // before reading the report.
    EXPECT_TRUE(eventually([&] { return !spy.isEmpty(); }));
    EXPECT_EQ(last(), std::pair(entries, entries));
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    EXPECT_TRUE(eventually([&] { return !spy.isEmpty(); }));
    EXPECT_EQ(last(), std::pair(entries, entries));
    ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
    EXPECT_TRUE(eventually([&] { return !spy.isEmpty(); }));
    EXPECT_EQ(last(), std::pair(entries, entries));
}

// Every door goes through the one way in, once for each item it acts on: the entry's look at the item (its first touch
// of the disk) is taken once per item, whether a user, the automatic lock or a bulk run asked.
TEST(ItemOperations, EveryDoorLetsEachItemInOnce) {
    using Items = QList<ProtectedItem>;
    // `open` is a function for the reason given in RefusalsChangeNothing: the task would otherwise
    // start before the items exist and before the hits are counted.
    struct Door {
        const char* what;
        bool unlocked; // the items it acts on start unlocked
        int items;
        std::function<QCoro::Task<>(const Items&)> open;
    };
    // `items` is also the number of looks expected. The bulk doors take two items, so a run that
    // looked once for the whole batch would be caught as well as one that looked twice at an item.
    const std::vector<Door> doors = {
        {"lock", true, 1, [](const Items& items) { return engine().lockItem(items[0]); }},
        {"automatic lock", true, 1, [](const Items& items) { return autoLock(items[0].id); }},
        {"unlock", false, 1, [](const Items& items) { return engine().unlockItem(items[0]); }},
        {"remove protection", false, 1, [](const Items& items) { return engine().removeProtection(items[0]); }},
        {"bulk lock", true, 2, [](const Items& items) { return engine().bulkLockItems(items, {}); }},
        {"bulk unlock", false, 2, [](const Items& items) { return engine().bulkUnlockItems(items, {}); }},
        {"bulk removal", false, 2, [](const Items& items) { return engine().bulkRemoveProtection(items, {}); }},
        {"shred", false, 1, [](const Items& items) { return engine().shredProtectedItem(items[0], {}); }},
        {"bulk shred", false, 2, [](const Items& items) { return engine().bulkShredProtectedItems(items, {}); }},
        {"duplicate", false, 1, [](const Items& items) { return engine().duplicateAsEncryptedCopy(items[0], {}); }},
    };
    for (size_t i = 0; i < doors.size(); ++i) {
        const Door& door = doors[i];
        SCOPED_TRACE(door.what);
        Items items;
        for (int n = 0; n < door.items; ++n) {
            // Both numbers are needed to keep the paths apart, as earlier doors leave files behind
            // in the same home folder. The bulk lock, at index 4, works on door4-0.txt and
            // door4-1.txt.
            const QString path = TestEnvironment::home() + QStringLiteral("/door%1-%2.txt").arg(i).arg(n);
            TestEnvironment::writeFile(path, "content");
            ProtectedItem item = protect(path, kPassword);
            if (door.unlocked)
                ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
            // Fetched again because an unlock in the setup changes the entry, and the doors are
            // handed copies that match the engine's state.
            items << current(item.id);
        }
        // Armed after the setup, whose own protects and unlocks must not be counted. Armed with 0
        // the point must not make the operation fail: the run below is still expected to end
        // without an error.
        FaultPoints::arm("entry.look", 0);
        const QString error = run(door.open(items), kPassword);
        const int looks = FaultPoints::hits("entry.look");
        // Disarmed once the hits have been read and before the next door prepares its items, so
        // that setup does not run with the point armed.
        FaultPoints::disarmAll();
        // Checked along with the count, because a door that was refused after its look would also
        // show the right number of hits.
        EXPECT_EQ(error, "");
        // A bulk run that looked at its items itself and then again through the single operation
        // would show 4 here instead of 2.
        EXPECT_EQ(looks, door.items);
    }
}
