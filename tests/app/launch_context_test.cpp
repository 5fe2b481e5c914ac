#include "app/LaunchContextManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(LaunchContext, LoginItemArgumentsAreExactWholeArguments) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool loginItem;
    };
    const QString exe = QStringLiteral("/usr/bin/cobaltwren");
    const Case cases[] = {
        {"empty list", {}, false},
        {"executable only", {exe}, false},
        {"--login-item", {exe, "--login-item"}, true},
        {"-loginItem", {exe, "-loginItem"}, true},
        {"-psn_", {exe, "-psn_"}, true},
        {"anywhere in the list", {exe, "--verbose", "cobaltwren://lock", "--login-item", "x"}, true},
        {"at the head of the list", {"--login-item"}, true},
        {"process serial number with digits", {exe, "-psn_0_12345"}, false},
        {"capital letters", {exe, "--LOGIN-ITEM"}, false},
        {"other casing", {exe, "-loginitem"}, false},
        {"a prefix only", {exe, "--login-item=1"}, false},
        {"inside another argument", {exe, "x--login-item"}, false},
        {"unknown arguments", {exe, "--login", "-psn", "loginItem"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchContextManager::hasLoginItemArguments(c.arguments), c.loginItem);
    }
}

TEST(LaunchContext, CasesAndTheirTexts) {
    const QList<LaunchContext> cases = LaunchContexts::allCases();
    ASSERT_EQ(cases.size(), 4);
    QStringList names;
    for (LaunchContext context : cases)
        names << LaunchContexts::description(context);
    EXPECT_EQ(names, (QStringList{"userActivation", "loginItem", "systemRestart", "unknown"}));
}

// The test program starts without a login-item argument: a launch by the user.
TEST(LaunchContext, SharedManagerFollowsTheLaunchAndItsUpdates) {
    auto& manager = LaunchContextManager::shared();
    EXPECT_EQ(&manager, &LaunchContextManager::shared());
    EXPECT_EQ(manager.currentContext(), LaunchContext::userActivation);
    EXPECT_FALSE(manager.shouldStartInBackground());
    EXPECT_TRUE(manager.shouldShowMainWindow());
    EXPECT_EQ(manager.contextDescription(), "User Activation");

    QSignalSpy shows(&manager, &LaunchContextManager::shouldShowMainWindowChanged);
    manager.updateContext(LaunchContext::systemRestart);
    EXPECT_TRUE(manager.shouldStartInBackground());
    EXPECT_FALSE(manager.shouldShowMainWindow());
    EXPECT_EQ(manager.contextDescription(), "System Restart");
    EXPECT_EQ(shows.size(), 1);

    manager.showMainWindow();
    EXPECT_TRUE(manager.shouldShowMainWindow());
    manager.hideMainWindow();
    EXPECT_FALSE(manager.shouldShowMainWindow());

    manager.updateContext(LaunchContext::loginItem);
    EXPECT_EQ(manager.contextDescription(), "Login Item");
    manager.updateContext(LaunchContext::unknown);
    EXPECT_EQ(manager.contextDescription(), "Unknown");
    EXPECT_TRUE(manager.shouldStartInBackground());
    manager.updateContext(LaunchContext::userActivation);
    EXPECT_FALSE(manager.shouldStartInBackground());
    EXPECT_TRUE(manager.shouldShowMainWindow());
}
