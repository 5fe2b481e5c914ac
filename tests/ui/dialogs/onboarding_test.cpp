/*
 * Checks when the first-run sheet appears, what it says and what each way of leaving it stores.
 * Most tests build a manager on the fixture's store, bring up the sheet for it, and then build
 * another manager on the same store to stand for the next start of the program. The link between
 * starts is the stored `hasCompletedOnboarding` flag, so a test that needs the sheet again must
 * first set it back. The last test measures single step rows without a sheet.
 */
#include "support/SheetTestSupport.h"

#include "platform/desktop/StatusItem.h"
#include "platform/store/SettingsStore.h"
#include "services/OnboardingManager.h"
#include "support/TestEnvironment.h"
#include "ui/dialogs/OnboardingView.h"

#include <QFontMetrics>
#include <QLayout>

#include <functional>

namespace {

class OnboardingTest : public SheetTest {
protected:
    // Declared before `store`, which is built from it: members are initialised in the order of
    // declaration.
    QString path = TestEnvironment::home() + QStringLiteral("/onboarding-view.conf");
    SettingsStore store{path};
};

TEST_F(OnboardingTest, FirstRunShowsTheSheetAndGetStartedStoresIt) {
    OnboardingManager manager(store);
    OnboardingView::bindToManager(manager);
    auto* sheet = openSheet<OnboardingView>(QStringLiteral("onboardingView"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    // 580 x 480, taller only where this machine's fonts need it to show every step whole.
    EXPECT_EQ(sheet->width(), 580);
    EXPECT_GE(sheet->height(), 480);
    // Both bounds hold together: if the layout needs 510 at this width, a height of 480 passes the
    // line above but fails here.
    EXPECT_GE(sheet->height(), sheet->layout()->totalHeightForWidth(580));
    EXPECT_EQ(text(sheet, QStringLiteral("onboardingTitle")), QStringLiteral("Welcome to Cobaltwren"));
    const auto steps = sheet->findChildren<OnboardingStep*>();
    ASSERT_EQ(steps.size(), 3);
    EXPECT_EQ(steps[1]->title(), QStringLiteral("Choose Protection Method"));

    click(sheet, QStringLiteral("getStartedButton"));
    EXPECT_EQ(openSheet(QStringLiteral("onboardingView")), nullptr);
    EXPECT_FALSE(manager.shouldShowOnboarding());
    // Read through a second store on the same path, so the answer must have got beyond `store`
    // itself.
    EXPECT_EQ(SettingsStore(path).boolValue(QStringLiteral("hasCompletedOnboarding")), true);

    // A later start shows nothing.
    OnboardingManager later(store);
    OnboardingView::bindToManager(later);
    EXPECT_EQ(openSheet(QStringLiteral("onboardingView")), nullptr);
}

// The sheet points at the tray icon only where the desktop has a tray; else at the window and the applications menu.
TEST_F(OnboardingTest, SaysWhereCobaltwrenIsWithAndWithoutATray) {
    struct Case {
        bool tray;
        QString access, note;
    };
    const Case cases[] = {
        {true, "Use the Cobaltwren icon in the system tray or the dashboard to unlock your files",
         "You can always open settings later from the Cobaltwren icon in the system tray"},
        {false,
         "Use the dashboard to unlock your files. Closing its window keeps Cobaltwren running: start Cobaltwren again "
         "from the applications menu to show the window",
         "You can always open settings later with Settings... in the dashboard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tray);
        // Set before the sheet is built, so that its texts are chosen for this case.
        StatusItem::setHostAvailableForTesting(c.tray);
        OnboardingManager manager(store);
        auto* sheet = OnboardingView::present(manager);
        const auto steps = sheet->findChildren<OnboardingStep*>();
        ASSERT_EQ(steps.size(), 3);
        EXPECT_EQ(steps[2]->description(), c.access);
        EXPECT_EQ(text(sheet, QStringLiteral("onboardingNote")), c.note);
        // Closed within the pass, while the manager it was presented for still exists.
        sheet->dismiss();
    }
    StatusItem::setHostAvailableForTesting(std::nullopt);
}

// Closing the sheet is an answer as much as "Get Started": Esc and the window's close button store it, and the next
// start shows nothing. Only a close the user did not make (the window underneath closing) stores nothing.
TEST_F(OnboardingTest, ClosingItIsAnAnswerAndItDoesNotComeBack) {
    // `answered` is used twice: it is the flag expected in the store, and its opposite is whether
    // the next start shows the sheet.
    struct Case {
        const char* how;
        std::function<void(QWidget*)> close;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"Esc", [](QWidget* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }, true},
        {"the window's close button", [](QWidget* sheet) { sheet->close(); }, true},
        {"the window underneath closing", [this](QWidget*) { window.hide(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        window.show();
        // The cases share one store, and Esc leaves true in it; without this reset the second case
        // would find no sheet.
        store.setValue(QStringLiteral("hasCompletedOnboarding"), false);
        OnboardingManager manager(store);
        OnboardingView::bindToManager(manager);
        auto* sheet = openSheet(QStringLiteral("onboardingView"));
        ASSERT_NE(sheet, nullptr) << "a stored false acts as absent";
        c.close(sheet);
        EXPECT_EQ(openSheet(QStringLiteral("onboardingView")), nullptr);
        // Holds even when nothing was stored: for the rest of this run the sheet counts as dealt
        // with, and only a new manager asks again.
        EXPECT_FALSE(manager.shouldShowOnboarding());
        EXPECT_EQ(SettingsStore(path).boolValue(QStringLiteral("hasCompletedOnboarding")), c.answered);

        // The next start.
        OnboardingManager next(store);
        EXPECT_EQ(next.shouldShowOnboarding(), !c.answered);
    }
}

TEST_F(OnboardingTest, LongDescriptionWrapsAndTheRowGrows) {
    OnboardingStep shortStep(QStringLiteral("1"), QStringLiteral("Title"), QStringLiteral("Short"));
    OnboardingStep longStep(QStringLiteral("1"), QStringLiteral("Title"),
                            QString("A description far longer than one line of the sheet. ").repeated(4));
    // Fixed to one width and shown, so that the layout runs and the label heights read below are
    // real ones.
    for (OnboardingStep* step : {&shortStep, &longStep}) {
        step->setFixedWidth(474);
        step->show();
    }
    const int lineHeight = QFontMetrics(longStep.descriptionLabel()->font()).height();
    // A widget whose height does not depend on its width returns -1 from heightForWidth, hence the
    // fall back to the size hint. The long text has 212 characters and must add more than two
    // lines: with a line height of 16, a short row of 40 asks for a long one above 72.
    EXPECT_GT(longStep.heightForWidth(474) > 0 ? longStep.heightForWidth(474) : longStep.sizeHint().height(),
              shortStep.sizeHint().height() + 2 * lineHeight);
    EXPECT_TRUE(longStep.descriptionLabel()->wordWrap());
    EXPECT_GE(longStep.descriptionLabel()->height(), 3 * lineHeight) << "nothing cut off";
}

} // namespace
