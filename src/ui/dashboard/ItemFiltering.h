#pragma once

#include "engine/ProtectedItem.h"
#include "ui/dashboard/FilterOptions.h"

#include <QList>
#include <QString>

// What the dashboard's list shows: the search text, three filters and the sort order.
struct ItemFilterState {
    QString searchText;
    FilterOptions::StatusFilter statusFilter = FilterOptions::StatusFilter::all;
    FilterOptions::AuthFilter authFilter = FilterOptions::AuthFilter::all;
    FilterOptions::TypeFilter typeFilter = FilterOptions::TypeFilter::all;
    FilterOptions::SortOption sortOption = FilterOptions::SortOption::name;

    bool operator==(const ItemFilterState&) const = default;
};

namespace ItemFiltering {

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
