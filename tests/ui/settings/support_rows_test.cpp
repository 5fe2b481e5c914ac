/*
 * Drives the support, update and feedback rows of the settings window through their real buttons
 * and checks what the user would see. SupportRowsTest builds SupportUpdateBlocks over a real
 * SupportManager and UpdateManager; the update feed comes from a loopback server, and opened
 * addresses land in a fake desktop service instead of a browser or mail program. A test sets the
 * fixture's reply, runs a check, then reads labels, buttons and error sheets. The tests on
 * SettingsWindowTest build their own managers for builds with nothing configured, or work on the
 * feedback rows of the opened settings window.
 */
#include "settings_test_support.h"

#include "services/FeedbackManager.h"
#include "services/SupportManager.h"
#include "services/UpdateManager.h"
#include "support/FakeDesktopServices.h"
#include "support/LoopbackHttpServer.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/settings/FeedbackSection.h"
#include "ui/settings/SupportUpdateBlocks.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

// Real durations, each one recorded: the 1.0 s of the Report Issue button runs for real.
class RecordingClock : public Clock {
public:
    // Hands the nominal time back unchanged, so timers run at full length, and notes it so that a
    // test can tell which durations were asked for.
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override {
        requested.append(nominal);
        return nominal;
    }
    // Mutable because duration() is const in the Clock interface yet has to append here.
    mutable QList<std::chrono::milliseconds> requested;
};

// Builds the JSON body of one feed answer. The two-argument arg() fills both places in one pass,
// so a percent sequence inside the version or address is not replaced again. Nothing is escaped: a
// quote or backslash in either argument would break the JSON.
QByteArray feed(const QString& version, const QString& download = QStringLiteral("https://example.com/cw.tar.gz")) {
    return QStringLiteral(R"({"app":{"version":"%1","download_url":"%2","release_notes":"","published_at":"",)"
                          R"("is_prerelease":false}})")
        .arg(version, download)
        .toUtf8();
}

// Fixture for the support and update rows, running as version 1.9.0 against a feed that each test
// can change.
class SupportRowsTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        // Set before the blocks are built, since their label shows it. The updates member already
        // exists by now, so a manager that kept the version from its constructor would miss this
        // one.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.9.0"));
        // Reads the reply member at the time of each request, so a test changes the next answer
        // just by assigning to reply before it starts a check.
        server.setHandler([this](const LoopbackHttpServer::Request&) { return reply; });
        blocks = new SupportUpdateBlocks(support, updates);
        blocks->resize(520, blocks->sizeHint().height());
        blocks->show();
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the widgets are gone before the
        // managers they were built on.
        delete blocks;
        DesktopServices::setShared(nullptr);
        QCoreApplication::setApplicationVersion(QString());
        SettingsWindowTest::TearDown();
    }

    QPushButton* button(const QString& name) { return child<QPushButton>(blocks, name); }
    // isVisibleTo() asks whether the widget would show if blocks did, so the result depends on the
    // row's own state and not on the window around it.
    bool visible(const QString& name) { return child<QWidget>(blocks, name)->isVisibleTo(blocks); }
    // Clicks the button and runs the event loop until the check ends, for up to 10 seconds. The
    // click must mark the check as running before it returns, otherwise the wait would end at
    // once. ASSERT needs a void function and leaves only this helper, not the calling test.
    void check() {
        QTest::mouseClick(button(QStringLiteral("checkForUpdatesButton")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !updates.isCheckingForUpdates(); }, 10000));
    }

    std::shared_ptr<FakeDesktopServices> desktop = FakeDesktopServices::install();
    // The order of these members matters: updates asks the server for its port and is handed the
    // store while it is constructed, so both have to be declared above it. Destruction runs the
    // other way round, so updates goes first.
    LoopbackHttpServer server;
    LoopbackHttpServer::Reply reply = LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("1.10.0")));
    SettingsStore store{TestEnvironment::home() + QStringLiteral("/rows.conf")};
    SupportManager support{QStringLiteral("support@example.com"), QString()};
    // The server listens from here on; the handler is set in SetUp.
    UpdateManager updates{ServiceEndpoint{QStringLiteral("http://127.0.0.1:%1/feed").arg(server.listen()), 5s, true},
                          store};
    SupportUpdateBlocks* blocks = nullptr;
};

TEST_F(SupportRowsTest, ReportIssueComposesOnceAndRestsForASecond) {
    RecordingClock clock;
    // Declared after the clock, so the guard ends before the clock it refers to.
    ScopedClock guard(clock);
    QPushButton* report = button(QStringLiteral("reportIssueButton"));
    QTest::mouseClick(report, Qt::LeftButton);
    // The second click lands on a button that the first one has already disabled, so still only
    // one mail is composed.
    QTest::mouseClick(report, Qt::LeftButton);
    ASSERT_EQ(desktop->openedUrls.size(), 1);
    // Compares only the start of the address: spaces must be encoded as %20 and the body must
    // begin with a line break, %0A. The system details that follow differ between machines.
    EXPECT_TRUE(desktop->openedUrls[0].toEncoded().startsWith(
        "mailto:support@example.com?subject=Cobaltwren%20Support%20Request&body=%0A---%20System%20Information"));
    EXPECT_EQ(report->text(), QStringLiteral("Opening Email..."));
    EXPECT_FALSE(report->isEnabled());
    EXPECT_EQ(clock.requested, QList<std::chrono::milliseconds>{1000ms});

    // 700 ms is inside the 1000 ms rest, so the button must still be off; the wait after it allows
    // 2000 ms more for the remaining 300 ms or so.
    QTest::qWait(700);
    EXPECT_FALSE(report->isEnabled()) << "still within the second";
    ASSERT_TRUE(QTest::qWaitFor([&] { return report->isEnabled(); }, 2000));
    EXPECT_EQ(report->text(), QStringLiteral("Report Issue"));
    QTest::mouseClick(report, Qt::LeftButton);
    EXPECT_EQ(desktop->openedUrls.size(), 2);
}

TEST_F(SupportRowsTest, AppUpdatesFollowTheChecker) {
    EXPECT_EQ(child<QLabel>(blocks, QStringLiteral("currentVersionLabel"))->text(),
              QStringLiteral("Current version: 1.9.0"));
    // One check and the state expected after it: whether the mark and the download block show, and
    // the error text, where empty means that no error line and no sheet may appear.
    struct Step {
        const char* name;
        LoopbackHttpServer::Reply reply;
        bool mark;
        bool download;
        QString error;
    };
    // The steps share one manager, so their order is part of the test. The failure comes after
    // 1.10.0 was found and must keep the mark and the download block; the next good answer takes
    // them away. Versions compare by number: 1.10.0 is above 1.9.0 because 10 > 9, though as text
    // it would sort below, and 1.8.9 is older because 8 < 9 decides before the last part.
    const QList<Step> steps = {
        {"nothing newer", LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("1.9.0"))), false, false, {}},
        {"a newer release", LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("1.10.0"))), true, true, {}},
        {"then a failure", LoopbackHttpServer::Reply::json(500, "{}"), true, true,
         QStringLiteral("Update check failed: Network error while checking for updates")},
        {"then the same version",
         LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("1.9.0"))),
         false,
         false,
         {}},
        {"an older one", LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("1.8.9"))), false, false, {}},
    };
    EXPECT_FALSE(visible(QStringLiteral("updateAvailableMark")));
    EXPECT_FALSE(visible(QStringLiteral("downloadUpdateBlock")));
    EXPECT_FALSE(visible(QStringLiteral("updateErrorLine")));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        reply = step.reply;
        check();
        EXPECT_EQ(visible(QStringLiteral("updateAvailableMark")), step.mark);
        EXPECT_EQ(visible(QStringLiteral("downloadUpdateBlock")), step.download);
        EXPECT_EQ(visible(QStringLiteral("updateErrorLine")), !step.error.isEmpty());
        if (!step.error.isEmpty()) {
            EXPECT_EQ(child<QLabel>(blocks, QStringLiteral("updateErrorLine"))->text(), step.error);
            // The check was asked for: its failure also comes up in the app's error sheet.
            SheetDialog* sheet = waitForSheet(QStringLiteral("errorDialog"));
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(labelText(sheet, QStringLiteral("errorMessageLabel")), step.error);
            // Closes the sheet, so that the check below for no open sheet holds in this step and
            // the next ones start without one.
            press(sheet, QStringLiteral("okButton"));
        }
        EXPECT_EQ(openSheet(QStringLiteral("errorDialog")), nullptr);
        EXPECT_EQ(button(QStringLiteral("checkForUpdatesButton"))->text(), QStringLiteral("Check for Updates"));
    }
}

TEST_F(SupportRowsTest, CheckingShowsAndClearsTheErrorLine) {
    reply = LoopbackHttpServer::Reply::json(404, "{}");
    check();
    ASSERT_TRUE(visible(QStringLiteral("updateErrorLine")));
    press(waitForSheet(QStringLiteral("errorDialog")), QStringLiteral("okButton"));

    reply = LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("2.0.0")));
    // Holds the answer back for a moment, so the running state can be looked at before the result
    // replaces it.
    reply.delayMs = 300;
    QPushButton* checkButton = button(QStringLiteral("checkForUpdatesButton"));
    QTest::mouseClick(checkButton, Qt::LeftButton);
    EXPECT_EQ(checkButton->text(), QStringLiteral("Checking..."));
    EXPECT_FALSE(checkButton->isEnabled());
    // The old error goes when the new check starts, not when its answer arrives.
    EXPECT_FALSE(visible(QStringLiteral("updateErrorLine")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkButton->isEnabled(); }, 10000));
    EXPECT_TRUE(visible(QStringLiteral("updateAvailableMark")));
}

// A build without a support address or an update feed: the rows say so, plainly, and their buttons rest.
TEST_F(SettingsWindowTest, RowsWithoutAnAddressOrAFeedSaySo) {
    auto desktop = FakeDesktopServices::install();
    SettingsStore store{TestEnvironment::home() + QStringLiteral("/unset.conf")};
    SupportManager noAddress{QString(), QString()};
    UpdateManager noFeed{ServiceEndpoint{}, store};
    // Declared after both managers, so the widgets are destroyed before them.
    SupportUpdateBlocks blocks(noAddress, noFeed);
    blocks.show();
    auto* report = child<QPushButton>(&blocks, QStringLiteral("reportIssueButton"));
    EXPECT_EQ(child<QLabel>(&blocks, QStringLiteral("contactSupportDescription"))->text(),
              QStringLiteral("No support address is set up in this build."));
    EXPECT_FALSE(report->isEnabled());
    // click() does nothing on a disabled button, so no address may reach the fake desktop.
    report->click();
    EXPECT_TRUE(desktop->openedUrls.isEmpty());
    auto* line = child<QLabel>(&blocks, QStringLiteral("updateErrorLine"));
    EXPECT_TRUE(line->isVisibleTo(&blocks));
    EXPECT_EQ(line->text(), QStringLiteral("Update checks are not set up."));
    // The line that otherwise shows failures carries this notice in the secondary text colour, as
    // a missing feed is a state and not an error.
    EXPECT_EQ(line->palette().color(QPalette::WindowText), Colors::textSecondary());
    EXPECT_FALSE(child<QPushButton>(&blocks, QStringLiteral("checkForUpdatesButton"))->isEnabled());
    // Starts a check directly, since the resting button can't, and expects the notice to stay as
    // it was with no error sheet.
    await(noFeed.performUpdateCheck(false));
    EXPECT_EQ(line->text(), QStringLiteral("Update checks are not set up."));
    EXPECT_EQ(openSheet(QStringLiteral("errorDialog")), nullptr);
    // This fixture is not SupportRowsTest, so the test takes out its own fake. The checks above
    // are all EXPECT, so a failed one still gets here.
    DesktopServices::setShared(nullptr);
}

TEST_F(SupportRowsTest, DownloadOpensOnlyAnHttpsAddress) {
    const QList<QPair<QString, bool>> cases = {
        {QStringLiteral("https://example.com/cw-2.0.tar.gz"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("cobaltwren://shred?path=/home"), false},
    };
    for (const auto& [address, opens] : cases) {
        SCOPED_TRACE(address.toStdString());
        // 2.0.0 is above 1.9.0 in all three cases, so an update is found each time and only the
        // address differs.
        reply = LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("2.0.0"), address));
        check();
        // Emptied after the check, so the count below covers the click on the download button
        // alone.
        desktop->openedUrls.clear();
        QTest::mouseClick(button(QStringLiteral("downloadUpdateButton")), Qt::LeftButton);
        // Fatal on a mismatch, which keeps the index below in range.
        ASSERT_EQ(desktop->openedUrls.size(), opens ? 1 : 0);
        if (opens) {
            EXPECT_EQ(desktop->openedUrls[0].toString(), address);
        }
    }
}

// A build without a feedback address says so on the row and the button rests: no form that fails only at Send.
TEST_F(SettingsWindowTest, GiveFeedbackRestsWithoutAFeedbackAddress) {
    ASSERT_FALSE(FeedbackManager::shared().canSubmitFeedback()); // the test build has none
    RefinedPreferencesModal* modal = openSettings();
    auto* give = child<QPushButton>(modal, QStringLiteral("giveFeedbackButton"));
    ASSERT_NE(give, nullptr);
    EXPECT_FALSE(give->isEnabled());
    EXPECT_EQ(child(modal, QStringLiteral("shareFeedbackRow"))->findChild<QLabel*>("rowDescription")->text(),
              QStringLiteral("No feedback address is set up in this build."));
    QTest::mouseClick(give, Qt::LeftButton);
    EXPECT_FALSE(modal->showingFeedbackDialog());
    EXPECT_EQ(openSheet(QStringLiteral("feedbackDialog")), nullptr);

    struct Case {
        const char* address;
        QByteArray secret;
        bool usable;
    };
    const QByteArray secret(64, 'a');
    // The first row is usable; each of the others changes one field of it, the address or the
    // secret, and that alone must turn the feedback off.
    const Case cases[] = {{"https://feedback.example.com", secret, true},
                          {"", secret, false},
                          {"http://feedback.example.com", secret, false},
                          {"https://feedback.example.com", "", false}};
    SettingsStore store(TestEnvironment::home() + QStringLiteral("/feedback-address.conf"));
    for (const Case& c : cases) {
        FeedbackManager manager(ServiceEndpoint{QString::fromUtf8(c.address)}, c.secret, store);
        EXPECT_EQ(manager.canSubmitFeedback(), c.usable) << c.address << " secret " << c.secret.size();
        // A new section for each manager, as the button's state is read right after construction.
        // It is declared after the manager and so destroyed before it on each pass.
        FeedbackSection section(*modal, manager);
        EXPECT_EQ(section.findChild<QPushButton*>(QStringLiteral("giveFeedbackButton"))->isEnabled(), c.usable);
    }
}

TEST_F(SettingsWindowTest, GiveFeedbackOpensTheFormEvenAfterDontAskAgain) {
    SettingsStore store(TestEnvironment::home() + QStringLiteral("/feedback-form.conf"));
    FeedbackManager feedback(ServiceEndpoint{QStringLiteral("https://feedback.example.com")}, QByteArray(64, 'a'),
                             store);
    // The dismissal is in place before the section is built: it must not disable the button or
    // stop the form from opening.
    feedback.dismissFeedbackPermanently();
    RefinedPreferencesModal* modal = openSettings();
    // The tab of a build that has a feedback address, in place of the one of this build.
    delete modal->feedbackSectionSlot()->findChild<FeedbackSection*>();
    auto* section = new FeedbackSection(*modal, feedback, modal->feedbackSectionSlot());
    modal->feedbackSectionSlot()->layout()->addWidget(section);
    auto* give = section->findChild<QPushButton*>(QStringLiteral("giveFeedbackButton"));
    ASSERT_NE(give, nullptr);
    EXPECT_TRUE(give->isEnabled());
    give->click();
    auto* form = waitForSheet(QStringLiteral("feedbackDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->parentWidget(), modal) << "over the settings window";
    EXPECT_TRUE(modal->showingFeedbackDialog());
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_FALSE(modal->showingFeedbackDialog());
    EXPECT_EQ(openSheet(QStringLiteral("feedbackDialog")), nullptr);
    EXPECT_TRUE(modal->isVisible()) << "Esc closed only the form";

    // "Don't Ask Again" in the form opened from here stores the choice too.
    give->click();
    // Fetched again, because Escape closed the first form and its pointer must not be used any
    // more.
    form = waitForSheet(QStringLiteral("feedbackDialog"));
    ASSERT_NE(form, nullptr);
    // Removes the key while the form is open, so the true read below comes from the button just
    // pressed and not from the dismissal at the start.
    store.remove(QStringLiteral("FeedbackDismissed"));
    press(form, QStringLiteral("dontAskAgainButton"));
    EXPECT_EQ(store.boolValue(QStringLiteral("FeedbackDismissed")), true);
    EXPECT_FALSE(modal->showingFeedbackDialog());
}

// "Reset" clears the feedback history that is there (a dismissed prompt, its date, the usage counts) through the
// button itself, keeps the current session's start, raises no sheet, and says on its row what it cleared.
TEST_F(SettingsWindowTest, ResetClearsTheFeedbackHistory) {
    // The keys that Reset must remove. FeedbackSessionStart is left out on purpose, as it has to
    // survive and is checked on its own.
    const char* const history[] = {"FeedbackDismissed", "FeedbackLastPrompt", "FeedbackAppUsageCount",
                                   "FeedbackTotalUsageTime", "FeedbackFirstLaunch"};
    struct Case {
        const char* what;
        bool withHistory;
    };
    auto& feedback = FeedbackManager::shared();
    auto& store = SettingsStore::shared();
    RefinedPreferencesModal* modal = openSettings();
    auto* reset = child<QPushButton>(modal, QStringLiteral("resetFeedbackButton"));
    ASSERT_NE(reset, nullptr);
    auto* said = child<QLabel>(modal, QStringLiteral("resetFeedbackResult"));
    // isHidden() looks at the label's own flag, so it gives the same answer whether or not the tab
    // around it is showing.
    EXPECT_TRUE(said->isHidden());
    for (const Case& c : {Case{"a history", true}, Case{"no history", false}}) {
        SCOPED_TRACE(c.what);
        // Gives both cases the same empty start, whatever earlier code stored. The second case
        // then shows that Reset works, and says the same, with nothing to clear.
        feedback.resetFeedbackSettings();
        if (c.withHistory) {
            store.setValue(QStringLiteral("FeedbackDismissed"), true);
            store.setValue(QStringLiteral("FeedbackLastPrompt"), 1.7e9);
            store.setValue(QStringLiteral("FeedbackAppUsageCount"), 12);
            store.setValue(QStringLiteral("FeedbackTotalUsageTime"), 4000.0);
            store.setValue(QStringLiteral("FeedbackFirstLaunch"), 1.6e9);
            store.sync();
            // Makes sure the history is really there; without it the checks after the click could
            // pass with nothing cleared.
            for (const char* key : history)
                ASSERT_TRUE(store.contains(QLatin1String(key))) << key;
        }
        // Read after the reset above and before the click, so the exact comparison below covers
        // only what the button does.
        const auto sessionStart = store.doubleValue(QStringLiteral("FeedbackSessionStart"));
        // Compared as a before and after count, so sheets that are already open don't matter.
        const int sheetsBefore = openSheets().size();
        QTest::mouseClick(reset, Qt::LeftButton);
        for (const char* key : history)
            EXPECT_FALSE(store.contains(QLatin1String(key))) << key;
        EXPECT_TRUE(store.contains(QStringLiteral("FeedbackSessionStart")));
        EXPECT_EQ(store.doubleValue(QStringLiteral("FeedbackSessionStart")), sessionStart);
        EXPECT_EQ(openSheets().size(), sheetsBefore) << "no sheet";
        EXPECT_FALSE(said->isHidden());
        EXPECT_EQ(said->text(), QStringLiteral("Cleared the launch count, the usage time, the date of the last prompt "
                                               "and “Don't Ask Again”. The feedback prompt may show again."));
        // A cleared history lets the prompt come back later, but it is not due straight after the
        // reset.
        EXPECT_FALSE(feedback.shouldShowFeedback());
    }
}

} // namespace
