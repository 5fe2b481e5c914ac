#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

class ProtectionMethodDialogManager;
class QPushButton;

// The sheet that asks how new items are protected: two choice rows (Password, Touch ID), Cancel, and "Cancel All"
// while the presenter shows it. The fingerprint
// reader is asked as the sheet opens: when it cannot be used the Touch ID row is disabled and says why.
class ProtectionMethodDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit ProtectionMethodDialog(ProtectionMethodDialogManager* manager, QWidget* parent = nullptr);

    ProtectionMethodDialogManager* manager() const { return m_manager; }
    // What the Touch ID row says while no reader or no enrolled finger can be used.
    static QString fingerprintUnavailableReason();

private:
    void refresh();
    static QCoro::Task<> askReader(QPointer<ProtectionMethodDialog> self);

    ProtectionMethodDialogManager* m_manager;
    ChoiceRow* m_touchID;
    DialogParts::Header m_header;
};
