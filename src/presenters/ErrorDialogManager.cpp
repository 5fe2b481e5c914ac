#include "presenters/ErrorDialogManager.h"

#include <QStringList>

#include <vector>

namespace {

struct AdviceGroup {
    QStringList keywords;
    QString advice;
};

// Tested in this order, and within a group in keyword order: the first match wins.
const std::vector<AdviceGroup>& adviceGroups() {
    static const std::vector<AdviceGroup> groups = {
        {{QStringLiteral("permission"), QStringLiteral("access"), QStringLiteral("denied")},
         QStringLiteral("Try closing any applications that might be using this file, or move it to a different "
                        "location.")},
        {{QStringLiteral("weak password"), QStringLiteral("password must be at least")},
         QStringLiteral("Your password must be at least 8 characters long and contain uppercase letters, lowercase "
                        "letters, and numbers.")},
        {{QStringLiteral("not found"), QStringLiteral("could not be found")},
         QStringLiteral("The file may have been moved, deleted, or renamed. Check the file location and try again.")},
        {{QStringLiteral("encryption failed"), QStringLiteral("failed to create")},
         QStringLiteral("Ensure you have sufficient disk space and that the file is not corrupted or in use by "
                        "another application.")},
        {{QStringLiteral("touch id"), QStringLiteral("fingerprint"), QStringLiteral("biometric")},
         QStringLiteral("Make sure a fingerprint reader is connected and a finger is enrolled: enroll one in your "
                        "desktop's settings or with fprintd-enroll.")},
        {{QStringLiteral("network"), QStringLiteral("connection")},
         QStringLiteral("Check your internet connection and try again. If the problem persists, the service may be "
                        "temporarily unavailable.")},
        {{QStringLiteral("keychain"), QStringLiteral("keyring"), QStringLiteral("secure storage")},
         QStringLiteral("There was an issue accessing secure storage. Unlock your keyring (in Passwords and Keys, or "
                        "KWallet Manager), or install gnome-keyring or KWallet if there is none, then try again.")},
        {{QStringLiteral("authentication"), QStringLiteral("login")},
         QStringLiteral("Authentication failed. Please check your credentials and try again.")},
        {{QStringLiteral("bulk operation"), QStringLiteral("multiple files")},
         QStringLiteral("Bulk operations may fail if some files are in use or have permission issues. Try processing "
                        "files individually.")},
    };
    return groups;
}

} // namespace

ErrorDialogManager::ErrorDialogManager(QObject* parent)
    : QObject(parent) {}

void ErrorDialogManager::setIsPresented(bool value) {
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

void ErrorDialogManager::showErrorWithAutoTroubleshooting(const QString& message, const QString& title) {
    setErrorMessage(message);
    setErrorTitle(title);
    const auto [found, advice] = detectTroubleshootingInfo(message);
    setShowTroubleshooting(found);
    setTroubleshootingMessage(advice);
    setIsPresented(true);
}

void ErrorDialogManager::hideError() {
    setIsPresented(false);
    setErrorMessage(QString());
    setErrorTitle(QStringLiteral("Error"));
    setShowTroubleshooting(false);
    setTroubleshootingMessage(QString());
}

std::pair<bool, QString> ErrorDialogManager::detectTroubleshootingInfo(const QString& message) {
    // Plain substrings of the lower-cased text: no word boundaries, spaces count.
    const QString lowered = message.toLower();
    for (const AdviceGroup& group : adviceGroups()) {
        for (const QString& keyword : group.keywords) {
            if (lowered.contains(keyword))
                return {true, group.advice};
        }
    }
    return {false, QString()};
}
