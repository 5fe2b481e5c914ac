/*
 * Checks the confirmation sheet and the error sheet: their signs, colours, widths and buttons, and
 * that each way of closing them runs the right callback once. Confirmations go through one shared
 * presenter, so its state passes from one show() to the next and has to be replaced by it. Error
 * sheets are made by ErrorDialog::present(), or by hand with a manager of their own where a test
 * needs a troubleshooting callback. The grouping of bulk failure messages is tested as plain text,
 * without a sheet.
 */
#include "support/SheetTestSupport.h"

#include "presenters/ConfirmationDialogManager.h"
#include "presenters/ErrorDialogManager.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ErrorDialog.h"

#include <QPushButton>

namespace {

ConfirmationDialogManager& confirmation() {
    return ConfirmationDialogManager::shared();
}

// The colour of a filled button's face, away from its label and hairline.
QColor fillOf(QWidget* button) {
    // Renders the button and samples one pixel four in from the left at half height. The middle is
    // taken from the image's own height, so it holds even when the screen scale makes the image
    // larger than the widget.
    const QImage image = button->grab().toImage();
    return image.pixelColor(4, image.height() / 2);
}

// Allows a difference of 2 in each of red, green and blue, so 200 matches 202 but not 203. Alpha
// is not compared.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// Twelve times 65 characters, 780 in all: enough text to push the confirmation sheet to its
// greatest width.
const QString longMessage = QString("Every protected item will be restored and its container removed. ").repeated(12);

} // namespace

TEST_F(SheetTest, ConfirmationLookFollowsItsOptions) {
    struct Case {
        bool destructive;
        bool withCancel;
        QString symbol;
        QColor symbolColor;
        QColor mainFill;
    };
    // Only the destructive flag changes the sign and the fill, and it gives them different
    // colours: an orange triangle above a button in the error colour. Leaving out Cancel keeps
    // both as they were.
    const std::vector<Case> cases = {
        {false, true, "questionmark.circle", Colors::primary(), Colors::primary()},
        {true, true, "exclamationmark.triangle", StandardColors::orange(), Colors::error()},
        {false, false, "questionmark.circle", Colors::primary(), Colors::primary()},
    };
    for (const auto& c : cases) {
        int confirms = 0;
        int cancels = 0;
        confirmation().show(
            "Reset Master Password", "Sure?", "Reset", "Cancel", c.destructive, c.withCancel, [&] { ++confirms; },
            [&] { ++cancels; });
        QWidget* sheet = openSheet("confirmationDialog");
        ASSERT_NE(sheet, nullptr);
        auto* icon = part<SymbolView>(sheet, "iconView");
        EXPECT_EQ(icon->symbolName(), c.symbol);
        EXPECT_EQ(icon->color(), c.symbolColor);
        auto* main = part<QPushButton>(sheet, "confirmButton");
        auto* cancel = part<QPushButton>(sheet, "cancelButton");
        EXPECT_EQ(main->text(), "Reset");
        EXPECT_TRUE(near(fillOf(main), c.mainFill)) << fillOf(main).name().toStdString();
        // The button is looked up and used in each case, so the sheet has to build it even without
        // a cancel choice and only hide it. isVisibleTo() asks about the button within the sheet,
        // whatever the state of the sheet itself.
        EXPECT_EQ(cancel->isVisibleTo(sheet), c.withCancel);
        if (c.withCancel) {
            EXPECT_TRUE(near(fillOf(cancel), Colors::bgBody()));
            // QRect::right() is the last column inside the button, so this means that Cancel ends
            // before the main button begins.
            EXPECT_LT(cancel->geometry().right(), main->geometry().left());
        } else {
            // Alone, the main button stands in the middle of the row.
            EXPECT_NEAR(main->geometry().center().x(), sheet->width() / 2, 2);
        }
        EXPECT_GE(sheet->width(), 350);
        // Confirming must not also run the cancel callback as the sheet closes, hence the check of
        // both counters.
        click(sheet, "confirmButton");
        EXPECT_EQ(confirms, 1);
        EXPECT_EQ(cancels, 0);
    }
}

TEST_F(SheetTest, SheetsKeepTheirWidthLimitsWithAnyMessage) {
    for (const QString& message : {QString("Short."), longMessage}) {
        // The title is cut to 40 characters so that the message, not the title, decides the width.
        // "Short." is shorter than that and is used whole.
        confirmation().show(
            message.left(40), message, "OK", "Cancel", false, true, [] {}, [] {});
        QWidget* sheet = openSheet("confirmationDialog");
        ASSERT_NE(sheet, nullptr);
        auto* label = part<QLabel>(sheet, "messageLabel");
        EXPECT_GE(sheet->width(), 350);
        EXPECT_LE(sheet->width(), 500);
        // Never cut: the label is as high as its wrapped text needs.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        if (message == longMessage) {
            // The long message reaches the upper limit exactly and has to grow downwards from
            // there, to more than five lines.
            EXPECT_EQ(sheet->width(), 500);
            EXPECT_GT(label->height(), 5 * label->fontMetrics().lineSpacing());
        }
        // Closed through the presenter instead of a click, so that the error sheet below is
        // measured with no confirmation left open.
        confirmation().cancel();

        int oks = 0;
        // The same two messages go through the error sheet, whose lower limit is 400 rather than
        // 350; the upper limit is 500 for both.
        ErrorDialog::present(message, [&] { ++oks; });
        QWidget* error = openSheet("errorDialog");
        ASSERT_NE(error, nullptr);
        auto* errorLabel = part<QLabel>(error, "errorMessageLabel");
        EXPECT_GE(error->width(), 400);
        EXPECT_LE(error->width(), 500);
        EXPECT_GE(errorLabel->height(), errorLabel->heightForWidth(errorLabel->width()));
        click(error, "okButton");
        EXPECT_EQ(oks, 1);
    }
}

// An empty title does not remove the button: it shrinks to 32 by 32 and still has to call back
// when clicked. Hiding it is the job of the separate cancel flag, which is true here.
TEST_F(SheetTest, EmptyCancelTitleDrawsASmallBlankButton) {
    int cancels = 0;
    confirmation().show(
        "Troubleshooting", "advice", "OK", "", false, true, [] {}, [&] { ++cancels; });
    QWidget* sheet = openSheet("confirmationDialog");
    auto* cancel = part<QPushButton>(sheet, "cancelButton");
    EXPECT_EQ(cancel->size(), QSize(32, 32));
    click(sheet, "cancelButton");
    EXPECT_EQ(cancels, 1);
}

TEST_F(SheetTest, ErrorSheetShowsTheAdviceOfTheErrorsKind) {
    struct Case {
        QString message;
        ErrorKind kind;
        QString adviceStart; // empty: no advice
    };
    // The advice follows the kind, not the words of the message: the same "Host ... not found"
    // text has advice as a network error and none as an unknown one.
    const std::vector<Case> cases = {
        {"Access denied to /home/a", ErrorKind::permission, "Try closing any applications"},
        {"PASSWORD MUST BE AT LEAST 8 CHARACTERS", ErrorKind::weakPassword, "Your password must be at least 8"},
        {"Fingerprint is not available: no fingerprint reader was found.", ErrorKind::fingerprint,
         "Make sure a fingerprint reader is"},
        {"Host oauth2.googleapis.com not found", ErrorKind::network, "Check your internet connection"},
        {"Host oauth2.googleapis.com not found", ErrorKind::unknown, ""},
        {"Lock operation timed out after 30 seconds", ErrorKind::unknown, ""},
    };
    for (const auto& c : cases) {
        int oks = 0;
        ErrorDialog* sheet = ErrorDialog::present(
            c.message, [&] { ++oks; }, c.kind);
        EXPECT_EQ(text(sheet, "titleLabel"), "Error");
        EXPECT_EQ(text(sheet, "errorMessageLabel"), c.message);
        const bool advice = !c.adviceStart.isEmpty();
        // The block's visibility is compared with the case, so an unknown kind must hide it, not
        // show it empty.
        EXPECT_EQ(shown(sheet, "troubleshootingBlock"), advice) << qPrintable(c.message);
        // The advice is in the sheet: no second sheet to repeat it.
        EXPECT_FALSE(shown(sheet, "troubleshootingButton")) << qPrintable(c.message);
        EXPECT_FALSE(shown(sheet, "errorActionButton")) << qPrintable(c.message);
        EXPECT_TRUE(shown(sheet, "okButton"));
        if (advice)
            EXPECT_TRUE(text(sheet, "troubleshootingMessageLabel").startsWith(c.adviceStart));
        else
            EXPECT_EQ(text(sheet, "troubleshootingMessageLabel"), "");
        EXPECT_EQ(part<SymbolView>(sheet, "iconView")->symbolName(), "exclamationmark.triangle.fill");

        // Fetched before the click because the state after closing is what counts: the message is
        // emptied, the title reads "Error" and the flag is down.
        ErrorDialogManager* manager = sheet->manager();
        click(sheet, "okButton");
        EXPECT_EQ(oks, 1);
        EXPECT_EQ(manager->errorTitle(), "Error");
        EXPECT_EQ(manager->errorMessage(), "");
        EXPECT_FALSE(manager->isPresented());
        EXPECT_TRUE(openSheets().isEmpty());
    }
}

TEST_F(SheetTest, ErrorSheetClosedAnyOtherWayStillRunsOKOnce) {
    int oks = 0;
    ErrorDialog* sheet = ErrorDialog::present("Network unreachable", [&] { ++oks; });
    QTest::keyClick(sheet, Qt::Key_Escape);
    // Escape has already dismissed the sheet, so this second close must leave the count at 1. The
    // call also needs the object to be alive still, so dismissing must not delete it on the spot.
    sheet->close();
    EXPECT_EQ(oks, 1);
    EXPECT_TRUE(openSheets().isEmpty());

    ErrorDialog::present("Network unreachable", [&] { ++oks; });
    // Closing the parent window must count as an answer too: the callback runs once more, taking
    // the count from 1 to 2, and no sheet stays behind.
    window.close();
    EXPECT_EQ(oks, 2);
    EXPECT_TRUE(openSheets().isEmpty());
}

// The advice shows in the error sheet itself; "Troubleshooting" is offered only by a host with more to show, and no
// second sheet repeats what the first one says. A host that knows the way out offers it as a button of its own: it
// closes the sheet (the host's OK runs first), then goes there.
TEST_F(SheetTest, TroubleshootingLeadsSomewhereOrIsNotOffered) {
    int oks = 0;
    ErrorDialog* error = ErrorDialog::present(
        "Keychain is locked", [&] { ++oks; }, ErrorKind::keyring);
    EXPECT_TRUE(shown(error, "troubleshootingBlock"));
    EXPECT_TRUE(text(error, "troubleshootingMessageLabel").startsWith("There was an issue accessing secure storage."));
    EXPECT_FALSE(shown(error, "troubleshootingButton"));
    click(error, "okButton");
    EXPECT_EQ(oks, 1);
    EXPECT_FALSE(confirmation().isPresented());

    // A troubleshooting callback of the host: the button shows, runs it and leaves the sheet up.
    int custom = 0;
    // The dialog takes the manager in its constructor, so the manager is made first and has no
    // parent until setParent() below hands it to the dialog. From then on Qt deletes it together
    // with the dialog.
    auto* manager = new ErrorDialogManager;
    auto* own = new ErrorDialog(
        manager, [] {}, [&] { ++custom; });
    manager->setParent(own);
    // The error is set before the sheet is presented, so the sheet comes up with its text already
    // in place.
    manager->showErrorWithAutoTroubleshooting("Biometric failure", "Error", ErrorKind::fingerprint);
    SheetHost::present(own);
    click(own, "troubleshootingButton");
    EXPECT_EQ(custom, 1);
    EXPECT_FALSE(confirmation().isPresented());
    // The same sheet is still open after the troubleshooting click, so that callback, unlike the
    // action button further down, does not dismiss it.
    EXPECT_EQ(openSheet("errorDialog"), own);
    click(own, "okButton");

    // A way out: its advice in place of the kind's, its button beside OK.
    QStringList events;
    ErrorDialog* missing = ErrorDialog::present(
        "The container of notes.txt is missing", [&] { events << "ok"; }, ErrorKind::file);
    // Called on a sheet that is already up, so the text and the buttons have to change in place.
    // The kind's own advice for file errors must be gone afterwards.
    missing->offer("A recovery backup is in the synced folder.", "Recover Files", [&] { events << "recover"; });
    EXPECT_EQ(text(missing, "troubleshootingMessageLabel"), "A recovery backup is in the synced folder.");
    EXPECT_FALSE(shown(missing, "troubleshootingButton"));
    ASSERT_TRUE(shown(missing, "errorActionButton"));
    EXPECT_EQ(part<QPushButton>(missing, "errorActionButton")->text(), "Recover Files");
    click(missing, "errorActionButton");
    // The order matters as well as the count: "ok" comes first, so the host has finished with the
    // error before the recovery starts.
    EXPECT_EQ(events, QStringList({"ok", "recover"}));
    EXPECT_TRUE(openSheets().isEmpty());
}

// A bulk failure whose lines share one cause shows it once with the count; anything else is shown as it came.
TEST(ErrorDialogGrouping, OneCauseIsShownOnceWithTheCount) {
    // The cause has a colon of its own, so a line cannot simply be split at its last colon: that
    // would leave "no fingerprint reader was found." as the cause.
    const QString cause = "Fingerprint is not available: no fingerprint reader was found.";
    struct Case {
        const char* name;
        QString message;
        QString shown;
    };
    // Lines are joined by the longest ending after a colon that all of them share. "x: same: why"
    // and "y: same: why" share both "why" and "same: why", and the longer one wins. The third
    // file, "c: d.txt", shows that a name may hold a colon too. A single line, a line with an
    // empty name, or a heading other than a bulk failure leaves the text untouched, even where the
    // endings agree.
    const QList<Case> cases = {
        {"one cause", "Some items failed to protect:\na.txt: " + cause + "\nb.txt: " + cause + "\nc: d.txt: " + cause,
         "Some items failed to protect:\n3 items: " + cause},
        {"the longest shared ending is the cause", "Some items failed to lock:\nx: same: why\ny: same: why",
         "Some items failed to lock:\n2 items: same: why"},
        {"two causes", "Some items failed to shred:\na.txt: busy\nb.txt: " + cause,
         "Some items failed to shred:\na.txt: busy\nb.txt: " + cause},
        {"one line", "Some items failed to unlock:\na.txt: " + cause, "Some items failed to unlock:\na.txt: " + cause},
        {"not a bulk failure", "Backup errors:\nSynced Folder: no password\nGoogle Drive: no password",
         "Backup errors:\nSynced Folder: no password\nGoogle Drive: no password"},
        {"a line without a name", "Some items failed to protect:\n: why\na: why",
         "Some items failed to protect:\n: why\na: why"},
        {"plain message", "Authentication failed. Please try again.", "Authentication failed. Please try again."},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, since all cases share the one check below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorDialog::groupedMessage(c.message), c.shown);
    }
}

// A notice that something failed bears the failure's sign and only "OK"; a question that follows it has its own.
TEST_F(SheetTest, AFailureNoticeBearsTheSignOfAFailure) {
    int done = 0;
    confirmation().showFailure("Protection Failed", "\u201cplan.txt\u201d changed after you were asked.",
                               [&] { ++done; });
    QWidget* notice = openSheet("confirmationDialog");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(part<SymbolView>(notice, "iconView")->symbolName(), "exclamationmark.triangle.fill");
    EXPECT_EQ(part<SymbolView>(notice, "iconView")->color(), Colors::error());
    EXPECT_FALSE(shown(notice, "cancelButton"));
    EXPECT_EQ(part<QPushButton>(notice, "confirmButton")->text(), "OK");
    // With no Cancel button to stand for it, Escape has to run the notice's single callback, or
    // the caller would never learn that the notice was closed.
    QTest::keyClick(notice, Qt::Key_Escape);
    EXPECT_EQ(done, 1);

    // An ordinary question on the same shared presenter straight after the notice: the failure
    // sign must not carry over to it.
    confirmation().show(
        "Continue?", "", "Continue", "Cancel", false, true, [] {}, [] {});
    QWidget* question = openSheet("confirmationDialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(part<SymbolView>(question, "iconView")->symbolName(), "questionmark.circle");
    click(question, "cancelButton");
}
