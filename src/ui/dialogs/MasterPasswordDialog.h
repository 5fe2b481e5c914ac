#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

class MasterPasswordDialogManager;
class QLabel;
class QPushButton;

// The master-password sheet, in verification mode (a wrong entry keeps it open with an error line) or in
// password-setting mode, where the password is typed twice: a mismatch keeps the sheet open and hands nothing on, a
// match hands the password on once and closes it. Return in a field submits like the main button.
class MasterPasswordDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit MasterPasswordDialog(MasterPasswordDialogManager* manager, QWidget* parent = nullptr);

    MasterPasswordDialogManager* manager() const { return m_manager; }
    // What the main button and Return run: ignored while empty or while a verification is under way.
    void handleAuthenticate();

protected:
    void clearTypedText() override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    MasterPasswordDialogManager* m_manager;
    DialogParts::Header m_header;
    PasswordEntry* m_entry;
    PasswordEntry* m_confirmEntry;
    QLabel* m_mismatchLabel;
    bool m_showMismatch = false;
    QLabel* m_errorLabel;
    QPushButton* m_cancelButton;
    QPushButton* m_authenticateButton;
};
