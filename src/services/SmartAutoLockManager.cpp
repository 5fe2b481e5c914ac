#include "services/SmartAutoLockManager.h"

SmartAutoLockManager& SmartAutoLockManager::shared() {
    static SmartAutoLockManager instance;
    return instance;
}
