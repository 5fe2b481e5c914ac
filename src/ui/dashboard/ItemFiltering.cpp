#include "ui/dashboard/ItemFiltering.h"

#include <QCollator>
#include <QLocale>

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
    return {};
}

QString rawValue(AuthFilter value) {
    switch (value) {
    case AuthFilter::all:
        return QStringLiteral("All");
    case AuthFilter::password:
        return QStringLiteral("Password");
    case AuthFilter::touchID:
        return QStringLiteral("Touch ID");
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

namespace ItemFiltering {

QList<ProtectedItem> filteredAndSortedItems(const QList<ProtectedItem>& items, const ItemFilterState& state) {
    QList<ProtectedItem> result;
    for (const auto& item : items) {
        if (!state.searchText.isEmpty() && !item.originalName.contains(state.searchText, Qt::CaseInsensitive))
            continue;
        if ((state.statusFilter == StatusFilter::locked && item.isMounted) ||
            (state.statusFilter == StatusFilter::unlocked && !item.isMounted))
            continue;
        if ((state.authFilter == AuthFilter::password && item.useTouchID) ||
            (state.authFilter == AuthFilter::touchID && !item.useTouchID))
            continue;
        if ((state.typeFilter == TypeFilter::files && item.isFolder) ||
            (state.typeFilter == TypeFilter::folders && !item.isFolder))
            continue;
        result << item;
    }

    if (state.sortOption == SortOption::name) {
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(result.begin(), result.end(), [&collator](const ProtectedItem& a, const ProtectedItem& b) {
            return collator.compare(a.originalName, b.originalName) < 0;
        });
    } else {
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
    if (!state.searchText.isEmpty())
        return QStringLiteral("Clear Search");
    if (state.statusFilter != StatusFilter::all || state.authFilter != AuthFilter::all ||
        state.typeFilter != TypeFilter::all)
        return QStringLiteral("Clear Filters");
    return QStringLiteral("Clear All");
}

void clearAllFilters(ItemFilterState& state) {
    state.searchText.clear();
    state.statusFilter = StatusFilter::all;
    state.authFilter = AuthFilter::all;
    state.typeFilter = TypeFilter::all;
}

} // namespace ItemFiltering
