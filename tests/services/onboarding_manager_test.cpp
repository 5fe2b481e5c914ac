/*
 * Checks when onboarding is due: a missing or false stored flag shows it, a true one does not.
 * Hiding it stores nothing, while completing it writes the flag, so a manager created later on the
 * same store stays quiet.
 */
#include "platform/store/SettingsStore.h"
#include "services/OnboardingManager.h"
#include "support/TestEnvironment.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(OnboardingManagerTest, DueUntilGetStartedIsStored) {
    const QString path = TestEnvironment::home() + QStringLiteral("/onboarding.conf");
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        bool due;
    };
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"false", QVariant(false), true},
        {"true", QVariant(true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore store(path);
        // The rows share one file, so the previous row's value must go first.
        store.remove(QStringLiteral("hasCompletedOnboarding"));
        if (c.stored)
            store.setValue(QStringLiteral("hasCompletedOnboarding"), *c.stored);
        OnboardingManager manager(store);
        EXPECT_EQ(manager.shouldShowOnboarding(), c.due);
    }

    SettingsStore store(path);
    store.remove(QStringLiteral("hasCompletedOnboarding"));
    OnboardingManager manager(store);
    // Closed some other way: nothing stored.
    manager.setShouldShowOnboarding(false);
    EXPECT_FALSE(store.contains(QStringLiteral("hasCompletedOnboarding")));
    // Shown again, so the false below can come only from completing.
    manager.setShouldShowOnboarding(true);
    manager.completeOnboarding();
    EXPECT_FALSE(manager.shouldShowOnboarding());
    // A second store on the same path reads the value back independently.
    EXPECT_EQ(SettingsStore(path).boolValue(QStringLiteral("hasCompletedOnboarding")), true);
    EXPECT_FALSE(OnboardingManager(store).shouldShowOnboarding()) << "a later launch";
}

} // namespace
