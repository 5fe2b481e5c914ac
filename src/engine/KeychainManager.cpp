/*
 * Reads, writes and deletes secrets in the desktop keyring, with failures turned into
 * KeychainError. The public methods only choose the account name and the value, then go through
 * store(), retrieve() or remove(), which make the keyring calls. Those three pass a failed answer
 * through statusNumber(), and the error's constructor turns that number into advice for the user.
 * The work is done in coroutines, so a failure reaches the caller when it awaits the task.
 */
#include "engine/KeychainManager.h"

#include "platform/store/SecretStore.h"
#include "platform/store/SettingsStore.h"

#include <QStringDecoder>
#include <QUuid>

namespace {

// The one place where the keyring's answers become status numbers.
qint32 statusNumber(SecretStore::Status status) {
    switch (status) {
    case SecretStore::Status::ok:
        return 0;
    case SecretStore::Status::notFound:
        return KeychainError::itemNotFound;
    case SecretStore::Status::cancelledByUser:
        return KeychainError::userCanceled;
    case SecretStore::Status::accessDenied:
        return KeychainError::authFailed;
    case SecretStore::Status::noBackend:
        return KeychainError::notAvailable;
    case SecretStore::Status::badParameter:
        return KeychainError::badParameter;
    case SecretStore::Status::otherError:
        break;
    }
    // Any other failure of the keyring service: report it as no keychain available.
    return KeychainError::notAvailable;
}

} // namespace

namespace {

// Why the keyring said no, and what the user can do about it, in the words of the desktop's keyring.
QString keyringAdvice(qint32 status) {
    switch (status) {
    case KeychainError::itemNotFound:
        return QStringLiteral("the keyring holds no entry for it.");
    case KeychainError::userCanceled:
        return QStringLiteral("the keyring was not unlocked. Unlock it when it asks, then try again.");
    case KeychainError::authFailed:
        return QStringLiteral("the keyring is locked. Unlock it (in Passwords and Keys, or KWallet Manager), then "
                              "try again.");
    // Takes in badParameter as well as notAvailable, which is also the number statusNumber() gives
    // for otherError.
    default:
        return QStringLiteral("no keyring answered: it is missing, or locked. Unlock it (in Passwords and Keys, or "
                              "KWallet Manager), or install gnome-keyring or KWallet if there is none, then try "
                              "again.");
    }
}

} // namespace

// The base starts with an empty message because the text depends on both kind and status; the
// switch below must set one for each kind.
KeychainError::KeychainError(Kind kind, qint32 status)
    : AppError(QString(), ErrorKind::keyring)
    , m_kind(kind)
    , m_status(status) {
    switch (kind) {
    case Kind::saveFailed:
        setMessage(QStringLiteral("Could not save the secret in the keyring: ") + keyringAdvice(status));
        break;
    case Kind::retrieveFailed:
        setMessage(QStringLiteral("Could not read the secret from the keyring: ") + keyringAdvice(status));
        break;
    case Kind::deleteFailed:
        setMessage(QStringLiteral("Could not delete the secret from the keyring: ") + keyringAdvice(status));
        break;
    case Kind::invalidData:
        setMessage(QStringLiteral("The secret in the keyring is not valid text."));
        break;
    }
}

// The service name is read once, here: a later change of the setting does not reach this object,
// which goes on using the entries under the old name.
KeychainManager::KeychainManager()
    : m_serviceName(SettingsStore::shared().keychainService()) {}

QCoro::Task<> KeychainManager::store(QString account, QString secret) const {
    // A keyring write replaces the old secret atomically: the old one stays until the new one is in.
    const auto result = co_await SecretStore::write(m_serviceName, account, secret.toUtf8());
    if (result.status != SecretStore::Status::ok)
        throw KeychainError::saveFailed(statusNumber(result.status));
}

QCoro::Task<QString> KeychainManager::retrieve(QString account) const {
    const auto result = co_await SecretStore::read(m_serviceName, account);
    if (result.status != SecretStore::Status::ok)
        throw KeychainError::retrieveFailed(statusNumber(result.status));
    // Stateless makes a sequence cut off at the end an error instead of a state kept for a next
    // call: the bytes 61 C3 give invalidData, not "a" with a damaged tail.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() means something only after
    // this line.
    QString text = decoder(result.data);
    if (decoder.hasError())
        throw KeychainError::invalidData();
    co_return text;
}

QCoro::Task<> KeychainManager::remove(QString account) const {
    const auto result = co_await SecretStore::remove(m_serviceName, account);
    // An entry already gone is the result asked for, so a removal can be repeated without an
    // error.
    if (result.status != SecretStore::Status::ok && result.status != SecretStore::Status::notFound)
        throw KeychainError::deleteFailed(statusNumber(result.status));
}

// The parameters stand in the opposite order to those of store(). Both are QString, so the
// compiler would not notice a swap.
QCoro::Task<> KeychainManager::storePassword(QString password, QString account) const {
    co_await store(account, password);
}

// A lock into a container awaits this before it captures or seals the item, so a keyring that
// refuses stops it with the item and its old container untouched.
QCoro::Task<QString> KeychainManager::retrievePassword(QString account) const {
    co_return co_await retrieve(account);
}

// The key is a fresh random UUID, kept beside the password under a suffixed account: item "ab"
// uses "ab_touchid". Calling this again replaces the earlier key.
QCoro::Task<> KeychainManager::storeTouchIDKey(QString itemId) const {
    co_await store(itemId + QLatin1String(touchIDSuffix), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

QCoro::Task<QString> KeychainManager::retrieveTouchIDKey(QString itemId) const {
    co_return co_await retrieve(itemId + QLatin1String(touchIDSuffix));
}

QCoro::Task<> KeychainManager::storeMasterPassword(QString password) const {
    co_await store(QLatin1String(masterPasswordAccount), password);
}

QCoro::Task<QString> KeychainManager::retrieveMasterPassword() const {
    co_return co_await retrieve(QLatin1String(masterPasswordAccount));
}

QCoro::Task<> KeychainManager::removeMasterPassword() const {
    co_await remove(QLatin1String(masterPasswordAccount));
}

QCoro::Task<> KeychainManager::storeGoogleDriveToken(QString token) const {
    co_await store(QLatin1String(googleDriveTokenAccount), token);
}

QCoro::Task<QString> KeychainManager::retrieveGoogleDriveToken() const {
    co_return co_await retrieve(QLatin1String(googleDriveTokenAccount));
}

QCoro::Task<> KeychainManager::removeGoogleDriveToken() const {
    co_await remove(QLatin1String(googleDriveTokenAccount));
}

// A failure on the password throws before the second removal, leaving the Touch ID key in place; a
// repeated call can finish the job.
QCoro::Task<> KeychainManager::removeCredentials(QString itemId) const {
    co_await remove(itemId);
    co_await remove(itemId + QLatin1String(touchIDSuffix));
}
