#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "support/AccessibilityBus.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/ScreenWithWindowManager.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"
#include "support/ToldChild.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <optional>

TEST(SettingsWindow, ShowPreferencesOpensItOverTheMainWindowOnceAndClosingLowersTheFlag) {
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    DashboardView* dashboard = app.dashboard();

    NotificationCenter::defaultCenter().post(QLatin1String(NotificationCenter::showPreferences));
    ASSERT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
    QPointer<RefinedPreferencesModal> first = app.settingsWindow();
    EXPECT_TRUE(dashboard->showingSettings());
    EXPECT_EQ(first->parentWidget(), app.mainWindow());
    EXPECT_EQ(first->selectedSection(), PreferencesSectionType::general);

    // Again while open: nothing new.
    NotificationCenter::defaultCenter().post(QLatin1String(NotificationCenter::showPreferences));
    QTest::qWait(20);
    EXPECT_EQ(app.settingsWindow(), first.data());
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows += qobject_cast<RefinedPreferencesModal*>(widget) && widget->isVisible() ? 1 : 0;
    EXPECT_EQ(windows, 1);

    // Closed on Security, it reopens on General.
    QTest::mouseClick(first->findChild<QAbstractButton*>("tab_security"), Qt::LeftButton);
    EXPECT_EQ(first->selectedSection(), PreferencesSectionType::security);
    QTest::mouseClick(first->findChild<QAbstractButton*>("closeButton"), Qt::LeftButton);
    EXPECT_FALSE(dashboard->showingSettings());
    EXPECT_TRUE(eventually([&] { return first.isNull(); }));
    EXPECT_EQ(app.settingsWindow(), nullptr);

    dashboard->showPreferences();
    ASSERT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
    EXPECT_EQ(app.settingsWindow()->selectedSection(), PreferencesSectionType::general);
    // Esc closes it too, and the flag follows.
    QTest::keyClick(app.settingsWindow(), Qt::Key_Escape);
    EXPECT_FALSE(dashboard->showingSettings());
}

// Run on the display above: the settings window over the main window, opened three times (a window manager that
// frames the window as it maps it left Qt with a wrong idea of its place on some opens only), then changes between
// taller and shorter tabs, twenty on the first open, each given time for the window manager to act.
CHILD_TEST(SettingsWindowOnAScreen, TabChanges) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    QTest::qWait(300);
    for (int open = 0; open < 3; ++open) {
        SCOPED_TRACE(testing::Message() << "open " << open + 1);
        app.dashboard()->showPreferences();
        ASSERT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
        QPointer<RefinedPreferencesModal> settings = app.settingsWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        QTest::qWait(600); // framed, placed, and its opening done
        const QPoint placed = settings->pos();
        const std::optional<QPoint> onServer = serverPosition(settings);
        ASSERT_TRUE(onServer.has_value());
        std::cout << "placed at " << placed.x() << "," << placed.y() << " (server " << onServer->x() << ","
                  << onServer->y() << "), size " << settings->width() << "x" << settings->height() << std::endl;
        // Not in the corner to begin with: over the main window.
        EXPECT_GT(placed.x(), 0);

        const QRect area = settings->screen()->availableGeometry();
        const char* const tabs[] = {"tab_feedback", "tab_general", "tab_security", "tab_feedback", "tab_backup"};
        QSet<int> heights;
        QPoint last = placed;
        const int changes = open == 0 ? 20 : 5;
        for (int change = 0; change < changes; ++change) {
            const char* tab = tabs[change % std::size(tabs)];
            SCOPED_TRACE(testing::Message() << "change " << change + 1 << " to " << tab);
            auto* button = settings->findChild<QAbstractButton*>(QString::fromLatin1(tab));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::qWait(250);
            ASSERT_FALSE(settings.isNull());
            heights.insert(settings->height());
            const QRect frame = settings->frameGeometry();
            const std::optional<QPoint> now = serverPosition(settings);
            ASSERT_TRUE(now.has_value());
            std::cout << tab << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                      << " (server " << now->x() << "," << now->y() << ")" << std::endl;
            // The same place; up only as far as a taller tab needs to stay on the screen, never down or sideways.
            EXPECT_EQ(settings->pos().x(), placed.x());
            EXPECT_TRUE(settings->pos().y() == last.y() ||
                        (settings->pos().y() < last.y() && frame.bottom() == area.bottom()))
                << settings->pos().y() << " after " << last.y();
            EXPECT_TRUE(area.contains(frame));
            // The X server has it where Qt does.
            EXPECT_EQ(*now - onServer.value(), settings->pos() - placed);
            last = settings->pos();
        }
        EXPECT_GE(heights.size(), 2) << "the tabs changed the window's height";
        app.dashboard()->setShowingSettings(false);
        ASSERT_TRUE(eventually([&] { return settings.isNull() || !settings->isVisible(); }));
        QTest::qWait(300);
    }
}

// The settings window stays where it was placed while tabs of other heights are chosen, on a 1280 x 720 screen, under
// a real window manager where one is installed (the test says which; without one, the X server alone).
TEST(SettingsWindow, KeepsItsPlaceOverTwentyTabChangesOnASmallScreen) {
    ScreenWithWindowManager screen;
    ASSERT_FALSE(screen.display.isEmpty()) << "Xvfb did not start";
    std::cout << "window manager: " << (screen.managerName.isEmpty() ? "none" : qPrintable(screen.managerName))
              << std::endl;
    const auto result =
        ChildProcess::run(QStringLiteral("SettingsWindowOnAScreen.TabChanges"), screen.childVariables(), 120000);
    std::cout << qPrintable(result.output.right(12000)) << std::endl;
    EXPECT_TRUE(result.passed()) << qPrintable(result.describe());
}

namespace {} // namespace

// Run on the display above with its tree on the accessibility bus: opens the settings window over the main window
// when told ("open"; the reply once the server shows it), says where the X server has it and where the close button
// is inside it ("where"), closes it ("close"), until told to end ("end"). A reader outside reads the tree meanwhile.
CHILD_TEST(SettingsWindowForAReader, OpensWhenTold) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_EQ(::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK), 0);
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    std::cout << ToldChild::kReply << "ready" << std::endl;
    QPointer<RefinedPreferencesModal> settings;
    for (;;) {
        QByteArray command;
        ASSERT_TRUE(eventually([&] { return !(command = ToldChild::nextCommand()).isEmpty(); }, 600000));
        if (command == "end")
            break;
        if (command == "open") {
            app.dashboard()->showPreferences();
            ASSERT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
            settings = app.settingsWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
            std::cout << ToldChild::kReply << "shown" << std::endl;
        } else if (command == "where") {
            ASSERT_FALSE(settings.isNull());
            const std::optional<QPoint> onServer = serverPosition(settings);
            ASSERT_TRUE(onServer.has_value());
            auto* close = settings->findChild<QAbstractButton*>(QStringLiteral("closeButton"));
            ASSERT_NE(close, nullptr);
            const QPoint inside = close->mapTo(settings, QPoint(0, 0));
            std::cout << ToldChild::kReply << "at " << onServer->x() << " " << onServer->y() << " " << settings->width()
                      << " " << settings->height() << " " << inside.x() << " " << inside.y() << " " << close->width()
                      << " " << close->height() << std::endl;
        } else if (command == "close") {
            app.dashboard()->setShowingSettings(false);
            ASSERT_TRUE(eventually([&] { return settings.isNull(); }));
            std::cout << ToldChild::kReply << "closed" << std::endl;
        }
    }
}

// The settings window opened again and again on 1280 x 720 and 1920 x 1080 screens under a window manager, its
// place read after each open as a screen reader reads it: over the accessibility bus, from another process. The
// window and its close button are where the X server shows them (a window manager that framed the window while Qt
// asked where it was left Qt, and so the reader, with the frame's corner on some opens, until a tab changed).
TEST(SettingsWindow, AReaderIsToldWhereItIsOnEveryOpen) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty() || !AccessibilityBus::installed())
        GTEST_SKIP() << "needs Xvfb, xwininfo and the accessibility bus (at-spi2-core)";
    AccessibilityBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "the accessibility bus did not start";
    AccessibilityReader reader(bus.address);
    ASSERT_TRUE(reader.connected());
    struct Case {
        const char* size;
        int opens;
    };
    for (const Case& screenCase : {Case{"1280x720", 10}, Case{"1920x1080", 5}}) {
        SCOPED_TRACE(screenCase.size);
        ScreenWithWindowManager screen{QString::fromLatin1(screenCase.size)};
        ASSERT_FALSE(screen.display.isEmpty()) << "Xvfb did not start";
        std::cout << screenCase.size
                  << ", window manager: " << (screen.managerName.isEmpty() ? "none" : qPrintable(screen.managerName))
                  << std::endl;

        ToldChild child(QStringLiteral("SettingsWindowForAReader.OpensWhenTold"), screen, bus);
        ASSERT_TRUE(child.started());
        ASSERT_FALSE(child.reply("ready").isEmpty()) << child.output();
        const std::optional<AccessibilityReader::Node> application = reader.application(child.processId());
        ASSERT_TRUE(application.has_value()) << "the application is not on the accessibility bus";

        int wrong = 0;
        for (int open = 1; open <= screenCase.opens; ++open) {
            SCOPED_TRACE(testing::Message() << "open " << open);
            child.tell("open");
            ASSERT_FALSE(child.reply("shown").isEmpty()) << child.output();
            std::optional<AccessibilityReader::Node> window;
            std::optional<AccessibilityReader::Node> closeButton;
            eventually([&] {
                window = reader.find(*application, QStringLiteral("Settings"), 1);
                closeButton = window ? reader.find(*window, QStringLiteral("Close Settings")) : std::nullopt;
                return closeButton.has_value();
            });
            ASSERT_TRUE(window && closeButton) << "no settings window with a close button in the tree";
            QRect onServer;
            QRect buttonOnServer;
            std::optional<QRect> told;
            std::optional<QRect> buttonTold;
            // A wrong place lasts (until the window is resized); a bound only ends the wait for it.
            const bool agreed = eventually(
                [&] {
                    child.tell("where");
                    const QList<QByteArray> f = child.reply("at").split(' ');
                    if (f.size() < 9)
                        return false;
                    onServer = QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
                    buttonOnServer = QRect(onServer.topLeft() + QPoint(f[5].toInt(), f[6].toInt()),
                                           QSize(f[7].toInt(), f[8].toInt()));
                    told = reader.extents(*window);
                    buttonTold = reader.extents(*closeButton);
                    return told == onServer && buttonTold == buttonOnServer;
                },
                10000);
            const auto corner = [](const std::optional<QRect>& rect) {
                return rect ? QStringLiteral("%1,%2").arg(rect->x()).arg(rect->y()) : QStringLiteral("none");
            };
            std::cout << "open " << open << ": on the server " << qPrintable(corner(onServer)) << ", the reader told "
                      << qPrintable(corner(told)) << "; close button " << qPrintable(corner(buttonOnServer))
                      << ", told " << qPrintable(corner(buttonTold)) << std::endl;
            EXPECT_TRUE(agreed) << "the window is at " << qPrintable(corner(onServer)) << ", the reader is told "
                                << qPrintable(corner(told));
            wrong += agreed ? 0 : 1;
            child.tell("close");
            ASSERT_FALSE(child.reply("closed").isEmpty()) << child.output();
        }
        std::cout << screenCase.size << ": the reader was told a wrong place on " << wrong << " of " << screenCase.opens
                  << " opens" << std::endl;
        EXPECT_TRUE(child.endsWell()) << child.output();
    }
}
