#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/ScreenWithWindowManager.h"
#include "support/TestClock.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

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
