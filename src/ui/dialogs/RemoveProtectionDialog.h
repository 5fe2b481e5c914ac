#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

class RemoveProtectionDialogManager;

// The sheet that confirms taking one item out of protection: "Cancel" or "Remove Protection".
class RemoveProtectionDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit RemoveProtectionDialog(RemoveProtectionDialogManager* manager, QWidget* parent = nullptr);

    RemoveProtectionDialogManager* manager() const { return m_manager; }
    // The message for an item, its name inserted unchanged between straight single quotes.
    static QString message(const QString& itemName);

private:
    void refresh();

    RemoveProtectionDialogManager* m_manager;
    DialogParts::Header m_header;
};
