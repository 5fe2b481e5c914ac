#include "presenters/PasswordInputDialogManager.h"

#include "presenters/WaitingRequests.h"

PasswordInputDialogManager& PasswordInputDialogManager::shared() {
    static PasswordInputDialogManager* instance = new PasswordInputDialogManager();
    return *instance;
}

PasswordInputDialogManager::PasswordInputDialogManager() {
    // A request that comes while a request's sheet is up can be ended from it too.
    connect(&WaitingRequests::shared(), &WaitingRequests::othersWaitChanged, this, [this] {
        if (m_forRequest)
            emit showCancelAllChanged();
    });
}

bool PasswordInputDialogManager::showCancelAll() const {
    return m_isPresented && m_forRequest && WaitingRequests::shared().othersWait();
}

void PasswordInputDialogManager::setIsPresented(bool value) {
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
    if (m_forRequest && WaitingRequests::shared().othersWait())
        emit showCancelAllChanged();
}

void PasswordInputDialogManager::setTitle(const QString& value) {
    if (m_title == value)
        return;
    m_title = value;
    emit titleChanged();
}

void PasswordInputDialogManager::setMessage(const QString& value) {
    if (m_message == value)
        return;
    m_message = value;
    emit messageChanged();
}

void PasswordInputDialogManager::setRequiresConfirmation(bool value) {
    if (m_requiresConfirmation == value)
        return;
    m_requiresConfirmation = value;
    emit requiresConfirmationChanged();
}

void PasswordInputDialogManager::show(const QString& title, const QString& message, bool requiresConfirmation,
                                      ConfirmCallback confirmCallback, CancelCallback cancelCallback,
                                      const QString& actionTitle) {
    present(title, message, requiresConfirmation, std::move(confirmCallback), std::move(cancelCallback), {}, {},
            actionTitle.isEmpty() ? QStringLiteral("Unlock") : actionTitle);
}

void PasswordInputDialogManager::showAgain(const QString& errorMessage, const QString& typed,
                                           ConfirmCallback confirmCallback, CancelCallback cancelCallback) {
    present(m_title, m_message, m_requiresConfirmation, std::move(confirmCallback), std::move(cancelCallback),
            errorMessage, typed, m_actionTitle);
}

void PasswordInputDialogManager::present(QString title, QString message, bool requiresConfirmation,
                                         ConfirmCallback confirmCallback, CancelCallback cancelCallback,
                                         QString errorMessage, QString typed, QString actionTitle) {
    // The caller whose sheet is replaced gets its cancel first; a loop, since that cancel may present again.
    while (m_isPresented)
        cancel();
    setTitle(title);
    setMessage(message);
    setRequiresConfirmation(requiresConfirmation);
    // Read by the sheet that raising the flag builds.
    m_errorMessage = std::move(errorMessage);
    m_retypeText = std::move(typed);
    m_actionTitle = std::move(actionTitle);
    // Read by the sheet that raising the flag builds.
    m_forRequest = WaitingRequests::shared().requestInHand();
    onConfirm = std::move(confirmCallback);
    onCancel = std::move(cancelCallback);
    setIsPresented(true);
}

void PasswordInputDialogManager::confirm(const QString& password) {
    if (!m_isPresented)
        return;
    setIsPresented(false);
    const ConfirmCallback callback = onConfirm;
    if (callback)
        callback(password);
}

void PasswordInputDialogManager::cancelAll() {
    if (!m_isPresented)
        return;
    // The waiting requests go first: the request in hand then ends as Cancel ends it, and none comes after it.
    if (m_forRequest)
        WaitingRequests::shared().cancelAll();
    cancel();
}

void PasswordInputDialogManager::cancel() {
    if (!m_isPresented)
        return;
    setIsPresented(false);
    const CancelCallback callback = onCancel;
    if (callback)
        callback();
}
