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
        bar.resize(1200, 200);
        bar.show();
    }

    bool shown(const QString& name) { return bar.findChild<QWidget*>(name)->isVisible(); }

    PopPicker* picker(const QString& name) { return bar.findChild<PopPicker*>(name); }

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
    EXPECT_TRUE(shown("filterRow"));
    EXPECT_FALSE(shown("filtersHint"));
    EXPECT_TRUE(shown("noResultsBadge"));
    QTest::mouseClick(bar.findChild<QPushButton*>("clearButton"), Qt::LeftButton);
    EXPECT_EQ(state.searchText, "");
    EXPECT_EQ(bar.searchField()->text(), "");
    EXPECT_FALSE(shown("clearButton"));
    EXPECT_FALSE(shown("noResultsBadge"));
}

TEST_F(SearchBarTest, PickersWriteThroughAndClearKeepsTheSortOrder) {
    bar.setFacts(true, false);
    EXPECT_EQ(picker("statusPicker")->optionTexts(), QStringList({"All", "Locked", "Unlocked"}));
    EXPECT_EQ(picker("authPicker")->optionTexts(), QStringList({"All", "Password", "Touch ID"}));
    EXPECT_EQ(picker("typePicker")->optionTexts(), QStringList({"All", "Files", "Folders"}));
    EXPECT_EQ(picker("sortPicker")->optionTexts(), QStringList({"Name", "Status"}));

    choose("sortPicker", "Status");
    EXPECT_EQ(state.sortOption, SortOption::status);
    EXPECT_FALSE(shown("clearButton")); // the sort order is no filter

    choose("statusPicker", "Locked");
    choose("authPicker", "Touch ID");
    choose("typePicker", "Folders");
    EXPECT_EQ(state.statusFilter, StatusFilter::locked);
    EXPECT_EQ(state.authFilter, AuthFilter::touchID);
    EXPECT_EQ(state.typeFilter, TypeFilter::folders);
    EXPECT_EQ(picker("statusPicker")->optionTexts(), QStringList({"All", "Locked", "Unlocked"}));
    EXPECT_TRUE(shown("clearButton"));
    EXPECT_EQ(bar.findChild<QPushButton*>("clearButton")->accessibleName(), "Clear all filters");

    QTest::mouseClick(bar.findChild<QPushButton*>("clearButton"), Qt::LeftButton);
    EXPECT_EQ(state.statusFilter, StatusFilter::all);
    EXPECT_EQ(state.authFilter, AuthFilter::all);
    EXPECT_EQ(state.typeFilter, TypeFilter::all);
    EXPECT_EQ(state.sortOption, SortOption::status);

    // Blanks count as a search.
    QTest::keyClicks(bar.searchField(), "  ");
    EXPECT_TRUE(shown("clearButton"));
}
