#pragma once

#include <QWidget>

class FeedbackManager;
class RefinedPreferencesModal;

// The Feedback tab: "Give Feedback" opens the feedback form over the settings window whatever the feedback history
// says (disabled, with the reason, in a build that has no feedback address); "Reset" forgets that history so the
// prompt may be offered again, and says what it cleared.
class FeedbackSection : public QWidget {
    Q_OBJECT
public:
    // Presents the form while `window`'s showingFeedbackDialog is up and lowers it when the form closes.
    FeedbackSection(RefinedPreferencesModal& window, FeedbackManager& feedbackManager, QWidget* parent = nullptr);
    explicit FeedbackSection(RefinedPreferencesModal& window, QWidget* parent = nullptr);

    // The line that says what "Reset" cleared.
    static QString resetText();

private:
    void followFlag();

    RefinedPreferencesModal& m_window;
    FeedbackManager& m_feedbackManager;
    bool m_formOpen = false;
};
