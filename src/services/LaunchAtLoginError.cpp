/*
 * Turns launch-at-login failures into errors with a message, a recovery hint and a broad error
 * kind. mapError() picks a factory from a platform error's code and domain; the factory calls the
 * constructor, which has describe() build the message for the base class and keeps the raw text
 * for comparison.
 */
#include "services/LaunchAtLoginError.h"

namespace {

// The two kinds without a text argument in their message ignore `text`. With no default case, the
// compiler can warn when a new kind is not handled; the empty string after the switch is for
// values outside the enum.
QString describe(LaunchAtLoginError::Kind kind, const QString& text) {
    switch (kind) {
    case LaunchAtLoginError::Kind::registrationFailed:
        return QStringLiteral("Failed to register app for launch at login: ") + text;
    case LaunchAtLoginError::Kind::unregistrationFailed:
        return QStringLiteral("Failed to unregister app from launch at login: ") + text;
    case LaunchAtLoginError::Kind::unknownError:
        return QStringLiteral("Unknown error occurred: ") + text;
    case LaunchAtLoginError::Kind::permissionDenied:
        return QStringLiteral("Permission denied for launch at login registration");
    case LaunchAtLoginError::Kind::systemUnavailable:
        return QStringLiteral("Launch at login system is unavailable");
    }
    return {};
}

// Must agree with the cases of describe() that append the text, since operator== uses it to decide
// whether the text matters.
bool carriesText(LaunchAtLoginError::Kind kind) {
    return kind == LaunchAtLoginError::Kind::registrationFailed ||
           kind == LaunchAtLoginError::Kind::unregistrationFailed || kind == LaunchAtLoginError::Kind::unknownError;
}

} // namespace

// The base class is initialised first, so describe() reads `text` before it is moved into m_text.
LaunchAtLoginError::LaunchAtLoginError(Kind kind, QString text)
    : AppError(describe(kind, text), kind == Kind::permissionDenied ? ErrorKind::permission : ErrorKind::unknown)
    , m_kind(kind)
    , m_text(std::move(text)) {}

LaunchAtLoginError LaunchAtLoginError::registrationFailed(const QString& text) {
    return {Kind::registrationFailed, text};
}

LaunchAtLoginError LaunchAtLoginError::unregistrationFailed(const QString& text) {
    return {Kind::unregistrationFailed, text};
}

LaunchAtLoginError LaunchAtLoginError::unknownError(const QString& text) {
    return {Kind::unknownError, text};
}

LaunchAtLoginError LaunchAtLoginError::permissionDenied() {
    return {Kind::permissionDenied, {}};
}

LaunchAtLoginError LaunchAtLoginError::systemUnavailable() {
    return {Kind::systemUnavailable, {}};
}

QString LaunchAtLoginError::recoverySuggestion() const {
    switch (m_kind) {
    case Kind::registrationFailed:
    case Kind::unregistrationFailed:
        return QStringLiteral("Try again in a few moments. If the problem persists, restart the app.");
    case Kind::unknownError:
        return QStringLiteral("Please try again. If the problem persists, contact support.");
    case Kind::permissionDenied:
        return QStringLiteral("Check that your autostart folder (usually ~/.config/autostart) can be written to, so "
                              "the app has the necessary permissions.");
    case Kind::systemUnavailable:
        return QStringLiteral(
            "This feature requires a desktop that starts autostart entries. Please update your system if possible.");
    }
    return {};
}

// Two permissionDenied errors are equal by kind alone, while two registrationFailed errors also
// need the same text.
bool LaunchAtLoginError::operator==(const LaunchAtLoginError& other) const {
    if (m_kind != other.m_kind)
        return false;
    return !carriesText(m_kind) || m_text == other.m_text;
}

namespace LaunchAtLoginErrors {

// Codes are tested before the domain and whatever the domain is, so code 1002 from the service
// management domain is an unregistration failure; only other codes of that domain fall through to
// registrationFailed. Code 1001 with the description "busy" reads "Failed to register app for
// launch at login: Service management error: busy". The first two results drop the description.
LaunchAtLoginError mapError(const PlatformErrorInfo& error) {
    const QString& d = error.description;
    if (error.code == -2)
        return LaunchAtLoginError::systemUnavailable();
    if (error.code == -1 || error.code == 1000)
        return LaunchAtLoginError::permissionDenied();
    if (error.code == 1001)
        return LaunchAtLoginError::registrationFailed(QStringLiteral("Service management error: ") + d);
    if (error.code == 1002)
        return LaunchAtLoginError::unregistrationFailed(QStringLiteral("Service management error: ") + d);
    if (error.domain == QLatin1String(serviceManagementDomain))
        return LaunchAtLoginError::registrationFailed(QStringLiteral("Service management error: ") + d);
    return LaunchAtLoginError::unknownError(d);
}

} // namespace LaunchAtLoginErrors
