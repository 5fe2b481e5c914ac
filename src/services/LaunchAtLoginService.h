#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class LoginItemService;

// What the launch-at-login manager needs of the system: register the application to start at login, remove that
// registration, and ask whether it is in force. Changes throw LaunchAtLoginError; the question never throws.
class LaunchAtLoginService {
public:
    virtual ~LaunchAtLoginService();

    virtual QCoro::Task<> registerItem() = 0;
    virtual QCoro::Task<> unregisterItem() = 0;
    virtual QCoro::Task<bool> isRegistered() = 0;
};

// The back end the application uses: the desktop's autostart entry, written and read off the GUI thread.
class ModernLaunchAtLoginService : public LaunchAtLoginService {
public:
    // `loginItems` null: the autostart entry of the running executable.
    explicit ModernLaunchAtLoginService(QString bundleIdentifier, std::shared_ptr<LoginItemService> loginItems = {});
    ~ModernLaunchAtLoginService() override;

    QCoro::Task<> registerItem() override;
    QCoro::Task<> unregisterItem() override;
    QCoro::Task<bool> isRegistered() override;

    QString bundleIdentifier() const { return m_bundleIdentifier; }

private:
    const QString m_bundleIdentifier;
    const std::shared_ptr<LoginItemService> m_service;
};

// A back end for a system without login items: it refuses every change and reports nothing registered.
class LegacyLaunchAtLoginService : public LaunchAtLoginService {
public:
    explicit LegacyLaunchAtLoginService(QString bundleIdentifier);

    QCoro::Task<> registerItem() override;
    QCoro::Task<> unregisterItem() override;
    QCoro::Task<bool> isRegistered() override;

    QString bundleIdentifier() const { return m_bundleIdentifier; }

private:
    const QString m_bundleIdentifier;
};

class LaunchAtLoginServiceFactory {
public:
    LaunchAtLoginServiceFactory() = delete;

    // Always the modern back end. The identifier: the argument when given, else the application's; an empty result
    // gives "com.unknown.app".
    static std::shared_ptr<LaunchAtLoginService> createService(const std::optional<QString>& bundleIdentifier);
};

// How the application would be started at login.
struct LaunchAtLoginConfiguration {
    QString bundleIdentifier;
    QString executablePath;
    QStringList launchArguments;
    QMap<QString, QString> environmentVariables;

    // Built anew on each call from the running application.
    static LaunchAtLoginConfiguration current();
};

namespace LaunchAtLoginIdentity {
// The application's identifier ("com.dorvanti.cobaltwren").
QString mainBundleIdentifier();
// `identifier`, or "com.unknown.app" when it is empty.
QString orUnknown(const QString& identifier);
} // namespace LaunchAtLoginIdentity
