/*
 * Drives the shared master-password gate from a coroutine while the test plays the user on the
 * sheet it raises. Each test waits for the gate to be ready and sets a master password, then
 * starts the request and polls until the sheet is up. The coroutine reports back through two
 * flags, polled in the same way, because the answer arrives through the event loop and not from
 * the call.
 */
#include "support/SheetTestSupport.h"

#include "engine/MasterPasswordManager.h"
#include "support/Await.h"
#include "support/TestPasswords.h"
#include "ui/dialogs/MasterPasswordDialog.h"

#include <QPushButton>

namespace {

// Keeps running after the caller drops the returned task, so both references must outlive it.
// `answer` is written before `done`, so a test that sees `done` can rely on the answer.
QCoro::Task<> runGate(bool& done, bool& answer) {
    answer = co_await MasterPasswordManager::shared().requireAuthenticationOrCancel();
    done = true;
}

} // namespace

// The master-password gate asks through the real sheet: a wrong entry keeps it up with the error, the right one
// opens the gate.
TEST_F(SheetTest, GateRunsThroughTheRealSheet) {
    auto& gate = MasterPasswordManager::shared();
    await(gate.waitUntilReady());
    await(gate.setMasterPassword(kMaster));

    bool done = false;
    bool answer = false;
    runGate(done, answer);
    MasterPasswordDialog* sheet = nullptr;
    ASSERT_TRUE(eventually([&] { return (sheet = openSheet<MasterPasswordDialog>("masterPasswordDialog")); }));
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(text(sheet, "titleLabel"), "Authentication Required");
    EXPECT_EQ(text(sheet, "messageLabel"), "Enter your master password to continue:");

    type(sheet, "passwordField", "Wrong123");
    click(sheet, "authenticateButton");
    ASSERT_TRUE(eventually([&] { return shown(sheet, "errorLabel"); }));
    EXPECT_EQ(text(sheet, "errorLabel"), "Invalid master password. Please try again.");
    EXPECT_EQ(part<QPushButton>(sheet, "authenticateButton")->text(), "Authenticate");
    EXPECT_EQ(openSheet("masterPasswordDialog"), sheet);
    // The request is still suspended: a wrong entry is not an answer.
    EXPECT_FALSE(done);

    type(sheet, "passwordField", kMaster);
    click(sheet, "authenticateButton");
    EXPECT_FALSE(shown(sheet, "errorLabel")); // cleared before the attempt
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_TRUE(answer);
    EXPECT_TRUE(gate.isAuthenticated());
    EXPECT_TRUE(openSheets().isEmpty());
}

TEST_F(SheetTest, GateAnswersFalseWhenTheSheetIsEscapedOrItsWindowCloses) {
    auto& gate = MasterPasswordManager::shared();
    await(gate.waitUntilReady());
    await(gate.setMasterPassword(kMaster));
    for (const bool escape : {true, false}) {
        window.show();
        bool done = false;
        // Starts as the opposite of the expected result, so an answer that was never written fails
        // the check.
        bool answer = true;
        runGate(done, answer);
        QWidget* sheet = nullptr;
        ASSERT_TRUE(eventually([&] { return (sheet = openSheet("masterPasswordDialog")); }));
        // Typed but not submitted, so leaving must not pass for an entry.
        type(sheet, "passwordField", "typed");
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            window.close();
        ASSERT_TRUE(eventually([&] { return done; }));
        EXPECT_FALSE(answer);
        EXPECT_FALSE(gate.isAuthenticated());
        EXPECT_TRUE(openSheets().isEmpty());
    }
}
