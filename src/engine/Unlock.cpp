// Unlock: the item's plaintext decrypted into a private staging folder beside its path, recorded, then put in the
// placeholder's place.
#include "engine/Container.h"
#include "engine/ContainerSeal.h"
#include "engine/Crypto.h"
#include "engine/ItemFolders.h"
#include "engine/ItemSteps.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "platform/base/Background.h"
#include "platform/base/OperationPhases.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

using namespace ItemSteps;

namespace {

// Puts verified plaintext (a staged file or folder: `staged` in the folder open as `from`, AT_FDCWD for a path) as
// `name` in the folder open as `folder`, over the placeholder if one stands there. `shownStaged` and `destination`
// are the two paths in messages.
void placePlaintext(int from, const QByteArray& staged, const QString& shownStaged, int folder, const QByteArray& name,
                    const QString& destination, bool isFolder) {
    if (isFolder)
        ItemFolders::placeFolderAt(from, staged, folder, name, destination);
    else
        Durable::renameAndSyncFoldersAt(from, staged, folder, name, shownStaged, destination);
}

} // namespace

QCoro::Task<> OstrevelManager::authenticateItem(const ProtectedItem& item, bool& cancelled, QString action) {
    cancelled = false;
    if (item.isFolder && !item.usesContainer())
        co_return; // legacy folders never had a password
    if (item.useTouchID && enableTouchID()) {
        co_await authenticateWithTouchID(item.id);
        co_return;
    }
    cancelled = !co_await requestPasswordAuthentication(item, action);
}

// What one placement of an item's plaintext holds, from the folder held to the object recorded in its place.
struct OstrevelManager::UnlockPlacing {
    UnlockPlacing(const ProtectedItem& of, const QString& at, PathObjects held)
        : item(of)
        , destination(at)
        , objects(std::move(held))
        , folder(objects.parentFolder()) {}

    const ProtectedItem& item;
    const QString& destination;
    // The folder the plaintext goes to, held once for the whole placement: the one the user was shown when there is
    // one (a folder on the path swapped for a link since then cannot take it elsewhere), else the one the path names
    // now. Everything from the staging folder to the last rename and sync goes through its descriptor; `destination`
    // itself is only what is recorded, returned and shown.
    const PathObjects objects;
    const int folder;
    QByteArray target;
    // Where its protect or last lock put its placeholder: the path must still lead to those folders, only that
    // placeholder is replaced, and a file takes the mode recorded there.
    std::optional<LockedPlace> lockedPlace;
    std::optional<UnlockRecords::Record> written;
    // Where the plaintext went: the folders it was placed under and, for a folder item, the folder placed.
    Placement placement;
    QString placed;
    std::exception_ptr failure;
    // The seal of the container opened, and what it was to the item, once its content may take the item's place.
    QByteArray opened;
    ContainerInPlace::Kind openedKind = ContainerInPlace::Kind::absent;
};

// The unlock's placement, in its steps:
//   1. the plaintext staged: decrypted (or the legacy copy fetched) into a private staging place beside `destination`,
//      and verified;
//   2. the unlock record written: the object staged, and the name it takes;
//   3. the plaintext in place: over the placeholder there, or beside anything at `destination` that is not the
//      placeholder (never replaced or deleted).
// A failure once the record is written settles the item from the disk, as a start would after a stop there.
QCoro::Task<QString> OstrevelManager::restorePlaintext(const ProtectedItem& item, const QString& destination,
                                                       const PathObjects* shown, std::exception_ptr& failedStep) {
    if (!exists(item.originalBackupPath))
        throw OstrevelError::itemNotFound();
    UnlockPlacing run(item, destination, shown ? *shown : PathObjects::at(destination));
    if (run.folder < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not open the folder ") + inQuotes(parentOf(destination)),
                                       ENOENT);
    run.target = QFile::encodeName(QFileInfo(destination).fileName());
    run.lockedPlace = refuseIfNotWhereLocked(item, run.objects);

    m_unlocking.insert(item.id);
    try {
        if (item.usesContainer())
            co_await unlockFromContainer(run);
        else
            co_await unlockFromCopy(run);
    } catch (...) {
        run.failure = std::current_exception();
    }
    if (run.failure && !run.written) {
        // Nothing was recorded, so nothing took the placeholder's place: the item is as it was.
        m_unlocking.remove(item.id);
        std::rethrow_exception(run.failure);
    }
    if (run.failure) {
        co_await unlockSettleFailure(run);
        failedStep = run.failure;
    }
    m_unlockRecords.insert(item.id, *run.written);
    m_placements.insert(item.id, run.placement);
    m_lockedPlaces.remove(item.id);
    co_return run.placed;
}

// The plaintext from the item's container: staged, then placed.
QCoro::Task<> OstrevelManager::unlockFromContainer(UnlockPlacing& run) {
    const ProtectedItem& item = run.item;
    const QString password = co_await m_keychain.retrievePassword(item.id);
    const QString containerPath = item.originalBackupPath;
    const ContainerRecords records = m_containers;
    const QHash<QString, QString> owners = ownerNames();
    run.placed = co_await offThread([&] {
        ContainerInPlace container = unlockOpenContainer(run, containerPath, records, owners);
        std::optional<Container::StagedPlaintext> staged;
        unlockStage(run, container, containerPath, password, staged);
        // Opened: from here on the content may take the item's place.
        run.opened = container.seal;
        run.openedKind = container.kind;
        return unlockPlace(run, staged->folder(), staged->name(), staged->path());
    });
    // Known from here by the seal of the container opened: one the item did not write last is its container from now
    // on, and the user is told what it was.
    adoptOpenedContainer(item, run.opened, run.openedKind, containerPath);
}

// The legacy copy, placed as it stands.
QCoro::Task<> OstrevelManager::unlockFromCopy(UnlockPlacing& run) {
    const QString copy = run.item.originalBackupPath;
    run.placed = co_await offThread([&] {
        refuseIfOthersCanChange(run.folder, parentOf(run.destination), run.item);
        return unlockPlace(run, AT_FDCWD, QFile::encodeName(copy), copy);
    });
}

// The container in the item's place, opened for the staging. No plaintext goes under a folder that another user could
// change. What the item wrote, or a container no record names, is opened as its own (under its password), read through
// the descriptor it was looked at by; another item's container in its place would open under a shared password, and
// is refused.
ContainerInPlace OstrevelManager::unlockOpenContainer(const UnlockPlacing& run, const QString& containerPath,
                                                      const ContainerRecords& records,
                                                      const QHash<QString, QString>& owners) {
    const ProtectedItem& item = run.item;
    refuseIfOthersCanChange(run.folder, parentOf(run.destination), item);
    ContainerInPlace container = ContainerInPlace::look(containerPath, item.id, records);
    if (container.kind == ContainerInPlace::Kind::absent)
        throw OstrevelError::itemNotFound();
    if (container.kind == ContainerInPlace::Kind::unreadable)
        throw PlatformError::fromErrno(QStringLiteral("Could not read ") + inQuotes(containerPath), container.error);
    if (!container.mayOpen())
        throw OstrevelError::accessDenied(
            containerRefusalText(item, container, owners.value(container.ownerId), ContainerAct::open),
            ErrorKind::notItsOwn);
    return container;
}

// 1. The plaintext staged from `container` into `staged`, a file with the mode it had.
void OstrevelManager::unlockStage(const UnlockPlacing& run, const ContainerInPlace& container,
                                  const QString& containerPath, const QString& password,
                                  std::optional<Container::StagedPlaintext>& staged) {
    const ProtectedItem& item = run.item;
    const QString& destination = run.destination;
    const auto content = item.isFolder ? Container::Content::folder : Container::Content::file;
    // An archive does not say how many entries it holds: the total is known at its end.
    qint64 restored = 0;
    const auto report = pacedFolderProgress(destination);
    try {
        staged.emplace(Container::decryptContainerToStaging(container.fd.get(), containerPath, password, run.folder,
                                                            parentOf(destination), content, [&](qint64 entries) {
                                                                restored = entries;
                                                                if (item.isFolder)
                                                                    report(entries, 0);
                                                            }));
    } catch (const CryptoError& error) {
        // One that no record names and that does not open under the item's password is not its own.
        if (container.kind == ContainerInPlace::Kind::unrecorded &&
            error.kind() == CryptoError::Kind::authenticationFailure)
            throw OstrevelError::accessDenied(unrecordedContainerRefusedText(item), ErrorKind::notItsOwn);
        throw;
    }
    if (item.isFolder)
        report(restored, restored);
    // A file comes back with the mode it had, which protect and lock recorded (and gave its placeholder); never that of
    // another file found at its path.
    if (!item.isFolder && ::fchmodat(staged->folder(), staged->name().constData(),
                                     plaintextMode(run.folder, run.target, run.lockedPlace), 0) != 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not restore the mode of ") + inQuotes(destination), errno);
}

// Off the GUI thread, once the plaintext is staged and verified as `source` in the folder open as `from` (AT_FDCWD: a
// path), shown as `shownSource`: recorded, placed, and the placement noted. Returns where it stands.
QString OstrevelManager::unlockPlace(UnlockPlacing& run, int from, const QByteArray& source,
                                     const QString& shownSource) {
    const OperationPhases::Timed timed("placement");
    const QString placed = unlockPlaceRecorded(run, from, source, shownSource);
    UnlockRecords::confirmPlaced(*run.written);
    notePlacement(run, placed);
    return placed;
}

// 2. The unlock record, written before `source` takes the name `at`.
void OstrevelManager::unlockWriteRecord(UnlockPlacing& run, int from, const QByteArray& source,
                                        const QString& shownSource, const QString& at) {
    run.written = UnlockRecords::of(run.item.id, from, source, shownSource, at);
    UnlockRecords::write(*run.written);
}

// 3. The plaintext in place: over its placeholder, where nothing stands, or else beside what stands there.
QString OstrevelManager::unlockPlaceRecorded(UnlockPlacing& run, int from, const QByteArray& source,
                                             const QString& shownSource) {
    const int folder = run.folder;
    const QByteArray& target = run.target;
    const QString& destination = run.destination;
    const auto record = [&](const QString& at) { unlockWriteRecord(run, from, source, shownSource, at); };
    if (isItsPlaceholder(folder, target, run.lockedPlace)) {
        record(destination);
        if (isItsPlaceholder(folder, target, run.lockedPlace)) {
            placePlaintext(from, source, shownSource, folder, target, destination, run.item.isFolder);
            return destination;
        }
    } else if (!existsIn(folder, target)) {
        record(destination);
        const int error = Durable::renameNoReplaceAt(from, source, folder, target);
        if (error == 0) {
            Durable::syncFolder(folder, parentOf(destination));
            return destination;
        }
        if (error != EEXIST)
            throw PlatformError::fromErrno(QStringLiteral("Could not restore ") + inQuotes(destination), error);
    }
    // Changed while locked: what stands there stays as it is; each name is recorded before it is taken.
    return keepBesideIn(from, source, folder, destination, QStringLiteral("Could not restore "), record);
}

// The folders the plaintext at `placed` stands under and, for a folder item, the folder placed.
void OstrevelManager::notePlacement(UnlockPlacing& run, const QString& placed) {
    for (const PathObjects::Stamp& stamp : run.objects.folders())
        run.placement.folders.append(stamp.object);
    if (run.item.isFolder)
        run.placement.folderItem = ObjectIdentity::at(run.folder, QFile::encodeName(QFileInfo(placed).fileName()));
}

// A failure once the record was written. A record goes with an object that never took its place; one that did is the
// evidence of what stands there. The item is then settled from the disk, as a start would settle it after a stop at
// this step: in place, or beside a changed path, it is unlocked there; else the failure is thrown on.
QCoro::Task<> OstrevelManager::unlockSettleFailure(UnlockPlacing& run) {
    const ProtectedItem& item = run.item;
    UnlockRecords::confirmPlaced(*run.written);
    if (run.written->stillStands())
        m_unlockRecords.insert(item.id, *run.written);
    else
        UnlockRecords::remove({item.id});
    const ItemSettled settled = co_await settleItemNow(item);
    if (!settled.complete || !settled.entry || !settled.entry->isMounted || !run.written->stillStands()) {
        m_unlocking.remove(item.id);
        rethrowWithLeftBehind(run.failure, run.destination, settled.leftBehind);
    }
    run.placed = *settled.entry->mountedPath;
    adoptOpenedContainer(item, run.opened, run.openedKind, item.originalBackupPath);
    notePlacement(run, run.placed);
}

void OstrevelManager::adoptOpenedContainer(const ProtectedItem& item, const QByteArray& opened,
                                           ContainerInPlace::Kind kind, const QString& containerPath) {
    if (opened.isEmpty())
        return;
    ContainerSeal seal = m_containers.value(item.id);
    seal.adopt(opened);
    nameContainer(item.id, seal, containerDriveOf(containerPath));
    if (kind == ContainerInPlace::Kind::older || kind == ContainerInPlace::Kind::unrecorded)
        emit restoredBeside(item.id, containerOpenedText(item, kind));
}

QHash<QString, QString> OstrevelManager::ownerNames() const {
    QHash<QString, QString> names;
    names.reserve(m_protectedItems.size());
    for (const ProtectedItem& item : m_protectedItems)
        names.insert(item.id, item.originalName);
    return names;
}

void OstrevelManager::reportRestoredBeside(const ProtectedItem& item, const QString& destination,
                                           const QString& placed) {
    if (placed == destination)
        return;
    emit restoredBeside(item.id,
                        QStringLiteral("\u201c%1\u201d was changed while it was locked; the protected content was "
                                       "restored as \u201c%2\u201d.")
                            .arg(VisiblePath::escaped(QFileInfo(destination).fileName()),
                                 VisiblePath::escaped(QFileInfo(placed).fileName())));
}

void OstrevelManager::dropSpentUnlockRecords() {
    QStringList spent;
    for (auto it = m_unlockRecords.cbegin(); it != m_unlockRecords.cend(); ++it) {
        if (m_unlocking.contains(it.key()))
            continue;
        // Kept only while the list still says locked and the record names what stands in place (a correction yet
        // to come), or while its folder cannot be reached to tell.
        const int index = indexOf(it.key());
        const bool needed =
            index >= 0 && !m_protectedItems[index].isMounted && (it->stillStands() || !exists(parentOf(it->path)));
        if (!needed)
            spent.append(it.key());
    }
    for (const QString& id : std::as_const(spent))
        m_unlockRecords.remove(id);
    UnlockRecords::remove(spent);
}

QCoro::Task<> OstrevelManager::unlockItem(ProtectedItem item) {
    co_await perform(ItemOperation::unlock, item.id);
}

QCoro::Task<> OstrevelManager::unlockItem(ProtectedItem item, PathObjects shown) {
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> objects = std::move(shown);
    co_await perform(ItemOperation::unlock, item.id, std::move(objects));
}

// An unlock, once let in (see enter()): the item's own password or finger, then the plaintext in place. An item of a
// bulk run takes the run's access grant (its path, checked by perform()) and leaves the session to the run.
QCoro::Task<> OstrevelManager::unlockWork(Entered& entered, Asker asker) {
    const ProtectedItem& item = entered.item;
    const PathObjects& shown = entered.objects;
    const bool inRun = asker == Asker::bulkRun;
    const QString cannotUnlock = FolderWrites::cannotBe(item.originalName, QStringLiteral("unlocked"));
    // Said before the password is asked for: the plaintext could not take its place.
    const QString path = item.originalPath;
    co_await offThread([&] { FolderWrites::refuseUnwritable(path, cannotUnlock); });
    if (!co_await unlockAuthenticate(item, inRun))
        co_return;
    refuseIfChanged(shown, item);
    QString granted;
    QString placed;
    // A step that failed once the plaintext stood in place: the item is unlocked all the same.
    std::exception_ptr failedStep;
    try {
        // No panel can be cancelled here: a refusal is a condition of the system, and the user must hear of it.
        granted = inRun ? path : requestFileAccess(path);
        placed = co_await restorePlaintext(item, granted, &shown, failedStep);
    } catch (...) {
        rethrowAsUnwritable(std::current_exception(), path, cannotUnlock);
    }
    recordUnlocked(item, granted, placed);
    if (!inRun)
        m_masterPasswordManager->resetAuthentication();
    reportRestoredBeside(item, granted, placed);
    saveUnlocked(item, failedStep);
}

QCoro::Task<bool> OstrevelManager::unlockAuthenticate(const ProtectedItem& item, bool inRun) {
    if (inRun) {
        if (co_await authenticateInBulkUnlock(item))
            co_return true;
        const bool stop = co_await askToStopUnlocking(item);
        m_bulkItemEnd = stop ? BulkItemEnd::stopped : BulkItemEnd::skipped;
        if (stop)
            requestBulkStop();
        co_return false;
    }
    bool cancelled = false;
    co_await authenticateItem(item, cancelled);
    if (cancelled)
        m_masterPasswordManager->resetAuthentication();
    co_return !cancelled;
}

void OstrevelManager::saveUnlocked(const ProtectedItem& item, const std::exception_ptr& failedStep) {
    const QString done = QStringLiteral("%1 was unlocked").arg(inQuotes(item.originalName));
    if (indexOf(item.id) >= 0) {
        if (const QString reason = saveProtectedItems(); !reason.isEmpty())
            throw listNotSaved(done, reason);
    }
    if (failedStep)
        throw doneBut(done, failedStep);
}

// The item is unlocked where its plaintext now stands; put beside a changed path, the item follows it there.
bool OstrevelManager::recordUnlocked(const ProtectedItem& item, const QString& granted, const QString& placed) {
    const bool listed = updateEntry(item.id, [&](ProtectedItem& entry) {
        if (placed != granted) {
            entry.originalPath = placed;
            entry.originalName = QFileInfo(placed).fileName();
        }
        entry.isMounted = true;
        entry.mountedPath = placed;
    });
    // From here the list in memory says where the plaintext stands: the next save may let its record go.
    m_unlocking.remove(item.id);
    return listed;
}

QCoro::Task<> OstrevelManager::unlockItemForShredding(ProtectedItem item) {
    co_await untilSettled();
    // Nothing is marked: a shred that fails leaves the item locked, one that succeeds removes its entry.
    if (!exists(item.originalBackupPath))
        throw OstrevelError::itemNotFound();
}
