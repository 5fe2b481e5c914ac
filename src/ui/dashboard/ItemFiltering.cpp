/*
 * Decides which items the list shows and in what order, by two routes that share one test,
 * matches(), and one collator setup, nameCollator(). ItemOrder keeps a sort key per name and an
 * index in name order, so update() must have taken a list before filteredRows() is asked about it:
 * the stored positions mean nothing for another list. filteredAndSortedItems() keeps nothing
 * between calls and sorts the items that passed each time. A change to the order in one route has
 * to be made in the other too.
 */
#include "ui/dashboard/ItemFiltering.h"

#include <QCollator>
#include <QLocale>

#include <QHash>

#include <algorithm>

using namespace FilterOptions;

QString rawValue(StatusFilter value) {
    switch (value) {
    case StatusFilter::all:
        return QStringLiteral("All");
    case StatusFilter::locked:
        return QStringLiteral("Locked");
    case StatusFilter::unlocked:
        return QStringLiteral("Unlocked");
    }
    // Reached only by a value that is none of the enumerators; with no default case, a compiler
    // that checks enum switches can point out a missing one.
    return {};
}

QString rawValue(AuthFilter value) {
    switch (value) {
    case AuthFilter::all:
        return QStringLiteral("All");
    case AuthFilter::password:
        return QStringLiteral("Password");
    case AuthFilter::touchID:
        return QStringLiteral("Fingerprint");
    }
    return {};
}

QString rawValue(TypeFilter value) {
    switch (value) {
    case TypeFilter::all:
        return QStringLiteral("All");
    case TypeFilter::files:
        return QStringLiteral("Files");
    case TypeFilter::folders:
        return QStringLiteral("Folders");
    }
    return {};
}

QString rawValue(SortOption value) {
    switch (value) {
    case SortOption::name:
        return QStringLiteral("Name");
    case SortOption::status:
        return QStringLiteral("Status");
    }
    return {};
}

namespace {

// Reads the default locale at each call, so a later change of it takes effect. Names that differ
// only in case compare equal, which leaves their order to the stable sorts.
QCollator nameCollator() {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// In the C locale the collator compares case-insensitively but its keys keep the case: there the key is made from
// the case-folded name, which orders as the collator's comparison does.
QCollatorSortKey sortKey(const QCollator& collator, const QString& name) {
    if (collator.locale().language() == QLocale::C)
        return collator.sortKey(name.toCaseFolded());
    return collator.sortKey(name);
}

} // namespace

void ItemOrder::update(const QList<ProtectedItem>& items) {
    // Keys from collators of different locales can't be compared with each other, so a new locale
    // counts as a change even when every name stayed.
    const QString localeName = QLocale().name();
    bool unchanged = localeName == m_localeName && items.size() == m_keys.size();
    for (qsizetype i = 0; unchanged && i < items.size(); ++i)
        unchanged = items.at(i).id == m_keys.at(i).id && items.at(i).originalName == m_keys.at(i).name;
    if (unchanged)
        return; // a state changed, not a name or the engine's order: the name order stands

    // Keys are made once per name: an item whose name stayed keeps its key, wherever it moved.
    QHash<QString, qsizetype> previous;
    // After a locale change the map stays empty, so that every name below gets a new key.
    if (localeName == m_localeName) {
        previous.reserve(m_keys.size());
        for (qsizetype i = 0; i < m_keys.size(); ++i)
            previous.insert(m_keys.at(i).id, i);
    }
    const QCollator collator = nameCollator();
    QList<NameKey> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        // An id alone doesn't prove the key fits: the name must match too, so a renamed item gets
        // a new key.
        const auto found = previous.constFind(item.id);
        if (found != previous.cend() && m_keys.at(*found).name == item.originalName)
            keys.append(m_keys.at(*found));
        else
            keys.append({item.id, item.originalName, sortKey(collator, item.originalName)});
    }
    // Replaced only after the loop, which still reads the old keys through m_keys.
    m_keys = std::move(keys);
    m_localeName = localeName;

    // Starts as 0, 1, 2... and is then sorted by key. Names "b", "A", "a" end as 1, 2, 0: "A" and
    // "a" tie and keep their list order.
    m_byName.resize(m_keys.size());
    for (qsizetype i = 0; i < m_byName.size(); ++i)
        m_byName[i] = i;
    std::stable_sort(m_byName.begin(), m_byName.end(),
                     [this](qsizetype a, qsizetype b) { return m_keys.at(a).key.compare(m_keys.at(b).key) < 0; });
}

namespace {
// Shared by every ItemOrder, and raised before the size check, so a call that ends there with no
// rows counts too.
qint64 filterPasses = 0;
} // namespace

qint64 ItemOrder::passCount() {
    return filterPasses;
}

QList<qsizetype> ItemOrder::filteredRows(const QList<ProtectedItem>& items, const ItemFilterState& state) const {
    // Equal sizes don't prove that this is the list update() took; the caller must see to that.
    // Where asserts are off, a different size gives an empty result rather than positions out of
    // range.
    Q_ASSERT(items.size() == m_keys.size());
    ++filterPasses;
    QList<qsizetype> result;
    if (items.size() != m_keys.size())
        return result;
    const auto keep = [&](qsizetype row) {
        if (ItemFiltering::matches(items.at(row), state))
            result.append(row);
    };
    if (state.sortOption == SortOption::name) {
        // No sorting here: the index is already in name order, and dropping rows keeps it. With 1,
        // 2, 0 and item 2 filtered out, the result is 1, 0.
        for (const qsizetype row : m_byName)
            keep(row);
    } else {
        // Locked items first, each group in the engine's order.
        for (qsizetype row = 0; row < items.size(); ++row) {
            if (!items.at(row).isMounted)
                keep(row);
        }
        // With isMounted true, false, true, false, the first pass gives 1, 3 and this one adds 0,
        // 2.
        for (qsizetype row = 0; row < items.size(); ++row) {
            if (items.at(row).isMounted)
                keep(row);
        }
    }
    return result;
}

namespace ItemFiltering {

// Each test only rejects, so a filter left at `all` lets everything through. The search text is
// matched as typed, anywhere in the name, without trimming.
bool matches(const ProtectedItem& item, const ItemFilterState& state) {
    if (!state.searchText.isEmpty() && !item.originalName.contains(state.searchText, Qt::CaseInsensitive))
        return false;
    if ((state.statusFilter == StatusFilter::locked && item.isMounted) ||
        (state.statusFilter == StatusFilter::unlocked && !item.isMounted))
        return false;
    if ((state.authFilter == AuthFilter::password && item.useTouchID) ||
        (state.authFilter == AuthFilter::touchID && !item.useTouchID))
        return false;
    if ((state.typeFilter == TypeFilter::files && item.isFolder) ||
        (state.typeFilter == TypeFilter::folders && !item.isFolder))
        return false;
    return true;
}

QList<ProtectedItem> filteredAndSortedItems(const QList<ProtectedItem>& items, const ItemFilterState& state) {
    QList<ProtectedItem> result;
    for (const auto& item : items) {
        if (matches(item, state))
            result << item;
    }

    if (state.sortOption == SortOption::name) {
        const QCollator collator = nameCollator();
        std::stable_sort(result.begin(), result.end(), [&collator](const ProtectedItem& a, const ProtectedItem& b) {
            return collator.compare(a.originalName, b.originalName) < 0;
        });
    } else {
        // True only for a locked item against an unlocked one. Two items in the same state compare
        // false both ways, as a sort requires, and so keep their order.
        std::stable_sort(result.begin(), result.end(),
                         [](const ProtectedItem& a, const ProtectedItem& b) { return !a.isMounted && b.isMounted; });
    }
    return result;
}

bool hasActiveFilters(const ItemFilterState& state) {
    return !state.searchText.isEmpty() || state.statusFilter != StatusFilter::all ||
           state.authFilter != AuthFilter::all || state.typeFilter != TypeFilter::all;
}

QString adaptiveCTAText(const ItemFilterState& state) {
    // The search comes first: with both a search and a filter set, the text names the search.
    if (!state.searchText.isEmpty())
        return QStringLiteral("Clear Search");
    if (state.statusFilter != StatusFilter::all || state.authFilter != AuthFilter::all ||
        state.typeFilter != TypeFilter::all)
        return QStringLiteral("Clear Filters");
    // Reached only when nothing is active, that is, when hasActiveFilters() is false.
    return QStringLiteral("Clear All");
}

void clearAllFilters(ItemFilterState& state) {
    state.searchText.clear();
    state.statusFilter = StatusFilter::all;
    state.authFilter = AuthFilter::all;
    state.typeFilter = TypeFilter::all;
}

} // namespace ItemFiltering
