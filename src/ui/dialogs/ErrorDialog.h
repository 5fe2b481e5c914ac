#pragma once

#include "platform/base/AppError.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

#include <functional>

class ErrorDialogManager;
class QLabel;
class QPushButton;
class RoundedSurface;

// The error sheet: a title, the error's message and, when the error is of a known kind, a block of advice. A host
// with more to show than that advice passes `onShowTroubleshooting`, offered as a "Troubleshooting" button; a host
// that knows a way out offers it as a button of its own (offer()). "OK" (and Esc, the close button or a closing host)
// runs `onOK` once.
class ErrorDialog : public SheetDialog {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    // `onShowTroubleshooting` unset: no "Troubleshooting" button (the advice is in the sheet already).
    ErrorDialog(ErrorDialogManager* manager, Callback onOK, Callback onShowTroubleshooting = nullptr,
                QWidget* parent = nullptr);

    // How a host shows one error: a new presenter (owned by the sheet) filled from `message` and the error's `kind`
    // with `title`, opened over the host window. `onOK` lowers the host's own flag.
    static ErrorDialog* present(const QString& message, Callback onOK, const QString& title = QStringLiteral("Error"),
                                ErrorKind kind = ErrorKind::unknown);
    static ErrorDialog* present(const QString& message, Callback onOK, ErrorKind kind) {
        return present(message, std::move(onOK), QStringLiteral("Error"), kind);
    }

    ErrorDialogManager* manager() const { return m_manager; }
    // The outcome of a run the user stopped is a stop, not a failure: a neutral icon and no advice, whatever the
    // message's kind.
    void setShowsStop(bool stop);
    bool showsStop() const { return m_showsStop; }
    // Advice that leads somewhere, in place of the kind's: `advice` in the advice block and a button `actionTitle`
    // beside "OK", which closes the sheet (running `onOK`) and then runs `action`.
    void offer(const QString& advice, const QString& actionTitle, Callback action);
    // A bulk failure ("Some items failed to ...:", then one "name: cause" line per item) whose lines share one cause
    // shows it once with the count: "heading\n12 items: cause". Any other message is shown as it is.
    static QString groupedMessage(const QString& message);

private:
    void ok();
    void troubleshoot();
    void takeOffer();
    void refresh();

    ErrorDialogManager* m_manager;
    Callback m_onOK;
    Callback m_onShowTroubleshooting;
    bool m_showsStop = false;
    QString m_offeredAdvice;
    Callback m_offeredAction;
    DialogParts::Header m_header;
    RoundedSurface* m_troubleshootingBlock;
    QLabel* m_adviceLabel;
    QPushButton* m_troubleshootingButton;
    QPushButton* m_actionButton;
    QPushButton* m_okButton;
};
