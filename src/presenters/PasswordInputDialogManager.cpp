#include "presenters/PasswordInputDialogManager.h"

PasswordInputDialogManager& PasswordInputDialogManager::shared() {
    static PasswordInputDialogManager* instance = new PasswordInputDialogManager();
    return *instance;
}

PasswordInputDialogManager::PasswordInputDialogManager() = default;

void PasswordInputDialogManager::setIsPresented(bool value) {
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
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
    // The caller whose sheet is replaced gets its cancel first; a loop, since that cancel may present again.
    while (m_isPresented)
        cancel();
    setTitle(title);
    setMessage(message);
    setRequiresConfirmation(requiresConfirmation);
    m_actionTitle = actionTitle.isEmpty() ? QStringLiteral("Unlock") : actionTitle;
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

void PasswordInputDialogManager::cancel() {
    if (!m_isPresented)
        return;
    setIsPresented(false);
    const CancelCallback callback = onCancel;
    if (callback)
        callback();
}
