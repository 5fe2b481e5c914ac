#pragma once

#include "engine/ProtectedItem.h"
#include "platform/base/AppError.h"
#include "platform/fs/PathObjects.h"
#include "ui/dialogs/SheetDialog.h"

#include <QPointer>
#include <QString>

#include <functional>

class ErrorDialog;
class QLabel;
class QPushButton;
class StatusRow;
class SymbolView;

// The sheet that shows one protected item: its icon, name and path, its state, kind and authentication, and two
// actions: lock or unlock it, and restore it for good after the same confirmation sheet a row asks with. The host runs
// the actions (behind the master-password gate, one at a time per item) and keeps the sheet on the engine's current
// entry for the item; the sheet shows every failure in an error sheet of its own, over itself. An item that cannot be
// worked on now (its row says "Unavailable", or "Shred unfinished") says so in the same words and why, and offers no
// action that could only fail, with the advice its refusal would carry; where a backup of it can bring it back, it
// offers Recover Files. 400 wide and at least 500 high: it grows with its note, so that every word of it shows.
class ItemDetailView : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 400;
    static constexpr int sheetHeight = 500;

    // How an action the host ran ended: done, stopped at the gate (nothing happened), or failed with a message.
    enum class Outcome { done, declined, failed };
    // `kind`: the failure's, for the advice shown with it.
    using Finished = std::function<void(Outcome outcome, const QString& message, ErrorKind kind)>;
    struct Actions {
        // Locks an unlocked item or unlocks a locked one. Ignored by the host while an action on the item runs.
        std::function<void(Finished)> onToggleLock;
        // After the alert's "Remove Protection", with the objects at the item's path as the alert opened: the removal
        // meets them or refuses.
        std::function<void(const PathObjects& shown, Finished)> onRemoveProtection;
        // "Done", Esc, the close button, a finished removal: the host lowers its flag, which closes the sheet.
        std::function<void()> onDismiss;
        // "Recover Files": the settings on Recover Files' choice of source.
        std::function<void()> onRecoverFiles;
    };

    ItemDetailView(const ProtectedItem& item, Actions actions, QWidget* parent = nullptr);
    ~ItemDetailView() override;

    // Builds the sheet and opens it over the frontmost window (SheetHost). The sheet deletes itself once closed.
    static ItemDetailView* present(const ProtectedItem& item, Actions actions);

    const ProtectedItem& item() const { return m_item; }
    // The engine's current entry for the item: the sheet redraws from it.
    void setItem(const ProtectedItem& item);

    bool showingError() const { return m_showingError; }
    QString errorMessage() const { return m_errorMessage; }
    bool showingRemoveConfirmation() const { return m_showingRemoveConfirmation; }
    ErrorDialog* errorSheet() const;

    // The buttons' actions.
    void toggleLock();
    void showRemoveConfirmation();

    // The status a row shows for the item: "Shred unfinished", "Unavailable", "Unlocked" or "Locked".
    static QString statusText(const ProtectedItem& item);

signals:
    void stateChanged();

private:
    void refresh();
    void removeProtection(const PathObjects& shown);
    void finished(Outcome outcome, const QString& message, ErrorKind kind, bool dismissWhenDone);
    void showError(const QString& message, ErrorKind kind);
    void closeSheet();
    // The confirmation still up for this sheet goes with it, answered as a cancel.
    void cancelRemoveConfirmation();

    ProtectedItem m_item;
    Actions m_actions;
    bool m_showingError = false;
    QString m_errorMessage;
    bool m_showingRemoveConfirmation = false;
    QPointer<ErrorDialog> m_errorSheet;

    SymbolView* m_icon;
    QLabel* m_nameLabel;
    QLabel* m_pathLabel;
    StatusRow* m_statusRow;
    StatusRow* m_typeRow;
    StatusRow* m_authenticationRow;
    QPushButton* m_lockButton;
    QPushButton* m_removeButton;
    QLabel* m_unavailableNote;
    QPushButton* m_recoverButton;
};
