/*
 * Follows the Security section from its switches and master password button, through the sheets
 * they open, to the password manager and the settings store. Tests set the state of the cloud
 * services or store a password first, then open the section and act on the sheets by name. A
 * password typed into a sheet is stored asynchronously, so its effects are awaited, while the
 * dialog managers are asked directly for titles and messages. The second fixture holds back the
 * secret store's answers to test the section before the password manager is ready.
 */
#include "engine/KeychainManager.h"
#include "engine/MasterPasswordManager.h"
#include "platform/store/SecretStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "settings_test_support.h"
#include "support/FakeBiometricAuthenticator.h"
#include "ui/settings/SecuritySettingsView.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Both have the length, capitals, small letters and digits the password rule asks for. They differ
// so that the reset test can tell the old password from the new one.
const QString kStrong = QStringLiteral("Strong-pass-1");
const QString kNewStrong = QStringLiteral("Newer-pass-2");

} // namespace

class SettingsSecurity : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        // Until the manager is ready the tab hides the password button and disables the synced
        // folder switch, so tests that use them would fail on timing.
        await(MasterPasswordManager::shared().waitUntilReady());
    }
    void TearDown() override {
        if (modal)
            modal->handleCloseAttempt();
        SettingsWindowTest::TearDown();
    }

    // Opening is left to each test because many need a service state or a stored password in place
    // first. A failed ASSERT returns from this helper only, not from the test.
    void openSecurity() {
        modal = openSettings();
        ASSERT_TRUE(eventually([&] { return modal->isVisible(); }));
        modal->setSelectedSection(PreferencesSectionType::security);
    }

    PreferencesToggle* toggle(const QString& name) { return child<PreferencesToggle>(modal, name); }

    // A usable reader: the fingerprint switch's default is on.
    std::shared_ptr<FakeBiometricAuthenticator> reader = FakeBiometricAuthenticator::install();
    // Looked up by object name because the text changes between "Set" and "Reset".
    QPushButton* masterButton() { return child<QPushButton>(modal, "masterPasswordButton"); }

    // Types the password into the set sheet, twice (the second time `confirmation`), and submits.
    static void typeNewPassword(SheetDialog* sheet, const QString& password, const QString& confirmation) {
        type(sheet, "passwordField", password);
        type(sheet, "confirmPasswordField", confirmation);
        press(sheet, "authenticateButton");
    }

    QPointer<RefinedPreferencesModal> modal;
};

TEST_F(SettingsSecurity, SwitchesWriteTheirKeys) {
    openSecurity();
    struct Case {
        const char* name;
        bool initially;
    };
    // The object names double as the store keys, so one string finds the switch and reads its
    // setting.
    for (const Case& c : {Case{"enableTouchID", true}, Case{"enforceStrongPasswords", true}}) {
        auto* t = toggle(c.name);
        EXPECT_EQ(t->isChecked(), c.initially) << c.name;
        flip(t);
        EXPECT_EQ(SettingsStore::shared().boolValue(c.name), !c.initially) << c.name;
        // The flip has already happened, so a switch that began on must now read "Off".
        EXPECT_EQ(QAccessible::queryAccessibleInterface(t)->text(QAccessible::Value), c.initially ? "Off" : "On");
    }
    // Neither of these two settings asks for a master password.
    EXPECT_FALSE(MasterPasswordDialogManager::shared().isPresented());
}

TEST_F(SettingsSecurity, CloudBackupNeedsAMasterPassword) {
    setICloudAvailable(true);
    setDriveConnected(true);
    openSecurity();
    // The sheet says why it comes up: what the master password guards, and that the backups are encrypted with it.
    struct Case {
        const char* key;
        const char* service;
    };
    for (const Case c :
         {Case{"enableiCloudBackup", "Synced Folder Backup"}, Case{"enableGoogleDriveBackup", "Google Drive Backup"}}) {
        const char* key = c.key;
        flip(toggle(key));
        EXPECT_EQ(SettingsStore::shared().boolValue(key), false) << key;
        auto* sheet = waitForSheet("masterPasswordDialog");
        ASSERT_NE(sheet, nullptr) << key;
        // The title and message come from the shared dialog manager; the label in the sheet is
        // checked separately below.
        EXPECT_EQ(MasterPasswordDialogManager::shared().title(), "Set Master Password");
        const QString why = QString(c.service) +
                            " needs a master password first. Cobaltwren asks for it before it protects, unlocks, locks "
                            "or unprotects items, and encrypts your backups with it.";
        // The reason is put before the ordinary prompt, with a blank line between. When the sheet
        // is opened from the password button the prompt stands alone, as SetPasswordIsTypedTwice
        // checks.
        EXPECT_EQ(MasterPasswordDialogManager::shared().message(),
                  why + "\n\nEnter a strong password (8+ characters with uppercase, lowercase, and numbers):");
        EXPECT_TRUE(labelText(sheet, "messageLabel").startsWith(why));
        EXPECT_TRUE(MasterPasswordDialogManager::shared().isPasswordSetting());
        // Waiting for the slide to end as well makes the offset read next a resting place and not
        // a point on the way back.
        EXPECT_TRUE(eventually([&] { return !toggle(key)->isChecked() && !toggle(key)->isSliding(); }));
        // Refused and put back: the knob is drawn off, not where the click sent it.
        EXPECT_EQ(toggle(key)->knobOffset(), -15) << key;
        // The sheet is closed before the next round; otherwise the wait for a sheet of the same
        // name could find this one.
        press(sheet, "cancelButton");
    }

    // With a password stored, the same flips write their keys in both directions and open no
    // sheet.
    await(MasterPasswordManager::shared().setMasterPassword(kStrong));
    for (const char* key : {"enableiCloudBackup", "enableGoogleDriveBackup"}) {
        flip(toggle(key));
        EXPECT_EQ(SettingsStore::shared().boolValue(key), true) << key;
        EXPECT_TRUE(toggle(key)->isChecked());
        flip(toggle(key));
        EXPECT_EQ(SettingsStore::shared().boolValue(key), false) << key;
    }
    EXPECT_FALSE(MasterPasswordDialogManager::shared().isPresented());
}

// The switch that opened the set-password sheet ends on once the password has been set there; a cancelled sheet leaves
// it off. Each backup switch keeps to its own key.
TEST_F(SettingsSecurity, ACloudBackupSwitchEndsOnOnceItsPasswordIsSet) {
    setICloudAvailable(true);
    setDriveConnected(true);
    openSecurity();
    flip(toggle("enableiCloudBackup"));
    auto* sheet = waitForSheet("masterPasswordDialog");
    ASSERT_NE(sheet, nullptr);
    press(sheet, "cancelButton");
    // That nothing happens cannot be awaited as a condition, so a short fixed wait gives a late
    // effect time to show itself.
    QTest::qWait(50);
    EXPECT_FALSE(SettingsStore::shared().boolValue("enableiCloudBackup", false));
    EXPECT_FALSE(toggle("enableiCloudBackup")->isChecked());

    flip(toggle("enableiCloudBackup"));
    sheet = waitForSheet("masterPasswordDialog");
    ASSERT_NE(sheet, nullptr);
    // Opening the sheet must not switch the backup on; the key changes only after the password has
    // been set.
    EXPECT_FALSE(SettingsStore::shared().boolValue("enableiCloudBackup", false));
    typeNewPassword(sheet, kStrong, kStrong);
    // The password comes first, then the key, the switch and the end of its slide. The first wait
    // is an ASSERT because everything after it depends on a stored password.
    ASSERT_TRUE(eventually([] { return MasterPasswordManager::shared().hasMasterPassword(); }));
    EXPECT_TRUE(eventually([] { return SettingsStore::shared().boolValue("enableiCloudBackup", false); }));
    EXPECT_TRUE(eventually([&] { return toggle("enableiCloudBackup")->isChecked(); }));
    EXPECT_TRUE(eventually([&] { return !toggle("enableiCloudBackup")->isSliding(); }));
    // Setting the password completes only the switch that asked for it, even though Google Drive
    // is connected too.
    EXPECT_FALSE(SettingsStore::shared().boolValue("enableGoogleDriveBackup", false));
    EXPECT_FALSE(toggle("enableGoogleDriveBackup")->isChecked());
    EXPECT_TRUE(await(MasterPasswordManager::shared().authenticate(kStrong)));
}

TEST_F(SettingsSecurity, ICloudAndDriveRowsFollowTheServices) {
    setICloudAvailable(false);
    setDriveConnected(false);
    openSecurity();
    // The pointer is kept across the service change below, so the row has to update in place and
    // not be rebuilt.
    auto* iCloudRow = child(modal, "iCloudRow");
    // The description is searched for inside this row, not across the whole window.
    EXPECT_EQ(iCloudRow->findChild<QLabel*>("rowDescription")->text(),
              "No synced folder is chosen. Choose one in Settings > Backup.");
    auto* button = child<QPushButton>(modal, "openICloudSettingsButton");
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(toggle("enableiCloudBackup")->isVisible());
    EXPECT_FALSE(child(modal, "googleDriveRow")->isVisible());
    EXPECT_FALSE(child(modal, "googleDriveSeparator")->isVisible());
    int hooked = 0;
    // The hook counts calls in place of the real action. It captures a local variable by
    // reference, so it must not be called after the test body has ended.
    modal->openICloudSettings = [&] { ++hooked; };
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(hooked, 1);

    // The tab is already open, so these changes must reach it, and the checks follow without any
    // wait.
    setICloudAvailable(true);
    setDriveConnected(true);
    EXPECT_EQ(iCloudRow->findChild<QLabel*>("rowDescription")->text(),
              "Automatically backup encrypted files to the synced folder for recovery");
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(toggle("enableiCloudBackup")->isVisible());
    EXPECT_TRUE(child(modal, "googleDriveRow")->isVisible());
    EXPECT_TRUE(child(modal, "googleDriveSeparator")->isVisible());
}

TEST_F(SettingsSecurity, SetPasswordIsTypedTwice) {
    openSecurity();
    EXPECT_EQ(masterButton()->text(), "Set Master Password");
    // A reader says what the button shows.
    EXPECT_EQ(masterButton()->accessibleName(), "Set Master Password");
    QTest::mouseClick(masterButton(), Qt::LeftButton);
    auto* sheet = waitForSheet("masterPasswordDialog");
    ASSERT_NE(sheet, nullptr);
    // Setting a first password replaces nothing, so no confirmation is asked for, unlike a reset.
    EXPECT_FALSE(ConfirmationDialogManager::shared().isPresented());
    EXPECT_EQ(MasterPasswordDialogManager::shared().message(),
              "Enter a strong password (8+ characters with uppercase, lowercase, and numbers):");

    // The confirmation has one extra character. The sheet must stay open and say so, and nothing
    // may reach the manager.
    typeNewPassword(sheet, kStrong, kStrong + "x");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->isDismissed());
    EXPECT_TRUE(child(sheet, "mismatchLabel")->isVisible());
    EXPECT_EQ(labelText(sheet, "mismatchLabel"), "Passwords don't match");
    QTest::qWait(50);
    EXPECT_FALSE(MasterPasswordManager::shared().hasMasterPassword());

    // The rejected confirmation is still in the field and has to be cleared. The first field is
    // left alone and keeps the password typed earlier.
    part<QLineEdit>(sheet, "confirmPasswordField")->clear();
    type(sheet, "confirmPasswordField", kStrong);
    press(sheet, "authenticateButton");
    // The sheet closes at once, while storing the password takes longer and is awaited on the next
    // line.
    EXPECT_TRUE(sheet->isDismissed());
    ASSERT_TRUE(eventually([] { return MasterPasswordManager::shared().hasMasterPassword(); }));
    EXPECT_TRUE(eventually([&] { return masterButton()->text() == "Reset Master Password"; }));
    EXPECT_TRUE(await(MasterPasswordManager::shared().authenticate(kStrong)));
}

TEST_F(SettingsSecurity, AWeakPasswordShowsTheExactMessageAndChangesNothing) {
    openSecurity();
    QTest::mouseClick(masterButton(), Qt::LeftButton);
    auto* sheet = waitForSheet("masterPasswordDialog");
    ASSERT_NE(sheet, nullptr);
    // "weakpass" has exactly 8 characters, so it passes on length and fails for want of a capital
    // and a digit. Both fields match, which keeps the mismatch message out of the way.
    typeNewPassword(sheet, "weakpass", "weakpass");
    auto* error = waitForSheet("errorDialog");
    ASSERT_NE(error, nullptr);
    // The error belongs to the settings window and not to the password sheet.
    EXPECT_EQ(error->parentWidget(), modal.data());
    EXPECT_EQ(labelText(error, "errorMessageLabel"),
              "Password must be at least 8 characters with uppercase, lowercase, and numbers");
    EXPECT_FALSE(MasterPasswordManager::shared().hasMasterPassword());
    EXPECT_EQ(masterButton()->text(), "Set Master Password");
    press(error, "okButton");
}

TEST_F(SettingsSecurity, ResetPassesTheGateThenTheConfirmation) {
    auto& manager = MasterPasswordManager::shared();
    // Stored before the window opens, so the button must offer a reset from the start.
    await(manager.setMasterPassword(kStrong));
    openSecurity();
    EXPECT_EQ(masterButton()->text(), "Reset Master Password");

    // A cancelled gate ends the flow silently.
    QTest::mouseClick(masterButton(), Qt::LeftButton);
    auto* gate = waitForSheet("masterPasswordDialog");
    ASSERT_NE(gate, nullptr);
    // The gate and the set sheet share one object name; this flag tells them apart.
    EXPECT_FALSE(MasterPasswordDialogManager::shared().isPasswordSetting());
    press(gate, "cancelButton");
    QTest::qWait(50);
    EXPECT_FALSE(ConfirmationDialogManager::shared().isPresented());
    EXPECT_EQ(openSheet("errorDialog"), nullptr);

    // A passed gate leads to the confirmation; its Cancel ends the flow and the session.
    QTest::mouseClick(masterButton(), Qt::LeftButton);
    gate = waitForSheet("masterPasswordDialog");
    ASSERT_NE(gate, nullptr);
    // The gate asks for the existing password, so there is only one field to fill.
    type(gate, "passwordField", kStrong);
    press(gate, "authenticateButton");
    auto* confirmation = waitForSheet("confirmationDialog");
    ASSERT_NE(confirmation, nullptr);
    auto& confirm = ConfirmationDialogManager::shared();
    EXPECT_EQ(confirm.title(), "Reset Master Password");
    EXPECT_EQ(confirm.message(), "Are you sure you want to reset your master password? This action cannot be undone.");
    EXPECT_EQ(confirm.confirmTitle(), "Reset");
    EXPECT_EQ(confirm.cancelTitle(), "Cancel");
    EXPECT_TRUE(confirm.isDestructive());
    press(confirmation, "cancelButton");
    EXPECT_FALSE(MasterPasswordDialogManager::shared().isPresented());
    // Passing the gate opened an authenticated session. Cancelling must close it, or the next
    // click could get by without the password.
    EXPECT_FALSE(manager.isAuthenticated());

    // "Reset" opens the set sheet titled for the reset; the new password replaces the old.
    QTest::mouseClick(masterButton(), Qt::LeftButton);
    gate = waitForSheet("masterPasswordDialog");
    type(gate, "passwordField", kStrong);
    press(gate, "authenticateButton");
    confirmation = waitForSheet("confirmationDialog");
    ASSERT_NE(confirmation, nullptr);
    press(confirmation, "confirmButton");
    // This waits for the same name the gate had, so the title and the flag below confirm that it
    // is the set sheet.
    auto* setSheet = waitForSheet("masterPasswordDialog");
    ASSERT_NE(setSheet, nullptr);
    EXPECT_EQ(MasterPasswordDialogManager::shared().title(), "Reset Master Password");
    EXPECT_TRUE(MasterPasswordDialogManager::shared().isPasswordSetting());
    typeNewPassword(setSheet, kNewStrong, kNewStrong);
    // The session the gate opened ends with the flow, once the new password is stored.
    ASSERT_TRUE(eventually([&] { return !manager.isAuthenticated(); }));
    EXPECT_TRUE(manager.hasMasterPassword());
    // Both passwords are tried, because a reset that merely added the new one would still accept
    // the old.
    EXPECT_FALSE(await(manager.authenticate(kStrong)));
    EXPECT_TRUE(await(manager.authenticate(kNewStrong)));
    // The successful check above opened a session on the shared manager, which is closed here so
    // that it does not outlive the test.
    manager.resetAuthentication();
}

// A keyring that answers late (still starting, or waiting to be unlocked): until it has, the tab neither offers to
// set a master password nor lets a cloud backup be switched. Then it offers what the keychain holds.
class SecurityWithALateKeychain : public SettingsWindowTest {
protected:
    // Runs the section through both phases, before and after the keychain answers. `stored` says
    // whether the keychain holds a password, and `label` is the button text expected once that is
    // known.
    void walk(bool stored, const QString& label) {
        // Written straight to the keychain and before answers are held, so the password manager
        // has to discover the password by reading it.
        if (stored)
            await(KeychainManager().storeMasterPassword(kStrong));
        setICloudAvailable(true);
        // Must come before the window opens, or the manager could become ready before the waiting
        // state is seen.
        SecretStore::holdAnswers(true);
        RefinedPreferencesModal* modal = openSettings();
        ASSERT_TRUE(eventually([&] { return modal->isVisible(); }));
        modal->setSelectedSection(PreferencesSectionType::security);
        auto* button = child<QPushButton>(modal, "masterPasswordButton");
        auto* busy = child(modal, "masterPasswordBusy");
        auto* iCloud = child<PreferencesToggle>(modal, "enableiCloudBackup");
        // Gives the manager time in which it would become ready if answers were getting through.
        QTest::qWait(100);
        EXPECT_FALSE(MasterPasswordManager::shared().isReady());
        EXPECT_FALSE(button->isVisible());
        EXPECT_TRUE(busy->isVisible());
        EXPECT_FALSE(iCloud->isEnabled());
        // A flip of the disabled switch must do nothing at all: no check mark, no key in the store
        // and no sheet.
        flip(iCloud);
        EXPECT_FALSE(iCloud->isChecked());
        EXPECT_FALSE(SettingsStore::shared().contains("enableiCloudBackup"));
        EXPECT_FALSE(MasterPasswordDialogManager::shared().isPresented());

        // Releasing the answers lets the pending read finish. The tab must then update by itself,
        // since the window is not reopened.
        SecretStore::holdAnswers(false);
        ASSERT_TRUE(eventually([&] { return MasterPasswordManager::shared().isReady(); }));
        EXPECT_TRUE(button->isVisible());
        EXPECT_FALSE(busy->isVisible());
        EXPECT_EQ(button->text(), label);
        EXPECT_TRUE(iCloud->isEnabled());
        // The same flip now depends on what was read. With a password stored the key becomes true
        // and no sheet opens; without one the key reads false and the set sheet appears.
        flip(iCloud);
        EXPECT_EQ(SettingsStore::shared().boolValue("enableiCloudBackup"), stored);
        EXPECT_EQ(MasterPasswordDialogManager::shared().isPresented(), !stored);
        // Only the run without a password has a sheet left to cancel.
        if (MasterPasswordDialogManager::shared().isPresented())
            MasterPasswordDialogManager::shared().cancel();
        // This fixture has no tear-down of its own, so the window is closed here.
        modal->handleCloseAttempt();
    }
};

// With a password in the keychain the button must offer a reset, and the backup switch goes on
// without asking.
TEST_F(SecurityWithALateKeychain, AStoredMasterPasswordIsOfferedForResetOnceRead) {
    walk(true, "Reset Master Password");
}

// With an empty keychain the button offers to set a password, and the backup switch leads to the
// set sheet.
TEST_F(SecurityWithALateKeychain, NoMasterPasswordIsOfferedForSettingOnceRead) {
    walk(false, "Set Master Password");
}
