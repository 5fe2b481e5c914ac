/*
 * Shows a model's rows with widgets for the rows in view and a few spares, instead of one per
 * item. Scrolling, resizing and model resets lead to layoutRows(), which releases widgets no
 * longer needed, binds one to each row in view and places them; changed data goes through
 * rowsChanged(), which moves nothing. m_bound holds the widgets in use by item id, m_pool the
 * hidden ones awaiting reuse. A row with the focus or state to hold stays bound out of view until
 * a later layout finds it free to go.
 */
#include "ui/dashboard/ItemListView.h"

#include "ui/dashboard/ItemListModel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

// The distance from the top of one row to the top of the next.
constexpr int kPitch = ItemListView::rowHeight + ItemListView::rowSpacing;
// Rows kept ready beyond those in view, for the next scroll.
constexpr int kSpareRows = 4;

// The list to assistive technology: its children are the rows in view, multi-selectable in selection mode.
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(ItemListView* list)
        : QAccessibleWidget(list, QAccessible::List) {}

    // Child indexes count from the first row in view, not from the start of the model: with rows
    // 10 to 15 showing, child 0 is row 10.
    int childCount() const override { return int(list()->rowsInView().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<FinderRowView*> rows = list()->rowsInView();
        return index >= 0 && index < rows.size() ? QAccessible::queryAccessibleInterface(rows.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        // An object that is no row, or a row out of view, gives -1.
        auto* row = child ? qobject_cast<FinderRowView*>(child->object()) : nullptr;
        return row ? int(list()->rowsInView().indexOf(row)) : -1;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (list()->model() && list()->model()->isInSelectionMode())
            state.multiSelectable = true;
        return state;
    }

private:
    ItemListView* list() const { return static_cast<ItemListView*>(widget()); }
};

// Returning null for other classes lets Qt go on looking for an interface elsewhere.
QAccessibleInterface* listFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("ItemListView"))
        if (auto* list = qobject_cast<ItemListView*>(object))
            return new ListAccessible(list);
    return nullptr;
}

} // namespace

ItemListView::ItemListView(ActionsFor actionsFor, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_actionsFor(std::move(actionsFor)) {
    // The static's initializer runs once per process, so the factory is installed once however
    // many lists are made.
    static const bool accessible = [] {
        QAccessible::installFactory(&listFactory);
        return true;
    }();
    (void)accessible;
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kPitch / 2);
    // A panel, not a text area: the rows' labels then draw in their window-text colours (a Base background would
    // make them use the Text role).
    viewport()->setBackgroundRole(QPalette::Window);
}

ItemListView::~ItemListView() {
    // Deletes the rows while the members that their events and signals reach still exist; left to
    // the base class, they would go later, with the viewport.
    clearRows();
}

void ItemListView::clearRows() {
    // Both containers are emptied before the deletion, so that anything it sets off finds no
    // pointer to a deleted row.
    const QList<FinderRowView*> rows = m_bound.values() + m_pool;
    m_bound.clear();
    m_pool.clear();
    qDeleteAll(rows);
}

void ItemListView::setModel(ItemListModel* model) {
    // The former model may live on, and its signals must no longer lay out this view.
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    if (!m_model)
        return;
    // The range comes first: setting it can pull the scroll value back, and the layout reads that
    // value.
    const auto structure = [this] {
        updateScrollRange();
        layoutRows();
    };
    connect(m_model, &QAbstractItemModel::modelReset, this, structure);
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                rowsChanged(topLeft.row(), bottomRight.row());
            });
    structure();
}

int ItemListView::rowTop(int row) const {
    // In viewport coordinates, so a row scrolled off the top gets a negative value.
    return verticalMargin + row * kPitch - verticalScrollBar()->value();
}

QList<FinderRowView*> ItemListView::rowsInView() const {
    QList<FinderRowView*> rows;
    if (!m_model)
        return rows;
    const auto [first, last] = visibleRange();
    for (int row = first; row <= last; ++row) {
        // A row that came into range but hasn't been laid out yet has no widget and is left out.
        if (FinderRowView* widget = m_bound.value(m_model->itemAt(row).id); widget && widget->isVisible())
            rows << widget;
    }
    return rows;
}

std::pair<int, int> ItemListView::visibleRange() const {
    const int count = m_model ? m_model->rowCount() : 0;
    // An empty range: loops from first to last run zero times, and last - first + 1 gives 0.
    if (count == 0)
        return {0, -1};
    // Negative while the top margin is in view, hence the clamps. For example, with a pitch of 50,
    // a top of 120 and a viewport 200 high, first is 120 / 50 = 2 and last is 319 / 50 = 6.
    const int top = verticalScrollBar()->value() - verticalMargin;
    const int first = std::clamp(top / kPitch, 0, count - 1);
    const int last = std::clamp((top + viewport()->height() - 1) / kPitch, 0, count - 1);
    return {first, last};
}

QSize ItemListView::viewportSizeHint() const {
    const int count = m_model ? m_model->rowCount() : 0;
    // The last row has no spacing below it: three rows take two margins, three heights and two
    // spacings.
    return {0, count > 0 ? 2 * verticalMargin + count * kPitch - rowSpacing : 0};
}

void ItemListView::updateScrollRange() {
    const int content = viewportSizeHint().height();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Content shorter than the viewport gives the range 0 to 0, not a negative end.
    bar->setRange(0, std::max(0, content - viewport()->height()));
}

void ItemListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    layoutRows();
}

void ItemListView::scrollContentsBy(int, int) {
    // The deltas aren't needed, since rowTop() places each row from the scroll bar's new value.
    layoutRows();
}

void ItemListView::scheduleLayout() {
    // Several requests before the event loop runs again become one layout. It is queued because
    // requests come from inside a row's own signal or a focus change, where the row shouldn't be
    // released yet.
    if (m_layoutQueued)
        return;
    m_layoutQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the layout, so that a request made during it queues another.
            m_layoutQueued = false;
            layoutRows();
        },
        Qt::QueuedConnection);
}

// Releasing a row hides it, which would take the focus from it, and rebinding it to another item
// would lose the state it holds.
bool ItemListView::mustKeep(FinderRowView* row) const {
    const QWidget* focus = QApplication::focusWidget();
    return row->holdsState() || (focus && (focus == row || row->isAncestorOf(focus)));
}

FinderRowView* ItemListView::focusedRow() const {
    for (FinderRowView* row : m_bound) {
        const QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == row || row->isAncestorOf(focus)))
            return row;
    }
    return nullptr;
}

// Needs a model, and an id that has no widget yet: a second insert would push the first widget out
// of m_bound. A pooled widget keeps its connections and event filter, so they are set up only for
// a new one.
FinderRowView* ItemListView::takeRow(const ProtectedItem& item) {
    const bool selectionMode = m_model->isInSelectionMode();
    const bool selected = m_model->isSelected(item.id);
    FinderRowView* row;
    if (!m_pool.isEmpty()) {
        row = m_pool.takeLast();
        row->rebind(item, m_actionsFor(item.id), selectionMode, selected);
    } else {
        row = new FinderRowView(item, m_actionsFor(item.id), selectionMode, selected, viewport());
        row->installEventFilter(this);
        connect(row, &FinderRowView::stateChanged, this, &ItemListView::scheduleLayout);
        // Reads the id when the signal comes, as the widget may have been rebound to another item
        // since.
        connect(row, &FinderRowView::deleteRequested, this, [this, row] { emit deleteRequested(row->item().id); });
    }
    m_bound.insert(item.id, row);
    return row;
}

void ItemListView::release(FinderRowView* row) {
    // Has to happen while the widget still carries the item it was bound under, because that id is
    // the key.
    m_bound.remove(row->item().id);
    if (row->holdsState()) {
        // Its item left the list: the row goes, and its sheets with it.
        row->hide();
        row->deleteLater();
        return;
    }
    if (row->isHovered()) {
        // Scrolled away from under the pointer.
        QEvent leave(QEvent::Leave);
        // Sent at once, so that the row doesn't take its hover state along to the next item it is
        // bound to.
        QApplication::sendEvent(row, &leave);
    }
    row->hide();
    m_pool.append(row);
}

void ItemListView::bind(FinderRowView* widget, const ProtectedItem& item) {
    const bool selectionMode = m_model->isInSelectionMode();
    const bool selected = m_model->isSelected(item.id);
    // Every scroll step comes through here for each bound row in view, so an unchanged row is
    // spared the update.
    if (!(widget->item() == item) || widget->isInSelectionMode() != selectionMode || widget->isSelected() != selected)
        widget->update(item, selectionMode, selected);
}

void ItemListView::layoutRows() {
    if (!m_model)
        return;
    const auto [first, last] = visibleRange();
    const int width = std::max(0, viewport()->width() - 2 * horizontalMargin);
    QHash<QString, int> inView;
    inView.reserve(last - first + 1);
    for (int row = first; row <= last; ++row)
        inView.insert(m_model->itemAt(row).id, row);

    // Rows bound to items out of view, or gone from the list, are released unless they must keep their state.
    QList<FinderRowView*> leaving;
    // Collected first and released afterwards, because release() removes entries from the map
    // being walked. A row that must be kept still goes once its item has left the model.
    for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it) {
        if (!inView.contains(it.key()) && (!mustKeep(it.value()) || m_model->rowOf(it.key()) < 0))
            leaving << it.value();
    }
    // Released before the loop below, so that takeRow() can reuse these widgets for the rows
    // coming into view.
    for (FinderRowView* row : std::as_const(leaving))
        release(row);

    for (int row = first; row <= last; ++row) {
        const ProtectedItem& item = m_model->itemAt(row);
        if (FinderRowView* widget = m_bound.value(item.id))
            bind(widget, item);
        else
            takeRow(item);
        // Looked up again, since takeRow() may just have added it.
        FinderRowView* widget = m_bound.value(item.id);
        widget->setGeometry(horizontalMargin, rowTop(row), width, rowHeight);
        widget->show();
    }
    // Kept rows out of view wait just outside it, where they still hold the focus.
    for (FinderRowView* widget : std::as_const(m_bound)) {
        if (inView.contains(widget->item().id))
            continue;
        // Can't be -1 here: widgets whose item left the model were released above.
        const int row = m_model->rowOf(widget->item().id);
        bind(widget, m_model->itemAt(row));
        // Above the viewport for an earlier row, below it for a later one, with the spacing as a
        // gap, so no part of it shows.
        const int y = row < first ? -rowHeight - rowSpacing : viewport()->height() + rowSpacing;
        widget->setGeometry(horizontalMargin, y, width, rowHeight);
        widget->show();
    }

    // With 10 rows in view, up to 14 spares stay. The oldest are deleted, while takeRow() takes
    // the newest.
    const int spare = (last - first + 1) + kSpareRows;
    while (m_pool.size() > spare)
        delete m_pool.takeFirst();
}

void ItemListView::rowsChanged(int first, int last) {
    // Only rows with a widget redraw; the others are bound afresh when they come into view.
    const auto [shownFirst, shownLast] = visibleRange();
    int bound = 0;
    // Walks only the overlap of the changed and the visible rows: a change of rows 0 to 99 with 20
    // to 29 in view looks at ten.
    for (int row = std::max(first, shownFirst); row <= std::min(last, shownLast); ++row) {
        const ProtectedItem& item = m_model->itemAt(row);
        if (FinderRowView* widget = m_bound.value(item.id)) {
            widget->update(item, m_model->isInSelectionMode(), m_model->isSelected(item.id));
            ++bound;
        }
    }
    // Every bound widget has been updated, so no kept row is left to look for.
    if (m_bound.size() == bound)
        return;
    // Kept rows out of view.
    for (FinderRowView* widget : std::as_const(m_bound)) {
        const int row = m_model->rowOf(widget->item().id);
        // Skips rows in view, which were dealt with above, and ids no longer in the model, whose
        // -1 lies below `first`.
        if (row >= first && row <= last && (row < shownFirst || row > shownLast))
            widget->update(m_model->itemAt(row), m_model->isInSelectionMode(), m_model->isSelected(widget->item().id));
    }
}

void ItemListView::scrollToRow(int row) {
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int top = verticalMargin + row * kPitch;
    // Scrolls by the least that shows the whole row with a margin: a row above the view lands at
    // its top, one below at its bottom, and one fully in view stays put.
    if (top - verticalMargin < bar->value())
        bar->setValue(top - verticalMargin);
    else if (top + rowHeight + verticalMargin > bar->value() + viewport()->height())
        bar->setValue(top + rowHeight + verticalMargin - viewport()->height());
}

void ItemListView::focusRow(int row, Qt::FocusReason reason) {
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    scrollToRow(row);
    // The row needs a widget before it can take the focus, and scrollToRow() lays nothing out when
    // the scroll value doesn't change.
    layoutRows();
    if (FinderRowView* widget = m_bound.value(m_model->itemAt(row).id))
        widget->setFocus(reason);
    // The row that lost the focus may now leave.
    scheduleLayout();
}

void ItemListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The keyboard arriving on the list goes on to a row, where the ring shows and the arrows work; a click on the
    // space between rows leaves it on the list.
    if (m_leaving || event->reason() == Qt::MouseFocusReason || !m_model || m_model->rowCount() == 0)
        return;
    // Remembered by id, so the focus returns to the same item after a new sort. If that item is no
    // longer shown, the first row in view takes it.
    int row = m_lastFocusedId.isEmpty() ? -1 : m_model->rowOf(m_lastFocusedId);
    if (row < 0)
        row = visibleRange().first;
    focusRow(row, event->reason());
}

bool ItemListView::focusNextPrevChild(bool next) {
    // From a row, Tab and Shift+Tab leave the list: through the list itself, so that the chain goes on from its place
    // rather than walking the rows.
    if (focusedRow()) {
        // While this is set, focusInEvent() doesn't pass the focus back to a row, which would trap
        // Tab inside the list.
        m_leaving = true;
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        const bool moved = QAbstractScrollArea::focusNextPrevChild(next);
        m_leaving = false;
        return moved;
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void ItemListView::keyPressEvent(QKeyEvent* event) {
    FinderRowView* current = focusedRow();
    const int count = m_model ? m_model->rowCount() : 0;
    // Tested before the modifiers, as the shortcut carries one and would otherwise go to the base
    // class below.
    if (event->matches(QKeySequence::SelectAll) && m_model && m_model->isInSelectionMode()) {
        emit selectAllRequested();
        return;
    }
    if (count == 0 || event->modifiers() != Qt::NoModifier) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (!current) {
        // The list itself has the focus (a click between rows): the arrows start at the rows in view.
        const auto [first, last] = visibleRange();
        switch (event->key()) {
        case Qt::Key_Down:
            focusRow(first, Qt::TabFocusReason);
            return;
        case Qt::Key_Up:
            focusRow(last, Qt::TabFocusReason);
            return;
        case Qt::Key_Home:
            focusRow(0, Qt::TabFocusReason);
            return;
        case Qt::Key_End:
            focusRow(count - 1, Qt::TabFocusReason);
            return;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
    }
    // The focused row may be a kept one out of view; the arrows then go on from its place in the
    // model, and focusRow() scrolls back there.
    const int row = m_model->rowOf(current->item().id);
    int target;
    switch (event->key()) {
    case Qt::Key_Up:
        target = row - 1;
        break;
    case Qt::Key_Down:
        target = row + 1;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = count - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // At either end the focus stays where it is: Up on row 0 aims at -1, which is clamped to 0.
    focusRow(std::clamp(target, 0, count - 1), Qt::OtherFocusReason);
}

bool ItemListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // A click needs no scroll (it would move the row from under the pointer); the focus coming back to a row
        // scrolled out of view does.
        auto* row = qobject_cast<FinderRowView*>(watched);
        // Clicks are recorded too, so that Tab later comes back to the row that was clicked.
        if (row)
            m_lastFocusedId = row->item().id;
        if (row && m_model && static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
            scrollToRow(m_model->rowOf(row->item().id));
    } else if (event->type() == QEvent::FocusOut) {
        // The layout runs later, when the focus has arrived at its new widget and mustKeep() can
        // judge by that.
        scheduleLayout();
    }
    // The events are only observed here; the row still receives them.
    return QAbstractScrollArea::eventFilter(watched, event);
}
