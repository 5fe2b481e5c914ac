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
#include "engine/StorageLayout.h"
#include "platform/Background.h"
#include "platform/BiometricAuthenticator.h"
#include "platform/DeferredRelease.h"
#include "platform/DurableFile.h"
#include "platform/OpenFileHolders.h"
#include "platform/OperationPhases.h"
#include "platform/PlatformPaths.h"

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
        return QStringLiteral("%1 is a symbolic link. Protect the item it points to instead.").arg(quoted(path));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return QStringLiteral("Only files and folders can be protected: %1 is neither.").arg(quoted(path));
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
        return QStringLiteral("%1 has other hard links, through which its content would stay readable. "
                              "Remove them, then protect it again.")
            .arg(quoted(path));
    if (auto own = ItemSafety::refusalForOwnFolders(QFileInfo(path).canonicalFilePath(), path))
        return own;
    for (const auto& entry : m_protectedItems) {
        if (QDir::cleanPath(entry.originalPath) == path)
            return QStringLiteral("Item is already protected");
        if (QDir::cleanPath(entry.containerPath) == path)
            return QStringLiteral("%1 is the container of a protected item.").arg(quoted(path));
    }
    if (m_protectingPaths.contains(path))
        return QStringLiteral("%1 is already being protected.").arg(quoted(path));
    // A folder's container takes in whatever stands inside it: items may not lie one inside the other.
    if (auto nested = NestedItems::protectRefusal(m_protectedItems, path, S_ISDIR(st.st_mode)))
        return nested;
    return std::nullopt;
}

QCoro::Task<> OstrevelManager::protectItemWithAccessibleURL(QString path, QString password, bool useTouchID) {
    co_await protectWork(std::move(path), std::move(password), useTouchID, false);
}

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
    const QString name = QFileInfo(path).fileName();

    if (useTouchID && (!enableTouchID() || !co_await BiometricAuthenticator::shared().canEvaluate()))
        throw OstrevelError::touchIDNotAvailable();
    // The item may have changed while the fingerprint reader answered.
    if (!lstatPath(path, st))
        throw OstrevelError::itemNotFound();
    // Shown from here, once no prompt is up any more.
    setProtectProgress(path, 0, S_ISREG(st.st_mode) ? st.st_size : 0);
    const auto progressEnd = qScopeGuard([this, path] { endProtectProgress(path); });
    // One held object from here to the last call (see lockWork): the item's folder as the user was shown it, or as
    // the path names it now.
    if (shown && shown->path() != path)
        shown.reset();
    const PathObjects held = shown ? *shown : PathObjects::at(path);
    const int folder = held.parentFolder();
    const QByteArray entry = held.itemName();
    if (folder < 0)
        throw OstrevelError::itemNotFound();

    const QString id = newItemId();
    const bool isFolder = S_ISDIR(st.st_mode);
    const QString containerPassword =
        useTouchID ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : password;
    if (containerPassword.isEmpty())
        throw OstrevelError::weakPassword();

    // 1. The item's identity, then the container, written and flushed under a temporary name.
    const QString documents = PlatformPaths::ensureDocumentsDirectory();
    const auto candidateName = [&](int n) {
        return documents + QLatin1Char('/') + StorageLayout::containerFileName(name, n);
    };
    ItemSafety::Identity identity;
    DurableFile sealed(candidateName(1));
    // What the container is known by from now on: saved with the busy entry, before it takes its name.
    ContainerSeal containerSeal;
    // The lock's rule for programs writing the item: refused while one holds a file open for writing, and leases held
    // through the seal, the swap and the removal (see lockWork).
    std::unique_ptr<OpenFileHolders::WriteGuard> guard;
    co_await offThread([&] {
        {
            const OperationPhases::Timed timed("leases taken");
            guard = std::make_unique<OpenFileHolders::WriteGuard>(folder, entry, path, name, QStringLiteral("protect"));
        }
        {
            const OperationPhases::Timed timed("capture");
            identity = ItemSafety::capture(folder, entry, path, isFolder, name);
            // What was captured is the item the user was shown.
            if (shown)
                refuseUnlessShown(held, identity);
        }
        if (isFolder && identity.deepestPath > ItemSafety::maximumPathBytes)
            throw tooDeep(name, QStringLiteral("protected"));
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
        if (isFolder) {
            // The count shows from the start: the reports that follow come only once a share of it is archived.
            QMetaObject::invokeMethod(
                this, [this, path, entries = identity.entries] { setProtectEntries(path, 0, entries); },
                Qt::QueuedConnection);
        }
        const OperationPhases::Timed timed("seal");
        sealed.open();
        Container::writeEncryptedContainer(folder, entry, path, sealed, containerPassword, report,
                                           isFolder ? folderProgressReporter(path, identity.entries) : nullptr,
                                           &containerSeal.bytes);
        sealed.sync();
    });
    // The first free name. The entry names it before the container takes it, so that a crash at any later step
    // leaves an entry from which the next start can tell how far the protect came.
    int nameNumber = 1;
    while (exists(candidateName(nameNumber)))
        ++nameNumber;

    ProtectedItem item;
    item.id = id;
    item.originalName = name;
    item.originalPath = path;
    item.containerPath = candidateName(nameNumber);
    item.originalBackupPath = item.containerPath;
    item.isFolder = isFolder;
    item.useTouchID = useTouchID;
    item.isMounted = false;
    item.isProcessing = true;
    item.containerVersion = currentContainerVersion;
    Claim idClaim(m_claimed, id);

    // The busy entry, durable before the item is replaced: in the list (not in a bulk run), and in its in-flight
    // record until a saved list holds the item done. The record names the object sealed: after a crash the protect
    // is undone only while that very object stands at the path; anything else there may have come after the
    // placeholder, and the container is then its only copy.
    ObjectIdentity sealedObject;
    if (const auto now = ObjectIdentity::at(folder, entry); now && now->isSameObject(identity.object))
        sealedObject = *now;
    const auto persistBusyEntry = [&] {
        if (!bulk)
            saveProtectedItemsOrThrow();
        m_inFlightRecords.insert(id);
        InFlightRecords::write(item, sealedObject, containerSeal.bytes);
    };

    // Undoes everything before the item itself is replaced: the item stays as it was.
    bool listed = false;
    const auto undo = [&]() -> QCoro::Task<> {
        if (listed) {
            removeProtectedItem(id);
            m_containers.remove(id);
            m_containerDrives.remove(id);
            m_protecting.remove(id);
            if (!bulk)
                saveProtectedItems();
        }
        if (sealed.isCommitted() && ContainerInPlace::look(sealed.destination(), id, {{id, containerSeal}}).isItsLast())
            QFile::remove(sealed.destination());
        try {
            co_await m_keychain.removeCredentials(id);
        } catch (const AppError&) {
        }
        // Last, so that a crash before leaves a record from which the start-up removes what is left.
        if (m_inFlightRecords.remove(id))
            InFlightRecords::remove({id});
    };

    std::exception_ptr failure;
    QString keptBeside;
    QString notRemoved;
    // The space of the plaintext removed is freed once the protect has reported, before any backup.
    std::optional<DeferredRelease::Postponement> releaseAfterReport;
    releaseAfterReport.emplace();
    bool swapBegun = false;
    // Where the placeholder went: recorded with the locked entry.
    std::optional<LockedPlace> lockedPlace;
    try {
        // 2. The entry, busy, naming its container, saved.
        m_protecting.insert(id);
        nameContainer(id, containerSeal, std::nullopt);
        QList<ProtectedItem> items = m_protectedItems;
        items.append(item);
        setProtectedItems(items);
        listed = true;
        persistBusyEntry();
        // 3. The keychain entries.
        co_await m_keychain.storePassword(containerPassword, id);
        if (useTouchID && enableTouchID())
            co_await m_keychain.storeTouchIDKey(id);
        // 4. The container takes its name (the next free one, should another program have taken it meanwhile).
        const QString containerPath = co_await offThread([&] {
            for (int n = nameNumber;; ++n) {
                if (sealed.tryCommitAs(candidateName(n)))
                    return candidateName(n);
            }
        });
        nameContainer(id, containerSeal, containerDriveOf(containerPath));
        if (containerPath != item.containerPath) {
            item.containerPath = item.originalBackupPath = containerPath;
            updateEntry(id,
                        [&](ProtectedItem& entry) { entry.containerPath = entry.originalBackupPath = containerPath; });
            persistBusyEntry();
        }
        keptBeside = co_await offThread([&] {
            {
                const OperationPhases::Timed timed("compare after the seal");
                refuseIfWritten(*guard, name, QStringLiteral("protect"));
                ItemSafety::checkUnchanged(folder, entry, path, isFolder, name, identity, QStringLiteral("protected"));
                if (!held.standStill())
                    throw OstrevelError::accessDenied(
                        shown ? held.changedText()
                              : QStringLiteral("%1 changed while it was being protected, so Cobaltwren left it as it "
                                               "is. Try again.")
                                    .arg(quoted(name)),
                        ErrorKind::changed);
            }
            // 5. Only now, and only if it is still what was sealed, the item itself gives way to the placeholder.
            swapBegun = true;
            const QByteArray aside = swapPlaceholderIn(held, isFolder, id, identity);
            lockedPlace = lockedPlaceIn(held);
            // 6. The removal of what was swapped out.
            return removeSwappedOut(held, aside, isFolder, identity, guard.get(), &notRemoved);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !swapBegun) {
        // Nothing at the item's place changed: undone only while the original still stands at its path; otherwise
        // the container may be its only copy.
        if (existsIn(folder, entry) && !placeholderIn(folder, entry))
            co_await undo();
        else {
            m_protecting.remove(id);
            setEntryProcessing(id, false);
            saveProtectedItems();
        }
        std::rethrow_exception(failure);
    }
    if (failure) {
        // The disk says how far the swap and the removal came: the item is settled as a start would settle it.
        const QString keptByFailure = keptBy(failure);
        const ItemSettled settled = co_await settleItemNow(item, sealedObject, &identity, guard.get());
        guard->release();
        m_protecting.remove(id);
        setEntryProcessing(id, false);
        reportKeptBeside(*this, id, path, keptByFailure, QStringLiteral("protected"));
        for (const Settlement::Kept& kept : settled.keptBeside)
            reportKeptBeside(*this, id, path, kept.kept, QStringLiteral("protected"));
        if (!settled.complete || !settled.entry || settled.entry->isMounted) {
            // Not protected: undone, or the item stands at its path (as its entry, if any, says).
            if (!settled.entry && m_inFlightRecords.remove(id))
                InFlightRecords::remove({id});
            if (!bulk || settled.entry)
                saveProtectedItems();
            rethrowWithLeftBehind(failure, path, settled.leftBehind);
        }
        notRemoved = settled.leftBehind.value(0);
    }

    // 7. Done: the flag goes down, on disk at once (in a bulk run too), and the save lets the in-flight record go.
    if (lockedPlace)
        m_lockedPlaces.insert(id, *lockedPlace);
    m_protecting.remove(id);
    setEntryProcessing(id, false);
    if (const QString reason = saveProtectedItems(); !reason.isEmpty()) {
        reportKeptBeside(*this, id, path, keptBeside, QStringLiteral("protected"));
        throw listNotSaved(QStringLiteral("%1 was protected").arg(quoted(name)), reason);
    }
    reportKeptBeside(*this, id, path, keptBeside, QStringLiteral("protected"));
    releaseAfterReport.reset();
    co_await performAutoBackup(id);
    reportNotRemoved(path, notRemoved, QStringLiteral("protected"));
}
