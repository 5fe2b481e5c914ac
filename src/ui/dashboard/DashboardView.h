#pragma once

#include "engine/ProtectedItem.h"
#include "ui/dashboard/BodyFilledButtonStyle.h"
#include "ui/dashboard/ItemFiltering.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class ErrorDialog;
class FinderRowView;
class ProtectFlow;
class ProtectProgressStrip;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class SearchFilterBar;

// The main window's content: the item list under the toolbar, statistics,
// search and drop bands, and the place where the window's sheets and its error
// channel live. It keeps view state only; every change of an item goes through
// the engine, and the list is redrawn from the engine's published items. It
// takes the engine when it first comes on screen, not when it is built.
class DashboardView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showingSettings READ showingSettings NOTIFY showingSettingsChanged)
    Q_PROPERTY(bool showingError READ showingError NOTIFY showingErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY showingErrorChanged)
    Q_PROPERTY(bool showingShredConfirmation READ showingShredConfirmation NOTIFY shredStagingChanged)

public:
    using BodyFilledButtonStyle = ::BodyFilledButtonStyle;

    explicit DashboardView(QWidget* parent = nullptr);
    ~DashboardView() override;

    // Search, filters and sort order, and what they leave of the engine's list
    // (computed at every read).
    const ItemFilterState& filterState() const { return m_filter; }
    void setSearchText(const QString& text);
    void setStatusFilter(FilterOptions::StatusFilter value);
    void setAuthFilter(FilterOptions::AuthFilter value);
    void setTypeFilter(FilterOptions::TypeFilter value);
    void setSortOption(FilterOptions::SortOption value);
    QList<ProtectedItem> filteredAndSortedItems() const;
    bool hasActiveFilters() const;
    QString getAdaptiveCTAText() const;
    void clearAllFilters();

    // The error channel: the message first, then the sheet.
    QString errorMessage() const { return m_errorMessage; }
    bool showingError() const { return m_showingError; }
    void showError(const QString& message);

    bool showingSettings() const { return m_showingSettings; }
    // The receiver of "ShowPreferences": asks for the settings sheet.
    void showPreferences();

    // "Protect New Item" and the single-item protect flow.
    void protectNewItem();
    bool showingFilePicker() const;
    ProtectFlow& protectFlow() const { return *m_protectFlow; }

    // The row actions behind each item's callbacks. An action on an item whose
    // earlier action still runs is ignored.
    void toggleLock(const QString& id);
    void removeProtection(const QString& id);
    void revealInFinder(const QString& id);
    void stageShred(const QString& id);
    void toggleSelection(const QString& id);
    // The list's delete action: positions in the displayed list; each item's
    // protection is removed behind the gate.
    void deleteFilteredItems(const QList<int>& offsets);
    bool isBusy(const QString& id) const { return m_busy.contains(id); }

    // Selection (the bulk operations come later).
    const QSet<QString>& selectedItems() const { return m_selectedItems; }
    bool isInSelectionMode() const { return m_isInSelectionMode; }

    // Shred staging (the confirmation and the shred itself come later).
    bool showingShredConfirmation() const { return m_showingShredConfirmation; }
    const QStringList& itemsToShred() const { return m_itemsToShred; }
    const QList<ProtectedItem>& protectedItemsToShred() const { return m_protectedItemsToShred; }

    // The receiver of "HandleFinderAction" (user info "action" and "path"); only
    // "shred" is taken here.
    void handleFinderAction(const QVariantMap& userInfo);

    // The row shown for an item, if any.
    FinderRowView* rowFor(const QString& id) const { return m_rows.value(id); }

signals:
    void showingSettingsChanged();
    void showingErrorChanged();
    void shredStagingChanged();
    void selectionChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class ItemAction { toggleLock, remove };

    const QList<ProtectedItem>& engineItems() const;
    std::optional<ProtectedItem> currentItem(const QString& id) const;
    void filtersChanged();
    void refresh();
    void rebuildRows(const QList<ProtectedItem>& shown);
    void runItemAction(const QString& id, ItemAction action);
    void setShowingError(bool value);
    void stageShred(const QList<ProtectedItem>& items, const QStringList& paths);
    QWidget* buildToolbarSlot();
    QWidget* buildStatisticsSection();
    QWidget* buildNoResultsView();

    ItemFilterState m_filter;
    QString m_errorMessage;
    bool m_showingError = false;
    bool m_showingSettings = false;
    QSet<QString> m_selectedItems;
    bool m_isInSelectionMode = false;
    bool m_showingShredConfirmation = false;
    QStringList m_itemsToShred;
    QList<ProtectedItem> m_protectedItemsToShred;
    // Items with an action in flight: a second one on the same item is ignored
    // until it ends.
    QSet<QString> m_busy;
    bool m_engineTaken = false;

    ProtectFlow* m_protectFlow;
    QPointer<ErrorDialog> m_errorSheet;
    ProtectProgressStrip* m_protectProgress = nullptr;
    SearchFilterBar* m_searchBar = nullptr;
    QLabel* m_caption = nullptr;
    QWidget* m_bulkToolbarSlot = nullptr;
    QStackedWidget* m_itemRegion = nullptr;
    QWidget* m_listPage = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QWidget* m_noResultsPage = nullptr;
    QWidget* m_emptyStatePage = nullptr;
    QPushButton* m_adaptiveButton = nullptr;
    QHash<QString, FinderRowView*> m_rows;
};
