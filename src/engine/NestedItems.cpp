#include "engine/NestedItems.h"

#include "engine/OstrevelManager.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/ObjectIdentity.h"
#include "platform/store/PlatformPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NestedItems {

namespace {

QString curlyQuoted(const QString& text) {
    return QStringLiteral("\u201c") + VisiblePath::escaped(text) + QStringLiteral("\u201d");
}

// Canonical forms of folders, looked up once per check: the items of a list mostly share a few folders.
using FolderCache = QHash<QString, QString>;

QString canonicalFolder(const QString& folder, FolderCache& cache) {
    auto found = cache.constFind(folder);
    if (found == cache.cend())
        found = cache.insert(folder, QFileInfo(folder).canonicalFilePath());
    return *found;
}

// The path with the links among its folders resolved; the item's own last component is taken as it is (never
// followed), and the part below the deepest existing folder as written.
QString resolved(const QString& path, FolderCache& cache) {
    const QString clean = QDir::cleanPath(path);
    QString folder = QFileInfo(clean).path();
    QString rest = QFileInfo(clean).fileName();
    if (rest.isEmpty())
        return clean;
    for (;;) {
        const QString canonical = canonicalFolder(folder, cache);
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        const QString up = QFileInfo(folder).path();
        if (up == folder)
            return clean;
        rest = QFileInfo(folder).fileName() + QLatin1Char('/') + rest;
        folder = up;
    }
}

// What stands at `path`, its links followed: the same object through every path that reaches it (a link, a bind
// mount of a folder above it).
std::optional<ObjectIdentity> followedTo(const QString& path) {
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC));
    return fd.get() < 0 ? std::nullopt : ObjectIdentity::of(fd.get());
}

// The folders above a path: those its written components name (followed through links) and those the kernel finds
// going up ("..") from the folder that holds it, up to the root of this process.
using Ancestors = QSet<ObjectIdentity>;
using AncestorCache = QHash<QString, Ancestors>;

Ancestors ancestorsOf(const QString& folder, AncestorCache& cache) {
    if (const auto found = cache.constFind(folder); found != cache.cend())
        return *found;
    Ancestors ancestors;
    for (QString written = folder;;) {
        if (const auto identity = followedTo(written))
            ancestors.insert(*identity);
        const QString up = QFileInfo(written).path();
        if (up == written)
            break;
        written = up;
    }
    int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::optional<ObjectIdentity> last;
    while (fd >= 0) {
        const auto identity = ObjectIdentity::of(fd);
        if (!identity || identity == last)
            break;
        ancestors.insert(*identity);
        last = identity;
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
    }
    if (fd >= 0)
        ::close(fd);
    cache.insert(folder, ancestors);
    return ancestors;
}

// A path as written, as resolved, and by identity: what stands at it (not followed) and the folders above it.
struct Forms {
    QString written;
    QString real;
    std::optional<ObjectIdentity> self;
    bool isFolder = false;
    Ancestors ancestors; // shared with the cache's copy
};

struct Caches {
    FolderCache folders;
    AncestorCache ancestors;
};

Forms formsOf(const QString& path, Caches& cache) {
    Forms forms;
    forms.written = QDir::cleanPath(path);
    forms.real = resolved(path, cache.folders);
    forms.self = ObjectIdentity::at(forms.written);
    forms.isFolder = forms.self && forms.self->isFolder;
    forms.ancestors = ancestorsOf(QFileInfo(forms.written).path(), cache.ancestors);
    return forms;
}

// Either path form lying inside the other item's counts, and so does the folder standing at the outer path being
// one above the inner path, whichever path reaches it.
bool inside(const Forms& inner, const Forms& outer) {
    if (isInside(inner.written, outer.written) || isInside(inner.real, outer.real))
        return true;
    return outer.self && outer.isFolder && inner.self != outer.self && inner.ancestors.contains(*outer.self);
}

// The same object stands at both paths.
bool same(const Forms& one, const Forms& other) {
    return one.self && one.self == other.self;
}

// A folder item whose content is sealed in its container now: its placeholder stands at its path, or its entry
// says locked and no folder stands there (a folder there while locked is not the item's: the item's unlock would
// put its content beside it).
bool isLockedFolder(const ProtectedItem& folder) {
    if (OstrevelManager::isPlaceholder(folder.originalPath))
        return true;
    struct stat st {};
    return !folder.isMounted && !(PlatformPaths::lstatPath(folder.originalPath, st) && S_ISDIR(st.st_mode));
}

} // namespace

bool isInside(const QString& inner, const QString& outer) {
    const QString in = QDir::cleanPath(inner);
    const QString out = QDir::cleanPath(outer);
    if (out == QStringLiteral("/"))
        return in.size() > 1 && in.startsWith(out);
    return in.size() > out.size() + 1 && in.startsWith(out) && in.at(out.size()) == QLatin1Char('/');
}

std::optional<QString> protectRefusal(const QList<ProtectedItem>& items, const QString& path, bool isFolder) {
    Caches cache;
    const Forms candidate = formsOf(path, cache);
    const QString name = QFileInfo(candidate.written).fileName();
    for (const ProtectedItem& item : items) {
        const Forms listed = formsOf(item.originalPath, cache);
        // The item itself through another path (its own placeholder when locked).
        if (same(candidate, listed))
            return QStringLiteral("Item is already protected");
        if (item.isFolder && inside(candidate, listed))
            return QStringLiteral("%1 is inside the protected folder %2.")
                .arg(curlyQuoted(name), curlyQuoted(item.originalName));
        if (isFolder && inside(listed, candidate))
            return QStringLiteral("%1 holds the protected item %2.")
                .arg(curlyQuoted(name), curlyQuoted(item.originalName));
    }
    return std::nullopt;
}

std::optional<QString> operationRefusal(const QList<ProtectedItem>& items, const ProtectedItem& entry, bool locking,
                                        const QSet<QString>& claimed) {
    Caches cache;
    const Forms self = formsOf(entry.originalPath, cache);
    struct Partner {
        const ProtectedItem* item;
        bool around; // a folder item around the entry; else an item inside the entry
    };
    QList<Partner> partners;
    for (const ProtectedItem& item : items) {
        if (item.id == entry.id)
            continue;
        const Forms other = formsOf(item.originalPath, cache);
        if (item.isFolder && inside(self, other))
            partners.append({&item, true});
        else if (entry.isFolder && inside(other, self))
            partners.append({&item, false});
    }
    if (partners.isEmpty())
        return std::nullopt;

    // The outermost locked folder: the one to unlock first.
    const ProtectedItem* lockedAround = nullptr;
    for (const Partner& partner : std::as_const(partners)) {
        if (partner.around && isLockedFolder(*partner.item) &&
            (!lockedAround || isInside(lockedAround->originalPath, partner.item->originalPath)))
            lockedAround = partner.item;
    }
    if (lockedAround)
        return QStringLiteral("%1 is inside the locked folder %2.")
            .arg(curlyQuoted(entry.originalName), curlyQuoted(lockedAround->originalName));

    // An item and the folder item around it are worked on one at a time: an unlock placing plaintext inside a
    // folder that is being sealed would end up in its container.
    for (const Partner& partner : std::as_const(partners)) {
        if (claimed.contains(partner.item->id))
            return QStringLiteral("%1 is busy with another operation. Try again when it has finished.")
                .arg(curlyQuoted(partner.item->originalName));
    }

    if (locking) {
        for (const Partner& partner : std::as_const(partners)) {
            if (!partner.around && partner.item->isMounted && PlatformPaths::existsNoFollow(partner.item->originalPath))
                return QStringLiteral("%1 holds the unlocked item %2. Lock it first.")
                    .arg(curlyQuoted(entry.originalName), curlyQuoted(partner.item->originalName));
        }
    }
    return std::nullopt;
}

} // namespace NestedItems
