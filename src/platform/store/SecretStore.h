#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

// Generic secrets (service + account -> bytes) in the user's keyring over the Secret Service. Writes replace an
// existing secret atomically; nothing is ever written anywhere else (no plain-text fallback).
// Fault points "secret.read", "secret.write", "secret.delete" make the next call fail as a backend error.
namespace SecretStore {

enum class Status {
    ok,
    notFound,
    cancelledByUser,
    accessDenied,
    noBackend,
    badParameter,
    otherError,
};

struct Result {
    Status status = Status::ok;
    QByteArray data;
    QString detail; // the backend's own description, for a failure
};

QCoro::Task<Result> read(QString service, QString account);
QCoro::Task<Result> write(QString service, QString account, QByteArray data);
QCoro::Task<Result> remove(QString service, QString account);

// For tests: while held, every call waits (without blocking the event loop) before it reaches the keyring, as with a
// keyring that is slow to start or waits for the user to unlock it. Releasing lets the waiting calls go on.
void holdAnswers(bool held);

} // namespace SecretStore
