#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "support/Await.h"
#include "support/TestClock.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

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
