/*
 * Shows the manager's password prompt as a sheet and hands what is typed back to the manager.
 * Manager signals and edits in either entry lead to refresh(), which rewrites texts, visibility
 * and button state from the manager's current values; the mismatch flag is the one piece of prompt
 * state kept here. In the other direction handleAuthenticate() checks the entries, empties them
 * and calls authenticate(). The manager is held as a plain pointer and used without a null check,
 * so it must be valid from construction on.
 */
#include "ui/dialogs/MasterPasswordDialog.h"

#include "presenters/MasterPasswordDialogManager.h"
#include "ui/design/Colors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

MasterPasswordDialog::MasterPasswordDialog(MasterPasswordDialogManager* manager, QWidget* parent)
    : SheetDialog(400, parent)
    , m_manager(manager) {
    setObjectName(QStringLiteral("masterPasswordDialog"));
    setCancelPath([manager] { manager->cancel(); });

    // Title and message stay empty here, as does the main button's text further down: refresh()
    // fills them from the manager.
    m_header = DialogParts::header(QStringLiteral("lock.shield.fill"), Colors::primary(), QString(), QString());
    column()->addWidget(m_header.widget);

    m_entry = new PasswordEntry(QStringLiteral("Master Password"), 13, QStringLiteral("Enter password"),
                                QStringLiteral("password"));
    column()->addWidget(m_entry);

    // A new master password keys every item's gate and every backup: a typo would lock the user out, so it is
    // typed twice.
    m_confirmEntry = new PasswordEntry(QStringLiteral("Confirm password"), 13, QStringLiteral("Confirm password"),
                                       QStringLiteral("confirmPassword"));
    column()->addWidget(m_confirmEntry);
    PasswordEntry::tabFieldsFirst(m_entry, m_confirmEntry);
    m_mismatchLabel = DialogParts::label(QStringLiteral("Passwords don't match"), 12, QFont::Normal, Colors::error(),
                                         true, QStringLiteral("mismatchLabel"));
    column()->addWidget(m_mismatchLabel);

    m_errorLabel =
        DialogParts::label(QString(), 12, QFont::Normal, Colors::error(), true, QStringLiteral("errorLabel"));
    column()->addWidget(m_errorLabel);

    m_cancelButton =
        DialogParts::filledButton(QStringLiteral("Cancel"), Colors::bgBody(), QStringLiteral("cancelButton"));
    m_authenticateButton =
        DialogParts::filledButton(QString(), Colors::primary(), QStringLiteral("authenticateButton"));
    column()->addLayout(DialogParts::buttonRow(m_cancelButton, m_authenticateButton));

    connect(m_cancelButton, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancel(); }); });
    connect(m_authenticateButton, &QPushButton::clicked, this, &MasterPasswordDialog::handleAuthenticate);
    setDefaultButton(m_authenticateButton);
    connect(m_entry, &PasswordEntry::textChanged, this, &MasterPasswordDialog::refresh);
    connect(m_confirmEntry, &PasswordEntry::textChanged, this, &MasterPasswordDialog::refresh);
    // The braced list compiles only while all these signals share one signature; a signal with
    // other parameters needs its own connect.
    for (auto signal :
         {&MasterPasswordDialogManager::titleChanged, &MasterPasswordDialogManager::messageChanged,
          &MasterPasswordDialogManager::showingErrorChanged, &MasterPasswordDialogManager::errorMessageChanged,
          &MasterPasswordDialogManager::isAuthenticatingChanged,
          &MasterPasswordDialogManager::isPasswordSettingChanged})
        connect(manager, signal, this, &MasterPasswordDialog::refresh);
    // Has to come after the widgets are built, because refresh() dereferences the labels, entries
    // and main button, and those pointers have no initial value.
    refresh();
}

void MasterPasswordDialog::handleAuthenticate() {
    // Copied now because the entry is emptied before the password is handed on.
    const QString password = m_entry->text();
    if (password.isEmpty() || m_manager->isAuthenticating() || isDismissed())
        return;
    if (m_manager->isPasswordSetting()) {
        if (m_confirmEntry->text().isEmpty())
            return;
        // Canonically equivalent spellings (composed or decomposed accents) match.
        if (password.normalized(QString::NormalizationForm_C) !=
            m_confirmEntry->text().normalized(QString::NormalizationForm_C)) {
            // With "abc" and "abd" the attempt ends here: refresh() shows the mismatch line and
            // the error-coloured border, both entries keep their text, and authenticate() is not
            // reached.
            m_showMismatch = true;
            refresh();
            return;
        }
        m_showMismatch = false;
        m_confirmEntry->clear();
    }
    // Comes before authenticate(), since clearing afterwards could wipe an error that this very
    // attempt reports.
    m_manager->clearError();
    // The field empties whatever the answer; the presenter (or its caller) decides whether the sheet stays.
    m_entry->clear();
    m_manager->authenticate(password);
}

void MasterPasswordDialog::clearTypedText() {
    m_entry->clear();
    m_confirmEntry->clear();
}

// The zero timer sets the focus from the event loop, after this event has been handled. The field
// is also the timer's context object, so nothing runs if it is destroyed first.
void MasterPasswordDialog::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    // The field takes the keyboard focus as soon as the sheet is up.
    QTimer::singleShot(0, m_entry->field(), [field = m_entry->field()] { field->setFocus(Qt::OtherFocusReason); });
}

void MasterPasswordDialog::refresh() {
    m_header.title->setText(m_manager->title());
    m_header.message->setText(m_manager->message());
    setWindowTitle(m_manager->title());
    m_errorLabel->setText(m_manager->errorMessage());
    m_errorLabel->setVisible(m_manager->showingError());
    const bool setting = m_manager->isPasswordSetting();
    m_confirmEntry->setVisible(setting);
    m_confirmEntry->setStrokeColor(setting && m_showMismatch ? Colors::error() : Colors::border());
    m_mismatchLabel->setVisible(setting && m_showMismatch);
    m_authenticateButton->setText(m_manager->buttonText());
    // Verification needs only the first entry, setting needs both: "abc" with an empty
    // confirmation enables the button in the first mode and not in the second.
    // handleAuthenticate() tests this again because it can be called without the button.
    m_authenticateButton->setEnabled(!m_entry->text().isEmpty() && (!setting || !m_confirmEntry->text().isEmpty()));
    // The connections outlive the dismissal, so a late manager signal can still get here; it
    // updates the labels but must not resize a sheet that is going away.
    if (!isDismissed())
        fitToContent();
}
