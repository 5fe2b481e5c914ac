/*
 * Changes and checks the login-item registration through a LaunchAtLoginService and publishes the
 * results as signals. A change clears the last error, announces the update, awaits the back end,
 * and then publishes either the new value or a mapped error, which it also throws to the caller.
 * The separate fields and the m_currentState snapshot are written side by side, so a step that
 * changes a field also calls updateState where the snapshot must follow. testLaunchAtLogin talks
 * to the back end without touching either.
 */
#include "services/LaunchAtLoginManager.h"

#include "platform/base/Clock.h"
#include "services/LaunchAtLoginService.h"

#include <exception>

namespace {

// Any failure of a back end, as one of ours.
LaunchAtLoginError mapError(std::exception_ptr failure) {
    // Rethrowing lets the catch clauses sort the failure by type. LaunchAtLoginError must come
    // before its base AppError, or its kind would be lost in a new mapping. The others carry no
    // code or domain, so they are mapped from their text alone.
    try {
        std::rethrow_exception(failure);
    } catch (const LaunchAtLoginError& error) {
        return error;
    } catch (const AppError& error) {
        return LaunchAtLoginErrors::mapError({0, {}, error.message()});
    } catch (const std::exception& error) {
        return LaunchAtLoginErrors::mapError({0, {}, QString::fromLocal8Bit(error.what())});
    } catch (...) {
        return LaunchAtLoginErrors::mapError({0, {}, QStringLiteral("unknown failure")});
    }
}

} // namespace

LaunchAtLoginManager::LaunchAtLoginManager(const std::optional<QString>& bundleIdentifier,
                                           std::shared_ptr<LaunchAtLoginService> service, QObject* parent)
    : QObject(parent) {
    // An absent identifier becomes the application's own, while one that is present but empty
    // becomes "com.unknown.app". The factory gets the original optional and resolves it by the
    // same rule.
    m_bundleIdentifier =
        LaunchAtLoginIdentity::orUnknown(bundleIdentifier.value_or(LaunchAtLoginIdentity::mainBundleIdentifier()));
    m_launchAtLoginService =
        service ? std::move(service) : LaunchAtLoginServiceFactory::createService(bundleIdentifier);
    m_currentState = LaunchAtLoginState{false, Clock::instance().now(), LaunchAtLoginState::SystemStatus::unknown, {}};
    setIsSystemSupported(true);
}

LaunchAtLoginManager::~LaunchAtLoginManager() = default;

// isUpdating turns false last on both paths, so whoever hears that signal finds the new value or
// the error already in place. After a failure isEnabled keeps its earlier value. On an unsupported
// system the call throws before publishing anything.
QCoro::Task<> LaunchAtLoginManager::setLaunchAtLogin(bool enabled) {
    if (!m_isSystemSupported)
        throw LaunchAtLoginError::systemUnavailable();
    clearError();
    setIsUpdating(true);
    updateState(std::nullopt, LaunchAtLoginState::SystemStatus::updating);

    // The back end keeps itself alive while the caller waits.
    std::shared_ptr<LaunchAtLoginService> service = m_launchAtLoginService;
    std::exception_ptr failure;
    try {
        if (enabled)
            co_await service->registerItem();
        else
            co_await service->unregisterItem();
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        setIsEnabled(enabled);
        updateState(enabled, LaunchAtLoginState::SystemStatus::synchronized);
        setIsUpdating(false);
        co_return;
    }
    const LaunchAtLoginError error = mapError(failure);
    handleError(error);
    setIsUpdating(false);
    throw error;
}

QCoro::Task<bool> LaunchAtLoginManager::checkCurrentStatus() {
    if (!m_isSystemSupported)
        co_return false;
    std::shared_ptr<LaunchAtLoginService> service = m_launchAtLoginService;
    const bool status = co_await service->isRegistered();
    const bool old = m_isEnabled;
    // Set before the signals go out, so their listeners already see that the value is an answer.
    // The system status becomes synchronized only when the answer differs from the known value: a
    // first check that answers false leaves it unknown.
    m_hasCheckedStatus = true;
    setIsEnabled(status);
    updateState(status, status != old ? LaunchAtLoginState::SystemStatus::synchronized : m_currentState.systemStatus);
    co_return status;
}

QCoro::Task<> LaunchAtLoginManager::refreshStatus() {
    co_await checkCurrentStatus();
}

void LaunchAtLoginManager::clearError() {
    setLastError(std::nullopt);
    updateState();
}

QCoro::Task<bool> LaunchAtLoginManager::testLaunchAtLogin() {
    std::shared_ptr<LaunchAtLoginService> service = m_launchAtLoginService;
    try {
        co_await service->registerItem();
    } catch (...) {
        co_return false;
    }
    // The status is read while the item is registered, because the clean-up that follows would
    // make the answer false.
    const bool status = co_await service->isRegistered();
    try {
        co_await service->unregisterItem();
    } catch (...) {
        co_return false;
    }
    co_return status;
}

void LaunchAtLoginManager::handleError(const LaunchAtLoginError& error) {
    setLastError(error);
    updateState(std::nullopt, std::nullopt, error);
}

// An absent argument means "keep the field", so no call can reset errorState through here. The
// copy is completed and stamped with the time before it replaces the snapshot, and listeners are
// notified even if only the time has changed.
void LaunchAtLoginManager::updateState(std::optional<bool> isEnabled,
                                       std::optional<LaunchAtLoginState::SystemStatus> systemStatus,
                                       std::optional<LaunchAtLoginError> errorState) {
    LaunchAtLoginState state = m_currentState;
    if (isEnabled)
        state.isEnabled = *isEnabled;
    if (systemStatus)
        state.systemStatus = *systemStatus;
    if (errorState)
        state.errorState = std::move(errorState);
    state.lastUpdated = Clock::instance().now();
    m_currentState = std::move(state);
    emit currentStateChanged(m_currentState);
}

void LaunchAtLoginManager::setIsEnabled(bool value) {
    m_isEnabled = value;
    emit isEnabledChanged(value);
}

void LaunchAtLoginManager::setLastError(std::optional<LaunchAtLoginError> value) {
    m_lastError = std::move(value);
    emit lastErrorChanged(m_lastError);
}

void LaunchAtLoginManager::setIsUpdating(bool value) {
    m_isUpdating = value;
    emit isUpdatingChanged(value);
}

void LaunchAtLoginManager::setIsSystemSupported(bool value) {
    m_isSystemSupported = value;
    emit isSystemSupportedChanged(value);
}
