#include "services/AutoLockManager.h"

#include "engine/OstrevelManager.h"

AutoLockManager& AutoLockManager::shared() {
    static AutoLockManager instance;
    return instance;
}

AutoLockManager::AutoLockManager()
    : m_engine(&OstrevelManager::shared()) {}
