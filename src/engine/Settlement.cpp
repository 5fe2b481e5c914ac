// The settlement: what a stopped operation leaves on disk, settled from the disk and the records the operations keep.
// It runs at every start, for every item; and for one item, then and there, when a step of an operation on it fails
// after the operation's first change at the item's place (OstrevelManager::settleItemNow()): such a failure is a stop
// at that step, and needs no guess of its own. The operation then reports what the disk holds.
//
// What a stop after each step leaves, and how it is settled (by the step in brackets):
//
// clang-format off
// | stopped after (operation: step)    | on disk                                  | settled                           |
// |------------------------------------|------------------------------------------|-----------------------------------|
// | protect: the seal                  | the item; its container under a          | the temporary file goes           |
// |                                    | temporary name in Documents              | [removeLeftovers]                 |
// | protect: the busy entry saved      | the item; its container, perhaps under   | undone while the object sealed    |
// | (list or in-flight record), the    | its name; its password perhaps stored    | stands at the path: container,    |
// | keychain entries, the container's  |                                          | secrets and entry go; else kept,  |
// | name                               |                                          | locked                            |
// |                                    |                                          | [settleInterruptedOperations]     |
// | lock: the list saved with the new  | the plaintext at its path; the new       | unlocked, as it was; the          |
// | container's seal pending; the new  | container under a temporary name, or in  | container in place is the item's  |
// | container in its place             | its place (its seal the pending one)     | by either seal [settleFromDisk]   |
// | protect, lock: the swap's          | the item; the placeholder under          | that placeholder goes             |
// | placeholder written                | .cobaltwren-replaced-<id>-<swap>.<mark>  | [removeLeftovers]                 |
// | protect, lock: the swap            | the placeholder at the path; the item    | locked; the hidden item goes if   |
// |                                    | under that hidden name, whose mark says  | it is what was sealed, else it is |
// |                                    | what was sealed                          | kept beside under a free name and |
// |                                    |                                          | the user told [settleFromDisk,    |
// |                                    |                                          | removeLeftovers]                  |
// | protect, lock (no swap of names on | nothing at the path; the item under the  | put back at its path, as it was   |
// | this file system): the item moved  | hidden name                              | [restoreMovedAsideFolders]        |
// | aside                              |                                          |                                   |
// | protect, lock (no swap): the       | as after the swap                        | as after the swap                 |
// | placeholder written in its place   |                                          |                                   |
// | protect, lock: the removal's       | the placeholder; the item under the      | the removal finished by its       |
// | record, or its rename to           | hidden or the sealed name, a folder's    | record: what the seal read goes,  |
// | .cobaltwren-sealed-<id>-<swap>...  | entries recorded                         | what came since is kept beside,   |
// |                                    |                                          | the user told                     |
// |                                    |                                          | [settleCutShortRemoval]           |
// | protect, lock: the removal         | the placeholder; what was kept beside    | locked [settleFromDisk]           |
// | unlock, removal: the plaintext     | the placeholder; the plaintext in a      | the staging folder goes           |
// | staged                             | private .cobaltwren-staging-... folder   | [removeLeftovers]                 |
// | unlock, removal: the unlock record | as above; the record names the object    | locked [settleFromDisk]           |
// | written                            |                                          |                                   |
// | unlock, removal: the plaintext in  | the plaintext, named by the unlock       | unlocked where it stands          |
// | place (or beside a changed path)   | record                                   | [settleFromDisk]                  |
// | removal: the list saved without    | the plaintext; its container and secrets | unlocked [settleFromDisk]         |
// | the container's name               |                                          |                                   |
// | removal: the container removed     | the plaintext; its secrets               | unlocked, naming no container: a  |
// |                                    |                                          | lock writes a new one, a removal  |
// |                                    |                                          | may be asked again                |
// | any: the list saved                | done                                     | nothing to settle                 |
// clang-format on
//
// Whatever cannot be settled now (a folder out of reach, a rename refused) stays for the next start; an operation that
// settled its item names it in its report.
#include "engine/ContainerSeal.h"
#include "engine/InFlightRecords.h"
#include "engine/ItemSafety.h"
#include "engine/ItemSteps.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/base/Background.h"
#include "platform/base/OneShot.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/FolderReach.h"
#include "platform/fs/FolderTrees.h"
#include "platform/fs/ItemTree.h"
#include "platform/fs/OpenFileHolders.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

using namespace ItemSteps;

// The disk work of the start-up, in the order in which each step relies on the one before.
OstrevelManager::Settlement OstrevelManager::settle(Settlement settlement) {
    const UnlockRecords::Found unlocks = UnlockRecords::readAll(settlement.unlockFolder);
    for (const QString& path : unlocks.unreadable)
        qWarning("An unlock record could not be read and is left alone: %s", qPrintable(path));
    settlement.unlockRecords = unlocks.records;
    const InFlightRecords::Shreds::Found shreds = InFlightRecords::Shreds::readAll(settlement.shredFolder);
    for (const QString& path : shreds.unreadable)
        qWarning("A shred record could not be read and is left alone: %s", qPrintable(path));
    settlement.shredRecordIds = shreds.ids;
    migrateBackupFiles(settlement);
    if (settlement.listLoaded)
        migrateBackupPaths(settlement);
    adoptInFlightRecords(settlement);
    if (settlement.listLoaded || !settlement.adoptedIds.isEmpty())
        cleanupMissingFiles(settlement);
    restoreMovedAsideFolders(settlement);
    settleInterruptedOperations(settlement);
    recordContainersFound(settlement);
    settleFromDisk(settlement);
    removeLeftovers(settlement);
    return settlement;
}

// The same steps, in the same order, for the one item an operation holds: nothing is migrated, adopted or swept.
OstrevelManager::Settlement OstrevelManager::settleItem(Settlement settlement) {
    Q_ASSERT(!settlement.onlyId.isEmpty() && settlement.items.size() <= 1);
    restoreMovedAsideFolders(settlement);
    settleInterruptedOperations(settlement);
    settleFromDisk(settlement);
    removeLeftovers(settlement);
    return settlement;
}

QCoro::Task<> OstrevelManager::runSettlement(Settlement start) {
    // The work starts at once; its outcome is applied from the event loop, after a turn, even when the worker is
    // done first: never inside the constructor.
    QCoro::Task<Settlement> work = offThread([start = std::move(start)]() mutable { return settle(std::move(start)); });
    const OneShot<bool> turned;
    QMetaObject::invokeMethod(
        this, [turned] { turned.fulfil(true); }, Qt::QueuedConnection);
    co_await turned.wait();

    std::optional<Settlement> settled;
    try {
        settled = co_await std::move(work);
    } catch (...) {
        // The list stays as stored; each operation still checks the disk before it acts.
        qWarning("The start-up could not settle the list of protected items with the disk.");
    }
    if (settled)
        applySettlement(*settled);
    m_settled = true;
    emit settledChanged();
    emit backgroundWorkChanged();
    if (!m_listNotice.isEmpty())
        emit restoredBeside({}, std::exchange(m_listNotice, {}));
    if (!settled)
        co_return;
    tellKeptBeside(*settled);
}

void OstrevelManager::applySettlement(Settlement& settled) {
    // An entry the main window removed meanwhile (removeProtectedItem()) stays removed.
    QSet<QString> listed;
    listed.reserve(m_protectedItems.size());
    for (const auto& item : std::as_const(m_protectedItems))
        listed.insert(item.id);
    settled.items.removeIf(
        [&](const ProtectedItem& item) { return !listed.contains(item.id) && !settled.adoptedIds.contains(item.id); });
    setProtectedItems(std::move(settled.items));
    m_unlockRecords.insert(settled.unlockRecords);
    m_containers.insert(settled.containers);
    m_containerDrives.insert(settled.containerDrives);
    m_shredsCutShort.unite(settled.shredsCutShort);
    // The in-flight records go only once the list that settles their items is on disk; so do the unlock
    // records (the save drops those it no longer needs).
    bool saved = true;
    if (!settled.changed) {
        InFlightRecords::remove(settled.settledRecordIds);
        dropSpentUnlockRecords();
    } else if (saveProtectedItems().isEmpty()) {
        InFlightRecords::remove(settled.settledRecordIds);
    } else {
        saved = false;
    }
    // A shred record whose item the saved list no longer holds: that shred ended.
    for (const QString& id : std::as_const(settled.shredRecordIds)) {
        if (saved && indexOf(id) < 0)
            InFlightRecords::Shreds::remove(id);
    }
    for (const QString& id : std::as_const(settled.forgottenIds))
        forgetCredentials(id);
}

void OstrevelManager::tellKeptBeside(const Settlement& settled) {
    // What the start kept beside items, each told once.
    for (const Settlement::Kept& kept : std::as_const(settled.keptBeside)) {
        const QString name = VisiblePath::escaped(QFileInfo(kept.path).fileName());
        const QString keptName = VisiblePath::escaped(QFileInfo(kept.kept).fileName());
        QString notice;
        switch (kept.what) {
        case Settlement::KeptWhat::wholeCutShortRemoval:
            notice = QStringLiteral("Cobaltwren was stopped while it removed the plain copy of \u201c%1\u201d, and "
                                    "could not tell what in it had changed meanwhile. The protected copy holds "
                                    "\u201c%1\u201d as it was %3; the plain copy was kept as \u201c%2\u201d.");
            break;
        case Settlement::KeptWhat::changesOfACutShortRemoval:
            notice = QStringLiteral("Cobaltwren was stopped while it removed the plain copy of \u201c%1\u201d, and "
                                    "files in it were added or changed meanwhile. The protected copy holds "
                                    "\u201c%1\u201d as it was %3; what changed was kept as \u201c%2\u201d.");
            break;
        case Settlement::KeptWhat::changedCopy:
            notice = QStringLiteral("Cobaltwren was stopped while it %3 \u201c%1\u201d, and \u201c%1\u201d "
                                    "changed meanwhile. The protected copy holds it as it was %3; the changed "
                                    "version was kept as \u201c%2\u201d.");
            break;
        }
        // The operation that was cut short: a protect left its entry busy; any other, a lock.
        const QString doing =
            settled.protectsCutShort.contains(kept.id) ? QStringLiteral("protected") : QStringLiteral("locked");
        emit restoredBeside(kept.id, notice.arg(name, keptName, doing));
    }
}

QCoro::Task<> OstrevelManager::untilSettled() {
    if (!m_settled)
        co_await qCoro(this, &OstrevelManager::settledChanged);
}

QCoro::Task<OstrevelManager::ItemSettled> OstrevelManager::settleItemNow(ProtectedItem item,
                                                                         std::optional<ObjectIdentity> sealedObject,
                                                                         const ItemSafety::Identity* sealed,
                                                                         OpenFileHolders::WriteGuard* leases) {
    const QString id = item.id;
    // The entry as the list holds it now; only an unfinished protect counts as busy there, as in a saved list.
    if (const int index = indexOf(id); index >= 0)
        item = m_protectedItems[index];
    item.isProcessing = m_protecting.contains(id);
    Settlement one;
    one.onlyId = id;
    one.items = {item};
    if (const auto named = m_containers.constFind(id); named != m_containers.cend())
        one.containers.insert(id, *named);
    if (const auto drive = m_containerDrives.constFind(id); drive != m_containerDrives.cend())
        one.containerDrives.insert(id, *drive);
    one.placedUnder.insert(id, placedUnder(id));
    if (const auto record = m_unlockRecords.constFind(id); record != m_unlockRecords.cend())
        one.unlockRecords.insert(id, *record);
    if (sealedObject)
        one.sealedObjects.insert(id, *sealedObject);
    one.removalFolder = InFlightRecords::Removals::folder();
    one.sealedIdentity = sealed;
    one.leases = leases;

    ItemSettled settled;
    std::optional<Settlement> done;
    try {
        done = co_await offThread([&one] { return settleItem(std::move(one)); });
    } catch (const std::exception& error) {
        // Nothing could be told of the disk: the entry stays as it was, and the next start settles the item.
        qWarning("A protected item could not be settled with the disk: %s", error.what());
        settled.entry = item;
        settled.complete = false;
        co_return settled;
    }
    settled.keptBeside = done->keptBeside;
    settled.leftBehind = done->leftBehind;
    if (const auto named = done->containers.constFind(id); named != done->containers.cend())
        m_containers.insert(id, *named);
    if (const auto drive = done->containerDrives.constFind(id); drive != done->containerDrives.cend())
        m_containerDrives.insert(id, *drive);
    if (const auto record = done->unlockRecords.constFind(id); record != done->unlockRecords.cend())
        m_unlockRecords.insert(id, *record);
    if (!done->items.isEmpty()) {
        settled.entry = done->items.first();
        const ProtectedItem& found = *settled.entry;
        updateEntry(id, [&](ProtectedItem& entry) {
            entry.originalPath = found.originalPath;
            entry.originalName = found.originalName;
            entry.isMounted = found.isMounted;
            entry.mountedPath = found.mountedPath;
            entry.isUnavailable = found.isUnavailable;
            entry.movedFolder = found.movedFolder;
        });
    } else {
        // Its protect was undone: its container went, and its entry and secrets go with it.
        removeProtectedItem(id);
        m_containers.remove(id);
        m_containerDrives.remove(id);
    }
    for (const QString& forgotten : std::as_const(done->forgottenIds)) {
        try {
            co_await m_keychain.removeCredentials(forgotten);
        } catch (const AppError&) {
            // Entries left in the keychain open nothing: their container is gone.
        }
    }
    co_return settled;
}

// The records of protects cut short: each is the item's busy entry, newer than any the list holds. A record whose
// item the list holds as done was saved with it already; it just goes.
void OstrevelManager::adoptInFlightRecords(Settlement& settlement) {
    const InFlightRecords::Found found = InFlightRecords::readAll(settlement.inFlightFolder);
    for (const QString& path : found.unreadable)
        qWarning("An in-flight record could not be read and is left alone: %s", qPrintable(path));
    for (const ProtectedItem& record : found.items) {
        settlement.settledRecordIds.append(record.id);
        const auto listed = std::find_if(settlement.items.begin(), settlement.items.end(),
                                         [&](const ProtectedItem& item) { return item.id == record.id; });
        if (listed == settlement.items.end()) {
            settlement.items.append(record);
            settlement.adoptedIds.insert(record.id);
            settlement.changed = true;
        } else if (listed->isProcessing) {
            *listed = record;
            settlement.changed = true;
        } else {
            continue;
        }
        if (const auto sealed = found.sealed.constFind(record.id); sealed != found.sealed.cend())
            settlement.sealedObjects.insert(record.id, *sealed);
        // The container its protect wrote is the item's by that seal, whether or not a list saved it.
        if (const auto seal = found.containerSeals.constFind(record.id); seal != found.containerSeals.cend()) {
            ContainerSeal& named = settlement.containers[record.id];
            if (!named.wrote(*seal))
                named.adopt(*seal);
        }
    }
}

void OstrevelManager::settleInterruptedOperations(Settlement& settlement) {
    bool changed = false;
    QList<ProtectedItem> kept;
    kept.reserve(settlement.items.size());
    for (ProtectedItem item : std::as_const(settlement.items)) {
        if (!item.isProcessing) {
            kept.append(item);
            continue;
        }
        changed = true;
        item.isProcessing = false;
        settlement.protectsCutShort.insert(item.id);
        if (isPlaceholder(item.originalPath) || !exists(item.originalPath)) {
            kept.append(item); // the protect got as far as the placeholder: the item is locked
            continue;
        }
        // Not the object sealed: the placeholder may have gone in and a sync tool or a restore put this there
        // since. The container may be the only copy of what was sealed, so the item stays, locked, and what
        // stands at its path is left as it is (its unlock restores beside it). Busy entries of earlier versions
        // name no object and are settled by what stands there.
        if (const auto sealed = settlement.sealedObjects.constFind(item.id);
            sealed != settlement.sealedObjects.cend() && !sealed->standsAt(item.originalPath)) {
            kept.append(item);
            continue;
        }
        // The original is still there: the protect never replaced it, so its container and secrets go, and its
        // folder is swept for what the protect may have left there.
        settlement.sweptFolders.insert(parentOf(item.originalPath));
        if (ContainerInPlace::look(item.containerPath, item.id, settlement.containers).isItsLast())
            QFile::remove(item.containerPath);
        settlement.forgottenIds.append(item.id);
    }
    if (changed) {
        settlement.items = std::move(kept);
        settlement.changed = true;
    }
}

namespace {

// The entries of the folder reached through `reach`, in name order (case ignored first), each looked at without
// following a link.
QFileInfoList entriesIn(const FolderReach& reach) {
    QStringList names;
    ItemTree::list(reach.path(), [&](const char* name, mode_t) {
        names << QFile::decodeName(name);
        return true;
    });
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    QFileInfoList entries;
    for (const QString& name : std::as_const(names))
        entries.append(QFileInfo(reach.path() + QLatin1Char('/') + name));
    return entries;
}

// An item's own object moved aside from its path (not the placeholder made for a swap).
bool isMovedAside(const QFileInfo& entry) {
    return !entry.isSymLink() &&
           (entry.isDir() || (entry.isFile() && !OstrevelManager::isPlaceholder(entry.filePath())));
}

// The key an object moved aside into `folder` under `name` is found by: the aside prefix of its item's path.
QString asideKey(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name.section(QLatin1Char('-'), 0, -2) + QLatin1Char('-');
}

// The folders and files moved aside for a placeholder in `folder` (reached through `reach`), by the prefix that names
// their item, each group in name order.
QHash<QString, QStringList> movedAsideIn(const QString& folder, const FolderReach& reach) {
    QHash<QString, QStringList> found;
    for (const QFileInfo& entry : entriesIn(reach)) {
        if (entry.fileName().startsWith(kReplacedPrefix, Qt::CaseInsensitive) && isMovedAside(entry))
            found[asideKey(folder, entry.fileName())].append(entry.filePath());
    }
    return found;
}

// Reaches each folder listed at start-up once; the links stay open until its leftovers are settled.
const FolderReach* reachOf(std::map<QString, std::unique_ptr<FolderReach>>& reaches, const QString& folder) {
    auto found = reaches.find(folder);
    if (found == reaches.end()) {
        std::unique_ptr<FolderReach> reach;
        try {
            reach = std::make_unique<FolderReach>(folder);
        } catch (const AppError&) {
            // Gone or out of reach: nothing to settle there now.
        }
        found = reaches.emplace(folder, std::move(reach)).first;
    }
    return found->second.get();
}

// What an object moved aside was sealed as, from the mark its name ends with (none for names of older builds).
std::optional<ItemSafety::Identity> sealedIdentityOf(const QString& aside) {
    const QString tail = QFileInfo(aside).fileName().section(QLatin1Char('-'), -1);
    const qsizetype dot = tail.indexOf(QLatin1Char('.'));
    return dot < 0 ? std::nullopt : ItemSafety::identityFromMark(tail.mid(dot + 1));
}

} // namespace

void OstrevelManager::restoreMovedAsideFolders(Settlement& settlement) {
    // An item moved aside for its placeholder, with nothing yet at its path: a crash came between the two steps,
    // so the item goes back to its name, and the entry follows it in settleFromDisk(): the item's own lock moved
    // it, which makes it as much the item's as what its unlock puts there. Each folder is listed once.
    QHash<QString, QHash<QString, QStringList>> asidesByFolder;
    std::map<QString, std::unique_ptr<FolderReach>> reaches;
    for (const auto& item : settlement.items) {
        if (diskStateOf(item) != DiskState::absent)
            continue;
        const QString folder = parentOf(item.originalPath);
        const FolderReach* reach = reachOf(reaches, folder);
        if (!reach)
            continue;
        auto listed = asidesByFolder.find(folder);
        if (listed == asidesByFolder.end())
            listed = asidesByFolder.insert(folder, movedAsideIn(folder, *reach));
        QStringList& asides = (*listed)[asidePrefix(item.originalPath, item.id)];
        if (asides.isEmpty())
            continue;
        std::optional<UnlockRecords::Record> putBack;
        try {
            putBack = UnlockRecords::of(item.id, asides.first(), item.originalPath);
            Durable::renameAndSyncFolders(asides.first(), item.originalPath);
        } catch (const AppError& error) {
            qWarning("A moved-aside folder could not be put back: %s", qPrintable(error.message()));
            // The rename may have been made before a sync of the folder failed: what stands at the path says.
            const auto now = ObjectIdentity::at(item.originalPath);
            if (!putBack || !now || !putBack->object.isSameObjectAfterOwnChange(*now)) {
                settlement.leftBehind.append(asides.first());
                continue;
            }
        }
        asides.removeFirst();
        putBack->object.retakenAt(item.originalPath); // the rename moved it on
        settlement.unlockRecords.insert(item.id, *putBack);
    }
}

void OstrevelManager::recordContainersFound(Settlement& settlement) {
    // An entry of a list from before containers were recorded names none: what stands in its container's place is
    // recorded now, once, and saved at once, so that from this start on only that container is taken for it. Not a
    // container that another record names, nor one that stands in the places of two such entries (one of them is not
    // its own), nor a file that is no container: those stay unrecorded, and no act that destroys takes them.
    QHash<QString, QByteArray> found;
    QHash<QByteArray, int> places;
    for (const ProtectedItem& item : std::as_const(settlement.items)) {
        if (!item.usesContainer() || item.isProcessing || settlement.shredRecordIds.contains(item.id) ||
            !settlement.containers.value(item.id).isEmpty())
            continue;
        const ContainerInPlace inPlace =
            ContainerInPlace::look(item.originalBackupPath, item.id, settlement.containers);
        if (inPlace.kind != ContainerInPlace::Kind::unrecorded)
            continue;
        found.insert(item.id, inPlace.seal);
        ++places[inPlace.seal];
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (places.value(it.value()) != 1)
            continue;
        settlement.containers[it.key()].adopt(it.value());
        settlement.changed = true;
    }
}

void OstrevelManager::settleFromDisk(Settlement& settlement) {
    for (auto& item : settlement.items) {
        // Part destroyed already: shown so, and left as it is for the next shred.
        if (settlement.shredRecordIds.contains(item.id)) {
            settlement.shredsCutShort.insert(item.id);
            item.shredUnfinished = true;
            item.isUnavailable = foldersOutOfReach(item);
            continue;
        }
        // Out of reach (or its folder moved since its unlock): kept as stored, and settled once its folders are back.
        const Availability availability =
            availabilityNow(item, false, settlement.containers, settlement.containerDrives,
                            settlement.placedUnder.value(item.id), &item.movedFolder);
        item.isUnavailable = availability != Availability::available && availability != Availability::folderMoved;
        if (availability != Availability::available)
            continue;
        // The item's last container, found in its place (by its seal, or by the object a former record named, or by
        // the one pending), is named by its seal from now on, on the drive its folder is on now. Anything else there
        // is not taken for it.
        if (item.usesContainer()) {
            const ContainerInPlace found =
                ContainerInPlace::look(item.originalBackupPath, item.id, settlement.containers);
            if (found.isItsLast()) {
                ContainerSeal& named = settlement.containers[item.id];
                const ContainerSeal before = named;
                named.adopt(found.seal);
                settlement.changed = settlement.changed || named != before;
                if (const auto drive = containerDriveOf(item.originalBackupPath))
                    settlement.containerDrives.insert(item.id, *drive);
            }
        }
        const auto record = settlement.unlockRecords.constFind(item.id);
        const UnlockRecords::Record* evidence = record != settlement.unlockRecords.cend() ? &*record : nullptr;
        settlement.changed = correctFromDisk(item, evidence) || settlement.changed;
    }
}

namespace {

// The listed item whose object was swapped out under `key` (its id without dashes, then the swap), if any.
const ProtectedItem* itemOfRemoval(const QList<ProtectedItem>& items, const QString& key) {
    const QString id = key.section(QLatin1Char('-'), 0, 0);
    for (const auto& item : items) {
        if (QString(item.id).remove(QLatin1Char('-')).toLower() == id)
            return &item;
    }
    return nullptr;
}

} // namespace

void OstrevelManager::settleCutShortRemoval(Settlement& settlement, const QString& object,
                                            const InFlightRecords::Removals::Found& removals) {
    const QString key = removalKey(QFileInfo(object).fileName());
    const auto record = removals.records.constFind(key);
    const bool recorded = record != removals.records.cend();
    const ProtectedItem* item = itemOfRemoval(settlement.items, key);
    const QString path = recorded ? record->itemPath : item ? item->originalPath : QString();
    const QString id = item ? item->id : QString();
    // Only what the seal read, as it read it, goes: the removal's own rule. A file's name holds its whole record.
    std::optional<ItemSafety::Identity> sealed;
    if (recorded)
        sealed = record->sealed;
    else if (const auto marked = sealedIdentityOf(object); marked && !QFileInfo(object).isDir()) {
        sealed = *marked;
        ItemSafety::recordFileFromMark(*sealed);
    }
    if (path.isEmpty()) {
        qWarning("The leftover of a removal cut short names no item and is left alone: %s", qPrintable(object));
        return;
    }
    if (sealed) {
        QString notRemoved;
        const QString kept = removeSealedKeepChanged(object, path, &*sealed, &notRemoved, settlement.leases);
        if (!kept.isEmpty())
            settlement.keptBeside.append({id, path, kept, Settlement::KeptWhat::changesOfACutShortRemoval});
        if (!notRemoved.isEmpty())
            settlement.leftBehind.append(notRemoved);
        return;
    }
    // No whole record of a folder's entries (lost to a power cut, or left by another version): nothing in it can be
    // told sealed. Its mark gives no bound either (a modification time may be set to anything, the future too), so
    // the whole folder is kept beside the item, and the user is told.
    try {
        const QString kept = keepBeside(object, path);
        settlement.keptBeside.append({id, path, kept, Settlement::KeptWhat::wholeCutShortRemoval});
        InFlightRecords::Removals::remove(key);
    } catch (const KeptBesideError& error) {
        // Moved beside; only its folder's sync failed.
        qWarning("%s", qPrintable(error.message()));
        settlement.keptBeside.append({id, path, error.kept(), Settlement::KeptWhat::wholeCutShortRemoval});
        InFlightRecords::Removals::remove(key);
    } catch (const AppError& error) {
        // Not moved: it stands where it was found.
        qWarning("The leftover of a removal cut short could not be kept beside its item: %s",
                 qPrintable(error.message()));
        settlement.leftBehind.append(object);
    }
}

// What the sweep of leftovers holds: the removals cut short, the folders reached, and what was found in them.
struct OstrevelManager::LeftoverSweep {
    // For one item alone, only the objects named by its id are looked at: other operations may be working beside it.
    bool oneItem = false;
    QString idInNames;
    // Removals cut short, and where their objects stand (beside items the list may no longer hold).
    InFlightRecords::Removals::Found removals;
    QHash<QString, QStringList> asides; // "<folder>/<prefix><id>-" -> the moved-aside folders with that prefix
    QStringList cutShort;               // objects whose removal was cut short
    std::map<QString, std::unique_ptr<FolderReach>> reaches;

    bool ours(const QString& name, const QString& prefix) const {
        return name.startsWith(prefix) && (!oneItem || name.mid(prefix.size()).startsWith(idInNames));
    }
};

void OstrevelManager::removeLeftovers(Settlement& settlement) {
    // Staging folders and half-written files of operations cut short by a crash, next to the items and in
    // Documents. Folders moved aside for a placeholder go only once the item's container is in place. Each folder
    // is listed once, whatever the number of items in it.
    LeftoverSweep sweep;
    sweep.oneItem = !settlement.onlyId.isEmpty();
    sweep.idInNames = QString(settlement.onlyId).remove(QLatin1Char('-')).toLower() + QLatin1Char('-');
    // A folder swept for an undone protect is looked at for one item too: the item is no longer listed there.
    QSet<QString> folders = settlement.sweptFolders;
    if (!sweep.oneItem) {
        folders.insert(settlement.documentsFolder);
        folders.insert(settlement.unlockFolder); // a record whose write was cut short
    }
    for (const auto& item : settlement.items)
        folders.insert(parentOf(item.originalPath));
    InFlightRecords::Removals::Found& removals = sweep.removals;
    removals = InFlightRecords::Removals::readAll(settlement.removalFolder);
    if (sweep.oneItem) {
        for (auto it = removals.records.begin(); it != removals.records.end();)
            it = it.key().startsWith(sweep.idInNames) ? std::next(it) : removals.records.erase(it);
        removals.unreadable.removeIf([&](const QString& key) { return !key.startsWith(sweep.idInNames); });
    }
    for (const auto& record : std::as_const(removals.records))
        folders.insert(parentOf(record.itemPath));
    sweepLeftoversIn(sweep, folders);
    for (const QString& object : std::as_const(sweep.cutShort))
        settleCutShortRemoval(settlement, object, removals);
    for (const auto& item : settlement.items)
        settleMovedAside(settlement, item, sweep);
    dropSpentRemovalRecords(sweep);
}

// Each folder's entries: what a crash left of an operation goes (all at a start; for one item only what is named by
// its id), and the objects of removals cut short and the folders moved aside are noted.
void OstrevelManager::sweepLeftoversIn(LeftoverSweep& sweep, const QSet<QString>& folders) {
    static const QRegularExpression halfWritten(QStringLiteral("^\\..+\\.cw-[0-9a-f]{12}$"));
    const bool oneItem = sweep.oneItem;
    for (const QString& folder : std::as_const(folders)) {
        const FolderReach* reach = reachOf(sweep.reaches, folder);
        if (!reach)
            continue;
        const QFileInfoList entries = entriesIn(*reach);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            if (!oneItem && name.startsWith(FolderTrees::StagingFolder::namePrefix()) && entry.isDir() &&
                !entry.isSymLink())
                FolderTrees::removeTree(entry.filePath());
            else if (!oneItem && halfWritten.match(name).hasMatch() && entry.isFile() && !entry.isSymLink())
                QFile::remove(entry.filePath());
            else if (sweep.ours(name, kSealedPrefix) && !entry.isSymLink())
                sweep.cutShort.append(entry.filePath());
            else if (sweep.ours(name, kReplacedPrefix) && isPlaceholder(entry.filePath()))
                QFile::remove(entry.filePath()); // a placeholder made for a swap that never happened
            else if (sweep.ours(name, kReplacedPrefix) && isMovedAside(entry))
                sweep.asides[asideKey(folder, name)].append(entry.filePath());
        }
    }
}

// What was moved aside for `item`'s placeholder: left behind until the item is locked with its container in place;
// then each object settled.
void OstrevelManager::settleMovedAside(Settlement& settlement, const ProtectedItem& item, LeftoverSweep& sweep) {
    const QStringList found = sweep.asides.value(asidePrefix(item.originalPath, item.id));
    if (found.isEmpty())
        return;
    if (!isPlaceholder(item.originalPath) || !exists(item.containerPath)) {
        settlement.leftBehind.append(found);
        return;
    }
    for (const QString& aside : found) {
        // Its removal had begun (its record was written, it was found to be what was sealed): finished as above.
        if (sweep.removals.records.contains(removalKey(QFileInfo(aside).fileName()))) {
            settleCutShortRemoval(settlement, aside, sweep.removals);
            continue;
        }
        settleAside(settlement, item, aside);
    }
}

// Only what was sealed goes; anything else (a save that landed as the item gave way, or an object whose name does not
// say what was sealed) is the user's and is kept beside the item.
void OstrevelManager::settleAside(Settlement& settlement, const ProtectedItem& item, const QString& aside) {
    // What the operation's own seal read, when it is the one settling; else what the name's mark says.
    const bool isFolder = QFileInfo(aside).isDir();
    const std::optional<ItemSafety::Identity> sealed =
        settlement.sealedIdentity ? std::optional(*settlement.sealedIdentity) : sealedIdentityOf(aside);
    const bool written = settlement.leases && settlement.leases->broken();
    if (written || !sealed || isFolder != item.isFolder || !ItemSafety::sealedStillMatches(aside, isFolder, *sealed)) {
        keepAsideBeside(settlement, item, aside);
        return;
    }
    QString notRemoved;
    // Only the operation's own identity holds a record of the entries, and where to keep what changed.
    if (settlement.sealedIdentity) {
        const QString kept =
            removeSealedKeepChanged(aside, item.originalPath, &*sealed, &notRemoved, settlement.leases);
        if (!kept.isEmpty())
            settlement.keptBeside.append(
                {item.id, item.originalPath, kept, Settlement::KeptWhat::changesOfACutShortRemoval});
    } else
        removeSealedKeepChanged(aside, {}, nullptr, &notRemoved);
    if (!notRemoved.isEmpty())
        settlement.leftBehind.append(notRemoved);
}

// A changed copy of the item, kept beside it under a free name (or, when it cannot be moved, left under its hidden
// name).
void OstrevelManager::keepAsideBeside(Settlement& settlement, const ProtectedItem& item, const QString& aside) {
    try {
        const QString kept = keepBeside(aside, item.originalPath);
        settlement.keptBeside.append({item.id, item.originalPath, kept, Settlement::KeptWhat::changedCopy});
    } catch (const KeptBesideError& error) {
        // Moved beside; only its folder's sync failed.
        qWarning("%s", qPrintable(error.message()));
        settlement.keptBeside.append({item.id, item.originalPath, error.kept(), Settlement::KeptWhat::changedCopy});
    } catch (const AppError& error) {
        // Not moved: it waits under its hidden name.
        qWarning("A changed copy of a protected item could not be kept beside it: %s", qPrintable(error.message()));
        settlement.leftBehind.append(aside);
    }
}

// Records whose objects are gone (their removal ended, or the object never took its name), and records that are not
// whole, which count as none.
void OstrevelManager::dropSpentRemovalRecords(LeftoverSweep& sweep) {
    const InFlightRecords::Removals::Found& removals = sweep.removals;
    for (auto it = removals.records.cbegin(); it != removals.records.cend(); ++it) {
        const QString folder = parentOf(it->itemPath);
        const FolderReach* reach = reachOf(sweep.reaches, folder);
        const QString swapped = kReplacedPrefix + it->sealedName.mid(kSealedPrefix.size());
        if (reach && !exists(reach->entry(it->sealedName)) && !exists(reach->entry(swapped)))
            InFlightRecords::Removals::remove(it.key());
    }
    for (const QString& key : std::as_const(removals.unreadable))
        InFlightRecords::Removals::remove(key);
}
