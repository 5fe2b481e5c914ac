/*
 * Builds the engine's errors from a case and an optional payload. The constructor derives both the
 * message and the advice kind from the case; factories and subclasses that need other advice set
 * it afterwards, leaving the case as it was. So kind() and the advice can differ, and callers
 * should not infer one from the other.
 */
#include "engine/OstrevelError.h"
#include "platform/base/VisiblePath.h"
#include "shredder/ShredError.h"

// The base gets the finished message, while m_text keeps the bare payload: for encryptionFailed
// with "disk full", text() returns just that, without the prefix describe() puts before it.
OstrevelError::OstrevelError(Kind kind, const QString& text)
    : AppError(describe(kind, text), errorKindOf(kind))
    , m_kind(kind)
    , m_text(text) {}

// Gives only the default advice of a case. There is no default label, so a compiler that checks
// enum switches can point out a case added later; one left out would end as unknown.
ErrorKind OstrevelError::errorKindOf(Kind kind) {
    switch (kind) {
    case Kind::encryptionFailed:
        return ErrorKind::storage;
    case Kind::accessDenied:
        return ErrorKind::permission;
    case Kind::bulkOperationFailed:
        return ErrorKind::bulk;
    case Kind::itemNotFound:
        return ErrorKind::file;
    case Kind::authenticationFailed:
    case Kind::authenticationCancelled:
        return ErrorKind::authentication;
    case Kind::touchIDNotAvailable:
        return ErrorKind::fingerprint;
    case Kind::weakPassword:
        return ErrorKind::weakPassword;
    case Kind::operationTimeout:
    case Kind::iCloudNotAvailable:
        break;
    }
    return ErrorKind::unknown;
}

// The payload shows in four cases only; the others ignore `text` and return fixed wording.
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
        return QStringLiteral(
            "Fingerprint is not available: no fingerprint reader was found, or no finger is enrolled. "
            "Enroll a finger in your desktop's settings or with fprintd-enroll, then try again.");
    case Kind::weakPassword:
        return QStringLiteral("Password must be at least 8 characters with uppercase, lowercase, and numbers");
    case Kind::authenticationCancelled:
        return QStringLiteral("Authentication cancelled by user.");
    case Kind::iCloudNotAvailable:
        return QStringLiteral("No synced folder is chosen. Choose one in Settings > Backup.");
    }
    return QStringLiteral("An unknown error occurred.");
}

OstrevelError OstrevelError::from(const ShredError& error) {
    switch (error.kind()) {
    case ShredError::Kind::accessDenied:
        // The shredder's advice is passed along explicitly; the one-argument factory would put the
        // permission advice in its place.
        return accessDenied(error.text(), error.errorKind());
    case ShredError::Kind::bulkOperationFailed:
        return bulkOperationFailed(error.text(), error.errorKind());
    case ShredError::Kind::itemNotFound:
        break;
    }
    // Here the shredder's text and advice are not carried over: the fixed wording and the file
    // advice of itemNotFound apply.
    return itemNotFound();
}

PlacementChangedError::PlacementChangedError(const QString& itemName)
    : OstrevelError(
          Kind::accessDenied,
          QStringLiteral("\u201c%1\u201d was not locked: a folder on its path was replaced since it was "
                         "unlocked, so the path no longer leads to its unlocked copy. Check where it is, then "
                         "lock it yourself.")
              .arg(VisiblePath::escaped(itemName))) {
    // Must follow the base constructor, which has already set the permission advice that belongs
    // to accessDenied. kind() still answers accessDenied, so only the type or the advice tells
    // this refusal apart.
    setErrorKind(ErrorKind::changed);
}

// `text` becomes the whole message, since describe() returns an accessDenied payload unchanged.
PlacementChangedError::PlacementChangedError(const QString& text, ErrorKind advice)
    : OstrevelError(Kind::accessDenied, text) {
    setErrorKind(advice);
}
