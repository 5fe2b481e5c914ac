// The main window on screens of several sizes, and the dark look it keeps on a light desktop theme.
#include "app/OstrevelApp.h"
#include "support/Await.h"
#include "support/SeededItems.h"
#include "support/TestClock.h"
#include "ui/dashboard/DashboardStatCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemListView.h"
#include "ui/design/Colors.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Rows of the list wholly in view.
int wholeRowsInView(DashboardView* dashboard) {
    ItemListView* list = dashboard->itemList();
    int rows = 0;
    for (FinderRowView* row : list->boundRows()) {
        if (row->isVisible() && list->viewport()->rect().contains(row->geometry()))
            ++rows;
    }
    return rows;
}

// `count` items, every third unlocked, stored before the app starts.
void seedItems(int count) {
    QList<ProtectedItem> items;
    for (int i = 0; i < count; ++i)
        items << SeededItems::make(QStringLiteral("item %1.txt").arg(i, 2, 10, QLatin1Char('0')), i % 3 == 0);
    SeededItems::seed(items);
}

} // namespace

TEST(MainWindow, FirstSizeIsTheDefaultOrTheScreenWhereThatIsSmaller) {
    struct Case {
        QSize available;
        QSize minimum;
        QSize expected;
    };
    const QSize minimum(1000, 500);
    const QSize titleBar(0, 40);
    const Case cases[] = {
        {{1920, 1048}, minimum, {1200, 900}}, {{1366, 736}, minimum, {1200, 696}}, {{1280, 720}, minimum, {1200, 680}},
        {{1152, 864}, minimum, {1152, 824}},  {{800, 450}, minimum, {1000, 500}}, // never below the minimum
    };
    for (const Case& c : cases)
        EXPECT_EQ(OstrevelApp::initialWindowSize(c.available, c.minimum, titleBar), c.expected)
            << c.available.width() << "x" << c.available.height();
    // Without a frame to allow for, the whole available size.
    EXPECT_EQ(OstrevelApp::initialWindowSize({1280, 688}, minimum), QSize(1200, 688));
}

// The window's minimum fits a 1280 x 720 screen, and at every height from there up the list shows at least four whole
// rows: the blocks above it give way first.
TEST(MainWindow, FitsASmallScreenWithRoomForRows) {
    seedItems(40);
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The window has been framed and kept on the screen (once, after it showed): the sizes below, taller than the test
    // screen, are not taken back.
    QTest::qWait(300);
    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(window->size(), OstrevelApp::initialWindowSize(screen->availableSize(), window->minimumSize(),
                                                             QSize(0, OstrevelApp::frameAllowance)));

    // Room left on a 1280 x 720 screen for a desktop panel and the window's title bar.
    const QSize minimum = window->minimumSize();
    EXPECT_LE(minimum.width(), 1280);
    EXPECT_LE(minimum.height(), 720 - 80);

    DashboardView* dashboard = app.dashboard();
    auto* blocks = dashboard->findChild<QScrollArea*>(QStringLiteral("upperBlocks"));
    ASSERT_NE(blocks, nullptr);
    struct Case {
        QSize size;
        bool blocksWhole; // the blocks above the list have all the height they ask for
    };
    const Case cases[] = {
        {minimum, false},
        {{1280, 720}, false},
        {{1366, 768}, false},
        {{1200, 900}, true}, // the default size: nothing gives way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        window->resize(c.size);
        // The platform answers the resize in its own time.
        ASSERT_TRUE(eventually([&] { return window->size() == c.size; }))
            << window->size().width() << "x" << window->size().height();
        settle();
        // The window is kept on the screen once, a moment after it shows; a size it took back is set again.
        const auto atSize = [&] {
            if (window->size() != c.size)
                window->resize(c.size);
            return window->size() == c.size;
        };
        ASSERT_TRUE(eventually([&] { return atSize() && wholeRowsInView(dashboard) >= DashboardView::rowsKeptInView; }))
            << wholeRowsInView(dashboard) << " whole rows in view";
        if (c.blocksWhole)
            EXPECT_TRUE(eventually([&] { return atSize() && blocks->verticalScrollBar()->maximum() == 0; }))
                << blocks->verticalScrollBar()->maximum();
        else
            EXPECT_GT(blocks->verticalScrollBar()->maximum(), 0) << "the blocks give way, not the list";
    }
}

// At 1280 x 720 the search field and the filter row (or, before any item, the note that filters will come) stay
// whole above the list, and the blocks above give way so that the list shows more than its last few rows; at the
// default size nothing gives way.
static void expectFiltersWholeAndRoomForTheList(int itemCount, const char* shown,
                                                const std::vector<std::pair<QSize, int>>& sizesAndRows) {
    seedItems(itemCount);
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(300); // the window has been framed and kept on the screen
    DashboardView* dashboard = app.dashboard();
    auto* blocks = dashboard->findChild<QScrollArea*>(QStringLiteral("upperBlocks"));
    auto* bar = dashboard->findChild<QWidget*>(QStringLiteral("searchFilterBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(blocks->isAncestorOf(bar)) << "the filters do not scroll away with the blocks";
    for (const auto& [size, rows] : sizesAndRows) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        window->resize(size);
        settle();
        ASSERT_EQ(window->size(), size);
        for (const QString& name : {QStringLiteral("searchField"), QString::fromLatin1(shown)}) {
            auto* part = bar->findChild<QWidget*>(name);
            ASSERT_NE(part, nullptr) << qPrintable(name);
            EXPECT_TRUE(part->isVisible()) << qPrintable(name);
            const QRect inDashboard(part->mapTo(dashboard, QPoint(0, 0)), part->size());
            EXPECT_TRUE(dashboard->rect().contains(inDashboard)) << qPrintable(name);
            EXPECT_TRUE(QRect(bar->mapTo(dashboard, QPoint(0, 0)), bar->size()).contains(inDashboard))
                << qPrintable(name) << " cut off";
        }
        if (rows > 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return wholeRowsInView(dashboard) >= rows; }, 2000))
                << wholeRowsInView(dashboard) << " whole rows in view";
            EXPECT_GT(blocks->verticalScrollBar()->maximum(), 0) << "the blocks gave way";
            // They give the list all they can before it drops below its preferred rows.
            if (wholeRowsInView(dashboard) < DashboardView::rowsPreferredInView)
                EXPECT_EQ(blocks->height(), blocks->minimumSizeHint().height());
        }
    }
    // The default size: nothing gives way.
    window->resize(OstrevelApp::defaultWidth, OstrevelApp::defaultHeight);
    settle();
    EXPECT_EQ(blocks->verticalScrollBar()->maximum(), 0);
}

TEST(MainWindow, OnASmallScreenTheFiltersStayWholeAndTheListHasItsRoom) {
    expectFiltersWholeAndRoomForTheList(
        40, "filterRow",
        {{{1280, 680}, DashboardView::rowsKeptInView}, {{1366, 728}, DashboardView::rowsKeptInView + 1}});
}

TEST(MainWindow, OnASmallScreenTheNoteThatFiltersWillComeStaysWhole) {
    expectFiltersWholeAndRoomForTheList(0, "filtersHint", {{{1280, 680}, 0}});
}

// The design is dark only: on a light desktop theme the colours taken from the palette are still the dark ones.
TEST(MainWindow, DarkPaletteOnALightDesktopTheme) {
    QApplication::setPalette(QApplication::style()->standardPalette()); // a light theme's palette
    ASSERT_GT(QApplication::palette().color(QPalette::Window).lightness(), 180);
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette, Colors::darkPalette());
    struct Case {
        const char* what;
        QColor color;
        bool light; // light on the dark surfaces (text, outlines), or dark (surfaces)
    };
    const Case cases[] = {
        {"background", Colors::background(), false},
        {"backgroundSecondary", Colors::backgroundSecondary(), false},
        {"modalBackground", Colors::modalBackground(), false},
        {"text", Colors::text(), true},
        {"textTertiary", Colors::textTertiary(), true},
        {"border", Colors::border(), true},
        {"divider", Colors::divider(), true},
        {"primary label", StandardColors::primary(), true},
    };
    for (const Case& c : cases) {
        if (c.light)
            EXPECT_GT(c.color.lightness(), 200) << c.what;
        else
            EXPECT_LT(c.color.lightness(), 80) << c.what;
    }
    // An outline stands out from the sheets' surface.
    EXPECT_NE(Colors::border().rgb(), Colors::bgPanel().rgb());
    EXPECT_GT(Colors::border().alpha(), 0);
    // Qt's own widgets (message boxes, the file chooser) draw dark too.
    EXPECT_LT(app.mainWindow()->palette().color(QPalette::Window).lightness(), 80);
}

// On a short window the statistics tiles turn compact and stay whole in view, each with its title, and so does the
// note under them that says the counts are of the filtered items; at the default size the tiles are whole-sized.
TEST(MainWindow, OnAShortWindowTheTilesKeepTheirTitlesAndTheFilteredNoteShows) {
    seedItems(10);
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    DashboardView* dashboard = app.dashboard();
    auto* blocks = dashboard->findChild<QScrollArea*>(QStringLiteral("upperBlocks"));
    auto* caption = dashboard->findChild<QLabel*>(QStringLiteral("statsCaption"));
    ASSERT_NE(blocks, nullptr);
    ASSERT_NE(caption, nullptr);
    const QList<DashboardStatCard*> cards = dashboard->findChildren<DashboardStatCard*>();
    ASSERT_EQ(cards.size(), 5);
    // From its top to its bottom in the part of the blocks in view.
    const auto inView = [&](QWidget* part) {
        const int top = part->mapTo(blocks->viewport(), QPoint(0, 0)).y();
        return top >= 0 && top + part->height() <= blocks->viewport()->height();
    };
    dashboard->setSearchText(QStringLiteral("item 0"));
    const QString note = QStringLiteral("Showing filtered results from 10 total items.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return caption->text() == note; }, 2000)) << caption->text().toStdString();

    struct Case {
        QSize size;
        bool compact;
    };
    const Case cases[] = {
        {{1200, 680}, true}, // the first size on a 1280 x 720 screen
        {{1280, 640}, true}, // a 1280 x 720 screen less a panel and a title bar
        {window->minimumSize(), true},
        {{1200, 900}, false}, // the default size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        window->resize(c.size);
        // The platform answers the resize in its own time.
        ASSERT_TRUE(eventually([&] { return window->size() == c.size; }))
            << window->size().width() << "x" << window->size().height();
        settle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return inView(caption); }, 2000))
            << "the filtered note is out of sight: at " << caption->mapTo(blocks->viewport(), QPoint(0, 0)).y() << "+"
            << caption->height() << " in " << blocks->viewport()->height() << ", blocks min "
            << blocks->minimumSizeHint().height() << " max " << blocks->maximumHeight();
        EXPECT_TRUE(caption->isVisible());
        // The tiles follow the room the view is given, and the layout gives them their height after. A moment after it
        // shows, the window is kept on the screen once (800 x 800 here), which may shrink it after a size was set: the
        // size is set again.
        EXPECT_TRUE(eventually([&] {
            if (window->size() != c.size)
                window->resize(c.size);
            return window->size() == c.size && std::all_of(cards.cbegin(), cards.cend(), [&](DashboardStatCard* card) {
                       return card->isCompact() == c.compact && card->height() >= card->sizeHint().height() &&
                              inView(card);
                   });
        }));
        for (DashboardStatCard* card : cards) {
            SCOPED_TRACE(card->objectName().toStdString());
            EXPECT_EQ(card->isCompact(), c.compact);
            EXPECT_TRUE(inView(card)) << "cut";
            // Given the height it asks for: the title is drawn, not cut off.
            EXPECT_GE(card->height(), card->sizeHint().height());
        }
        if (c.compact)
            EXPECT_LT(cards.first()->height(), DashboardStatCard::heightFor(false));
    }
}

// The blocks above the list never move sideways: at the sizes of a 1280 x 720 screen, with the blocks scrolled (their
// bar taking its width), every tile fits across, and the Auto-lock tile taking the focus from the keyboard leaves the
// row where it is.
TEST(MainWindow, TheTilesRowNeverScrollsSideways) {
    seedItems(10);
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    DashboardView* dashboard = app.dashboard();
    auto* blocks = dashboard->findChild<QScrollArea*>(QStringLiteral("upperBlocks"));
    ASSERT_NE(blocks, nullptr);
    auto* autoLock = dashboard->findChild<DashboardStatCard*>(QStringLiteral("autoLockCard"));
    ASSERT_NE(autoLock, nullptr);
    for (const QSize size : {QSize(1280, 640), QSize(1200, 680), window->minimumSize()}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        window->resize(size);
        ASSERT_TRUE(eventually([&] { return window->size() == size; }));
        settle();
        EXPECT_EQ(blocks->horizontalScrollBar()->maximum(), 0)
            << "content " << blocks->widget()->width() << " in " << blocks->viewport()->width();
        // The keyboard's way to the tile: the scroll area brings a focused block into view.
        window->activateWindow();
        autoLock->setFocus(Qt::TabFocusReason);
        blocks->ensureWidgetVisible(autoLock);
        settle();
        EXPECT_EQ(blocks->horizontalScrollBar()->value(), 0);
        const QRect tile(autoLock->mapTo(blocks->viewport(), QPoint(0, 0)), autoLock->size());
        EXPECT_LE(tile.right(), blocks->viewport()->width());
    }
}

// The drop area says what it is by its own name; its words are not read a second time. On a short window the blocks
// above the list give way and the drop area is out of view: a reader passes over it as over anything not on the
// screen; once the window is tall enough again it is read.
TEST(MainWindow, AReaderPassesOverTheDropAreaWhileItIsOutOfView) {
    seedItems(10);
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    DashboardView* dashboard = app.dashboard();
    auto* area = dashboard->findChild<QWidget*>(QStringLiteral("dropArea"));
    auto* words = dashboard->findChild<QWidget*>(QStringLiteral("dropText"));
    ASSERT_NE(area, nullptr);
    ASSERT_NE(words, nullptr);
    const auto state = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->state(); };
    EXPECT_TRUE(state(words).invisible);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(area)->text(QAccessible::Name), "Drop area");
    struct Case {
        QSize size;
        bool inView;
    };
    for (const Case& c : {Case{{1280, 640}, false}, Case{{1200, 900}, true}}) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        window->resize(c.size);
        ASSERT_TRUE(eventually([&] { return window->size() == c.size; }));
        settle();
        EXPECT_EQ(!area->visibleRegion().isEmpty(), c.inView);
        EXPECT_FALSE(state(area).invisible);
        EXPECT_EQ(state(area).offscreen, !c.inView);
        EXPECT_TRUE(state(words).invisible);
    }
}

// About is reached from the window itself, not only from the tray's popover (a desktop without a tray has none): the
// toolbar's last button opens it as a sheet over the window, and its OK closes it.
TEST(MainWindow, TheToolbarOpensAbout) {
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* about = window->findChild<QAbstractButton*>(QStringLiteral("aboutButton"));
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(about)->text(QAccessible::Name), "About Cobaltwren");
    about->click();
    QDialog* sheet = nullptr;
    ASSERT_TRUE(eventually([&] {
        sheet = nullptr;
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String("aboutSheet") && widget->isVisible())
                sheet = qobject_cast<QDialog*>(widget);
        return sheet != nullptr;
    }));
    EXPECT_TRUE(sheet->isModal() || sheet->windowModality() != Qt::NonModal);
    auto* ok = sheet->findChild<QAbstractButton*>(QStringLiteral("okButton"));
    ASSERT_NE(ok, nullptr);
    ok->click();
    EXPECT_TRUE(eventually([&] { return !sheet->isVisible(); }));
}
