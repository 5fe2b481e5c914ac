#include "presenters/RemoveProtectionDialogManager.h"

RemoveProtectionDialogManager& RemoveProtectionDialogManager::shared() {
    static RemoveProtectionDialogManager* instance = new RemoveProtectionDialogManager();
    return *instance;
}

RemoveProtectionDialogManager::RemoveProtectionDialogManager(QObject* parent)
    : QObject(parent) {}

void RemoveProtectionDialogManager::setIsPresented(bool value) {
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
}

void RemoveProtectionDialogManager::setItemName(const QString& value) {
    if (m_itemName == value)
        return;
    m_itemName = value;
    emit itemNameChanged();
}

void RemoveProtectionDialogManager::show(const QString& itemName, Callback onRemove, Callback onCancel) {
    // The caller whose sheet is replaced gets its cancel first; a loop, since that cancel may present again.
    while (m_isPresented)
        cancel();
    setItemName(itemName);
    m_onRemove = std::move(onRemove);
    m_onCancel = std::move(onCancel);
    setIsPresented(true);
}

void RemoveProtectionDialogManager::remove() {
    finish(m_onRemove);
}

void RemoveProtectionDialogManager::cancel() {
    finish(m_onCancel);
}

void RemoveProtectionDialogManager::finish(const Callback& stored) {
    if (!m_isPresented)
        return;
    setIsPresented(false);
    // A copy: the callback may present again and replace the stored one.
    const Callback callback = stored;
    if (callback)
        callback();
}
