/*
 * Carries launch-at-login requests to the platform's LoginItemService and translates its failures.
 * The modern back end hands each call to offThread and awaits it, so exceptions are converted
 * inside the work and reach the awaiting caller as a LaunchAtLoginError. The legacy one refuses
 * changes and reports "not registered". The factory and the configuration both settle the bundle
 * identifier through LaunchAtLoginIdentity, so they agree on its fallbacks.
 */
#include "services/LaunchAtLoginService.h"

#include "platform/base/AppError.h"
#include "platform/base/Background.h"
#include "platform/launch/LoginItemService.h"
#include "services/LaunchAtLoginError.h"

#include <QCoreApplication>

LaunchAtLoginService::~LaunchAtLoginService() = default;

// A null `loginItems` gives the back end a LoginItemService of its own; passing one lets the
// caller share or replace it.
ModernLaunchAtLoginService::ModernLaunchAtLoginService(QString bundleIdentifier,
                                                       std::shared_ptr<LoginItemService> loginItems)
    : m_bundleIdentifier(std::move(bundleIdentifier))
    , m_service(loginItems ? std::move(loginItems) : std::make_shared<LoginItemService>()) {}

ModernLaunchAtLoginService::~ModernLaunchAtLoginService() = default;

QCoro::Task<> ModernLaunchAtLoginService::registerItem() {
    // The work holds its own reference to the service, and turns the system's failure into ours where it happens.
    std::shared_ptr<LoginItemService> service = m_service;
    // The lambda captures the shared pointer and not `this`, so the work doesn't depend on this
    // object staying alive. AppError is caught first for the sake of its own message text;
    // anything that isn't a std::exception passes through unconverted.
    auto work = [service] {
        try {
            service->registerItem();
        } catch (const AppError& error) {
            throw LaunchAtLoginError::registrationFailed(error.message());
        } catch (const std::exception& error) {
            throw LaunchAtLoginError::registrationFailed(QString::fromLocal8Bit(error.what()));
        }
    };
    co_await offThread(std::move(work));
}

QCoro::Task<> ModernLaunchAtLoginService::unregisterItem() {
    std::shared_ptr<LoginItemService> service = m_service;
    // Built like registerItem, but with its own error case, so the user can be told which of the
    // two changes failed.
    auto work = [service] {
        try {
            service->unregisterItem();
        } catch (const AppError& error) {
            throw LaunchAtLoginError::unregistrationFailed(error.message());
        } catch (const std::exception& error) {
            throw LaunchAtLoginError::unregistrationFailed(QString::fromLocal8Bit(error.what()));
        }
    };
    co_await offThread(std::move(work));
}

QCoro::Task<bool> ModernLaunchAtLoginService::isRegistered() {
    std::shared_ptr<LoginItemService> service = m_service;
    auto work = [service] {
        try {
            return service->isRegistered();
        } catch (...) {
            // A back end that cannot tell answers "not registered".
            return false;
        }
    };
    co_return co_await offThread(std::move(work));
}

LegacyLaunchAtLoginService::LegacyLaunchAtLoginService(QString bundleIdentifier)
    : m_bundleIdentifier(std::move(bundleIdentifier)) {}

QCoro::Task<> LegacyLaunchAtLoginService::registerItem() {
    throw LaunchAtLoginError::systemUnavailable();
    // Never reached, but the co_return makes this function a coroutine: the exception is stored in
    // the task and appears when the caller awaits it, not at the call itself.
    co_return;
}

QCoro::Task<> LegacyLaunchAtLoginService::unregisterItem() {
    throw LaunchAtLoginError::systemUnavailable();
    co_return;
}

QCoro::Task<bool> LegacyLaunchAtLoginService::isRegistered() {
    co_return false;
}

// Without an identifier the back end gets "com.dorvanti.cobaltwren"; an empty one is replaced by
// "com.unknown.app".
std::shared_ptr<LaunchAtLoginService>
LaunchAtLoginServiceFactory::createService(const std::optional<QString>& bundleIdentifier) {
    const QString identifier =
        LaunchAtLoginIdentity::orUnknown(bundleIdentifier.value_or(LaunchAtLoginIdentity::mainBundleIdentifier()));
    return std::make_shared<ModernLaunchAtLoginService>(identifier);
}

LaunchAtLoginConfiguration LaunchAtLoginConfiguration::current() {
    LaunchAtLoginConfiguration configuration;
    configuration.bundleIdentifier = LaunchAtLoginIdentity::orUnknown(LaunchAtLoginIdentity::mainBundleIdentifier());
    // The file path can be asked for only while an application object exists; before that the path
    // stays empty.
    configuration.executablePath = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    configuration.launchArguments = {QString::fromLatin1(LoginItemService::loginItemArgument)};
    return configuration;
}

namespace LaunchAtLoginIdentity {

QString mainBundleIdentifier() {
    return QStringLiteral("com.dorvanti.cobaltwren");
}

QString orUnknown(const QString& identifier) {
    return identifier.isEmpty() ? QStringLiteral("com.unknown.app") : identifier;
}

} // namespace LaunchAtLoginIdentity
