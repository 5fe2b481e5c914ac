#include "ui/dashboard/DashboardView.h"

#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/ErrorDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "services/AutoLockManager.h"
#include "ui/dashboard/BulkFilePickerView.h"
#include "ui/dashboard/BulkOperationsToolbar.h"
#include "ui/dashboard/BulkProgressView.h"
#include "ui/dashboard/DashboardStatCard.h"
#include "ui/dashboard/DropAreaView.h"
#include "ui/dashboard/EnhancedEmptyStateView.h"
#include "ui/dashboard/EnhancedToolbar.h"
#include "ui/dashboard/ErrorText.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemDetailView.h"
#include "ui/dashboard/ItemListModel.h"
#include "ui/dashboard/ItemListView.h"
#include "ui/dashboard/ProtectFlow.h"
#include "ui/dashboard/ProtectProgressStrip.h"
#include "ui/dashboard/SearchFilterBar.h"
#include "ui/dashboard/SelectionHeader.h"
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/Icons.h"
#include "ui/design/PathElision.h"
#include "ui/design/ScrollBars.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/ShredConfirmationDialog.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <algorithm>

using namespace FilterOptions;

namespace {

void fill(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

QWidget* band(int height, const QColor& color, const QString& objectName) {
    auto* widget = new QWidget;
    widget->setObjectName(objectName);
    widget->setFixedHeight(height);
    fill(widget, color);
    return widget;
}

QLabel* text(const QString& value, const QFont& font, const QColor& color, const QString& objectName) {
    auto* label = new QLabel(value);
    label->setObjectName(objectName);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// "Filters Active": a plain button, a little larger while the pointer is over
// it; pressing it clears the filters.
class FiltersActiveButton : public QAbstractButton {
public:
    FiltersActiveButton() {
        setObjectName(QStringLiteral("filtersActiveButton"));
        setText(QStringLiteral("Filters Active"));
        setAccessibleName(QStringLiteral("Filters Active"));
        setToolTip(QStringLiteral("Click to clear all filters"));
        setFont(Typography::scaledFont(14, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Room for the 1.05 scale.
        return QSize(24 + 8 + metrics.horizontalAdvance(text()) + 8, 32);
    }

protected:
    void enterEvent(QEnterEvent*) override {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        m_hovered = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QPointF centre = QRectF(rect()).center();
        const qreal scale = m_hovered ? 1.05 : 1.0;
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        const QFontMetricsF metrics(font());
        const qreal width = 24 + 8 + metrics.horizontalAdvance(text());
        const qreal x = centre.x() - width / 2;
        Icons::paint(painter, QRectF(x, centre.y() - 12, 24, 24),
                     QStringLiteral("line.3.horizontal.decrease.circle.fill"), Colors::primary());
        painter.setPen(Colors::primary());
        painter.setFont(font());
        painter.drawText(QRectF(x + 32, 0, width - 32 + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool m_hovered = false;
};

// One engine action on an item through the engine's one way in, which refuses an item that cannot be worked on now
// before the gate and chooses lock or unlock from the item as it holds it once the gate has passed. `asked`: the
// objects at the item's path as the act's confirmation opened, when the user was asked first.
QCoro::Task<> itemAction(QPointer<DashboardView> view, QString id, bool remove, std::optional<PathObjects> asked,
                         std::function<void(bool, std::optional<QString>, ErrorKind)> done) {
    std::exception_ptr error;
    bool performed = false;
    auto& engine = OstrevelManager::shared();
    try {
        const bool listed = std::any_of(engine.protectedItems().cbegin(), engine.protectedItems().cend(),
                                        [&id](const ProtectedItem& item) { return item.id == id; });
        if (listed) {
            const auto operation =
                remove ? OstrevelManager::ItemOperation::removeProtection : OstrevelManager::ItemOperation::toggle;
            performed = co_await engine.perform(operation, id, std::move(asked)) == OstrevelManager::Outcome::done;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (view)
        done(performed, ErrorText::reportable(error, false), errorKindOf(error));
}

// One bulk run of the engine. `done` gets the error, if any; it is not called when the view has gone.
QCoro::Task<> bulkTask(QPointer<DashboardView> view, std::function<QCoro::Task<>()> run,
                       std::function<void(std::exception_ptr)> done) {
    std::exception_ptr error;
    try {
        co_await run();
    } catch (...) {
        error = std::current_exception();
    }
    if (view)
        done(error);
}

QCoro::Task<> gateThen(QPointer<DashboardView> view, std::function<void()> passed) {
    const bool open = co_await MasterPasswordManager::shared().requireAuthenticationOrCancel();
    if (view && open)
        passed();
}

// The shred leaves the targets' recovery backups: the sheet says where they are, the synced folder's at once and
// Google Drive's once its list has come.
QCoro::Task<> showRecoveryBackups(QPointer<ShredConfirmationDialog> sheet, QList<ProtectedItem> items) {
    if (items.isEmpty() || !sheet)
        co_return;
    auto& engine = OstrevelManager::shared();
    const QSet<QString> synced = engine.itemsBackedUpInSyncedFolder(items);
    // Each backup named as the user finds it: the synced folder's by its path (from "~", as rows show paths), Google
    // Drive's by its name there.
    QStringList syncedFiles;
    for (const ProtectedItem& item : items) {
        if (synced.contains(item.id))
            syncedFiles << PathElision::homeRelative(engine.syncedFolderBackupPath(item.id),
                                                     PlatformPaths::homeDirectory());
    }
    const auto show = [&](const QSet<QString>& drive) {
        QStringList driveFiles;
        for (const ProtectedItem& item : items) {
            if (drive.contains(item.id))
                driveFiles << item.id + QStringLiteral(".backup");
        }
        if (sheet)
            sheet->setRecoveryBackups(
                {int((synced | drive).size()), !synced.isEmpty(), !drive.isEmpty(), syncedFiles, driveFiles});
    };
    show({});
    const QSet<QString> drive = co_await engine.itemsBackedUpOnGoogleDrive(items);
    show(drive);
}

// A large shred takes a while: the sheet says so once the targets have been counted.
QCoro::Task<> showShredSize(QPointer<ShredConfirmationDialog> sheet, QList<ProtectedItem> items, QStringList paths) {
    const qint64 bytes = co_await OstrevelManager::bytesToShred(items, paths);
    if (sheet)
        sheet->setBytesToShred(bytes);
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OstrevelError& e) {
        return e.kind() == OstrevelError::Kind::authenticationCancelled;
    } catch (...) {
        return false;
    }
}

// A bulk run's outcome in which no item failed: only items the user skipped (or left by a stop) were not done.
bool leftByChoice(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OstrevelError& e) {
        return e.leftByChoice();
    } catch (...) {
        return false;
    }
}

// One protected item's shred, through the engine's way in (its gate, the item's own password or finger). The dashboard
// shows no shred progress.
QCoro::Task<> shredItem(QString id, PathObjects shown) {
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> objects = std::move(shown);
    co_await OstrevelManager::shared().perform(OstrevelManager::ItemOperation::shred, std::move(id),
                                               std::move(objects));
}

// A file-manager unlock or lock: no gate here, the engine's operations pass it themselves.
QCoro::Task<> finderItemAction(QPointer<DashboardView> view, ProtectedItem item, bool unlock,
                               std::function<void(std::optional<QString>, ErrorKind)> done) {
    std::exception_ptr error;
    try {
        using Operation = OstrevelManager::ItemOperation;
        co_await OstrevelManager::shared().perform(unlock ? Operation::unlock : Operation::lock, item.id);
    } catch (...) {
        error = std::current_exception();
    }
    if (view)
        done(ErrorText::reportable(error, true), errorKindOf(error));
}

// The path with the links of its folders resolved, as the shredder will reach it; the last component is kept as it
// is (the shredder does not follow it). A missing tail stays as written under its nearest existing folder.
QString resolvedParents(const QString& path) {
    QString existing = QFileInfo(path).path();
    QString tail = QFileInfo(path).fileName();
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        tail = QFileInfo(existing).fileName() + QLatin1Char('/') + tail;
        existing = QFileInfo(existing).path();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    return QDir::cleanPath(resolved + QLatin1Char('/') + tail);
}

// The blocks between the toolbar and the list: as tall as their content while the window has room for it; shorter,
// and scrolled, when the list needs the room, down to the first block in its shortest form (the statistics with
// compact tiles and their caption), which stays in view.
class UpperBlocks : public QScrollArea {
public:
    UpperBlocks(QWidget* content, std::function<int()> shortestHeight)
        : m_shortestHeight(std::move(shortestHeight)) {
        setObjectName(QStringLiteral("upperBlocks"));
        // No stop of its own in the Tab order: its blocks have theirs (and focus on one scrolls it into view).
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        setWidget(content);
        fill(viewport(), Colors::bgBody());
        ScrollBars::applyDarkPanelStyle(this);
        // A block that shows, hides or grows changes the height asked for.
        content->installEventFilter(this);
    }

    QSize sizeHint() const override { return widget()->sizeHint(); }
    QSize minimumSizeHint() const override {
        return {widget()->minimumSizeHint().width() + ScrollBars::thickness,
                std::min(m_shortestHeight(), widget()->sizeHint().height())};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    std::function<int()> m_shortestHeight;
};

// The list, no-results view or empty state: all the height the blocks above leave, at least its minimum.
class ItemRegion : public QStackedWidget {
public:
    QSize sizeHint() const override { return {QStackedWidget::sizeHint().width(), minimumHeight()}; }
};

bool isAbsoluteCleanPath(const QString& path) {
    return path.startsWith(QLatin1Char('/')) && !path.contains(QChar(u'\0')) && QDir::cleanPath(path) == path;
}

} // namespace

DashboardView::DashboardView(QWidget* parent)
    : QWidget(parent)
    , m_protectFlow(
          new ProtectFlow([this](const QString& message, ErrorKind kind) { showError(message, kind); }, this)) {
    setObjectName(QStringLiteral("dashboard"));
    fill(this, Colors::bgBody());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addWidget(buildToolbarSlot());
    // The blocks between the toolbar and the list keep their height while the window has room and give way to the
    // list when it has not.
    auto* blocks = new QWidget;
    blocks->setObjectName(QStringLiteral("upperBlocksContent"));
    fill(blocks, Colors::bgBody());
    auto* upper = new QVBoxLayout(blocks);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(0);
    upper->addWidget(buildStatisticsSection());
    upper->addWidget(band(1, Colors::bgPanel(), QStringLiteral("divider")));

    // The search and filters belong to the list: they stay whole above it, never scrolled away with the blocks.
    m_searchBar = new SearchFilterBar(
        {[this] { return m_filter.searchText; }, [this](const QString& v) { setSearchText(v); }},
        {[this] { return m_filter.statusFilter; }, [this](const StatusFilter& v) { setStatusFilter(v); }},
        {[this] { return m_filter.authFilter; }, [this](const AuthFilter& v) { setAuthFilter(v); }},
        {[this] { return m_filter.typeFilter; }, [this](const TypeFilter& v) { setTypeFilter(v); }},
        {[this] { return m_filter.sortOption; }, [this](const SortOption& v) { setSortOption(v); }});
    m_searchBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Slots of the bulk toolbar and the drop area, filled by their own views.
    m_bulkToolbarSlot = new QWidget;
    m_bulkToolbarSlot->setObjectName(QStringLiteral("bulkToolbarSlot"));
    m_bulkToolbarSlot->hide();
    auto* toolbarLayout = new QVBoxLayout(m_bulkToolbarSlot);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    m_bulkToolbar = new BulkOperationsToolbar({[this] { performBulkUnlock(); }, [this] { performBulkLock(); },
                                               [this] { performBulkRemove(); }, [this] { stageBulkShred(); },
                                               [this] { clearSelection(); }});
    toolbarLayout->addWidget(m_bulkToolbar);
    auto* dropArea = new QWidget;
    dropArea->setObjectName(QStringLiteral("dropAreaSlot"));
    fill(dropArea, Colors::bgPanel());
    new QVBoxLayout(dropArea);
    dropArea->layout()->setContentsMargins(0, 0, 0, 0);
    m_dropArea = new DropAreaView;
    connect(m_dropArea, &DropAreaView::dropped, this, &DashboardView::handleDrop);
    dropArea->layout()->addWidget(m_dropArea);
    upper->addWidget(dropArea);
    upper->addWidget(band(16, Colors::bgBody(), QStringLiteral("band")));
    m_upperBlocks = new UpperBlocks(blocks, [this] {
        // The statistics section with compact tiles, whichever form they have now, down to its caption.
        const int tiles =
            m_autoLockCard->isCompact() ? 0 : DashboardStatCard::heightFor(false) - DashboardStatCard::heightFor(true);
        return m_statisticsSection->sizeHint().height() - tiles -
               m_statisticsSection->layout()->contentsMargins().bottom();
    });
    root->addWidget(m_upperBlocks);
    root->addWidget(m_searchBar);
    // Above the list, where the item's row appears once its protect ends.
    m_protectProgress = new ProtectProgressStrip;
    root->addWidget(m_protectProgress);
    // The selection's actions stay in view right above the list when the blocks above have scrolled away.
    root->addWidget(m_bulkToolbarSlot);

    m_itemRegion = new ItemRegion;
    m_itemRegion->setObjectName(QStringLiteral("itemRegion"));
    fill(m_itemRegion, Colors::bgPanel());

    m_model = new ItemListModel(this);
    m_list = new ItemListView([this](const QString& id) { return rowActions(id); });
    m_list->setObjectName(QStringLiteral("itemList"));
    m_list->setAccessibleName(QStringLiteral("Protected items"));
    fill(m_list->viewport(), Colors::bgBody());
    ScrollBars::applyDarkPanelStyle(m_list);
    m_list->setModel(m_model);
    connect(m_list, &ItemListView::deleteRequested, this, [this](const QString& id) {
        const QList<ProtectedItem> items = filteredAndSortedItems();
        for (int i = 0; i < items.size(); ++i) {
            if (items.at(i).id == id) {
                deleteFilteredItems({i});
                return;
            }
        }
    });
    // Ctrl+A in selection mode: every listed item, as "Select All" does.
    connect(m_list, &ItemListView::selectAllRequested, this, [this] {
        QSet<QString> listed;
        const QList<ProtectedItem>& all = engineItems();
        for (const qsizetype row : shownRows())
            listed.insert(all.at(row).id);
        if (listed == m_selectedItems)
            return;
        m_selectedItems = listed;
        emit selectionChanged();
        scheduleRefresh();
    });
    // The selection header stays above the list: it does not scroll with it.
    m_listPage = new QWidget;
    m_listPage->setObjectName(QStringLiteral("listPage"));
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_selectionHeader = new SelectionHeader;
    connect(m_selectionHeader, &SelectionHeader::selectionModeToggled, this, &DashboardView::toggleSelectionMode);
    connect(m_selectionHeader, &SelectionHeader::selectAllClicked, this, &DashboardView::toggleSelectAll);
    listLayout->addWidget(m_selectionHeader);
    listLayout->addWidget(m_list, 1);
    m_itemRegion->addWidget(m_listPage);
    // However short the window, the header and this many whole rows stay in view.
    m_itemRegion->setMinimumHeight(itemRegionHeight(rowsKeptInView));

    m_noResultsPage = buildNoResultsView();
    m_itemRegion->addWidget(m_noResultsPage);
    m_emptyStatePage = new QWidget;
    m_emptyStatePage->setObjectName(QStringLiteral("emptyStateSlot"));
    auto* emptyLayout = new QVBoxLayout(m_emptyStatePage);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->addWidget(new EnhancedEmptyStateView);
    m_itemRegion->addWidget(m_emptyStatePage);
    root->addWidget(m_itemRegion, 1);

    // Ctrl+N and Ctrl+, belong to the toolbar's buttons.
    refresh();
}

DashboardView::~DashboardView() {
    // Rows first: their sheets go with them while the dashboard's state is still
    // whole.
    m_list->clearRows();
    if (m_shredSheet)
        m_shredSheet->dismiss();
    if (m_itemDetailSheet)
        m_itemDetailSheet->dismiss();
}

QWidget* DashboardView::buildToolbarSlot() {
    QPointer<DashboardView> self(this);
    m_toolbar = new EnhancedToolbar(
        QStringLiteral("Cobaltwren"),
        [self] {
            if (self)
                self->protectNewItem();
        },
        [self] {
            if (self)
                self->showBulkFilePicker();
        },
        [self] {
            if (self)
                self->showPreferences();
        });
    m_bulkProtectButton = m_toolbar->bulkProtectButton();
    connect(m_toolbar, &EnhancedToolbar::aboutRequested, this, &DashboardView::aboutRequested);
    return m_toolbar;
}

QWidget* DashboardView::buildStatCards() {
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("statCardsSlot"));
    auto* layout = new QHBoxLayout(cards);
    layout->setContentsMargins(0, 0, 0, 0);
    // The tiles keep a margin for their shadow on each side: together it makes the row's spacing.
    layout->setSpacing(std::max(0, 16 - 2 * DashboardStatCard::shadowMargin));
    m_protectedItemsCard = DashboardStatCard::protectedItems(0);
    m_currentlyUnlockedCard = DashboardStatCard::currentlyUnlocked(0);
    m_touchIDCard = DashboardStatCard::touchIDProtected(0);
    m_passwordCard = DashboardStatCard::passwordProtected(0);
    QPointer<DashboardView> self(this);
    const auto openSettings = [self] {
        if (self)
            self->showPreferences();
    };
    m_autoLockCard = DashboardStatCard::autoLock(QStringLiteral("Disabled"), openSettings, openSettings);
    for (DashboardStatCard* card : statCards())
        layout->addWidget(card);
    m_statCardsSlot = cards;
    return cards;
}

QList<DashboardStatCard*> DashboardView::statCards() const {
    return {m_protectedItemsCard, m_currentlyUnlockedCard, m_touchIDCard, m_passwordCard, m_autoLockCard};
}

bool DashboardView::statCardsCompact() const {
    return m_autoLockCard->isCompact();
}

void DashboardView::setStatCardsCompact(bool compact) {
    if (compact == statCardsCompact())
        return;
    for (DashboardStatCard* card : statCards())
        card->setCompact(compact);
    // The sizes the blocks ask for are read again at once (fitUpperBlocks goes on with them), not at the next layout.
    for (QWidget* block = m_statCardsSlot; block && block != m_upperBlocks->widget(); block = block->parentWidget())
        block->updateGeometry();
}

QWidget* DashboardView::buildStatisticsSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("statisticsSection"));
    m_statisticsSection = section;
    fill(section, Colors::bgBody());
    // Padding 24 at the sides, 16 above and below, and spacing 12 as drawn (the list needs the height): the tiles' own
    // shadow margin makes up the rest around them.
    const int margin = DashboardStatCard::shadowMargin;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(24 - margin, 16 - margin, 24 - margin, 16);
    layout->setSpacing(std::max(0, 12 - margin));
    layout->addWidget(buildStatCards());
    m_caption = text(QString(), Typography::body(), Colors::textSecondary(), QStringLiteral("statsCaption"));
    m_caption->setAlignment(Qt::AlignHCenter);
    m_caption->setContentsMargins(margin, 0, margin, 0);
    layout->addWidget(m_caption);
    return section;
}

QWidget* DashboardView::buildNoResultsView() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("noResultsView"));
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    layout->addStretch(1);
    auto* badge = new FiltersActiveButton;
    connect(badge, &QAbstractButton::clicked, this, &DashboardView::clearAllFilters);
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    auto* icon = new SymbolView(QStringLiteral("folder.badge.questionmark"), 40, Colors::iconMuted());
    icon->setObjectName(QStringLiteral("noResultsIcon"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = text(QStringLiteral("No items found"), Typography::title(), Colors::textPrimary(),
                       QStringLiteral("noResultsTitle"));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(text(QStringLiteral("No items match your search criteria"), Typography::body(),
                           Colors::textSecondary(), QStringLiteral("noResultsMessage")),
                      0, Qt::AlignHCenter);
    auto* hint =
        text(QStringLiteral("Try adjusting filters above or clear all "
                            "to see your protected files."),
             Typography::scaledFont(12), withOpacity(Colors::textSecondary(), 0.7), QStringLiteral("noResultsHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    hint->setContentsMargins(40, 0, 40, 0);
    layout->addWidget(hint);
    m_adaptiveButton = new QPushButton;
    m_adaptiveButton->setObjectName(QStringLiteral("adaptiveClearButton"));
    m_adaptiveButton->setFont(Typography::scaledFont(13, QFont::Medium));
    m_adaptiveButton->setAutoDefault(false);
    buttonStyle(m_adaptiveButton, CustomFilledButtonStyle{Colors::bgBody(), 8, 0.06});
    connect(m_adaptiveButton, &QPushButton::clicked, this, &DashboardView::clearAllFilters);
    layout->addWidget(m_adaptiveButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

const QList<ProtectedItem>& DashboardView::engineItems() const {
    static const QList<ProtectedItem> none;
    return m_engineTaken ? OstrevelManager::shared().protectedItems() : none;
}

std::optional<ProtectedItem> DashboardView::currentItem(const QString& id) const {
    for (const auto& item : engineItems()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_engineTaken)
        return;
    m_engineTaken = true;
    auto& engine = OstrevelManager::shared();
    connect(&engine, &OstrevelManager::protectedItemsChanged, this, &DashboardView::scheduleRefresh);
    connect(&engine, &OstrevelManager::protectsInProgressChanged, this,
            [this] { m_protectProgress->setProtects(OstrevelManager::shared().protectsInProgress()); });
    m_protectProgress->setProtects(engine.protectsInProgress());
    // The auto-lock tile follows the manager's settings, whoever changes them.
    auto& autoLock = AutoLockManager::shared();
    connect(&autoLock, &AutoLockManager::isAutoLockEnabledChanged, this, &DashboardView::refreshAutoLockCard);
    connect(&autoLock, &AutoLockManager::autoLockMinutesChanged, this, &DashboardView::refreshAutoLockCard);
    refreshAutoLockCard();
    refresh();
}

int DashboardView::itemRegionHeight(int rows) const {
    return m_selectionHeader->sizeHint().height() + 2 * ItemListView::verticalMargin + rows * ItemListView::rowHeight +
           (rows - 1) * ItemListView::rowSpacing;
}

bool DashboardView::event(QEvent* event) {
    // A resize, or a block that shows, hides or grows: the share of the blocks above the list is worked out again
    // before the layout places them.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        fitUpperBlocks();
    return QWidget::event(event);
}

void DashboardView::fitUpperBlocks() {
    if (!m_upperBlocks || !m_itemRegion)
        return;
    int others = 0;
    for (QWidget* part : {static_cast<QWidget*>(m_toolbar), static_cast<QWidget*>(m_searchBar),
                          static_cast<QWidget*>(m_protectProgress), m_bulkToolbarSlot}) {
        if (part && !part->isHidden())
            others += part->sizeHint().height();
    }
    // With the blocks whole the list would show its kept rows and at least half a row more: nothing gives way.
    // Shorter than that, the tiles turn compact (they keep their titles), and the blocks give way down to their
    // shortest before the list drops below its preferred rows.
    const int room = height() - others;
    const int listNeeds = itemRegionHeight(rowsKeptInView) + ItemListView::rowHeight / 2;
    const int tilesShrink = DashboardStatCard::heightFor(false) - DashboardStatCard::heightFor(true);
    const int blocksWithWholeTiles = m_upperBlocks->sizeHint().height() + (statCardsCompact() ? tilesShrink : 0);
    setStatCardsCompact(room - blocksWithWholeTiles < listNeeds);
    int cap = QWIDGETSIZE_MAX;
    if (room - m_upperBlocks->sizeHint().height() < listNeeds)
        cap = std::max(m_upperBlocks->minimumSizeHint().height(), room - itemRegionHeight(rowsPreferredInView));
    if (m_upperBlocks->maximumHeight() != cap)
        m_upperBlocks->setMaximumHeight(cap);
}

void DashboardView::keyPressEvent(QKeyEvent* event) {
    // A push button outside a dialog leaves Return to its parents: here Return and Enter press the focused button,
    // as Space does. Rows and fields take their keys before they reach this.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
    auto* button = enter ? qobject_cast<QAbstractButton*>(QApplication::focusWidget()) : nullptr;
    if (button && isAncestorOf(button) && button->isVisible() && button->isEnabled()) {
        event->accept();
        button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------------------------
// Search, filters and sort order

void DashboardView::setSearchText(const QString& text) {
    m_filter.searchText = text;
    scheduleRefresh();
}

void DashboardView::setStatusFilter(StatusFilter value) {
    m_filter.statusFilter = value;
    scheduleRefresh();
}

void DashboardView::setAuthFilter(AuthFilter value) {
    m_filter.authFilter = value;
    scheduleRefresh();
}

void DashboardView::setTypeFilter(TypeFilter value) {
    m_filter.typeFilter = value;
    scheduleRefresh();
}

void DashboardView::setSortOption(SortOption value) {
    m_filter.sortOption = value;
    scheduleRefresh();
}

QList<qsizetype> DashboardView::shownRows() const {
    const QList<ProtectedItem>& all = engineItems();
    m_order.update(all);
    return m_order.filteredRows(all, m_filter);
}

QList<ProtectedItem> DashboardView::filteredAndSortedItems() const {
    const QList<ProtectedItem>& all = engineItems();
    const QList<qsizetype> rows = shownRows();
    QList<ProtectedItem> shown;
    shown.reserve(rows.size());
    for (const qsizetype row : rows)
        shown.append(all.at(row));
    return shown;
}

bool DashboardView::hasActiveFilters() const {
    return ItemFiltering::hasActiveFilters(m_filter);
}

QString DashboardView::getAdaptiveCTAText() const {
    return ItemFiltering::adaptiveCTAText(m_filter);
}

void DashboardView::clearAllFilters() {
    ItemFiltering::clearAllFilters(m_filter);
    scheduleRefresh();
}

// ---------------------------------------------------------------------------------------------------------------
// Layout

FinderRowView* DashboardView::rowFor(const QString& id) const {
    return m_list->rowFor(id);
}

void DashboardView::scheduleRefresh() {
    // Changes of the engine's list, the filters and the selection come in bursts: one redraw per turn of the event
    // loop answers them all.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &DashboardView::refresh, Qt::QueuedConnection);
}

void DashboardView::refresh() {
    m_refreshQueued = false;
    const QList<ProtectedItem>& all = engineItems();
    // One filter pass per redraw: the list, the cards, the caption, the bars and the selection all read it.
    const QList<qsizetype> rows = shownRows();
    m_model->setItems(all, rows);
    m_model->setSelection(m_isInSelectionMode, m_selectedItems);
    refreshStatCards(rows);
    syncItemDetails();
    const bool noneShown = m_model->rowCount() == 0;

    m_caption->setText(hasActiveFilters()
                           ? QStringLiteral("Showing filtered results from %1 total items.").arg(all.size())
                           : QStringLiteral("Includes both locked and unlocked items currently "
                                            "managed by Cobaltwren."));
    m_searchBar->setFacts(!all.isEmpty(), !all.isEmpty() && noneShown);
    m_selectionHeader->setState(m_isInSelectionMode, int(m_selectedItems.size()), m_model->rowCount());
    QList<ProtectedItem> selected;
    if (!m_selectedItems.isEmpty()) {
        for (const qsizetype row : rows) {
            if (m_selectedItems.contains(all.at(row).id))
                selected.append(all.at(row));
        }
    }
    m_bulkToolbar->setSelection(int(m_selectedItems.size()), selected);
    m_bulkToolbar->setBulkRunning(isBulkRunning());
    if (m_bulkProtectButton)
        m_bulkProtectButton->setEnabled(!isBulkRunning());
    // The bar's room is taken as selection mode starts, so the list does not move under the pointer at the first
    // selected item; it stays while items are selected outside the mode.
    m_bulkToolbarSlot->setVisible(m_isInSelectionMode || !m_selectedItems.isEmpty());

    if (!noneShown) {
        m_itemRegion->setCurrentWidget(m_listPage);
    } else if (!all.isEmpty()) {
        m_adaptiveButton->setText(getAdaptiveCTAText());
        m_itemRegion->setCurrentWidget(m_noResultsPage);
    } else {
        m_itemRegion->setCurrentWidget(m_emptyStatePage);
    }
}

FinderRowView::Actions DashboardView::rowActions(const QString& id) {
    QPointer<DashboardView> self(this);
    FinderRowView::Actions actions;
    actions.onToggleLock = [self, id] {
        if (self)
            self->toggleLock(id);
    };
    actions.onRemove = [self, id](std::optional<PathObjects> shown) {
        if (self)
            self->removeProtection(id, std::move(shown));
    };
    actions.onRevealInFinder = [self, id] {
        if (self)
            self->revealInFinder(id);
    };
    actions.onShred = [self, id](std::optional<PathObjects> shown) {
        if (self)
            self->stageShred(id, std::move(shown));
    };
    actions.onSelectionToggle = [self, id] {
        if (self)
            self->toggleSelection(id);
    };
    actions.onShowDetails = [self, id] {
        if (self)
            self->showItemDetails(id);
    };
    return actions;
}

// ---------------------------------------------------------------------------------------------------------------
// The error channel and the other sheets' flags

void DashboardView::showError(const QString& message, const QString& title, ErrorKind kind) {
    m_errorMessage = message;
    if (m_errorSheet && !m_errorSheet->isDismissed()) {
        // The sheet that is up shows the later message.
        m_errorSheet->manager()->showErrorWithAutoTroubleshooting(message, title, kind);
        m_errorSheet->setShowsStop(false);
        m_errorSheet->offer({}, {}, nullptr);
    } else {
        QPointer<DashboardView> self(this);
        m_errorSheet = ErrorDialog::present(
            message,
            [self] {
                if (self)
                    self->setShowingError(false);
            },
            title, kind);
    }
    setShowingError(true);
    emit showingErrorChanged();
}

void DashboardView::showItemError(const QString& id, const QString& message, ErrorKind kind) {
    showError(message, kind);
    // A container that is gone, of an item backed up in the synced folder: the way back is Recover Files.
    const auto item = kind == ErrorKind::file ? currentItem(id) : std::nullopt;
    const auto advice = item ? ErrorText::backupAdvice(*item) : std::nullopt;
    if (!advice || !m_errorSheet)
        return;
    QPointer<DashboardView> self(this);
    m_errorSheet->offer(*advice, ErrorText::recoverFilesTitle(), [self] {
        if (self)
            self->showRecoverFiles();
    });
}

void DashboardView::showRecoverFiles() {
    emit recoverFilesRequested();
}

void DashboardView::setShowingError(bool value) {
    if (m_showingError == value)
        return;
    m_showingError = value;
    emit showingErrorChanged();
}

void DashboardView::showPreferences() {
    setShowingSettings(true);
}

void DashboardView::setShowingSettings(bool value) {
    if (m_showingSettings == value)
        return;
    m_showingSettings = value;
    emit showingSettingsChanged();
}

// ---------------------------------------------------------------------------------------------------------------
// Statistic cards

void DashboardView::refreshStatCards(const QList<qsizetype>& rows) {
    // Filters in force: what they leave; otherwise every item (a sort order alone filters nothing).
    const QList<ProtectedItem>& all = engineItems();
    const bool filtered = hasActiveFilters();
    const qsizetype total = filtered ? rows.size() : all.size();
    qint64 unlocked = 0;
    qint64 touchID = 0;
    for (qsizetype i = 0; i < total; ++i) {
        const ProtectedItem& item = filtered ? all.at(rows.at(i)) : all.at(i);
        unlocked += item.isMounted ? 1 : 0;
        touchID += item.useTouchID ? 1 : 0;
    }
    m_protectedItemsCard->setValue(QString::number(total));
    m_currentlyUnlockedCard->setValue(QString::number(unlocked));
    m_touchIDCard->setValue(QString::number(touchID));
    m_passwordCard->setValue(QString::number(total - touchID));
}

void DashboardView::refreshAutoLockCard() {
    const auto& autoLock = AutoLockManager::shared();
    m_autoLockCard->setValue(getAutoLockStatus(),
                             autoLockSpokenText(autoLock.isAutoLockEnabled(), autoLock.getEffectiveAutoLockMinutes()));
}

QString DashboardView::getAutoLockStatus() const {
    const auto& autoLock = AutoLockManager::shared();
    return autoLockStatusText(autoLock.isAutoLockEnabled(), autoLock.getEffectiveAutoLockMinutes());
}

QString DashboardView::autoLockStatusText(bool isAutoLockEnabled, qint64 minutes) {
    if (!isAutoLockEnabled)
        return QStringLiteral("Disabled");
    // Words a reader can take in at a glance: "5 min", "1 h", "1 h 30 min".
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString DashboardView::autoLockSpokenText(bool isAutoLockEnabled, qint64 minutes) {
    if (!isAutoLockEnabled)
        return QStringLiteral("Disabled");
    const auto count = [](qint64 n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    QStringList parts;
    if (minutes >= 60)
        parts << count(minutes / 60, "hour", "hours");
    if (minutes % 60 != 0 || minutes == 0)
        parts << count(minutes % 60, "minute", "minutes");
    return QStringLiteral("after ") + parts.join(QLatin1Char(' ')) + QStringLiteral(" of inactivity");
}

// ---------------------------------------------------------------------------------------------------------------
// Item details

void DashboardView::showItemDetails(const QString& id) {
    const auto item = currentItem(id);
    if (!item)
        return;
    // One sheet at a time: a request for another item replaces it.
    setShowingItemDetails(false);
    m_selectedItem = *item;
    setShowingItemDetails(true);
}

ItemDetailView* DashboardView::itemDetailSheet() const {
    return m_itemDetailSheet;
}

void DashboardView::setShowingItemDetails(bool value) {
    if (m_showingItemDetails == value)
        return;
    m_showingItemDetails = value;
    if (!value) {
        if (m_itemDetailSheet)
            m_itemDetailSheet->dismiss();
        m_itemDetailSheet = nullptr;
    } else if (m_selectedItem) {
        const QString id = m_selectedItem->id;
        QPointer<DashboardView> self(this);
        // The sheet's actions go through the busy set: a press while the item's action runs is ignored. The sheet
        // shows their failures itself, a cancelled authentication included.
        const auto run = [self, id](ItemAction action, const ItemDetailView::Finished& finished,
                                    std::optional<PathObjects> shown) {
            if (!self)
                return;
            self->runItemAction(
                id, action,
                [finished](bool performed, std::optional<QString> failure, ErrorKind kind) {
                    if (failure)
                        finished(ItemDetailView::Outcome::failed, *failure, kind);
                    else
                        finished(performed ? ItemDetailView::Outcome::done : ItemDetailView::Outcome::declined, {},
                                 ErrorKind::unknown);
                },
                std::move(shown));
        };
        ItemDetailView::Actions actions;
        actions.onToggleLock = [run](const ItemDetailView::Finished& finished) {
            run(ItemAction::toggleLock, finished, std::nullopt);
        };
        actions.onRemoveProtection = [run](const PathObjects& shown, const ItemDetailView::Finished& finished) {
            run(ItemAction::remove, finished, shown);
        };
        actions.onDismiss = [self] {
            if (self)
                self->setShowingItemDetails(false);
        };
        actions.onRecoverFiles = [self] {
            if (self)
                self->showRecoverFiles();
        };
        m_itemDetailSheet = ItemDetailView::present(*m_selectedItem, actions);
    }
    emit itemDetailsChanged();
}

void DashboardView::syncItemDetails() {
    if (!m_showingItemDetails || !m_selectedItem)
        return;
    const auto current = currentItem(m_selectedItem->id);
    if (!current) {
        setShowingItemDetails(false);
        return;
    }
    m_selectedItem = *current;
    if (m_itemDetailSheet)
        m_itemDetailSheet->setItem(*current);
}

void DashboardView::protectNewItem() {
    m_protectFlow->chooseItem(window());
}

bool DashboardView::showingFilePicker() const {
    return m_protectFlow->showingFilePicker();
}

// ---------------------------------------------------------------------------------------------------------------
// List item actions

bool DashboardView::runItemAction(const QString& id, ItemAction action, ItemActionFinished finished,
                                  std::optional<PathObjects> shown) {
    if (m_busy.contains(id))
        return false;
    m_busy.insert(id);
    QPointer<DashboardView> self(this);
    itemAction(self, id, action == ItemAction::remove, std::move(shown),
               [self, id, finished](bool performed, std::optional<QString> failure, ErrorKind kind) {
                   self->m_busy.remove(id);
                   if (finished)
                       finished(performed, failure, kind);
                   else if (failure)
                       self->showItemError(id, *failure, kind);
               });
    return true;
}

void DashboardView::toggleLock(const QString& id) {
    runItemAction(id, ItemAction::toggleLock);
}

void DashboardView::removeProtection(const QString& id, std::optional<PathObjects> shown) {
    runItemAction(id, ItemAction::remove, {}, std::move(shown));
}

void DashboardView::revealInFinder(const QString& id) {
    const auto item = currentItem(id);
    if (item && item->isMounted)
        DesktopServices::shared().revealItem(item->originalPath);
}

void DashboardView::stageShred(const QString& id, std::optional<PathObjects> shown) {
    const auto item = currentItem(id);
    if (!item)
        return;
    const bool wasShowing = m_showingShredConfirmation;
    stageShred(QList<ProtectedItem>{*item}, {});
    // The row's own sheet came first: the shred meets what stood at the path as that one opened. A sheet already up
    // keeps what it opened with.
    if (!wasShowing && m_showingShredConfirmation)
        m_shredAskedObjects = std::move(shown);
}

void DashboardView::stageShred(const QList<ProtectedItem>& items, const QStringList& paths) {
    m_protectedItemsToShred = items;
    m_itemsToShred = paths;
    // A sheet already up keeps showing (and will shred) what it opened with.
    if (!m_showingShredConfirmation)
        setShowingShredConfirmation(true);
    else
        emit shredStagingChanged();
}

QStringList DashboardView::shredItemNames() const {
    QStringList names;
    for (const QString& path : m_itemsToShred)
        names << path;
    // The full path, a protected item's too: two items of one name in different folders must not look alike.
    for (const auto& item : m_protectedItemsToShred)
        names << item.originalPath;
    return names;
}

ShredConfirmationDialog* DashboardView::shredConfirmationSheet() const {
    return m_shredSheet;
}

void DashboardView::setShowingShredConfirmation(bool value) {
    if (m_showingShredConfirmation != value) {
        m_showingShredConfirmation = value;
        if (value) {
            m_shredAskedObjects.reset();
            presentShredConfirmation();
        } else if (m_shredSheet) {
            m_shredSheet->dismiss();
            m_shredSheet = nullptr;
        }
    }
    emit shredStagingChanged();
}

void DashboardView::presentShredConfirmation() {
    // What the user is shown is what a confirm shreds.
    const QList<ProtectedItem> items = m_protectedItemsToShred;
    const QStringList paths = m_itemsToShred;
    // The protected items' objects first, then the paths'.
    QList<PathObjects> shown;
    for (const ProtectedItem& item : items)
        shown.append(PathObjects::at(item.originalPath));
    for (const QString& path : paths)
        shown.append(PathObjects::at(path));
    QPointer<DashboardView> self(this);
    m_shredSheet = ShredConfirmationDialog::present(
        shredItemNames(),
        [self, items, shown] {
            if (!self)
                return;
            // The shred meets the objects the sheet named (a request's, those its path named when it was taken), or
            // nothing is done; the engine compares them again after every answer it asks for and acts through them.
            const std::optional<PathObjects> asked = std::exchange(self->m_shredAskedObjects, std::nullopt);
            QList<PathObjects> objects = shown;
            for (PathObjects& object : objects) {
                if (asked && object.path() == asked->path())
                    object = *asked;
            }
            self->setShowingShredConfirmation(false);
            if (asked && !asked->standStill()) {
                self->showError(asked->changedText());
                return;
            }
            for (const PathObjects& object : std::as_const(objects)) {
                if (!object.standStill()) {
                    self->showError(object.changedText());
                    return;
                }
            }
            QTimer::singleShot(100, self, [self, items, objects] {
                self->performShredOperation(items, objects.mid(0, items.size()), objects.mid(items.size()));
            });
        },
        [self] {
            if (!self)
                return;
            self->m_itemsToShred.clear();
            self->m_protectedItemsToShred.clear();
            self->setShowingShredConfirmation(false);
        });
    showRecoveryBackups(m_shredSheet, items);
    showShredSize(m_shredSheet, items, paths);
}

void DashboardView::performShredOperation(const QList<ProtectedItem>& items, const QList<PathObjects>& shownItems,
                                          const QList<PathObjects>& paths) {
    QPointer<DashboardView> self(this);
    // The dashboard shows no shred progress.
    const OstrevelManager::BulkProgress ignored = [](const QString&, double) {};
    auto run = [items, shownItems, paths, ignored]() -> QCoro::Task<> {
        auto& engine = OstrevelManager::shared();
        // Protected items decide alone: plain paths staged beside them are not shredded.
        if (items.size() == 1)
            return shredItem(items.first().id, shownItems.first());
        if (items.size() > 1)
            return engine.bulkShredProtectedItems(items, ignored, shownItems);
        if (!paths.isEmpty())
            return engine.shredUnprotectedItems(paths, ignored);
        return []() -> QCoro::Task<> { co_return; }();
    };
    bulkTask(self, run, [self](std::exception_ptr error) {
        // A cancelled authentication leaves everything staged.
        if (error && isCancellation(error))
            return;
        if (error) {
            if (const auto message = ErrorText::reportable(error, true))
                self->showError(*message, errorKindOf(error));
        }
        self->m_itemsToShred.clear();
        self->m_protectedItemsToShred.clear();
        emit self->shredStagingChanged();
        if (!error)
            self->clearSelection();
    });
}

void DashboardView::toggleSelection(const QString& id) {
    if (m_selectedItems.contains(id))
        m_selectedItems.remove(id);
    else
        m_selectedItems.insert(id);
    emit selectionChanged();
    scheduleRefresh();
}

void DashboardView::deleteFilteredItems(const QList<int>& offsets) {
    QList<int> positions = offsets;
    std::sort(positions.begin(), positions.end());
    // The positions all refer to the list as it is now: read it once.
    const QList<ProtectedItem>& all = engineItems();
    const QList<qsizetype> rows = shownRows();
    QStringList ids;
    for (const int position : positions) {
        if (position >= 0 && position < rows.size())
            ids << all.at(rows.at(position)).id;
    }
    for (const QString& id : ids)
        runItemAction(id, ItemAction::remove);
}

// ---------------------------------------------------------------------------------------------------------------
// Selection and bulk operations

QList<ProtectedItem> DashboardView::getSelectedItems() const {
    QList<ProtectedItem> selected;
    if (m_selectedItems.isEmpty())
        return selected;
    const QList<ProtectedItem>& all = engineItems();
    for (const qsizetype row : shownRows()) {
        if (m_selectedItems.contains(all.at(row).id))
            selected.append(all.at(row));
    }
    return selected;
}

void DashboardView::clearSelection() {
    m_selectedItems.clear();
    m_isInSelectionMode = false;
    emit selectionChanged();
    scheduleRefresh();
}

void DashboardView::toggleSelectionMode() {
    m_isInSelectionMode = !m_isInSelectionMode;
    if (!m_isInSelectionMode)
        m_selectedItems.clear();
    emit selectionChanged();
    scheduleRefresh();
}

void DashboardView::toggleSelectAll() {
    QStringList listed;
    const QList<ProtectedItem>& all = engineItems();
    for (const qsizetype row : shownRows())
        listed.append(all.at(row).id);
    m_selectedItems = SelectionHeader::selectAllResult(m_selectedItems, listed);
    emit selectionChanged();
    scheduleRefresh();
}

void DashboardView::performBulkUnlock() {
    const QList<ProtectedItem> items = BulkOperationsToolbar::canUnlockItems(getSelectedItems());
    if (!items.isEmpty() && !isBulkRunning())
        startBulkRun(BulkAction::unlock, items, PathObjects::atEach(ProtectedItem::pathsOf(items)));
}

void DashboardView::performBulkLock() {
    const QList<ProtectedItem> items = BulkOperationsToolbar::canLockItems(getSelectedItems());
    if (!items.isEmpty() && !isBulkRunning())
        startBulkRun(BulkAction::lock, items, PathObjects::atEach(ProtectedItem::pathsOf(items)));
}

void DashboardView::performBulkRemove() {
    const QList<ProtectedItem> items = getSelectedItems();
    if (items.isEmpty() || isBulkRunning())
        return;
    const auto texts = BulkRemoveConfirmation::forCount(items.size());
    // What the sheet names is what a confirm acts on.
    const QList<PathObjects> shown = PathObjects::atEach(ProtectedItem::pathsOf(items));
    QPointer<DashboardView> self(this);
    ConfirmationDialogManager::shared().show(
        texts.title, texts.message, texts.confirmTitle, texts.cancelTitle, texts.isDestructive, texts.showCancelButton,
        [self, items, shown] {
            if (self && !self->isBulkRunning())
                self->startBulkRun(BulkAction::remove, items, shown);
        },
        [] {});
}

void DashboardView::stageBulkShred() {
    const QList<ProtectedItem> items = getSelectedItems();
    if (!items.isEmpty() && !isBulkRunning())
        stageShred(items, {});
}

void DashboardView::beginBulkRun() {
    ++m_bulkRuns;
    m_bulkStopAsked = false;
    setShowingBulkProgress(true);
    emit bulkStateChanged();
    scheduleRefresh();
}

void DashboardView::showBulkOutcome(const QString& message, ErrorKind kind, bool onlySkipped) {
    // Stopped from the progress sheet, or from the question after a cancelled password.
    const bool stopped = m_bulkStopAsked || OstrevelManager::shared().isBulkStopRequested();
    if (!stopped && !onlySkipped) {
        showError(message, kind);
        return;
    }
    // What a run the user stopped says (how far it went, and any failures) is its result, not an error; so is a run
    // whose only items not done are those the user chose to skip.
    showError(message, stopped ? QStringLiteral("Stopped") : QStringLiteral("Finished"), kind);
    if (m_errorSheet)
        m_errorSheet->setShowsStop(true);
}

void DashboardView::endBulkRun() {
    --m_bulkRuns;
    setShowingBulkProgress(false);
    emit bulkStateChanged();
    scheduleRefresh();
}

void DashboardView::setShowingBulkProgress(bool value) {
    if (m_showingBulkProgress == value)
        return;
    m_showingBulkProgress = value;
    if (value) {
        // The sheet shows the last values until the engine's first report.
        QPointer<DashboardView> self(this);
        m_bulkProgressSheet = BulkProgressView::present(m_bulkProgressMessage, m_bulkProgressValue, [self] {
            if (self)
                self->setShowingBulkProgress(false);
        });
        // Cancel stops the run after the item in hand; the sheet stays up until the run has ended.
        m_bulkProgressSheet->setOnStop([self] {
            if (self)
                self->m_bulkStopAsked = true;
            OstrevelManager::shared().requestBulkStop();
        });
    } else if (m_bulkProgressSheet) {
        m_bulkProgressSheet->dismiss();
        m_bulkProgressSheet = nullptr;
    }
    emit bulkStateChanged();
}

void DashboardView::bulkProgress(const QString& message, double fraction) {
    m_bulkProgressMessage = message;
    m_bulkProgressValue = fraction;
    if (m_bulkProgressSheet) {
        m_bulkProgressSheet->setMessage(message);
        m_bulkProgressSheet->setProgress(fraction);
    }
}

void DashboardView::startBulkRun(BulkAction action, const QList<ProtectedItem>& items,
                                 const QList<PathObjects>& shown) {
    QPointer<DashboardView> self(this);
    const OstrevelManager::BulkProgress progress = [self](const QString& message, double fraction) {
        if (self)
            self->bulkProgress(message, fraction);
    };
    auto run = [action, items, progress, shown]() -> QCoro::Task<> {
        auto& engine = OstrevelManager::shared();
        switch (action) {
        case BulkAction::unlock:
            return engine.bulkUnlockItems(items, progress, shown);
        case BulkAction::lock:
            return engine.bulkLockItems(items, progress, shown);
        case BulkAction::remove:
            break;
        }
        return engine.bulkRemoveProtection(items, progress, shown);
    };
    beginBulkRun();
    bulkTask(self, run, [self](std::exception_ptr error) {
        self->endBulkRun();
        if (!error) {
            self->clearSelection();
        } else if (!isCancellation(error)) {
            // The selection stays, so the user can try again.
            if (const auto message = ErrorText::reportable(error, true))
                self->showBulkOutcome(*message, errorKindOf(error), leftByChoice(error));
        }
    });
}

bool DashboardView::showingBulkFilePicker() const {
    return m_bulkFilePicker != nullptr;
}

BulkProgressView* DashboardView::bulkProgressSheet() const {
    return m_bulkProgressSheet;
}

void DashboardView::showBulkFilePicker() {
    if (m_bulkFilePicker || isBulkRunning())
        return;
    m_bulkFilePicker = BulkFilePickerView::present();
    QPointer<DashboardView> self(this);
    connect(m_bulkFilePicker, &BulkFilePickerView::filesSelected, this,
            [self](const QStringList&, const QList<PathObjects>& objects) {
                // The protection method's sheet comes up once the picker has gone.
                QMetaObject::invokeMethod(
                    self, [self, objects] { self->performBulkProtect(objects); }, Qt::QueuedConnection);
            });
    connect(m_bulkFilePicker, &BulkFilePickerView::closed, this, [self] {
        if (!self)
            return;
        self->m_bulkFilePicker = nullptr;
        emit self->bulkStateChanged();
    });
    emit bulkStateChanged();
}

void DashboardView::performBulkProtect(const QStringList& paths) {
    performBulkProtect(PathObjects::atEach(paths));
}

void DashboardView::performBulkProtect(const QList<PathObjects>& items) {
    if (items.isEmpty())
        return;
    QPointer<DashboardView> self(this);
    ProtectionMethodDialogManager::shared().show(
        QStringLiteral("Protect %1 Items").arg(items.size()),
        [self, items] {
            if (self)
                self->showBulkPasswordDialog(items, false);
        },
        [self, items] {
            if (self)
                self->showBulkPasswordDialog(items, true);
        },
        [] { MasterPasswordManager::shared().resetAuthentication(); }, {}, int(items.size()));
}

void DashboardView::showBulkPasswordDialog(const QStringList& paths, bool useTouchID) {
    showBulkPasswordDialog(PathObjects::atEach(paths), useTouchID);
}

void DashboardView::showBulkPasswordDialog(const QList<PathObjects>& items, bool useTouchID) {
    const QString title = QStringLiteral("Set Protection for %1 Items").arg(items.size());
    QPointer<DashboardView> self(this);
    if (useTouchID) {
        ConfirmationDialogManager::shared().show(
            title, QStringLiteral("These items will be protected with your fingerprint."), QStringLiteral("Protect"),
            QStringLiteral("Cancel"), false, true,
            [self, items] {
                if (self)
                    self->startBulkProtect(items, QString(), true);
            },
            [] {});
        return;
    }
    PasswordInputDialogManager::shared().show(
        title, QStringLiteral("Enter a password to protect these items:"), true,
        [self, items](const QString& password) {
            if (self)
                self->startBulkProtect(items, password, false);
        },
        [] { MasterPasswordManager::shared().resetAuthentication(); });
}

void DashboardView::startBulkProtect(const QList<PathObjects>& items, const QString& password, bool useTouchID) {
    if (isBulkRunning())
        return;
    QPointer<DashboardView> self(this);
    // The gate first: cancelling it shows neither the sheet nor an error.
    gateThen(self, [self, items, password, useTouchID] {
        if (self->isBulkRunning())
            return;
        const OstrevelManager::BulkProgress progress = [self](const QString& message, double fraction) {
            if (self)
                self->bulkProgress(message, fraction);
        };
        self->beginBulkRun();
        bulkTask(
            self,
            [items, password, useTouchID, progress] {
                return OstrevelManager::shared().bulkProtectItems(items, password, useTouchID, progress);
            },
            [self](std::exception_ptr error) {
                self->endBulkRun();
                if (error) {
                    if (const auto message = ErrorText::reportable(error, false))
                        self->showBulkOutcome(*message, errorKindOf(error), leftByChoice(error));
                }
            });
    });
}

void DashboardView::handleDrop(const QStringList& paths) {
    const auto decision = DropAreaView::decide(paths);
    switch (decision.kind) {
    case DropAreaView::Decision::Kind::nothing:
        return;
    case DropAreaView::Decision::Kind::protectOne:
        // What was dropped is what the sheets are about: the protect meets these objects or refuses.
        m_protectFlow->showProtectionDialog(PathObjects::at(decision.paths.first()));
        return;
    case DropAreaView::Decision::Kind::protectBulk:
        if (!isBulkRunning())
            performBulkProtect(decision.paths);
        return;
    case DropAreaView::Decision::Kind::showError:
        showError(decision.errorMessage);
        return;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Requests from the file manager

void DashboardView::handleFinderAction(const QVariantMap& userInfo) {
    const QVariant action = userInfo.value(QStringLiteral("action"));
    const QVariant path = userInfo.value(QStringLiteral("path"));
    if (action.typeId() != QMetaType::QString || path.typeId() != QMetaType::QString)
        return;
    // A relative path would resolve against the working folder: not what the file manager showed.
    const QString target = path.toString();
    if (!isAbsoluteCleanPath(target))
        return;
    const QString word = action.toString();
    std::optional<PathObjects> asked = std::exchange(m_requestObjects, std::nullopt);
    if (asked && asked->path() != target)
        asked.reset();
    if (word == QLatin1String("protect")) {
        // Checked before any prompt: protecting a locked item's placeholder would overwrite its container.
        const auto eligibility = OstrevelManager::shared().canProtectItem(target);
        if (!eligibility.canProtect)
            showError(eligibility.errorMessage.value_or(QStringLiteral("Cannot protect this file")));
        else
            m_protectFlow->showProtectionDialog(asked ? *asked : PathObjects::at(target));
    } else if (word == QLatin1String("unlock")) {
        handleUnlockAction(target);
    } else if (word == QLatin1String("lock")) {
        handleLockAction(target);
    } else if (word == QLatin1String("shred")) {
        const bool wasShowing = m_showingShredConfirmation;
        handleShredAction(target);
        // A sheet already up keeps what it opened with.
        if (!wasShowing && m_showingShredConfirmation)
            m_shredAskedObjects = std::move(asked);
    }
}

void DashboardView::handleUnlockAction(const QString& path) {
    runFinderItemAction(path, true);
}

void DashboardView::handleLockAction(const QString& path) {
    runFinderItemAction(path, false);
}

void DashboardView::runFinderItemAction(const QString& path, bool unlock) {
    const auto& items = engineItems();
    const auto match =
        std::find_if(items.begin(), items.end(), [&](const ProtectedItem& item) { return item.originalPath == path; });
    if (match == items.end())
        return;
    // The item's state is not consulted: what an unlock of an unlocked item means is the engine's to say.
    const ProtectedItem item = *match;
    if (m_busy.contains(item.id))
        return;
    m_busy.insert(item.id);
    QPointer<DashboardView> self(this);
    finderItemAction(self, item, unlock, [self, id = item.id](std::optional<QString> failure, ErrorKind kind) {
        self->m_busy.remove(id);
        if (failure)
            self->showError(*failure, kind);
    });
}

void DashboardView::handleShredAction(const QString& path) {
    for (const auto& item : engineItems()) {
        if (item.originalPath == path) {
            stageShred(QList<ProtectedItem>{item}, {});
            return;
        }
    }
    if (const auto refusal = plainShredRefusal(path)) {
        showError(*refusal);
        return;
    }
    stageShred({}, QStringList{path});
}

std::optional<QString> DashboardView::plainShredRefusal(const QString& path) const {
    const QString target = resolvedParents(path);
    const auto reaches = [&target](const QString& guarded) {
        if (guarded.isEmpty())
            return false;
        for (const QString& form : {resolvedParents(guarded), QFileInfo(guarded).canonicalFilePath()}) {
            if (form.isEmpty())
                continue;
            if (form == target || target == QLatin1String("/") || form.startsWith(target + QLatin1Char('/')))
                return true;
        }
        return false;
    };
    const auto refusal = [&path](const QString& what) {
        return QStringLiteral("\"%1\" can't be shredded: it is or holds %2.").arg(VisiblePath::shown(path), what);
    };
    if (reaches(PlatformPaths::homeDirectory()))
        return refusal(QStringLiteral("your home folder"));
    if (reaches(PlatformPaths::documentsDirectory()))
        return refusal(QStringLiteral("your Documents folder"));
    if (reaches(PlatformPaths::dataDirectory()))
        return refusal(QStringLiteral("Cobaltwren's data folder"));
    for (const auto& item : engineItems()) {
        if (reaches(item.originalPath))
            return refusal(QStringLiteral("the protected item \"%1\"").arg(VisiblePath::shown(item.originalName)));
        if (reaches(item.containerPath) || reaches(item.originalBackupPath))
            return refusal(
                QStringLiteral("the encrypted container of \"%1\"").arg(VisiblePath::shown(item.originalName)));
    }
    return std::nullopt;
}
