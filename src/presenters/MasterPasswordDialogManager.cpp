/*
 * Keeps the state of the master-password sheet and passes the user's answer to the caller that
 * asked for it. A presentation first ends one still up, then stores the two callbacks and raises
 * the flag; a submitted password goes to the first callback, a cancel to the second. In
 * verification mode the sheet stays up and busy until the caller reports an error, closes it or
 * presents again, while in password-setting mode it closes before the password is passed on.
 */
#include "presenters/MasterPasswordDialogManager.h"

MasterPasswordDialogManager& MasterPasswordDialogManager::shared() {
    // Created on the first call and never deleted, so the reference stays valid even while other
    // static objects are destroyed at exit.
    static MasterPasswordDialogManager* instance = new MasterPasswordDialogManager();
    return *instance;
}

MasterPasswordDialogManager::MasterPasswordDialogManager() = default;

void MasterPasswordDialogManager::setIsPresented(bool value) {
    // Lowering the flag through this setter runs neither callback, which is how a caller closes
    // the sheet after a correct password.
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
}
void MasterPasswordDialogManager::setTitle(const QString& value) {
    if (m_title == value)
        return;
    m_title = value;
    emit titleChanged();
}
void MasterPasswordDialogManager::setMessage(const QString& value) {
    if (m_message == value)
        return;
    m_message = value;
    emit messageChanged();
}
void MasterPasswordDialogManager::setShowingError(bool value) {
    if (m_showingError == value)
        return;
    m_showingError = value;
    emit showingErrorChanged();
}
void MasterPasswordDialogManager::setErrorMessage(const QString& value) {
    if (m_errorMessage == value)
        return;
    m_errorMessage = value;
    emit errorMessageChanged();
}
void MasterPasswordDialogManager::setIsAuthenticating(bool value) {
    if (m_isAuthenticating == value)
        return;
    m_isAuthenticating = value;
    emit isAuthenticatingChanged();
}
void MasterPasswordDialogManager::setIsPasswordSetting(bool value) {
    if (m_isPasswordSetting == value)
        return;
    m_isPasswordSetting = value;
    emit isPasswordSettingChanged();
}

void MasterPasswordDialogManager::present(const QString& title, const QString& message,
                                          AuthenticateCallback authenticateCallback, CancelCallback cancelCallback,
                                          bool passwordSetting) {
    // The caller whose sheet is replaced is told, so nobody waits for an answer that never comes. A loop: that
    // caller's cancel may itself present again, and its sheet is replaced in turn.
    while (m_isPresented) {
        // The callback is taken out before it runs, because it may call present() and so assign
        // onCancel anew. A moved-from std::function has an unspecified value, hence the explicit
        // null.
        CancelCallback replaced = std::move(onCancel);
        onCancel = nullptr;
        onAuthenticate = nullptr;
        // The flag must be down before the replaced caller is told: a cancel() made from its
        // callback then does nothing, and the loop ends unless that callback presented a new
        // sheet.
        setIsPresented(false);
        setIsAuthenticating(false);
        if (replaced)
            replaced();
    }
    setTitle(title);
    setMessage(message);
    onAuthenticate = std::move(authenticateCallback);
    onCancel = std::move(cancelCallback);
    setIsPresented(true);
    // What an earlier presentation left behind is reset here, so an old error or busy state does
    // not carry over to the new caller.
    setShowingError(false);
    setErrorMessage(QString());
    setIsAuthenticating(false);
    setIsPasswordSetting(passwordSetting);
}

void MasterPasswordDialogManager::show(const QString& title, const QString& message,
                                       AuthenticateCallback authenticateCallback, CancelCallback cancelCallback) {
    present(title, message, std::move(authenticateCallback), std::move(cancelCallback), false);
}

void MasterPasswordDialogManager::showForPasswordSetting(const QString& title, const QString& message,
                                                         AuthenticateCallback authenticateCallback,
                                                         CancelCallback cancelCallback) {
    present(title, message, std::move(authenticateCallback), std::move(cancelCallback), true);
}

void MasterPasswordDialogManager::authenticate(const QString& password) {
    // While a verification runs, a second submit is dropped, so the callback does not get two
    // passwords at once. showError() opens the way for the next try.
    if (m_isAuthenticating || !m_isPresented)
        return;
    // A copy: the callback may present a new sheet and replace the stored one.
    const AuthenticateCallback callback = onAuthenticate;
    if (m_isPasswordSetting) {
        // The sheet leaves before the new password is handed on: a sheet the caller raises (an error) is not hosted
        // by it, and a sheet the caller presents anew is not closed by it.
        setIsPresented(false);
    } else {
        setIsAuthenticating(true);
    }
    if (callback)
        callback(password);
}

void MasterPasswordDialogManager::showError(const QString& text) {
    // The text is set before the error is made visible, so a sheet reacting to showingErrorChanged
    // reads the new one; clearError() goes the other way round for the same reason.
    setErrorMessage(text);
    setShowingError(true);
    setIsAuthenticating(false);
}

void MasterPasswordDialogManager::clearError() {
    setShowingError(false);
    setErrorMessage(QString());
}

void MasterPasswordDialogManager::cancel() {
    if (!m_isPresented)
        return;
    // With the flag lowered first, a second cancel from inside the callback returns at once, and a
    // sheet the callback presents stays up.
    setIsPresented(false);
    setIsAuthenticating(false);
    const CancelCallback callback = onCancel;
    if (callback)
        callback();
}

QString MasterPasswordDialogManager::buttonText() const {
    // The mode is tested before the busy state. The text has no signal of its own, so it must be
    // read again when either of the two changes.
    if (m_isPasswordSetting)
        return QStringLiteral("Set Password");
    if (m_isAuthenticating)
        return QStringLiteral("Authenticating...");
    return QStringLiteral("Authenticate");
}
