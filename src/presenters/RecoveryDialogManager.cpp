/*
 * Keeps the state of the recovery sheet between the user's password and the caller's recovery
 * work. A submitted password marks the sheet as busy and goes to the caller, which ends with
 * complete() or shows the sheet again for another try.
 */
#include "presenters/RecoveryDialogManager.h"

RecoveryDialogManager& RecoveryDialogManager::shared() {
    static RecoveryDialogManager* instance = new RecoveryDialogManager();
    return *instance;
}

RecoveryDialogManager::RecoveryDialogManager(QObject* parent)
    : QObject(parent) {}

void RecoveryDialogManager::setIsPresented(bool value) {
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
}

void RecoveryDialogManager::setIsRecovering(bool value) {
    if (m_isRecovering == value)
        return;
    m_isRecovering = value;
    emit isRecoveringChanged();
}

void RecoveryDialogManager::show(RecoverCallback onRecover, Callback onCancel) {
    m_onRecover = std::move(onRecover);
    m_onCancel = std::move(onCancel);
    setIsPresented(true);
    // Clearing the busy state lets a sheet shown again from the recover callback accept another
    // password.
    setIsRecovering(false);
}

void RecoveryDialogManager::recover(const QString& masterPassword) {
    if (!m_isPresented || m_isRecovering)
        return;
    setIsRecovering(true);
    // A copy: the callback may show the sheet again and replace the stored one.
    const RecoverCallback callback = m_onRecover;
    if (callback)
        callback(masterPassword);
}

void RecoveryDialogManager::cancel() {
    if (!m_isPresented)
        return;
    // Cancelling also works while a recovery is marked as running.
    setIsPresented(false);
    setIsRecovering(false);
    const Callback callback = m_onCancel;
    if (callback)
        callback();
}

void RecoveryDialogManager::complete() {
    // Closes the sheet without running either callback.
    setIsPresented(false);
    setIsRecovering(false);
}
