// What an item is now: its entry, what the disk holds at its path, whether it can be reached and worked on, and the
// claim an operation takes on it before it changes anything.
#include "engine/ContainerSeal.h"
#include "engine/ItemSteps.h"
#include "engine/NestedItems.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/PlacedFolders.h"
#include "platform/base/Background.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/ItemTree.h"
#include "platform/fs/SafeFolders.h"
#include "platform/store/PlatformPaths.h"

#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace ItemSteps;

namespace {

using PlatformPaths::lstatPath;

// A folder (links followed) that is there and can be listed: what is missing from it is really gone.
bool isReadableFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The refusal of an entry that cannot be worked on now; one whose folder was moved (`entry.movedFolder` set) says so
// as a FolderMovedError, which the automatic lock tells.

} // namespace

void OstrevelManager::refuseIfChanged(const PathObjects& shown, const ProtectedItem& item) {
    if (shown.path() != item.originalPath || !shown.standStill())
        throw OstrevelError::accessDenied(shown.changedText(), ErrorKind::changed);
}

void OstrevelManager::refuseIfPlacementChanged(const ProtectedItem& item, const PathObjects& now) const {
    const auto placement = m_placements.constFind(item.id);
    // Unlocked by an earlier version: nothing was recorded to compare.
    if (placement == m_placements.cend())
        return;
    bool same = now.folders().size() == placement->folders.size();
    for (qsizetype i = 0; same && i < now.folders().size(); ++i)
        same = now.folders()[i].object == placement->folders[i];
    if (same && item.isFolder && placement->folderItem)
        same = now.item() && now.item()->object == *placement->folderItem;
    if (!same)
        throw PlacementChangedError(item.originalName);
}

namespace {

// The folder `levelsUp` folders above the item's own (0: the item's own), by the item's path.
QString folderAbove(const QString& itemPath, int levelsUp) {
    QString folder = QFileInfo(itemPath).absolutePath();
    for (int i = 0; i < levelsUp && folder != QLatin1String("/"); ++i)
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

} // namespace

std::optional<OstrevelManager::LockedPlace> OstrevelManager::lockedPlaceIn(const PathObjects& held) {
    const int folder = held.parentFolder();
    const QByteArray name = held.itemName();
    struct stat st {};
    if (folder < 0 || !placeholderIn(folder, name) ||
        ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    const auto placeholder = ObjectIdentity::at(folder, name);
    if (!placeholder)
        return std::nullopt;
    LockedPlace place;
    for (const PathObjects::Stamp& stamp : held.folders())
        place.folders.append(stamp.object);
    place.placeholder = *placeholder;
    place.mode = st.st_mode & 07777;
    return place;
}

std::optional<OstrevelManager::LockedPlace> OstrevelManager::refuseIfNotWhereLocked(const ProtectedItem& item,
                                                                                    const PathObjects& now) const {
    const auto place = m_lockedPlaces.constFind(item.id);
    // Locked by an earlier version, or by a lock cut short: nothing was recorded to compare.
    if (place == m_lockedPlaces.cend())
        return std::nullopt;
    const QList<PathObjects::Stamp>& folders = now.folders();
    qsizetype changed = -1;
    for (qsizetype i = 0; changed < 0 && i < qMax(folders.size(), place->folders.size()); ++i) {
        if (i >= folders.size() || i >= place->folders.size() || !(folders[i].object == place->folders[i]))
            changed = i;
    }
    if (changed < 0)
        return *place;
    // A folder item's unlock puts back a folder of its own (a new object, and new ones in it, this item's placeholder
    // among them): where the first folder that differs is the one an unlocked folder item's unlock placed, the path
    // leads where this item was locked.
    if (changed < folders.size()) {
        for (const Placement& placement : m_placements) {
            if (placement.folderItem && *placement.folderItem == folders[changed].object) {
                LockedPlace restored = *place;
                restored.placeholderKnown = false;
                return restored;
            }
        }
    }
    // Named by the item's path: the folder at that depth, or the item's own when the walk went elsewhere.
    const int depth = int(QFileInfo(item.originalPath).absolutePath().count(QLatin1Char('/')));
    const int levelsUp = item.originalPath.startsWith(QLatin1Char('/')) && changed <= depth ? depth - int(changed) : 0;
    const QString folder = folderAbove(item.originalPath, item.originalPath == QLatin1String("/") ? 0 : levelsUp);
    throw OstrevelError::accessDenied(
        QStringLiteral("Cobaltwren will not put the plain content of \u201c%1\u201d at its path: the folder "
                       "\u201c%2\u201d on that path is not the one it was locked in (it was replaced or moved since), "
                       "so the content could go somewhere else. Put that folder back where it was, then try again.")
            .arg(VisiblePath::escaped(item.originalName), VisiblePath::escaped(PlatformPaths::fromHome(folder))),
        ErrorKind::folder);
}

void OstrevelManager::refuseIfOthersCanChange(int folder, const QString& folderPath, const ProtectedItem& item) {
    const auto unsafe = SafeFolders::firstOthersCanChange(folder);
    if (!unsafe)
        return;
    QString shown = folderPath;
    for (int i = 0; i < unsafe->levelsUp && shown != QLatin1String("/"); ++i)
        shown = QFileInfo(shown).absolutePath();
    const QString why = unsafe->otherOwner
                            ? QStringLiteral("it belongs to another user")
                            : QStringLiteral("other users can write in it, and it does not keep them from renaming or "
                                             "removing what is not theirs (it has no sticky bit)");
    throw OstrevelError::accessDenied(
        QStringLiteral("Cobaltwren will not put the plain content of \u201c%1\u201d under \u201c%2\u201d: %3, so "
                       "another user could read it or put something else in its place. Move the item to a folder "
                       "only you can change, or have that folder made writable only by you, then try again.")
            .arg(VisiblePath::escaped(item.originalName), VisiblePath::escaped(PlatformPaths::fromHome(shown)), why),
        // The words carry their own next step.
        ErrorKind::unknown);
}

bool OstrevelManager::isItsPlaceholder(int folder, const QByteArray& name, const std::optional<LockedPlace>& place) {
    if (!placeholderIn(folder, name))
        return false;
    if (place && place->placeholderKnown) {
        const auto now = ObjectIdentity::at(folder, name);
        return now && *now == place->placeholder;
    }
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid();
}

mode_t OstrevelManager::plaintextMode(int folder, const QByteArray& name, const std::optional<LockedPlace>& place) {
    if (place)
        return place->mode | 0600;
    // Locked by an earlier version: the mode its own placeholder was given, never that of another user's file.
    struct stat st {};
    if (placeholderIn(folder, name) && ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_uid == ::geteuid())
        return (st.st_mode & 07777) | 0600;
    return 0600;
}

bool OstrevelManager::isPlaceholder(const QString& path) {
    return !path.isEmpty() && placeholderIn(AT_FDCWD, QFile::encodeName(path));
}

int OstrevelManager::indexOf(const QString& id) const {
    for (int i = 0; i < m_protectedItems.size(); ++i) {
        if (m_protectedItems[i].id == id)
            return i;
    }
    return -1;
}

bool OstrevelManager::updateEntry(const QString& id, const std::function<void(ProtectedItem&)>& change) {
    const int index = indexOf(id);
    if (index < 0)
        return false;
    QList<ProtectedItem> items = m_protectedItems;
    change(items[index]);
    setProtectedItems(items);
    return true;
}

void OstrevelManager::setEntryProcessing(const QString& id, bool processing) {
    updateEntry(id, [processing](ProtectedItem& entry) { entry.isProcessing = processing; });
}

OstrevelManager::DiskState OstrevelManager::diskStateOf(const ProtectedItem& entry) {
    const QByteArray path = QFile::encodeName(entry.originalPath);
    return diskStateIn(AT_FDCWD, path, entry.isFolder, [&] {
        struct stat parent {};
        return ::stat(QFile::encodeName(parentOf(entry.originalPath)).constData(), &parent) == 0 &&
               S_ISDIR(parent.st_mode);
    });
}

OstrevelManager::DiskState OstrevelManager::diskStateOf(const ProtectedItem& entry, const PathObjects& shown) {
    if (shown.parentFolder() < 0)
        return diskStateOf(entry);
    // The folder shown is held: it is there.
    return diskStateIn(shown.parentFolder(), shown.itemName(), entry.isFolder, [] { return true; });
}

OstrevelManager::DiskState OstrevelManager::diskStateIn(int folder, const QByteArray& name, bool isFolder,
                                                        const std::function<bool()>& folderThere) {
    struct stat st {};
    if (name.isEmpty() || ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        // Absent only when the folder that should hold it says so.
        return !name.isEmpty() && errno == ENOENT && folderThere() ? DiskState::absent : DiskState::unreachable;
    if (placeholderIn(folder, name))
        return DiskState::locked;
    if (isFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
        return DiskState::unlocked;
    return DiskState::wrongKind;
}

OstrevelManager::Availability OstrevelManager::availabilityOf(const ProtectedItem& entry,
                                                              const QHash<QString, ContainerSeal>& seals,
                                                              const QHash<QString, ItemTree::MountRef>& drives) {
    if (itemFolderOutOfReach(entry))
        return Availability::driveAway;
    const QString folderPath = parentOf(entry.originalBackupPath);
    const UniqueFd folder(::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        // Renamed or removed (or a drive it lay on gone with the folders above it): said as what it is.
        if (entry.usesContainer() && (errno == ENOENT || errno == ENOTDIR))
            return Availability::folderMissing;
        return Availability::driveAway;
    }
    if (!entry.usesContainer())
        return Availability::available;
    const ContainerSeal known = seals.value(entry.id);
    const ContainerInPlace found = ContainerInPlace::look(
        folder.get(), QFile::encodeName(QFileInfo(entry.originalBackupPath).fileName()), entry.id, seals);
    // Its container, wherever its folder lives now: Documents copied to another drive keeps its items.
    if (found.isItsLast())
        return Availability::available;
    if (found.kind == ContainerInPlace::Kind::unreadable)
        return Availability::driveAway;
    const auto drive = drives.constFind(entry.id);
    if (isDriveAway(folder.get(), folderPath, drive != drives.cend() ? std::optional(*drive) : std::nullopt))
        return Availability::driveAway;
    // On its drive, an older one of its own, or one no record names, may open under its password: its unlock tries and
    // says what it found.
    if (found.mayOpen())
        return Availability::available;
    // On its drive: an unlocked item's lock keeps another file in its place beside and writes its own container.
    if (found.kind != ContainerInPlace::Kind::absent)
        return entry.isMounted ? Availability::available : Availability::notItsContainer;
    // Only an entry that names a container misses it: a removal lets go of the name before the container goes, so one
    // cut short between the two leaves an entry that names none, with the plaintext in place. An unlocked item whose
    // container is gone gets a new one at its lock.
    if (known.isEmpty() || entry.isMounted)
        return Availability::available;
    return Availability::containerMissing;
}

std::optional<ItemTree::MountRef> OstrevelManager::containerDriveOf(const QString& containerPath) {
    const QString folder = parentOf(containerPath);
    const UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    try {
        return ItemTree::MountRef::of(fd.get(), folder);
    } catch (const AppError&) {
        return std::nullopt;
    }
}

bool OstrevelManager::isDriveAway(int folder, const QString& shown, const std::optional<ItemTree::MountRef>& recorded) {
    try {
        const ItemTree::MountRef now = ItemTree::MountRef::of(folder, shown);
        // The folder the drive was mounted on, bare (or holding what was left under it): the drive taken away.
        if (recorded) {
            if (recorded->id && now.id ? *recorded->id != *now.id : recorded->device != now.device)
                return true;
        }
        // A drive's own root holding nothing: an empty drive mounted in Documents' place.
        if (!ItemTree::isOtherMount(folder, "", now, shown))
            return false;
    } catch (const AppError&) {
        return true;
    }
    bool empty = true;
    const bool listed = ItemTree::list(folder, [&](const char*, mode_t) {
        empty = false;
        return false; // one entry answers
    });
    return !listed || empty;
}

void OstrevelManager::nameContainer(const QString& id, const ContainerSeal& seal,
                                    const std::optional<ItemTree::MountRef>& drive) {
    m_containers.insert(id, seal);
    if (drive)
        m_containerDrives.insert(id, *drive);
    else
        m_containerDrives.remove(id);
}

void OstrevelManager::learnContainer(const ProtectedItem& entry) {
    if (!entry.usesContainer())
        return;
    const ContainerInPlace found = ContainerInPlace::look(entry.originalBackupPath, entry.id, m_containers);
    if (!found.isItsLast())
        return;
    // Its last container, on the drive its folder is on now; a former object's seal becomes the one it is known by.
    ContainerSeal seal = m_containers.value(entry.id);
    seal.adopt(found.seal);
    nameContainer(entry.id, seal, containerDriveOf(entry.originalBackupPath));
}

QString OstrevelManager::unavailableText(const ProtectedItem& entry, Availability availability) {
    const QString name = VisiblePath::escaped(entry.originalName);
    switch (availability) {
    case Availability::containerMissing: {
        const QString folder = QFileInfo(parentOf(entry.originalBackupPath)).fileName();
        return QStringLiteral("The container of \u201c%1\u201d is missing from %2: \u201c%3\u201d is no longer there.")
            .arg(name, VisiblePath::escaped(folder),
                 VisiblePath::escaped(QFileInfo(entry.originalBackupPath).fileName()));
    }
    case Availability::folderMissing:
        return QStringLiteral("\u201c%1\u201d is not available: the folder \u201c%2\u201d that holds its container is "
                              "missing.")
            .arg(name, VisiblePath::escaped(PlatformPaths::fromHome(parentOf(entry.originalBackupPath))));
    case Availability::notItsContainer:
        // Said as what stands there now, by the records the engine keeps.
        if (isCreated()) {
            const OstrevelManager& engine = shared();
            return engine.containerRefusal(
                entry, ContainerInPlace::look(entry.originalBackupPath, entry.id, engine.m_containers),
                ContainerAct::open);
        }
        return notItsContainerText(entry);
    case Availability::folderMoved:
        return movedFolderText(entry);
    case Availability::driveAway:
    case Availability::available:
        break;
    }
    return QStringLiteral("\u201c%1\u201d is on a drive that is not available.").arg(name);
}

QString OstrevelManager::containerRefusal(const ProtectedItem& item, const ContainerInPlace& found,
                                          ItemSteps::ContainerAct act) const {
    const int owner = found.ownerId.isEmpty() ? -1 : indexOf(found.ownerId);
    return containerRefusalText(item, found, owner >= 0 ? m_protectedItems[owner].originalName : QString(), act);
}

QString OstrevelManager::movedFolderText(const ProtectedItem& entry) {
    const QString folder = entry.movedFolder.isEmpty() ? parentOf(entry.originalPath) : entry.movedFolder;
    return QStringLiteral("\u201c%1\u201d stays unlocked: its folder \u201c%2\u201d was renamed or moved since it was "
                          "unlocked, so Cobaltwren cannot reach it there. Move the folder back to lock it.")
        .arg(VisiblePath::escaped(entry.originalName), VisiblePath::escaped(PlatformPaths::fromHome(folder)));
}

bool OstrevelManager::itemFolderOutOfReach(const ProtectedItem& entry) {
    if (diskStateOf(entry) != DiskState::unreachable)
        return false;
    // A file where a folder of the path should be (the placeholder of a locked folder around the item) is no missing
    // drive: the item's own checks say what stands in the way.
    struct stat st {};
    return lstatPath(entry.originalPath, st) || errno != ENOTDIR;
}

bool OstrevelManager::foldersOutOfReach(const ProtectedItem& entry) {
    return itemFolderOutOfReach(entry) || !isReadableFolder(parentOf(entry.originalBackupPath));
}

OstrevelManager::Availability OstrevelManager::availabilityNow(const ProtectedItem& entry, bool shredUnfinished,
                                                               const QHash<QString, ContainerSeal>& seals,
                                                               const QHash<QString, ItemTree::MountRef>& drives,
                                                               const QList<ObjectIdentity>& placedUnder,
                                                               QString* movedFolder) {
    if (movedFolder)
        movedFolder->clear();
    if (shredUnfinished)
        return foldersOutOfReach(entry) ? Availability::driveAway : Availability::available;
    const Availability availability = availabilityOf(entry, seals, drives);
    // Out of reach at its path: a folder on it renamed or moved since the unlock, rather than a drive gone away.
    if (availability != Availability::driveAway || !entry.isMounted)
        return availability;
    const auto moved = PlacedFolders::movedFolder(entry.originalPath, placedUnder);
    if (!moved)
        return availability;
    if (movedFolder)
        *movedFolder = *moved;
    return Availability::folderMoved;
}

QList<ObjectIdentity> OstrevelManager::placedUnder(const QString& id) const {
    const auto placement = m_placements.constFind(id);
    return placement != m_placements.cend() ? placement->folders : QList<ObjectIdentity>{};
}

QCoro::Task<> OstrevelManager::refreshAvailability() {
    // Before the start-up has settled the list the disk is not read here: the start-up looks at every item itself.
    if (!m_settled)
        co_return;
    // A look under way may have read the disk before this call: the one after it answers.
    while (m_availabilityLook) {
        const OneShot<bool> underWay = *m_availabilityLook;
        co_await underWay.wait();
    }
    m_availabilityLook.emplace();

    // Each item as the look saw it, and what the disk says of it.
    struct Look {
        ProtectedItem seen;
        std::optional<ContainerSeal> named;
        ProtectedItem settled;
        bool corrected = false;
    };
    QHash<QString, Look> looks;
    for (const auto& item : std::as_const(m_protectedItems)) {
        // An item an operation holds is the operation's to settle.
        if (item.isProcessing || m_claimed.contains(item.id))
            continue;
        const auto named = m_containers.constFind(item.id);
        looks.insert(item.id, {item, named != m_containers.cend() ? std::optional(*named) : std::nullopt, {}, false});
    }
    // Copies for the worker (captured by reference: the coroutine's frame holds them until it resumes).
    const QHash<QString, ContainerSeal> containers = m_containers;
    const QHash<QString, ItemTree::MountRef> drives = m_containerDrives;
    const QHash<QString, UnlockRecords::Record> records = m_unlockRecords;
    const QSet<QString> cutShort = m_shredsCutShort;
    const QHash<QString, Placement> placements = m_placements;
    try {
        co_await offThread([&] {
            for (Look& look : looks) {
                const bool shredUnfinished = cutShort.contains(look.seen.id);
                QString moved;
                const Availability availability = availabilityNow(look.seen, shredUnfinished, containers, drives,
                                                                  placements.value(look.seen.id).folders, &moved);
                const bool available = availability == Availability::available;
                look.settled = look.seen;
                look.settled.isUnavailable = !available && availability != Availability::folderMoved;
                look.settled.movedFolder = moved;
                // Back: settled from the disk as the start-up would have done, had it been there then.
                if (available && look.seen.isUnavailable && !shredUnfinished) {
                    const auto record = records.constFind(look.seen.id);
                    look.corrected = correctFromDisk(look.settled, record != records.cend() ? &*record : nullptr);
                }
            }
        });
    } catch (const std::exception& error) {
        qWarning("The availability of the protected items could not be looked at: %s", error.what());
        looks.clear();
    }

    QList<ProtectedItem> items = m_protectedItems;
    bool corrected = false;
    for (auto& item : items) {
        // Changed, or taken by an operation, while the look ran: the next look sees it as it is then.
        const auto look = looks.constFind(item.id);
        if (look == looks.cend() || look->seen != item || m_claimed.contains(item.id))
            continue;
        const auto named = m_containers.constFind(item.id);
        if ((named != m_containers.cend() ? std::optional(*named) : std::nullopt) != look->named)
            continue;
        item = look->settled;
        corrected = look->corrected || corrected;
    }
    setProtectedItems(std::move(items));
    if (corrected)
        saveProtectedItems();
    const OneShot<bool> done = *m_availabilityLook;
    m_availabilityLook.reset();
    done.fulfil(true);
}

QCoro::Task<> OstrevelManager::refuseIfUnavailable(ProtectedItem item) {
    co_await untilSettled();
    const int index = indexOf(item.id);
    // Unlisted, or held by an operation: the claim says what stands in the way.
    if (index < 0 || m_claimed.contains(item.id) || m_protectedItems[index].isProcessing)
        co_return;
    ProtectedItem entry = m_protectedItems[index];
    const bool shredUnfinished = m_shredsCutShort.contains(item.id);
    const QHash<QString, ContainerSeal> containers = m_containers;
    const QHash<QString, ItemTree::MountRef> drives = m_containerDrives;
    const QList<ObjectIdentity> placed = placedUnder(item.id);
    QString moved;
    const Availability availability =
        co_await offThread([&] { return availabilityNow(entry, shredUnfinished, containers, drives, placed, &moved); });
    if (availability == Availability::available)
        co_return;
    updateEntry(item.id, [&](ProtectedItem& stored) {
        if (stored != entry)
            return;
        stored.isUnavailable = availability != Availability::folderMoved;
        stored.movedFolder = moved;
    });
    entry.movedFolder = moved;
    refuseUnavailable(entry, availability);
}

bool OstrevelManager::correctFromDisk(ProtectedItem& entry, const UnlockRecords::Record* record) {
    const bool recorded = record && record->stillStands();
    if (!entry.isMounted && recorded && record->path != entry.originalPath) {
        // The unlock found the path changed and put the plaintext beside it: the item lives there now.
        entry.originalPath = record->path;
        entry.originalName = QFileInfo(record->path).fileName();
        entry.isMounted = true;
        entry.mountedPath = record->path;
        return true;
    }
    switch (diskStateOf(entry)) {
    case DiskState::locked:
        if (!entry.isMounted && !entry.mountedPath)
            return false;
        entry.isMounted = false;
        entry.mountedPath.reset();
        return true;
    case DiskState::unlocked:
        // Changed while locked: an editor, a sync tool or a restore put it there, not this item's unlock. The
        // container still holds the protected content, and nothing may seal this over it.
        if (!entry.isMounted && !(recorded && record->path == entry.originalPath))
            return false;
        if (entry.isMounted && entry.mountedPath == entry.originalPath)
            return false;
        entry.isMounted = true;
        entry.mountedPath = entry.originalPath;
        return true;
    case DiskState::absent:
    case DiskState::unreachable:
    case DiskState::wrongKind:
        break;
    }
    return false;
}

QString OstrevelManager::shredUnfinishedText(const QString& name) {
    return QStringLiteral("The shred of %1 did not finish; shred it again").arg(inQuotes(name));
}
