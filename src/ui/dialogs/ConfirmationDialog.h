#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

class ConfirmationDialogManager;
class QLabel;
class QPushButton;

// The question-and-notice sheet: a title, a message, an optional cancel button and one main button, plain or
// destructive, and "Cancel All" while it serves a request with others waiting. Return presses the main button, except
// where the sheet opens on Cancel: a destructive question, and any question raised by a request from outside the
// window.
class ConfirmationDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit ConfirmationDialog(ConfirmationDialogManager* manager, QWidget* parent = nullptr);

    ConfirmationDialogManager* manager() const { return m_manager; }

private:
    void refresh();

    ConfirmationDialogManager* m_manager;
    DialogParts::Header m_header;
    QPushButton* m_cancelButton;
    QPushButton* m_cancelAllButton;
    QPushButton* m_confirmButton;
    QWidget* m_spacer;
    // Raised while a request handed to the application is in hand.
    bool m_forRequest;
};
