// Lock: the unlocked item sealed anew into its container, then the placeholder swapped into its place and what was
// swapped out removed.
#include "engine/Container.h"
#include "engine/ContainerSeal.h"
#include "engine/ItemSafety.h"
#include "engine/ItemSteps.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/StorageLayout.h"
#include "platform/base/Background.h"
#include "platform/base/OperationPhases.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DeferredRelease.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/FolderTrees.h"
#include "platform/fs/ItemTree.h"
#include "platform/fs/OpenFileHolders.h"
#include "platform/store/PlatformPaths.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace ItemSteps;

namespace {

// A file in the place of the item's container that was not its last container (`found`; `owner`, the name of the item
// whose container it is) was kept beside under `kept`: say what it was.
void reportForeignContainerKept(OstrevelManager& engine, const ProtectedItem& item, const ContainerInPlace& found,
                                const QString& owner, const QString& kept) {
    if (kept.isEmpty())
        return;
    emit engine.restoredBeside(item.id, containerKeptText(item, found, owner, kept));
}

} // namespace

QCoro::Task<> OstrevelManager::lockItem(ProtectedItem item) {
    co_await perform(ItemOperation::lock, item.id);
}

QCoro::Task<> OstrevelManager::lockItem(ProtectedItem item, PathObjects shown) {
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> objects = std::move(shown);
    co_await perform(ItemOperation::lock, item.id, std::move(objects));
}

// What one lock holds from its first step to its last.
struct OstrevelManager::LockRun {
    LockRun(const ProtectedItem& of, Asker asker, const PathObjects& objects, bool wasShown)
        : item(of)
        , bulk(asker == Asker::bulkRun)
        , asked(asker != Asker::automatic)
        , shown(wasShown)
        , path(of.originalPath)
        , held(objects)
        , folder(held.parentFolder())
        , name(held.itemName())
        , cannotLock(FolderWrites::cannotBe(of.originalName, QStringLiteral("locked"))) {}

    const ProtectedItem& item;
    const bool bulk;
    const bool asked;
    const bool shown;
    const QString path;
    // One held object from here to the last call: the item's folder as the user was shown it (or as the path named it
    // when the lock was let in), through which the item is looked at, leased, sealed, compared and replaced. A folder
    // on the path swapped meanwhile cannot lead any of it elsewhere; the path must still lead to it at each compare.
    const PathObjects held;
    const int folder;
    const QByteArray name;
    // The placeholder takes the item's place in its folder: a folder that cannot be written is said before the
    // container is rewritten.
    const QString cannotLock;
    // Whether the item stands at its path.
    bool there = false;
    std::unique_ptr<OpenFileHolders::WriteGuard> guard;
    // The space of what the lock removes (the old container, the plaintext) is freed once it has reported.
    std::optional<DeferredRelease::Postponement> releaseAfterReport;
    QString keptBeside;
    QString notRemoved;
    // Where the placeholder went: recorded with the locked entry.
    std::optional<LockedPlace> lockedPlace;

    // The objects shown no longer where the path leads. Nobody was asked for a lock of the automatic services: to
    // them it is a folder on the path replaced since the unlock, said as that.
    [[noreturn]] void refuseChanged() const {
        if (!asked)
            throw PlacementChangedError(item.originalName);
        throw OstrevelError::accessDenied(held.changedText(), ErrorKind::changed);
    }
    void refuseIfMoved() const {
        if (held.standStill())
            return;
        if (shown)
            refuseChanged();
        throw OstrevelError::accessDenied(
            QStringLiteral("%1 changed while it was being locked, so Cobaltwren left it as it is. Try again.")
                .arg(inQuotes(item.originalName)),
            ErrorKind::changed);
    }
    void checkLeases() const {
        if (guard)
            refuseIfWritten(*guard, item.originalName, QStringLiteral("lock"));
    }
    // The item as it was captured (`identity`), unchanged since, still where the user was shown it.
    void checkUnchanged(const ItemSafety::Identity& identity) const {
        checkLeases();
        ItemSafety::checkUnchanged(folder, name, path, item.isFolder, item.originalName, identity,
                                   QStringLiteral("locked"));
        refuseIfMoved();
    }
};

// What a lock into the item's container holds across its seal, its swap and its removal.
struct OstrevelManager::LockSealing {
    QString password;
    QString containerPath;
    // The container's folder, held from here to the last call.
    UniqueFd containerFolder;
    QByteArray containerName;
    // Every item's record as the lock starts: the container in the place is told apart by them.
    ContainerRecords records;
    QHash<QString, QString> owners;
    ItemSafety::Identity identity;
    // The new container under its temporary name, and its seal.
    std::optional<DurableFile> file;
    ContainerSeal sealing;
    ContainerSeal written;
    std::optional<ItemTree::MountRef> writtenDrive;
    QString foreignKept;
    ContainerInPlace foreignFound;
    std::exception_ptr failure;
    bool swapBegun = false;
};

// The lock, in its steps:
//   1. the leases on the item's files: a program that opens one for writing before the swap stops the lock;
//   2. the capture: what the item is, entry by entry;
//   3. the seal: a new container, written and flushed under a temporary name beside the old one;
//   4. the list saved with the new container's seal as pending: from the next step on, the container in place may be
//      the new one, and a start must know it as the item's;
//   5. the new container takes the old one's place (anything else in that place is kept beside, never written over);
//   6. the swap: the placeholder takes the item's name, the item waits beside it under a hidden name;
//   7. the removal of what was swapped out: what was sealed goes, anything changed since is kept beside;
//   8. the list saved, the item locked.
// Nothing at the item's place changes before step 6, and a failure before it leaves the item as it was. A failure from
// step 6 on settles the item from the disk, as a start would after a stop there (Settlement.cpp), and the lock reports
// what the disk then holds: locked (what was kept beside or left behind named), or unlocked as it was, with the
// failure. It reports its real outcome however long a large item takes: the work cannot be stopped half-way without
// losing the plaintext or the container, and a success must not be shown as a failure. The row shows the item busy
// meanwhile (a bulk run shows the run busy).
QCoro::Task<> OstrevelManager::lockWork(Entered& entered, Asker asker) {
    LockRun run(entered.item, asker, entered.objects, entered.wasShown);
    run.there = co_await lockLookAtPath(run);
    co_await lockTakeLeases(run);
    run.releaseAfterReport.emplace();
    if (run.item.usesContainer()) {
        // The plaintext was deleted or moved away: nothing to lock.
        if (!run.there)
            co_return;
        co_await lockIntoContainer(run);
    } else {
        co_await lockIntoSecureStorage(run);
    }
    lockSaveLocked(run);
}

// What stands at the path, looked at off the GUI thread (a folder on a drive that does not answer must not freeze the
// window). A placeholder means the item is locked already: encrypting it would replace the item's data. A folder that
// cannot take the placeholder is refused now. True when the item stands at its path.
QCoro::Task<bool> OstrevelManager::lockLookAtPath(const LockRun& run) {
    co_return co_await offThread([&] {
        if (placeholderIn(run.folder, run.name))
            throw refusal(QStringLiteral("%1 is already locked.").arg(inQuotes(run.item.originalName)),
                          ErrorKind::state);
        const bool standing = existsIn(run.folder, run.name);
        if (standing)
            FolderWrites::refuseUnwritableIn(run.folder, run.cannotLock);
        return standing;
    });
}

// 1. The leases. A program holding a file of the item open for writing would go on writing into the object swapped
// away. The leases taken here are held through the seal, the swap and the removal: a program that opens a file for
// writing before the swap stops the lock, and everything stays as it is; one that opens a file after it keeps that
// file beside the item.
QCoro::Task<> OstrevelManager::lockTakeLeases(LockRun& run) {
    if (!run.there)
        co_return;
    run.guard = co_await offThread([&] {
        const OperationPhases::Timed timed("leases taken");
        return std::make_unique<OpenFileHolders::WriteGuard>(run.folder, run.name, run.path, run.item.originalName);
    });
}

// Steps 2 to 7 into the item's container; a failure from the swap on settles the item from the disk.
QCoro::Task<> OstrevelManager::lockIntoContainer(LockRun& run) {
    const ProtectedItem& item = run.item;
    LockSealing sealing;
    // The password first: the old container stays until a new one is complete and verified, and the plaintext gives
    // way only if it is still exactly what was sealed.
    sealing.password = co_await m_keychain.retrievePassword(item.id);
    sealing.containerPath = item.originalBackupPath;
    // Opened off the GUI thread. Nothing is written into a folder that is gone, or onto the bare mount point of a
    // drive that is away: the lock's entry looked.
    sealing.containerFolder = co_await offThread([&] {
        const QString& containerPath = sealing.containerPath;
        UniqueFd opened(
            ::open(QFile::encodeName(parentOf(containerPath)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (opened.get() < 0)
            throw PlatformError::fromErrno(
                QStringLiteral("Could not open the folder ") + inQuotes(parentOf(containerPath)), errno);
        return opened;
    });
    sealing.containerName = QFile::encodeName(QFileInfo(sealing.containerPath).fileName());
    sealing.records = m_containers;
    sealing.owners = ownerNames();
    try {
        co_await offThread([&] {
            lockCapture(run, sealing);
            lockSeal(run, sealing);
        });
        lockSavePending(run, sealing);
        run.keptBeside = co_await offThread([&] {
            lockPlaceContainer(run, sealing);
            const QByteArray aside = lockSwap(run, sealing);
            return lockRemoveSwappedOut(run, sealing, aside);
        });
    } catch (...) {
        sealing.failure = std::current_exception();
    }
    lockAdoptWritten(run, sealing);
    if (sealing.failure && !sealing.swapBegun)
        rethrowAsUnwritable(sealing.failure, run.held, run.cannotLock);
    if (sealing.failure)
        co_await lockSettleFailure(run, sealing);
}

// 2. The capture, of the item the user was shown.
void OstrevelManager::lockCapture(const LockRun& run, LockSealing& sealing) {
    const ProtectedItem& item = run.item;
    const OperationPhases::Timed timed("capture");
    sealing.identity =
        ItemSafety::capture(run.folder, run.name, run.path, item.isFolder, item.originalName, QStringLiteral("lock"));
    if (run.shown && !isShown(run.held, sealing.identity))
        run.refuseChanged();
}

// 3. The seal, into a new file beside the container, then compared with the item as captured.
void OstrevelManager::lockSeal(const LockRun& run, LockSealing& sealing) {
    const ProtectedItem& item = run.item;
    {
        const OperationPhases::Timed timed("seal");
        // Grown too deep while unlocked: sealed, it would not come back out.
        if (item.isFolder && sealing.identity.deepestPath > ItemSafety::maximumPathBytes)
            throw tooDeep(item.originalName, QStringLiteral("locked"));
        sealing.file.emplace(sealing.containerFolder.get(), sealing.containerName, sealing.containerPath);
        sealing.file->open();
        Container::writeEncryptedContainer(run.folder, run.name, run.path, *sealing.file, sealing.password, {},
                                           item.isFolder ? folderProgressReporter(run.path, sealing.identity.entries)
                                                         : nullptr,
                                           &sealing.sealing.bytes);
        sealing.file->sync();
    }
    const OperationPhases::Timed timed("compare after the seal");
    run.checkUnchanged(sealing.identity);
}

// 4. The new container's seal is on disk with the list before the container takes its place: a stop once it stands
// there leaves the item's own container, known as such at the start.
void OstrevelManager::lockSavePending(const LockRun& run, const LockSealing& sealing) {
    m_containers[run.item.id].pending = sealing.sealing.bytes;
    saveProtectedItemsOrThrow();
}

// 5. The container's place, looked at just before the new one takes it: only the container this item wrote is
// replaced. Anything else there (another item's container put back in the wrong place) is kept beside under a free
// name, and the user told. Then the item is compared once more before the swap.
void OstrevelManager::lockPlaceContainer(const LockRun& run, LockSealing& sealing) {
    const int containerFolder = sealing.containerFolder.get();
    ContainerInPlace place =
        ContainerInPlace::look(containerFolder, sealing.containerName, run.item.id, sealing.records);
    if (place.kind == ContainerInPlace::Kind::unreadable)
        throw PlatformError::fromErrno(QStringLiteral("Could not read ") + inQuotes(sealing.containerPath),
                                       place.error);
    // Only the item's last container is written over: an older one of its own, one no record names (even where nothing
    // recorded says whose the container in the place is) and a file that is none are kept.
    const bool replaced = place.isItsLast();
    if (place.kind != ContainerInPlace::Kind::absent && !replaced) {
        sealing.foreignFound.kind = place.kind;
        sealing.foreignFound.ownerId = place.ownerId;
        try {
            sealing.foreignKept = keepBesideIn(containerFolder, sealing.containerName, containerFolder,
                                               sealing.containerPath, QStringLiteral("Could not keep "));
        } catch (const KeptBesideError& error) {
            // Moved beside before its folder's sync failed: the user is told where it is.
            sealing.foreignKept = error.kept();
            throw;
        }
    }
    // The old container's space is freed after the lock, not while the new one takes its name.
    const int oldContainer = replaced ? place.fd.release() : -1;
    const auto letGo = qScopeGuard([oldContainer] {
        if (oldContainer >= 0)
            DeferredRelease::closeLater(oldContainer);
    });
    {
        // Once it stands in its place, even if a sync after that failed, it is the item's container.
        const auto noteWritten = qScopeGuard([&] {
            if (sealing.file->isCommitted())
                sealing.written.bytes = sealing.sealing.bytes;
        });
        if (replaced)
            sealing.file->commit();
        else
            sealing.file->commitNoReplace();
    }
    try {
        sealing.writtenDrive = ItemTree::MountRef::of(containerFolder, parentOf(sealing.containerPath));
    } catch (const AppError&) {
        // Its drive is looked at again at the next claim.
    }
    const OperationPhases::Timed timed("compare before the swap");
    run.checkUnchanged(sealing.identity);
}

// 6. The swap: the placeholder at the item's name, the item under the hidden name returned.
QByteArray OstrevelManager::lockSwap(LockRun& run, LockSealing& sealing) {
    sealing.swapBegun = true;
    const QByteArray aside = swapPlaceholderIn(run.held, run.item.isFolder, run.item.id, sealing.identity);
    run.lockedPlace = lockedPlaceIn(run.held);
    return aside;
}

// 7. The removal of what was swapped out (under `aside`); returns what was kept beside.
QString OstrevelManager::lockRemoveSwappedOut(LockRun& run, const LockSealing& sealing, const QByteArray& aside) {
    return removeSwappedOut(run.held, aside, run.item.isFolder, sealing.identity, run.guard.get(), &run.notRemoved);
}

// Written, the new container is the one the entry names from now on, whatever came after; a foreign one kept beside
// is said.
void OstrevelManager::lockAdoptWritten(const LockRun& run, const LockSealing& sealing) {
    const ProtectedItem& item = run.item;
    if (sealing.written.isKnown()) {
        ContainerSeal seal = m_containers.value(item.id);
        seal.adopt(sealing.written.bytes);
        nameContainer(item.id, seal, sealing.writtenDrive);
    }
    reportForeignContainerKept(*this, item, sealing.foreignFound, sealing.owners.value(sealing.foreignFound.ownerId),
                               sealing.foreignKept);
}

// A failure from the swap on: the disk says how far the swap and the removal came, and the item is settled as a start
// would settle it. Thrown on unless the item stands locked.
QCoro::Task<> OstrevelManager::lockSettleFailure(LockRun& run, LockSealing& sealing) {
    const ProtectedItem& item = run.item;
    const QString keptByFailure = keptBy(sealing.failure);
    const ItemSettled settled = co_await settleItemNow(item, {}, &sealing.identity, run.guard.get());
    if (run.guard)
        run.guard->release();
    reportKeptBeside(*this, item.id, run.path, keptByFailure, QStringLiteral("locked"));
    for (const Settlement::Kept& kept : settled.keptBeside)
        reportKeptBeside(*this, item.id, run.path, kept.kept, QStringLiteral("locked"));
    if (!settled.complete || !settled.entry || settled.entry->isMounted) {
        saveProtectedItems();
        rethrowWithLeftBehind(sealing.failure, run.path, settled.leftBehind);
    }
    run.notRemoved = settled.leftBehind.value(0);
}

// An item kept outside any container (an early form of the lock): moved into secure storage, the placeholder written
// in its place.
QCoro::Task<> OstrevelManager::lockIntoSecureStorage(LockRun& run) {
    const ProtectedItem& item = run.item;
    const QString& path = run.path;
    const int folder = run.folder;
    const QByteArray& name = run.name;
    const QString storage = StorageLayout::secureStorageDirectory();
    const QString target = storage + QLatin1Char('/') + QFileInfo(item.originalBackupPath).fileName();
    co_await offThread([&] {
        if (folder < 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not open the folder ") + inQuotes(parentOf(path)),
                                           ENOENT);
        PlatformPaths::ensurePrivateDirectory(storage);
        if (existsIn(folder, name)) {
            if (exists(target) && !FolderTrees::removeTree(target))
                throw PlatformError(QStringLiteral("Could not remove ") + inQuotes(target));
            try {
                Durable::renameAndSyncFoldersAt(folder, name, AT_FDCWD, QFile::encodeName(target), path, target);
            } catch (const AppError& error) {
                // Moved before a sync failed, it stands in secure storage and nothing at its path: the placeholder
                // goes in as after a move that went well. Else it stands where it stood.
                if (existsIn(folder, name) || !exists(target)) {
                    if (run.bulk)
                        throw;
                    throw OstrevelError::accessDenied(QStringLiteral("Could not move ") +
                                                      (item.isFolder ? "folder" : "file") +
                                                      QStringLiteral(" to secure storage: ") + error.message());
                }
            }
        }
        DurableFile placeholder(folder, name, path, 0644);
        placeholder.open();
        placeholder.write(StorageLayout::placeholderText());
        placeholder.commit();
        run.lockedPlace = lockedPlaceIn(run.held);
    });
}

// 8. Locked, in the list, with where its placeholder stands.
void OstrevelManager::lockSaveLocked(LockRun& run) {
    const ProtectedItem& item = run.item;
    const bool bulk = run.bulk;
    m_placements.remove(item.id);
    if (run.lockedPlace)
        m_lockedPlaces.insert(item.id, *run.lockedPlace);
    else
        m_lockedPlaces.remove(item.id);
    const bool listed = updateEntry(item.id, [](ProtectedItem& entry) {
        entry.isMounted = false;
        entry.mountedPath.reset();
    });
    if (!bulk)
        m_masterPasswordManager->resetAuthentication();
    reportKeptBeside(*this, item.id, run.path, run.keptBeside, QStringLiteral("locked"));
    if (listed) {
        if (const QString reason = saveProtectedItems(); !reason.isEmpty())
            throw listNotSaved(QStringLiteral("%1 was locked").arg(inQuotes(item.originalName)), reason);
    }
    reportNotRemoved(run.path, run.notRemoved, QStringLiteral("locked"));
}
