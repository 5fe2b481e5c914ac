// An error's "Recover Files" (a container gone, a backup of its item in the synced folder) leads where it says: the
// settings window, on its Backup tab, with the choice of source up over it. From the window and from the tray alike.
#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "platform/store/UbiquityContainer.h"
#include "support/Await.h"
#include "support/SheetTestSupport.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

TEST(RecoverFilesWay, TheSettingsOpenOnTheBackupTabWithTheChoiceOfSource) {
    FastClock clock;
    ScopedClock scoped(clock);
    UbiquityContainer::setFolder(TestEnvironment::scratch(QStringLiteral("Synced")));
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));

    struct Case {
        const char* from;
        std::function<void()> ask;
    };
    const std::vector<Case> cases = {
        {"the window", [&] { app.dashboard()->showRecoverFiles(); }},
        {"the tray",
         [] {
             NotificationCenter::defaultCenter().post(QLatin1String(NotificationCenter::showPreferences),
                                                      {{QLatin1String(NotificationCenter::recoverFilesKey), true}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        c.ask();
        ASSERT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
        RefinedPreferencesModal* settings = app.settingsWindow();
        EXPECT_EQ(settings->selectedSection(), PreferencesSectionType::backup);
        SheetDialog* source = shownSheet(QStringLiteral("recoverySourceSheet"));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->parentWidget(), settings);
        EXPECT_NE(source->findChild<ChoiceRow*>(QStringLiteral("syncedFolderSourceButton")), nullptr);
        QTest::keyClick(source, Qt::Key_Escape);
        EXPECT_TRUE(eventually([&] { return source->isDismissed(); }));
        QTest::keyClick(settings, Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !app.settingsWindow(); }));
    }
}
