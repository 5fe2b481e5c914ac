#pragma once

#include "engine/KeychainManager.h"
#include "platform/base/AppError.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MasterPasswordError : public AppError {
public:
    enum class Kind { emptyPassword, weakPassword, noMasterPassword, authenticationCancelled };

    static MasterPasswordError emptyPassword() { return MasterPasswordError(Kind::emptyPassword); }
    static MasterPasswordError weakPassword() { return MasterPasswordError(Kind::weakPassword); }
    static MasterPasswordError noMasterPassword() { return MasterPasswordError(Kind::noMasterPassword); }
    static MasterPasswordError authenticationCancelled() { return MasterPasswordError(Kind::authenticationCancelled); }

    Kind kind() const { return m_kind; }

private:
    explicit MasterPasswordError(Kind kind);
    Kind m_kind;
};

// The optional master password and the gate in front of every sensitive operation. One correct entry opens a
// session that the next successful gated operation ends, and that ends by itself after 300 seconds.
class MasterPasswordManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool hasMasterPassword READ hasMasterPassword NOTIFY hasMasterPasswordChanged)

public:
    static constexpr std::chrono::seconds sessionLength{300};

    static MasterPasswordManager& shared();
    ~MasterPasswordManager() override;

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool hasMasterPassword() const { return m_hasMasterPassword; }
    // True once the first keychain read made at creation has answered.
    bool isReady() const { return m_ready; }
    QCoro::Task<> waitUntilReady();
    // True when the first read found no keyring service at all (the user must install or start one).
    bool keychainUnavailable() const { return m_keychainUnavailable; }

    // Checks the strength rule, then stores (replacing) the master password. Opens and closes no session.
    QCoro::Task<> setMasterPassword(QString password);
    QCoro::Task<> removeMasterPassword();
    void resetAuthentication();
    // Compares with the stored master password; a match opens the session.
    QCoro::Task<bool> authenticate(QString password);
    // The gate: true to go on, false when the user cancelled. Callers waiting together share one dialog. `purpose`
    // says what the password is asked for ("shred “notes.txt”"): the dialog asks for it "to shred “notes.txt”", else
    // "to continue".
    QCoro::Task<bool> requireAuthenticationOrCancel(QString purpose = {});
    void startAuthenticationTimer();
    // Fills and raises the master-password sheet; `completion` gets nullopt on success or the cancel error.
    void showAuthenticationDialog(std::function<void(std::optional<MasterPasswordError>)> completion,
                                  const QString& purpose = {});

signals:
    void isAuthenticatedChanged();
    void hasMasterPasswordChanged();
    void ready();

private:
    MasterPasswordManager();
    QCoro::Task<> readInitialState();
    QCoro::Task<> verifyFromDialog(QString password, std::shared_ptr<bool> roundOpen,
                                   std::function<void(std::optional<MasterPasswordError>)> completion);
    QCoro::Task<bool> matchesStoredPassword(QString password);
    void setIsAuthenticated(bool value);
    void setHasMasterPassword(bool value);
    void endSession();

    KeychainManager m_keychain;
    bool m_isAuthenticated = false;
    bool m_hasMasterPassword = false;
    bool m_ready = false;
    bool m_keychainUnavailable = false;
    std::unique_ptr<QTimer> m_authenticationTimer;

    struct Waiter;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    bool m_gateDialogUp = false;
};
