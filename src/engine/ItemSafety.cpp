#include "engine/ItemSafety.h"

#include "engine/OstrevelError.h"
#include "engine/SealedEntries.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/ItemTree.h"
#include "platform/store/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <span>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace ItemSafety {

namespace {

using VisiblePath::inQuotes;

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

struct SealedEntry {
    off_t size = 0;
    struct timespec modified {};
    bool hasBirth = false;
    struct timespec born {};
    bool folder = false;
};

namespace {

using Packed = PackedEntry;

// Nanoseconds outside [0, 1e9) are no time a file system gives: a record holding them is not one.
bool validNanoseconds(qint64 nanoseconds) {
    return nanoseconds >= 0 && nanoseconds < 1000000000;
}

Packed packed(quint64 inode, quint32 device, const SealedEntry& entry) {
    Packed packed;
    packed.inode = inode;
    packed.device = device;
    packed.size = entry.size;
    packed.modifiedSeconds = entry.modified.tv_sec;
    packed.modifiedNanoseconds = quint32(entry.modified.tv_nsec);
    packed.bornSeconds = entry.born.tv_sec;
    packed.bornNanoseconds = quint32(entry.born.tv_nsec);
    packed.flags = (entry.hasBirth ? Packed::hasBirth : 0) | (entry.folder ? Packed::folder : 0);
    return packed;
}

SealedEntry sealedEntryOf(const struct stat& st, const ObjectIdentity& object) {
    const bool hasBirth = object.clock == ObjectIdentity::Clock::birth;
    const struct timespec born = hasBirth ? timespec{time_t(object.seconds), long(object.nanoseconds)} : timespec{};
    return {st.st_size, st.st_mtim, hasBirth, born, S_ISDIR(st.st_mode)};
}

struct TreeWalk {
    Identity& identity;
    // What each entry was, when asked for: handed to the set's builder in bounded batches.
    std::optional<SealedEntries::Builder::Part> read;

    void noteRead(const struct stat& st, const ObjectIdentity& object) {
        read->add(st.st_dev, packed(st.st_ino, 0, sealedEntryOf(st, object)));
    }
    // Links seen inside the tree per multiply-linked file; more links than that reach outside it.
    QHash<QPair<dev_t, ino_t>, QPair<nlink_t, qint64>> linked;

    void note(const struct stat& st, bool below = true) {
        ++identity.entries;
        if (later(st.st_mtim, identity.newestInTree))
            identity.newestInTree = st.st_mtim;
        if (later(st.st_ctim, identity.newestInTree))
            identity.newestInTree = st.st_ctim;
        if (later(st.st_mtim, identity.newestBelow))
            identity.newestBelow = st.st_mtim;
        if (below && later(st.st_ctim, identity.newestBelow))
            identity.newestBelow = st.st_ctim;
        if (S_ISREG(st.st_mode))
            identity.bytes += st.st_size;
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            auto& seen = linked[{st.st_dev, st.st_ino}];
            seen.first = st.st_nlink;
            ++seen.second;
        }
    }

    // Adds what another walk of part of the same tree noted.
    void merge(const TreeWalk& other) {
        const Identity& part = other.identity;
        identity.entries += part.entries;
        identity.bytes += part.bytes;
        identity.deepestPath = std::max(identity.deepestPath, part.deepestPath);
        if (later(part.newestInTree, identity.newestInTree))
            identity.newestInTree = part.newestInTree;
        if (later(part.newestBelow, identity.newestBelow))
            identity.newestBelow = part.newestBelow;
        for (auto it = other.linked.cbegin(); it != other.linked.cend(); ++it) {
            auto& seen = linked[it.key()];
            seen.first = std::max(seen.first, it.value().first);
            seen.second += it.value().second;
        }
    }
};

QString hardLinkText(const QString& path) {
    return QStringLiteral("%1 has other hard links, through which its content would stay readable. "
                          "Remove them, then protect it again.")
        .arg(inQuotes(path));
}

} // namespace

bool Identity::operator==(const Identity& other) const {
    return object.isSameObject(other.object) && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed) && same(newestInTree, other.newestInTree) && entries == other.entries;
}

namespace {

// What one reading of an item's identity works with: the item, how it is read, and what has been read so far.
struct IdentityReading {
    const ItemTree::Item& item;
    const QString& verb; // for the refusal of a mount: "protect", "lock"
    bool record;         // each entry is kept as read
    Identity identity;
    std::optional<SealedEntries::Builder> sealed;
};

// The identity of the item's own object, before any of its tree is read.
Identity topIdentity(const ItemTree::Item& item) {
    const struct stat& st = item.st();
    Identity identity;
    identity.object = item.object();
    identity.size = st.st_size;
    identity.modified = st.st_mtim;
    identity.changed = st.st_ctim;
    identity.bytes = st.st_size;
    return identity;
}

// Each entry as read, the item itself first: held in memory while few, else moved to disk as the walk goes.
void recordItself(IdentityReading& reading) {
    const struct stat& st = reading.item.st();
    const SealedEntry self = sealedEntryOf(st, reading.item.object());
    reading.sealed.emplace();
    SealedEntries::Builder::Part itself(*reading.sealed);
    itself.add(st.st_dev, packed(st.st_ino, 0, self));
    itself.flush();
}

// Walks the folder's tree below it, noting every entry into `tree`.
void walkTree(IdentityReading& reading, TreeWalk& tree) {
    const QString& path = reading.item.path();
    const QString& verb = reading.verb;
    const bool record = reading.record;
    // Each thread notes into a walk of its own; the sums and the newest times are merged at the end, so the result
    // is the one a single walk gives.
    std::vector<Identity> identities(ItemTree::threadCount);
    std::vector<TreeWalk> parts;
    parts.reserve(identities.size());
    for (Identity& part : identities) {
        parts.push_back(TreeWalk{part, {}, {}});
        if (reading.sealed)
            parts.back().read.emplace(*reading.sealed);
    }
    // Each folder's tag is the bytes of its path, so every entry's depth is known without building its path.
    const qint64 topBytes = QFile::encodeName(path).size();
    reading.identity.deepestPath = topBytes;
    try {
        reading.item.walk(
            {},
            [&](int thread, const ItemTree::Entry& entry) {
                TreeWalk& part = parts[size_t(thread)];
                part.note(entry.st);
                const qint64 bytes = entry.tag + 1 + qint64(std::strlen(entry.name));
                part.identity.deepestPath = std::max<qsizetype>(part.identity.deepestPath, bytes);
                if (record)
                    part.noteRead(entry.st, entry.object);
                return bytes;
            },
            {}, topBytes);
    } catch (const ItemTree::WalkError& error) {
        if (error.kind() == ItemTree::WalkError::Kind::otherFileSystem)
            throw OstrevelError::accessDenied(
                ItemTree::mountRefusalText(verb, verb + QStringLiteral("ed"), path, error.path()), ErrorKind::content);
        throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(inQuotes(error.path())),
                                       error.error() ? error.error() : ESTALE);
    }
    for (TreeWalk& part : parts) {
        tree.merge(part);
        if (part.read) {
            part.read->flush();
            part.read.reset();
        }
    }
}

// Refuses a tree holding a file with more links than the tree holds.
void refuseOutsideLinks(const TreeWalk& tree, const QString& path) {
    for (const auto& [links, seen] : std::as_const(tree.linked)) {
        if (qint64(links) > seen)
            throw OstrevelError::accessDenied(
                QStringLiteral("%1 holds a file with other hard links outside it, through which its content would "
                               "stay readable. Remove them, then protect it again.")
                    .arg(inQuotes(path)),
                ErrorKind::content);
    }
}

// The identity of the object at `path` (links not followed); a folder's tree is walked. With `checkLinks`, a file
// with hard links outside the item is refused; with `record`, each entry is kept as read. A mount in the item, or the
// item itself one, is refused with `verb` ("protect", "lock") before anything is written: what lies there is not the
// item's.
Identity identityOf(const ItemTree::Item& item, bool checkLinks, const QString& verb, bool record) {
    const QString& path = item.path();
    if (item.isMountPoint())
        throw OstrevelError::accessDenied(ItemTree::mountRefusalText(verb, verb + QStringLiteral("ed"), path, path));
    IdentityReading reading{item, verb, record, topIdentity(item), {}};
    if (record)
        recordItself(reading);
    if (!item.isFolder()) {
        if (reading.sealed)
            reading.identity.sealedEntries = reading.sealed->finish();
        return std::move(reading.identity);
    }
    reading.identity.bytes = 0;

    TreeWalk tree{reading.identity, {}, {}};
    tree.note(item.st(), false);
    walkTree(reading, tree);
    if (reading.sealed)
        reading.identity.sealedEntries = reading.sealed->finish();
    if (checkLinks)
        refuseOutsideLinks(tree, path);
    return std::move(reading.identity);
}

// Where an item is reached: `name` in the folder open as `folder`, or (folder -1) the path itself.
struct Place {
    int folder = -1;
    QByteArray name;
    QString path;
};

// The item at `place`, or nothing when it is not there.
std::unique_ptr<ItemTree::Item> opened(const Place& place) {
    const QString& path = place.path;
    try {
        if (place.folder >= 0)
            return std::make_unique<ItemTree::Item>(place.folder, place.name, path);
        return std::make_unique<ItemTree::Item>(path);
    } catch (const ItemTree::WalkError& error) {
        if (error.error() == ENOENT || error.error() == ENOTDIR)
            return nullptr;
        throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(inQuotes(error.path())),
                                       error.error() ? error.error() : ESTALE);
    }
}

} // namespace

namespace {

Identity captureAt(const Place& place, bool isFolder, const QString& name, const QString& verb, bool record) {
    const QString& path = place.path;
    const auto item = opened(place);
    if (!item)
        throw OstrevelError::itemNotFound();
    const struct stat& st = item->st();
    if (isFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        throw OstrevelError::accessDenied(
            QStringLiteral("Cobaltwren will not touch %1: %2 stands where the protected %3 of %4 was. Move it away, "
                           "then try again.")
                .arg(inQuotes(path),
                     isFolder ? QStringLiteral("something other than a folder")
                              : QStringLiteral("something other than a file"),
                     isFolder ? QStringLiteral("folder") : QStringLiteral("file"), inQuotes(name)),
            ErrorKind::notItsOwn);
    if (!isFolder && st.st_nlink > 1)
        throw OstrevelError::accessDenied(hardLinkText(path), ErrorKind::content);
    return identityOf(*item, true, verb, record);
}

} // namespace

Identity capture(const QString& path, bool isFolder, const QString& name, const QString& verb) {
    return captureAt({-1, {}, path}, isFolder, name, verb, true);
}

Identity capture(int folder, const QByteArray& entry, const QString& path, bool isFolder, const QString& name,
                 const QString& verb) {
    return captureAt({folder, entry, path}, isFolder, name, verb, true);
}

namespace {

bool stillMatches(const Place& moved, bool isFolder, const Identity& sealed) {
    Identity now;
    try {
        const auto item = opened(moved);
        if (!item || (isFolder ? !item->isFolder() : !S_ISREG(item->st().st_mode)))
            return false;
        now = identityOf(*item, false, QStringLiteral("lock"), false);
    } catch (const AppError&) {
        return false;
    }
    // The swap moved it: the change time it set is no evidence.
    return sealed.object.isSameObjectAfterOwnChange(now.object) && now.size == sealed.size &&
           same(now.modified, sealed.modified) && now.entries == sealed.entries &&
           same(now.newestBelow, sealed.newestBelow);
}

} // namespace

bool sealedStillMatches(const QString& movedPath, bool isFolder, const Identity& sealed) {
    return stillMatches({-1, {}, movedPath}, isFolder, sealed);
}

bool sealedStillMatches(int folder, const QByteArray& moved, const QString& movedPath, bool isFolder,
                        const Identity& sealed) {
    return stillMatches({folder, moved, movedPath}, isFolder, sealed);
}

namespace {

QString hexOf(qint64 value) {
    return QString::number(quint64(value), 16);
}

} // namespace

QString markOf(const Identity& identity) {
    const ObjectIdentity& object = identity.object;
    const bool hasBirth = object.clock == ObjectIdentity::Clock::birth;
    const QList<qint64> fields{qint64(object.device),
                               qint64(object.inode),
                               qint64(identity.size),
                               qint64(identity.modified.tv_sec),
                               qint64(identity.modified.tv_nsec),
                               hasBirth ? 1 : 0,
                               hasBirth ? object.seconds : 0,
                               hasBirth ? object.nanoseconds : 0,
                               identity.entries,
                               qint64(identity.newestBelow.tv_sec),
                               qint64(identity.newestBelow.tv_nsec)};
    QStringList parts;
    for (const qint64 field : fields)
        parts.append(hexOf(field));
    return parts.join(QLatin1Char('.'));
}

std::optional<Identity> identityFromMark(const QString& mark) {
    const QStringList parts = mark.split(QLatin1Char('.'));
    if (parts.size() != 11)
        return std::nullopt;
    QList<qint64> fields;
    for (const QString& part : parts) {
        bool ok = false;
        const quint64 value = part.toULongLong(&ok, 16);
        if (!ok || part.isEmpty() || part.size() > 16)
            return std::nullopt;
        fields.append(qint64(value));
    }
    Identity identity;
    ObjectIdentity& object = identity.object;
    object.device = dev_t(fields[0]);
    object.inode = ino_t(fields[1]);
    identity.size = off_t(fields[2]);
    identity.modified = {time_t(fields[3]), long(fields[4])};
    // The birth time where the file system keeps one; else no time: the move that put the object aside set its change
    // time anew, so only what the app's own move leaves can be compared (isSameObjectAfterOwnChange()).
    if (fields[5] == 1) {
        object.clock = ObjectIdentity::Clock::birth;
        object.seconds = fields[6];
        object.nanoseconds = fields[7];
    } else {
        object.clock = ObjectIdentity::Clock::change;
    }
    identity.entries = fields[8];
    identity.newestBelow = {time_t(fields[9]), long(fields[10])};
    return identity;
}

namespace {

constexpr quint32 kEntriesVersion = 1;
// The record's bytes: its version and count, then per entry device, inode, size, modification time (seconds,
// nanoseconds), whether a birth time is kept, the birth time and whether it is a folder.
constexpr qint64 kEntriesHeaderBytes = 4 + 8;
constexpr qint64 kEntryBytes = 8 * 5 + 1 + 8 * 2 + 1;

} // namespace

qint64 entriesRecordSize(const Identity& identity) {
    return identity.sealedEntries ? kEntriesHeaderBytes + identity.sealedEntries->size() * kEntryBytes : 0;
}

void writeEntriesRecord(const Identity& identity, const std::function<void(const QByteArray& chunk)>& sink) {
    if (!identity.sealedEntries)
        return;
    const SealedEntries& sealed = *identity.sealedEntries;
    // In chunks: the record of a million entries is 58 MB, never held whole.
    constexpr size_t chunkEntries = 4096;
    QByteArray chunk;
    chunk.reserve(qsizetype(chunkEntries * kEntryBytes));
    const auto flush = [&] {
        sink(chunk);
        chunk.resize(0);
    };
    // QDataStream's encoding: big-endian integers.
    const auto put = [&chunk](auto value) {
        const auto big = qToBigEndian(value);
        chunk.append(reinterpret_cast<const char*>(&big), sizeof big);
    };
    put(kEntriesVersion);
    put(quint64(sealed.size()));
    // As they are held: sorted, each object once, read back from the disk a piece at a time when they wait there.
    sealed.forEach([&](const Packed* entries, size_t count) {
        for (const Packed& entry : std::span(entries, count)) {
            put(quint64(sealed.devices()[entry.device]));
            put(quint64(entry.inode));
            put(qint64(entry.size));
            put(qint64(entry.modifiedSeconds));
            put(qint64(entry.modifiedNanoseconds));
            put(quint8((entry.flags & Packed::hasBirth) != 0));
            put(qint64(entry.bornSeconds));
            put(qint64(entry.bornNanoseconds));
            put(quint8((entry.flags & Packed::folder) != 0));
            if (chunk.size() >= qsizetype(chunkEntries * kEntryBytes))
                flush();
        }
    });
    if (!chunk.isEmpty())
        flush();
}

std::shared_ptr<const SealedEntries> entriesFromRecord(qint64 bytes, const RecordSource& read) {
    // QDataStream's encoding: big-endian integers, read from the bytes as they come, an entry at a time.
    char field[kEntryBytes];
    const char* at = field;
    const auto take = [&at](auto& value) {
        value = qFromBigEndian<std::remove_reference_t<decltype(value)>>(at);
        at += sizeof value;
    };
    quint32 version = 0;
    quint64 count = 0;
    if (bytes < kEntriesHeaderBytes || !read(field, kEntriesHeaderBytes))
        return nullptr;
    take(version);
    take(count);
    // 58 bytes an entry, and nothing after the last: a count that the bytes do not hold exactly is not believed (nor
    // reserved for).
    if (version != kEntriesVersion || count > quint64(bytes) / kEntryBytes ||
        qint64(count) * kEntryBytes != bytes - kEntriesHeaderBytes)
        return nullptr;
    // Collected as the start reads it, a piece at a time, and held as the capture holds it: on disk past a few tens of
    // thousands of entries.
    SealedEntries::Builder sealed;
    SealedEntries::Builder::Part entries(sealed);
    for (quint64 i = 0; i < count; ++i) {
        if (!read(field, kEntryBytes))
            return nullptr;
        at = field;
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedSec = 0, modifiedNsec = 0, bornSec = 0, bornNsec = 0;
        quint8 hasBirth = 0, folder = 0;
        take(device);
        take(inode);
        take(size);
        take(modifiedSec);
        take(modifiedNsec);
        take(hasBirth);
        take(bornSec);
        take(bornNsec);
        take(folder);
        if (hasBirth > 1 || folder > 1 || !validNanoseconds(modifiedNsec) || !validNanoseconds(bornNsec))
            return nullptr;
        entries.add(dev_t(device), packed(inode, 0,
                                          {off_t(size),
                                           {time_t(modifiedSec), long(modifiedNsec)},
                                           hasBirth == 1,
                                           {time_t(bornSec), long(bornNsec)},
                                           folder == 1}));
    }
    entries.flush();
    try {
        return sealed.finish();
    } catch (const AppError& error) {
        // Not held whole: as no record at all.
        qWarning("%s", qPrintable(error.message()));
        return nullptr;
    }
}

void recordFileFromMark(Identity& identity) {
    const ObjectIdentity& object = identity.object;
    const bool hasBirth = object.clock == ObjectIdentity::Clock::birth;
    const struct timespec born = hasBirth ? timespec{time_t(object.seconds), long(object.nanoseconds)} : timespec{};
    SealedEntries::Builder sealed;
    SealedEntries::Builder::Part entry(sealed);
    entry.add(object.device, packed(object.inode, 0, {identity.size, identity.modified, hasBirth, born, false}));
    entry.flush();
    identity.sealedEntries = sealed.finish();
}

bool notSealed(const Identity& identity, const ItemTree::Entry& entry) {
    if (!identity.sealedEntries)
        return false;
    const std::optional<Packed> was = identity.sealedEntries->find(entry.st.st_dev, entry.st.st_ino);
    if (!was)
        return true;
    const bool hadBirth = (was->flags & Packed::hasBirth) != 0;
    const bool wasFolder = (was->flags & Packed::folder) != 0;
    const auto sameTime = [](qint64 seconds, quint32 nanoseconds, const struct timespec& time) {
        return seconds == qint64(time.tv_sec) && qint64(nanoseconds) == qint64(time.tv_nsec);
    };
    // The same object by the one rule: a birth time where the file system keeps one.
    const bool hasBirth = entry.object.clock == ObjectIdentity::Clock::birth;
    if (hadBirth != hasBirth || (hadBirth && (was->bornSeconds != entry.object.seconds ||
                                              qint64(was->bornNanoseconds) != entry.object.nanoseconds)))
        return true;
    if (S_ISDIR(entry.st.st_mode))
        return !wasFolder;
    return wasFolder || was->size != qint64(entry.st.st_size) ||
           !sameTime(was->modifiedSeconds, was->modifiedNanoseconds, entry.st.st_mtim);
}

namespace {

void checkUnchangedAt(const Place& place, bool isFolder, const QString& name, const Identity& before,
                      const QString& doing) {
    const QString verb = doing == QStringLiteral("locked") ? QStringLiteral("lock") : QStringLiteral("protect");
    if (captureAt(place, isFolder, name, verb, false) == before)
        return;
    throw OstrevelError::accessDenied(
        QStringLiteral("%1 changed while it was being %2, so Cobaltwren left it as it is. Try again.")
            .arg(inQuotes(name), doing),
        ErrorKind::changed);
}

} // namespace

void checkUnchanged(const QString& path, bool isFolder, const QString& name, const Identity& before,
                    const QString& doing) {
    checkUnchangedAt({-1, {}, path}, isFolder, name, before, doing);
}

void checkUnchanged(int folder, const QByteArray& entry, const QString& path, bool isFolder, const QString& name,
                    const Identity& before, const QString& doing) {
    checkUnchangedAt({folder, entry, path}, isFolder, name, before, doing);
}

std::optional<QString> refusalForOwnFolders(const QString& canonicalPath, const QString& shownPath) {
    struct Folder {
        QString path;
        bool insideToo; // nothing inside it may be protected either
    };
    const QString config = QFileInfo(PlatformPaths::configDirectory()).path();
    const QList<Folder> folders{
        {PlatformPaths::documentsDirectory(), false},
        {PlatformPaths::dataDirectory(), true},
        {config, false},
        {PlatformPaths::configDirectory(), true},
        {PlatformPaths::applicationSupportDirectory() + QStringLiteral("/keyrings"), true},
        {PlatformPaths::runtimeDirectory(), true},
    };
    for (const Folder& folder : folders) {
        const QFileInfo info(folder.path);
        // A folder not made yet is compared by its plain path: protecting its parent would still take it.
        const QString own = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(folder.path);
        if (own.isEmpty())
            continue;
        const bool contains = own == canonicalPath || own.startsWith(canonicalPath + QLatin1Char('/')) ||
                              canonicalPath == QStringLiteral("/");
        const bool inside = folder.insideToo && canonicalPath.startsWith(own + QLatin1Char('/'));
        if (contains || inside)
            return QStringLiteral("Cobaltwren cannot protect %1: it holds Cobaltwren's own files.")
                .arg(inQuotes(shownPath));
    }
    return std::nullopt;
}

} // namespace ItemSafety
