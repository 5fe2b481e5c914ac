// The engine's access checks: file access and per-item authentication.
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/Questions.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/FileAccess.h"

// A granted path comes back unchanged. A missing parent folder is reported as item not found, so
// only a real lack of rights reaches the access-denied error at the end.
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

// Never throws for a refused path: it is left out and the order of the others is kept. The result
// can be shorter than `paths`, so its indexes don't line up with the input; grantedRun therefore
// matches each item to its grant by path.
QStringList OstrevelManager::requestBulkFileAccess(const QStringList& paths) const {
    QStringList granted;
    for (const QString& path : paths) {
        if (FileAccess::check(path) == FileAccess::Grant::granted)
            granted.append(path);
    }
    return granted;
}

QCoro::Task<QString> OstrevelManager::authenticateWithTouchID(QString itemId) {
    auto& questions = Questions::shared();
    if (!co_await questions.canCheckFingerprint())
        throw OstrevelError::touchIDNotAvailable();
    const QString reason = QStringLiteral("Unlock protected item");
    // A cancelled prompt is a failed check too: only a passed check may read the gate key.
    if (!co_await questions.checkFingerprint(reason))
        throw OstrevelError::authenticationFailed();
    // A key that can't be read counts as a failed authentication, so the caller sees the same
    // error as for a failed fingerprint check.
    try {
        co_return co_await m_keychain.retrieveTouchIDKey(itemId);
    } catch (const AppError&) {
        throw OstrevelError::authenticationFailed();
    }
}

QCoro::Task<bool> OstrevelManager::requestPasswordAuthentication(ProtectedItem item, QString action) {
    co_return co_await requestPasswordAuthentication(std::move(item), std::move(action), nullptr);
}

// True means the password matched, false that a prompt came back without one; a third mismatch or
// an unreadable stored password throws. `accepted` may be null and is written only before
// returning true. It must outlive the awaited task.
QCoro::Task<bool> OstrevelManager::requestPasswordAuthentication(ProtectedItem item, QString action,
                                                                 QString* accepted) {
    // A mistyped password is asked for again at once; the third wrong one ends the operation.
    constexpr int tries = 3;
    auto& questions = Questions::shared();
    std::optional<QString> stored;
    QString wrong;
    for (int attempt = 1;; ++attempt) {
        // Named, not temporaries of the awaited call: GCC 12 destroys such a temporary twice.
        std::optional<QString> typed;
        if (attempt == 1) {
            const QString title = QStringLiteral("Password Required");
            const QString message = QStringLiteral("Enter the password for '") + VisiblePath::shown(item.originalName) +
                                    QStringLiteral("':");
            typed = co_await questions.askItemPassword(title, message, action);
        } else {
            const QString error = QStringLiteral("Wrong password.");
            typed = co_await questions.askItemPasswordAgain(error, wrong);
        }
        if (!typed)
            co_return false;
        // Read only after the first answer, so dismissing the first prompt never touches the
        // keychain, and kept for the later attempts.
        if (!stored) {
            try {
                stored = co_await m_keychain.retrievePassword(item.id);
            } catch (const AppError&) {
                throw OstrevelError::authenticationFailed();
            }
        }
        // Both sides are decomposed first, so an "é" typed as one code point equals a stored "e"
        // plus combining accent.
        if (typed->normalized(QString::NormalizationForm_D) == stored->normalized(QString::NormalizationForm_D)) {
            if (accepted)
                *accepted = *typed;
            co_return true;
        }
        // Attempts 1 and 2 go round again; attempt 3 throws here before another prompt.
        if (attempt == tries)
            throw OstrevelError::authenticationFailed();
        wrong = *typed;
    }
}
