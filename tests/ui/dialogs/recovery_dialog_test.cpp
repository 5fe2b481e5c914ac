/*
 * Exercises the recovery sheet from typing the master password to the end of a recovery, through
 * the shared manager that holds the presented and recovering flags. Submitting runs the caller's
 * callback and leaves the sheet up in a busy state, until the caller reports completion or the
 * user cancels. The tests log callbacks as strings in one list, so order and repeats are checked
 * together.
 */
#include "support/SheetTestSupport.h"

#include "presenters/RecoveryDialogManager.h"
#include "ui/dialogs/RecoveryDialog.h"

#include <QPushButton>

namespace {

RecoveryDialogManager& recovery() {
    return RecoveryDialogManager::shared();
}

class RecoverySheetTest : public SheetTest {
protected:
    // The base fixture is set up first, and the recovery sheet is then installed before a test
    // asks the manager to show it.
    void SetUp() override {
        SheetTest::SetUp();
        RecoveryDialog::installSheet();
    }
};

} // namespace

// The callback does not finish the recovery, so the busy state lasts long enough to be inspected;
// complete() ends it later.
TEST_F(RecoverySheetTest, TheMainButtonHandsThePasswordOnAndLeavesTheSheetOpen) {
    QStringList events;
    recovery().show([&](const QString& password) { events << "recover " + password; }, [&] { events << "cancel"; });
    QWidget* sheet = openSheet("recoveryDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(text(sheet, "titleLabel"), "Recover All Files");
    EXPECT_EQ(text(sheet, "messageLabel"),
              "Enter your master password to restore all your protected files from the synced folder backup");
    EXPECT_EQ(text(sheet, "stepText3"), "Choose a folder to save all recovered files");
    auto* button = part<QPushButton>(sheet, "recoverButton");

    // Empty: nothing to submit, no toggles.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button->icon().isNull()); // the label's symbol
    EXPECT_FALSE(shown(sheet, "masterPasswordShowButton"));
    EXPECT_FALSE(shown(sheet, "masterPasswordEyeButton"));
    type(sheet, "masterPasswordField", "  ");
    // Two spaces already enable the button: the sheet tests for empty text and does not trim.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(shown(sheet, "masterPasswordShowButton"));
    // Return presses the recover button, as a click does.
    QTest::keyClick(part<QLineEdit>(sheet, "masterPasswordField"), Qt::Key_Return);
    // The log entry is "recover " followed by the two typed spaces, hence three spaces in a row;
    // trimming would leave one.
    EXPECT_EQ(events, QStringList{"recover   "}); // spaces only, passed on as typed
    EXPECT_TRUE(recovery().isPresented());
    EXPECT_TRUE(recovery().isRecovering());
    EXPECT_EQ(button->text(), "Recovering...");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(shown(sheet, "recoverySpinner"));
    EXPECT_TRUE(button->icon().isNull()); // the spinner stands in its place
    click(sheet, "recoverButton");
    EXPECT_EQ(events.size(), 1); // no second recovery

    // The caller's end closes the sheet.
    recovery().complete();
    EXPECT_TRUE(openSheets().isEmpty());
    EXPECT_FALSE(recovery().isRecovering());
}

// Starts a recovery, then leaves by the cancel button, Escape or the window's close. All three
// must log one cancel after the recover entry and lower both flags.
TEST_F(RecoverySheetTest, CancelEscAndCloseRunCancelOnceEvenDuringARecovery) {
    for (const QString& way : QStringList{"button", "esc", "close"}) {
        QStringList events;
        recovery().show([&](const QString&) { events << "recover"; }, [&] { events << "cancel"; });
        QWidget* sheet = openSheet("recoveryDialog");
        ASSERT_NE(sheet, nullptr);
        type(sheet, "masterPasswordField", "secret");
        click(sheet, "recoverButton");
        ASSERT_TRUE(recovery().isRecovering());
        if (way == "button")
            click(sheet, "cancelButton");
        else if (way == "esc")
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            sheet->close();
        EXPECT_EQ(events, (QStringList{"recover", "cancel"})) << qPrintable(way);
        EXPECT_FALSE(recovery().isPresented());
        EXPECT_FALSE(recovery().isRecovering());
        EXPECT_TRUE(openSheets().isEmpty()) << qPrintable(way);
    }
    // A new presentation starts empty and ready, whatever the last one left.
    recovery().setIsRecovering(true);
    // The recovering flag was raised by hand with no sheet up. The new show has to reset it, or
    // the button would stay disabled after typing.
    recovery().show([](const QString&) {}, [] {});
    QWidget* sheet = openSheet("recoveryDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(part<QLineEdit>(sheet, "masterPasswordField")->text().isEmpty());
    type(sheet, "masterPasswordField", "x");
    EXPECT_TRUE(part<QPushButton>(sheet, "recoverButton")->isEnabled());
    click(sheet, "cancelButton");
}
