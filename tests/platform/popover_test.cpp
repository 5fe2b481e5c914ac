#include "platform/Popover.h"
#include "platform/WindowActivation.h"
#include "support/Await.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(Popover, PlacementUnderTheIconOrAtTheCursor) {
    const QSize size(300, 400);
    const QRect screen(0, 0, 1400, 1000);
    struct Case {
        const char* name;
        QRect anchor;
        QPoint cursor;
        QPoint expected;
    };
    const Case cases[] = {
        // Under the icon, centred on it, 4 below.
        {"top panel", QRect(600, 0, 24, 24), {}, QPoint(461, 28)},
        // Kept 4 inside the right edge.
        {"right corner", QRect(1376, 0, 24, 24), {}, QPoint(1096, 28)},
        // A panel at the bottom opens upwards.
        {"bottom panel", QRect(600, 976, 24, 24), {}, QPoint(461, 572)},
        // No geometry from the host: at the cursor.
        {"no geometry", QRect(), QPoint(700, 10), QPoint(550, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Popover::placement(c.anchor, c.cursor, size, screen), c.expected);
    }
}

TEST(Popover, ShowsAsAPopupAndTellsWhenItCloses) {
    Popover popover(QSize(300, 400));
    popover.setContentWidget(new QWidget);
    QSignalSpy shown(&popover, &Popover::didShow);
    QSignalSpy closed(&popover, &Popover::didClose);
    EXPECT_EQ(popover.windowType(), Qt::Popup);
    EXPECT_EQ(popover.size(), QSize(300, 400));
    EXPECT_FALSE(popover.closedJustNow());

    popover.showRelativeTo(QRect(100, 0, 20, 20));
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(popover.lastGeometry().size(), QSize(300, 400));
    popover.close();
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(popover.closedJustNow());
}

TEST(WindowActivation, FindsShowsAndHidesWindows) {
    WindowActivation::configureApplication();
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

    QDialog notice;
    notice.setWindowTitle(QStringLiteral("Cobaltwren"));
    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Cobaltwren"));
    QMainWindow other;
    other.setWindowTitle(QStringLiteral("Other"));
    // The main window wins over a dialog of the same title, visible or not.
    EXPECT_EQ(WindowActivation::windowTitled(QStringLiteral("Cobaltwren")), &main);
    EXPECT_EQ(WindowActivation::windowTitled(QStringLiteral("Nothing")), nullptr);

    EXPECT_FALSE(WindowActivation::hasVisibleWindows());
    WindowActivation::makeKeyAndOrderFront(&main);
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(WindowActivation::hasVisibleWindows());
    other.show();
    WindowActivation::hideApplication();
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(other.isVisible());
    EXPECT_FALSE(WindowActivation::hasVisibleWindows());

    WindowActivation::setActivationPolicy(WindowActivation::Policy::accessory);
    EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::accessory);
    WindowActivation::setActivationPolicy(WindowActivation::Policy::regular);
    EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::regular);
}
