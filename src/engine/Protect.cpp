// Protect: the item's content sealed into a new container in Documents, a placeholder in its place, the container's
// password in the keychain and a locked entry in the list.
#include "engine/Container.h"
#include "engine/ContainerSeal.h"
#include "engine/InFlightRecords.h"
#include "engine/ItemSafety.h"
#include "engine/ItemSteps.h"
#include "engine/MasterPasswordManager.h"
#include "engine/NestedItems.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/ProgressPacer.h"
#include "engine/Questions.h"
#include "engine/StorageLayout.h"
#include "platform/base/Background.h"
#include "platform/base/OperationPhases.h"
#include "platform/fs/DeferredRelease.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/OpenFileHolders.h"
#include "platform/store/PlatformPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace ItemSteps;

namespace {

using PlatformPaths::lstatPath;

} // namespace

QCoro::Task<> OstrevelManager::protectItem(QString path, QString password, bool useTouchID) {
    co_await protectItem(PathObjects::at(path), std::move(password), useTouchID);
}

QCoro::Task<> OstrevelManager::protectItem(PathObjects shown, QString password, bool useTouchID) {
    co_await untilSettled();
    if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel())
        co_return;
    const QString path = shown.path();
    setIsProcessing(true);
    try {
        if (!shown.standStill())
            throw OstrevelError::accessDenied(shown.changedText(), ErrorKind::changed);
        if (!exists(path))
            throw OstrevelError::itemNotFound();
        const QString granted = requestFileAccess(path);
        co_await protectWork(granted, password, useTouchID, false, std::move(shown));
    } catch (...) {
        setIsProcessing(false);
        throw;
    }
    setIsProcessing(false);
    m_masterPasswordManager->resetAuthentication();
}

void OstrevelManager::setProtectProgress(const QString& path, qint64 done, qint64 total) {
    for (auto& progress : m_protectsInProgress) {
        if (progress.path == path) {
            if (progress.done == done && progress.total == total)
                return;
            progress.done = done;
            progress.total = total;
            emit protectsInProgressChanged();
            return;
        }
    }
    // A report queued from the sealing thread may arrive after the protect ended: it starts nothing.
    if (!m_protectingPaths.contains(path))
        return;
    m_protectsInProgress.append({path, QFileInfo(path).fileName(), done, total});
    emit protectsInProgressChanged();
}

void OstrevelManager::setProtectEntries(const QString& path, qint64 done, qint64 total) {
    for (auto& progress : m_protectsInProgress) {
        if (progress.path == path) {
            if (progress.entriesDone == done && progress.entriesTotal == total)
                return;
            progress.entriesDone = done;
            progress.entriesTotal = total;
            emit protectsInProgressChanged();
            return;
        }
    }
}

std::function<void(qint64 done, qint64 total)> OstrevelManager::pacedFolderProgress(const QString& path) {
    // The total the delivery carries: an unlock learns it only at the archive's end.
    auto latestTotal = std::make_shared<std::atomic<qint64>>(0);
    ProgressPacer pacer(this, [this, path, latestTotal](qint64 done) {
        const qint64 total = latestTotal->load();
        // A protect of the folder shows the same count; for a lock or an unlock no protect of it runs.
        setProtectEntries(path, done, total);
        emit folderProgress(path, done, total);
    });
    return [pacer, latestTotal, reported = qint64(0)](qint64 done, qint64 total) mutable {
        const qint64 step = qMax<qint64>(1, total > 0 ? total / 100 : 1000);
        if (done - reported < step && done != total)
            return;
        reported = done;
        latestTotal->store(total);
        pacer.report(done, done == total);
    };
}

std::function<void(qint64 entries)> OstrevelManager::folderProgressReporter(const QString& path, qint64 total) {
    return [report = pacedFolderProgress(path), total](qint64 done) { report(done, total); };
}

void OstrevelManager::endProtectProgress(const QString& path) {
    if (m_protectsInProgress.removeIf([&](const ProtectProgress& progress) { return progress.path == path; }) > 0)
        emit protectsInProgressChanged();
}

std::optional<QString> OstrevelManager::protectionRefusal(const QString& path) const {
    struct stat st {};
    if (!lstatPath(path, st))
        return std::nullopt; // the callers answer a missing item with their own text
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link. Protect the item it points to instead.").arg(inQuotes(path));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return QStringLiteral("Only files and folders can be protected: %1 is neither.").arg(inQuotes(path));
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
        return QStringLiteral("%1 has other hard links, through which its content would stay readable. "
                              "Remove them, then protect it again.")
            .arg(inQuotes(path));
    if (auto own = ItemSafety::refusalForOwnFolders(QFileInfo(path).canonicalFilePath(), path))
        return own;
    for (const auto& entry : m_protectedItems) {
        if (QDir::cleanPath(entry.originalPath) == path)
            return QStringLiteral("Item is already protected");
        if (QDir::cleanPath(entry.containerPath) == path)
            return QStringLiteral("%1 is the container of a protected item.").arg(inQuotes(path));
    }
    if (m_protectingPaths.contains(path))
        return QStringLiteral("%1 is already being protected.").arg(inQuotes(path));
    // A folder's container takes in whatever stands inside it: items may not lie one inside the other.
    if (auto nested = NestedItems::protectRefusal(m_protectedItems, path, S_ISDIR(st.st_mode)))
        return nested;
    return std::nullopt;
}

QCoro::Task<> OstrevelManager::protectItemWithAccessibleURL(QString path, QString password, bool useTouchID) {
    co_await protectWork(std::move(path), std::move(password), useTouchID, false);
}

// What one protect holds from the item's folder held to its last step.
struct OstrevelManager::ProtectRun {
    ProtectRun(QString at, bool inBulk, bool useTouch, bool wasShown, PathObjects objects)
        : path(std::move(at))
        , bulk(inBulk)
        , useTouchID(useTouch)
        , shown(wasShown)
        , held(std::move(objects))
        , folder(held.parentFolder())
        , entry(held.itemName()) {}

    QString candidateName(int n) const {
        return documents + QLatin1Char('/') + StorageLayout::containerFileName(name, n);
    }

    const QString path;
    const bool bulk;
    const bool useTouchID;
    const bool shown;
    QString name;
    // One held object from here to the last call (see lockWork): the item's folder as the user was shown it, or as
    // the path names it now.
    const PathObjects held;
    const int folder;
    const QByteArray entry;
    QString id;
    bool isFolder = false;
    QString containerPassword;
    QString documents;
    ItemSafety::Identity identity;
    std::optional<DurableFile> sealed;
    // What the container is known by from now on: saved with the busy entry, before it takes its name.
    ContainerSeal containerSeal;
    // The lock's rule for programs writing the item: refused while one holds a file open for writing, and leases held
    // through the seal, the swap and the removal (see lockWork).
    std::unique_ptr<OpenFileHolders::WriteGuard> guard;
    int nameNumber = 1;
    ProtectedItem item;
    std::optional<Claim> idClaim;
    ObjectIdentity sealedObject;
    bool listed = false;
    std::exception_ptr failure;
    QString keptBeside;
    QString notRemoved;
    // The space of the plaintext removed is freed once the protect has reported, before any backup.
    std::optional<DeferredRelease::Postponement> releaseAfterReport;
    bool swapBegun = false;
    // Where the placeholder went: recorded with the locked entry.
    std::optional<LockedPlace> lockedPlace;
};

// The protect, in its steps:
//   1. the seal: the leases on the item's files, the capture, and the container written and flushed under a temporary
//      name;
//   2. the busy entry, naming its container, saved;
//   3. the keychain entries;
//   4. the container's name;
//   5. the swap: the placeholder takes the item's name;
//   6. the removal of what was swapped out;
//   7. the list saved, the item protected.
// A failure before the swap undoes the protect while the item stands at its path; one from the swap on settles the
// item from the disk, as a start would (Settlement.cpp).
QCoro::Task<> OstrevelManager::protectWork(QString path, QString password, bool useTouchID, bool bulk,
                                           std::optional<PathObjects> shown) {
    co_await untilSettled();
    path = QDir::cleanPath(path);
    struct stat st {};
    if (!lstatPath(path, st))
        throw OstrevelError::itemNotFound();
    // Refusals, before anything is written; from here no second protect may take the same path.
    if (const auto refused = protectionRefusal(path))
        throw refusal(*refused, ErrorKind::content);
    Claim pathClaim(m_protectingPaths, path);

    if (useTouchID && (!enableTouchID() || !co_await Questions::shared().canCheckFingerprint()))
        throw OstrevelError::touchIDNotAvailable();
    // The item may have changed while the fingerprint reader answered.
    if (!lstatPath(path, st))
        throw OstrevelError::itemNotFound();
    // Shown from here, once no prompt is up any more.
    setProtectProgress(path, 0, S_ISREG(st.st_mode) ? st.st_size : 0);
    const auto progressEnd = qScopeGuard([this, path] { endProtectProgress(path); });
    if (shown && shown->path() != path)
        shown.reset();
    ProtectRun run(path, bulk, useTouchID, shown.has_value(), shown ? *shown : PathObjects::at(path));
    run.name = QFileInfo(path).fileName();
    if (run.folder < 0)
        throw OstrevelError::itemNotFound();
    run.id = newItemId();
    run.isFolder = S_ISDIR(st.st_mode);
    run.containerPassword = useTouchID ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : password;
    if (run.containerPassword.isEmpty())
        throw OstrevelError::weakPassword();

    co_await protectSeal(run);
    protectNewEntry(run);
    run.releaseAfterReport.emplace();
    try {
        protectSaveBusyEntry(run);
        co_await protectStoreKeys(run);
        co_await protectNameContainer(run);
        run.keptBeside = co_await offThread([&] {
            protectCompare(run);
            const QByteArray aside = protectSwap(run);
            return protectRemoveSwappedOut(run, aside);
        });
    } catch (...) {
        run.failure = std::current_exception();
    }
    if (run.failure && !run.swapBegun)
        co_await protectUndoBeforeSwap(run);
    if (run.failure)
        co_await protectSettleFailure(run);
    co_await protectSaveProtected(run);
}

// 1. The item's identity, then the container, written and flushed under a temporary name.
QCoro::Task<> OstrevelManager::protectSeal(ProtectRun& run) {
    run.documents = PlatformPaths::ensureDocumentsDirectory();
    run.sealed.emplace(run.candidateName(1));
    co_await offThread([&] {
        protectTakeLeases(run);
        protectCapture(run);
        protectSealContainer(run);
    });
}

void OstrevelManager::protectTakeLeases(ProtectRun& run) {
    const OperationPhases::Timed timed("leases taken");
    run.guard = std::make_unique<OpenFileHolders::WriteGuard>(run.folder, run.entry, run.path, run.name,
                                                              QStringLiteral("protect"));
}

void OstrevelManager::protectCapture(ProtectRun& run) {
    const OperationPhases::Timed timed("capture");
    run.identity = ItemSafety::capture(run.folder, run.entry, run.path, run.isFolder, run.name);
    // What was captured is the item the user was shown.
    if (run.shown)
        refuseUnlessShown(run.held, run.identity);
}

void OstrevelManager::protectSealContainer(ProtectRun& run) {
    const QString& path = run.path;
    const ItemSafety::Identity& identity = run.identity;
    if (run.isFolder && identity.deepestPath > ItemSafety::maximumPathBytes)
        throw tooDeep(run.name, QStringLiteral("protected"));
    const qint64 total = identity.bytes;
    // Reported to the views at most once per percent (or per 64 MiB), paced for the GUI thread.
    const qint64 step = qMax<qint64>(1, qMin<qint64>(total / 100, 64 << 20));
    qint64 reported = -step;
    ProgressPacer pacer(this, [this, path, total](qint64 done) { setProtectProgress(path, done, total); });
    const auto report = [total, step, &reported, &pacer](qint64 done) {
        if (done - reported < step)
            return;
        reported = done;
        pacer.report(qMin(done, total), done >= total);
    };
    report(0);
    if (run.isFolder) {
        // The count shows from the start: the reports that follow come only once a share of it is archived.
        QMetaObject::invokeMethod(
            this, [this, path, entries = identity.entries] { setProtectEntries(path, 0, entries); },
            Qt::QueuedConnection);
    }
    const OperationPhases::Timed timed("seal");
    run.sealed->open();
    Container::writeEncryptedContainer(run.folder, run.entry, path, *run.sealed, run.containerPassword, report,
                                       run.isFolder ? folderProgressReporter(path, identity.entries) : nullptr,
                                       &run.containerSeal.bytes);
    run.sealed->sync();
}

// The new entry, busy, and the object sealed. The entry names the first free name before the container takes it, so
// that a crash at any later step leaves an entry from which the next start can tell how far the protect came.
void OstrevelManager::protectNewEntry(ProtectRun& run) {
    while (exists(run.candidateName(run.nameNumber)))
        ++run.nameNumber;

    ProtectedItem& item = run.item;
    item.id = run.id;
    item.originalName = run.name;
    item.originalPath = run.path;
    item.containerPath = run.candidateName(run.nameNumber);
    item.originalBackupPath = item.containerPath;
    item.isFolder = run.isFolder;
    item.useTouchID = run.useTouchID;
    item.isMounted = false;
    item.isProcessing = true;
    item.containerVersion = currentContainerVersion;
    run.idClaim.emplace(m_claimed, run.id);

    // The busy entry's record names the object sealed: after a crash the protect is undone only while that very
    // object stands at the path; anything else there may have come after the placeholder, and the container is then
    // its only copy.
    if (const auto now = ObjectIdentity::at(run.folder, run.entry); now && now->isSameObject(run.identity.object))
        run.sealedObject = *now;
}

// The busy entry, durable before the item is replaced: in the list (not in a bulk run), and in its in-flight record
// until a saved list holds the item done.
void OstrevelManager::protectPersistBusyEntry(const ProtectRun& run) {
    if (!run.bulk)
        saveProtectedItemsOrThrow();
    m_inFlightRecords.insert(run.id);
    InFlightRecords::write(run.item, run.sealedObject, run.containerSeal.bytes);
}

// 2. The entry, busy, naming its container, saved.
void OstrevelManager::protectSaveBusyEntry(ProtectRun& run) {
    m_protecting.insert(run.id);
    nameContainer(run.id, run.containerSeal, std::nullopt);
    QList<ProtectedItem> items = m_protectedItems;
    items.append(run.item);
    setProtectedItems(items);
    run.listed = true;
    protectPersistBusyEntry(run);
}

// 3. The keychain entries.
QCoro::Task<> OstrevelManager::protectStoreKeys(const ProtectRun& run) {
    co_await m_keychain.storePassword(run.containerPassword, run.id);
    if (run.useTouchID && enableTouchID())
        co_await m_keychain.storeTouchIDKey(run.id);
}

// 4. The container takes its name (the next free one, should another program have taken it meanwhile).
QCoro::Task<> OstrevelManager::protectNameContainer(ProtectRun& run) {
    const QString containerPath = co_await offThread([&] {
        for (int n = run.nameNumber;; ++n) {
            if (run.sealed->tryCommitAs(run.candidateName(n)))
                return run.candidateName(n);
        }
    });
    nameContainer(run.id, run.containerSeal, containerDriveOf(containerPath));
    if (containerPath != run.item.containerPath) {
        run.item.containerPath = run.item.originalBackupPath = containerPath;
        updateEntry(run.id,
                    [&](ProtectedItem& entry) { entry.containerPath = entry.originalBackupPath = containerPath; });
        protectPersistBusyEntry(run);
    }
}

// The item compared with what was sealed, before it gives way.
void OstrevelManager::protectCompare(const ProtectRun& run) {
    const OperationPhases::Timed timed("compare after the seal");
    refuseIfWritten(*run.guard, run.name, QStringLiteral("protect"));
    ItemSafety::checkUnchanged(run.folder, run.entry, run.path, run.isFolder, run.name, run.identity,
                               QStringLiteral("protected"));
    if (!run.held.standStill())
        throw OstrevelError::accessDenied(
            run.shown ? run.held.changedText()
                      : QStringLiteral("%1 changed while it was being protected, so Cobaltwren left it as it "
                                       "is. Try again.")
                            .arg(inQuotes(run.name)),
            ErrorKind::changed);
}

// 5. Only now, and only if it is still what was sealed, the item itself gives way to the placeholder. Returns the
// hidden name the item went to.
QByteArray OstrevelManager::protectSwap(ProtectRun& run) {
    run.swapBegun = true;
    const QByteArray aside = swapPlaceholderIn(run.held, run.isFolder, run.id, run.identity);
    run.lockedPlace = lockedPlaceIn(run.held);
    return aside;
}

// 6. The removal of what was swapped out (under `aside`); returns what was kept beside.
QString OstrevelManager::protectRemoveSwappedOut(ProtectRun& run, const QByteArray& aside) {
    return removeSwappedOut(run.held, aside, run.isFolder, run.identity, run.guard.get(), &run.notRemoved);
}

// Undoes everything before the item itself is replaced: the item stays as it was.
QCoro::Task<> OstrevelManager::protectUndo(ProtectRun& run) {
    const QString& id = run.id;
    if (run.listed) {
        removeProtectedItem(id);
        m_containers.remove(id);
        m_containerDrives.remove(id);
        m_protecting.remove(id);
        if (!run.bulk)
            saveProtectedItems();
    }
    if (run.sealed->isCommitted() &&
        ContainerInPlace::look(run.sealed->destination(), id, {{id, run.containerSeal}}).isItsLast())
        QFile::remove(run.sealed->destination());
    try {
        co_await m_keychain.removeCredentials(id);
    } catch (const AppError&) {
    }
    // Last, so that a crash before leaves a record from which the start-up removes what is left.
    if (m_inFlightRecords.remove(id))
        InFlightRecords::remove({id});
}

// A failure before the swap: nothing at the item's place changed. Undone only while the original still stands at its
// path; otherwise the container may be its only copy. The failure is thrown on.
QCoro::Task<> OstrevelManager::protectUndoBeforeSwap(ProtectRun& run) {
    if (existsIn(run.folder, run.entry) && !placeholderIn(run.folder, run.entry))
        co_await protectUndo(run);
    else {
        m_protecting.remove(run.id);
        setEntryProcessing(run.id, false);
        saveProtectedItems();
    }
    std::rethrow_exception(run.failure);
}

// A failure from the swap on: the disk says how far the swap and the removal came, and the item is settled as a start
// would settle it. Thrown on unless the item stands protected.
QCoro::Task<> OstrevelManager::protectSettleFailure(ProtectRun& run) {
    const QString& id = run.id;
    const QString& path = run.path;
    const QString keptByFailure = keptBy(run.failure);
    const ItemSettled settled = co_await settleItemNow(run.item, run.sealedObject, &run.identity, run.guard.get());
    run.guard->release();
    m_protecting.remove(id);
    setEntryProcessing(id, false);
    reportKeptBeside(*this, id, path, keptByFailure, QStringLiteral("protected"));
    for (const Settlement::Kept& kept : settled.keptBeside)
        reportKeptBeside(*this, id, path, kept.kept, QStringLiteral("protected"));
    if (!settled.complete || !settled.entry || settled.entry->isMounted) {
        // Not protected: undone, or the item stands at its path (as its entry, if any, says).
        if (!settled.entry && m_inFlightRecords.remove(id))
            InFlightRecords::remove({id});
        if (!run.bulk || settled.entry)
            saveProtectedItems();
        rethrowWithLeftBehind(run.failure, path, settled.leftBehind);
    }
    run.notRemoved = settled.leftBehind.value(0);
}

// 7. Done: the flag goes down, on disk at once (in a bulk run too), and the save lets the in-flight record go. The
// backups follow the report.
QCoro::Task<> OstrevelManager::protectSaveProtected(ProtectRun& run) {
    const QString& id = run.id;
    const QString& path = run.path;
    if (run.lockedPlace)
        m_lockedPlaces.insert(id, *run.lockedPlace);
    m_protecting.remove(id);
    setEntryProcessing(id, false);
    if (const QString reason = saveProtectedItems(); !reason.isEmpty()) {
        reportKeptBeside(*this, id, path, run.keptBeside, QStringLiteral("protected"));
        throw listNotSaved(QStringLiteral("%1 was protected").arg(inQuotes(run.name)), reason);
    }
    reportKeptBeside(*this, id, path, run.keptBeside, QStringLiteral("protected"));
    run.releaseAfterReport.reset();
    co_await performAutoBackup(id);
    reportNotRemoved(path, run.notRemoved, QStringLiteral("protected"));
}
