#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

#include <functional>

class PasswordInputDialogManager;
class QLabel;
class QPushButton;

// The password sheet: confirmation mode (a new password typed twice, the strong-password rule applied while the
// setting "enforceStrongPasswords" is on; button "Protect") or the single-entry unlock form (button "Unlock").
// Return presses the confirm button.
class PasswordInputDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit PasswordInputDialog(PasswordInputDialogManager* manager = nullptr, QWidget* parent = nullptr);

    // Where the sheet reads "enforceStrongPasswords" (read again at every confirm attempt and redraw). The app
    // installs a reader of the settings store; without one the rule applies, as with the key absent.
    static void setEnforceStrongPasswordsSource(std::function<bool()> source);
    static bool enforceStrongPasswords();

    PasswordInputDialogManager* manager() const { return m_manager; }
    bool showPasswordMismatch() const { return m_showPasswordMismatch; }
    bool showPasswordStrengthError() const { return m_showPasswordStrengthError; }
    // The confirm button's action.
    void confirmFlow();

protected:
    void clearTypedText() override;

private:
    struct Requirement {
        QWidget* row;
        SymbolView* icon;
    };

    void refresh();
    QWidget* buildRequirements();

    PasswordInputDialogManager* m_manager;
    DialogParts::Header m_header;
    PasswordEntry* m_password;
    PasswordEntry* m_confirmPassword;
    QLabel* m_errorLabel;
    QLabel* m_mismatchLabel;
    QWidget* m_requirements;
    Requirement m_length{};
    Requirement m_uppercase{};
    Requirement m_lowercase{};
    Requirement m_digit{};
    QPushButton* m_confirmButton;
    bool m_showPasswordMismatch = false;
    bool m_showPasswordStrengthError = false;
};
