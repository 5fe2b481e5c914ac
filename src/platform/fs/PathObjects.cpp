/*
 * Walks a path from the root to its item one descriptor at a time, stamping each object passed, so
 * that two walks can be compared to tell whether the path still leads to the same things. at()
 * does the walk, and atEach(), shownAt() and standStillOrItemGone() build on it. beside() reuses
 * the folder descriptor already held instead of walking again. A walk that stops early still
 * returns what it gathered, and that partial result takes part in comparisons.
 */
#include "platform/fs/PathObjects.h"

#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <utility>

namespace {

// The stamp of the object open at `fd`.
std::optional<PathObjects::Stamp> stampOf(int fd) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME | STATX_MNT_ID, &stx) != 0)
        return std::nullopt;
    PathObjects::Stamp stamp;
    stamp.object = ObjectIdentity::from(stx);
    // Where the kernel reports no mount id, mount stays 0 and two such stamps are told apart by
    // their object alone.
    if (stx.stx_mask & STATX_MNT_ID)
        stamp.mount = stx.stx_mnt_id;
    return stamp;
}

} // namespace

PathObjects PathObjects::at(const QString& path) {
    PathObjects objects;
    objects.m_path = path;
    objects.m_resolved = path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A path without a slash, or the root itself, has no parent to walk: no stamps, and
    // parentFolder() gives -1.
    if (slash < 0 || path == QLatin1String("/"))
        return objects;
    const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));

    // The folders as an act on the path would pass them: links followed. Each is then opened one step at a time,
    // none followed, so that every stamp is of the folder on the resolved way.
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(parent).constData(), buffer))
        return objects;
    const QByteArray resolvedParent(buffer);
    // Under the root the slash is already there: "/" and "a" give "/a", where the general form
    // would give "//a".
    objects.m_resolved =
        QFile::decodeName(resolvedParent == "/" ? QByteArray("/") + name : QByteArray(resolvedParent + '/' + name));
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return objects;
    const auto rootStamp = stampOf(folder.get());
    if (!rootStamp)
        return objects;
    objects.m_folders.append(*rootStamp);
    // "/home/u" splits into "", "home" and "u"; the empty step is skipped because the root is
    // stamped already.
    for (const QByteArray& step : resolvedParent.split('/')) {
        if (step.isEmpty())
            continue;
        // A folder replaced by a symbolic link since realpath() fails to open here, which ends the
        // walk.
        const int next = ::openat(folder.get(), step.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return objects;
        folder.reset(next);
        const auto stamp = stampOf(folder.get());
        if (!stamp)
            return objects;
        objects.m_folders.append(*stamp);
    }
    const UniqueFd item(::openat(folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (item.get() >= 0)
        objects.m_item = stampOf(item.get());
    // Reached only when every folder was opened and stamped, even if the item is missing; each
    // earlier return leaves parentFolder() at -1.
    objects.m_parent = std::make_shared<const UniqueFd>(std::move(folder));
    return objects;
}

QList<PathObjects> PathObjects::atEach(const QStringList& paths) {
    QList<PathObjects> objects;
    objects.reserve(paths.size());
    for (const QString& path : paths)
        objects.append(at(path));
    return objects;
}

PathObjects PathObjects::shownAt(const std::optional<PathObjects>& shown, const QString& path) {
    return shown && shown->path() == path ? *shown : at(path);
}

PathObjects PathObjects::beside(const QByteArray& name) const {
    PathObjects objects = *this;
    const QString shownName = QFile::decodeName(name);
    const auto withName = [&](const QString& path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return path.left(slash + 1) + shownName;
    };
    objects.m_path = withName(m_path);
    objects.m_resolved = withName(m_resolved);
    // The copy still carries the stamp of the original item, which must not pass for that of
    // `name`.
    objects.m_item.reset();
    if (m_parent) {
        const UniqueFd item(::openat(m_parent->get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (item.get() >= 0)
            objects.m_item = stampOf(item.get());
    }
    return objects;
}

bool PathObjects::standStillOrItemGone() const {
    const PathObjects now = at(m_path);
    return now == *this || (!now.m_item && now.m_resolved == m_resolved && now.m_folders == m_folders);
}

QByteArray PathObjects::itemName() const {
    return QFile::encodeName(m_path.section(QLatin1Char('/'), -1));
}

int PathObjects::parentFolder() const {
    return m_parent ? m_parent->get() : -1;
}

bool PathObjects::isItem(int fd) const {
    // Without the first test, an empty m_item would equal the empty result of a failed stampOf().
    return m_item && stampOf(fd) == m_item;
}

QString PathObjects::changedText() const {
    return VisiblePath::quoted(m_path.section(QLatin1Char('/'), -1)) +
           QStringLiteral(" changed after you were asked. Nothing was done.");
}
