#include "engine/ItemSafety.h"

#include "engine/OstrevelError.h"
#include "platform/ItemTree.h"
#include "platform/PlatformPaths.h"
#include "platform/VisiblePath.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace ItemSafety {

namespace {

// A name or path in a message, in its visible form.
QString quoted(const QString& text) {
    return QLatin1Char('"') + VisiblePath::escaped(text) + QLatin1Char('"');
}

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

class SealedEntries {
public:
    QHash<QPair<dev_t, ino_t>, SealedEntry> entries;
};

namespace {

SealedEntry sealedEntryOf(const struct stat& st, const ItemTree::ObjectId& id) {
    return {st.st_size, st.st_mtim, id.hasBirth, id.born, S_ISDIR(st.st_mode)};
}

struct TreeWalk {
    Identity& identity;
    // What each entry was, when asked for.
    std::vector<std::pair<QPair<dev_t, ino_t>, SealedEntry>> read;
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
        .arg(quoted(path));
}

} // namespace

bool Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed) && same(newestInTree, other.newestInTree) && entries == other.entries;
}

namespace {

// The identity of the object at `path` (links not followed); a folder's tree is walked. With `checkLinks`, a file
// with hard links outside the item is refused; with `record`, each entry is kept as read. A mount in the item, or the
// item itself one, is refused with `verb` ("protect", "lock") before anything is written: what lies there is not the
// item's.
Identity identityOf(const ItemTree::Item& item, bool checkLinks, const QString& verb, bool record) {
    const QString& path = item.path();
    const struct stat& st = item.st();
    if (item.isMountPoint())
        throw OstrevelError::accessDenied(ItemTree::mountRefusalText(verb, verb + QStringLiteral("ed"), path, path));
    Identity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.modified = st.st_mtim;
    identity.changed = st.st_ctim;
    identity.bytes = st.st_size;
    identity.born = item.id().born;
    identity.hasBirth = item.id().hasBirth;
    std::shared_ptr<SealedEntries> sealed;
    if (record) {
        sealed = std::make_shared<SealedEntries>();
        sealed->entries.insert({st.st_dev, st.st_ino}, sealedEntryOf(st, item.id()));
        identity.sealedEntries = sealed;
    }
    if (!item.isFolder())
        return identity;
    identity.bytes = 0;

    TreeWalk tree{identity, {}, {}};
    tree.note(st, false);
    // Each thread notes into a walk of its own; the sums and the newest times are merged at the end, so the result
    // is the one a single walk gives.
    std::vector<Identity> identities(ItemTree::threadCount);
    std::vector<TreeWalk> parts;
    parts.reserve(identities.size());
    for (Identity& part : identities)
        parts.push_back(TreeWalk{part, {}, {}});
    // Each folder's tag is the bytes of its path, so every entry's depth is known without building its path.
    const qint64 topBytes = QFile::encodeName(path).size();
    identity.deepestPath = topBytes;
    try {
        item.walk(
            {},
            [&](int thread, const ItemTree::Entry& entry) {
                TreeWalk& part = parts[size_t(thread)];
                part.note(entry.st);
                const qint64 bytes = entry.tag + 1 + qint64(std::strlen(entry.name));
                part.identity.deepestPath = std::max<qsizetype>(part.identity.deepestPath, bytes);
                if (record)
                    part.read.emplace_back(QPair<dev_t, ino_t>{entry.st.st_dev, entry.st.st_ino},
                                           sealedEntryOf(entry.st, entry.id));
                return bytes;
            },
            {}, topBytes);
    } catch (const ItemTree::WalkError& error) {
        if (error.kind() == ItemTree::WalkError::Kind::otherFileSystem)
            throw OstrevelError::accessDenied(
                ItemTree::mountRefusalText(verb, verb + QStringLiteral("ed"), path, error.path()));
        throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(quoted(error.path())),
                                       error.error() ? error.error() : ESTALE);
    }
    for (TreeWalk& part : parts) {
        tree.merge(part);
        if (sealed) {
            for (const auto& [key, entry] : part.read)
                sealed->entries.insert(key, entry);
            std::vector<std::pair<QPair<dev_t, ino_t>, SealedEntry>>().swap(part.read);
        }
    }
    if (!checkLinks)
        return identity;
    for (const auto& [links, seen] : std::as_const(tree.linked)) {
        if (qint64(links) > seen)
            throw OstrevelError::accessDenied(
                QStringLiteral("%1 holds a file with other hard links outside it, through which its content would "
                               "stay readable. Remove them, then protect it again.")
                    .arg(quoted(path)));
    }
    return identity;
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
        throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(quoted(error.path())),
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
                .arg(quoted(path),
                     isFolder ? QStringLiteral("something other than a folder")
                              : QStringLiteral("something other than a file"),
                     isFolder ? QStringLiteral("folder") : QStringLiteral("file"), quoted(name)));
    if (!isFolder && st.st_nlink > 1)
        throw OstrevelError::accessDenied(hardLinkText(path));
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
    return now.device == sealed.device && now.inode == sealed.inode && now.size == sealed.size &&
           same(now.modified, sealed.modified) && now.hasBirth == sealed.hasBirth &&
           (!now.hasBirth || same(now.born, sealed.born)) && now.entries == sealed.entries &&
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
    const QList<qint64> fields{qint64(identity.device),
                               qint64(identity.inode),
                               qint64(identity.size),
                               qint64(identity.modified.tv_sec),
                               qint64(identity.modified.tv_nsec),
                               identity.hasBirth ? 1 : 0,
                               qint64(identity.born.tv_sec),
                               qint64(identity.born.tv_nsec),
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
    identity.device = dev_t(fields[0]);
    identity.inode = ino_t(fields[1]);
    identity.size = off_t(fields[2]);
    identity.modified = {time_t(fields[3]), long(fields[4])};
    identity.hasBirth = fields[5] == 1;
    identity.born = {time_t(fields[6]), long(fields[7])};
    identity.entries = fields[8];
    identity.newestBelow = {time_t(fields[9]), long(fields[10])};
    return identity;
}

namespace {

constexpr quint32 kEntriesVersion = 1;

} // namespace

QByteArray entriesRecord(const Identity& identity) {
    QByteArray bytes;
    if (!identity.sealedEntries)
        return bytes;
    const auto& entries = identity.sealedEntries->entries;
    bytes.reserve(12 + entries.size() * 58);
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kEntriesVersion << quint64(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const SealedEntry& entry = it.value();
        out << quint64(it.key().first) << quint64(it.key().second) << qint64(entry.size)
            << qint64(entry.modified.tv_sec) << qint64(entry.modified.tv_nsec) << quint8(entry.hasBirth)
            << qint64(entry.born.tv_sec) << qint64(entry.born.tv_nsec) << quint8(entry.folder);
    }
    return bytes;
}

std::shared_ptr<const SealedEntries> entriesFromRecord(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 version = 0;
    quint64 count = 0;
    in >> version >> count;
    // 58 bytes an entry: a count that the bytes cannot hold is not believed (nor reserved for).
    if (in.status() != QDataStream::Ok || version != kEntriesVersion || count > quint64(bytes.size()) / 58)
        return nullptr;
    auto sealed = std::make_shared<SealedEntries>();
    sealed->entries.reserve(qsizetype(count));
    for (quint64 i = 0; i < count; ++i) {
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedSec = 0, modifiedNsec = 0, bornSec = 0, bornNsec = 0;
        quint8 hasBirth = 0, folder = 0;
        in >> device >> inode >> size >> modifiedSec >> modifiedNsec >> hasBirth >> bornSec >> bornNsec >> folder;
        if (in.status() != QDataStream::Ok || hasBirth > 1 || folder > 1)
            return nullptr;
        sealed->entries.insert({dev_t(device), ino_t(inode)}, {off_t(size),
                                                               {time_t(modifiedSec), long(modifiedNsec)},
                                                               hasBirth == 1,
                                                               {time_t(bornSec), long(bornNsec)},
                                                               folder == 1});
    }
    if (!in.atEnd())
        return nullptr;
    return sealed;
}

void recordFileFromMark(Identity& identity) {
    auto sealed = std::make_shared<SealedEntries>();
    sealed->entries.insert({identity.device, identity.inode},
                           {identity.size, identity.modified, identity.hasBirth, identity.born, false});
    identity.sealedEntries = sealed;
}

bool notSealed(const Identity& identity, const ItemTree::Entry& entry) {
    if (!identity.sealedEntries)
        return false;
    const auto found = identity.sealedEntries->entries.constFind({entry.st.st_dev, entry.st.st_ino});
    if (found == identity.sealedEntries->entries.cend())
        return true;
    const SealedEntry& was = *found;
    if (was.hasBirth != entry.id.hasBirth || (was.hasBirth && !same(was.born, entry.id.born)))
        return true;
    if (S_ISDIR(entry.st.st_mode))
        return !was.folder;
    return was.folder || was.size != entry.st.st_size || !same(was.modified, entry.st.st_mtim);
}

namespace {

void checkUnchangedAt(const Place& place, bool isFolder, const QString& name, const Identity& before,
                      const QString& doing) {
    const QString verb = doing == QStringLiteral("locked") ? QStringLiteral("lock") : QStringLiteral("protect");
    if (captureAt(place, isFolder, name, verb, false) == before)
        return;
    throw OstrevelError::accessDenied(
        QStringLiteral("%1 changed while it was being %2, so Cobaltwren left it as it is. Try again.")
            .arg(quoted(name), doing));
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
                .arg(quoted(shownPath));
    }
    return std::nullopt;
}

} // namespace ItemSafety
