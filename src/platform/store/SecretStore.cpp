/*
 * Reads, writes and deletes keyring secrets through QtKeychain jobs wrapped as coroutines. Each
 * operation first waits in passHold(), then asks its fault point, and only then builds a job and
 * hands it to run(), which starts it, awaits its end and turns the outcome into a Result. Failures
 * are thus returned as a status and a detail text. The hold is one promise shared by all
 * operations and switched by holdAnswers().
 */
#include "platform/store/SecretStore.h"

#include "platform/base/FaultPoints.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>
#include <optional>

namespace SecretStore {

namespace {

// There is no default case, so an error value outside the list also ends as otherError after the
// switch.
Status statusOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return Status::ok;
    case QKeychain::EntryNotFound:
        return Status::notFound;
    case QKeychain::AccessDeniedByUser:
        return Status::cancelledByUser;
    case QKeychain::AccessDenied:
        return Status::accessDenied;
    case QKeychain::NoBackendAvailable:
        return Status::noBackend;
    case QKeychain::NotImplemented:
        return Status::badParameter;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return Status::otherError;
}

template <typename Job> QCoro::Task<Result> run(std::unique_ptr<Job> job) {
    // The unique_ptr owns the job and its error and data are read after it finished, so the job
    // must not delete itself.
    job->setAutoDelete(false);
    // Never store a secret in a plain file when no keyring answers.
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    Result result;
    result.status = statusOf(job->error());
    if (result.status != Status::ok)
        result.detail = job->errorString();
    // Only the read job has data to fetch; for the other job types this branch is not even
    // compiled.
    if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
        if (result.status == Status::ok)
            result.data = job->binaryData();
    }
    co_return result;
}

// An empty optional means that nothing is held.
std::optional<QPromise<void>>& hold() {
    static std::optional<QPromise<void>> promise;
    return promise;
}

QCoro::Task<> passHold() {
    if (hold()) {
        // The future is taken before waiting because the release empties the optional; the
        // future's shared state outlives the promise.
        QFuture<void> released = hold()->future();
        co_await released;
    }
}

Result injectedFailure() {
    return {Status::otherError, {}, QStringLiteral("injected keyring failure")};
}

} // namespace

QCoro::Task<Result> read(QString service, QString account) {
    co_await passHold();
    // Asked after the hold, so a fault point set while the call waits still takes effect.
    if (FaultPoints::shouldFail(QStringLiteral("secret.read")))
        co_return injectedFailure();
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    job->setKey(account);
    co_return co_await run(std::move(job));
}

QCoro::Task<Result> write(QString service, QString account, QByteArray data) {
    co_await passHold();
    if (FaultPoints::shouldFail(QStringLiteral("secret.write")))
        co_return injectedFailure();
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setKey(account);
    job->setBinaryData(data);
    co_return co_await run(std::move(job));
}

QCoro::Task<Result> remove(QString service, QString account) {
    co_await passHold();
    if (FaultPoints::shouldFail(QStringLiteral("secret.delete")))
        co_return injectedFailure();
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
    job->setKey(account);
    Result result = co_await run(std::move(job));
    co_return result;
}

void holdAnswers(bool held) {
    auto& promise = hold();
    // Repeating the current state does nothing, so a second hold does not replace the promise that
    // calls are waiting on.
    if (held && !promise) {
        promise.emplace();
        promise->start();
    } else if (!held && promise) {
        // Finished before it is destroyed: a QPromise destroyed unfinished would cancel its future
        // instead of completing it.
        promise->finish();
        promise.reset();
    }
}

} // namespace SecretStore
