#pragma once

#include <QList>
#include <QString>

#include <optional>

// The choices of the dashboard's search and filter bar. Each label is also the option's text value; `allCases`
// lists them in the order the pickers show.
namespace FilterOptions {

enum class StatusFilter { all, locked, unlocked };
enum class AuthFilter { all, password, touchID };
enum class TypeFilter { all, files, folders };
enum class SortOption { name, status };

template <typename T> QList<T> allCases();
template <> inline QList<StatusFilter> allCases() {
    return {StatusFilter::all, StatusFilter::locked, StatusFilter::unlocked};
}
template <> inline QList<AuthFilter> allCases() {
    return {AuthFilter::all, AuthFilter::password, AuthFilter::touchID};
}
template <> inline QList<TypeFilter> allCases() {
    return {TypeFilter::all, TypeFilter::files, TypeFilter::folders};
}
template <> inline QList<SortOption> allCases() {
    return {SortOption::name, SortOption::status};
}

} // namespace FilterOptions

QString rawValue(FilterOptions::StatusFilter value);
QString rawValue(FilterOptions::AuthFilter value);
QString rawValue(FilterOptions::TypeFilter value);
QString rawValue(FilterOptions::SortOption value);

namespace FilterOptions {

// The option whose label is exactly `text` (case-sensitive); none for any other text.
template <typename T> std::optional<T> fromRawValue(const QString& text) {
    for (const T option : allCases<T>()) {
        if (rawValue(option) == text)
            return option;
    }
    return std::nullopt;
}

} // namespace FilterOptions
