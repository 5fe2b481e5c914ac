/*
 * Sends the feedback form to a loopback HTTP server and checks the form, the request body and the
 * sheet that follows. Clicking Send makes the manager post to the server, which answers with the
 * fixture's current reply, so a test picks the outcome by changing that reply beforehand. Status
 * 200 closes the form and raises the shared confirmation sheet as thanks; a failure puts an error
 * sheet over the form, which stays open. The manager's shouldShowFeedback flag is lowered when the
 * form closes and, once bound, also raises the form.
 */
#include "support/SheetTestSupport.h"

#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "services/FeedbackManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/FeedbackDialog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVariantAnimation>

using namespace std::chrono_literals;

namespace {

const QByteArray kSecret(64, 'f');

// Gives each test its own server, settings store and manager on top of the sheet fixture. The
// manager is built in SetUp, after the server has begun to listen, because it takes the server's
// address.
class FeedbackDialogTest : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        // Reads the reply member at each request, not once here, so a test can change the status
        // or the delay after SetUp.
        server.setHandler([this](const LoopbackHttpServer::Request&) { return reply; });
        server.listen();
        manager =
            std::make_unique<FeedbackManager>(ServiceEndpoint{server.baseUrl().toString(), 5s, true}, kSecret, store);
    }
    // A test that stops at a failed ASSERT can leave its error sheet up. It is dismissed here
    // before the base fixture takes down the rest.
    void TearDown() override {
        if (auto* alert = openAlert())
            alert->dismiss();
        SheetTest::TearDown();
    }

    // Can return null when no form came up, so callers check it before use. The callback counts
    // closings in closedCount.
    FeedbackDialog* open() {
        FeedbackDialog::present(*manager, [this] { ++closedCount; });
        return openSheet<FeedbackDialog>(QStringLiteral("feedbackDialog"));
    }
    // The app's error sheet, over the form.
    static ErrorDialog* openAlert() {
        // Searches all widgets because the alert's parent is the form, not the main window. A
        // dismissed sheet can exist for a while before it is deleted, so it is passed over.
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* sheet = qobject_cast<ErrorDialog*>(widget);
            if (sheet && sheet->isVisible() && !sheet->isDismissed())
                return sheet;
        }
        return nullptr;
    }
    // The ASSERT leaves only this helper, not the test that called it. GoogleTest also requires
    // the helper to return void for that.
    static void typeComment(QWidget* sheet, const QString& text) {
        auto* editor = part<QPlainTextEdit>(sheet, QStringLiteral("commentEditor"));
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, text);
    }
    QPushButton* sendButton(QWidget* sheet) { return part<QPushButton>(sheet, QStringLiteral("sendFeedbackButton")); }
    // Entry 0 stands for star1 and entry 4 for star5, so a rating of 2 reads true, true, false,
    // false, false.
    QList<bool> filledStars(QWidget* sheet) {
        QList<bool> filled;
        for (int value = 1; value <= 5; ++value)
            filled << part<StarButton>(sheet, QStringLiteral("star%1").arg(value))->isFilled();
        return filled;
    }

    // Declared before the guard, which is given a reference to it. Members are destroyed in
    // reverse order, so the guard goes first and never outlives its clock.
    SettableClock clock;
    ScopedClock clockGuard{clock};
    SettingsStore store{TestEnvironment::home() + QStringLiteral("/feedback-dialog.conf")};
    LoopbackHttpServer server;
    LoopbackHttpServer::Reply reply = LoopbackHttpServer::Reply::json(200, "{}");
    // Declared after the store and the server, so it is destroyed before both of them; it is built
    // with that store.
    std::unique_ptr<FeedbackManager> manager;
    int closedCount = 0;
};

TEST_F(FeedbackDialogTest, StarsHintAndSendButton) {
    FeedbackDialog* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(text(sheet, QStringLiteral("ratingLabel")), QStringLiteral("Rate your experience"));
    EXPECT_FALSE(sendButton(sheet)->isEnabled()) << "no star chosen";
    EXPECT_EQ(filledStars(sheet), QList<bool>({false, false, false, false, false}));

    click(sheet, QStringLiteral("star3"));
    EXPECT_TRUE(sendButton(sheet)->isEnabled());
    // Goes down from 3 to 2, so the third star has to empty again: a click sets the rating and
    // does not merely add to it.
    click(sheet, QStringLiteral("star2"));
    EXPECT_EQ(filledStars(sheet), QList<bool>({true, true, false, false, false}));
    EXPECT_EQ(sheet->rating(), 2);
    EXPECT_EQ(part<StarButton>(sheet, QStringLiteral("star2"))->symbolName(), QStringLiteral("star.fill"));
    EXPECT_EQ(part<StarButton>(sheet, QStringLiteral("star3"))->symbolName(), QStringLiteral("star"));

    EXPECT_TRUE(shown(sheet, QStringLiteral("commentHint")));
    typeComment(sheet, QStringLiteral(" "));
    EXPECT_FALSE(shown(sheet, QStringLiteral("commentHint"))) << "a space is a character";
    click(sheet, QStringLiteral("maybeLaterButton"));
}

// A star's scale and colour ease to their new look over 0.15 s, both ways.
TEST_F(FeedbackDialogTest, StarsEaseToTheirNewLook) {
    FeedbackDialog* sheet = open();
    ASSERT_NE(sheet, nullptr);
    QList<StarButton*> stars;
    for (int value = 1; value <= 5; ++value)
        stars << part<StarButton>(sheet, QStringLiteral("star%1").arg(value));
    const auto levels = [&] {
        QList<qreal> all;
        for (StarButton* star : stars)
            all << star->fillLevel();
        return all;
    };
    EXPECT_EQ(levels(), QList<qreal>({0, 0, 0, 0, 0}));

    click(sheet, QStringLiteral("star3"));
    EXPECT_LT(stars[0]->fillLevel(), 1.0) << "eases, not at once";
    // The animation is found as a QObject child of the star, so it must keep the star as its
    // parent.
    auto* fade = stars[0]->findChild<QVariantAnimation*>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 150);
    // The levels are compared exactly, so each fade must end on 1 or 0 and not merely near it.
    // Waiting for the end also lets the next step start from a full third star, whose slow return
    // can then be seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels() == QList<qreal>({1, 1, 1, 0, 0}); }, 2000));

    click(sheet, QStringLiteral("star1"));
    EXPECT_GT(stars[2]->fillLevel(), 0.0) << "eases back, not at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels() == QList<qreal>({1, 0, 0, 0, 0}); }, 2000));
    click(sheet, QStringLiteral("maybeLaterButton"));
}

TEST_F(FeedbackDialogTest, SentFormClosesAndThanksOnce) {
    // Raised first so that the check further down sees it being lowered and not just a flag that
    // was never set.
    manager->setShouldShowFeedback(true);
    FeedbackDialog* sheet = open();
    ASSERT_NE(sheet, nullptr);
    click(sheet, QStringLiteral("star4"));
    // Pasted: leading and trailing blank lines around two lines of text.
    part<QPlainTextEdit>(sheet, QStringLiteral("commentEditor"))
        ->insertPlainText(QStringLiteral("\n  Love it.\nMore please  \n"));
    // Three spaces must count as no address: the key is left out of the request, not sent as an
    // empty string.
    type(sheet, QStringLiteral("emailField"), QStringLiteral("   "));
    click(sheet, QStringLiteral("sendFeedbackButton"));

    // The request and its answer are handled in the event loop, so the thanks appear only while
    // the test waits and lets events run.
    ASSERT_TRUE(QTest::qWaitFor([] { return openSheet(QStringLiteral("confirmationDialog")) != nullptr; }, 10000));
    EXPECT_EQ(openSheet(QStringLiteral("feedbackDialog")), nullptr);
    EXPECT_EQ(closedCount, 1);
    EXPECT_FALSE(manager->shouldShowFeedback());

    // An ASSERT, since the next line reads the first request and must not run on an empty list.
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(server.requests()[0].body).object();
    EXPECT_EQ(body.value("rating").toInt(), 4);
    // Only the ends are trimmed. The line break between the two sentences is part of the comment
    // and is kept.
    EXPECT_EQ(body.value("comment").toString(), QStringLiteral("Love it.\nMore please"));
    EXPECT_FALSE(body.contains("email")) << "blank e-mail sent as none";

    auto& thanks = ConfirmationDialogManager::shared();
    EXPECT_EQ(thanks.title(), QStringLiteral("Thank You!"));
    EXPECT_EQ(thanks.message(),
              QStringLiteral("Your feedback has been submitted successfully. We appreciate you taking "
                             "the time to help us improve Cobaltwren."));
    EXPECT_EQ(thanks.confirmTitle(), QStringLiteral("You're Welcome"));
    EXPECT_FALSE(thanks.showCancelButton());
    EXPECT_FALSE(thanks.isDestructive());
    SheetDialog* confirmation = openSheet(QStringLiteral("confirmationDialog"));
    EXPECT_FALSE(shown(confirmation, QStringLiteral("cancelButton")));
    // Closes the thanks sheet, because its presenter is shared and would otherwise still be
    // showing it after this test.
    click(confirmation, QStringLiteral("confirmButton"));
    EXPECT_FALSE(thanks.isPresented());
}

TEST_F(FeedbackDialogTest, FailedFormStaysOpenWithItsEntries) {
    struct Case {
        const char* name;
        int status;
        QString base; // empty: the server
        QString shows;
    };
    // Only status 200 counts as sent: 201 and 204 fail like 500, although HTTP calls them
    // successes. The last two cases never reach the server: one has an empty address, the other a
    // port where nothing listens.
    const QList<Case> cases = {
        {"201", 201, {}, QStringLiteral("Failed to submit feedback. Please try again.")},
        {"204", 204, {}, QStringLiteral("Failed to submit feedback. Please try again.")},
        {"500", 500, {}, QStringLiteral("Failed to submit feedback. Please try again.")},
        {"no address", 200, QStringLiteral("none"), QStringLiteral("Invalid feedback URL")},
        {"refused", 200, QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unusedPort()),
         QStringLiteral("refused")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply = LoopbackHttpServer::Reply::json(c.status, "{}");
        // A case with an address of its own gets a new manager, which stays in place for the cases
        // after it, so those that need the server come first. The swap has to happen while no form
        // is open, since a form is presented on the manager it is given.
        if (!c.base.isEmpty())
            manager = std::make_unique<FeedbackManager>(
                ServiceEndpoint{c.base == QLatin1String("none") ? QString() : c.base, 5s, true}, kSecret, store);
        FeedbackDialog* sheet = open();
        ASSERT_NE(sheet, nullptr);
        click(sheet, QStringLiteral("star5"));
        typeComment(sheet, QStringLiteral("Crashes on start"));
        type(sheet, QStringLiteral("emailField"), QStringLiteral("me@example.com"));
        click(sheet, QStringLiteral("sendFeedbackButton"));

        ASSERT_TRUE(QTest::qWaitFor([] { return openAlert() != nullptr; }, 10000));
        ErrorDialog* alert = openAlert();
        EXPECT_EQ(alert->parentWidget(), sheet) << "over the form";
        EXPECT_EQ(sheet->errorAlert(), alert);
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Error"));
        EXPECT_TRUE(text(alert, QStringLiteral("errorMessageLabel")).contains(c.shows, Qt::CaseInsensitive))
            << text(alert, QStringLiteral("errorMessageLabel")).toStdString();
        click(alert, QStringLiteral("okButton"));
        // Waits for the alert to go before looking at the form, so that the form's state is read
        // with nothing above it.
        EXPECT_TRUE(QTest::qWaitFor([] { return openAlert() == nullptr; }, 2000));

        // Only the alert closed; the form keeps everything for another try.
        ASSERT_EQ(openSheet(QStringLiteral("feedbackDialog")), sheet);
        EXPECT_EQ(sheet->rating(), 5);
        EXPECT_EQ(part<QPlainTextEdit>(sheet, QStringLiteral("commentEditor"))->toPlainText(),
                  QStringLiteral("Crashes on start"));
        EXPECT_EQ(part<QLineEdit>(sheet, QStringLiteral("emailField"))->text(), QStringLiteral("me@example.com"));
        EXPECT_TRUE(sendButton(sheet)->isEnabled());
        // Closes the form at the end of each round, so the next open() cannot find the old one
        // with its entries.
        click(sheet, QStringLiteral("maybeLaterButton"));
    }
}

TEST_F(FeedbackDialogTest, MaybeLaterWhileSendingStillThanks) {
    // Holds the answer back for 400 ms, so the clicks below happen while the request is still
    // under way.
    reply.delayMs = 400;
    manager->setShouldShowFeedback(true);
    FeedbackDialog* sheet = open();
    click(sheet, QStringLiteral("star1"));
    click(sheet, QStringLiteral("sendFeedbackButton"));
    EXPECT_TRUE(manager->isSubmittingFeedback());
    EXPECT_FALSE(sendButton(sheet)->isEnabled());
    EXPECT_EQ(sendButton(sheet)->text(), QStringLiteral("Sending..."));
    // The button is disabled by now, so this click must do nothing; the request count at the end
    // proves it.
    click(sheet, QStringLiteral("sendFeedbackButton"));

    // Leaving the form does not call off the sending. The answer arrives after the form has
    // closed, so the thanks cannot depend on the form still being there.
    click(sheet, QStringLiteral("maybeLaterButton"));
    EXPECT_EQ(openSheet(QStringLiteral("feedbackDialog")), nullptr);
    EXPECT_FALSE(manager->shouldShowFeedback());
    ASSERT_TRUE(QTest::qWaitFor([] { return openSheet(QStringLiteral("confirmationDialog")) != nullptr; }, 10000));
    EXPECT_EQ(ConfirmationDialogManager::shared().title(), QStringLiteral("Thank You!"));
    EXPECT_EQ(server.requests().size(), 1) << "the disabled button sent nothing more";
    ConfirmationDialogManager::shared().confirm();
}

TEST_F(FeedbackDialogTest, DontAskAgainStoresTheChoice) {
    manager->setShouldShowFeedback(true);
    FeedbackDialog* sheet = open();
    click(sheet, QStringLiteral("dontAskAgainButton"));
    EXPECT_EQ(openSheet(QStringLiteral("feedbackDialog")), nullptr);
    EXPECT_FALSE(manager->shouldShowFeedback());
    // This button alone leaves a lasting mark in the store. Escape also lowers the flag but leaves
    // the key absent, as the next test checks.
    EXPECT_EQ(store.boolValue(QStringLiteral("FeedbackDismissed")), true);
    EXPECT_EQ(closedCount, 1);
}

TEST_F(FeedbackDialogTest, ThePromptShowsTheFormAndEscLowersIt) {
    // Bound before the flag is raised, so the form comes up through the flag and not through a
    // call to present(). The test looks for it without waiting, so it has to appear within
    // setShouldShowFeedback() itself.
    FeedbackDialog::bindToPrompt(*manager);
    manager->setShouldShowFeedback(true);
    FeedbackDialog* sheet = openSheet<FeedbackDialog>(QStringLiteral("feedbackDialog"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(openSheet(QStringLiteral("feedbackDialog")), nullptr);
    EXPECT_FALSE(manager->shouldShowFeedback());
    EXPECT_FALSE(store.contains(QStringLiteral("FeedbackDismissed")));

    // Raised again later, a fresh form comes up with nothing in it.
    manager->setShouldShowFeedback(true);
    sheet = openSheet<FeedbackDialog>(QStringLiteral("feedbackDialog"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->rating(), 0);
    // The binding works in the other direction too: lowering the flag from outside closes a form
    // that is open.
    manager->setShouldShowFeedback(false);
    EXPECT_EQ(openSheet(QStringLiteral("feedbackDialog")), nullptr);
}

} // namespace
