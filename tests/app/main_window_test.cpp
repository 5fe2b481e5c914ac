// The main window on screens of several sizes, and the dark look it keeps on a light desktop theme.
#include "app/OstrevelApp.h"
#include "support/SeededItems.h"
#include "support/TestClock.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemListView.h"
#include "ui/design/Colors.h"

#include <QApplication>
#include <QMainWindow>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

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
    QList<ProtectedItem> items;
    for (int i = 0; i < 40; ++i)
        items << SeededItems::make(QStringLiteral("item %1.txt").arg(i, 2, 10, QLatin1Char('0')), i % 3 == 0);
    SeededItems::seed(items);
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    QMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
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
        settle();
        ASSERT_EQ(window->size(), c.size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return wholeRowsInView(dashboard) >= DashboardView::rowsKeptInView; }, 2000))
            << wholeRowsInView(dashboard) << " whole rows in view";
        if (c.blocksWhole)
            EXPECT_EQ(blocks->verticalScrollBar()->maximum(), 0);
        else
            EXPECT_GT(blocks->verticalScrollBar()->maximum(), 0) << "the blocks give way, not the list";
    }
}

// At 1280 x 720 the search field and the filter row (or, before any item, the note that filters will come) stay
// whole above the list, and the blocks above give way so that the list shows more than its last few rows; at the
// default size nothing gives way.
static void expectFiltersWholeAndRoomForTheList(int itemCount, const char* shown,
                                                const std::vector<std::pair<QSize, int>>& sizesAndRows) {
    QList<ProtectedItem> items;
    for (int i = 0; i < itemCount; ++i)
        items << SeededItems::make(QStringLiteral("item %1.txt").arg(i, 2, 10, QLatin1Char('0')), i % 3 == 0);
    SeededItems::seed(items);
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
