#pragma once

#include "ui/dashboard/FinderRowView.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>

#include <functional>

class ItemListModel;

// The dashboard's list: rows of one fixed height, of which only those in view (and any that must keep their state:
// an open sheet, menu or notice, or the keyboard focus) exist as FinderRowView widgets. Rows scrolled out of view
// are put back in a pool and bound to the items that come into view. Tab stops once on the list: the keyboard
// focus goes to a row (the one it left, else the first in view), the next Tab leaves the list. Up and Down move the
// focus from row to row, scrolling the focused row into view; on the list itself they start at the rows in view.
// In selection mode Space toggles the focused row and Ctrl+A asks for every listed item. Screen readers meet a list
// whose items are the rows in view.
class ItemListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int rowHeight = 60;
    static constexpr int rowSpacing = 8;
    static constexpr int verticalMargin = 8;
    static constexpr int horizontalMargin = 16;

    // The callbacks of the row showing the item with this id.
    using ActionsFor = std::function<FinderRowView::Actions(const QString& id)>;

    explicit ItemListView(ActionsFor actionsFor, QWidget* parent = nullptr);
    ~ItemListView() override;

    void setModel(ItemListModel* model);
    ItemListModel* model() const { return m_model; }

    // The row widget bound to the item, if the item is in view (or keeps its state).
    FinderRowView* rowFor(const QString& id) const { return m_bound.value(id); }
    // Every bound row widget, in no particular order.
    QList<FinderRowView*> boundRows() const { return m_bound.values(); }
    // The model rows in view, first and last (last < first when none).
    std::pair<int, int> visibleRange() const;
    // Scrolls so that the model row is whole in view.
    void scrollToRow(int row);
    // Deletes every row widget (their sheets close with them).
    void clearRows();
    // The rows in view, top to bottom.
    QList<FinderRowView*> rowsInView() const;

signals:
    // Delete or Backspace on the focused row.
    void deleteRequested(const QString& id);
    // Ctrl+A in selection mode.
    void selectAllRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize viewportSizeHint() const override;

private:
    int rowTop(int row) const;
    void updateScrollRange();
    void scheduleLayout();
    void layoutRows();
    // Shows the model's current state of the item on its widget, if it differs.
    void bind(FinderRowView* widget, const ProtectedItem& item);
    void rowsChanged(int first, int last);
    FinderRowView* takeRow(const ProtectedItem& item);
    void release(FinderRowView* row);
    bool mustKeep(FinderRowView* row) const;
    FinderRowView* focusedRow() const;
    // Gives the keyboard focus to the row of model row `row` (scrolled into view), if it exists.
    void focusRow(int row, Qt::FocusReason reason);

    ActionsFor m_actionsFor;
    ItemListModel* m_model = nullptr;
    QHash<QString, FinderRowView*> m_bound; // by item id
    QList<FinderRowView*> m_pool;
    bool m_layoutQueued = false;
    // The item whose row last had the keyboard focus.
    QString m_lastFocusedId;
    // The focus is passing through the list itself on its way out: it stays there.
    bool m_leaving = false;
};
