/*
 * Drives the dashboard's search and filter bar through its real widgets and checks both what it
 * shows and what it writes back. The fixture holds the bound values and gives the bar a getter and
 * a setter for each, so a choice made in the bar lands in the fixture's state. What the bar can't
 * know, whether there are items and whether none match, is pushed in through setFacts. Widgets are
 * found by object name, so renaming one in the bar breaks these tests.
 */
#include "ui/dashboard/SearchFilterBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace FilterOptions;

namespace {

// A bar bound to local values, as the dashboard binds it to its own.
class SearchBarTest : public ::testing::Test {
protected:
    SearchBarTest()
        : bar({[this] { return state.searchText; }, [this](const QString& v) { state.searchText = v; }},
              {[this] { return state.statusFilter; }, [this](const StatusFilter& v) { state.statusFilter = v; }},
              {[this] { return state.authFilter; }, [this](const AuthFilter& v) { state.authFilter = v; }},
              {[this] { return state.typeFilter; }, [this](const TypeFilter& v) { state.typeFilter = v; }},
              {[this] { return state.sortOption; }, [this](const SortOption& v) { state.sortOption = v; }}) {
        // Wide enough to start with, and shown, because isVisible() is false for any child of a
        // window that is not.
        bar.resize(1200, 200);
        bar.show();
    }

    // True only if the widget and its parents up to the bar are shown. The name must exist:
    // findChild returns null for an unknown one.
    bool shown(const QString& name) { return bar.findChild<QWidget*>(name)->isVisible(); }

    PopPicker* picker(const QString& name) { return bar.findChild<PopPicker*>(name); }

    // Picks an option by its visible text. trigger() runs the action without closing the popup as
    // a click would, hence the explicit close. FAIL() needs a void function and ends only this
    // helper, so the calling test goes on after a missing option.
    void choose(const QString& pickerName, const QString& option) {
        PopPicker* p = picker(pickerName);
        p->showMenu();
        for (QAction* action : p->menu()->actions()) {
            if (action->text() == option) {
                action->trigger();
                p->menu()->close();
                return;
            }
        }
        FAIL() << qPrintable(option);
    }

    // Starts with no filter on. It must stay declared before bar: members are built in order, so
    // the getters have live values to read during the bar's constructor, and the bar is destroyed
    // first.
    struct {
        QString searchText;
        StatusFilter statusFilter = StatusFilter::all;
        AuthFilter authFilter = AuthFilter::all;
        TypeFilter typeFilter = TypeFilter::all;
        SortOption sortOption = SortOption::name;
    } state;
    SearchFilterBar bar;
};

} // namespace

TEST_F(SearchBarTest, RowsFollowTheFacts) {
    bar.setFacts(false, false);
    EXPECT_TRUE(shown("filtersHint"));
    EXPECT_FALSE(shown("filterRow"));
    EXPECT_FALSE(shown("clearButton"));
    EXPECT_EQ(bar.searchField()->placeholderText(), "Search items…");

    // No items: typing shows Clear, never the badge.
    QTest::keyClicks(bar.searchField(), "x");
    EXPECT_EQ(state.searchText, "x");
    EXPECT_TRUE(shown("clearButton"));
    bar.setFacts(false, false);
    EXPECT_FALSE(shown("noResultsBadge"));

    // Items, none matching: Clear and the badge; Clear empties the search and both go.
    bar.setFacts(true, true);
    // The search still holds the "x" typed above, which is why Clear and the badge can show here.
    EXPECT_TRUE(shown("filterRow"));
    EXPECT_FALSE(shown("filtersHint"));
    EXPECT_TRUE(shown("noResultsBadge"));
    QTest::mouseClick(bar.findChild<QPushButton*>("clearButton"), Qt::LeftButton);
    EXPECT_EQ(state.searchText, "");
    EXPECT_EQ(bar.searchField()->text(), "");
    EXPECT_FALSE(shown("clearButton"));
    // No new facts were pushed since setFacts(true, true), so the badge goes because the search is
    // empty, not because something matches again.
    EXPECT_FALSE(shown("noResultsBadge"));
}

TEST_F(SearchBarTest, PickersWriteThroughAndClearKeepsTheSortOrder) {
    bar.setFacts(true, false);
    EXPECT_EQ(picker("statusPicker")->optionTexts(), QStringList({"All", "Locked", "Unlocked"}));
    EXPECT_EQ(picker("authPicker")->optionTexts(), QStringList({"All", "Password", "Fingerprint"}));
    EXPECT_EQ(picker("typePicker")->optionTexts(), QStringList({"All", "Files", "Folders"}));
    EXPECT_EQ(picker("sortPicker")->optionTexts(), QStringList({"Name", "Status"}));

    // Sorting is changed first and alone, while no filter is on, so the check on Clear can't be
    // met by a filter.
    choose("sortPicker", "Status");
    EXPECT_EQ(state.sortOption, SortOption::status);
    EXPECT_FALSE(shown("clearButton")); // the sort order is no filter

    choose("statusPicker", "Locked");
    choose("authPicker", "Fingerprint");
    choose("typePicker", "Folders");
    EXPECT_EQ(state.statusFilter, StatusFilter::locked);
    // The option reads "Fingerprint" while the value behind it is touchID.
    EXPECT_EQ(state.authFilter, AuthFilter::touchID);
    EXPECT_EQ(state.typeFilter, TypeFilter::folders);
    EXPECT_EQ(picker("statusPicker")->optionTexts(), QStringList({"All", "Locked", "Unlocked"}));
    EXPECT_TRUE(shown("clearButton"));
    EXPECT_EQ(bar.findChild<QPushButton*>("clearButton")->accessibleName(), "Clear all filters");

    QTest::mouseClick(bar.findChild<QPushButton*>("clearButton"), Qt::LeftButton);
    EXPECT_EQ(state.statusFilter, StatusFilter::all);
    EXPECT_EQ(state.authFilter, AuthFilter::all);
    EXPECT_EQ(state.typeFilter, TypeFilter::all);
    // Still the value chosen above and not the default name, so a Clear that reset sorting would
    // be caught.
    EXPECT_EQ(state.sortOption, SortOption::status);

    // Blanks count as a search.
    QTest::keyClicks(bar.searchField(), "  ");
    EXPECT_TRUE(shown("clearButton"));
}

TEST_F(SearchBarTest, NoResultsBadgeIsOneLineHighAndLeavesTheBarAlone) {
    bar.setFacts(true, false);
    // Typed before measuring, so Clear is already up and the badge is the one thing that changes
    // between the two measurements.
    QTest::keyClicks(bar.searchField(), "zzz");
    // Lets pending layout work finish; the geometry read next could otherwise be stale.
    QApplication::processEvents();
    auto* field = bar.findChild<QWidget*>("searchFieldBox");
    const QRect fieldGeometry = field->geometry();
    const int barHeight = bar.sizeHint().height();
    const int barMinimum = bar.minimumSizeHint().height();

    bar.setFacts(true, true);
    QApplication::processEvents();
    auto* badge = bar.findChild<QWidget*>("noResultsBadge");
    auto* label = bar.findChild<QLabel*>("noResultsLabel");
    ASSERT_TRUE(badge->isVisible());
    // One line of its text and the 4 + 4 padding, centred on the search field.
    EXPECT_EQ(badge->height(), label->fontMetrics().height() + 8);
    // One pixel of slack, since QRect::center() rounds to whole pixels when a height is even.
    EXPECT_NEAR(badge->geometry().center().y(), fieldGeometry.center().y(), 1);
    EXPECT_EQ(bar.sizeHint().height(), barHeight);
    EXPECT_EQ(bar.minimumSizeHint().height(), barMinimum);
    // Height and top are compared but not the width, which the badge may change.
    EXPECT_EQ(field->geometry().height(), fieldGeometry.height());
    EXPECT_EQ(field->geometry().top(), fieldGeometry.top());
}

TEST_F(SearchBarTest, AtTheNarrowestWidthEveryPickerIsWhole) {
    // The first run: no items yet, so the hint stands where the pickers will be when the window is sized.
    bar.setFacts(false, false);
    const int narrowest = bar.minimumSizeHint().width();
    bar.setFacts(true, false);
    // The hint must ask for as much width as the pickers, or a window sized on the first run would
    // be too narrow once items arrive.
    EXPECT_EQ(bar.minimumSizeHint().width(), narrowest);

    bar.resize(narrowest, bar.height());
    QApplication::processEvents();
    // One less than the first valid column, so a picker starting at 0 still passes.
    int previousRight = -1;
    for (const QString& name : QStringList{"statusPicker", "authPicker", "typePicker", "sortPicker"}) {
        PopPicker* p = picker(name);
        // Mapped into the bar's coordinates, as a picker's own position is relative to its parent.
        const QRect inBar(p->mapTo(&bar, QPoint(0, 0)), p->size());
        EXPECT_EQ(p->width(), p->sizeHint().width()) << qPrintable(name);
        EXPECT_GT(inBar.left(), previousRight) << qPrintable(name);
        // right() is the last column inside the rectangle: in a bar 600 wide it may be at most
        // 576.
        EXPECT_LE(inBar.right(), bar.width() - 24) << qPrintable(name);
        previousRight = inBar.right();
    }
}
