/*
 * Drives the master password gate from both ends: a coroutine waits in
 * requireAuthenticationOrCancel() while the test plays the user through the shared dialog. A gate
 * that finds a password set and no session open presents the sheet, and its answer arrives once
 * the sheet is passed, cancelled or replaced. The manager and the dialog are shared instances that
 * nothing here resets, and several tests leave a password set, so each test relies on starting
 * with fresh ones. The closing test covers setting, replacing and removing the password without
 * the dialog.
 */
#include "engine/KeychainManager.h"
#include "engine/MasterPasswordManager.h"
#include "platform/base/FaultPoints.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "support/Await.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"

#include <gtest/gtest.h>

namespace {

// Waits for readiness first, so the initial keychain read is over before the password is stored.
// Setting a first password opens no session: a gate started afterwards still presents the sheet.
MasterPasswordManager& managerWithMasterPassword() {
    auto& manager = MasterPasswordManager::shared();
    await(manager.waitUntilReady());
    await(manager.setMasterPassword(kMaster));
    return manager;
}

MasterPasswordDialogManager& dialog() {
    return MasterPasswordDialogManager::shared();
}

// Callers drop the returned task without awaiting it. QCoro tasks start eagerly, so the body runs
// up to its first suspension and later resumes from the event loop. Both references must outlive
// it, which is why the tests wait for done before their locals go away.
QCoro::Task<> runGate(bool& done, bool& answer) {
    answer = co_await MasterPasswordManager::shared().requireAuthenticationOrCancel();
    done = true;
}

// An empty result means the task finished without an AppError; other exceptions pass through to
// the test.
QString errorOf(QCoro::Task<>&& task) {
    try {
        await(std::move(task));
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(MasterPasswordGate, OpenWithoutAMasterPassword) {
    auto& manager = MasterPasswordManager::shared();
    // No wait for readiness is needed beforehand, and the gate opens without creating a session.
    EXPECT_TRUE(await(manager.requireAuthenticationOrCancel()));
    EXPECT_FALSE(manager.hasMasterPassword());
    EXPECT_FALSE(manager.isAuthenticated());
    EXPECT_FALSE(dialog().isPresented());
}

TEST(MasterPasswordGate, WrongEntryKeepsTheSheetThenCorrectEntryPasses) {
    auto& manager = managerWithMasterPassword();
    bool done = false;
    bool answer = false;
    runGate(done, answer);
    ASSERT_TRUE(eventually([] { return dialog().isPresented(); }));
    EXPECT_EQ(dialog().title(), "Authentication Required");
    EXPECT_EQ(dialog().message(), "Enter your master password to continue:");
    EXPECT_FALSE(dialog().isPasswordSetting());

    dialog().authenticate("wrong");
    // A failed check is an error shown on the sheet, not an answer: the waiting coroutine stays
    // suspended until a later entry or a cancel.
    ASSERT_TRUE(eventually([] { return dialog().showingError(); }));
    EXPECT_EQ(dialog().errorMessage(), "Invalid master password. Please try again.");
    EXPECT_TRUE(dialog().isPresented());
    EXPECT_FALSE(dialog().isAuthenticating());
    EXPECT_FALSE(done);

    dialog().clearError();
    dialog().authenticate(kMaster);
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_TRUE(answer);
    EXPECT_FALSE(dialog().isPresented());
    EXPECT_TRUE(manager.isAuthenticated());

    // Inside the session the gate answers at once; after the operation ends it asks again.
    EXPECT_TRUE(await(manager.requireAuthenticationOrCancel()));
    manager.resetAuthentication();
    done = false;
    runGate(done, answer);
    EXPECT_TRUE(eventually([] { return dialog().isPresented(); }));
    dialog().cancel();
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_FALSE(answer);
    EXPECT_FALSE(manager.isAuthenticated());
}

TEST(MasterPasswordGate, SessionEndsByItselfAfterItsTime) {
    FastClock clock;
    // Installed before the manager is first used, and declared after the clock so that it is
    // destroyed before it.
    ScopedClock installed(clock);
    auto& manager = managerWithMasterPassword();
    EXPECT_TRUE(await(manager.authenticate(kMaster)));
    EXPECT_TRUE(manager.isAuthenticated());
    EXPECT_TRUE(eventually([&] { return !manager.isAuthenticated(); }, 5000)); // 300 s shrunk to 300 ms
}

TEST(MasterPasswordGate, ConcurrentWaitersShareOneDialog) {
    managerWithMasterPassword();
    bool done[3] = {false, false, false};
    bool answers[3] = {false, false, false};
    int presentations = 0;
    QObject::connect(&dialog(), &MasterPasswordDialogManager::isPresentedChanged, &dialog(), [&] {
        // The signal also fires on closing, so only changes to presented are counted.
        if (dialog().isPresented())
            ++presentations;
    });
    // All three gates are started before any password is entered, so the single authenticate()
    // below has to release every one of them.
    for (int i = 0; i < 3; ++i)
        runGate(done[i], answers[i]);
    ASSERT_TRUE(eventually([] { return dialog().isPresented(); }));
    dialog().authenticate(kMaster);
    ASSERT_TRUE(eventually([&] { return done[0] && done[1] && done[2]; }));
    EXPECT_EQ(presentations, 1);
    EXPECT_TRUE(answers[0] && answers[1] && answers[2]);
}

TEST(MasterPasswordGate, ReplacedOrEscapedSheetAnswersFalse) {
    managerWithMasterPassword();
    for (const bool replace : {true, false}) {
        bool done = false;
        // Starts as true, so the false expected below can only have been written by the gate.
        bool answer = true;
        runGate(done, answer);
        ASSERT_TRUE(eventually([] { return dialog().isPresented(); }));
        if (replace)
            dialog().showForPasswordSetting("Set Master Password", "m", nullptr, nullptr);
        else
            dialog().cancel(); // Esc and the close button run the Cancel path
        ASSERT_TRUE(eventually([&] { return done; }));
        EXPECT_FALSE(answer);
        // After the replacing round the password-setting sheet is still up; closing it keeps the
        // next round's wait from being met by the old sheet.
        dialog().cancel();
    }
}

TEST(MasterPasswordGate, WaitsForTheFirstKeychainRead) {
    // A master password stored by an earlier run; the manager is created only now.
    KeychainManager keychain;
    await(keychain.storeMasterPassword(kMaster));
    auto& manager = MasterPasswordManager::shared();
    // Nothing has run the event loop since the manager was created, so its first read cannot have
    // been delivered yet.
    EXPECT_FALSE(manager.isReady());
    bool done = false;
    bool answer = false;
    runGate(done, answer);
    ASSERT_TRUE(eventually([] { return dialog().isPresented(); }));
    EXPECT_FALSE(done);
    // The stored password was found by the read, not set through this manager.
    EXPECT_TRUE(manager.hasMasterPassword());
    dialog().cancel();
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_FALSE(answer);
}

TEST(MasterPasswordGate, UnreadableKeychainKeepsTheGateClosed) {
    // Armed before the manager exists, because the first read has to fail. It is disarmed once the
    // manager is ready, so the later check reaches a working keyring that simply has no entry.
    FaultPoints::arm("secret.read");
    auto& manager = MasterPasswordManager::shared();
    await(manager.waitUntilReady());
    FaultPoints::disarmAll();
    // A failed read counts as a password being set; treating it as none would let the gate open
    // without asking.
    EXPECT_TRUE(manager.hasMasterPassword());
    bool done = false;
    bool answer = true;
    runGate(done, answer);
    ASSERT_TRUE(eventually([] { return dialog().isPresented(); }));
    // Nothing is stored, so a check fails with the keychain's own message and the sheet stays.
    dialog().authenticate("anything");
    ASSERT_TRUE(eventually([] { return dialog().showingError(); }));
    EXPECT_EQ(dialog().errorMessage(),
              "Could not read the secret from the keyring: the keyring holds no entry for it.");
    dialog().cancel();
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_FALSE(answer);
}

TEST(MasterPassword, SetRemoveAndStrength) {
    auto& manager = MasterPasswordManager::shared();
    await(manager.waitUntilReady());
    EXPECT_EQ(errorOf(manager.setMasterPassword("")), "Password cannot be empty");
    // Seven characters with upper case, lower case and a digit: only the length rule rejects it.
    EXPECT_EQ(errorOf(manager.setMasterPassword("Short1A")),
              "Password must be at least 8 characters with uppercase, lowercase, and numbers");
    EXPECT_FALSE(manager.hasMasterPassword());

    await(manager.setMasterPassword(kMaster));
    EXPECT_TRUE(manager.hasMasterPassword());
    EXPECT_TRUE(await(manager.authenticate(QString(kMaster))));
    await(manager.setMasterPassword("Replaced99"));
    EXPECT_TRUE(manager.isAuthenticated()); // replacing keeps the session
    // The old password is refused even though the session is still open, so authenticate() checks
    // the entry itself and not the session.
    EXPECT_FALSE(await(manager.authenticate(QString(kMaster))));
    EXPECT_TRUE(await(manager.authenticate("Replaced99")));

    FaultPoints::arm("secret.delete");
    EXPECT_EQ(errorOf(manager.removeMasterPassword()),
              "Could not delete the secret from the keyring: "
              "no keyring answered: it is missing, or locked. Unlock it (in Passwords and Keys, or KWallet Manager), "
              "or install gnome-keyring or KWallet if there is none, then try again.");
    FaultPoints::disarmAll();
    // A failed delete leaves the password in force; the manager must not forget it while the
    // keyring may still hold it.
    EXPECT_TRUE(manager.hasMasterPassword());
    await(manager.removeMasterPassword());
    EXPECT_FALSE(manager.hasMasterPassword());
    EXPECT_FALSE(manager.isAuthenticated());
    // With no password set, authenticate() throws instead of returning false, so a missing
    // password can be told from a wrong one.
    try {
        await(manager.authenticate("Replaced99"));
        ADD_FAILURE();
    } catch (const MasterPasswordError& error) {
        EXPECT_EQ(error.message(), "No master password is set");
    }
}
