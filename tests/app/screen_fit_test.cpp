// The application on a 1280 x 720 screen: the main window with its frame, every kind of sheet with its longest content
// and the settings window on each tab stay inside the screen's available area, buttons included.
#include "app/OstrevelApp.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "services/FeedbackManager.h"
#include "services/OnboardingManager.h"
#include "support/ChildProcess.h"
#include "support/SheetTestSupport.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"
#include "ui/dashboard/BulkFilePickerView.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/RowSheets.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/SheetHost.h"
#include "ui/dialogs/ShredConfirmationDialog.h"
#include "ui/settings/PreferencesSectionType.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Position, then size: QRect(10, 20, 300, 400) reads "10,20 300x400".
QString describe(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The frame inside the available area, and each named button shown whole inside it, not in the part that scrolls.
void expectOnScreen(SheetDialog* sheet, const QStringList& buttons) {
    // A failed ASSERT leaves only this helper, so the caller goes on to its next sheet or tab.
    ASSERT_NE(sheet, nullptr);
    // The sheet has been framed and refitted (the window manager's moment has passed).
    QTest::qWait(250);
    const QRect area = sheet->screen()->availableGeometry();
    // The frame geometry includes the title bar, which the sheet's own rect leaves out.
    EXPECT_TRUE(area.contains(sheet->frameGeometry()))
        << qPrintable(describe(sheet->frameGeometry())) << " in " << qPrintable(describe(area));
    for (const QString& name : buttons) {
        auto* button = sheet->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << qPrintable(name);
        EXPECT_TRUE(button->isVisible()) << qPrintable(name);
        // In screen coordinates, to compare with the available area.
        const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(area.contains(global)) << qPrintable(name) << " at " << qPrintable(describe(global));
        // The same button in the sheet's coordinates, because being on the screen is not enough.
        // In a sheet 400 high placed at y 100, a button at y 390 with a height of 30 ends at 420,
        // cut off by the sheet, though on the screen it ends at 520, well inside 720.
        EXPECT_TRUE(sheet->rect().contains(QRect(button->mapTo(sheet, QPoint(0, 0)), button->size())))
            << qPrintable(name);
        // Sheets without a scrolling part give null here and skip the check.
        if (QScrollArea* scrolled = sheet->scrollingPart())
            EXPECT_FALSE(scrolled->isAncestorOf(button)) << qPrintable(name) << " scrolls away";
    }
}

// "Some items failed to unlock:" with one long line for each of `count` items.
QString failureSummary(int count) {
    // Gives count + 1 lines, the heading included, with no line break at the end. Numbers are
    // padded to two digits, so the third item is "report 03".
    QStringList lines{QStringLiteral("Some items failed to unlock:")};
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("Quarterly report %1 (final draft).pdf: Fingerprint is not available: no fingerprint "
                                "reader was found on this computer, or no finger is enrolled.")
                     .arg(i, 2, 10, QLatin1Char('0'));
    return lines.join(QLatin1Char('\n'));
}

// The running number keeps the names distinct, which matters where they become file names in one
// folder.
QStringList itemNames(int count) {
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("Tax return scan %1 with a rather long file name.pdf").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

} // namespace

// Runs in a process whose offscreen screen is 1280 x 720 (started by the test below).
CHILD_TEST(ScreenFitAt1280x720, WindowsAndSheetsStayOnScreen) {
    // Guards the whole test: on a larger screen the checks below could pass without proving
    // anything about 1280 x 720.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry().size(), QSize(1280, 720));
    const QRect area = screen->availableGeometry();
    // Declared ahead of the app, so the clock is in place when the app is built and outlives it.
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The title bar (the frame) is on the screen too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window->frameGeometry()); }, 2000))
        << qPrintable(describe(window->frameGeometry()));
    // Proves that the window really has a frame; without one, the check above would say nothing
    // about the title bar.
    EXPECT_GT(window->frameGeometry().height(), window->height());

    // `sheet` is the object name the opened sheet is found by, `buttons` the object names that
    // must be shown whole, and `what` names the case in a failure.
    struct Case {
        const char* what;
        std::function<void()> open;
        QString sheet;
        QStringList buttons;
    };
    // The bulk sheet's case captures this list by reference, so it has to live until the loop over
    // the cases is done.
    QStringList paths;
    for (const QString& name : itemNames(20)) {
        paths << TestEnvironment::scratch(QStringLiteral("bulk")) + QLatin1Char('/') + name;
        TestEnvironment::writeFile(paths.last(), "content");
    }
    const std::vector<Case> cases = {
        {"the error for 12 items",
         [] { ErrorDialog::present(failureSummary(12), nullptr); },
         "errorDialog",
         {"okButton"}},
        {"the error for 40 items",
         [] { ErrorDialog::present(failureSummary(40), nullptr); },
         "errorDialog",
         {"okButton"}},
        {"a row's error",
         [] { SheetHost::present(new ErrorDialogSheet(failureSummary(20), nullptr, nullptr)); },
         "errorDialogSheet",
         {"okButton"}},
        {"a long confirmation",
         [] {
             ConfirmationDialogManager::shared().show(
                 "Remove Protection from 30 Items", failureSummary(30), "Remove Protection", "Cancel", true, true,
                 [] {}, [] {});
         },
         "confirmationDialog",
         {"confirmButton", "cancelButton"}},
        {"the bulk sheet with 20 items",
         [&paths] {
             // The sheet first gets one file, then all 20 with that one among them, so its growth
             // after being framed is tested, not just its final size.
             auto* sheet = BulkFilePickerView::present();
             sheet->handleFileSelection(FileDialogs::Result{paths.mid(0, 1), std::nullopt, false});
             QTest::qWait(300);
             // The list fills after the sheet came up: it grows, and stays on the screen.
             sheet->handleFileSelection(FileDialogs::Result{paths, std::nullopt, false});
         },
         "bulkFilePickerSheet",
         {"protectItemsButton", "clearAllButton", "cancelButton"}},
        {"the shred sheet with 20 items",
         [] {
             ShredConfirmationDialog::present(
                 itemNames(20), [] {}, [] {});
         },
         "shredConfirmationDialog",
         {"shredButton", "cancelButton"}},
        {"a new password",
         [] {
             // The message has four lines here: the heading and three items.
             PasswordInputDialogManager::shared().show(
                 "Set Protection for 20 Items", failureSummary(3), true, [](const QString&) {}, [] {});
         },
         "passwordInputDialog",
         {"confirmButton", "cancelButton"}},
        {"the method choice",
         [] {
             ProtectionMethodDialogManager::shared().show(
                 "Protect 20 Items", [] {}, [] {}, [] {});
         },
         "protectionMethodDialog",
         {"cancelButton"}},
        {"remove protection",
         [] {
             // One name of 51 characters repeated four times gives a single name of 204
             // characters, the longest content for this sheet.
             RemoveProtectionDialogManager::shared().show(
                 itemNames(1).first().repeated(4), [] {}, [] {});
         },
         "removeProtectionDialog",
         {"removeButton", "cancelButton"}},
        {"the welcome sheet",
         [] { OnboardingView::present(OnboardingManager::shared()); },
         "onboardingView",
         {"getStartedButton"}},
        {"feedback",
         [] { FeedbackDialog::present(FeedbackManager::shared()); },
         "feedbackDialog",
         {"sendFeedbackButton", "maybeLaterButton"}},
    };
    // The sheets come up one at a time in the same running app, each dismissed before the next
    // opens.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        SheetDialog* sheet = shownSheet(c.sheet);
        expectOnScreen(sheet, c.buttons);
        // Still reached when the sheet was not found, as the helper's failure does not end this
        // test.
        if (sheet)
            sheet->dismiss();
        // Lets the dismissal take effect. Neighbouring cases can share an object name, as the
        // first two do, and the next lookup must find the new sheet.
        QTest::qWait(50);
    }

    // The settings window on each tab.
    app.dashboard()->showPreferences();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }, 5000));
    RefinedPreferencesModal* settings = app.settingsWindow();
    // Settles the window before its position is noted, since each tab is compared with that
    // position.
    QTest::qWait(250);
    // Choosing a tab changes the window's height only: it keeps its place.
    const QPoint opened = settings->frameGeometry().topLeft();
    // The window itself supplies the tabs, so one added to its list is checked without a change
    // here.
    for (const PreferencesSectionType section : settings->availableSections()) {
        SCOPED_TRACE(PreferencesSection::title(section).toStdString());
        settings->setSelectedSection(section);
        expectOnScreen(settings, {"closeButton"});
        // Read after expectOnScreen, whose wait gives the window time to refit. With the whole
        // 1280 x 720 available, the area's bottom is 719: a frame opened at y 60 and growing to
        // 680 high would end at 739, so it has to move up by exactly 20, to y 40.
        const QRect frame = settings->frameGeometry();
        EXPECT_EQ(frame.left(), opened.x());
        // Up only as far as a taller tab needs to stay inside the screen.
        EXPECT_TRUE(frame.top() == opened.y() || (frame.top() < opened.y() && frame.bottom() == area.bottom()))
            << qPrintable(describe(frame));
    }
    settings->handleCloseAttempt();
}

// Runs the checks in a child process, because Qt reads the platform and its screens when the
// application object starts, and this process already has its own.
TEST(ScreenFit, At1280x720) {
    const QString config = TestEnvironment::scratch(QStringLiteral("screens")) + QStringLiteral("/1280x720.json");
    // With both DPI values at 96 and a pixel ratio of 1 nothing is scaled, so Qt reports the size
    // as the 1280 x 720 the child asserts.
    TestEnvironment::writeFile(config, R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280,
                                           "height": 720, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    const ChildProcess::Result result = ChildProcess::run(
        QStringLiteral("ScreenFitAt1280x720.WindowsAndSheetsStayOnScreen"),
        {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config}}, 240000);
    EXPECT_TRUE(result.passed()) << qPrintable(result.describe());
}
