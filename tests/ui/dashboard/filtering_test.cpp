/*
 * Checks how the dashboard's items are searched, filtered and sorted, first against tables of
 * expected names and then by comparing two computations. The plain function works everything out
 * from the list on each call, and the tables pin down its results. ItemOrder is updated with the
 * list and then returns row numbers, which must pick the same items in the same order as the plain
 * function. That comparison runs over random lists, after each kind of change to a list and under
 * several locales. Name order depends on the default locale, so the fixture sets it before each
 * test and puts the system's back afterwards.
 */
#include "ui/dashboard/ItemFiltering.h"

#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace FilterOptions;

namespace {

// The id comes from the name and the lock state, so item("notes.txt", true) gets "notes.txt-u".
// Two items with the same name and state share an id; lists that repeat names must set their own.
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

// Takes a pointer to a QString member, so that names() and idsOf() share one loop.
QStringList pluck(const QList<ProtectedItem>& items, QString ProtectedItem::*field) {
    QStringList result;
    for (const auto& i : items)
        result << i.*field;
    return result;
}

QStringList names(const QList<ProtectedItem>& items) {
    return pluck(items, &ProtectedItem::originalName);
}

class Filtering : public ::testing::Test {
protected:
    // Pinned because the expected orders are those of US English, whatever the machine is set to.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // In engine order: files and folders, locked and unlocked, password and fingerprint.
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
    // Takes its arguments in the order of the state's fields, which the braces fill by position.
    const auto state = [](QString search, StatusFilter status, AuthFilter auth, TypeFilter type, SortOption sort) {
        return ItemFilterState{search, status, auth, type, sort};
    };
    const auto S = StatusFilter::all;
    const auto A = AuthFilter::all;
    const auto T = TypeFilter::all;
    // A search for a blank is not an empty search: it keeps just the two names that contain a
    // space. "data" is in every item's path and in no name, hence the empty result. By status, the
    // locked items come first as the list has them (Q1 Report.pdf, Photos, Notes, Élan.key), then
    // the unlocked ones. In the last row "o", password and files leave Q1 Report.pdf, notes.txt
    // and Notes, and the locked Notes moves ahead of notes.txt.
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
        {"fingerprint",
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
    // An empty list gives an empty result under each of these states.
    for (const auto& c : cases)
        EXPECT_TRUE(ItemFiltering::filteredAndSortedItems({}, c.state).isEmpty());
}

TEST_F(Filtering, NameOrderIsCaseInsensitiveAndStable) {
    // "Alpha" and "alpha" compare as equal, so the one that comes first in the input stays first;
    // the second check swaps them to show that the input decides.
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
    // A sort order alone is no filter, while a search of one blank is. When a search and a filter
    // are both set, the title names the search.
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
        // A copy, because clearing changes the state in place and the expectation below still
        // needs the original sort option, which clearing keeps.
        ItemFilterState state = c.state;
        EXPECT_EQ(ItemFiltering::hasActiveFilters(state), c.active);
        EXPECT_EQ(ItemFiltering::adaptiveCTAText(state), c.title);
        ItemFiltering::clearAllFilters(state);
        EXPECT_EQ(state,
                  (ItemFilterState{"", StatusFilter::all, AuthFilter::all, TypeFilter::all, c.state.sortOption}));
    }
}

TEST(FilterOptions, LabelsAndTheirWayBack) {
    EXPECT_EQ(rawValue(AuthFilter::touchID), "Fingerprint");
    EXPECT_EQ(FilterOptions::fromRawValue<StatusFilter>("Locked"), StatusFilter::locked);
    // The way back needs the exact label: another letter case or a trailing space gives no value
    // instead of a near match.
    EXPECT_EQ(FilterOptions::fromRawValue<StatusFilter>("locked"), std::nullopt);
    EXPECT_EQ(FilterOptions::fromRawValue<AuthFilter>("Fingerprint"), AuthFilter::touchID);
    EXPECT_EQ(FilterOptions::fromRawValue<SortOption>("Status"), SortOption::status);
    EXPECT_EQ(FilterOptions::fromRawValue<TypeFilter>("Folders "), std::nullopt);
    QStringList labels;
    for (auto option : FilterOptions::allCases<TypeFilter>())
        labels << rawValue(option);
    EXPECT_EQ(labels, QStringList({"All", "Files", "Folders"}));
}

namespace {

// Random item sets whose names share prefixes, differ in case and accents, and repeat, so that ties and the
// collator's rules decide the order.
QList<ProtectedItem> randomItems(QRandomGenerator& random, int count) {
    static const QStringList stems = {"report", "Report", "résumé", "Resume", "notes",    "Notes",
                                      "ÉLAN",   "elan",   "a",      "B",      "photo 10", "photo 9",
                                      "",       " ",      "Zebra",  "ztest",  "Ärlig",    "öl"};
    QList<ProtectedItem> result;
    for (int i = 0; i < count; ++i) {
        // About one name in three gets a number from 0 to 19 appended, so "photo 9" may become
        // "photo 912"; the rest keep the bare stem and repeat often.
        ProtectedItem entry = item(stems.at(random.bounded(stems.size())) +
                                   (random.bounded(3) == 0 ? QString::number(random.bounded(20)) : QString()));
        // Replaces the id that item() made from the name, which would be shared by items with the
        // same name.
        entry.id = QStringLiteral("id-%1").arg(i);
        entry.isMounted = random.bounded(2) == 1;
        entry.useTouchID = random.bounded(2) == 1;
        entry.isFolder = random.bounded(3) == 0;
        result << entry;
    }
    return result;
}

// For each sort option, one state without search or filters and six random ones.
QList<ItemFilterState> someStates(QRandomGenerator& random) {
    static const QStringList searches = {"", "re", "RÉ", "e", " ", "note", "9", "zz"};
    QList<ItemFilterState> result;
    for (const auto sort : FilterOptions::allCases<SortOption>()) {
        result << ItemFilterState{{}, StatusFilter::all, AuthFilter::all, TypeFilter::all, sort};
        for (int i = 0; i < 6; ++i) {
            const auto statuses = FilterOptions::allCases<StatusFilter>();
            const auto auths = FilterOptions::allCases<AuthFilter>();
            const auto types = FilterOptions::allCases<TypeFilter>();
            // Values inside braces are evaluated left to right, so a given seed draws the same
            // states on each run.
            result << ItemFilterState{
                searches.at(random.bounded(searches.size())), statuses.at(random.bounded(statuses.size())),
                auths.at(random.bounded(auths.size())), types.at(random.bounded(types.size())), sort};
        }
    }
    return result;
}

QStringList idsOf(const QList<ProtectedItem>& items) {
    return pluck(items, &ProtectedItem::id);
}

// Turns row numbers into ids; each row must be a valid index into the very list the rows were
// computed for.
QStringList idsAt(const QList<ProtectedItem>& items, const QList<qsizetype>& rows) {
    QStringList result;
    for (const qsizetype row : rows)
        result << items.at(row).id;
    return result;
}

// Compares ids, not names: with repeated names, two tied items in the wrong order would look the
// same by name. The order must have been updated with this list, under the current locale, before
// the call.
void expectSameAsStraightforward(const ItemOrder& order, const QList<ProtectedItem>& items,
                                 const QList<ItemFilterState>& states) {
    for (const auto& state : states) {
        SCOPED_TRACE(
            qPrintable(QStringLiteral("search \"%1\", sort %2").arg(state.searchText, rawValue(state.sortOption))));
        EXPECT_EQ(idsAt(items, order.filteredRows(items, state)),
                  idsOf(ItemFiltering::filteredAndSortedItems(items, state)));
    }
}

} // namespace

TEST_F(Filtering, KeptOrderGivesTheSameRowsAsTheStraightforwardComputation) {
    // A fixed seed makes a failure repeatable. The generator runs on through the sizes, so each
    // size gets other items and states.
    QRandomGenerator random(20261214);
    for (const int count : {0, 1, 2, 7, 40, 300}) {
        SCOPED_TRACE(count);
        QList<ProtectedItem> list = randomItems(random, count);
        const QList<ItemFilterState> states = someStates(random);
        // One object is kept through all the changes below, so each update starts from what the
        // earlier ones left in it.
        ItemOrder order;
        order.update(list);
        expectSameAsStraightforward(order, list, states);
        // The changes below use first() and last(), which need at least one item.
        if (list.isEmpty())
            continue;

        // The changes the engine makes to its list, each followed by an update.
        struct Change {
            const char* what;
            std::function<void(QList<ProtectedItem>&)> apply;
        };
        // The changes add up, as each is applied to the list the previous one left. A list of one
        // grows to two, then loses index 2 / 2 = 1, the item just added, so it is never empty. The
        // added item's id, "résumé 2-l", cannot clash with the "id-" ones.
        const std::vector<Change> changes = {
            {"a lock or unlock", [](auto& l) { l.first().isMounted = !l.first().isMounted; }},
            {"a rename", [](auto& l) { l.last().originalName = QStringLiteral("Aardvark"); }},
            {"an item added", [](auto& l) { l.append(item(QStringLiteral("résumé 2"))); }},
            {"an item removed", [](auto& l) { l.removeAt(l.size() / 2); }},
            {"the engine's order changed", [](auto& l) { std::reverse(l.begin(), l.end()); }},
            {"names swapped between ids",
             [](auto& l) {
                 // With one item, first and last are the same entry and there is nothing to swap.
                 // With more, ids and names stay the same as sets and only their pairing changes.
                 if (l.size() > 1)
                     std::swap(l.first().originalName, l.last().originalName);
             }},
        };
        for (const auto& change : changes) {
            SCOPED_TRACE(change.what);
            change.apply(list);
            // The update has to come between the change and the comparison, since the order learns
            // of changes only through it.
            order.update(list);
            expectSameAsStraightforward(order, list, states);
        }

        // Keys made in another locale are not reused; the C locale (that of many test machines) orders alike.
        for (const QLocale& locale : {QLocale(QLocale::Swedish, QLocale::Sweden), QLocale::c()}) {
            SCOPED_TRACE(qPrintable(locale.name()));
            // The list itself stays as it was; only the locale differs. Swedish places Ä and Ö
            // after Z, while English sorts them with A and O, so names such as "Ärlig" and "öl"
            // have to move.
            QLocale::setDefault(locale);
            order.update(list);
            expectSameAsStraightforward(order, list, states);
        }
        // Back to the fixture's locale, so that the next size starts from the same one as the
        // first.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
}
