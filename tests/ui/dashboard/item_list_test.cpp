#include "support/EngineFixture.h"
#include "support/SeededItems.h"
#include "support/TestPasswords.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/ActionButton.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemListModel.h"
#include "ui/dashboard/ItemListView.h"
#include "ui/design/Colors.h"
#include "ui/design/StatusViews.h"

#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace EngineFixture;

namespace {

constexpr int kPitch = ItemListView::rowHeight + ItemListView::rowSpacing;

ProtectedItem record(int number, bool mounted = false) {
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = QStringLiteral("item %1.txt").arg(number, 4, 10, QLatin1Char('0'));
    item.originalPath = TestEnvironment::home() + "/list/" + item.originalName;
    item.isMounted = mounted;
    return item;
}

QList<ProtectedItem> records(int count) {
    QList<ProtectedItem> items;
    for (int i = 0; i < count; ++i)
        items << record(i, i % 3 == 0);
    return items;
}

// The rows on screen, top to bottom: for each, the name its widget shows.
QStringList shownNames(ItemListView* view) {
    QList<FinderRowView*> rows;
    for (FinderRowView* row : view->boundRows()) {
        if (row->isVisible() && view->viewport()->rect().intersects(row->geometry()))
            rows << row;
    }
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    QStringList names;
    for (FinderRowView* row : rows)
        names << row->findChild<QLabel*>("nameLabel")->accessibleName();
    return names;
}

QStringList modelNames(const QList<ProtectedItem>& items, int first, int last) {
    QStringList names;
    for (int row = first; row <= last; ++row)
        names << items.at(row).originalName;
    return names;
}

// The list on its own, over a model filled by the test.
class ItemListTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        view = new ItemListView([this](const QString& id) {
            FinderRowView::Actions actions;
            actions.onToggleLock = [this, id] { toggled << id; };
            actions.onShred = [](std::optional<PathObjects>) {};
            return actions;
        });
        view->setModel(&model);
        window.setCentralWidget(view);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override {
        WindowTest::TearDown();
        delete window.takeCentralWidget(); // before the model goes
    }

    // The most row widgets that may exist: those that fit in the viewport, one cut at each end, and the spares.
    int widgetBound() const { return view->viewport()->height() / kPitch + 2 + 4; }

    ItemListModel model;
    ItemListView* view = nullptr;
    QStringList toggled;
};

class DashboardListTest : public WindowTest {
protected:
    DashboardView* show() {
        dashboard = new DashboardView;
        window.setCentralWidget(dashboard);
        // Tall enough for every seeded row below the toolbar and the statistic cards.
        window.resize(1200, 1400);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return dashboard;
    }

    // Lets the dashboard's queued redraw run.
    static void redraw() { QCoreApplication::processEvents(); }

    ItemListView* list() const { return dashboard->itemList(); }

    DashboardView* dashboard = nullptr;
};

} // namespace

TEST_F(ItemListTest, ManyItemsMakeWidgetsOnlyForTheRowsInView) {
    const QList<ProtectedItem> items = records(2000);
    model.setItems(items);
    QApplication::processEvents();
    const auto [first, last] = view->visibleRange();
    EXPECT_EQ(first, 0);
    EXPECT_GE(last, 5);
    EXPECT_EQ(shownNames(view), modelNames(items, first, last));
    EXPECT_LE(view->findChildren<FinderRowView*>().size(), widgetBound());
    // The scroll range covers every row.
    EXPECT_EQ(view->verticalScrollBar()->maximum() + view->viewport()->height(),
              2 * ItemListView::verticalMargin + 2000 * kPitch - ItemListView::rowSpacing);
    for (FinderRowView* row : view->boundRows()) {
        // The list is a panel: the name draws in its own colour, not the text-area colour of the palette.
        auto* name = row->findChild<QLabel*>("nameLabel");
        EXPECT_EQ(name->palette().color(name->foregroundRole()), Colors::textPrimary());
        const int at = model.rowOf(row->item().id);
        EXPECT_EQ(row->accessibleName(),
                  items.at(at).originalName + (items.at(at).isMounted ? ", unlocked" : ", locked"));
    }
}

TEST_F(ItemListTest, ScrollingShowsTheRightItemsWithRecycledWidgets) {
    const QList<ProtectedItem> items = records(2000);
    model.setItems(items);
    QApplication::processEvents();
    QScrollBar* bar = view->verticalScrollBar();
    QSet<FinderRowView*> made;
    for (const int value : {kPitch * 3 + 20, bar->maximum() / 2, bar->maximum() / 2 + kPitch, bar->maximum(), 0}) {
        SCOPED_TRACE(value);
        bar->setValue(value);
        const auto [first, last] = view->visibleRange();
        EXPECT_EQ(first, std::max(0, (value - ItemListView::verticalMargin) / kPitch));
        EXPECT_EQ(shownNames(view), modelNames(items, first, last));
        // Each row sits where its position says, and shows its own item's state.
        for (FinderRowView* row : view->boundRows()) {
            const int at = model.rowOf(row->item().id);
            EXPECT_EQ(row->y(), ItemListView::verticalMargin + at * kPitch - value);
            EXPECT_EQ(row->findChild<StatusBadge*>("statusBadge")->text(),
                      items.at(at).isMounted ? "Unlocked" : "Locked");
        }
        EXPECT_LE(view->findChildren<FinderRowView*>().size(), widgetBound());
        for (FinderRowView* row : view->findChildren<FinderRowView*>())
            made << row;
    }
    // Scrolling the whole list reuses a handful of widgets rather than making new ones.
    EXPECT_LE(made.size(), 2 * widgetBound());

    // A recycled row takes its new item's callbacks.
    bar->setValue(bar->maximum());
    FinderRowView* lastRow = view->rowFor(items.last().id);
    ASSERT_NE(lastRow, nullptr);
    std::unique_ptr<QMenu> menu(lastRow->buildContextMenu());
    for (QAction* action : menu->actions()) {
        if (action->text().endsWith("Item"))
            action->trigger();
    }
    EXPECT_EQ(toggled, QStringList({items.last().id}));
}

TEST_F(ItemListTest, ChangesReachOnlyTheRowsThatChanged) {
    QList<ProtectedItem> items = records(200);
    model.setItems(items);
    QApplication::processEvents();
    QHash<QString, FinderRowView*> before;
    for (FinderRowView* row : view->boundRows())
        before.insert(row->item().id, row);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // One item unlocked, then busy: that row only.
    items[2].isMounted = !items[2].isMounted;
    model.setItems(items);
    items[2].isProcessing = true;
    model.setItems(items);
    ASSERT_EQ(changed.size(), 2);
    for (const auto& signal : changed) {
        EXPECT_EQ(signal.at(0).toModelIndex().row(), 2);
        EXPECT_EQ(signal.at(1).toModelIndex().row(), 2);
    }
    FinderRowView* row = view->rowFor(items[2].id);
    EXPECT_EQ(row, before.value(items[2].id));
    EXPECT_EQ(row->findChild<StatusBadge*>("statusBadge")->text(), items[2].isMounted ? "Unlocked" : "Locked");
    EXPECT_TRUE(row->findChild<QWidget*>("busyIndicator")->isVisible());
    EXPECT_EQ(reset.size(), 0);

    // An item gone and one come: the list is taken anew, and the rows still in view keep their widgets.
    changed.clear();
    items.removeAt(1);
    items.insert(4, record(9999));
    model.setItems(items);
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(model.items(), items);
    int kept = 0;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (model.rowOf(it.key()) >= 0 && view->rowFor(it.key())) {
            EXPECT_EQ(view->rowFor(it.key()), it.value());
            ++kept;
        }
    }
    EXPECT_GE(kept, 3);
    EXPECT_EQ(view->rowFor(items[1].id)->item(), items[1]);
    EXPECT_EQ(shownNames(view), modelNames(items, view->visibleRange().first, view->visibleRange().second));

    // A new order shows the right rows.
    std::reverse(items.begin(), items.end());
    model.setItems(items);
    EXPECT_EQ(reset.size(), 2);
    EXPECT_EQ(model.items(), items);
    EXPECT_EQ(shownNames(view), modelNames(items, view->visibleRange().first, view->visibleRange().second));

    // Selection: one row's mark, then every row when the mode changes.
    changed.clear();
    model.setSelection(false, {items[3].id});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 3);
    model.setSelection(true, {items[3].id});
    EXPECT_TRUE(view->rowFor(items[3].id)->findChild<QAbstractButton*>("selectionCheckbox")->isChecked());
    EXPECT_TRUE(view->rowFor(items[0].id)->findChild<QWidget*>("selectionCheckbox")->isVisible());
}

// Rows with an open sheet, or the keyboard focus, stay with their item while scrolled away; a sheet closes when
// its item leaves the list.
TEST_F(ItemListTest, RowsThatHoldStateStayBound) {
    QList<ProtectedItem> items = records(500);
    model.setItems(items);
    QApplication::processEvents();
    FinderRowView* first = view->rowFor(items[0].id);
    ASSERT_NE(first, nullptr);
    hover(first);
    QTest::mouseClick(first->findChild<ActionButton*>("shredButton"), Qt::LeftButton);
    ASSERT_NE(waitForSheet("deleteConfirmationSheet"), nullptr);

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(view->rowFor(items[0].id), first);
    EXPECT_TRUE(first->showingDeleteConfirmation());
    EXPECT_FALSE(view->viewport()->rect().intersects(first->geometry()));
    EXPECT_EQ(shownNames(view), modelNames(items, view->visibleRange().first, view->visibleRange().second));

    // Its item filtered out: the row goes, and its sheet with it.
    QPointer<FinderRowView> gone(first);
    items.removeFirst();
    model.setItems(items);
    EXPECT_EQ(view->rowFor(gone ? gone->item().id : QString()), nullptr);
    EXPECT_TRUE(eventually([&] { return !gone && openSheet("deleteConfirmationSheet") == nullptr; }));
}

// Tab stops once on the list and puts the keyboard on a row (the ring shows there), the arrows go on from that row,
// and the next Tab, or Shift+Tab, leaves the list.
TEST_F(ItemListTest, TabGivesTheFocusToARowAndTheArrowsGoOnFromIt) {
    const QList<ProtectedItem> items = records(40);
    model.setItems(items);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* before = new QLineEdit;
    before->setObjectName("before");
    auto* after = new QLineEdit;
    after->setObjectName("after");
    window.takeCentralWidget();
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    window.setCentralWidget(page);
    page->show();
    QApplication::processEvents();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto focusedRow = [] { return qobject_cast<FinderRowView*>(QApplication::focusWidget()); };

    before->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_NE(focusedRow(), nullptr) << qPrintable(QApplication::focusWidget()->objectName());
    EXPECT_EQ(focusedRow()->item().id, items[0].id);
    const QImage ring = focusedRow()->grab().toImage();
    EXPECT_GT(qGray(ring.pixel(1, ring.height() / 2)), 200); // the focus ring, drawn white at the row's edge
    QTest::keyClick(focusedRow(), Qt::Key_Down);
    QTest::keyClick(focusedRow(), Qt::Key_Down);
    ASSERT_NE(focusedRow(), nullptr);
    EXPECT_EQ(focusedRow()->item().id, items[2].id);

    QTest::keyClick(focusedRow(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    // Back into the list: the row it left.
    QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_NE(focusedRow(), nullptr);
    EXPECT_EQ(focusedRow()->item().id, items[2].id);
    QTest::keyClick(focusedRow(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);

    // A click between rows leaves the keyboard on the list; Down starts at the first row in view.
    view->verticalScrollBar()->setValue(ItemListView::verticalMargin + 3 * kPitch);
    QApplication::processEvents();
    ASSERT_EQ(view->visibleRange().first, 3);
    view->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(focusedRow(), nullptr);
    QTest::keyClick(view, Qt::Key_Down);
    ASSERT_NE(focusedRow(), nullptr);
    EXPECT_EQ(focusedRow()->item().id, items[3].id);
}

TEST_F(ItemListTest, UpAndDownMoveTheFocusAndScrollToIt) {
    const QList<ProtectedItem> items = records(300);
    model.setItems(items);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    FinderRowView* top = view->rowFor(items[0].id);
    QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(300, 30));
    ASSERT_TRUE(top->hasFocus());

    const int steps = view->viewport()->height() / kPitch + 5; // past the bottom of the view
    for (int i = 0; i < steps; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    auto* focused = qobject_cast<FinderRowView*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->item().id, items[steps].id);
    EXPECT_TRUE(view->viewport()->rect().contains(focused->geometry())) << focused->y();

    QTest::keyClick(focused, Qt::Key_Up);
    EXPECT_EQ(qobject_cast<FinderRowView*>(QApplication::focusWidget())->item().id, items[steps - 1].id);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    focused = qobject_cast<FinderRowView*>(QApplication::focusWidget());
    EXPECT_EQ(focused->item().id, items.last().id);
    EXPECT_TRUE(view->viewport()->rect().contains(focused->geometry()));

    // Scrolled away by the bar, the focused row keeps the focus; Delete still names its item.
    QSignalSpy deletes(view, &ItemListView::deleteRequested);
    view->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), focused);
    QTest::keyClick(focused, Qt::Key_Delete);
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.at(0).at(0).toString(), items.last().id);
    EXPECT_LE(view->findChildren<FinderRowView*>().size(), widgetBound() + 1);
}

TEST_F(DashboardListTest, AKeystrokeInTheSearchShowsTheMatchingRows) {
    QList<ProtectedItem> seeded;
    for (const char* name : {"Budget.xlsx", "notes.txt", "Photos", "report Q1.pdf", "Report Q2.pdf", "taxes.pdf"})
        seeded << SeededItems::make(name);
    SeededItems::seed(seeded);
    show();
    auto* field = dashboard->findChild<QLineEdit*>("searchField");
    QTest::keyClick(field, 'p');
    redraw();
    EXPECT_EQ(shownNames(list()), QStringList({"Photos", "report Q1.pdf", "Report Q2.pdf", "taxes.pdf"}));
    QTest::keyClick(field, 'o');
    redraw();
    EXPECT_EQ(shownNames(list()), QStringList({"report Q1.pdf", "Report Q2.pdf"}));
    QTest::keyClick(field, 'x');
    redraw();
    EXPECT_EQ(dashboard->findChild<QStackedWidget*>("itemRegion")->currentWidget()->objectName(), "noResultsView");
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(field, Qt::Key_Backspace);
    redraw();
    EXPECT_EQ(shownNames(list()),
              QStringList({"Budget.xlsx", "notes.txt", "Photos", "report Q1.pdf", "Report Q2.pdf", "taxes.pdf"}));
}

// Many changes in one turn of the event loop give one redraw.
TEST_F(DashboardListTest, ChangesInOneTurnRedrawOnce) {
    SeededItems::seed({SeededItems::make("a.txt", true), SeededItems::make("b.txt")});
    show();
    QSignalSpy reset(dashboard->itemListModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(dashboard->itemListModel(), &QAbstractItemModel::dataChanged);
    dashboard->setSearchText("a");
    dashboard->setSearchText("b");
    dashboard->setSortOption(FilterOptions::SortOption::status);
    dashboard->setSearchText("");
    EXPECT_EQ(reset.size() + changed.size(), 0);
    redraw();
    // The last state only: both items, the unlocked one last; no trace of the searches in between.
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(shownNames(list()), QStringList({"b.txt", "a.txt"}));
}

// A real unlock changes the engine's list several times (busy, then unlocked, then idle): each reaches the item's
// own row only.
TEST_F(DashboardListTest, AnUnlockRedrawsOnlyItsRow) {
    QList<ProtectedItem> seeded;
    for (int i = 0; i < 30; ++i)
        seeded << SeededItems::make(QStringLiteral("seeded %1.txt").arg(i, 2, 10, QLatin1Char('0')));
    SeededItems::seed(seeded);
    const QString file = TestEnvironment::home() + "/work/a-first.txt";
    TestEnvironment::writeFile(file, "content");
    const ProtectedItem item = protect(file, kPassword);
    show();
    ASSERT_EQ(dashboard->itemListModel()->rowOf(item.id), 0);
    QHash<QString, FinderRowView*> widgets;
    for (FinderRowView* row : list()->boundRows())
        widgets.insert(row->item().id, row);
    ASSERT_GE(widgets.size(), 3);
    QSignalSpy changed(dashboard->itemListModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(dashboard->itemListModel(), &QAbstractItemModel::modelReset);

    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    redraw();
    EXPECT_TRUE(dashboard->rowFor(item.id)->item().isMounted);
    EXPECT_EQ(dashboard->rowFor(item.id)->findChild<StatusBadge*>("statusBadge")->text(), "Unlocked");
    EXPECT_EQ(reset.size(), 0);
    ASSERT_FALSE(changed.isEmpty());
    for (const auto& signal : changed) {
        EXPECT_EQ(signal.at(0).toModelIndex().row(), 0);
        EXPECT_EQ(signal.at(1).toModelIndex().row(), 0);
    }
    for (auto it = widgets.cbegin(); it != widgets.cend(); ++it)
        EXPECT_EQ(dashboard->rowFor(it.key()), it.value());
}
