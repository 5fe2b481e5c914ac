#include "platform/desktop/Popover.h"
#include "platform/desktop/WindowActivation.h"
#include "support/Await.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMainWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>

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

namespace {

// Content that asks for `height`.
QWidget* contentOf(int height) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("block"));
    block->setFixedHeight(height);
    column->addWidget(block);
    return content;
}

QRect screenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

TEST(Popover, ShowsAsAPopupAndTellsWhenItCloses) {
    Popover popover(QSize(300, 400));
    popover.setContentWidget(contentOf(400));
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

TEST(Popover, IsAsTallAsItsContentUpToItsMaximum) {
    Popover popover(QSize(300, 400));
    popover.setContentWidget(contentOf(150));
    // As wide as its maximum, as tall as the content: no space below it.
    EXPECT_EQ(popover.size(), QSize(300, 150));
    popover.showRelativeTo(QRect(100, 0, 20, 20));
    EXPECT_EQ(popover.size(), QSize(300, 150));
    EXPECT_EQ(popover.contentWidget()->geometry(), QRect(0, 0, 300, 150));

    // The content grows while the popover is open: the popover follows, up to its maximum.
    auto* block = popover.contentWidget()->findChild<QWidget*>(QStringLiteral("block"));
    block->setFixedHeight(260);
    ASSERT_TRUE(eventually([&] { return popover.height() == 260; }));
    block->setFixedHeight(900);
    ASSERT_TRUE(eventually([&] { return popover.height() == 400; }));
    EXPECT_EQ(popover.width(), 300);
    // And it shrinks back.
    block->setFixedHeight(90);
    ASSERT_TRUE(eventually([&] { return popover.height() == 90; }));
    // Still under its anchor.
    EXPECT_EQ(popover.y(), 20 + 4);
}

TEST(Popover, OpenedUpwardsItKeepsItsBottomEdgeAtTheAnchorAsItGrows) {
    const QRect screen = screenArea();
    const QRect anchor(screen.center().x(), screen.bottom() + 1 - 24, 24, 24);
    Popover popover(QSize(300, 400));
    popover.setContentWidget(contentOf(120));
    popover.showRelativeTo(anchor);
    EXPECT_EQ(popover.geometry().bottom(), anchor.top() - 4 - 1);
    popover.contentWidget()->findChild<QWidget*>(QStringLiteral("block"))->setFixedHeight(300);
    ASSERT_TRUE(eventually([&] { return popover.height() == 300; }));
    EXPECT_EQ(popover.geometry().bottom(), anchor.top() - 4 - 1);
    EXPECT_EQ(popover.lastGeometry(), popover.geometry());
}

TEST(Popover, AWindowItRaisesGoesWhereItWas) {
    const QRect screen(0, 0, 1400, 1000);
    const QSize error(500, 300);
    struct Case {
        const char* name;
        QRect popover;
        QRect expected;
    };
    const Case cases[] = {
        // Under a tray icon at the top right: centred on the popover, its top on the popover's, inside the screen.
        {"top right", QRect(1096, 28, 300, 400), QRect(QPoint(896, 28), error)},
        // Under an icon in the middle of a top panel: centred on it.
        {"top middle", QRect(550, 28, 300, 200), QRect(QPoint(450, 28), error)},
        // Above an icon of a bottom panel: its bottom on the popover's, so it stays by the panel.
        {"bottom right", QRect(1096, 572, 300, 400), QRect(QPoint(896, 672), error)},
        // At the top left: kept 4 inside the edge.
        {"top left", QRect(4, 28, 300, 150), QRect(QPoint(4, 28), error)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = Popover::placementBeside(c.popover, error, screen);
        EXPECT_EQ(placed, c.expected);
        EXPECT_TRUE(screen.contains(placed));
        EXPECT_TRUE(placed.intersects(c.popover));
    }
    // Taller than the screen: from its top.
    EXPECT_EQ(Popover::placementBeside(QRect(1096, 28, 300, 400), QSize(500, 1200), screen).topLeft(), QPoint(896, 4));

    // A popover never shown: in the middle of the screen.
    Popover never(QSize(300, 400));
    const QRect centred = never.placementForWindow(error);
    EXPECT_EQ(centred.size(), error);
    EXPECT_LE(std::abs(centred.center().x() - screenArea().center().x()), 1);
    EXPECT_LE(std::abs(centred.center().y() - screenArea().center().y()), 1);

    // Shown: over where it was, also after it closed.
    Popover popover(QSize(300, 400));
    popover.setContentWidget(contentOf(200));
    popover.showRelativeTo(QRect(screenArea().right() - 30, screenArea().top(), 24, 24));
    const QRect where = popover.geometry();
    popover.close();
    QWidget window;
    window.resize(error);
    popover.placeWindow(&window);
    EXPECT_EQ(QRect(window.pos(), window.size()), Popover::placementBeside(where, error, screenArea()));
    EXPECT_EQ(window.y(), where.y());
    EXPECT_TRUE(screenArea().contains(QRect(window.pos(), window.size())));
}

TEST(Popover, ClosesWhenAnotherWindowOfTheApplicationComesForward) {
    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Cobaltwren"));
    main.show();
    Popover popover(QSize(300, 400));
    popover.setContentWidget(contentOf(200));
    popover.showRelativeTo(QRect(100, 0, 20, 20));
    ASSERT_TRUE(popover.isShown());

    // The main window activated by any road (About, Preferences, a sheet).
    main.activateWindow();
    EXPECT_TRUE(eventually([&] { return !popover.isShown(); }));

    // And by the routine that brings windows forward, even when no activation reaches the application.
    popover.showRelativeTo(QRect(100, 0, 20, 20));
    ASSERT_TRUE(popover.isShown());
    WindowActivation::makeKeyAndOrderFront(&main);
    EXPECT_FALSE(popover.isShown());
}

TEST(WindowActivation, MinimisedWindowsAndTheTrayIconAreNotOnScreen) {
    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Cobaltwren"));
    // The tray icon's own window under an XEmbed tray: outside the window manager, always "visible".
    QWidget trayIcon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIcon.setWindowTitle(QStringLiteral("Cobaltwren"));
    trayIcon.show();
    EXPECT_FALSE(WindowActivation::hasVisibleWindows());
    EXPECT_EQ(WindowActivation::windowTitled(QStringLiteral("Cobaltwren")), &main);

    main.showMaximized();
    EXPECT_TRUE(WindowActivation::hasVisibleWindows());
    main.setWindowState(main.windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(main.isMinimized());
    ASSERT_TRUE(main.isVisible());
    EXPECT_FALSE(WindowActivation::hasVisibleWindows());

    // Brought forward: out of the minimised state, still maximised, and active.
    WindowActivation::makeKeyAndOrderFront(&main);
    EXPECT_FALSE(main.isMinimized());
    EXPECT_TRUE(main.isMaximized());
    EXPECT_TRUE(WindowActivation::hasVisibleWindows());
    EXPECT_TRUE(eventually([&] { return QApplication::activeWindow() == &main; }));

    // Hiding the application leaves the tray icon in the tray.
    WindowActivation::hideApplication();
    EXPECT_FALSE(main.isVisible());
    EXPECT_TRUE(trayIcon.isVisible());
}

TEST(WindowActivation, ActivatingTheApplicationPrefersTheMainWindow) {
    QWidget helper;
    helper.setWindowTitle(QStringLiteral("Helper"));
    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Cobaltwren"));
    QWidget trayIcon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIcon.show();
    helper.show();
    main.show();
    // Nothing active: the main window comes forward, not the tray icon or another window.
    QApplication::setActiveWindow(nullptr);
    WindowActivation::activateApplication();
    EXPECT_TRUE(eventually([&] { return QApplication::activeWindow() == &main; }));
}
