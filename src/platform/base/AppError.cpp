/*
 * Implements the error base class, which holds its message both as a QString and as UTF-8 for
 * what(), and sorts errno values into error kinds. Numbers not listed become unknown.
 */
#include "platform/base/AppError.h"

#include <cerrno>
#include <cstring>

AppError::AppError(QString message, ErrorKind kind)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
    , m_errorKind(kind) {}

AppError::~AppError() = default;

void AppError::setMessage(QString message) {
    m_message = std::move(message);
    // Keeps what() in step with message(); a pointer obtained from what() before this call must no
    // longer be used.
    m_utf8 = m_message.toUtf8();
}

ErrorKind errorKindOf(const std::exception_ptr& error) {
    if (!error)
        return ErrorKind::unknown;
    try {
        // An exception_ptr cannot be inspected directly, so it is rethrown here and caught by
        // type.
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.errorKind();
    } catch (...) {
        return ErrorKind::unknown;
    }
}

PlatformError PlatformError::fromErrno(const QString& what, int errorNumber) {
    // For ENOENT and "open x" this gives "open x: No such file or directory" in an English locale,
    // with kind file.
    return PlatformError(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errorNumber)),
                         kindOfErrno(errorNumber));
}

ErrorKind PlatformError::kindOfErrno(int errorNumber) {
    switch (errorNumber) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorKind::permission;
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
        return ErrorKind::file;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
        return ErrorKind::storage;
    case ECONNREFUSED:
    case ECONNRESET:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return ErrorKind::network;
    default:
        return ErrorKind::unknown;
    }
}
