#pragma once

#include "ui/dashboard/FilterOptions.h"
#include "ui/design/BodyFilledButtonStyle.h"
#include "ui/design/PopPicker.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The header of the item list: the search field, "Clear" and the "No results" badge on the first row; the Status,
// Auth and Type filters and the sort order on the second (a hint instead while there are no items). It keeps none
// of the values it edits: they are read and written through the bindings.
class SearchFilterBar : public QWidget {
    Q_OBJECT
public:
    using StatusFilter = FilterOptions::StatusFilter;
    using AuthFilter = FilterOptions::AuthFilter;
    using TypeFilter = FilterOptions::TypeFilter;
    using SortOption = FilterOptions::SortOption;
    using BodyFilledButtonStyle = ::BodyFilledButtonStyle;

    SearchFilterBar(Binding<QString> searchText, Binding<StatusFilter> statusFilter, Binding<AuthFilter> authFilter,
                    Binding<TypeFilter> typeFilter, Binding<SortOption> sortOption, QWidget* parent = nullptr);

    // The two facts the dashboard computes: any items at all, and items that the filters all hide.
    void setFacts(bool showFilters, bool hasNoResults);
    bool showFilters() const { return m_showFilters; }
    bool hasNoResults() const { return m_hasNoResults; }
    // Shows the bound values again (after they changed elsewhere).
    void refresh();

    QLineEdit* searchField() const { return m_searchField; }
    // Wide enough for the pickers' row, shown or not.
    QSize minimumSizeHint() const override;
    // Clear: empties the search and resets the three filters; the sort order stays.
    void clear();

private:
    bool hasActiveFilters() const;

    Binding<QString> m_searchText;
    Binding<StatusFilter> m_statusFilter;
    Binding<AuthFilter> m_authFilter;
    Binding<TypeFilter> m_typeFilter;
    Binding<SortOption> m_sortOption;
    bool m_showFilters = false;
    bool m_hasNoResults = false;

    QLineEdit* m_searchField;
    QWidget* m_clearButtonFrame;
    QPushButton* m_clearButton;
    QWidget* m_noResultsBadge;
    QWidget* m_filterRow;
    QLabel* m_hint;
    QList<PopPicker*> m_pickers;
};
