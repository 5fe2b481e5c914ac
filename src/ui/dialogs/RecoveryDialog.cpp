/*
 * Collects the master password and starts a recovery through the presenter, staying open while it
 * runs. The constructor builds the field, the instructions and the buttons; refresh() then derives
 * the button, its icon and the spinner from two inputs, the typed text and the presenter's
 * isRecovering(). Cancelling closes the sheet before the presenter is told, whereas recovering
 * only calls the presenter and waits for its signal.
 */
#include "ui/dialogs/RecoveryDialog.h"

#include "presenters/RecoveryDialogManager.h"
#include "ui/design/Colors.h"
#include "ui/design/Icons.h"
#include "ui/dialogs/SheetHost.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QWidget* instructions() {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("recoveryInstructions"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(DialogParts::label(QStringLiteral("How to use:"), 12, QFont::Medium, Colors::textPrimary(), false,
                                         QStringLiteral("instructionsTitle")));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(4);
    const QStringList texts = {
        // The app has no password of its own to open it: the master password is the one the backups are sealed with.
        QStringLiteral("Enter your master password (the one set in Settings > Security, which encrypts your "
                       "backups)"),
        QStringLiteral("Click 'Recover All Files' to restore all your protected files"),
        QStringLiteral("Choose a folder to save all recovered files")};
    // Steps are numbered from 1: i = 0 gives the text "1." and the object names stepNumber1 and
    // stepText1, and i = 2 gives "3.".
    for (int i = 0; i < texts.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* number = DialogParts::label(QStringLiteral("%1.").arg(i + 1), 11, QFont::Medium, Colors::primary(), false,
                                          QStringLiteral("stepNumber%1").arg(i + 1));
        auto* text = DialogParts::label(texts.at(i), 11, QFont::Normal, Colors::textSecondary(), false,
                                        QStringLiteral("stepText%1").arg(i + 1));
        text->setWordWrap(true);
        // Both labels align to the top so that the number stays beside the first line when the
        // text wraps; the stretch of 1 gives the text the rest of the width.
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(text, 1, Qt::AlignTop);
        steps->addLayout(row);
    }
    column->addLayout(steps);
    return block;
}

} // namespace

RecoveryDialog::RecoveryDialog(RecoveryDialogManager* manager, QWidget* parent)
    : SheetDialog(400, parent)
    , m_manager(manager) {
    setObjectName(QStringLiteral("recoveryDialog"));
    setWindowTitle(QStringLiteral("Recover All Files"));
    setCancelPath([manager] { manager->cancel(); });

    const DialogParts::Header header = DialogParts::header(
        QStringLiteral("lock.rotation"), Colors::primary(), QStringLiteral("Recover All Files"),
        QStringLiteral("Enter your master password to restore all your protected files from the synced folder backup"));
    column()->addWidget(header.widget);

    m_entry = new PasswordEntry(QStringLiteral("Master Password"), 12, QStringLiteral("Enter your master password"),
                                QStringLiteral("masterPassword"));
    column()->addWidget(m_entry);
    column()->addWidget(instructions());

    m_cancelButton =
        DialogParts::filledButton(QStringLiteral("Cancel"), Colors::bgBody(), QStringLiteral("cancelButton"));
    m_recoverButton = DialogParts::filledButton(QStringLiteral("Recover All Files"), Colors::primary(),
                                                QStringLiteral("recoverButton"));
    // The spinner of a running recovery, beside the button's "Recovering...".
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("recoverySpinner"));
    // A range from 0 to 0 turns the progress bar into a busy indicator, since the length of a
    // recovery is not known here.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    m_spinner = spinner;
    // buttonRow() takes one widget for the main side, so the spinner and the button share this
    // container and stay next to each other.
    auto* main = new QWidget;
    auto* mainLine = new QHBoxLayout(main);
    mainLine->setContentsMargins(0, 0, 0, 0);
    mainLine->setSpacing(8);
    mainLine->addWidget(m_spinner);
    mainLine->addWidget(m_recoverButton);
    column()->addLayout(DialogParts::buttonRow(m_cancelButton, main));

    connect(m_cancelButton, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancel(); }); });
    // No closeThen() here: the sheet and the typed text stay in place during the run. The
    // isRecovering() test keeps a second run from starting while one is under way.
    connect(m_recoverButton, &QPushButton::clicked, this, [this] {
        const QString password = m_entry->text();
        if (password.isEmpty() || m_manager->isRecovering() || isDismissed())
            return;
        m_manager->recover(password);
    });
    setDefaultButton(m_recoverButton);
    connect(m_entry, &PasswordEntry::textChanged, this, &RecoveryDialog::refresh);
    connect(manager, &RecoveryDialogManager::isRecoveringChanged, this, &RecoveryDialog::refresh);
    refresh();
}

void RecoveryDialog::installSheet() {
    static bool installed = false;
    if (installed)
        return;
    // Raised before the binding is made, so that a call arriving during bindSheet() returns as
    // well.
    installed = true;
    SheetHost::bindSheet<RecoveryDialogManager, RecoveryDialog>(RecoveryDialogManager::shared());
}

void RecoveryDialog::clearTypedText() {
    m_entry->clear();
}

void RecoveryDialog::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    // The base class has just chosen the initial focus; the zero timer moves it to the field on a
    // later turn of the event loop. With the field as context, the call is dropped if the field is
    // deleted first.
    QTimer::singleShot(0, m_entry->field(), [field = m_entry->field()] { field->setFocus(Qt::OtherFocusReason); });
}

void RecoveryDialog::refresh() {
    const bool recovering = m_manager->isRecovering();
    m_recoverButton->setText(recovering ? QStringLiteral("Recovering...") : QStringLiteral("Recover All Files"));
    // At rest the label leads with its symbol; while recovering the spinner beside it takes that place.
    m_recoverButton->setIcon(recovering ? QIcon()
                                        : Icons::icon(QStringLiteral("arrow.clockwise"), StandardColors::white()));
    m_recoverButton->setIconSize(QSize(12, 12));
    m_spinner->setVisible(recovering);
    // With text in the field the button is off during a run and comes back when the flag falls,
    // because the text was left in place. An empty field keeps it off either way.
    m_recoverButton->setEnabled(!m_entry->text().isEmpty() && !recovering);
    if (!isDismissed())
        fitToContent();
}
