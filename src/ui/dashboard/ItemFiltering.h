#pragma once

#include "engine/ProtectedItem.h"
#include "ui/dashboard/FilterOptions.h"

#include <QCollatorSortKey>
#include <QList>
#include <QString>

#include <optional>

// What the dashboard's list shows: the search text, three filters and the sort order.
struct ItemFilterState {
    QString searchText;
    FilterOptions::StatusFilter statusFilter = FilterOptions::StatusFilter::all;
    FilterOptions::AuthFilter authFilter = FilterOptions::AuthFilter::all;
    FilterOptions::TypeFilter typeFilter = FilterOptions::TypeFilter::all;
    FilterOptions::SortOption sortOption = FilterOptions::SortOption::name;

    bool operator==(const ItemFilterState&) const = default;
};

// The list's order under each sort option, kept from one change of the list to the next so that a keystroke or a
// filter only walks it. Names are ordered by precomputed collator keys; an item keeps its key while its name stays.
class ItemOrder {
public:
    // Takes the engine's current list; cheap when only states changed (a lock, an unlock).
    void update(const QList<ProtectedItem>& items);
    // Positions in the list given to the last update() of the items that pass `state`, in its order. The same
    // items in the same order as ItemFiltering::filteredAndSortedItems.
    QList<qsizetype> filteredRows(const QList<ProtectedItem>& items, const ItemFilterState& state) const;
    // How many filter passes filteredRows() has made in this process: a redraw should make one.
    static qint64 passCount();

private:
    struct NameKey {
        QString id;
        QString name;
        QCollatorSortKey key;
    };

    QList<NameKey> m_keys; // one per item of the last list, in its order
    QString m_localeName;  // the locale the keys were made in
    QList<qsizetype> m_byName;
};

namespace ItemFiltering {

// Whether `item` passes the search and the three filters.
bool matches(const ProtectedItem& item, const ItemFilterState& state);

// The items that pass the search and the filters, in the chosen order (a stable sort: ties keep the engine's order).
// Names are searched and compared case-insensitively in the current locale.
QList<ProtectedItem> filteredAndSortedItems(const QList<ProtectedItem>& items, const ItemFilterState& state);
// A search text (any, blanks included) or a filter other than "All". The sort order never counts.
bool hasActiveFilters(const ItemFilterState& state);
// "Clear Search", "Clear Filters" or "Clear All".
QString adaptiveCTAText(const ItemFilterState& state);
// Empties the search and resets the filters; the sort order stays.
void clearAllFilters(ItemFilterState& state);

} // namespace ItemFiltering
