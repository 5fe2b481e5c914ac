/*
 * Opens the dashboard and checks which page its item region shows when there is nothing to list.
 * With no items the page holds the invitation, whose texts, centring and wrapping are checked.
 * With an item that the search hides, the region moves from the list page to the no-results page.
 * The tests read the current page of the stacked widget and then look inside it by object name, so
 * the window has to be shown first.
 */
#include "DashboardWindowTest.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeFileDialogs.h"
#include "support/SeededItems.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/EnhancedEmptyStateView.h"

#include <QLabel>
#include <QStackedWidget>

namespace {

class EmptyStateTest : public DashboardWindowTest {
protected:
    void show() { showDashboard(); }

    // Looks the region up afresh on each call, so a page change shows at the next call. The lookup
    // result is used unchecked: showDashboard() must have run before.
    QWidget* shownPage() const { return dashboard->findChild<QStackedWidget*>("itemRegion")->currentWidget(); }
};

} // namespace

TEST_F(EmptyStateTest, NoItemsShowTheInvitationCentredInTheRegion) {
    show();
    QWidget* page = shownPage();
    auto* empty = page->findChild<EnhancedEmptyStateView*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    // Nothing was looked for and missed: the first launch says there is nothing protected yet.
    EXPECT_EQ(empty->findChild<QLabel*>("emptyStateTitle")->text(), "No protected items yet");
    EXPECT_EQ(empty->accessibleName(), "No protected items yet");
    auto* hint = empty->findChild<QLabel*>("emptyStateHint");
    EXPECT_EQ(hint->text(), "Start protecting your sensitive files and folders by clicking the 'Protect New Item' "
                            "button above or by dragging them here.");
    EXPECT_TRUE(hint->wordWrap());

    // Centred both ways in the region, with 40 of space beside the hint's lines.
    auto* title = empty->findChild<QLabel*>("emptyStateTitle");
    const QPoint titleCentre = title->mapTo(page, title->rect().center());
    EXPECT_NEAR(titleCentre.x(), page->width() / 2, 2);
    // The title is only one part of the centred content, so its own centre may lie up to 60 off
    // the middle; across, 2 is enough for rounding.
    EXPECT_NEAR(titleCentre.y(), page->height() / 2, 60);
    EXPECT_EQ(hint->contentsMargins(), QMargins(40, 0, 40, 0));

    // A narrow region wraps the hint onto several centred lines, still inset.
    EnhancedEmptyStateView narrow;
    narrow.resize(320, 600);
    narrow.show();
    QCoreApplication::processEvents();
    auto* narrowHint = narrow.findChild<QLabel*>("emptyStateHint");
    EXPECT_GT(narrowHint->height(), 2 * narrowHint->fontMetrics().height());
    EXPECT_EQ(narrowHint->width(), 320);
    // The label spans the full 320 and the inset lies inside it: with 40 on each side, 240 is left
    // for the words.
    EXPECT_EQ(narrowHint->contentsRect().width(), 320 - 2 * EnhancedEmptyStateView::hintInset);
    EXPECT_TRUE(narrowHint->alignment() & Qt::AlignHCenter);
}

TEST_F(EmptyStateTest, AFilterThatHidesEveryItemShowsNoResultsInstead) {
    // Seeded before the window is shown, so that the list page is what the region starts with.
    SeededItems::seed({SeededItems::make("report.pdf")});
    show();
    EXPECT_EQ(shownPage()->objectName(), "listPage");
    dashboard->setSearchText("nothing like it");
    QCoreApplication::processEvents();
    EXPECT_EQ(shownPage()->objectName(), "noResultsView");
    // The invitation still exists as a widget here; it is hidden because a stacked widget shows
    // its current page alone.
    EXPECT_FALSE(dashboard->findChild<EnhancedEmptyStateView*>()->isVisible());
}
