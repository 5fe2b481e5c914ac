#pragma once

#include <QString>

#include <exception>

// Base of every error the application reports. message() is the user-facing text.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    ~AppError() override;

    virtual QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

protected:
    void setMessage(QString message);

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure of the operating system or a library, carrying the platform's own description.
class PlatformError : public AppError {
public:
    using AppError::AppError;
    // Builds the message from errno in the form "<what>: <strerror>".
    static PlatformError fromErrno(const QString& what, int errorNumber);
};
