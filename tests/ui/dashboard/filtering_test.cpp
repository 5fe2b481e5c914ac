#include "ui/dashboard/ItemFiltering.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace FilterOptions;

namespace {

ProtectedItem item(const QString& name, bool mounted = false, bool touchID = false, bool folder = false) {
    ProtectedItem result;
    result.id = name + (mounted ? "-u" : "-l");
    result.originalName = name;
    result.originalPath = "/data/" + name;
    result.isMounted = mounted;
    result.useTouchID = touchID;
    result.isFolder = folder;
    return result;
}

QStringList names(const QList<ProtectedItem>& items) {
    QStringList result;
    for (const auto& i : items)
        result << i.originalName;
    return result;
}

class Filtering : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // In engine order: files and folders, locked and unlocked, password and Touch ID.
    const QList<ProtectedItem> items = {
        item("Q1 Report.pdf", false, false),     item("notes.txt", true, false),
        item("Photos", false, true, true),       item("Notes", false, false),
        item("my report draft.doc", true, true), item("Backups", true, false, true),
        item("Élan.key", false, true),
    };
};

} // namespace

TEST_F(Filtering, SearchFiltersAndSortAsATable) {
    struct Case {
        const char* what;
        ItemFilterState state;
        QStringList expected;
    };
    const auto state = [](QString search, StatusFilter status, AuthFilter auth, TypeFilter type, SortOption sort) {
        return ItemFilterState{search, status, auth, type, sort};
    };
    const auto S = StatusFilter::all;
    const auto A = AuthFilter::all;
    const auto T = TypeFilter::all;
    const std::vector<Case> cases = {
        {"defaults: all, by name",
         {},
         {"Backups", "Élan.key", "my report draft.doc", "Notes", "notes.txt", "Photos", "Q1 Report.pdf"}},
        {"search ignores case", state("report", S, A, T, SortOption::name), {"my report draft.doc", "Q1 Report.pdf"}},
        {"search of a blank", state(" ", S, A, T, SortOption::name), {"my report draft.doc", "Q1 Report.pdf"}},
        {"search matches names only", state("data", S, A, T, SortOption::name), {}},
        {"locked",
         state("", StatusFilter::locked, A, T, SortOption::name),
         {"Élan.key", "Notes", "Photos", "Q1 Report.pdf"}},
        {"unlocked",
         state("", StatusFilter::unlocked, A, T, SortOption::name),
         {"Backups", "my report draft.doc", "notes.txt"}},
        {"password",
         state("", S, AuthFilter::password, T, SortOption::name),
         {"Backups", "Notes", "notes.txt", "Q1 Report.pdf"}},
        {"Touch ID",
         state("", S, AuthFilter::touchID, T, SortOption::name),
         {"Élan.key", "my report draft.doc", "Photos"}},
        {"files",
         state("", S, A, TypeFilter::files, SortOption::name),
         {"Élan.key", "my report draft.doc", "Notes", "notes.txt", "Q1 Report.pdf"}},
        {"folders", state("", S, A, TypeFilter::folders, SortOption::name), {"Backups", "Photos"}},
        {"filters intersect",
         state("", StatusFilter::locked, AuthFilter::touchID, T, SortOption::name),
         {"Élan.key", "Photos"}},
        {"status order keeps the engine order in each group",
         state("", S, A, T, SortOption::status),
         {"Q1 Report.pdf", "Photos", "Notes", "Élan.key", "notes.txt", "my report draft.doc", "Backups"}},
        {"search, filter and status order",
         state("o", S, AuthFilter::password, TypeFilter::files, SortOption::status),
         {"Q1 Report.pdf", "Notes", "notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(ItemFiltering::filteredAndSortedItems(items, c.state)), c.expected);
    }
    for (const auto& c : cases)
        EXPECT_TRUE(ItemFiltering::filteredAndSortedItems({}, c.state).isEmpty());
}

TEST_F(Filtering, NameOrderIsCaseInsensitiveAndStable) {
    EXPECT_EQ(names(ItemFiltering::filteredAndSortedItems({item("beta"), item("Alpha"), item("alpha")}, {})),
              QStringList({"Alpha", "alpha", "beta"}));
    EXPECT_EQ(names(ItemFiltering::filteredAndSortedItems({item("alpha"), item("beta"), item("Alpha")}, {})),
              QStringList({"alpha", "Alpha", "beta"}));
    // Status order: A (unlocked), B (locked), C (unlocked), D (locked).
    ItemFilterState byStatus;
    byStatus.sortOption = SortOption::status;
    EXPECT_EQ(names(ItemFiltering::filteredAndSortedItems(
                  {item("A", true), item("B", false), item("C", true), item("D", false)}, byStatus)),
              QStringList({"B", "D", "A", "C"}));
}

TEST_F(Filtering, ActiveFiltersTheClearTitleAndClearing) {
    struct Case {
        ItemFilterState state;
        bool active;
        QString title;
    };
    const std::vector<Case> cases = {
        {{}, false, "Clear All"},
        {{"", StatusFilter::all, AuthFilter::all, TypeFilter::all, SortOption::status}, false, "Clear All"},
        {{" "}, true, "Clear Search"},
        {{"x", StatusFilter::locked}, true, "Clear Search"},
        {{"", StatusFilter::unlocked}, true, "Clear Filters"},
        {{"", StatusFilter::all, AuthFilter::touchID}, true, "Clear Filters"},
        {{"", StatusFilter::all, AuthFilter::all, TypeFilter::folders}, true, "Clear Filters"},
    };
    for (const auto& c : cases) {
        ItemFilterState state = c.state;
        EXPECT_EQ(ItemFiltering::hasActiveFilters(state), c.active);
        EXPECT_EQ(ItemFiltering::adaptiveCTAText(state), c.title);
        ItemFiltering::clearAllFilters(state);
        EXPECT_EQ(state,
                  (ItemFilterState{"", StatusFilter::all, AuthFilter::all, TypeFilter::all, c.state.sortOption}));
    }
}

TEST(FilterOptions, LabelsAndTheirWayBack) {
    EXPECT_EQ(rawValue(AuthFilter::touchID), "Touch ID");
    EXPECT_EQ(FilterOptions::fromRawValue<StatusFilter>("Locked"), StatusFilter::locked);
    EXPECT_EQ(FilterOptions::fromRawValue<StatusFilter>("locked"), std::nullopt);
    EXPECT_EQ(FilterOptions::fromRawValue<AuthFilter>("Touch ID"), AuthFilter::touchID);
    EXPECT_EQ(FilterOptions::fromRawValue<SortOption>("Status"), SortOption::status);
    EXPECT_EQ(FilterOptions::fromRawValue<TypeFilter>("Folders "), std::nullopt);
    QStringList labels;
    for (auto option : FilterOptions::allCases<TypeFilter>())
        labels << rawValue(option);
    EXPECT_EQ(labels, QStringList({"All", "Files", "Folders"}));
}
