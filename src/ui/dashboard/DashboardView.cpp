#include "ui/dashboard/DashboardView.h"

#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "platform/DesktopServices.h"
#include "presenters/ErrorDialogManager.h"
#include "ui/dashboard/ErrorText.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ProtectFlow.h"
#include "ui/dashboard/ProtectProgressStrip.h"
#include "ui/dashboard/SearchFilterBar.h"
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/Icons.h"
#include "ui/design/ScrollBars.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ErrorDialog.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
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

// One gated engine action on an item, chosen from the item as the engine holds
// it when the gate has passed.
QCoro::Task<> itemAction(QPointer<DashboardView> view, QString id, bool remove,
                         std::function<void(std::optional<QString>)> done) {
    std::exception_ptr error;
    if (co_await MasterPasswordManager::shared().requireAuthenticationOrCancel()) {
        auto& engine = OstrevelManager::shared();
        std::optional<ProtectedItem> current;
        for (const auto& item : engine.protectedItems()) {
            if (item.id == id)
                current = item;
        }
        if (current) {
            try {
                if (remove)
                    co_await engine.removeProtection(*current);
                else if (current->isMounted)
                    co_await engine.lockItem(*current);
                else
                    co_await engine.unlockItem(*current);
            } catch (...) {
                error = std::current_exception();
            }
        }
    }
    if (view)
        done(ErrorText::reportable(error, false));
}

} // namespace

DashboardView::DashboardView(QWidget* parent)
    : QWidget(parent)
    , m_protectFlow(new ProtectFlow([this](const QString& message) { showError(message); }, this)) {
    setObjectName(QStringLiteral("dashboard"));
    fill(this, Colors::bgBody());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addWidget(buildToolbarSlot());
    root->addWidget(buildStatisticsSection());
    root->addWidget(band(1, Colors::bgPanel(), QStringLiteral("divider")));

    m_searchBar = new SearchFilterBar(
        {[this] { return m_filter.searchText; }, [this](const QString& v) { setSearchText(v); }},
        {[this] { return m_filter.statusFilter; }, [this](const StatusFilter& v) { setStatusFilter(v); }},
        {[this] { return m_filter.authFilter; }, [this](const AuthFilter& v) { setAuthFilter(v); }},
        {[this] { return m_filter.typeFilter; }, [this](const TypeFilter& v) { setTypeFilter(v); }},
        {[this] { return m_filter.sortOption; }, [this](const SortOption& v) { setSortOption(v); }});
    root->addWidget(m_searchBar);

    // Slots of the bulk toolbar and the drop area, filled by their own views.
    m_bulkToolbarSlot = new QWidget;
    m_bulkToolbarSlot->setObjectName(QStringLiteral("bulkToolbarSlot"));
    m_bulkToolbarSlot->hide();
    root->addWidget(m_bulkToolbarSlot);
    auto* dropArea = new QWidget;
    dropArea->setObjectName(QStringLiteral("dropAreaSlot"));
    fill(dropArea, Colors::bgPanel());
    new QVBoxLayout(dropArea);
    dropArea->layout()->setContentsMargins(0, 0, 0, 0);
    root->addWidget(dropArea);
    root->addWidget(band(16, Colors::bgBody(), QStringLiteral("band")));
    // Above the list, where the item's row appears once its protect ends.
    m_protectProgress = new ProtectProgressStrip;
    root->addWidget(m_protectProgress);

    m_itemRegion = new QStackedWidget;
    m_itemRegion->setObjectName(QStringLiteral("itemRegion"));
    fill(m_itemRegion, Colors::bgPanel());

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("itemList"));
    scroll->setAccessibleName(QStringLiteral("Protected items"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("itemListContent"));
    fill(content, Colors::bgBody());
    m_rowsLayout = new QVBoxLayout(content);
    m_rowsLayout->setContentsMargins(16, 8, 16, 8);
    m_rowsLayout->setSpacing(8);
    m_rowsLayout->addStretch(1);
    scroll->setWidget(content);
    fill(scroll->viewport(), Colors::bgBody());
    ScrollBars::applyDarkPanelStyle(scroll);
    m_listPage = scroll;
    m_itemRegion->addWidget(m_listPage);

    m_noResultsPage = buildNoResultsView();
    m_itemRegion->addWidget(m_noResultsPage);
    m_emptyStatePage = new QWidget;
    m_emptyStatePage->setObjectName(QStringLiteral("emptyStateSlot"));
    m_itemRegion->addWidget(m_emptyStatePage);
    root->addWidget(m_itemRegion, 1);

    auto* protectShortcut = new QShortcut(QKeySequence::New, this);
    protectShortcut->setContext(Qt::WindowShortcut);
    connect(protectShortcut, &QShortcut::activated, this, &DashboardView::protectNewItem);

    refresh();
}

DashboardView::~DashboardView() {
    // Rows first: their sheets go with them while the dashboard's state is still
    // whole.
    for (FinderRowView* row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
}

QWidget* DashboardView::buildToolbarSlot() {
    // Stands in for the toolbar: its title and the Protect New Item command.
    auto* toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("toolbarSlot"));
    fill(toolbar, Colors::bgBody());
    auto* layout = new QHBoxLayout(toolbar);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(
        text(QStringLiteral("Cobaltwren"), Typography::title(), Colors::textPrimary(), QStringLiteral("titleLabel")));
    layout->addStretch(1);
    auto* protect = new QPushButton(QStringLiteral("Protect New Item"));
    protect->setObjectName(QStringLiteral("protectNewItemButton"));
    protect->setAccessibleName(QStringLiteral("Protect New Item"));
    protect->setAccessibleDescription(QStringLiteral("Choose a file or folder to protect"));
    protect->setToolTip(QStringLiteral("Protect New Item (Ctrl+N)"));
    protect->setFont(Typography::scaledFont(13, QFont::Medium));
    protect->setAutoDefault(false);
    protect->setIcon(Icons::icon(QStringLiteral("plus.circle.fill"), StandardColors::white()));
    buttonStyle(protect, BodyFilledButtonStyle{Colors::primary(), 8, 0.06});
    connect(protect, &QPushButton::clicked, this, &DashboardView::protectNewItem);
    layout->addWidget(protect);
    return toolbar;
}

QWidget* DashboardView::buildStatisticsSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("statisticsSection"));
    fill(section, Colors::bgBody());
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    // The statistic cards' place.
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("statCardsSlot"));
    auto* cardsLayout = new QHBoxLayout(cards);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(16);
    cards->hide();
    layout->addWidget(cards);
    m_caption = text(QString(), Typography::body(), Colors::textSecondary(), QStringLiteral("statsCaption"));
    m_caption->setAlignment(Qt::AlignHCenter);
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
    connect(&engine, &OstrevelManager::protectedItemsChanged, this, &DashboardView::refresh);
    connect(&engine, &OstrevelManager::protectsInProgressChanged, this,
            [this] { m_protectProgress->setProtects(OstrevelManager::shared().protectsInProgress()); });
    m_protectProgress->setProtects(engine.protectsInProgress());
    refresh();
}

// ---------------------------------------------------------------------------------------------------------------
// Search, filters and sort order

void DashboardView::setSearchText(const QString& text) {
    m_filter.searchText = text;
    filtersChanged();
}

void DashboardView::setStatusFilter(StatusFilter value) {
    m_filter.statusFilter = value;
    filtersChanged();
}

void DashboardView::setAuthFilter(AuthFilter value) {
    m_filter.authFilter = value;
    filtersChanged();
}

void DashboardView::setTypeFilter(TypeFilter value) {
    m_filter.typeFilter = value;
    filtersChanged();
}

void DashboardView::setSortOption(SortOption value) {
    m_filter.sortOption = value;
    filtersChanged();
}

QList<ProtectedItem> DashboardView::filteredAndSortedItems() const {
    return ItemFiltering::filteredAndSortedItems(engineItems(), m_filter);
}

bool DashboardView::hasActiveFilters() const {
    return ItemFiltering::hasActiveFilters(m_filter);
}

QString DashboardView::getAdaptiveCTAText() const {
    return ItemFiltering::adaptiveCTAText(m_filter);
}

void DashboardView::clearAllFilters() {
    ItemFiltering::clearAllFilters(m_filter);
    filtersChanged();
}

void DashboardView::filtersChanged() {
    refresh();
}

// ---------------------------------------------------------------------------------------------------------------
// Layout

void DashboardView::refresh() {
    const QList<ProtectedItem>& all = engineItems();
    const QList<ProtectedItem> shown = filteredAndSortedItems();

    m_caption->setText(hasActiveFilters()
                           ? QStringLiteral("Showing filtered results from %1 total items.").arg(all.size())
                           : QStringLiteral("Includes both locked and unlocked items currently "
                                            "managed by Cobaltwren."));
    m_searchBar->setFacts(!all.isEmpty(), !all.isEmpty() && shown.isEmpty());
    m_bulkToolbarSlot->setVisible(!m_selectedItems.isEmpty() && m_bulkToolbarSlot->layout());

    rebuildRows(shown);
    if (!shown.isEmpty()) {
        m_itemRegion->setCurrentWidget(m_listPage);
    } else if (!all.isEmpty()) {
        m_adaptiveButton->setText(getAdaptiveCTAText());
        m_itemRegion->setCurrentWidget(m_noResultsPage);
    } else {
        m_itemRegion->setCurrentWidget(m_emptyStatePage);
    }
}

void DashboardView::rebuildRows(const QList<ProtectedItem>& shown) {
    // Rows keep their own state (hover, sheets) across redraws: one per item id,
    // reused while the item is shown.
    QSet<QString> ids;
    for (const auto& item : shown)
        ids.insert(item.id);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!ids.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }

    QPointer<DashboardView> self(this);
    for (int index = 0; index < shown.size(); ++index) {
        const ProtectedItem& item = shown.at(index);
        const bool selected = m_selectedItems.contains(item.id);
        FinderRowView* row = m_rows.value(item.id);
        if (row) {
            row->update(item, m_isInSelectionMode, selected);
        } else {
            const QString id = item.id;
            FinderRowView::Actions actions;
            actions.onToggleLock = [self, id] {
                if (self)
                    self->toggleLock(id);
            };
            actions.onRemove = [self, id] {
                if (self)
                    self->removeProtection(id);
            };
            actions.onRevealInFinder = [self, id] {
                if (self)
                    self->revealInFinder(id);
            };
            actions.onShred = [self, id] {
                if (self)
                    self->stageShred(id);
            };
            actions.onSelectionToggle = [self, id] {
                if (self)
                    self->toggleSelection(id);
            };
            row = new FinderRowView(item, actions, m_isInSelectionMode, selected);
            connect(row, &FinderRowView::deleteRequested, this, [this, id] {
                const QList<ProtectedItem> items = filteredAndSortedItems();
                for (int i = 0; i < items.size(); ++i) {
                    if (items.at(i).id == id) {
                        deleteFilteredItems({i});
                        return;
                    }
                }
            });
            m_rows.insert(id, row);
        }
        // In list order, before the closing stretch.
        if (m_rowsLayout->indexOf(row) != index) {
            m_rowsLayout->removeWidget(row);
            m_rowsLayout->insertWidget(index, row);
        }
        row->show();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The error channel and the other sheets' flags

void DashboardView::showError(const QString& message) {
    m_errorMessage = message;
    if (m_errorSheet && !m_errorSheet->isDismissed()) {
        // The sheet that is up shows the later message.
        m_errorSheet->manager()->showErrorWithAutoTroubleshooting(message, QStringLiteral("Error"));
    } else {
        QPointer<DashboardView> self(this);
        m_errorSheet = ErrorDialog::present(message, [self] {
            if (self)
                self->setShowingError(false);
        });
    }
    setShowingError(true);
    emit showingErrorChanged();
}

void DashboardView::setShowingError(bool value) {
    if (m_showingError == value)
        return;
    m_showingError = value;
    emit showingErrorChanged();
}

void DashboardView::showPreferences() {
    if (m_showingSettings)
        return;
    m_showingSettings = true;
    emit showingSettingsChanged();
}

void DashboardView::protectNewItem() {
    m_protectFlow->chooseItem(window());
}

bool DashboardView::showingFilePicker() const {
    return m_protectFlow->showingFilePicker();
}

// ---------------------------------------------------------------------------------------------------------------
// List item actions

void DashboardView::runItemAction(const QString& id, ItemAction action) {
    if (m_busy.contains(id))
        return;
    m_busy.insert(id);
    QPointer<DashboardView> self(this);
    itemAction(self, id, action == ItemAction::remove, [self, id](std::optional<QString> failure) {
        self->m_busy.remove(id);
        if (failure)
            self->showError(*failure);
    });
}

void DashboardView::toggleLock(const QString& id) {
    runItemAction(id, ItemAction::toggleLock);
}

void DashboardView::removeProtection(const QString& id) {
    runItemAction(id, ItemAction::remove);
}

void DashboardView::revealInFinder(const QString& id) {
    const auto item = currentItem(id);
    if (item && item->isMounted)
        DesktopServices::shared().revealItem(item->originalPath);
}

void DashboardView::stageShred(const QString& id) {
    if (const auto item = currentItem(id))
        stageShred(QList<ProtectedItem>{*item}, {});
}

void DashboardView::stageShred(const QList<ProtectedItem>& items, const QStringList& paths) {
    m_protectedItemsToShred = items;
    m_itemsToShred = paths;
    m_showingShredConfirmation = true;
    emit shredStagingChanged();
}

void DashboardView::toggleSelection(const QString& id) {
    if (m_selectedItems.contains(id))
        m_selectedItems.remove(id);
    else
        m_selectedItems.insert(id);
    emit selectionChanged();
    refresh();
}

void DashboardView::deleteFilteredItems(const QList<int>& offsets) {
    QList<int> positions = offsets;
    std::sort(positions.begin(), positions.end());
    QStringList ids;
    for (const int position : positions) {
        const QList<ProtectedItem> items = filteredAndSortedItems();
        if (position >= 0 && position < items.size())
            ids << items.at(position).id;
    }
    for (const QString& id : ids)
        runItemAction(id, ItemAction::remove);
}

// ---------------------------------------------------------------------------------------------------------------
// Requests from the file manager

void DashboardView::handleFinderAction(const QVariantMap& userInfo) {
    const QVariant action = userInfo.value(QStringLiteral("action"));
    const QVariant path = userInfo.value(QStringLiteral("path"));
    if (action.typeId() != QMetaType::QString || path.typeId() != QMetaType::QString)
        return;
    if (action.toString() != QLatin1String("shred"))
        return;
    const QString target = path.toString();
    for (const auto& item : engineItems()) {
        if (item.originalPath == target) {
            stageShred(QList<ProtectedItem>{item}, {});
            return;
        }
    }
    stageShred({}, QStringList{target});
}
