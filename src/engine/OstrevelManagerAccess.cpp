// The engine's access checks: file access and per-item authentication.
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/base/OneShot.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/BiometricAuthenticator.h"
#include "platform/fs/FileAccess.h"
#include "presenters/PasswordInputDialogManager.h"

QString OstrevelManager::requestFileAccess(const QString& path) const {
    switch (FileAccess::check(path)) {
    case FileAccess::Grant::granted:
        return path;
    case FileAccess::Grant::missingParent:
        throw OstrevelError::itemNotFound();
    case FileAccess::Grant::noRights:
        break;
    }
    throw OstrevelError::accessDenied(QStringLiteral("Cobaltwren cannot read or write ") + VisiblePath::shown(path));
}

QStringList OstrevelManager::requestBulkFileAccess(const QStringList& paths) const {
    QStringList granted;
    for (const QString& path : paths) {
        if (FileAccess::check(path) == FileAccess::Grant::granted)
            granted.append(path);
    }
    return granted;
}

QCoro::Task<QString> OstrevelManager::authenticateWithTouchID(QString itemId) {
    auto& biometrics = BiometricAuthenticator::shared();
    if (!co_await biometrics.canEvaluate())
        throw OstrevelError::touchIDNotAvailable();
    const auto outcome = co_await biometrics.evaluate(QStringLiteral("Unlock protected item"));
    // A cancelled prompt is a failed check too: only a passed check may read the gate key.
    if (outcome != BiometricAuthenticator::Outcome::success)
        throw OstrevelError::authenticationFailed();
    try {
        co_return co_await m_keychain.retrieveTouchIDKey(itemId);
    } catch (const AppError&) {
        throw OstrevelError::authenticationFailed();
    }
}

QCoro::Task<bool> OstrevelManager::requestPasswordAuthentication(ProtectedItem item, QString action) {
    co_return co_await requestPasswordAuthentication(std::move(item), std::move(action), nullptr);
}

QCoro::Task<bool> OstrevelManager::requestPasswordAuthentication(ProtectedItem item, QString action,
                                                                 QString* accepted) {
    // A mistyped password is asked for again at once; the third wrong one ends the operation.
    constexpr int tries = 3;
    auto& sheet = PasswordInputDialogManager::shared();
    std::optional<QString> stored;
    QString wrong;
    for (int attempt = 1;; ++attempt) {
        OneShot<std::optional<QString>> entry;
        const auto confirmed = [entry](const QString& password) { entry.fulfil(password); };
        const auto cancelled = [entry] { entry.fulfil(std::nullopt); };
        if (attempt == 1)
            sheet.show(QStringLiteral("Password Required"),
                       QStringLiteral("Enter the password for '") + VisiblePath::shown(item.originalName) +
                           QStringLiteral("':"),
                       false, confirmed, cancelled, action);
        else
            sheet.showAgain(QStringLiteral("Wrong password."), wrong, confirmed, cancelled);
        const std::optional<QString> typed = co_await entry.wait();
        if (!typed)
            co_return false;
        if (!stored) {
            try {
                stored = co_await m_keychain.retrievePassword(item.id);
            } catch (const AppError&) {
                throw OstrevelError::authenticationFailed();
            }
        }
        if (typed->normalized(QString::NormalizationForm_D) == stored->normalized(QString::NormalizationForm_D)) {
            if (accepted)
                *accepted = *typed;
            co_return true;
        }
        if (attempt == tries)
            throw OstrevelError::authenticationFailed();
        wrong = *typed;
    }
}
