#pragma once

#include "engine/ProtectedItem.h"
#include "platform/base/AppError.h"
#include "platform/fs/PathObjects.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemFiltering.h"
#include "ui/design/BodyFilledButtonStyle.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class BulkOperationsToolbar;
class BulkFilePickerView;
class BulkProgressView;
class DashboardStatCard;
class EnhancedToolbar;
class ItemDetailView;
class DropAreaView;
class ErrorDialog;
class SelectionHeader;
class ShredConfirmationDialog;
class ItemListModel;
class ItemListView;
class ProtectFlow;
class ProtectProgressStrip;
class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class SearchFilterBar;

// The main window's content: the item list under the toolbar, statistics,
// search and drop bands, and the place where the window's sheets and its error
// channel live. It keeps view state only; every change of an item goes through
// the engine, and the list is redrawn from the engine's published items: at most
// once per turn of the event loop, however many changes came in it. It takes the
// engine when it first comes on screen, not when it is built.
class DashboardView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showingSettings READ showingSettings NOTIFY showingSettingsChanged)
    Q_PROPERTY(bool showingError READ showingError NOTIFY showingErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY showingErrorChanged)
    Q_PROPERTY(bool showingShredConfirmation READ showingShredConfirmation NOTIFY shredStagingChanged)

public:
    using BodyFilledButtonStyle = ::BodyFilledButtonStyle;
    // Whole rows the list keeps in view however short the window: the blocks above it give way first.
    static constexpr int rowsKeptInView = 4;
    // The rows the list is given before the blocks above it have all their height: on a short window the blocks give
    // way (they scroll) down to their shortest, and the list takes the room.
    static constexpr int rowsPreferredInView = 5;
    // The height of the list region showing `rows` whole rows under its header.
    int itemRegionHeight(int rows) const;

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

    // The error channel: the message first, then the sheet, titled `title` (its advice by the error's kind).
    QString errorMessage() const { return m_errorMessage; }
    bool showingError() const { return m_showingError; }
    void showError(const QString& message, const QString& title = QStringLiteral("Error"),
                   ErrorKind kind = ErrorKind::unknown);
    void showError(const QString& message, ErrorKind kind) { showError(message, QStringLiteral("Error"), kind); }

    bool showingSettings() const { return m_showingSettings; }
    // The receiver of "ShowPreferences": asks for the settings sheet.
    void showPreferences();
    // The settings sheet's flag; the sheet lowers it when it closes.
    void setShowingSettings(bool value);
    // An error's way to a recovery backup: asks for the settings sheet on its Backup tab, with the choice of source
    // of Recover Files (recoverFilesRequested).
    void showRecoverFiles();

    // The item detail sheet: the item it was opened for and its flag. The sheet follows the engine's current entry
    // for that item and closes when the item leaves the engine's list.
    const std::optional<ProtectedItem>& selectedItem() const { return m_selectedItem; }
    bool showingItemDetails() const { return m_showingItemDetails; }
    // The row's "Item Details" and Return on a row: chooses the item, then raises the sheet.
    void showItemDetails(const QString& id);
    ItemDetailView* itemDetailSheet() const;

    // The auto-lock tile's text: "Disabled", or the idle minutes as 5 min, 1 h or 1 h 30 min.
    QString getAutoLockStatus() const;
    static QString autoLockStatusText(bool isAutoLockEnabled, qint64 minutes);
    // What a reader says for it: "Disabled", or "after 1 hour 30 minutes of inactivity".
    static QString autoLockSpokenText(bool isAutoLockEnabled, qint64 minutes);
    EnhancedToolbar* toolbar() const { return m_toolbar; }

    // "Protect New Item" and the single-item protect flow.
    void protectNewItem();
    bool showingFilePicker() const;
    ProtectFlow& protectFlow() const { return *m_protectFlow; }

    // The row actions behind each item's callbacks. An action on an item whose
    // earlier action still runs is ignored. `shown`: the objects at the item's path as the row's own confirmation
    // opened, which the act then meets or refuses; without them, those at the call.
    void toggleLock(const QString& id);
    void removeProtection(const QString& id, std::optional<PathObjects> shown = std::nullopt);
    void revealInFinder(const QString& id);
    void stageShred(const QString& id, std::optional<PathObjects> shown = std::nullopt);
    void toggleSelection(const QString& id);
    // The list's delete action: positions in the displayed list; each item's
    // protection is removed behind the gate.
    void deleteFilteredItems(const QList<int>& offsets);
    bool isBusy(const QString& id) const { return m_busy.contains(id); }

    // Selection: ids, hidden ones included; getSelectedItems() gives the listed ones in list order.
    const QSet<QString>& selectedItems() const { return m_selectedItems; }
    bool isInSelectionMode() const { return m_isInSelectionMode; }
    QList<ProtectedItem> getSelectedItems() const;
    void clearSelection();
    // The selection header's "Select"/"Done" and "Select All"/"Deselect All".
    void toggleSelectionMode();
    void toggleSelectAll();

    // Bulk operations on the selection. Each returns at once; its run shows the progress sheet.
    void performBulkUnlock();
    void performBulkLock();
    void performBulkRemove();
    void stageBulkShred();
    // Bulk protection: the picker ("Bulk Protect"), then the method, the password or Touch ID, the gate and the run.
    void showBulkFilePicker();
    bool showingBulkFilePicker() const;
    // Each item as `items` holds it: the objects its path named when the user was shown it (in the picker's list, or
    // as the method's sheet comes up for the paths dropped), compared again and acted on by the run.
    void performBulkProtect(const QList<PathObjects>& items);
    void performBulkProtect(const QStringList& paths);
    void showBulkPasswordDialog(const QList<PathObjects>& items, bool useTouchID);
    void showBulkPasswordDialog(const QStringList& paths, bool useTouchID);
    // What was dropped on the drop area.
    void handleDrop(const QStringList& paths);

    // The bulk progress sheet's state, written by the engine's reports.
    bool showingBulkProgress() const { return m_showingBulkProgress; }
    QString bulkProgressMessage() const { return m_bulkProgressMessage; }
    double bulkProgressValue() const { return m_bulkProgressValue; }
    BulkProgressView* bulkProgressSheet() const;
    // From a bulk run's start until the engine returns, whether its sheet is up or not: no second run may start
    // beside it on the same items.
    bool isBulkRunning() const { return m_bulkRuns > 0; }

    // Shredding: a staging raises the confirmation sheet, which shows the lists as they are when it opens; its
    // confirm shreds exactly those, whatever is staged later.
    bool showingShredConfirmation() const { return m_showingShredConfirmation; }
    const QStringList& itemsToShred() const { return m_itemsToShred; }
    const QList<ProtectedItem>& protectedItemsToShred() const { return m_protectedItemsToShred; }
    // The sheet's targets: the plain paths, then the protected items' original paths, all in full (a name alone could
    // be anywhere).
    QStringList shredItemNames() const;
    ShredConfirmationDialog* shredConfirmationSheet() const;

    // The receiver of "HandleFinderAction" (user info "action" and "path", an absolute clean path): "protect",
    // "unlock", "lock" or "shred", compared exactly; anything else is dropped.
    void handleFinderAction(const QVariantMap& userInfo);
    // What a request's path named when the user was shown it, for the next finder action: the shred it stages is
    // carried out only if the same objects stand at the path once its confirmation is answered, and the protect it
    // starts meets them too.
    void setRequestObjects(std::optional<PathObjects> objects) { m_requestObjects = std::move(objects); }
    // Unlock or lock of the first item at exactly `path`, through the busy set and the engine (which gates itself).
    void handleUnlockAction(const QString& path);
    void handleLockAction(const QString& path);
    // Stages the item at exactly `path`, or else the plain path unless shredding it would reach the user's or the
    // application's own data (plainShredRefusal).
    void handleShredAction(const QString& path);
    // Why a plain path may not be shredded, or nothing: the root, the home, Documents or data folder, a protected
    // item or its container, or a folder holding any of these (parent links resolved).
    std::optional<QString> plainShredRefusal(const QString& path) const;

    // The row widget of an item in view (rows out of view have none), if any.
    FinderRowView* rowFor(const QString& id) const;
    ItemListView* itemList() const { return m_list; }
    ItemListModel* itemListModel() const { return m_model; }

signals:
    void showingSettingsChanged();
    void showingErrorChanged();
    void shredStagingChanged();
    void selectionChanged();
    void bulkStateChanged();
    void itemDetailsChanged();
    void recoverFilesRequested();
    // The toolbar's About.
    void aboutRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class ItemAction { toggleLock, remove };
    enum class BulkAction { unlock, lock, remove };

    // `shown`: the objects at the items' paths when the user pressed the button or was shown the confirmation.
    void startBulkRun(BulkAction action, const QList<ProtectedItem>& items, const QList<PathObjects>& shown);
    void startBulkProtect(const QList<PathObjects>& items, const QString& password, bool useTouchID);
    // The run's bracket: the busy count, the sheet up at the start and down at the end.
    void beginBulkRun();
    void endBulkRun();
    // A run's outcome in the error sheet: "Stopped", shown as a stop, when the user stopped it; "Finished", shown as
    // a stop too, when the only items not done were those the user chose to skip; else "Error".
    void showBulkOutcome(const QString& message, ErrorKind kind, bool onlySkipped);
    // The error of an item's action; with Recover Files offered when the item's container is missing and a backup of
    // it is in the synced folder.
    void showItemError(const QString& id, const QString& message, ErrorKind kind);
    void setShowingBulkProgress(bool value);
    void bulkProgress(const QString& message, double fraction);

    const QList<ProtectedItem>& engineItems() const;
    std::optional<ProtectedItem> currentItem(const QString& id) const;
    // The shown items' positions in the engine's list.
    QList<qsizetype> shownRows() const;
    void scheduleRefresh();
    void refresh();
    FinderRowView::Actions rowActions(const QString& id);
    // `finished` (when given) learns whether the action ran past the gate and its failure, and takes over
    // reporting it. False when the item's earlier action still runs.
    using ItemActionFinished = std::function<void(bool performed, std::optional<QString> failure, ErrorKind kind)>;
    // `shown`: as for removeProtection().
    bool runItemAction(const QString& id, ItemAction action, ItemActionFinished finished = {},
                       std::optional<PathObjects> shown = std::nullopt);
    void runFinderItemAction(const QString& path, bool unlock);
    void setShowingItemDetails(bool value);
    // Keeps the detail sheet on the engine's entry for its item; closes it when the item has gone.
    void syncItemDetails();
    // The four counts over `rows` of the engine's list (one pass), and the auto-lock text.
    void refreshStatCards(const QList<qsizetype>& rows);
    void refreshAutoLockCard();
    void setShowingError(bool value);
    void stageShred(const QList<ProtectedItem>& items, const QStringList& paths);
    void presentShredConfirmation();
    void setShowingShredConfirmation(bool value);
    // Shreds what the confirmed sheet showed, as the objects it showed: the protected items' and the paths'.
    void performShredOperation(const QList<ProtectedItem>& items, const QList<PathObjects>& shownItems,
                               const QList<PathObjects>& paths);
    // Caps the blocks above the list so that the list keeps its preferred rows while the window is short.
    void fitUpperBlocks();
    QWidget* buildToolbarSlot();
    QWidget* buildStatCards();
    QList<DashboardStatCard*> statCards() const;
    // The tiles' compact form, taken while the window is too short for them whole.
    bool statCardsCompact() const;
    void setStatCardsCompact(bool compact);
    QWidget* buildStatisticsSection();
    QWidget* buildNoResultsView();

    ItemFilterState m_filter;
    QString m_errorMessage;
    bool m_showingError = false;
    bool m_showingSettings = false;
    std::optional<ProtectedItem> m_selectedItem;
    bool m_showingItemDetails = false;
    QPointer<ItemDetailView> m_itemDetailSheet;
    QSet<QString> m_selectedItems;
    bool m_isInSelectionMode = false;
    bool m_showingShredConfirmation = false;
    QStringList m_itemsToShred;
    QList<ProtectedItem> m_protectedItemsToShred;
    // Of a shred a request or a row's own sheet staged: the objects its path named when the user was first asked.
    std::optional<PathObjects> m_shredAskedObjects;
    std::optional<PathObjects> m_requestObjects;
    QPointer<ShredConfirmationDialog> m_shredSheet;
    // Items with an action in flight: a second one on the same item is ignored
    // until it ends.
    QSet<QString> m_busy;
    bool m_showingBulkProgress = false;
    QString m_bulkProgressMessage;
    double m_bulkProgressValue = 0;
    int m_bulkRuns = 0;
    // The user pressed Cancel on the progress sheet of the run under way: its outcome is a stop, not an error.
    bool m_bulkStopAsked = false;
    QPointer<BulkProgressView> m_bulkProgressSheet;
    QPointer<BulkFilePickerView> m_bulkFilePicker;
    bool m_engineTaken = false;
    bool m_refreshQueued = false;
    // The list's orders, kept across changes of the engine's list.
    mutable ItemOrder m_order;

    ProtectFlow* m_protectFlow;
    QPointer<ErrorDialog> m_errorSheet;
    ProtectProgressStrip* m_protectProgress = nullptr;
    SearchFilterBar* m_searchBar = nullptr;
    QLabel* m_caption = nullptr;
    QWidget* m_statisticsSection = nullptr;
    QWidget* m_statCardsSlot = nullptr;
    QScrollArea* m_upperBlocks = nullptr;
    QWidget* m_bulkToolbarSlot = nullptr;
    BulkOperationsToolbar* m_bulkToolbar = nullptr;
    DropAreaView* m_dropArea = nullptr;
    QAbstractButton* m_bulkProtectButton = nullptr;
    EnhancedToolbar* m_toolbar = nullptr;
    DashboardStatCard* m_protectedItemsCard = nullptr;
    DashboardStatCard* m_currentlyUnlockedCard = nullptr;
    DashboardStatCard* m_touchIDCard = nullptr;
    DashboardStatCard* m_passwordCard = nullptr;
    DashboardStatCard* m_autoLockCard = nullptr;
    QWidget* m_listPage = nullptr;
    SelectionHeader* m_selectionHeader = nullptr;
    QStackedWidget* m_itemRegion = nullptr;
    ItemListModel* m_model = nullptr;
    ItemListView* m_list = nullptr;
    QWidget* m_noResultsPage = nullptr;
    QWidget* m_emptyStatePage = nullptr;
    QPushButton* m_adaptiveButton = nullptr;
};
