#pragma once

#include <QString>

#include <exception>

// What a failure is about, said by the code that raised it. The advice shown with an error follows this, never the
// words of its message: "Host ... not found" is no missing file.
enum class ErrorKind {
    unknown,
    permission,     // the system refused access
    weakPassword,   // a password the strength rule refuses
    file,           // an item or file that is not where it was
    drive,          // the drive (or mounted folder) that holds an item is not there
    folder,         // the folder that holds an item's container is gone (renamed or removed)
    storage,        // writing the container failed
    fingerprint,    // the reader or its enrolment
    network,        // a server that cannot be reached or answered wrongly
    keyring,        // the Secret Service
    authentication, // a password or sign-in that was not accepted
    bulk,           // a run over several items
    // Refusals of an item operation, each with advice of its own (never that of a refused access):
    state,      // the item is not in the state the operation acts on (already locked, busy, a shred to finish)
    changed,    // what stands at the item's path changed since the user was asked, or while the operation ran
    content,    // what the item holds cannot be worked on (folders nested too deep, other hard links, a mount)
    notItsOwn,  // what stands in the item's place is not what Cobaltwren wrote there
    leftBehind, // the operation was done, but a plain copy it should have removed is still where the message says
};

// Base of every error the application reports. message() is the user-facing text.
class AppError : public std::exception {
public:
    explicit AppError(QString message, ErrorKind kind = ErrorKind::unknown);
    ~AppError() override;

    virtual QString message() const { return m_message; }
    ErrorKind errorKind() const { return m_errorKind; }
    const char* what() const noexcept override { return m_utf8.constData(); }

protected:
    void setMessage(QString message);
    void setErrorKind(ErrorKind kind) { m_errorKind = kind; }

private:
    QString m_message;
    QByteArray m_utf8;
    ErrorKind m_errorKind;
};

// The kind of an application error; unknown for anything else (and for none).
ErrorKind errorKindOf(const std::exception_ptr& error);

// A failure of the operating system or a library, carrying the platform's own description.
class PlatformError : public AppError {
public:
    using AppError::AppError;
    // Builds the message from errno in the form "<what>: <strerror>"; the kind follows the error number.
    static PlatformError fromErrno(const QString& what, int errorNumber);
    static ErrorKind kindOfErrno(int errorNumber);
};
