// The bulk operations: one single-item body over many items, under one gate and one access request, with one
// stream of progress reports and one collected error.
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/ProgressReport.h"
#include "engine/Questions.h"
#include "platform/base/VisiblePath.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cstring>

using ProgressReport::report;

namespace {

// Overwrites a password before letting it go, where this is its only copy.
void wipe(QString& secret) {
    if (secret.isDetached())
        ::explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

bool samePassword(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

// One item of a bulk run, through the engine's one way in: the run passed the gate and asked for access.
QCoro::Task<> performInRun(OstrevelManager* engine, OstrevelManager::ItemOperation operation, QString id,
                           PathObjects shown) {
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> objects = std::move(shown);
    co_await engine->perform(operation, std::move(id), std::move(objects), OstrevelManager::Asker::bulkRun);
}

QString failureLine(const QString& name, const std::exception& error) {
    const QString shown = VisiblePath::shown(name) + QStringLiteral(": ");
    if (const auto* appError = dynamic_cast<const AppError*>(&error))
        return shown + appError->message();
    return shown + QString::fromUtf8(error.what());
}

} // namespace

QCoro::Task<> OstrevelManager::runBulk(BulkRun run) {
    // A stop asked for an earlier run is not this one's.
    m_bulkStopRequested = false;
    co_await untilSettled();
    if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel())
        co_return;
    setIsProcessing(true);
    // Every way out lowers the busy flag from a task of its own, after the caller has resumed.
    const DeferredLowering lowerBusyFlag(this, [](OstrevelManager& engine) { engine.setIsProcessing(false); });

    if (!run.initialMessage.isEmpty())
        report(run.progress, run.initialMessage, 0.0);

    QStringList granted;
    if (run.asksForAccess)
        granted = requestBulkFileAccess(run.requested);

    BulkTally tally;
    tally.total = run.entriesAreGrants ? granted.size() : run.count;
    co_await runBulkItems(run, granted, tally);
    if (run.afterItems)
        run.afterItems();
    report(run.progress, QStringLiteral("Completed %1 of %2 items").arg(tally.succeeded).arg(tally.total), 1.0);

    throwIfBulkIncomplete(run, tally);
    if (run.backsUp)
        co_await performBulkAutoBackup();
    m_masterPasswordManager->resetAuthentication();
}

QCoro::Task<> OstrevelManager::runBulkItems(const BulkRun& run, const QStringList& granted, BulkTally& tally) {
    for (qsizetype i = 0; i < tally.total; ++i) {
        // The user's stop takes effect between items: none is left half done, the rest are not touched.
        if (m_bulkStopRequested)
            break;
        ++tally.handled;
        const BulkEntry entry = run.entry(i, granted);
        report(run.progress, entry.message, run.fraction(i, tally.total));
        m_bulkItemEnd = BulkItemEnd::done;
        try {
            if (!entry.refusal.isEmpty())
                throw OstrevelError::accessDenied(entry.refusal, entry.refusalKind);
            co_await entry.body();
            switch (m_bulkItemEnd) {
            case BulkItemEnd::done:
                ++tally.succeeded;
                break;
            case BulkItemEnd::skipped:
                ++tally.skipped;
                break;
            case BulkItemEnd::stopped:
                // The item the user stopped at is one of the rest.
                --tally.handled;
                break;
            }
        } catch (const std::exception& error) {
            tally.failures.append(failureLine(entry.name, error));
            if (const ErrorKind kind = errorKindOf(std::current_exception()); !tally.failureKinds.contains(kind))
                tally.failureKinds.append(kind);
        }
    }
}

void OstrevelManager::throwIfBulkIncomplete(const BulkRun& run, const BulkTally& tally) {
    QString outcome;
    QStringList notDone;
    if (tally.skipped > 0)
        notDone.append(tally.skipped == 1 ? QStringLiteral("1 was skipped")
                                          : QStringLiteral("%1 were skipped").arg(tally.skipped));
    if (tally.handled < tally.total)
        notDone.append(QStringLiteral("the rest were left as they were"));
    if (!notDone.isEmpty())
        outcome = QStringLiteral("%1 %2 of %3 items; %4.")
                      .arg(run.doneVerb)
                      .arg(tally.succeeded)
                      .arg(tally.total)
                      .arg(notDone.join(QStringLiteral("; ")));
    if (!tally.failures.isEmpty()) {
        if (!outcome.isEmpty())
            outcome += QStringLiteral("\n\n");
        outcome += run.heading + tally.failures.join(QLatin1Char('\n'));
    }
    if (!outcome.isEmpty()) {
        if (tally.failures.isEmpty())
            throw OstrevelError::bulkOperationIncomplete(outcome);
        // Failures of one kind (every item already locked, or changed since the question) take that kind's advice.
        if (tally.failureKinds.size() == 1 && tally.failureKinds.first() != ErrorKind::unknown)
            throw OstrevelError::bulkOperationFailed(outcome, tally.failureKinds.first());
        throw OstrevelError::bulkOperationFailed(outcome);
    }
}

namespace {

// The grant for an item: the first granted path equal to the item's path.
QString grantFor(const QStringList& granted, const QString& path) {
    for (const QString& candidate : granted) {
        if (candidate == path)
            return candidate;
    }
    return {};
}

// The objects the user was shown for each path (`shown`, in order), or for a path it has none for the objects there as
// the run is asked for: compared once the gate (and each item's own password or fingerprint) has been answered.
QList<PathObjects> objectsAt(const QStringList& paths, QList<PathObjects> shown = {}) {
    shown.reserve(paths.size());
    for (qsizetype i = shown.size(); i < paths.size(); ++i)
        shown.append(PathObjects::at(paths.at(i)));
    return shown;
}

// The refusal of an item whose path (`path`) no longer leads to the objects taken when the run was asked, or
// nothing.
QString changedRefusal(const PathObjects& shown, const QString& path) {
    return shown.path() == path && shown.standStill() ? QString() : shown.changedText();
}

} // namespace

QCoro::Task<> OstrevelManager::bulkProtectItems(QStringList paths, QString password, bool useTouchID,
                                                BulkProgress progress) {
    co_await bulkProtectItems(objectsAt(paths), std::move(password), useTouchID, std::move(progress));
}

QCoro::Task<> OstrevelManager::bulkProtectItems(QList<PathObjects> items, QString password, bool useTouchID,
                                                BulkProgress progress) {
    QStringList paths;
    QHash<QString, PathObjects> shown;
    for (const PathObjects& objects : std::as_const(items)) {
        paths.append(objects.path());
        shown.insert(objects.path(), objects);
    }
    BulkRun run;
    run.progress = std::move(progress);
    run.initialMessage = QStringLiteral("Requesting file access...");
    run.asksForAccess = true;
    run.requested = paths;
    run.entriesAreGrants = true;
    run.fraction = [](qsizetype i, qsizetype total) { return double(i) / double(total); };
    run.entry = [this, password, useTouchID, shown](qsizetype i, const QStringList& granted) {
        const QString path = granted.at(i);
        const QString name = QFileInfo(path).fileName();
        const auto asked = shown.constFind(path);
        return BulkEntry{
            name, QStringLiteral("Protecting ") + VisiblePath::shown(name) + QStringLiteral("..."),
            asked == shown.cend() ? QString() : changedRefusal(*asked, path), ErrorKind::changed,
            [this, path, password, useTouchID, objects = asked == shown.cend() ? std::nullopt : std::optional(*asked)] {
                return protectWork(path, password, useTouchID, true, objects);
            }};
    };
    run.afterItems = [this] { saveAfterBulkProtect(); };
    run.heading = QStringLiteral("Some items failed to protect:\n");
    run.doneVerb = QStringLiteral("Protected");
    run.backsUp = true;
    try {
        co_await runBulk(std::move(run));
    } catch (...) {
        saveAfterBulkProtect(); // a way out before the end of the loop
        throw;
    }
}

// Each item's body saves the list once the item is done; should a save have failed, the run tries once more at its
// end. The in-flight records of items no save has held yet stay and settle them at the next start; the next save
// that succeeds removes them.
void OstrevelManager::saveAfterBulkProtect() {
    if (m_inFlightRecords.isEmpty())
        return;
    if (const QString reason = saveProtectedItems(); !reason.isEmpty())
        qWarning("The list of protected items could not be saved after a bulk protect: %s", qPrintable(reason));
}

// Unlock and remove: one access request for the items' paths, each item matched to its grant before its body.
OstrevelManager::BulkRun OstrevelManager::grantedRun(const QList<ProtectedItem>& items, QList<PathObjects> shown,
                                                     BulkProgress progress, const QString& verb, const QString& heading,
                                                     ItemOperation operation, const QString& doneVerb,
                                                     std::function<QString(const ProtectedItem&)> cannot) {
    BulkRun run;
    run.progress = std::move(progress);
    run.initialMessage = QStringLiteral("Requesting file access for %1 items...").arg(items.size());
    run.asksForAccess = true;
    run.requested = ProtectedItem::pathsOf(items);
    run.count = items.size();
    run.fraction = [](qsizetype i, qsizetype n) { return 0.1 + 0.9 * double(i) / double(n); };
    run.entry = [this, items, verb, operation, cannot,
                 shown = objectsAt(run.requested, std::move(shown))](qsizetype i, const QStringList& granted) {
        const ProtectedItem item = items.at(i);
        const QString grant = grantFor(granted, item.originalPath);
        QString refusal;
        ErrorKind kind = ErrorKind::permission;
        if (grant.isEmpty()) {
            refusal = FolderWrites::canWriteBeside(item.originalPath)
                          ? QStringLiteral("File access not granted for ") + VisiblePath::shown(item.originalName)
                          : FolderWrites::refusalText(cannot(item));
        } else {
            // The item's objects stand at its path, the one granted: the body acts there only.
            refusal = changedRefusal(shown.at(i), item.originalPath);
            kind = ErrorKind::changed;
        }
        return BulkEntry{item.originalName, verb + VisiblePath::shown(item.originalName) + QStringLiteral("..."),
                         refusal, kind, [this, operation, id = item.id, objects = shown.at(i)] {
                             return performInRun(this, operation, id, objects);
                         }};
    };
    run.heading = heading;
    run.doneVerb = doneVerb;
    return run;
}

QCoro::Task<> OstrevelManager::bulkUnlockItems(QList<ProtectedItem> items, BulkProgress progress) {
    co_await bulkUnlockItems(std::move(items), std::move(progress), {});
}

QCoro::Task<> OstrevelManager::bulkUnlockItems(QList<ProtectedItem> items, BulkProgress progress,
                                               QList<PathObjects> shown) {
    // The run's passwords live in memory for this run only.
    forgetBulkUnlockPasswords();
    const auto forget = qScopeGuard([this] { forgetBulkUnlockPasswords(); });
    co_await runBulk(grantedRun(items, std::move(shown), std::move(progress), QStringLiteral("Unlocking "),
                                QStringLiteral("Some items failed to unlock:\n"), ItemOperation::unlock,
                                QStringLiteral("Unlocked"), [](const ProtectedItem& item) {
                                    return FolderWrites::cannotBe(item.originalName, QStringLiteral("unlocked"));
                                }));
}

QCoro::Task<bool> OstrevelManager::authenticateInBulkUnlock(const ProtectedItem& item) {
    if (item.isFolder && !item.usesContainer())
        co_return true; // legacy folders never had a password
    if (item.useTouchID && enableTouchID()) {
        co_await authenticateWithTouchID(item.id);
        co_return true;
    }
    // Items protected together usually share one password: those that opened earlier items are tried first.
    if (!m_bulkUnlockPasswords.isEmpty()) {
        QString stored;
        try {
            stored = co_await m_keychain.retrievePassword(item.id);
        } catch (const AppError&) {
            throw OstrevelError::authenticationFailed();
        }
        const bool known = std::any_of(m_bulkUnlockPasswords.cbegin(), m_bulkUnlockPasswords.cend(),
                                       [&stored](const QString& password) { return samePassword(stored, password); });
        wipe(stored);
        if (known)
            co_return true;
    }
    QString accepted;
    const bool opened = co_await requestPasswordAuthentication(item, {}, &accepted);
    // A copy of its own, so that the wipe at the end reaches it.
    if (opened)
        m_bulkUnlockPasswords.append(QString(accepted.constData(), accepted.size()));
    wipe(accepted);
    co_return opened;
}

void OstrevelManager::forgetBulkUnlockPasswords() {
    for (QString& password : m_bulkUnlockPasswords)
        wipe(password);
    m_bulkUnlockPasswords.clear();
}

QCoro::Task<bool> OstrevelManager::askToStopUnlocking(ProtectedItem item) {
    // Named, not temporaries of the awaited call: GCC 12 destroys such a temporary twice.
    const QString title = QStringLiteral("Stop unlocking the other items?");
    const QString message = QStringLiteral("\u201c%1\u201d stays locked. Items unlocked so far stay unlocked.")
                                .arg(VisiblePath::escaped(item.originalName));
    const QString stop = QStringLiteral("Stop");
    const QString skip = QStringLiteral("Skip This Item");
    // Esc and the window's close button skip the item only, as the password sheet's Cancel did before the question.
    co_return co_await Questions::shared().confirm(title, message, stop, skip);
}

QCoro::Task<> OstrevelManager::bulkLockItems(QList<ProtectedItem> items, BulkProgress progress) {
    co_await bulkLockItems(std::move(items), std::move(progress), {});
}

QCoro::Task<> OstrevelManager::bulkLockItems(QList<ProtectedItem> items, BulkProgress progress,
                                             QList<PathObjects> shown) {
    BulkRun run;
    run.progress = std::move(progress);
    run.count = items.size();
    run.fraction = [](qsizetype i, qsizetype n) { return double(i) / double(n); };
    run.entry = [this, items, shown = objectsAt(ProtectedItem::pathsOf(items), std::move(shown))](qsizetype i,
                                                                                                  const QStringList&) {
        const ProtectedItem item = items.at(i);
        return BulkEntry{item.originalName,
                         QStringLiteral("Locking ") + VisiblePath::shown(item.originalName) + QStringLiteral("..."),
                         changedRefusal(shown.at(i), item.originalPath), ErrorKind::changed,
                         [this, id = item.id, objects = shown.at(i)] {
                             return performInRun(this, ItemOperation::lock, id, objects);
                         }};
    };
    run.heading = QStringLiteral("Some items failed to lock:\n");
    run.doneVerb = QStringLiteral("Locked");
    co_await runBulk(std::move(run));
}

QCoro::Task<> OstrevelManager::bulkRemoveProtection(QList<ProtectedItem> items, BulkProgress progress) {
    co_await bulkRemoveProtection(std::move(items), std::move(progress), {});
}

QCoro::Task<> OstrevelManager::bulkRemoveProtection(QList<ProtectedItem> items, BulkProgress progress,
                                                    QList<PathObjects> shown) {
    co_await runBulk(
        grantedRun(items, std::move(shown), std::move(progress), QStringLiteral("Removing protection from "),
                   QStringLiteral("Some items failed to remove protection:\n"), ItemOperation::removeProtection,
                   QStringLiteral("Removed protection from"),
                   [](const ProtectedItem& item) { return FolderWrites::cannotRemoveProtection(item.originalName); }));
}
