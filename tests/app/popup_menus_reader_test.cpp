// What a screen reader finds while a menu is open: a row's context menu (the Menu key's or a right-click's) and a
// filter's list of options are among the application's windows in the tree a reader reads, over the accessibility bus
// from another process, with their entries named; and gone from it once closed.
#include "app/OstrevelApp.h"
#include "support/AccessibilityBus.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/ScreenWithWindowManager.h"
#include "support/SeededItems.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"
#include "support/ToldChild.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/design/PopPicker.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace {

QMenu* openMenu() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

} // namespace

// Run on a display with its tree on the accessibility bus: opens the row's menu as the Menu key does ("row"), the
// Status filter's options ("status"), says whether a menu is open ("open?"), closes the open one ("close"), until told
// to end ("end").
CHILD_TEST(MenusForAReader, OpenWhenTold) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_EQ(::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK), 0);
    const ProtectedItem item = SeededItems::make(QStringLiteral("plan.txt"));
    SeededItems::seed({item});
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    ASSERT_TRUE(eventually([&] { return app.dashboard()->rowFor(item.id) != nullptr; }, 30000));
    // The Menu key reaches a window that has the focus: a popup opened before the window manager has given it the
    // focus may lose its grab and close at once.
    app.mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow(), 60000));
    std::cout << ToldChild::kReply << "ready" << std::endl;
    for (;;) {
        QByteArray command;
        ASSERT_TRUE(eventually([&] { return !(command = ToldChild::nextCommand()).isEmpty(); }, 600000));
        if (command == "end")
            break;
        if (command == "row") {
            // The row's menu goes with its row: a row made anew as the start-up's look at the items lands takes the
            // Menu key again.
            QPointer<FinderRowView> row;
            ASSERT_TRUE(eventually([&] {
                if (openMenu() != nullptr)
                    return true;
                if (!row) {
                    row = app.dashboard()->rowFor(item.id);
                    if (!row)
                        return false;
                    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(20, 20),
                                              row->mapToGlobal(QPoint(20, 20)));
                    QCoreApplication::sendEvent(row, &menuKey);
                }
                return openMenu() != nullptr;
            }));
        } else if (command == "status") {
            auto* picker = app.mainWindow()->findChild<PopPicker*>(QStringLiteral("statusPicker"));
            ASSERT_NE(picker, nullptr);
            picker->showMenu();
        } else if (command == "open?") {
            std::cout << ToldChild::kReply << (openMenu() != nullptr ? "open yes" : "open no") << std::endl;
            continue;
        } else if (command == "close") {
            if (QMenu* menu = openMenu())
                menu->close();
            ASSERT_TRUE(eventually([] { return openMenu() == nullptr; }));
            std::cout << ToldChild::kReply << "closed" << std::endl;
            continue;
        }
        ASSERT_TRUE(eventually([] { return openMenu() != nullptr; }));
        std::cout << "menu open, active window " << (QApplication::activeWindow() ? "set" : "none") << ", active popup "
                  << (QApplication::activePopupWidget() ? "set" : "none") << std::endl;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(openMenu(), 60000)); // a busy machine maps it late
        std::cout << ToldChild::kReply << "shown" << std::endl;
    }
}

TEST(PopupMenus, AReaderFindsAnOpenMenuAmongTheWindowsAndItsEntriesByName) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || !AccessibilityBus::installed())
        GTEST_SKIP() << "needs Xvfb and the accessibility bus (at-spi2-core)";
    AccessibilityBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "the accessibility bus did not start";
    AccessibilityReader reader(bus.address);
    ASSERT_TRUE(reader.connected());
    ScreenWithWindowManager screen{QStringLiteral("1280x720")};
    ASSERT_FALSE(screen.display.isEmpty()) << "Xvfb did not start";
    std::cout << "window manager: " << (screen.managerName.isEmpty() ? "none" : qPrintable(screen.managerName))
              << std::endl;

    ToldChild child(QStringLiteral("MenusForAReader.OpenWhenTold"), screen, bus);
    ASSERT_TRUE(child.started());
    ASSERT_FALSE(child.reply("ready").isEmpty()) << child.output();
    const std::optional<AccessibilityReader::Node> application = reader.application(child.processId());
    ASSERT_TRUE(application.has_value()) << "the application is not on the accessibility bus";

    // A window of the application (a child of its node) holding every one of `entries`, or nothing.
    const auto menuWith = [&](const QStringList& entries) -> std::optional<AccessibilityReader::Node> {
        for (const AccessibilityReader::Node& window : reader.children(*application)) {
            QStringList names;
            for (const AccessibilityReader::Node& entry : reader.children(window))
                names << reader.name(entry);
            if (std::all_of(entries.cbegin(), entries.cend(), [&](const QString& e) { return names.contains(e); }))
                return window;
        }
        return std::nullopt;
    };
    struct Case {
        const char* command;
        QStringList entries;
    };
    const Case cases[] = {
        {"row", {"Show in File Manager", "Copy Path", "Unlock Item", "Item Details"}},
        {"status", {"All", "Locked", "Unlocked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_FALSE(menuWith(c.entries).has_value()) << "found before it opened";
        // On a busy machine the window manager can take a popup's grab, and the popup closes by itself: a menu that
        // closed is opened again (a reader cannot find a menu that is not open); one that stays open must be found.
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt) {
            child.tell(c.command);
            ASSERT_FALSE(child.reply("shown").isEmpty()) << child.output();
            found = eventually([&] { return menuWith(c.entries).has_value(); }, 20000);
            if (found)
                break;
            child.tell("open?");
            if (child.reply("open") == "open yes") {
                found = eventually([&] { return menuWith(c.entries).has_value(); });
                break;
            }
            std::cout << "the menu closed by itself; opened again" << std::endl;
        }
        EXPECT_TRUE(found) << "the open menu is not among the application's windows";
        child.tell("close");
        ASSERT_FALSE(child.reply("closed").isEmpty()) << child.output();
        EXPECT_TRUE(eventually([&] { return !menuWith(c.entries).has_value(); }));
    }
}
