/*
 * Keeps each error's text twice, as the QString for users and as UTF-8 bytes, so that what() can
 * return a pointer without converting.
 */
#include "platform/AppError.h"

#include <cstring>

AppError::AppError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8()) {}

AppError::~AppError() = default;

void AppError::setMessage(QString message) {
    m_message = std::move(message);
    m_utf8 = m_message.toUtf8();
}

PlatformError PlatformError::fromErrno(const QString& what, int errorNumber) {
    return PlatformError(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errorNumber)));
}
