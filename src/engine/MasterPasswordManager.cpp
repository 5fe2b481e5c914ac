/*
 * Keeps an optional master password in the keychain and holds callers of the gate until it has
 * been entered. Creation starts one keychain read, and the gate decides nothing before that read
 * has answered. Without an open session, a gated call queues a waiter and shares one dialog with
 * the others. A password typed there goes through verifyFromDialog, and the outcome resumes the
 * whole queue. A match opens a session, which a single-shot timer, a reset, a cancelled gate
 * dialog or removal of the password closes.
 */
#include "engine/MasterPasswordManager.h"

#include "engine/PasswordStrength.h"
#include "engine/Questions.h"
#include "platform/base/Clock.h"
#include "platform/base/OneShot.h"

#include <qcoro/qcorosignal.h>

// Empty and missing passwords both map to ErrorKind::unknown, so a handler has to use kind() to
// tell them apart.
MasterPasswordError::MasterPasswordError(Kind kind)
    : AppError(QString(), kind == Kind::weakPassword              ? ErrorKind::weakPassword
                          : kind == Kind::authenticationCancelled ? ErrorKind::authentication
                                                                  : ErrorKind::unknown)
    , m_kind(kind) {
    switch (kind) {
    case Kind::emptyPassword:
        setMessage(QStringLiteral("Password cannot be empty"));
        break;
    case Kind::weakPassword:
        setMessage(QStringLiteral("Password must be at least 8 characters with uppercase, lowercase, and numbers"));
        break;
    case Kind::noMasterPassword:
        setMessage(QStringLiteral("No master password is set"));
        break;
    case Kind::authenticationCancelled:
        setMessage(QStringLiteral("Authentication was cancelled"));
        break;
    }
}

// One suspended gate call. The queue and the waiting coroutine share ownership, so the answer
// outlives the clearing of the queue.
struct MasterPasswordManager::Waiter {
    OneShot<bool> answer;
};

MasterPasswordManager& MasterPasswordManager::shared() {
    static MasterPasswordManager* instance = new MasterPasswordManager();
    return *instance;
}

MasterPasswordManager::MasterPasswordManager() {
    readInitialState();
}

MasterPasswordManager::~MasterPasswordManager() = default;

QCoro::Task<> MasterPasswordManager::readInitialState() {
    try {
        co_await m_keychain.retrieveMasterPassword();
        setHasMasterPassword(true);
    } catch (const KeychainError& error) {
        // Only a missing entry means "no master password"; any other failure keeps the gate closed.
        setHasMasterPassword(
            !(error.kind() == KeychainError::Kind::retrieveFailed && error.status() == KeychainError::itemNotFound));
        m_keychainUnavailable = error.status() == KeychainError::notAvailable;
    } catch (const AppError&) {
        setHasMasterPassword(true);
    }
    // Set before the signal, so a later waitUntilReady returns at once instead of waiting for a
    // signal that has already gone out.
    m_ready = true;
    emit ready();
}

QCoro::Task<> MasterPasswordManager::waitUntilReady() {
    if (!m_ready)
        co_await qCoro(this, &MasterPasswordManager::ready);
}

void MasterPasswordManager::setIsAuthenticated(bool value) {
    if (m_isAuthenticated == value)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value.
    m_isAuthenticated = value;
    emit isAuthenticatedChanged();
}

void MasterPasswordManager::setHasMasterPassword(bool value) {
    if (m_hasMasterPassword == value)
        return;
    m_hasMasterPassword = value;
    emit hasMasterPasswordChanged();
}

void MasterPasswordManager::endSession() {
    setIsAuthenticated(false);
    m_authenticationTimer.reset();
}

QCoro::Task<> MasterPasswordManager::setMasterPassword(QString password) {
    if (password.isEmpty())
        throw MasterPasswordError::emptyPassword();
    if (!PasswordStrength::isStrong(password))
        throw MasterPasswordError::weakPassword();
    // The flag changes only after the store has succeeded; if it throws, the previous state
    // stands.
    co_await m_keychain.storeMasterPassword(password);
    setHasMasterPassword(true);
}

QCoro::Task<> MasterPasswordManager::removeMasterPassword() {
    co_await m_keychain.removeMasterPassword();
    setHasMasterPassword(false);
    endSession();
}

void MasterPasswordManager::resetAuthentication() {
    endSession();
}

// Needs the first keychain read to have finished: the flag starts as false, so an earlier call
// throws noMasterPassword even if one is stored.
QCoro::Task<bool> MasterPasswordManager::matchesStoredPassword(QString password) {
    if (!m_hasMasterPassword)
        throw MasterPasswordError::noMasterPassword();
    const QString stored = co_await m_keychain.retrieveMasterPassword();
    // Canonically equivalent spellings (composed or decomposed accents) are the same password.
    co_return password.normalized(QString::NormalizationForm_D) == stored.normalized(QString::NormalizationForm_D);
}

QCoro::Task<bool> MasterPasswordManager::authenticate(QString password) {
    const bool matches = co_await matchesStoredPassword(password);
    if (!matches)
        co_return false;
    setIsAuthenticated(true);
    startAuthenticationTimer();
    co_return true;
}

void MasterPasswordManager::startAuthenticationTimer() {
    // Replacing the timer destroys the previous one, so each correct entry gets a full interval.
    // With 300 seconds, entries at 0 and 200 end the session at 500, not 300.
    m_authenticationTimer = std::make_unique<QTimer>();
    m_authenticationTimer->setSingleShot(true);
    m_authenticationTimer->setInterval(Clock::instance().duration(sessionLength));
    // Only the flag is cleared here: endSession would also delete the timer while it is still
    // emitting its own signal.
    connect(m_authenticationTimer.get(), &QTimer::timeout, this, [this] { setIsAuthenticated(false); });
    m_authenticationTimer->start();
}

QCoro::Task<bool> MasterPasswordManager::requireAuthenticationOrCancel(QString purpose) {
    // Fail closed: until the stored state is known, nobody passes.
    co_await waitUntilReady();
    if (!m_hasMasterPassword)
        co_return true;
    if (m_isAuthenticated)
        co_return true;

    auto waiter = std::make_shared<Waiter>();
    m_waiters.push_back(waiter);
    // Only the caller that raises the dialog has its purpose shown; callers arriving meanwhile
    // just join the queue.
    if (!m_gateDialogUp) {
        m_gateDialogUp = true;
        // Queued, so the dialog opens from the event loop once this coroutine is suspended on its
        // waiter.
        QMetaObject::invokeMethod(
            this,
            [this, purpose] {
                showAuthenticationDialog(
                    [this](std::optional<MasterPasswordError> error) {
                        // Lowered before anyone resumes, so a resumed caller that meets the gate
                        // again can raise a new dialog.
                        m_gateDialogUp = false;
                        if (error)
                            endSession();
                        // Everyone who waited for this dialog shares its outcome, each resumed once.
                        auto waiters = std::move(m_waiters);
                        // The loop runs over a local list because a resumed caller may queue a new
                        // waiter in the member.
                        m_waiters.clear();
                        for (const auto& w : waiters)
                            w->answer.fulfil(!error.has_value());
                    },
                    purpose);
            },
            Qt::QueuedConnection);
    }
    co_return co_await waiter->answer.wait();
}

void MasterPasswordManager::showAuthenticationDialog(std::function<void(std::optional<MasterPasswordError>)> completion,
                                                     const QString& purpose) {
    // One round of the dialog: once it has answered, late results of that round are dropped.
    auto roundOpen = std::make_shared<bool>(true);
    // Both outcomes end here. The flag drops before the completion runs, so a nested or second
    // call does nothing.
    auto finish = [roundOpen, completion](std::optional<MasterPasswordError> outcome) {
        if (!*roundOpen)
            return;
        *roundOpen = false;
        completion(outcome);
    };
    Questions::shared().askMasterPassword(
        QStringLiteral("Authentication Required"),
        QStringLiteral("Enter your master password to %1:")
            .arg(purpose.isEmpty() ? QStringLiteral("continue") : purpose),
        [this, roundOpen, finish](const QString& password) { verifyFromDialog(password, roundOpen, finish); },
        [finish] { finish(MasterPasswordError::authenticationCancelled()); });
}

// Takes its arguments by value because it suspends during the keychain read and must not depend on
// the callback's references by then.
QCoro::Task<>
MasterPasswordManager::verifyFromDialog(QString password, std::shared_ptr<bool> roundOpen,
                                        std::function<void(std::optional<MasterPasswordError>)> completion) {
    bool matches = false;
    // A keychain failure is shown on the sheet and leaves the round open, so the user can retry or
    // cancel.
    try {
        matches = co_await matchesStoredPassword(password);
    } catch (const AppError& error) {
        if (*roundOpen)
            Questions::shared().masterPasswordWrong(error.message());
        co_return;
    }
    if (!*roundOpen)
        co_return; // cancelled or replaced while the keychain answered
    // A wrong password does not complete the round either; the gate's callers stay suspended until
    // a match or a cancel.
    if (!matches) {
        Questions::shared().masterPasswordWrong(QStringLiteral("Invalid master password. Please try again."));
        co_return;
    }
    // The session is open and the sheet closed before the completion resumes callers, who may
    // check the session or raise another sheet.
    setIsAuthenticated(true);
    startAuthenticationTimer();
    Questions::shared().closeMasterPasswordSheet();
    completion(std::nullopt);
}
