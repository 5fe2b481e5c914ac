/*
 * Builds two rows, one that opens the feedback form and one that clears the feedback history. The
 * form is not opened by the click itself: the click raises a flag on the settings window, and the
 * section answers the window's change signal by presenting the form. Closing the form lowers the
 * flag again, so the window's flag and this section's own open marker go up and down together.
 */
#include "ui/settings/FeedbackSection.h"

#include "services/FeedbackManager.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/settings/PreferencesKit.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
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
    // A build without a feedback address has nowhere to send a form: the row says so and the button rests, rather
    // than the form failing only at Send.
    const bool canSend = m_feedbackManager.canSubmitFeedback();
    give->setEnabled(canSend);
    auto* giveRow = PreferencesKit::settingRow(
        QStringLiteral("Share Feedback"),
        canSend ? QStringLiteral("Help us improve Cobaltwren by sharing your thoughts and suggestions")
                : QStringLiteral("No feedback address is set up in this build."),
        give);
    giveRow->setObjectName(QStringLiteral("shareFeedbackRow"));
    stack->addWidget(giveRow);
    stack->addWidget(PreferencesKit::rowSeparator());
    auto* reset =
        PreferencesKit::filledButton(QStringLiteral("Reset"), Colors::bgBody(), QStringLiteral("resetFeedbackButton"));
    auto* resetRow =
        PreferencesKit::settingRow(QStringLiteral("Reset Feedback Settings"),
                                   QStringLiteral("Clear feedback history and allow prompts to show again"), reset);
    resetRow->setObjectName(QStringLiteral("resetFeedbackRow"));
    // What the last Reset cleared, under the row's description.
    auto* resetResult = PreferencesKit::label(QString(), PreferencesKit::font(13), Colors::textPrimary(),
                                              QStringLiteral("resetFeedbackResult"), true);
    resetResult->hide();
    // The label joins the layout that is the row's first item, so this depends on settingRow
    // placing its texts there, ahead of the button.
    if (auto* texts = qobject_cast<QBoxLayout*>(resetRow->layout()->itemAt(0)->layout()))
        texts->addWidget(resetResult);
    stack->addWidget(resetRow);

    connect(give, &QPushButton::clicked, this, [this] { m_window.setShowingFeedbackDialog(true); });
    connect(reset, &QPushButton::clicked, this, [this, resetResult] {
        m_feedbackManager.resetFeedbackSettings();
        resetResult->setText(resetText());
        resetResult->setAccessibleName(resetText());
        resetResult->show();
    });
    connect(&m_window, &RefinedPreferencesModal::showingFeedbackDialogChanged, this, &FeedbackSection::followFlag);
}

QString FeedbackSection::resetText() {
    return QStringLiteral("Cleared the launch count, the usage time, the date of the last prompt and “Don't Ask "
                          "Again”. The feedback prompt may show again.");
}

// One round runs like this: the click sets the flag, the signal lands here and the form is
// presented; its close callback clears m_formOpen and lowers the flag, and if that signals again,
// the call returns at the first test. A second raise while the form is up returns at m_formOpen,
// so no second form appears.
void FeedbackSection::followFlag() {
    if (!m_window.showingFeedbackDialog() || m_formOpen)
        return;
    m_formOpen = true;
    // The form can outlive this section, for its callback holds no more than a guarded pointer.
    // Once the section is destroyed the pointer is null and the callback leaves both members and
    // m_window alone.
    QPointer<FeedbackSection> self(this);
    FeedbackDialog::present(m_feedbackManager, [self] {
        if (!self)
            return;
        self->m_formOpen = false;
        self->m_window.setShowingFeedbackDialog(false);
    });
}
