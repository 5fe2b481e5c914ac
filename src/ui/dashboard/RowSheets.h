#pragma once

#include "ui/dialogs/SheetDialog.h"

#include <functional>

class QLabel;
class QPushButton;

// The row's own error sheet. For a message that names a permission or access problem (the lower-case words, as
// written) it adds a tip and "Show Troubleshooting", which leaves the sheet open. "OK" (and Esc or the close
// button) closes the sheet and then calls `onOK`.
class ErrorDialogSheet : public SheetDialog {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    ErrorDialogSheet(const QString& errorMessage, Callback onOK, Callback onShowTroubleshooting,
                     QWidget* parent = nullptr);
    // A sheet that goes away while up (its window closed) still answers "OK".
    ~ErrorDialogSheet() override;

    static bool showsPermissionProblem(const QString& errorMessage);

private:
    void ok();

    Callback m_onOK;
    Callback m_onShowTroubleshooting;
};

// The row's question before an item is securely shredded (the row's "Secure Shred"): "Secure Shred" or "Cancel",
// each closing the sheet and then calling its closure. Esc and the close button are "Cancel". Always 400 wide; a long
// name wraps.
class DeleteConfirmationSheet : public SheetDialog {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    DeleteConfirmationSheet(const QString& itemName, Callback onSecureDelete, Callback onCancel,
                            QWidget* parent = nullptr);
    // A sheet that goes away while up answers "Cancel".
    ~DeleteConfirmationSheet() override;

    // An unlocked item's shred erases its plain file too: the sheet says so.
    void setItemUnlocked(bool unlocked);

    static constexpr int sheetWidth = 400;

private:
    void finish(Callback& callback);

    Callback m_onSecureDelete;
    Callback m_onCancel;
    QLabel* m_message;
};
