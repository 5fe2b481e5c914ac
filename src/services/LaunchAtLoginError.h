#pragma once

#include "platform/base/AppError.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

// The failures of launch at login, each with the text the user reads and a suggestion of what to do.
class LaunchAtLoginError : public AppError {
public:
    enum class Kind { registrationFailed, unregistrationFailed, unknownError, permissionDenied, systemUnavailable };

    static LaunchAtLoginError registrationFailed(const QString& text);
    static LaunchAtLoginError unregistrationFailed(const QString& text);
    static LaunchAtLoginError unknownError(const QString& text);
    static LaunchAtLoginError permissionDenied();
    static LaunchAtLoginError systemUnavailable();

    Kind kind() const { return m_kind; }
    // The text given to the three cases that carry one (empty for the others).
    QString text() const { return m_text; }
    QString errorDescription() const { return message(); }
    QString recoverySuggestion() const;

    // Same case, and for the cases with a text, the same text.
    bool operator==(const LaunchAtLoginError& other) const;

private:
    LaunchAtLoginError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
};

using OptionalLaunchAtLoginError = std::optional<LaunchAtLoginError>;
Q_DECLARE_METATYPE(OptionalLaunchAtLoginError)

// A failure as a foreign back end reports it: a numeric code, the domain the code belongs to, and its description.
struct PlatformErrorInfo {
    qint64 code = 0;
    QString domain;
    QString description;
};

namespace LaunchAtLoginErrors {
// Turns a foreign back end's failure into one of ours (the table of the manager's error mapping).
LaunchAtLoginError mapError(const PlatformErrorInfo& error);
// The domain whose codes all mean a failed registration.
inline constexpr const char* serviceManagementDomain = "com.apple.ServiceManagement";
} // namespace LaunchAtLoginErrors

// A dated snapshot of what the launch-at-login manager knows.
struct LaunchAtLoginState {
    enum class SystemStatus { synchronized, outOfSync, unknown, updating };

    bool isEnabled = false;
    QDateTime lastUpdated;
    SystemStatus systemStatus = SystemStatus::unknown;
    std::optional<LaunchAtLoginError> errorState;

    bool operator==(const LaunchAtLoginState&) const = default;
};
Q_DECLARE_METATYPE(LaunchAtLoginState)
