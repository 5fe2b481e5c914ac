/*
 * Builds the error sheet and keeps it in step with an ErrorDialogManager, which holds the title,
 * message and advice. The manager's change signals, a changed stop state and a new offer all end
 * in refresh(), which rewrites the texts and decides which blocks and buttons show. The sheet is
 * left through ok() or takeOffer(): both return if it is already dismissed, hide the manager's
 * error and pass the callbacks to closeThen(), moved out of their members so that they run once.
 * groupedMessage() shortens bulk failures on the way to the label; the manager's own text stays as
 * it was.
 */
#include "ui/dialogs/ErrorDialog.h"

#include "presenters/ErrorDialogManager.h"
#include "ui/design/AccessibleRole.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/SheetHost.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// `manager` must not be null: its signals are connected here and refresh() reads it before the
// constructor ends. The sheet stores a plain pointer and takes no ownership; present() arranges
// that separately.
ErrorDialog::ErrorDialog(ErrorDialogManager* manager, Callback onOK, Callback onShowTroubleshooting, QWidget* parent)
    : SheetDialog(400, parent)
    , m_manager(manager)
    , m_onOK(std::move(onOK))
    , m_onShowTroubleshooting(std::move(onShowTroubleshooting)) {
    setObjectName(QStringLiteral("errorDialog"));
    // The sheet has one way out: every close is "OK".
    setCancelPath([this] { ok(); });

    m_header =
        DialogParts::header(QStringLiteral("exclamationmark.triangle.fill"), Colors::error(), QString(), QString());
    m_header.title->setWordWrap(false);
    // The message is never cut: it wraps and the sheet grows.
    m_header.message->setContentsMargins(8, 0, 8, 0);
    m_header.message->setObjectName(QStringLiteral("errorMessageLabel"));

    m_troubleshootingBlock = new RoundedSurface;
    m_troubleshootingBlock->setObjectName(QStringLiteral("troubleshootingBlock"));
    m_troubleshootingBlock->setFill(withOpacity(Colors::primary(), 0.08));
    m_troubleshootingBlock->setStroke(withOpacity(Colors::primary(), 0.2), 1);
    m_troubleshootingBlock->setCornerRadius(DesignSystem::CornerRadius::medium);
    auto* block = new QVBoxLayout(m_troubleshootingBlock);
    block->setContentsMargins(16, 8 + 12, 16, 12);
    block->setSpacing(int(Spacing::sm));
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, withOpacity(Colors::border(), 0.3));
    divider->setPalette(dividerPalette);
    AccessibleRole::set(divider, QAccessible::Separator);
    block->addWidget(divider);
    auto* headline = new QHBoxLayout;
    headline->setSpacing(int(Spacing::sm));
    headline->addStretch(1);
    headline->addWidget(new SymbolView(QStringLiteral("lightbulb.fill"), 14, Colors::primary()), 0, Qt::AlignVCenter);
    headline->addWidget(DialogParts::label(QStringLiteral("Troubleshooting"), 12, QFont::DemiBold, Colors::primary(),
                                           false, QStringLiteral("troubleshootingHeadline")),
                        0, Qt::AlignVCenter);
    headline->addStretch(1);
    block->addLayout(headline);
    m_adviceLabel = DialogParts::label(QString(), 12, QFont::Normal, withOpacity(Colors::textSecondary(), 0.9), true,
                                       QStringLiteral("troubleshootingMessageLabel"));
    m_adviceLabel->setContentsMargins(16, 0, 16, 0);
    block->addWidget(m_adviceLabel);
    m_header.widget->layout()->addWidget(m_troubleshootingBlock);
    column()->addWidget(m_header.widget);

    m_troubleshootingButton = DialogParts::filledButton(QStringLiteral("Troubleshooting"), Colors::bgBody(),
                                                        QStringLiteral("troubleshootingButton"));
    m_actionButton = DialogParts::filledButton(QString(), Colors::bgBody(), QStringLiteral("errorActionButton"));
    m_okButton = DialogParts::filledButton(QStringLiteral("OK"), Colors::primary(), QStringLiteral("okButton"));
    auto* buttons = DialogParts::buttonRow(m_troubleshootingButton, m_okButton);
    // Index 1 puts the offer's button right after "Troubleshooting", ahead of the row's flexible
    // spacer.
    buttons->insertWidget(1, m_actionButton, 0, Qt::AlignVCenter);
    column()->addLayout(buttons);

    connect(m_okButton, &QPushButton::clicked, this, &ErrorDialog::ok);
    setDefaultButton(m_okButton);
    connect(m_troubleshootingButton, &QPushButton::clicked, this, &ErrorDialog::troubleshoot);
    connect(m_actionButton, &QPushButton::clicked, this, &ErrorDialog::takeOffer);
    // The list compiles because the four signals share one signature; a signal with other
    // parameters needs its own connect().
    for (auto signal :
         {&ErrorDialogManager::errorMessageChanged, &ErrorDialogManager::errorTitleChanged,
          &ErrorDialogManager::showTroubleshootingChanged, &ErrorDialogManager::troubleshootingMessageChanged})
        connect(manager, signal, this, &ErrorDialog::refresh);
    // The manager may have been filled before the signals were connected, so its present state is
    // read once here.
    refresh();
}

// The sheet needs its manager at construction, so the manager is made first and becomes the
// sheet's child afterwards; the two are then deleted together. The error is filled in before the
// sheet is presented, so it opens with its texts in place.
ErrorDialog* ErrorDialog::present(const QString& message, Callback onOK, const QString& title, ErrorKind kind) {
    auto* manager = new ErrorDialogManager;
    auto* sheet = new ErrorDialog(manager, std::move(onOK));
    manager->setParent(sheet);
    manager->showErrorWithAutoTroubleshooting(message, title, kind);
    SheetHost::present(sheet);
    return sheet;
}

void ErrorDialog::setShowsStop(bool stop) {
    if (stop == m_showsStop)
        return;
    m_showsStop = stop;
    refresh();
}

void ErrorDialog::ok() {
    if (isDismissed())
        return;
    // Exactly once, whichever way the sheet closes; after the sheet has left, so that what `onOK` raises is not
    // hosted by it.
    m_manager->hideError();
    closeThen(std::exchange(m_onOK, nullptr));
}

// Leaves the sheet open and keeps the callback, so the button can be pressed again.
void ErrorDialog::troubleshoot() {
    if (m_onShowTroubleshooting)
        m_onShowTroubleshooting();
}

// A later offer replaces the earlier one. An empty `action` counts as no offer: refresh() then
// hides the button and goes back to the manager's advice.
void ErrorDialog::offer(const QString& advice, const QString& actionTitle, Callback action) {
    m_offeredAdvice = advice;
    m_offeredAction = std::move(action);
    m_actionButton->setText(actionTitle);
    m_actionButton->setAccessibleName(actionTitle);
    refresh();
}

void ErrorDialog::takeOffer() {
    if (isDismissed())
        return;
    // The sheet is answered first (its host's flag goes down), then the way out is taken over the window underneath.
    Callback action = std::exchange(m_offeredAction, nullptr);
    m_manager->hideError();
    // The lambda owns both callbacks and does not capture the sheet, so running them needs none of
    // its members. `onOK` comes first, so the host has lowered its flag before the action starts.
    closeThen([onOK = std::exchange(m_onOK, nullptr), action] {
        if (onOK)
            onOK();
        if (action)
            action();
    });
}

// Works on the text alone. With the heading "Some items failed to copy:" and the lines "a: Disk
// full" and "b: Disk full", the result is the heading and "2 items: Disk full". A message ending
// in a line break is returned unchanged, because the split leaves an empty last line that shares
// no cause.
QString ErrorDialog::groupedMessage(const QString& message) {
    QStringList lines = message.split(QLatin1Char('\n'));
    // Only the engine's bulk failures count items; other lists (the backup services) are left as they are.
    if (lines.size() < 3 || !lines.first().startsWith(QLatin1String("Some items failed to ")) ||
        !lines.first().endsWith(QLatin1Char(':')))
        return message;
    const QString heading = lines.takeFirst();
    // The cause is what follows the item's name and ": ". Names may hold ": " themselves, so the cause is the
    // longest such ending of the first line that every line has.
    const QString& first = lines.first();
    // Going from the leftmost ": " to the right tries the longest ending first. For "a: b: Disk
    // full" and "c: Disk full", "b: Disk full" fails on the second line, then "Disk full" fits
    // both.
    for (qsizetype at = first.indexOf(QLatin1String(": ")); at >= 0; at = first.indexOf(QLatin1String(": "), at + 1)) {
        const QString cause = first.mid(at + 2);
        if (cause.isEmpty())
            break;
        const bool shared = std::all_of(lines.cbegin(), lines.cend(), [&cause](const QString& line) {
            // The length check asks for at least one character of name before the ": ".
            return line.size() > cause.size() + 2 && line.endsWith(QLatin1String(": ") + cause);
        });
        // The cause is appended after arg() has run, so a "%1" inside it stays as text.
        if (shared)
            return heading + QLatin1Char('\n') + QStringLiteral("%1 items: ").arg(lines.size()) + cause;
    }
    return message;
}

// Safe to call repeatedly, as everything shown is worked out again from the manager, the stop
// state and the offer.
void ErrorDialog::refresh() {
    m_header.title->setText(m_manager->errorTitle());
    m_header.message->setText(groupedMessage(m_manager->errorMessage()));
    setWindowTitle(m_manager->errorTitle());
    if (m_showsStop)
        m_header.icon->setSymbol(QStringLiteral("info.circle.fill"), Colors::textSecondary());
    else
        m_header.icon->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), Colors::error());
    // A stop outranks an offer: the offer is kept, but its button and advice stay hidden until the
    // stop state is taken back.
    const bool offered = m_offeredAction != nullptr && !m_showsStop;
    m_adviceLabel->setText(offered ? m_offeredAdvice : m_manager->troubleshootingMessage());
    const bool advice = (offered || m_manager->showTroubleshooting()) && !m_showsStop;
    // An offer with empty advice still shows its button, without an empty block above it.
    m_troubleshootingBlock->setVisible(advice && !m_adviceLabel->text().isEmpty());
    // The advice is in the sheet already: a second sheet would only repeat it.
    m_troubleshootingButton->setVisible(advice && !offered && m_onShowTroubleshooting);
    m_actionButton->setVisible(offered);
    // Showing or hiding parts changes the height the sheet needs; a dismissed sheet is no longer
    // resized.
    if (!isDismissed())
        fitToContent();
}
