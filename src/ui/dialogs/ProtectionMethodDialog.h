#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

class ProtectionMethodDialogManager;
class QPushButton;

// The sheet that asks how new items are protected: two choice rows (Password, Touch ID) and Cancel.
class ProtectionMethodDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit ProtectionMethodDialog(ProtectionMethodDialogManager* manager, QWidget* parent = nullptr);

    ProtectionMethodDialogManager* manager() const { return m_manager; }

private:
    void refresh();

    ProtectionMethodDialogManager* m_manager;
    DialogParts::Header m_header;
};
