#pragma once

#include "engine/KeychainManager.h"
#include "support/Await.h"

#include <QString>

// What the keyring holds for the test process's service, read as the engine reads it.

// The secret stored under `account`, or empty when there is none.
inline QString storedPassword(const QString& account) {
    KeychainManager keychain;
    try {
        return await(keychain.retrievePassword(account));
    } catch (const AppError&) {
        return {};
    }
}

inline bool hasSecret(const QString& account) {
    KeychainManager keychain;
    try {
        await(keychain.retrievePassword(account));
        return true;
    } catch (const AppError&) {
        return false;
    }
}
