/*
 * Drives the master-password sheet and the password-input sheet the way a user would and checks
 * both the widgets and the callbacks. A test asks a shared manager to show a sheet, fetches that
 * sheet by object name, types and clicks in its named children, then compares what the callbacks
 * recorded. The managers and the settings store are singletons, so their state lives outside any
 * one test; tests therefore close what they open. Callbacks write into local variables by
 * reference, which must outlive the presentation.
 */
#include "support/SheetTestSupport.h"

#include "platform/store/SettingsStore.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/MasterPasswordDialog.h"
#include "ui/dialogs/PasswordInputDialog.h"

#include <QPushButton>

namespace {

MasterPasswordDialogManager& master() {
    return MasterPasswordDialogManager::shared();
}

PasswordInputDialogManager& input() {
    return PasswordInputDialogManager::shared();
}

// findChild gives null for an unknown name and the callers dereference the result at once, so a
// renamed field crashes the test instead of failing an expectation.
QLineEdit* field(QWidget* sheet, const QString& name) {
    return sheet->findChild<QLineEdit*>(name);
}

// The app's wiring: the sheet reads the user's setting.
void readTheSetting() {
    // Installs a function rather than a value, so a test may change the store afterwards and the
    // next check still sees the new setting. An absent key reads as true, which makes the strength
    // rule the default.
    PasswordInputDialog::setEnforceStrongPasswordsSource(
        [] { return SettingsStore::shared().boolValue(QStringLiteral("enforceStrongPasswords"), true); });
}

// Records how a presentation ended. Confirmed passwords are kept as a list, not a flag, so a
// callback that runs twice shows up as two entries.
struct Outcome {
    QStringList confirmed;
    int cancels = 0;
};

// Opens the two-field form; the true argument asks for the confirmation field, where the unlock
// tests pass false. Both callbacks hold a reference to outcome, so it has to live until the sheet
// has closed.
void askForNewPassword(Outcome& outcome) {
    input().show(
        "Set Protection", "Enter a password to protect this item:", true,
        [&outcome](const QString& password) { outcome.confirmed << password; }, [&outcome] { ++outcome.cancels; });
}

} // namespace

// A rejected password must leave the user on the same sheet, with the error shown, the field
// emptied and the button ready for another try.
TEST_F(SheetTest, MasterPasswordWrongEntryShowsTheErrorAndKeepsTheSheet) {
    QStringList submitted;
    master().show(
        "Authentication Required", "Enter your master password to continue:",
        [&](const QString& password) {
            submitted << password;
            // Reporting the failure from inside the callback ends the attempt before the click
            // returns, so the expectations below can run without waiting.
            master().showError("Invalid master password. Please try again.");
        },
        nullptr);
    auto* sheet = openSheet<MasterPasswordDialog>("masterPasswordDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(text(sheet, "titleLabel"), "Authentication Required");
    EXPECT_EQ(part<SymbolView>(sheet, "iconView")->symbolName(), "lock.shield.fill");
    EXPECT_GE(sheet->width(), 400);
    auto* button = part<QPushButton>(sheet, "authenticateButton");
    EXPECT_EQ(button->text(), "Authenticate");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(shown(sheet, "errorLabel"));

    // Empty: Return does nothing.
    QTest::keyClick(field(sheet, "passwordField"), Qt::Key_Return);
    EXPECT_TRUE(submitted.isEmpty());

    type(sheet, "passwordField", "wrong");
    EXPECT_TRUE(button->isEnabled());
    click(sheet, "authenticateButton");
    EXPECT_EQ(submitted, QStringList{"wrong"});
    // Comparing pointers proves that the sheet stayed up, where a name check alone would also
    // accept a newly built one.
    EXPECT_EQ(openSheet("masterPasswordDialog"), sheet);
    EXPECT_TRUE(shown(sheet, "errorLabel"));
    EXPECT_EQ(text(sheet, "errorLabel"), "Invalid master password. Please try again.");
    EXPECT_EQ(part<QLabel>(sheet, "errorLabel")->palette().color(QPalette::WindowText), Colors::error());
    // Typing appends to the field, so without this clearing the second attempt would submit
    // "wrongagain" instead of "again".
    EXPECT_EQ(field(sheet, "passwordField")->text(), "");
    EXPECT_EQ(button->text(), "Authenticate");

    // Return in the field submits too, and the error line is cleared before each attempt.
    type(sheet, "passwordField", "again");
    QTest::keyClick(field(sheet, "passwordField"), Qt::Key_Return);
    EXPECT_EQ(submitted, (QStringList{"wrong", "again"}));
    // The cancel callback is null in this test, so Escape also covers closing with nobody to
    // notify.
    QTest::keyClick(sheet, Qt::Key_Escape);
}

// The callback here records the password and never reports a result, so the manager stays in its
// authenticating state until the sheet is cancelled. Further submits must be dropped in the
// meantime.
TEST_F(SheetTest, MasterPasswordSubmitIsIgnoredWhileAuthenticating) {
    QStringList submitted;
    int cancels = 0;
    master().show(
        "Authentication Required", "m", [&](const QString& password) { submitted << password; }, [&] { ++cancels; });
    auto* sheet = openSheet<MasterPasswordDialog>("masterPasswordDialog");
    ASSERT_NE(sheet, nullptr);
    type(sheet, "passwordField", "first");
    QTest::keyClick(field(sheet, "passwordField"), Qt::Key_Return);
    EXPECT_TRUE(master().isAuthenticating());
    EXPECT_EQ(part<QPushButton>(sheet, "authenticateButton")->text(), "Authenticating...");
    type(sheet, "passwordField", "second");
    QTest::keyClick(field(sheet, "passwordField"), Qt::Key_Return);
    // Calling the handler directly bypasses the button and the key handling, so the guard has to
    // hold in the handler itself and not just in a disabled widget.
    sheet->handleAuthenticate();
    EXPECT_EQ(submitted, QStringList{"first"});

    // Cancel has to work during a pending attempt, and it must lower both flags; a leftover
    // authenticating flag would concern the next presentation too.
    click(sheet, "cancelButton");
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(master().isPresented());
    EXPECT_FALSE(master().isAuthenticating());
    EXPECT_TRUE(openSheets().isEmpty());
    // Typed text does not outlive the sheet.
    EXPECT_EQ(field(sheet, "passwordField")->text(), "");
}

// Unlike the ordinary show, this mode closes on the first submit without waiting for a verdict.
// The sheet hands "weak" on although the message asks for a stronger password.
TEST_F(SheetTest, MasterPasswordSettingModeClosesAfterOneSubmit) {
    QStringList submitted;
    int cancels = 0;
    master().showForPasswordSetting(
        "Set Master Password", "Enter a strong password (8+ characters with uppercase, lowercase, and numbers):",
        [&](const QString& password) { submitted << password; }, [&] { ++cancels; });
    QWidget* sheet = openSheet("masterPasswordDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(part<QPushButton>(sheet, "authenticateButton")->text(), "Set Password");
    type(sheet, "passwordField", "weak");
    // A new master password is typed twice.
    type(sheet, "confirmPasswordField", "weak");
    click(sheet, "authenticateButton");
    EXPECT_EQ(submitted, QStringList{"weak"});
    // Closing after a submit must not be taken for a cancel, or the caller would hear two answers
    // to one question.
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(master().isPresented());
    EXPECT_TRUE(openSheets().isEmpty());
}

// Runs the same steps over three password fields. Child names are built from the prefix:
// "confirmPassword" gives "confirmPasswordField", "confirmPasswordShowButton" and
// "confirmPasswordEyeButton".
TEST_F(SheetTest, ShowAndEyeTogglesSwitchTheSameFieldAndKeepTheText) {
    struct Form {
        std::function<void()> show;
        QString sheetName;
        QString prefix;
    };
    const std::vector<Form> forms = {
        {[] { master().show("T", "M", nullptr, nullptr); }, "masterPasswordDialog", "password"},
        {[] { input().show("T", "M", true, nullptr, nullptr); }, "passwordInputDialog", "password"},
        {[] { input().show("T", "M", true, nullptr, nullptr); }, "passwordInputDialog", "confirmPassword"},
    };
    for (const auto& form : forms) {
        form.show();
        QWidget* sheet = openSheet(form.sheetName);
        ASSERT_NE(sheet, nullptr);
        QLineEdit* edit = field(sheet, form.prefix + "Field");
        const QString showName = form.prefix + "ShowButton";
        const QString eyeName = form.prefix + "EyeButton";
        EXPECT_EQ(edit->placeholderText(), form.prefix == "password" ? "Enter password" : "Confirm password");
        // Both toggles depend on the field having text: they are hidden here, appear after typing
        // and go away again once the field is cleared.
        EXPECT_FALSE(shown(sheet, showName));
        EXPECT_FALSE(shown(sheet, eyeName));
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);

        type(sheet, form.prefix + "Field", "Secret1");
        EXPECT_TRUE(shown(sheet, showName));
        EXPECT_TRUE(shown(sheet, eyeName));
        EXPECT_EQ(part<QAbstractButton>(sheet, showName)->text(), "Show");
        EXPECT_EQ(part<PlainButton>(sheet, eyeName)->symbolName(), "eye.fill");

        // The two toggles are used crosswise, the text button to reveal and the eye to hide. That
        // works only if they share one state, and the text must survive both switches.
        click(sheet, showName);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(part<QAbstractButton>(sheet, showName)->text(), "Hide");
        EXPECT_EQ(part<PlainButton>(sheet, eyeName)->symbolName(), "eye.slash.fill");
        EXPECT_EQ(edit->text(), "Secret1");
        click(sheet, eyeName);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit->text(), "Secret1");

        edit->clear();
        EXPECT_FALSE(shown(sheet, showName));
        EXPECT_FALSE(shown(sheet, eyeName));
        // The next form needs a clean start: the last two share one manager, and showing over an
        // open sheet would replace it.
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_TRUE(openSheets().isEmpty());
    }
}

// Walks one sheet through its checks in order: mismatch first, then strength, then success. The
// same sheet is kept throughout, so each step starts from what the previous one left in the fields
// and labels.
TEST_F(SheetTest, PasswordInputMismatchThenStrengthRule) {
    readTheSetting();
    Outcome outcome;
    askForNewPassword(outcome);
    auto* sheet = openSheet<PasswordInputDialog>("passwordInputDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_GE(sheet->width(), 350);
    EXPECT_EQ(part<SymbolView>(sheet, "iconView")->symbolName(), "key.fill");
    auto* protect = part<QPushButton>(sheet, "confirmButton");
    EXPECT_EQ(protect->text(), "Protect");
    EXPECT_FALSE(protect->isEnabled());
    type(sheet, "passwordField", "weak");
    EXPECT_FALSE(protect->isEnabled()); // the confirmation is still empty
    type(sheet, "confirmPasswordField", "other");
    // The button needs just two non-empty fields. "weak" and "other" differ, yet it is enabled,
    // because the comparison waits for the click.
    EXPECT_TRUE(protect->isEnabled());

    // Mismatching and weak: only the mismatch shows.
    click(sheet, "confirmButton");
    EXPECT_TRUE(shown(sheet, "mismatchLabel"));
    EXPECT_EQ(text(sheet, "mismatchLabel"), "Passwords don't match");
    EXPECT_EQ(part<PasswordEntry>(sheet, "confirmPasswordEntry")->strokeColor(), Colors::error());
    EXPECT_FALSE(shown(sheet, "requirementsBlock"));

    // Matching but weak: the requirements block, each row marked.
    field(sheet, "confirmPasswordField")->clear();
    // The field was cleared first because typing appends; otherwise it would now hold "otherweak"
    // and the attempt would fail on the mismatch again.
    type(sheet, "confirmPasswordField", "weak");
    EXPECT_TRUE(shown(sheet, "mismatchLabel")); // edits clear nothing until the next attempt
    click(sheet, "confirmButton");
    EXPECT_FALSE(shown(sheet, "mismatchLabel"));
    EXPECT_EQ(part<PasswordEntry>(sheet, "confirmPasswordEntry")->strokeColor(), Colors::border());
    EXPECT_TRUE(shown(sheet, "requirementsBlock"));
    EXPECT_EQ(text(sheet, "requirementsLabel"),
              "Password must be at least 8 characters with uppercase, lowercase, and numbers");
    // "weak" has four characters, no uppercase letter and no digit, so of the four rules it meets
    // just the lowercase one.
    const std::vector<std::pair<QString, bool>> rows = {{"lengthRequirement", false},
                                                        {"uppercaseRequirement", false},
                                                        {"lowercaseRequirement", true},
                                                        {"digitRequirement", false}};
    for (const auto& [row, met] : rows) {
        // The icons share one object name across the rows, so the search starts at the row;
        // starting at the sheet would find the same icon for all four.
        auto* icon = part<QWidget>(sheet, row)->findChild<SymbolView*>("requirementIcon");
        EXPECT_EQ(icon->symbolName(), met ? "checkmark.circle.fill" : "xmark.circle.fill") << qPrintable(row);
        EXPECT_EQ(icon->color(), met ? StandardColors::green() : Colors::error()) << qPrintable(row);
    }
    EXPECT_TRUE(outcome.confirmed.isEmpty());

    // A mismatch does not hide the requirements; an edit of the first field does.
    type(sheet, "confirmPasswordField", "x");
    // The confirmation field now holds "weakx" against "weak", so this attempt stops at the
    // mismatch and leaves the earlier strength result standing.
    click(sheet, "confirmButton");
    EXPECT_TRUE(shown(sheet, "mismatchLabel"));
    EXPECT_TRUE(shown(sheet, "requirementsBlock"));
    type(sheet, "passwordField", "Y");
    EXPECT_FALSE(shown(sheet, "requirementsBlock"));

    // Strong and matching (a decomposed accent equals the composed one): the sheet closes, then the caller hears.
    field(sheet, "passwordField")->setText(QString::fromUtf8("Caf\u00e9Latte1"));
    // The first field spells the accent as one code point, this one as "e" plus a combining mark,
    // so a plain comparison would see a mismatch. The password also passes the strength rule, with
    // ten composed characters, uppercase letters, lowercase letters and a digit. The caller must
    // receive the composed spelling.
    field(sheet, "confirmPasswordField")->setText(QString::fromUtf8("Cafe\u0301Latte1"));
    click(sheet, "confirmButton");
    EXPECT_EQ(outcome.confirmed, QStringList{QString::fromUtf8("Caf\u00e9Latte1")});
    EXPECT_EQ(outcome.cancels, 0);
    EXPECT_FALSE(input().isPresented());
    EXPECT_TRUE(openSheets().isEmpty());
    // The sheet object is still readable after closing, which lets the test check that both fields
    // were wiped.
    EXPECT_EQ(field(sheet, "passwordField")->text(), "");
    EXPECT_EQ(field(sheet, "confirmPasswordField")->text(), "");
}

// An absent setting must act like true. With the rule on, "abcdefgh" is long enough but lacks an
// uppercase letter and a digit, while "Abcdefg1" has exactly eight characters and all three kinds.
// With it off, anything non-empty passes.
TEST_F(SheetTest, PasswordInputRuleFollowsTheSetting) {
    readTheSetting();
    struct Case {
        std::optional<bool> setting; // nullopt: the key is absent
        QString password;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "a", false}, {true, "abcdefgh", false}, {true, "Abcdefg1", true},
        {false, "a", true},         {false, " ", true}, // a space is not empty
    };
    for (const auto& c : cases) {
        // The source was installed once before the loop, so changing the store here also proves
        // that the value is read afresh for later presentations.
        if (c.setting)
            SettingsStore::shared().setValue("enforceStrongPasswords", *c.setting);
        else
            SettingsStore::shared().remove("enforceStrongPasswords");
        Outcome outcome;
        askForNewPassword(outcome);
        QWidget* sheet = openSheet("passwordInputDialog");
        ASSERT_NE(sheet, nullptr);
        type(sheet, "passwordField", c.password);
        type(sheet, "confirmPasswordField", c.password);
        click(sheet, "confirmButton");
        EXPECT_EQ(outcome.confirmed, c.accepted ? QStringList{c.password} : QStringList{}) << qPrintable(c.password);
        // A refused password keeps the sheet up for correction; an accepted one closes it.
        EXPECT_EQ(input().isPresented(), !c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(shown(sheet, "requirementsBlock"));
            // Besides checking the cancel count, this closes the sheet before outcome goes out of
            // scope, since the callbacks still refer to it.
            click(sheet, "cancelButton");
            EXPECT_EQ(outcome.cancels, 1);
        }
    }
}

// Unlocking tests an existing password, so neither confirmation nor strength applies: the single
// character "x" goes straight through.
TEST_F(SheetTest, UnlockFormHasOneFieldAndNoChecks) {
    readTheSetting();
    Outcome outcome;
    input().show(
        "Password Required", "Enter the password for 'a.txt':", false,
        [&](const QString& password) { outcome.confirmed << password; }, [&] { ++outcome.cancels; });
    QWidget* sheet = openSheet("passwordInputDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(text(sheet, "titleLabel"), "Password Required");
    EXPECT_EQ(text(sheet, "messageLabel"), "Enter the password for 'a.txt':");
    EXPECT_FALSE(shown(sheet, "confirmPasswordEntry"));
    auto* unlock = part<QPushButton>(sheet, "confirmButton");
    EXPECT_EQ(unlock->text(), "Unlock");
    EXPECT_FALSE(unlock->isEnabled());
    type(sheet, "passwordField", "x");
    EXPECT_TRUE(unlock->isEnabled());
    QTest::keyClick(field(sheet, "passwordField"), Qt::Key_Return); // Return presses "Unlock"
    EXPECT_EQ(outcome.confirmed, QStringList{"x"});

    // Opened again after a cancelled attempt: empty fields, hidden text, no error.
    askForNewPassword(outcome);
    QWidget* again = openSheet("passwordInputDialog");
    type(again, "passwordField", "a");
    type(again, "confirmPasswordField", "b");
    // Leaves as much behind as possible before cancelling: text in both fields, a revealed
    // password and, after the next click, a mismatch between "a" and "b". The fresh sheet must
    // show none of it.
    click(again, "passwordShowButton");
    click(again, "confirmButton");
    click(again, "cancelButton");
    // The count is one because the confirmed unlock above added nothing to it.
    EXPECT_EQ(outcome.cancels, 1);
    askForNewPassword(outcome);
    QWidget* fresh = openSheet("passwordInputDialog");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(field(fresh, "passwordField")->text(), "");
    EXPECT_EQ(field(fresh, "passwordField")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(shown(fresh, "mismatchLabel"));
    EXPECT_FALSE(shown(fresh, "requirementsBlock"));
    EXPECT_EQ(text(fresh, "titleLabel"), "Set Protection");
    // Closing the window directly counts as a cancel, which brings the total to two.
    fresh->close();
    EXPECT_EQ(outcome.cancels, 2);
}

// The unlock form's button names what the password is asked for; the next presentation starts from "Unlock".
TEST_F(SheetTest, UnlockFormButtonNamesTheAction) {
    readTheSetting();
    Outcome outcome;
    // The empty string stands for no action given, and the button must then fall back to "Unlock".
    for (const QString& action : {QStringLiteral("Shred"), QStringLiteral("Duplicate"), QString()}) {
        SCOPED_TRACE(action.toStdString());
        input().show(
            "Password Required", "Enter the password for 'a.txt':", false,
            [&](const QString& password) { outcome.confirmed << password; }, [&] { ++outcome.cancels; }, action);
        QWidget* sheet = openSheet("passwordInputDialog");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(part<QPushButton>(sheet, "confirmButton")->text(), action.isEmpty() ? "Unlock" : action);
        type(sheet, "passwordField", "x");
        click(sheet, "confirmButton");
    }
    EXPECT_EQ(outcome.confirmed, QStringList({"x", "x", "x"}));
    // Leaves the action argument out altogether, where the last round of the loop passed an empty
    // one; both must give the default text.
    input().show(
        "Password Required", "Enter the password for 'a.txt':", false, [](const QString&) {}, [] {});
    QWidget* plain = openSheet("passwordInputDialog");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(part<QPushButton>(plain, "confirmButton")->text(), "Unlock");
    click(plain, "cancelButton");
}
