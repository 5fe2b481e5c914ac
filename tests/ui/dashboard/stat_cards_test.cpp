/*
 * Checks the dashboard's stat tiles: four figures counted from the item list and one tile for the
 * auto-lock setting. The count test seeds items, sets filters on the dashboard, lets the event
 * loop run and reads the tiles; the auto-lock test changes the shared manager and reads the tile
 * at once, with no event loop in between. Taps and accessibility are checked in the dashboard,
 * while values, sizes and the hover animation use tiles built on their own.
 */
#include "DashboardWindowTest.h"
#include "services/AutoLockManager.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeFileDialogs.h"
#include "support/SeededItems.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/DashboardStatCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/ItemFiltering.h"

#include <QAccessible>
#include <QLabel>
#include <QLocale>

namespace {

class StatCardsTest : public DashboardWindowTest {
protected:
    void show() { showDashboard(); }

    // Runs the events already queued. Filter changes reach the tiles this way, so counts() is read
    // after it.
    static void redraw() { QCoreApplication::processEvents(); }

    DashboardStatCard* card(const QString& name) const { return dashboard->findChild<DashboardStatCard*>(name); }

    // The four figures as shown text, in the same order as Case::expected in the test below, so
    // the two lists can be compared directly.
    QStringList counts() const {
        QStringList values;
        for (const char* name :
             {"protectedItemsCard", "currentlyUnlockedCard", "touchIDProtectedCard", "passwordProtectedCard"})
            values << card(name)->value();
        return values;
    }
};

} // namespace

TEST_F(StatCardsTest, CountsComeFromTheFilteredListOnlyWhileAFilterIsOn) {
    using namespace FilterOptions;
    // Judged by the counts below, the flags after a name mean unlocked, fingerprint and folder. So
    // beta and delta are unlocked, beta and Gamma use a fingerprint, and Gamma is the one folder:
    // 5 items, 2 unlocked, 2 fingerprint, 3 password.
    SeededItems::seed({SeededItems::make("Alpha report.pdf"), SeededItems::make("beta report.txt", true, true),
                       SeededItems::make("Gamma", false, true, true), SeededItems::make("delta notes.txt", true),
                       SeededItems::make("Epsilon.png")});
    show();

    struct Case {
        const char* what;
        ItemFilterState state;
        QStringList expected; // protected, unlocked, fingerprint, password
    };
    ItemFilterState search;
    // Upper case on purpose: it has to find "Alpha report.pdf" and "beta report.txt", so the match
    // ignores case.
    search.searchText = "REPORT";
    ItemFilterState unlocked;
    unlocked.statusFilter = StatusFilter::unlocked;
    ItemFilterState sorted;
    sorted.sortOption = SortOption::status;
    ItemFilterState nothing;
    nothing.searchText = "zzz";
    ItemFilterState folders;
    folders.typeFilter = TypeFilter::folders;
    // The search row, traced: Alpha and beta match, beta is the unlocked one and the fingerprint
    // one, Alpha is left for password, giving 2, 1, 1, 1. Sorting alone gives the same figures as
    // no filter.
    const Case cases[] = {
        {"no filter", {}, {"5", "2", "2", "3"}},           {"search", search, {"2", "1", "1", "1"}},
        {"status filter", unlocked, {"2", "2", "1", "1"}}, {"type filter", folders, {"1", "0", "1", "0"}},
        {"sort order only", sorted, {"5", "2", "2", "3"}}, {"nothing matches", nothing, {"0", "0", "0", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets all five values, so nothing is left over from the case before.
        dashboard->setSearchText(c.state.searchText);
        dashboard->setStatusFilter(c.state.statusFilter);
        dashboard->setAuthFilter(c.state.authFilter);
        dashboard->setTypeFilter(c.state.typeFilter);
        dashboard->setSortOption(c.state.sortOption);
        // However many changes came in, one redraw makes one filter pass for the list, the cards and the caption.
        const qint64 passes = ItemOrder::passCount();
        redraw();
        EXPECT_EQ(ItemOrder::passCount() - passes, 1);
        EXPECT_EQ(counts(), c.expected);
        // Each item counts as either fingerprint or password, so the two add up to the protected
        // figure, as in 2 + 3 = 5.
        EXPECT_EQ(counts().at(2).toInt() + counts().at(3).toInt(), counts().at(0).toInt());
    }
    // The last case is still set, with no item matching. The caption therefore has its filtered
    // wording, and its 5 is the whole list rather than the 0 matches; a case without a filter at
    // the end of the table would break this.
    EXPECT_EQ(dashboard->findChild<QLabel*>("statsCaption")->text(), "Showing filtered results from 5 total items.");
}

TEST_F(StatCardsTest, TheAutoLockTileFollowsTheManager) {
    show();
    // One manager for the whole process, so the test sets both the switch and the interval itself
    // instead of relying on what an earlier test left.
    auto& autoLock = AutoLockManager::shared();
    DashboardStatCard* tile = card("autoLockCard");
    autoLock.setAutoLockEnabled(false);
    // An interval is set while auto-lock is off: the tile must say "Disabled" and not 30 minutes.
    autoLock.updateAutoLockInterval(30);
    EXPECT_EQ(dashboard->getAutoLockStatus(), "Disabled");
    EXPECT_EQ(tile->value(), "Disabled");

    EXPECT_EQ(tile->accessibleName(), "Auto-lock: Disabled");

    // Words, not a code in brackets: shown short, spoken whole.
    autoLock.setAutoLockEnabled(true);
    struct Case {
        qint64 minutes;
        const char* shown;
        const char* spoken;
    };
    // Picked around the turns in the wording: singular at 1, the change to hours between 59 and
    // 60, and a zero remainder left out at 60 and 120. 125 is 2 x 60 + 5, so "2 h 5 min".
    const Case cases[] = {
        {1, "1 min", "after 1 minute of inactivity"},
        {5, "5 min", "after 5 minutes of inactivity"},
        {59, "59 min", "after 59 minutes of inactivity"},
        {60, "1 h", "after 1 hour of inactivity"},
        {61, "1 h 1 min", "after 1 hour 1 minute of inactivity"},
        {90, "1 h 30 min", "after 1 hour 30 minutes of inactivity"},
        {120, "2 h", "after 2 hours of inactivity"},
        {125, "2 h 5 min", "after 2 hours 5 minutes of inactivity"},
    };
    for (const Case& c : cases) {
        autoLock.updateAutoLockInterval(c.minutes);
        EXPECT_EQ(dashboard->getAutoLockStatus(), c.shown) << c.minutes;
        EXPECT_EQ(tile->value(), c.shown) << c.minutes; // redrawn on the change itself
        EXPECT_EQ(tile->accessibleName(), QString("Auto-lock: ") + c.spoken);
    }
    // The interval is still 125 here, and switching off has to hide it again.
    autoLock.setAutoLockEnabled(false);
    EXPECT_EQ(tile->value(), "Disabled");
    EXPECT_EQ(tile->accessibleName(), "Auto-lock: Disabled");
}

TEST_F(StatCardsTest, OnlyTheAutoLockTileTakesATapAndOpensTheSettings) {
    SeededItems::seed({SeededItems::make("one.txt")});
    show();
    for (const char* name :
         {"protectedItemsCard", "currentlyUnlockedCard", "touchIDProtectedCard", "passwordProtectedCard"}) {
        DashboardStatCard* tile = card(name);
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
        EXPECT_FALSE(dashboard->showingSettings()) << name;
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(tile);
        // A figure with its caption: static text to the screen reader, nothing to press, no stop of the keyboard.
        EXPECT_EQ(a11y->role(), QAccessible::StaticText) << name;
        EXPECT_EQ(a11y->childCount(), 0);
        EXPECT_FALSE(a11y->state().focusable) << name;
        EXPECT_EQ(tile->focusPolicy(), Qt::NoFocus) << name;
        // Qt allows an accessible object to have no action interface at all, which is fine for a
        // figure; if there is one, it must offer nothing.
        if (QAccessibleActionInterface* actions = a11y->actionInterface()) {
            EXPECT_TRUE(actions->actionNames().isEmpty()) << name;
        }
    }
    EXPECT_EQ(card("protectedItemsCard")->accessibleName(), "Protected Items: 1");
    // Asked through the accessible interface as well, since that is what a screen reader reads,
    // not the widget's property.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card("protectedItemsCard"))->text(QAccessible::Name),
              "Protected Items: 1");

    DashboardStatCard* autoLock = card("autoLockCard");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(autoLock)->role(), QAccessible::Button);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(autoLock)->state().focusable);
    // Tab meets the auto-lock tile and none of the four figures.
    for (QWidget* next = autoLock->nextInFocusChain(); next != autoLock; next = next->nextInFocusChain())
        EXPECT_FALSE(qobject_cast<DashboardStatCard*>(next) && (next->focusPolicy() & Qt::TabFocus))
            << qPrintable(next->objectName());
    QTest::mouseClick(autoLock, Qt::LeftButton, {}, autoLock->gearRect().center().toPoint());
    EXPECT_TRUE(dashboard->showingSettings());

    // The gear is part of the tile: a click there runs the tile's tap, never the settings tap.
    int taps = 0;
    int settingsTaps = 0;
    // The counters are declared before the tile, so they outlive the lambdas that refer to them.
    std::unique_ptr<DashboardStatCard> standalone(DashboardStatCard::autoLock(
        "(5m)", [&] { ++taps; }, [&] { ++settingsTaps; }));
    // Without a parent there is no layout to size the tile, so it gets its own hint before the
    // gear and card rectangles are used as click targets.
    standalone->resize(standalone->sizeHint());
    standalone->show();
    QTest::mouseClick(standalone.get(), Qt::LeftButton, {}, standalone->gearRect().center().toPoint());
    QTest::mouseClick(standalone.get(), Qt::LeftButton, {}, standalone->cardRect().center());
    // One tap from the gear and one from the middle of the card.
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(settingsTaps, 0);
}

TEST_F(StatCardsTest, ValuesSizesAndTheHoverLift) {
    // Counts in plain decimal whatever the locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::unique_ptr<DashboardStatCard> big(DashboardStatCard::protectedItems(1234));
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(big->value(), "1234");
    EXPECT_EQ(big->accessibleName(), "Protected Items: 1234");
    std::unique_ptr<DashboardStatCard> zero(DashboardStatCard::currentlyUnlocked(0));
    EXPECT_EQ(zero->value(), "0");

    // Never smaller than 180 x 100 inside the shadow margin; a short value does not shrink a tile, a long one widens
    // it.
    const QSize margin(2 * DashboardStatCard::shadowMargin, 2 * DashboardStatCard::shadowMargin);
    std::unique_ptr<DashboardStatCard> empty(DashboardStatCard::autoLock(""));
    const QSize panel = empty->minimumSizeHint() - margin;
    EXPECT_GE(panel.width(), DashboardStatCard::minimumCardWidth);
    EXPECT_GE(panel.height(), DashboardStatCard::minimumCardHeight);
    std::unique_ptr<DashboardStatCard> short_(DashboardStatCard::autoLock("(5m)"));
    // Both texts fit within the minimum, so they must ask for exactly the same size.
    EXPECT_EQ(short_->minimumSizeHint(), empty->minimumSizeHint());
    std::unique_ptr<DashboardStatCard> wide(
        DashboardStatCard::autoLock("a status text far longer than the tile's minimum width"));
    EXPECT_GT(wide->minimumSizeHint().width(), empty->minimumSizeHint().width());

    // A tile with a tap lifts under the pointer, over 0.15 s, and settles back; a figure without one stays as it is.
    std::unique_ptr<DashboardStatCard> tappable(DashboardStatCard::autoLock("(5m)", [] {}));
    for (DashboardStatCard* tile : {zero.get(), tappable.get()}) {
        SCOPED_TRACE(tile->title().toStdString());
        tile->resize(tile->sizeHint());
        tile->show();
        hover(tile, {tile->width() / 2.0, tile->height() / 2.0});
        if (!tile->hasTap()) {
            EXPECT_FALSE(tile->isHovered());
            // Expected to time out: 300 ms is twice the animation's length, so a lift that started
            // by mistake would show.
            EXPECT_FALSE(QTest::qWaitFor([&] { return tile->hoverProgress() > 0.0; }, 300));
            continue;
        }
        EXPECT_TRUE(tile->isHovered());
        // The hovered flag flips at once but the progress has to travel, so it can't be at its end
        // yet.
        EXPECT_LT(tile->hoverProgress(), 1.0);
        // The exact comparison means the animation must land on its end value. The 1000 ms is room
        // for a slow machine, not the expected time.
        EXPECT_TRUE(QTest::qWaitFor([&] { return tile->hoverProgress() == 1.0; }, 1000));
        // Sent by hand and delivered before sendEvent returns, so the flag can be checked on the
        // next line.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(tile, &leave);
        EXPECT_FALSE(tile->isHovered());
        EXPECT_TRUE(QTest::qWaitFor([&] { return tile->hoverProgress() == 0.0; }, 1000));
    }
}
