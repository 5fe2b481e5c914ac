/*
 * Checks the behaviour that dialogs share as sheets: which window they sit over, how they close
 * and how often their callbacks run. Presentations go through the managers' show calls, and the
 * error dialog through its own present function. The rule behind most checks is that one question
 * gets at most one answer, whichever way the sheet goes away. Several tests hide or close the host
 * window itself, so they depend on its state as well as on the managers.
 */
#include "support/SheetTestSupport.h"

#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "ui/dialogs/ConfirmationDialog.h"
#include "ui/dialogs/ErrorDialog.h"

#include <QPushButton>

namespace {

ConfirmationDialogManager& confirmation() {
    return ConfirmationDialogManager::shared();
}

// Puts the name into the title and into both log entries, so a test can tell which presentation
// answered. The name is captured by value because it may be a temporary, while events is captured
// by reference and must outlive the sheet.
void ask(QStringList& events, const QString& name) {
    confirmation().show(
        name, "Message", "OK", "Cancel", false, true, [&events, name] { events << name + " confirmed"; },
        [&events, name] { events << name + " cancelled"; });
}

} // namespace

// Shows twice with the same manager and expects a new sheet the second time. The first is taken
// down by lowering the flag, the second by an answer.
TEST_F(SheetTest, FreshWindowModalSheetOverTheHostForEveryPresentation) {
    QStringList events;
    ask(events, "first");
    auto* first = openSheet<ConfirmationDialog>("confirmationDialog");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parentWidget(), &window);
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(text(first, "titleLabel"), "first");

    // A caller that lowers the flag itself closes the sheet; nobody is called back.
    confirmation().setIsPresented(false);
    EXPECT_TRUE(openSheets().isEmpty());
    // Lowering the flag is the caller's own decision, so it must not come back to the caller as a
    // cancel.
    EXPECT_TRUE(events.isEmpty());

    ask(events, "second");
    auto* second = openSheet<ConfirmationDialog>("confirmationDialog");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    click(second, "confirmButton");
    EXPECT_EQ(events, QStringList{"second confirmed"});
    EXPECT_FALSE(confirmation().isPresented());
    EXPECT_TRUE(openSheets().isEmpty());
}

// Crosses five sheets with three ways of closing, fifteen rounds in all, and expects exactly one
// cancel entry in each.
TEST_F(SheetTest, EscCloseAndAClosingHostEachRunCancelOnce) {
    // Every bound sheet, asked with a cancel callback that records its caller.
    const std::vector<std::pair<QString, std::function<void(QStringList&)>>> sheets = {
        {"confirmationDialog", [](QStringList& events) { ask(events, "q"); }},
        {"masterPasswordDialog",
         [](QStringList& events) {
             MasterPasswordDialogManager::shared().show("T", "M", nullptr, [&events] { events << "q cancelled"; });
         }},
        {"protectionMethodDialog",
         [](QStringList& events) {
             ProtectionMethodDialogManager::shared().show("T", nullptr, nullptr,
                                                          [&events] { events << "q cancelled"; });
         }},
        {"passwordInputDialog",
         [](QStringList& events) {
             PasswordInputDialogManager::shared().show("T", "M", true, nullptr, [&events] { events << "q cancelled"; });
         }},
        {"removeProtectionDialog",
         [](QStringList& events) {
             RemoveProtectionDialogManager::shared().show("a", nullptr, [&events] { events << "q cancelled"; });
         }},
    };
    // The last way closes the host and ignores the sheet it is given, so the cancel has to travel
    // from the parent window to the sheet.
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> ways = {
        {"Esc", [](QWidget* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
        {"close button", [](QWidget* sheet) { sheet->close(); }},
        {"host closes", [this](QWidget*) { window.close(); }},
    };
    for (const auto& [sheetName, present] : sheets) {
        for (const auto& [way, closeIt] : ways) {
            // The previous round may have closed the host, so it is shown again before the next
            // sheet is presented.
            window.show();
            QStringList events;
            present(events);
            QWidget* sheet = openSheet(sheetName);
            ASSERT_NE(sheet, nullptr) << qPrintable(sheetName) << " " << way;
            closeIt(sheet);
            QTest::keyClick(sheet, Qt::Key_Escape); // a late key press reaches a closed sheet
            // Comparing the whole list catches both a missing cancel and a second one from the
            // late Escape.
            EXPECT_EQ(events, QStringList{"q cancelled"}) << qPrintable(sheetName) << " " << way;
            EXPECT_TRUE(openSheets().isEmpty()) << qPrintable(sheetName) << " " << way;
        }
    }
    EXPECT_FALSE(confirmation().isPresented());
}

// A manager holds one question at a time. The earlier caller must hear a cancel, or it would wait
// for an answer that can no longer come.
TEST_F(SheetTest, ReplacingShowCancelsTheEarlierCallerAndShowsTheNewSheet) {
    QStringList events;
    ask(events, "first");
    QWidget* first = openSheet("confirmationDialog");
    ask(events, "second");
    // The cancel is already logged when the second show returns, before anyone touches the new
    // sheet.
    EXPECT_EQ(events, QStringList{"first cancelled"});
    QWidget* second = openSheet("confirmationDialog");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(text(second, "titleLabel"), "second");
    click(second, "cancelButton");
    EXPECT_EQ(events, (QStringList{"first cancelled", "second cancelled"}));
}

TEST_F(SheetTest, ReturnAndEnterPressTheMainButtonOnce) {
    // Qt reports the main key as Key_Return and the keypad key as Key_Enter with the keypad
    // modifier, so both are sent in their own form.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)}}) {
        QStringList events;
        ask(events, "q");
        QWidget* sheet = openSheet("confirmationDialog");
        ASSERT_NE(sheet, nullptr);
        // No Qt default buttons: a button that took the focus would otherwise take Return from the main one.
        for (auto* button : sheet->findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->autoDefault()) << qPrintable(button->objectName());
            EXPECT_FALSE(button->isDefault()) << qPrintable(button->objectName());
        }
        QTest::keyClick(sheet, key, modifiers);
        QTest::keyClick(sheet, key, modifiers); // the sheet is gone: nothing more
        EXPECT_EQ(events, QStringList{"q confirmed"});
        EXPECT_FALSE(confirmation().isPresented());
    }
}

// A sheet needs a visible parent, so presenting one must bring back a hidden main window first.
TEST_F(SheetTest, HiddenMainWindowIsShownBeforeTheSheet) {
    window.hide();
    QStringList events;
    PasswordInputDialogManager::shared().show("Password Required", "Enter the password for 'a.txt':", false, nullptr,
                                              [&] { events << "cancelled"; });
    EXPECT_TRUE(window.isVisible());
    QWidget* sheet = openSheet("passwordInputDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    // The tray's popover is no host: a sheet goes over a real window.
    window.hide();
    // Hiding the host took the open sheet down with it, and its caller was told once.
    EXPECT_EQ(events, QStringList{"cancelled"});
    QWidget popup(nullptr, Qt::Popup);
    popup.show();
    // Asking for the host also has an effect: the window hidden above is visible again afterwards,
    // and the popup, though visible, is passed over.
    EXPECT_EQ(SheetHost::hostWindow(), &window);
    EXPECT_TRUE(window.isVisible());
}

// Sheets stack: the second takes the first as its parent, and answering the upper one must leave
// the lower one open with its callback not yet run.
TEST_F(SheetTest, ASheetGoesOverTheSheetThatIsUp) {
    int oks = 0;
    ErrorDialog::present(
        "Permission denied", [&] { ++oks; }, ErrorKind::permission);
    QWidget* error = openSheet("errorDialog");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->parentWidget(), &window);
    // A question raised while the error is up.
    ConfirmationDialogManager::shared().show(
        "Troubleshooting", "advice", "OK", "Cancel", false, true, [] {}, [] {});
    QWidget* advice = openSheet("confirmationDialog");
    ASSERT_NE(advice, nullptr);
    EXPECT_EQ(advice->parentWidget(), error);
    click(advice, "confirmButton");
    // The same error sheet must be back as the open one, not a rebuilt copy, since its callback is
    // still owed.
    EXPECT_EQ(openSheet("errorDialog"), error);
    EXPECT_EQ(oks, 0);
    click(error, "okButton");
    EXPECT_EQ(oks, 1);
}
