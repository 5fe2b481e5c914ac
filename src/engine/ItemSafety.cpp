#include "engine/ItemSafety.h"

#include "engine/OstrevelError.h"
#include "platform/PlatformPaths.h"
#include "platform/VisiblePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <system_error>
#include <thread>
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

struct TreeWalk {
    Identity& identity;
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

// Walks a folder's tree on a few threads: a walk of a large tree waits mostly on the file system, one entry at a time.
// Each thread notes into a walk of its own; the sums and the newest times are merged at the end, so the result is
// the one a single walk gives. Folders go to the threads as descriptors, at most maxQueued waiting; the others are
// walked by the thread that found them. The first failure ends the walk and is thrown.
class ParallelWalk {
public:
    explicit ParallelWalk(TreeWalk& tree)
        : m_tree(tree) {}

    // Walks below the folder open as `fd` (taken) without following links.
    void run(int fd, const QString& shown) {
        m_queue.push_back({fd, shown});
        std::vector<Identity> identities(threadCount);
        std::vector<TreeWalk> parts;
        parts.reserve(threadCount);
        for (Identity& identity : identities)
            parts.push_back(TreeWalk{identity, {}});
        std::vector<std::thread> threads;
        try {
            for (int i = 1; i < threadCount; ++i)
                threads.emplace_back([this, &parts, i] { work(parts[size_t(i)]); });
        } catch (const std::system_error&) {
            // Fewer threads: this one walks what the others do not.
        }
        work(parts[0]);
        for (std::thread& thread : threads)
            thread.join();
        for (const Job& job : m_queue)
            ::close(job.fd);
        if (m_failure)
            std::rethrow_exception(m_failure);
        for (const TreeWalk& part : parts)
            m_tree.merge(part);
        // The threads' allocator arenas would otherwise keep the memory of their folder listings.
        if (!threads.empty())
            ::malloc_trim(0);
    }

private:
    static constexpr int threadCount = 8;
    static constexpr size_t maxQueued = 256;

    struct Job {
        int fd;
        QString shown;
    };

    void work(TreeWalk& mine) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [&] { return !m_queue.empty() || m_busy == 0 || m_failure; });
            if (m_failure || m_queue.empty())
                return;
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_busy;
            lock.unlock();
            std::exception_ptr failure;
            try {
                walk(mine, job.fd, job.shown);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            --m_busy;
            if (failure && !m_failure)
                m_failure = failure;
            if (m_failure || (m_busy == 0 && m_queue.empty()))
                m_ready.notify_all();
        }
    }

    // Walks the folder open as `fd` (closed here).
    void walk(TreeWalk& mine, int fd, const QString& shown) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(quoted(shown)), errno);
        }
        struct Closer {
            DIR* d;
            ~Closer() { ::closedir(d); }
        } closer{dir};
        const auto childOf = [&](const char* name) { return shown + QLatin1Char('/') + QFile::decodeName(name); };
        while (dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(quoted(childOf(name))), errno);
            mine.note(st);
            if (!S_ISDIR(st.st_mode))
                continue;
            const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(quoted(childOf(name))), errno);
            {
                std::lock_guard lock(m_mutex);
                if (m_failure) {
                    ::close(sub);
                    return;
                }
                if (m_queue.size() < maxQueued) {
                    m_queue.push_back({sub, childOf(name)});
                    m_ready.notify_one();
                    continue;
                }
            }
            walk(mine, sub, childOf(name));
        }
    }

    TreeWalk& m_tree;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_queue;
    int m_busy = 0;
    std::exception_ptr m_failure;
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

// The identity of the object `st` describes at `path`; a folder's tree is walked without following links. With
// `checkLinks`, a file with hard links outside the item is refused.
Identity identityOf(const QString& path, const struct stat& st, bool isFolder, bool checkLinks) {
    Identity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.modified = st.st_mtim;
    identity.changed = st.st_ctim;
    identity.bytes = st.st_size;
    struct statx stx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) == 0 &&
        (stx.stx_mask & STATX_BTIME)) {
        identity.born = {stx.stx_btime.tv_sec, long(stx.stx_btime.tv_nsec)};
        identity.hasBirth = true;
    }
    if (!isFolder)
        return identity;
    identity.bytes = 0;

    TreeWalk tree{identity, {}};
    tree.note(st, false);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(quoted(path)), errno);
    ParallelWalk(tree).run(fd, path);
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

} // namespace

Identity capture(const QString& path, bool isFolder, const QString& name) {
    struct stat st {};
    if (!PlatformPaths::lstatPath(path, st))
        throw OstrevelError::itemNotFound();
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
    return identityOf(path, st, isFolder, true);
}

bool sealedStillMatches(const QString& movedPath, bool isFolder, const Identity& sealed) {
    struct stat st {};
    if (!PlatformPaths::lstatPath(movedPath, st) || (isFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))
        return false;
    Identity now;
    try {
        now = identityOf(movedPath, st, isFolder, false);
    } catch (const AppError&) {
        return false;
    }
    return now.device == sealed.device && now.inode == sealed.inode && now.size == sealed.size &&
           same(now.modified, sealed.modified) && now.hasBirth == sealed.hasBirth &&
           (!now.hasBirth || same(now.born, sealed.born)) && now.entries == sealed.entries &&
           same(now.newestBelow, sealed.newestBelow);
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

void checkUnchanged(const QString& path, bool isFolder, const QString& name, const Identity& before,
                    const QString& doing) {
    if (capture(path, isFolder, name) == before)
        return;
    throw OstrevelError::accessDenied(
        QStringLiteral("%1 changed while it was being %2, so Cobaltwren left it as it is. Try again.")
            .arg(quoted(name), doing));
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
