#pragma once

#include "platform/base/AppError.h"

class ShredError;

// The engine's own refusals, each with its fixed user-facing text.
class OstrevelError : public AppError {
public:
    enum class Kind {
        encryptionFailed,
        accessDenied,
        bulkOperationFailed,
        operationTimeout,
        itemNotFound,
        authenticationFailed,
        touchIDNotAvailable,
        weakPassword,
        authenticationCancelled,
        iCloudNotAvailable,
    };

    static OstrevelError encryptionFailed(const QString& text) { return {Kind::encryptionFailed, text}; }
    static OstrevelError accessDenied(const QString& text) { return {Kind::accessDenied, text}; }
    // A refusal whose advice is not that of a refused access (a drive that is away, a container that is gone).
    static OstrevelError accessDenied(const QString& text, ErrorKind advice) {
        OstrevelError error{Kind::accessDenied, text};
        error.setErrorKind(advice);
        return error;
    }
    static OstrevelError bulkOperationFailed(const QString& text) { return {Kind::bulkOperationFailed, text}; }
    // A bulk run whose failures share one kind: its advice is theirs.
    static OstrevelError bulkOperationFailed(const QString& text, ErrorKind advice) {
        OstrevelError error{Kind::bulkOperationFailed, text};
        error.setErrorKind(advice);
        return error;
    }
    // The outcome of a bulk run in which no item failed, but some were left as the user chose (skipped, or the rest
    // after a stop): told as what it is, not as a failure, and with no advice.
    static OstrevelError bulkOperationIncomplete(const QString& text) {
        OstrevelError error{Kind::bulkOperationFailed, text};
        error.setErrorKind(ErrorKind::unknown);
        error.m_leftByChoice = true;
        return error;
    }
    static OstrevelError operationTimeout(const QString& text) { return {Kind::operationTimeout, text}; }
    static OstrevelError itemNotFound() { return {Kind::itemNotFound, {}}; }
    static OstrevelError authenticationFailed() { return {Kind::authenticationFailed, {}}; }
    static OstrevelError touchIDNotAvailable() { return {Kind::touchIDNotAvailable, {}}; }
    static OstrevelError weakPassword() { return {Kind::weakPassword, {}}; }
    static OstrevelError authenticationCancelled() { return {Kind::authenticationCancelled, {}}; }
    static OstrevelError iCloudNotAvailable() { return {Kind::iCloudNotAvailable, {}}; }
    // The shredder's refusal as the case of the same name, with its words and its advice.
    static OstrevelError from(const ShredError& error);

    Kind kind() const { return m_kind; }
    // Every item a bulk run did not do was left by the user's choice; none failed.
    bool leftByChoice() const { return m_leftByChoice; }
    // The case's payload (empty for cases without one).
    const QString& text() const { return m_text; }
    QString errorDescription() const { return message(); }

    static QString describe(Kind kind, const QString& text);
    static ErrorKind errorKindOf(Kind kind);

protected:
    OstrevelError(Kind kind, const QString& text);

private:
    Kind m_kind;
    QString m_text;
    bool m_leftByChoice = false;
};

// A lock no user asked for (the automatic lock, Lock and Quit) refused because the item's path no longer leads to
// where its unlock placed the plaintext: a folder on the way was replaced, linked or mounted over since. Sealing what
// the path leads to now would lock another folder's file and leave the item's own plaintext in the clear.
class PlacementChangedError : public OstrevelError {
public:
    explicit PlacementChangedError(const QString& itemName);

protected:
    // In words of its own, with their advice.
    PlacementChangedError(const QString& text, ErrorKind advice);
};

// An unlocked item whose folder was renamed or moved since its unlock: nothing is done to it at its path, and it stays
// unlocked wherever the folder went. The automatic lock tells it once, as it tells a PlacementChangedError.
class FolderMovedError : public PlacementChangedError {
public:
    explicit FolderMovedError(const QString& text)
        : PlacementChangedError(text, ErrorKind::folder) {}
};
