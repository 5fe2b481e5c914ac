#include "engine/NestedItems.h"

#include "engine/OstrevelManager.h"
#include "platform/PlatformPaths.h"
#include "platform/VisiblePath.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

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

// A path as written and as resolved: either form lying inside the other item's counts.
struct Forms {
    QString written;
    QString real;
};

Forms formsOf(const QString& path, FolderCache& cache) {
    return {QDir::cleanPath(path), resolved(path, cache)};
}

bool inside(const Forms& inner, const Forms& outer) {
    return isInside(inner.written, outer.written) || isInside(inner.real, outer.real);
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
    FolderCache cache;
    const Forms candidate = formsOf(path, cache);
    const QString name = QFileInfo(candidate.written).fileName();
    for (const ProtectedItem& item : items) {
        const Forms listed = formsOf(item.originalPath, cache);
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
    FolderCache cache;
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
