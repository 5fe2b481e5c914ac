#include "ui/settings/FeedbackSection.h"

#include "services/FeedbackManager.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/settings/PreferencesKit.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QPointer>
#include <QVBoxLayout>

FeedbackSection::FeedbackSection(RefinedPreferencesModal& window, QWidget* parent)
    : FeedbackSection(window, FeedbackManager::shared(), parent) {}

FeedbackSection::FeedbackSection(RefinedPreferencesModal& window, FeedbackManager& feedbackManager, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_feedbackManager(feedbackManager) {
    setObjectName(QStringLiteral("feedbackSettings"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    auto* give = PreferencesKit::filledButton(QStringLiteral("Give Feedback"), Colors::primary(),
                                              QStringLiteral("giveFeedbackButton"));
    stack->addWidget(PreferencesKit::settingRow(
        QStringLiteral("Share Feedback"),
        QStringLiteral("Help us improve Cobaltwren by sharing your thoughts and suggestions"), give));
    stack->addWidget(PreferencesKit::rowSeparator());
    auto* reset =
        PreferencesKit::filledButton(QStringLiteral("Reset"), Colors::bgBody(), QStringLiteral("resetFeedbackButton"));
    stack->addWidget(
        PreferencesKit::settingRow(QStringLiteral("Reset Feedback Settings"),
                                   QStringLiteral("Clear feedback history and allow prompts to show again"), reset));

    connect(give, &QPushButton::clicked, this, [this] { m_window.setShowingFeedbackDialog(true); });
    connect(reset, &QPushButton::clicked, this, [this] { m_feedbackManager.resetFeedbackSettings(); });
    connect(&m_window, &RefinedPreferencesModal::showingFeedbackDialogChanged, this, &FeedbackSection::followFlag);
}

void FeedbackSection::followFlag() {
    if (!m_window.showingFeedbackDialog() || m_formOpen)
        return;
    m_formOpen = true;
    QPointer<FeedbackSection> self(this);
    FeedbackDialog::present(m_feedbackManager, [self] {
        if (!self)
            return;
        self->m_formOpen = false;
        self->m_window.setShowingFeedbackDialog(false);
    });
}
