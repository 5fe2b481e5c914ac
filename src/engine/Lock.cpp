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
#include "platform/Background.h"
#include "platform/DeferredRelease.h"
#include "platform/DurableFile.h"
#include "platform/FolderTrees.h"
#include "platform/ItemTree.h"
#include "platform/OpenFileHolders.h"
#include "platform/OperationPhases.h"
#include "platform/PlatformPaths.h"
#include "platform/UniqueFd.h"
#include "platform/VisiblePath.h"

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
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> shown = PathObjects::at(item.originalPath);
    co_await lockOne(std::move(item), std::move(shown), Asker::user);
}

QCoro::Task<> OstrevelManager::lockItem(ProtectedItem item, PathObjects shown) {
    std::optional<PathObjects> objects = std::move(shown);
    co_await lockOne(std::move(item), std::move(objects), Asker::user);
}

QCoro::Task<> OstrevelManager::autoLockItem(ProtectedItem item) {
    co_await lockOne(std::move(item), std::nullopt, Asker::automatic);
}

QCoro::Task<> OstrevelManager::lockItemWithoutFileAccess(ProtectedItem item, std::optional<PathObjects> shown) {
    co_await lockOne(std::move(item), std::move(shown), Asker::bulkRun);
}

// The lock reports its real outcome however long a large item takes: the work cannot be stopped half-way without
// losing the plaintext or the container, and a success must not be shown as a failure. The row shows the item busy
// meanwhile (a bulk run shows the run busy).
QCoro::Task<OstrevelManager::Outcome> OstrevelManager::lockOne(ProtectedItem item, std::optional<PathObjects> shown,
                                                               Asker asker) {
    Entry entry;
    entry.expect = Expect::unlocked;
    entry.asker = asker;
    if (asker == Asker::bulkRun)
        entry.flag.reset();
    std::optional<Entered> entered = co_await enter(std::move(item), std::move(shown), entry);
    if (!entered)
        co_return Outcome::declined;
    co_await lockWork(*entered, asker);
    co_return Outcome::done;
}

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
// failure.
QCoro::Task<> OstrevelManager::lockWork(Entered& entered, Asker asker) {
    const ProtectedItem& item = entered.item;
    const bool bulk = asker == Asker::bulkRun;
    const bool asked = asker != Asker::automatic;
    const bool shown = entered.wasShown;
    const QString path = item.originalPath;
    // One held object from here to the last call: the item's folder as the user was shown it (or as the path named it
    // when the lock was let in), through which the item is looked at, leased, sealed, compared and replaced. A folder
    // on the path swapped meanwhile cannot lead any of it elsewhere; the path must still lead to it at each compare.
    const PathObjects held = entered.objects;
    const int folder = held.parentFolder();
    const QByteArray name = held.itemName();
    // The objects shown no longer where the path leads. Nobody was asked for a lock of the automatic services: to
    // them it is a folder on the path replaced since the unlock, said as that.
    const auto refuseChanged = [&] {
        if (!asked)
            throw PlacementChangedError(item.originalName);
        throw OstrevelError::accessDenied(held.changedText(), ErrorKind::changed);
    };
    const auto refuseIfMoved = [&] {
        if (held.standStill())
            return;
        if (shown)
            refuseChanged();
        throw OstrevelError::accessDenied(
            QStringLiteral("%1 changed while it was being locked, so Cobaltwren left it as it is. Try again.")
                .arg(quoted(item.originalName)),
            ErrorKind::changed);
    };
    // What stands at the path, looked at off the GUI thread (a folder on a drive that does not answer must not freeze
    // the window). A placeholder means the item is locked already: encrypting it would replace the item's data. The
    // placeholder takes the item's place in its folder: a folder that cannot be written is said now, before the
    // container is rewritten.
    const QString cannotLock = FolderWrites::cannotBe(item.originalName, QStringLiteral("locked"));
    const bool there = co_await offThread([&] {
        if (placeholderIn(folder, name))
            throw refusal(QStringLiteral("%1 is already locked.").arg(quoted(item.originalName)), ErrorKind::state);
        const bool standing = existsIn(folder, name);
        if (standing)
            FolderWrites::refuseUnwritableIn(folder, cannotLock);
        return standing;
    });
    // 1. The leases. A program holding a file of the item open for writing would go on writing into the object
    // swapped away. The leases taken here are held through the seal, the swap and the removal: a program that opens a
    // file for writing before the swap stops the lock, and everything stays as it is; one that opens a file after it
    // keeps that file beside the item.
    std::unique_ptr<OpenFileHolders::WriteGuard> guard;
    if (there) {
        guard = co_await offThread([&] {
            const OperationPhases::Timed timed("leases taken");
            return std::make_unique<OpenFileHolders::WriteGuard>(folder, name, path, item.originalName);
        });
    }
    const auto checkLeases = [&] {
        if (guard)
            refuseIfWritten(*guard, item.originalName, QStringLiteral("lock"));
    };
    // The space of what the lock removes (the old container, the plaintext) is freed once it has reported.
    const DeferredRelease::Postponement releaseAfterReport;

    QString keptBeside;
    QString notRemoved;
    // Where the placeholder went: recorded with the locked entry.
    std::optional<LockedPlace> lockedPlace;
    if (item.usesContainer()) {
        // The plaintext was deleted or moved away: nothing to lock.
        if (!there)
            co_return;
        // The password first: the old container stays until a new one is complete and verified, and the
        // plaintext gives way only if it is still exactly what was sealed.
        const QString password = co_await m_keychain.retrievePassword(item.id);
        const QString containerPath = item.originalBackupPath;
        // The container's folder, held from here to the last call (opened off the GUI thread). Nothing is written into
        // a folder that is gone, or onto the bare mount point of a drive that is away: the lock's entry looked.
        const UniqueFd containerFolder = co_await offThread([&] {
            UniqueFd opened(
                ::open(QFile::encodeName(parentOf(containerPath)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (opened.get() < 0)
                throw PlatformError::fromErrno(
                    QStringLiteral("Could not open the folder ") + quoted(parentOf(containerPath)), errno);
            return opened;
        });
        const QByteArray containerName = QFile::encodeName(QFileInfo(containerPath).fileName());
        // Every item's record as the lock starts: the container in the place is told apart by them.
        const ContainerRecords records = m_containers;
        const QHash<QString, QString> owners = ownerNames();
        ItemSafety::Identity identity;
        // The item as it was captured, unchanged since, still where the user was shown it.
        const auto unchanged = [&] {
            checkLeases();
            ItemSafety::checkUnchanged(folder, name, path, item.isFolder, item.originalName, identity,
                                       QStringLiteral("locked"));
            refuseIfMoved();
        };
        // Held across the steps: the new container under its temporary name, and its seal.
        std::optional<DurableFile> file;
        ContainerSeal sealing;
        ContainerSeal written;
        std::optional<ItemTree::MountRef> writtenDrive;
        QString foreignKept;
        ContainerInPlace foreignFound;
        std::exception_ptr failure;
        bool swapBegun = false;
        try {
            co_await offThread([&] {
                std::optional<OperationPhases::Timed> phase;
                // 2. The capture.
                phase.emplace("capture");
                identity =
                    ItemSafety::capture(folder, name, path, item.isFolder, item.originalName, QStringLiteral("lock"));
                // What was captured is the item the user was shown.
                if (shown && !isShown(held, identity))
                    refuseChanged();
                phase.reset();
                // 3. The seal.
                phase.emplace("seal");
                // Grown too deep while unlocked: sealed, it would not come back out.
                if (item.isFolder && identity.deepestPath > ItemSafety::maximumPathBytes)
                    throw tooDeep(item.originalName, QStringLiteral("locked"));
                file.emplace(containerFolder.get(), containerName, containerPath);
                file->open();
                Container::writeEncryptedContainer(
                    folder, name, path, *file, password, {},
                    item.isFolder ? folderProgressReporter(path, identity.entries) : nullptr, &sealing.bytes);
                file->sync();
                phase.reset();
                const OperationPhases::Timed timed("compare after the seal");
                unchanged();
            });
            // 4. The new container's seal is on disk with the list before the container takes its place: a stop once
            // it stands there leaves the item's own container, known as such at the start.
            m_containers[item.id].pending = sealing.bytes;
            saveProtectedItemsOrThrow();
            keptBeside = co_await offThread([&] {
                // 5. The container's place, looked at just before the new one takes it: only the container this item
                // wrote is replaced. Anything else there (another item's container put back in the wrong place) is
                // kept beside under a free name, and the user told.
                ContainerInPlace place = ContainerInPlace::look(containerFolder.get(), containerName, item.id, records);
                if (place.kind == ContainerInPlace::Kind::unreadable)
                    throw PlatformError::fromErrno(QStringLiteral("Could not read ") + quoted(containerPath),
                                                   place.error);
                // Only the item's last container is written over: an older one of its own, one no record names (even
                // where nothing recorded says whose the container in the place is) and a file that is none are kept.
                const bool replaced = place.isItsLast();
                if (place.kind != ContainerInPlace::Kind::absent && !replaced) {
                    foreignFound.kind = place.kind;
                    foreignFound.ownerId = place.ownerId;
                    try {
                        foreignKept = keepBesideIn(containerFolder.get(), containerName, containerFolder.get(),
                                                   containerPath, QStringLiteral("Could not keep "));
                    } catch (const KeptBesideError& error) {
                        // Moved beside before its folder's sync failed: the user is told where it is.
                        foreignKept = error.kept();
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
                        if (file->isCommitted())
                            written.bytes = sealing.bytes;
                    });
                    if (replaced)
                        file->commit();
                    else
                        file->commitNoReplace();
                }
                try {
                    writtenDrive = ItemTree::MountRef::of(containerFolder.get(), parentOf(containerPath));
                } catch (const AppError&) {
                    // Its drive is looked at again at the next claim.
                }
                {
                    const OperationPhases::Timed timed("compare before the swap");
                    unchanged();
                }
                // 6. The swap.
                swapBegun = true;
                const QByteArray aside = swapPlaceholderIn(held, item.isFolder, item.id, identity);
                lockedPlace = lockedPlaceIn(held);
                // 7. The removal.
                return removeSwappedOut(held, aside, item.isFolder, identity, guard.get(), &notRemoved);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // Written, the new container is the one the entry names from now on, whatever came after.
        if (written.isKnown()) {
            ContainerSeal seal = m_containers.value(item.id);
            seal.adopt(written.bytes);
            nameContainer(item.id, seal, writtenDrive);
        }
        reportForeignContainerKept(*this, item, foreignFound, owners.value(foreignFound.ownerId), foreignKept);
        if (failure && !swapBegun)
            rethrowAsUnwritable(failure, held, cannotLock);
        if (failure) {
            // The disk says how far the swap and the removal came: the item is settled as a start would settle it.
            const QString keptByFailure = keptBy(failure);
            const ItemSettled settled = co_await settleItemNow(item, {}, &identity, guard.get());
            if (guard)
                guard->release();
            reportKeptBeside(*this, item.id, path, keptByFailure, QStringLiteral("locked"));
            for (const Settlement::Kept& kept : settled.keptBeside)
                reportKeptBeside(*this, item.id, path, kept.kept, QStringLiteral("locked"));
            if (!settled.complete || !settled.entry || settled.entry->isMounted) {
                saveProtectedItems();
                rethrowWithLeftBehind(failure, path, settled.leftBehind);
            }
            notRemoved = settled.leftBehind.value(0);
        }
    } else {
        const QString storage = StorageLayout::secureStorageDirectory();
        const QString target = storage + QLatin1Char('/') + QFileInfo(item.originalBackupPath).fileName();
        co_await offThread([&] {
            if (folder < 0)
                throw PlatformError::fromErrno(QStringLiteral("Could not open the folder ") + quoted(parentOf(path)),
                                               ENOENT);
            PlatformPaths::ensurePrivateDirectory(storage);
            if (existsIn(folder, name)) {
                if (exists(target) && !FolderTrees::removeTree(target))
                    throw PlatformError(QStringLiteral("Could not remove ") + quoted(target));
                try {
                    Durable::renameAndSyncFoldersAt(folder, name, AT_FDCWD, QFile::encodeName(target), path, target);
                } catch (const AppError& error) {
                    // Moved before a sync failed, it stands in secure storage and nothing at its path: the
                    // placeholder goes in as after a move that went well. Else it stands where it stood.
                    if (existsIn(folder, name) || !exists(target)) {
                        if (bulk)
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
            lockedPlace = lockedPlaceIn(held);
        });
    }

    // 8. Locked, in the list, with where its placeholder stands.
    m_placements.remove(item.id);
    if (lockedPlace)
        m_lockedPlaces.insert(item.id, *lockedPlace);
    else
        m_lockedPlaces.remove(item.id);
    const bool listed = updateEntry(item.id, [bulk](ProtectedItem& entry) {
        entry.isMounted = false;
        entry.mountedPath.reset();
        if (!bulk)
            entry.isProcessing = false;
    });
    if (!bulk)
        m_masterPasswordManager->resetAuthentication();
    reportKeptBeside(*this, item.id, path, keptBeside, QStringLiteral("locked"));
    if (listed) {
        if (const QString reason = saveProtectedItems(); !reason.isEmpty())
            throw listNotSaved(QStringLiteral("%1 was locked").arg(quoted(item.originalName)), reason);
    }
    reportNotRemoved(path, notRemoved, QStringLiteral("locked"));
}
