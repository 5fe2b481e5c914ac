/*
 * Drives two sheets, one that picks a protection method and one that confirms removing protection,
 * through their shared presenters, and checks what a user would see. A test calls show() with
 * callbacks, finds the sheet by its object name, reads its labels, clicks a button and looks at
 * what the callbacks recorded. The presenters are shared objects, so each test ends with a click
 * that closes its last sheet.
 */
#include "support/SheetTestSupport.h"

#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "support/FakeBiometricAuthenticator.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/DialogParts.h"

#include <QPushButton>

namespace {

ProtectionMethodDialogManager& method() {
    return ProtectionMethodDialogManager::shared();
}

RemoveProtectionDialogManager& removal() {
    return RemoveProtectionDialogManager::shared();
}

} // namespace

// All three ways out are run in turn, each on a freshly shown sheet with an empty event list, so a
// leftover of one round would show in the next.
TEST_F(SheetTest, ProtectionMethodEachChoiceCallsBackOnce) {
    const auto reader = FakeBiometricAuthenticator::install(); // the fingerprint row is offered
    for (const QString& control : QStringList{"passwordProtectionButton", "touchIDProtectionButton", "cancelButton"}) {
        QStringList events;
        // Each callback reads isPresented() while it runs: "password (flag up)" would mean that
        // the presenter called back before lowering its flag. The last argument, 3, is the item
        // count that the message repeats.
        method().show(
            "Protect 3 Items", [&] { events << "password" + QString(method().isPresented() ? " (flag up)" : ""); },
            [&] { events << "touchID" + QString(method().isPresented() ? " (flag up)" : ""); },
            [&] { events << "cancel" + QString(method().isPresented() ? " (flag up)" : ""); }, {}, 3);
        QWidget* sheet = openSheet("protectionMethodDialog");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(text(sheet, "titleLabel"), "Protect 3 Items");
        EXPECT_EQ(text(sheet, "messageLabel"), "Choose how to lock these 3 items:");
        EXPECT_GE(sheet->width(), 400);
        auto* password = part<ChoiceRow>(sheet, "passwordProtectionButton");
        auto* touchID = part<ChoiceRow>(sheet, "touchIDProtectionButton");
        EXPECT_EQ(password->title(), "Password Protection");
        EXPECT_EQ(password->description(), "Secure with a custom password");
        EXPECT_EQ(password->symbolName(), "key.fill");
        EXPECT_EQ(touchID->title(), "Fingerprint Protection");
        EXPECT_EQ(touchID->description(), "Secure with biometric authentication");
        EXPECT_EQ(touchID->symbolName(), "touchid");
        EXPECT_TRUE(password->isEnabled() && touchID->isEnabled());
        EXPECT_EQ(password->size(), touchID->size());

        click(sheet, control);
        const QString expected = control == "passwordProtectionButton"  ? "password"
                                 : control == "touchIDProtectionButton" ? "touchID"
                                                                        : "cancel";
        // One exact list covers a wrong callback, a second call and a raised flag together: after
        // the fingerprint row it must be just "touchID".
        EXPECT_EQ(events, QStringList{expected}) << qPrintable(control);
        EXPECT_TRUE(openSheets().isEmpty());
    }
}

// The question names what the choice is for: one item, or how many.
TEST_F(SheetTest, ProtectionMethodAsksAboutThisFileOrTheseItems) {
    const auto reader = FakeBiometricAuthenticator::install();
    // A count of 1 takes the wording without a number; from 2 upwards the number is part of the
    // question.
    const std::pair<int, QString> cases[] = {{1, "Choose how to lock this file:"},
                                             {2, "Choose how to lock these 2 items:"},
                                             {40, "Choose how to lock these 40 items:"}};
    for (const auto& [count, question] : cases) {
        method().show(
            "Protect", [] {}, [] {}, [] {}, {}, count);
        QWidget* sheet = openSheet("protectionMethodDialog");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(text(sheet, "messageLabel"), question);
        click(sheet, "cancelButton");
    }
    // A single item's sheet after a bulk one does not keep the count.
    method().show(
        "Protect", [] {}, [] {}, [] {});
    // The loop ended with 40, so a count left in the presenter would read "these 40 items" here.
    EXPECT_EQ(text(openSheet("protectionMethodDialog"), "messageLabel"), "Choose how to lock this file:");
    click(openSheet("protectionMethodDialog"), "cancelButton");
}

TEST_F(SheetTest, RemoveProtectionNamesTheItemAndCallsBackOnce) {
    // These names are hard on formatting: quotes and an apostrophe like the sentence's own, an
    // empty name that still leaves both isolate marks (U+2068 and U+2069), and "%1", which a later
    // QString::arg pass would take for a placeholder.
    const std::vector<std::pair<QString, QString>> names = {
        // The name is isolated from the sentence (see VisiblePath).
        {"Tax \"2024\" it's.pdf", "This will restore '\u2068Tax \"2024\" it's.pdf\u2069' to its original location"},
        {"", "This will restore '\u2068\u2069' to its original location"},
        {"%1 report", "This will restore '\u2068%1 report\u2069' to its original location"},
    };
    for (const auto& [name, start] : names) {
        for (const QString& control : QStringList{"removeButton", "cancelButton"}) {
            QStringList events;
            removal().show(
                name, [&] { events << "remove" + QString(removal().isPresented() ? " (flag up)" : ""); },
                [&] { events << "cancel" + QString(removal().isPresented() ? " (flag up)" : ""); });
            QWidget* sheet = openSheet("removeProtectionDialog");
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(text(sheet, "titleLabel"), "Remove Protection");
            EXPECT_EQ(text(sheet, "messageLabel"),
                      start +
                          " and remove it from Cobaltwren's protection. Your original file will be safely restored.");
            EXPECT_EQ(part<SymbolView>(sheet, "iconView")->symbolName(), "folder.badge.minus");
            EXPECT_EQ(part<QPushButton>(sheet, "removeButton")->text(), "Remove Protection");
            click(sheet, control);
            EXPECT_EQ(events, QStringList{control == "removeButton" ? "remove" : "cancel"});
            EXPECT_TRUE(openSheets().isEmpty());
        }
    }
}

// A request from outside the window names its whole path: a 200-character name wraps within the sheet's width,
// shown in full.
TEST_F(SheetTest, ProtectionMethodTitleShowsALongPathInFull) {
    // The 196 letters and ".txt" make the 200-character name. It holds no space, so wrapping at
    // spaces alone could not fit it into the sheet.
    const QString title = "Protect /home/someone/Documents/" + QString(196, QLatin1Char('n')) + ".txt";
    bool cancelled = false;
    method().show(
        title, [] {}, [] {}, [&] { cancelled = true; });
    QWidget* sheet = openSheet("protectionMethodDialog");
    ASSERT_NE(sheet, nullptr);
    auto* label = part<QLabel>(sheet, "titleLabel");
    EXPECT_EQ(label->text(), title);
    EXPECT_LE(sheet->width(), SheetDialog::maximumSheetWidth);
    // Maps the label's right edge into the sheet's coordinates. The width check above would still
    // pass if the label ran out over the edge of a sheet of the right size.
    EXPECT_LE(label->mapTo(sheet, QPoint(label->width(), 0)).x(), sheet->width());
    // At least three line heights show that the title really wrapped, rather than staying on one
    // line that is cut off.
    EXPECT_GE(label->height(), 3 * label->fontMetrics().lineSpacing());
    // Every line of the title is drawn: the label is as tall as the text needs at its width.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    click(sheet, "cancelButton");
    EXPECT_TRUE(cancelled);
}
