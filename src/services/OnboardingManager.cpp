/*
 * Turns one stored flag into the state the welcome sheet binds to. The constructor reads the flag,
 * completing writes it, and changes of the state go through one setter, which signals only when
 * the value differs.
 */
#include "services/OnboardingManager.h"

#include "platform/store/SettingsStore.h"

OnboardingManager& OnboardingManager::shared() {
    static OnboardingManager* manager = new OnboardingManager(SettingsStore::shared());
    return *manager;
}

OnboardingManager::OnboardingManager(SettingsStore& userDefaults, QObject* parent)
    : QObject(parent)
    , m_userDefaults(userDefaults) {
    setShouldShowOnboarding(!m_userDefaults.boolValue(QLatin1String(hasCompletedOnboardingKey), false));
}

void OnboardingManager::setShouldShowOnboarding(bool value) {
    if (m_shouldShowOnboarding == value)
        return;
    m_shouldShowOnboarding = value;
    emit shouldShowOnboardingChanged();
}

void OnboardingManager::completeOnboarding() {
    // Stored and synced before the state drops, so slots run by the change signal already find the
    // flag in the store.
    m_userDefaults.setValue(QLatin1String(hasCompletedOnboardingKey), true);
    m_userDefaults.sync();
    setShouldShowOnboarding(false);
}
