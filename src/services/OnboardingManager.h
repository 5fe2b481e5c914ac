#pragma once

#include <QObject>

class SettingsStore;

// Whether the welcome sheet is due: until the user presses "Get Started" once on this account. Reads the store
// once, when it is created.
class OnboardingManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shouldShowOnboarding READ shouldShowOnboarding WRITE setShouldShowOnboarding NOTIFY
                   shouldShowOnboardingChanged)

public:
    static constexpr const char* hasCompletedOnboardingKey = "hasCompletedOnboarding";

    static OnboardingManager& shared();
    explicit OnboardingManager(SettingsStore& userDefaults, QObject* parent = nullptr);

    bool shouldShowOnboarding() const { return m_shouldShowOnboarding; }
    // The sheet's binding: closing the sheet any other way lowers the flag and stores nothing.
    void setShouldShowOnboarding(bool value);
    // "Get Started": stores the flag, then lowers the state.
    void completeOnboarding();

signals:
    void shouldShowOnboardingChanged();

private:
    SettingsStore& m_userDefaults;
    bool m_shouldShowOnboarding = false;
};
