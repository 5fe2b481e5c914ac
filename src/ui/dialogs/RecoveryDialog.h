#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

class QLabel;
class QPushButton;
class RecoveryDialogManager;

// The recovery sheet: the master password, three steps of instructions, "Cancel" and "Recover All Files". The main
// button hands the password to the presenter and leaves the sheet open, showing "Recovering...", until the caller
// lowers the presenter's flag. Return presses the recover button.
class RecoveryDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit RecoveryDialog(RecoveryDialogManager* manager, QWidget* parent = nullptr);

    RecoveryDialogManager* manager() const { return m_manager; }

    // Shows a fresh sheet over the frontmost window each time the shared presenter's flag rises, and closes it when
    // the flag falls. Safe to call more than once.
    static void installSheet();

protected:
    void clearTypedText() override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    RecoveryDialogManager* m_manager;
    PasswordEntry* m_entry;
    QPushButton* m_cancelButton;
    QPushButton* m_recoverButton;
    QWidget* m_spinner;
};
