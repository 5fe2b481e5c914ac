/*
 * Builds the password sheet and keeps it in step with its presenter, for a new password typed
 * twice or for a single entry. The constructor creates and connects the widgets once; after that
 * refresh() sets the texts, the feedback and the confirm button from the presenter, the two fields
 * and two flags. confirmFlow() raises those flags when an attempt fails, or closes the sheet and
 * hands the password on. The strong-password setting comes through one reader function that all
 * sheets share.
 */
#include "ui/dialogs/PasswordInputDialog.h"

#include "engine/PasswordStrength.h"
#include "presenters/PasswordInputDialogManager.h"
#include "ui/design/AccessibleRole.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The setter and the getter share this one object. It is created empty on first use, so installing
// a reader does not depend on the order in which static objects are set up.
std::function<bool()>& enforceSource() {
    static std::function<bool()> source;
    return source;
}

// Feedback that appears after a confirm attempt wraps within the width the fields give the sheet; it never widens it.
void wrapWithinTheSheet(QLabel* label) {
    // With the Ignored policy the layout counts the label's preferred width as 0, so a long text
    // cannot widen the sheet. The policy is copied and changed in one direction only, which keeps
    // the label's height-for-width flag for the wrapping.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
}

// A hidden part that keeps its place, so that showing it later moves nothing below it.
void keepPlace(QWidget* part, bool keep) {
    QSizePolicy policy = part->sizePolicy();
    if (policy.retainSizeWhenHidden() == keep)
        return;
    policy.setRetainSizeWhenHidden(keep);
    part->setSizePolicy(policy);
}

} // namespace

void PasswordInputDialog::setEnforceStrongPasswordsSource(std::function<bool()> source) {
    enforceSource() = std::move(source);
}

bool PasswordInputDialog::enforceStrongPasswords() {
    // Calling an empty std::function throws, hence the test before the call.
    const auto& source = enforceSource();
    return source ? source() : true;
}

// A null manager falls back to the shared presenter, so m_manager can be used without a test from
// here on. The header and the confirm button start with empty texts, which the refresh() at the
// end fills in.
PasswordInputDialog::PasswordInputDialog(PasswordInputDialogManager* manager, QWidget* parent)
    : SheetDialog(350, parent)
    , m_manager(manager ? manager : &PasswordInputDialogManager::shared()) {
    setObjectName(QStringLiteral("passwordInputDialog"));
    setCancelPath([this] { m_manager->cancel(); });

    m_header = DialogParts::header(QStringLiteral("key.fill"), Colors::primary(), QString(), QString());
    column()->addWidget(m_header.widget);

    auto* fields = new QVBoxLayout;
    fields->setSpacing(int(Spacing::lg));
    m_password =
        new PasswordEntry(QStringLiteral("Password"), 12, QStringLiteral("Enter password"), QStringLiteral("password"));
    fields->addWidget(m_password);
    // After a wrong password: the sheet comes back with the reason under the field.
    m_errorLabel = DialogParts::label(m_manager->errorMessage(), 12, QFont::Normal, Colors::error(), true,
                                      QStringLiteral("errorLabel"));
    m_errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    wrapWithinTheSheet(m_errorLabel);
    m_errorLabel->setVisible(!m_manager->errorMessage().isEmpty());
    fields->addWidget(m_errorLabel);
    m_confirmPassword = new PasswordEntry(QStringLiteral("Confirm password"), 12, QStringLiteral("Confirm password"),
                                          QStringLiteral("confirmPassword"));
    fields->addWidget(m_confirmPassword);
    m_mismatchLabel = DialogParts::label(QStringLiteral("Passwords don't match"), 12, QFont::Normal, Colors::error(),
                                         true, QStringLiteral("mismatchLabel"));
    wrapWithinTheSheet(m_mismatchLabel);
    fields->addWidget(m_mismatchLabel);
    // The call also fills m_length, m_uppercase, m_lowercase and m_digit, so it has to come before
    // the first refresh(), which follows their pointers.
    m_requirements = buildRequirements();
    fields->addWidget(m_requirements);
    column()->addLayout(fields);
    PasswordEntry::tabFieldsFirst(m_password, m_confirmPassword);

    auto* cancel =
        DialogParts::filledButton(QStringLiteral("Cancel"), Colors::bgBody(), QStringLiteral("cancelButton"));
    m_confirmButton = DialogParts::filledButton(QString(), Colors::primary(), QStringLiteral("confirmButton"));
    // Shown while the sheet serves a request handed to the application and others wait behind it.
    auto* cancelAll = DialogParts::cancelAllButton();
    cancelAll->setVisible(m_manager->showCancelAll());
    auto* buttons = DialogParts::buttonRow(cancel, m_confirmButton);
    buttons->insertWidget(0, cancelAll, 0, Qt::AlignVCenter);
    column()->addLayout(buttons);

    // closeThen() drops the cancel path before it dismisses the sheet, so the presenter gets the
    // one answer passed here and not a cancel on top of it.
    connect(cancel, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancel(); }); });
    connect(cancelAll, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancelAll(); }); });
    connect(m_manager, &PasswordInputDialogManager::showCancelAllChanged, this, [this, cancelAll] {
        cancelAll->setVisible(m_manager->showCancelAll());
        if (!isDismissed())
            fitToContent();
    });
    connect(m_confirmButton, &QPushButton::clicked, this, &PasswordInputDialog::confirmFlow);
    // Return in either field runs the confirm flow: it shows what is wrong, or hands the password on.
    setDefaultButton(m_confirmButton);
    connect(m_password, &PasswordEntry::textChanged, this, [this] {
        // Any edit of the first field hides the requirements until the next attempt.
        m_showPasswordStrengthError = false;
        refresh();
    });
    connect(m_confirmPassword, &PasswordEntry::textChanged, this, &PasswordInputDialog::refresh);
    // The wrong password stays in the field, selected: typing replaces it.
    if (const QString typed = m_manager->takeRetypeText(); !typed.isEmpty()) {
        // Setting the text can run refresh(), which touches both fields, the requirement rows and
        // the confirm button, so this step comes after they are built.
        m_password->field()->setText(typed);
        m_password->field()->selectAll();
        m_password->field()->setFocus(Qt::OtherFocusReason);
    }
    for (auto signal : {&PasswordInputDialogManager::titleChanged, &PasswordInputDialogManager::messageChanged,
                        &PasswordInputDialogManager::requiresConfirmationChanged})
        connect(m_manager, signal, this, &PasswordInputDialog::refresh);
    refresh();
}

QWidget* PasswordInputDialog::buildRequirements() {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("requirementsBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(int(Spacing::xs));
    auto* headline = DialogParts::label(
        QStringLiteral("Password must be at least 8 characters with uppercase, lowercase, and numbers"), 12,
        QFont::Normal, Colors::error(), false, QStringLiteral("requirementsLabel"));
    headline->setWordWrap(true);
    wrapWithinTheSheet(headline);
    column->addWidget(headline);
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(8, 0, 0, 0);
    rows->setSpacing(2);
    const auto addRow = [rows](const QString& text, const QString& objectName) {
        auto* row = new QWidget;
        row->setObjectName(objectName);
        // Met or not is said in words as well as by the mark's colour.
        AccessibleRole::set(row, QAccessible::ListItem);
        // refresh() reads this text back to compose the row's accessible name, such as "Number:
        // met".
        row->setProperty("requirement", text);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(int(Spacing::xs));
        auto* icon = new SymbolView(QStringLiteral("xmark.circle.fill"), 10, Colors::error());
        icon->setObjectName(QStringLiteral("requirementIcon"));
        line->addWidget(icon, 0, Qt::AlignVCenter);
        line->addWidget(DialogParts::label(text, 11, QFont::Normal, Colors::textSecondary(), false,
                                           QStringLiteral("requirementLabel")),
                        0, Qt::AlignVCenter);
        line->addStretch(1);
        rows->addWidget(row);
        return Requirement{row, icon};
    };
    m_length = addRow(QStringLiteral("At least 8 characters"), QStringLiteral("lengthRequirement"));
    m_uppercase = addRow(QStringLiteral("Uppercase letter"), QStringLiteral("uppercaseRequirement"));
    m_lowercase = addRow(QStringLiteral("Lowercase letter"), QStringLiteral("lowercaseRequirement"));
    m_digit = addRow(QStringLiteral("Number"), QStringLiteral("digitRequirement"));
    column->addLayout(rows);
    return block;
}

// Stops at the first check that fails: an empty field, then a mismatch, then strength. The last
// two apply to a new password only; a single entry goes to the presenter whatever its strength.
void PasswordInputDialog::confirmFlow() {
    if (isDismissed())
        return;
    const bool confirmation = m_manager->requiresConfirmation();
    const QString password = m_password->text();
    if (password.isEmpty() || (confirmation && m_confirmPassword->text().isEmpty()))
        return;
    // An accented e typed as U+00E9 in one field and as e plus U+0301 in the other becomes U+00E9
    // in both, so the two match. Only the comparison is normalized: the presenter receives the
    // first field's text as typed.
    if (confirmation) {
        // Canonically equivalent spellings (composed or decomposed accents) match.
        if (password.normalized(QString::NormalizationForm_C) !=
            m_confirmPassword->text().normalized(QString::NormalizationForm_C)) {
            // Stays set while the user types; the next attempt whose entries match lowers it.
            m_showPasswordMismatch = true;
            refresh();
            return;
        }
        m_showPasswordMismatch = false;
        if (enforceStrongPasswords() && !PasswordStrength::isStrong(password)) {
            m_showPasswordStrengthError = true;
            refresh();
            return;
        }
        m_showPasswordStrengthError = false;
    }
    // The lambda holds its own copy of the password because closeThen() dismisses the sheet first,
    // and that empties both fields before the presenter is called.
    closeThen([this, password] { m_manager->confirm(password); });
}

// Called from dismiss(), on confirm and on cancel alike, so that a closed sheet does not keep the
// typed text until its deferred deletion.
void PasswordInputDialog::clearTypedText() {
    m_password->clear();
    m_confirmPassword->clear();
}

void PasswordInputDialog::refresh() {
    // dismiss() marks the sheet dismissed before it clears the fields, so edits caused by the
    // clearing end here instead of redrawing a closed sheet.
    if (isDismissed())
        return;
    const bool confirmation = m_manager->requiresConfirmation();
    const QString password = m_password->text();
    m_header.title->setText(m_manager->title());
    m_header.message->setText(m_manager->message());
    setWindowTitle(m_manager->title());

    m_confirmPassword->setVisible(confirmation);
    m_confirmPassword->setStrokeColor(m_showPasswordMismatch ? Colors::error() : Colors::border());
    // The feedback of a failed attempt has its place reserved, so the buttons stay where the pointer is.
    const bool enforce = enforceStrongPasswords();
    // In confirmation mode with the rule on, both parts hold their room from the start; with the
    // rule off only the mismatch line does. For a single entry neither does, so the form has no
    // gap above its buttons.
    keepPlace(m_mismatchLabel, confirmation);
    keepPlace(m_requirements, confirmation && enforce);
    m_mismatchLabel->setVisible(confirmation && m_showPasswordMismatch);

    // The flag alone does not decide: the setting may have been switched off since the failed
    // attempt, and the list then goes away at the next redraw.
    const bool showRequirements =
        m_showPasswordStrengthError && enforce && !PasswordStrength::isStrong(password) && !password.isEmpty();
    m_requirements->setVisible(showRequirements);
    const auto mark = [](const Requirement& requirement, bool met) {
        requirement.icon->setSymbol(met ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                                    met ? StandardColors::green() : Colors::error());
        requirement.row->setProperty("met", met);
        requirement.row->setAccessibleName(requirement.row->property("requirement").toString() +
                                           (met ? QStringLiteral(": met") : QStringLiteral(": not met")));
    };
    // The marks are updated even while the block is hidden, so they are right the moment it
    // appears.
    mark(m_length, PasswordStrength::hasMinimumLength(password));
    mark(m_uppercase, PasswordStrength::hasUppercase(password));
    mark(m_lowercase, PasswordStrength::hasLowercase(password));
    mark(m_digit, PasswordStrength::hasDecimalDigit(password));

    m_confirmButton->setText(confirmation ? QStringLiteral("Protect") : m_manager->actionTitle());
    // With "abc" in the first field and nothing in the second, the button is enabled for a single
    // entry and disabled in confirmation mode.
    m_confirmButton->setEnabled(!password.isEmpty() && (!confirmation || !m_confirmPassword->text().isEmpty()));
    fitToContent();
}
