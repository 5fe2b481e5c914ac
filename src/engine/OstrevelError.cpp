#include "engine/OstrevelError.h"

OstrevelError::OstrevelError(Kind kind, const QString& text)
    : AppError(describe(kind, text))
    , m_kind(kind)
    , m_text(text) {}

QString OstrevelError::describe(Kind kind, const QString& text) {
    switch (kind) {
    case Kind::encryptionFailed:
        return QStringLiteral("Failed to create encrypted container: ") + text;
    case Kind::accessDenied:
    case Kind::bulkOperationFailed:
    case Kind::operationTimeout:
        return text;
    case Kind::itemNotFound:
        return QStringLiteral("The selected file or folder could not be found.");
    case Kind::authenticationFailed:
        return QStringLiteral("Authentication failed. Please try again.");
    case Kind::touchIDNotAvailable:
        return QStringLiteral("Touch ID is not available on this device.");
    case Kind::weakPassword:
        return QStringLiteral("Password must be at least 8 characters with uppercase, lowercase, and numbers");
    case Kind::authenticationCancelled:
        return QStringLiteral("Authentication cancelled by user.");
    case Kind::iCloudNotAvailable:
        return QStringLiteral("iCloud is not available. Please sign in to iCloud and enable iCloud Drive.");
    }
    return QStringLiteral("An unknown error occurred.");
}
