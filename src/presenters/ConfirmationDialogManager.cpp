/*
 * Holds the state of one sheet and turns its end into a callback. present() cancels a sheet that
 * is still up, fills in the texts, options and callbacks, and raises the flag last; confirm() and
 * cancel() lower the flag before they call out, so a callback may present again. Whether "Cancel
 * All" shows is worked out from the flag, m_forRequest and WaitingRequests, so its change signal
 * is sent by hand.
 */
#include "presenters/ConfirmationDialogManager.h"

#include "presenters/WaitingRequests.h"

// Never deleted, so its destructor does not run among those of other statics at exit.
ConfirmationDialogManager& ConfirmationDialogManager::shared() {
    static ConfirmationDialogManager* instance = new ConfirmationDialogManager();
    return *instance;
}

ConfirmationDialogManager::ConfirmationDialogManager(QObject* parent)
    : QObject(parent) {
    // A request that comes while a request's sheet is up can be ended from it too.
    connect(&WaitingRequests::shared(), &WaitingRequests::othersWaitChanged, this, [this] {
        // m_forRequest outlasts the sheet, so this can signal with no sheet up; showCancelAll()
        // still reads false then.
        if (m_forRequest)
            emit showCancelAllChanged();
    });
}

bool ConfirmationDialogManager::showCancelAll() const {
    return m_isPresented && m_forRequest && WaitingRequests::shared().othersWait();
}

// Calls neither callback: confirm() and cancel() do that themselves after lowering the flag
// through here.
void ConfirmationDialogManager::setIsPresented(bool value) {
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
    // Without a request in hand or others waiting, showCancelAll() is false whichever way the flag
    // moved, so there is nothing to tell.
    if (m_forRequest && WaitingRequests::shared().othersWait())
        emit showCancelAllChanged();
}

void ConfirmationDialogManager::setTitle(const QString& value) {
    if (m_title == value)
        return;
    m_title = value;
    emit titleChanged();
}

void ConfirmationDialogManager::setMessage(const QString& value) {
    if (m_message == value)
        return;
    m_message = value;
    emit messageChanged();
}

void ConfirmationDialogManager::setConfirmTitle(const QString& value) {
    if (m_confirmTitle == value)
        return;
    m_confirmTitle = value;
    emit confirmTitleChanged();
}

void ConfirmationDialogManager::setCancelTitle(const QString& value) {
    if (m_cancelTitle == value)
        return;
    m_cancelTitle = value;
    emit cancelTitleChanged();
}

void ConfirmationDialogManager::setIsDestructive(bool value) {
    if (m_isDestructive == value)
        return;
    m_isDestructive = value;
    emit isDestructiveChanged();
}

void ConfirmationDialogManager::setShowCancelButton(bool value) {
    if (m_showCancelButton == value)
        return;
    m_showCancelButton = value;
    emit showCancelButtonChanged();
}

void ConfirmationDialogManager::show(const QString& title, const QString& message, const QString& confirmTitle,
                                     const QString& cancelTitle, bool isDestructive, bool showCancelButton,
                                     Callback confirmCallback, Callback cancelCallback) {
    present(title, message, confirmTitle, cancelTitle, isDestructive, showCancelButton, std::move(confirmCallback),
            std::move(cancelCallback), false);
}

void ConfirmationDialogManager::showFailure(const QString& title, const QString& message, Callback onDone) {
    // Both ways out run `onDone`, but only once, since the first lowers the flag and the other
    // then returns early. The cancel title is set though its button is hidden.
    present(title, message, QStringLiteral("OK"), QStringLiteral("Cancel"), false, false, onDone, onDone, true);
}

void ConfirmationDialogManager::present(const QString& title, const QString& message, const QString& confirmTitle,
                                        const QString& cancelTitle, bool isDestructive, bool showCancelButton,
                                        Callback confirmCallback, Callback cancelCallback, bool failure) {
    // The caller whose sheet is replaced gets its cancel first; a loop, since that cancel may present again.
    while (m_isPresented)
        cancel();
    setTitle(title);
    setMessage(message);
    setConfirmTitle(confirmTitle);
    setCancelTitle(cancelTitle);
    setIsDestructive(isDestructive);
    setShowCancelButton(showCancelButton);
    // Read by the sheet that raising the flag builds.
    m_forRequest = WaitingRequests::shared().requestInHand();
    // Has no change signal, so it must be set before the flag goes up.
    m_isFailure = failure;
    onConfirm = std::move(confirmCallback);
    onCancel = std::move(cancelCallback);
    setIsPresented(true);
}

void ConfirmationDialogManager::confirm() {
    if (!m_isPresented)
        return;
    // Lowered before the callback runs: if that presents again with the flag still up, present()
    // would cancel this sheet and run its onCancel after its onConfirm.
    setIsPresented(false);
    // A copy: the callback may present again and replace the stored one.
    const Callback callback = onConfirm;
    // An empty callback is allowed; calling an empty std::function would throw.
    if (callback)
        callback();
}

void ConfirmationDialogManager::cancelAll() {
    if (!m_isPresented)
        return;
    // The waiting requests go first: the request in hand then ends as Cancel ends it, and none comes after it.
    if (m_forRequest)
        WaitingRequests::shared().cancelAll();
    cancel();
}

void ConfirmationDialogManager::cancel() {
    if (!m_isPresented)
        return;
    // Also what lets the loop in present() end, unless the callback presents again.
    setIsPresented(false);
    // Copied for the same reason as in confirm().
    const Callback callback = onCancel;
    if (callback)
        callback();
}
