/*
 * Keeps the state of the sheet that asks for a protection method and runs the callback that
 * matches the user's choice. The four controls share one closing step, which lowers the flag
 * before it calls out, so a presentation is answered once and its callback may present the next
 * one.
 */
#include "presenters/ProtectionMethodDialogManager.h"

ProtectionMethodDialogManager& ProtectionMethodDialogManager::shared() {
    static ProtectionMethodDialogManager* instance = new ProtectionMethodDialogManager();
    return *instance;
}

ProtectionMethodDialogManager::ProtectionMethodDialogManager(QObject* parent)
    : QObject(parent) {}

void ProtectionMethodDialogManager::setIsPresented(bool value) {
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
}

void ProtectionMethodDialogManager::setTitle(const QString& value) {
    if (m_title == value)
        return;
    m_title = value;
    emit titleChanged();
}

void ProtectionMethodDialogManager::setShowCancelAll(bool value) {
    // Without a stored callback the value is forced to false. A caller therefore has to call
    // show() first and setShowCancelAll(true) afterwards, since show() also hides the control.
    value = value && m_onCancelAll;
    if (m_showCancelAll == value)
        return;
    m_showCancelAll = value;
    emit showCancelAllChanged();
}

QString ProtectionMethodDialogManager::questionFor(int itemCount) {
    // A count of 3 gives "these 3 items"; 1, and also 0 or less, gives the singular question.
    if (itemCount > 1)
        return QStringLiteral("Choose how to lock these %1 items:").arg(itemCount);
    return QStringLiteral("Choose how to lock this file:");
}

void ProtectionMethodDialogManager::show(const QString& title, Callback onPasswordProtection,
                                         Callback onTouchIDProtection, Callback onCancel, Callback onCancelAll,
                                         int itemCount) {
    // The caller whose sheet is replaced gets its cancel first; a loop, since that cancel may present again.
    while (m_isPresented)
        cancel();
    // The count before the title: the sheet reads both when the title changes.
    m_itemCount = itemCount;
    setTitle(title);
    m_onPasswordProtection = std::move(onPasswordProtection);
    m_onTouchIDProtection = std::move(onTouchIDProtection);
    m_onCancel = std::move(onCancel);
    m_onCancelAll = std::move(onCancelAll);
    setShowCancelAll(false);
    setIsPresented(true);
}

void ProtectionMethodDialogManager::passwordProtection() {
    finish(m_onPasswordProtection);
}

void ProtectionMethodDialogManager::touchIDProtection() {
    finish(m_onTouchIDProtection);
}

void ProtectionMethodDialogManager::cancel() {
    finish(m_onCancel);
}

void ProtectionMethodDialogManager::cancelAll() {
    // Without its own callback this ends the presentation just as cancel() does.
    finish(m_onCancelAll ? m_onCancelAll : m_onCancel);
}

void ProtectionMethodDialogManager::finish(const Callback& stored) {
    // A second click after the sheet has closed stops here, although the callbacks are still
    // stored.
    if (!m_isPresented)
        return;
    setIsPresented(false);
    // A copy: the callback may present again and replace the stored one.
    const Callback callback = stored;
    if (callback)
        callback();
}
