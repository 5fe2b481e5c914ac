#include "services/LaunchAtLoginServiceManager.h"

LaunchAtLoginServiceManager& LaunchAtLoginServiceManager::shared() {
    static LaunchAtLoginServiceManager instance;
    return instance;
}

QCoro::Task<> LaunchAtLoginServiceManager::forceSynchronization() {
    co_return;
}
