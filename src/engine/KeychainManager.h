#pragma once

#include "platform/base/AppError.h"

#include <QString>

#include <qcoro/qcorotask.h>

// A keyring failure. The status numbers, which code tells apart, are those of the original platform (see
// KeychainManager.cpp for the mapping); the message says in words what the keyring answered and what to do.
class KeychainError : public AppError {
public:
    enum class Kind { saveFailed, retrieveFailed, deleteFailed, invalidData };

    static constexpr qint32 itemNotFound = -25300;
    static constexpr qint32 duplicateItem = -25299;
    static constexpr qint32 userCanceled = -128;
    static constexpr qint32 authFailed = -25293;
    static constexpr qint32 notAvailable = -25291;
    static constexpr qint32 badParameter = -50;

    static KeychainError saveFailed(qint32 status) { return {Kind::saveFailed, status}; }
    static KeychainError retrieveFailed(qint32 status) { return {Kind::retrieveFailed, status}; }
    static KeychainError deleteFailed(qint32 status) { return {Kind::deleteFailed, status}; }
    static KeychainError invalidData() { return {Kind::invalidData, 0}; }

    Kind kind() const { return m_kind; }
    qint32 status() const { return m_status; }

private:
    KeychainError(Kind kind, qint32 status);
    Kind m_kind;
    qint32 m_status;
};

// Stores, reads and deletes the application's secrets (item passwords, Touch ID gate keys, the master password,
// the Google Drive token) under one service name, read from the settings ("keychainService").
class KeychainManager {
public:
    static constexpr const char* masterPasswordAccount = "master_password";
    static constexpr const char* googleDriveTokenAccount = "google_drive_token";
    static constexpr const char* touchIDSuffix = "_touchid";

    KeychainManager();

    const QString& serviceName() const { return m_serviceName; }

    QCoro::Task<> storePassword(QString password, QString account) const;
    QCoro::Task<QString> retrievePassword(QString account) const;
    QCoro::Task<> storeTouchIDKey(QString itemId) const;
    QCoro::Task<QString> retrieveTouchIDKey(QString itemId) const;
    QCoro::Task<> storeMasterPassword(QString password) const;
    QCoro::Task<QString> retrieveMasterPassword() const;
    QCoro::Task<> removeMasterPassword() const;
    QCoro::Task<> storeGoogleDriveToken(QString token) const;
    QCoro::Task<QString> retrieveGoogleDriveToken() const;
    QCoro::Task<> removeGoogleDriveToken() const;
    // Deletes the item password, then the Touch ID key; a missing entry counts as deleted.
    QCoro::Task<> removeCredentials(QString itemId) const;

private:
    QCoro::Task<> store(QString account, QString secret) const;
    QCoro::Task<QString> retrieve(QString account) const;
    QCoro::Task<> remove(QString account) const;

    QString m_serviceName;
};
