/*
 * Each factory fixes a kind, and the private constructor derives AppError's broader ErrorKind from
 * that same kind, so the two cannot disagree.
 */
#include "shredder/ShredError.h"

ShredError::ShredError(Kind kind, QString text, QString message)
    : AppError(std::move(message), kind == Kind::accessDenied          ? ErrorKind::permission
                                   : kind == Kind::bulkOperationFailed ? ErrorKind::bulk
                                                                       : ErrorKind::file)
    , m_kind(kind)
    , m_text(std::move(text)) {}

ShredError ShredError::accessDenied(const QString& text) {
    return ShredError(Kind::accessDenied, text, text);
}

ShredError ShredError::bulkOperationFailed(const QString& text) {
    return ShredError(Kind::bulkOperationFailed, text, text);
}

// The payload stays empty and the message is fixed; this kind matches neither test in the
// constructor and becomes ErrorKind::file.
ShredError ShredError::itemNotFound() {
    return ShredError(Kind::itemNotFound, QString(), QStringLiteral("The selected file or folder could not be found."));
}
