// The start-up synchronization of the shared facade on the real autostart back end, in the test's own home.

#include "platform/launch/LoginItemService.h"
#include "platform/store/SettingsStore.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "support/Await.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// What the application delegate's start-up task does: take the facade, await its forced synchronization. Then
// waits out the facade's own start-up task.
LaunchAtLoginServiceManager& launch(bool startAtLogin) {
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(TestEnvironment::scratch("xdg-system")));
    SettingsStore::shared().setValue(QStringLiteral("startAtLogin"), startAtLogin);
    LaunchAtLoginServiceManager& facade = LaunchAtLoginServiceManager::shared();
    await(facade.forceSynchronization());
    for (int quiet = 0; quiet < 5;) {
        QTest::qWait(40);
        quiet = facade.isSyncing() ? 0 : quiet + 1;
    }
    return facade;
}

} // namespace

TEST(LaunchAtLoginEndToEnd, StartUpWritesTheEntryWhenTheSettingIsOn) {
    LaunchAtLoginServiceManager& facade = launch(true);
    LoginItemService entry;
    EXPECT_TRUE(QFileInfo::exists(entry.userEntryPath()));
    EXPECT_TRUE(entry.isRegistered());
    EXPECT_TRUE(facade.isEnabled());
    EXPECT_EQ(facade.syncStatus(), SyncStatus::synchronized);
    EXPECT_TRUE(SettingsStore::shared().boolValue(QStringLiteral("startAtLogin"), false));
}

TEST(LaunchAtLoginEndToEnd, StartUpRemovesTheEntryWhenTheSettingIsOff) {
    LoginItemService entry;
    entry.registerItem();
    LaunchAtLoginServiceManager& facade = launch(false);
    EXPECT_FALSE(QFileInfo::exists(entry.userEntryPath()));
    EXPECT_FALSE(facade.isEnabled());
    EXPECT_EQ(facade.syncStatus(), SyncStatus::synchronized);
    EXPECT_FALSE(SettingsStore::shared().boolValue(QStringLiteral("startAtLogin"), true));
}

TEST(LaunchAtLoginEndToEnd, AFailedRegistrationShowsInTheFacade) {
    // A file where the autostart folder belongs.
    TestEnvironment::writeFile(QFileInfo(LoginItemService().userEntryPath()).absolutePath(), "in the way");
    LaunchAtLoginServiceManager& facade = launch(true);
    EXPECT_EQ(facade.syncStatus(), SyncStatus::error);
    ASSERT_TRUE(facade.lastError());
    EXPECT_EQ(facade.lastError()->kind(), LaunchAtLoginError::Kind::registrationFailed);
    EXPECT_TRUE(facade.lastError()->message().startsWith("Failed to register app for launch at login: "));
    EXPECT_TRUE(SettingsStore::shared().boolValue(QStringLiteral("startAtLogin"), false));
}
