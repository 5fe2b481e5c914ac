/*
 * Holds the state of one error sheet and picks the advice that goes with an error's kind. Showing
 * an error runs the kind through a fixed table of texts, stores the message, title and advice, and
 * raises the presented flag last; hiding lowers that flag first and then restores the starting
 * values. The setters store a value and emit its signal only when it differs from the one held, so
 * the sheet learns of changes through signals, and setting the same value twice is silent.
 */
#include "presenters/ErrorDialogManager.h"

// The advice for each kind of failure; none for a failure of unknown kind.
QString ErrorDialogManager::adviceFor(ErrorKind kind) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind added later without a case here.
    switch (kind) {
    case ErrorKind::permission:
        return QStringLiteral("Try closing any applications that might be using this file, or move it to a different "
                              "location.");
    case ErrorKind::weakPassword:
        // These words repeat the rule that PasswordStrength::isStrong checks, so a change to the
        // minimum length or to the required kinds of character has to be made in both places.
        return QStringLiteral("Your password must be at least 8 characters long and contain uppercase letters, "
                              "lowercase letters, and numbers.");
    case ErrorKind::file:
        return QStringLiteral(
            "The file may have been moved, deleted, or renamed. Check the file location and try again.");
    case ErrorKind::drive:
        return QStringLiteral("Connect the drive that holds it (or mount its folder again), then try again. The item "
                              "shows as it is once its drive is back.");
    case ErrorKind::folder:
        return QStringLiteral("Put the folder back where it was (rename it back, or connect the drive that holds it), "
                              "then try again. The item shows as it is once its folder is back.");
    case ErrorKind::storage:
        return QStringLiteral("Ensure you have sufficient disk space and that the file is not corrupted or in use by "
                              "another application.");
    case ErrorKind::fingerprint:
        return QStringLiteral("Make sure a fingerprint reader is connected and a finger is enrolled: enroll one in "
                              "your desktop's settings or with fprintd-enroll.");
    case ErrorKind::network:
        return QStringLiteral("Check your internet connection and try again. If the problem persists, the service "
                              "may be temporarily unavailable.");
    case ErrorKind::keyring:
        return QStringLiteral("There was an issue accessing secure storage. Unlock your keyring (in Passwords and "
                              "Keys, or KWallet Manager), or install gnome-keyring or KWallet if there is none, then "
                              "try again.");
    case ErrorKind::authentication:
        return QStringLiteral("Authentication failed. Please check your credentials and try again.");
    case ErrorKind::bulk:
        return QStringLiteral("Bulk operations may fail if some files are in use or have permission issues. Try "
                              "processing files individually.");
    case ErrorKind::state:
        // This text and those for changed and content promise that nothing was changed, so these
        // kinds fit only failures that come before the item is touched.
        return QStringLiteral("Nothing was changed. The item's row shows its state now: choose an action that fits "
                              "it, or wait until the operation on it has finished.");
    case ErrorKind::changed:
        return QStringLiteral("Nothing was changed. Look at the item where it is now, then choose the action again "
                              "if it is still what you want.");
    case ErrorKind::content:
        return QStringLiteral("Nothing was changed. Move what the message names out of the item, or choose another "
                              "item, then try again.");
    case ErrorKind::notItsOwn:
        return QStringLiteral("Cobaltwren acts only on what it wrote itself. Move what the message names out of the "
                              "way, or put the item's own back in its place, then try again.");
    case ErrorKind::leftBehind:
        // Unlike the other texts, this one tells the user that the protection itself succeeded, so
        // the kind fits only when the item is already protected and just a readable copy remains.
        return QStringLiteral("The item itself is protected. The copy the message names still holds its content "
                              "unencrypted: remove it once no application uses it.");
    case ErrorKind::unknown:
        break;
    }
    // An empty string is the sign for "no advice": detectTroubleshootingInfo turns it into a false
    // flag. Returning a placeholder text here would make the troubleshooting part appear.
    return {};
}

ErrorDialogManager::ErrorDialogManager(QObject* parent)
    : QObject(parent) {}

void ErrorDialogManager::setIsPresented(bool value) {
    // The comparison comes before the store, so the signal goes out only on a real change, and a
    // handler that sets the same value again does not start a loop.
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
}

void ErrorDialogManager::setErrorMessage(const QString& value) {
    if (m_errorMessage == value)
        return;
    m_errorMessage = value;
    emit errorMessageChanged();
}

void ErrorDialogManager::setErrorTitle(const QString& value) {
    if (m_errorTitle == value)
        return;
    m_errorTitle = value;
    emit errorTitleChanged();
}

void ErrorDialogManager::setShowTroubleshooting(bool value) {
    if (m_showTroubleshooting == value)
        return;
    m_showTroubleshooting = value;
    emit showTroubleshootingChanged();
}

void ErrorDialogManager::setTroubleshootingMessage(const QString& value) {
    if (m_troubleshootingMessage == value)
        return;
    m_troubleshootingMessage = value;
    emit troubleshootingMessageChanged();
}

void ErrorDialogManager::showErrorWithAutoTroubleshooting(const QString& message, const QString& title,
                                                          ErrorKind kind) {
    // The texts are stored before the flag is raised, so a sheet built when isPresentedChanged
    // arrives already reads the new error. If a sheet is already up, raising the flag emits
    // nothing and the new texts reach it through their own signals.
    setErrorMessage(message);
    setErrorTitle(title);
    const auto [found, advice] = detectTroubleshootingInfo(kind);
    setShowTroubleshooting(found);
    setTroubleshootingMessage(advice);
    setIsPresented(true);
}

void ErrorDialogManager::hideError() {
    // The flag goes down before the texts are cleared; in the other order a visible sheet would
    // briefly show an empty message under the default title.
    setIsPresented(false);
    setErrorMessage(QString());
    setErrorTitle(QStringLiteral("Error"));
    setShowTroubleshooting(false);
    setTroubleshootingMessage(QString());
}

std::pair<bool, QString> ErrorDialogManager::detectTroubleshootingInfo(ErrorKind kind) {
    QString advice = adviceFor(kind);
    // The items of a braced list are evaluated left to right, so isEmpty() looks at the text
    // before it is moved into the pair. For ErrorKind::unknown this gives false and an empty
    // string.
    return {!advice.isEmpty(), std::move(advice)};
}
