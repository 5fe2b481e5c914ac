/*
 * Walks folder trees through open descriptors, hands each entry to a callback and treats what lies
 * on another mount as out of bounds. One look at an entry gives its stat data and what the kernel
 * tells of its mount; a single rule judges from that, for the walk, for an item and for a lone
 * name alike. An item holds its parent folder and, when it is a folder itself, its own descriptor,
 * from which its walk starts. The walker lists a folder, visits its entries and goes down by
 * recursion, or in a parallel walk by queueing subfolders for its threads. Inside a walk, paths
 * serve for reporting while folders are opened by name from their parent's descriptor. Failures
 * are thrown or counted, as the options say.
 */
#include "platform/fs/ItemTree.h"

#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Older C library headers lack these; the values are the kernel's.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x1000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x2000
#endif

namespace ItemTree {

namespace {

QString pathIn(const QString& folder, const char* name) {
    return folder + QLatin1Char('/') + QFile::decodeName(name);
}

// A template so that the `requires` test depends on the type: in a plain function a missing field
// would be a compile error, and the branch not taken would still have to compile.
template <typename Statx> std::uint64_t mountIdOf(const Statx& stx) {
    // Headers older than the field keep its place as padding, which the kernel fills all the same.
    if constexpr (requires { stx.stx_mnt_id; })
        return stx.stx_mnt_id;
    else
        return stx.__statx_pad2[0];
}

// What one look at an entry tells.
struct Look {
    struct stat st {};
    ObjectIdentity object;
    // Empty when the kernel tells no mount id, so that unknown is not mistaken for an id of 0.
    std::optional<std::uint64_t> mountId;
    // Three states: root of a mount, not one, or (empty) not told. onOtherMount treats the last
    // two differently.
    std::optional<bool> mountRoot;
};

// Set once the kernel answers ENOSYS, so later looks go straight to fstatat. Relaxed order is
// enough: a thread that still reads false just makes one more failing call.
std::atomic<bool> statxMissing{false};

// Looks at `name` in `folderFd` (AT_EMPTY_PATH: the folder itself) without following a link. False with errno set.
bool look(int folderFd, const char* name, int flags, Look& out) {
    if (!statxMissing.load(std::memory_order_relaxed)) {
        struct statx stx {};
        if (::statx(folderFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &stx) == 0) {
            struct stat& st = out.st;
            // Put together as fstat reports it, because openFolder and Item::take compare this
            // number with the one fstat gives for the opened folder.
            st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
            st.st_ino = stx.stx_ino;
            st.st_mode = stx.stx_mode;
            st.st_nlink = stx.stx_nlink;
            st.st_uid = stx.stx_uid;
            st.st_gid = stx.stx_gid;
            st.st_rdev = makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
            st.st_size = off_t(stx.stx_size);
            st.st_blksize = blksize_t(stx.stx_blksize);
            st.st_blocks = blkcnt_t(stx.stx_blocks);
            st.st_atim = {stx.stx_atime.tv_sec, long(stx.stx_atime.tv_nsec)};
            st.st_mtim = {stx.stx_mtime.tv_sec, long(stx.stx_mtime.tv_nsec)};
            st.st_ctim = {stx.stx_ctime.tv_sec, long(stx.stx_ctime.tv_nsec)};
            out.object = ObjectIdentity::from(stx);
            // `out` is reused from entry to entry in a walk; without the reset, an entry whose
            // mount facts are not told would inherit those of the one before.
            out.mountId.reset();
            out.mountRoot.reset();
            // The mask says which fields the kernel filled in; a kernel that does not know mount
            // ids leaves the bit clear.
            if (stx.stx_mask & STATX_MNT_ID)
                out.mountId = mountIdOf(stx);
            // The attribute's own mask bit comes first: without it a clear attribute means "not
            // told", not "no mount root".
            if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                out.mountRoot = (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
            return true;
        }
        // ENOSYS alone means that the call is lacking. Other errors, such as ENOENT, are the
        // answer about the entry and go back to the caller.
        if (errno != ENOSYS)
            return false;
        statxMissing.store(true);
    }
    // The fallback tells nothing of mounts, so both facts stay empty and onOtherMount goes by the
    // device number.
    if (::fstatat(folderFd, name, &out.st, flags | AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    out.object = ObjectIdentity::fromStat(out.st);
    out.mountId.reset();
    out.mountRoot.reset();
    return true;
}

// The one rule for "another file system": the root of a mount, or on another mount than the item's. Only where
// the kernel tells neither, a folder of another device.
bool onOtherMount(const Look& entry, const MountRef& mount) {
    if (entry.mountRoot.value_or(false))
        return true;
    // Ids see what devices cannot: an entry with mount id 57 against the item's 29 is on another
    // mount, even if both have the same device number, as with a bind mount.
    if (entry.mountId && mount.id)
        return *entry.mountId != *mount.id;
    // Known here not to be a mount root. The device is deliberately not asked: a btrfs subvolume
    // has a device number of its own without being a mount.
    if (entry.mountRoot)
        return false;
    return S_ISDIR(entry.st.st_mode) && entry.st.st_dev != mount.device;
}

// Reads the names of an open folder (without "." and "..") with the kind readdir tells, from a description of their
// own so that each listing starts at the beginning; `each` returns false to stop. False with errno set.
template <typename Each> bool readNames(int folderFd, const Each& each) {
    const int raw = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0)
        return false;
    DIR* dir = ::fdopendir(raw);
    // fdopendir takes over the descriptor only when it succeeds, so on failure it is closed by
    // hand, with errno saved around the close.
    if (!dir) {
        const int error = errno;
        ::close(raw);
        errno = error;
        return false;
    }
    // Closed keeping the errno the listing left.
    const auto closeKeepingError = [](DIR* listing) {
        const int error = errno;
        ::closedir(listing);
        errno = error;
    };
    const std::unique_ptr<DIR, decltype(closeKeepingError)> closer(dir, closeKeepingError);
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared again before each further call, since `each` may have left a value in it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Passes over "." and ".." but not names that merely begin so: ".git" and "..a" are handed
        // on. A stop asked for by `each` counts as success.
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) && !each(name, entry->d_type))
            return true;
        errno = 0;
    }
    return errno == 0;
}

struct Listed {
    // A copy, because the text readdir returns does not outlast the listing.
    std::string name;
    unsigned char type;
};

// The names of an open folder, for a walk. False with errno set.
bool list(int folderFd, std::vector<Listed>& names) {
    // The names are gathered whole before any is visited, so the listing is closed by the time the
    // walk goes deeper, and a visitor that removes entries cannot disturb it.
    names.clear();
    return readNames(folderFd, [&](const char* name, unsigned char type) {
        names.push_back({name, type});
        return true;
    });
}

mode_t kindOf(unsigned char type) {
    switch (type) {
    case DT_REG:
        return S_IFREG;
    case DT_DIR:
        return S_IFDIR;
    case DT_LNK:
        return S_IFLNK;
    case DT_FIFO:
        return S_IFIFO;
    case DT_SOCK:
        return S_IFSOCK;
    case DT_CHR:
        return S_IFCHR;
    case DT_BLK:
        return S_IFBLK;
    default:
        // 0 stands for a kind that readdir did not tell (DT_UNKNOWN); callers then have to look at
        // the entry themselves.
        return 0;
    }
}

// A walk in progress: its options, and for a parallel walk the folders waiting for a thread.
class Walker {
public:
    Walker(const MountRef& mount, const Options& options, const Visit& visit, const Leave& leave)
        : m_mount(mount)
        , m_options(options)
        , m_visit(visit)
        , m_leave(leave) {}

    qint64 run(int topFd, const QString& shown, qint64 topTag) {
        // folder() closes the descriptor it is given, so it gets a duplicate and the caller's
        // `topFd` stays open.
        const int fd = ::fcntl(topFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw WalkError(WalkError::Kind::unreadable, shown, errno);
        if (!m_options.parallel) {
            folder(0, fd, shown, topTag, 1);
            return m_failures.load();
        }
        // Queued before any thread starts. A worker that found the queue empty and nobody busy
        // would take the walk for finished and leave.
        m_queue.push_back({fd, shown, topTag, 1});
        std::vector<std::thread> threads;
        try {
            // Starts at 1 because the calling thread works too, as number 0: with a threadCount of
            // 4, three threads are started. The number goes to the visitor, which can keep data
            // per thread by it.
            for (int i = 1; i < threadCount; ++i)
                threads.emplace_back([this, i] { work(i); });
        } catch (const std::system_error&) {
            // Fewer threads: those there are walk what the others would have.
        }
        work(0);
        for (std::thread& thread : threads)
            thread.join();
        // After a failure, folders may be left in the queue with their descriptors open. No lock
        // is needed, as the threads have been joined.
        for (const Job& job : m_queue)
            ::close(job.fd);
        m_queue.clear();
        // The threads' allocator arenas would otherwise keep the memory of their folder listings.
        if (!threads.empty())
            ::malloc_trim(0);
        // Passed on only now, after the join: the threads use this object and the caller's
        // callbacks, which must not go away under them.
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_failures.load();
    }

private:
    // Each queued folder holds an open descriptor, so this bounds how many wait open. When the
    // queue is full, the thread that found a folder walks it itself.
    static constexpr size_t maxQueued = 256;

    struct Job {
        // Owned by the job: folder() closes it once the job is taken, run() closes it if it never
        // is.
        int fd;
        QString shown;
        qint64 tag;
        int depth;
    };

    void work(int thread) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // An empty queue is not the end while another thread is busy, as that one may still
            // queue subfolders. With the queue empty and m_busy at 2 this waits; when both are
            // done and have queued nothing, m_busy is 0 and the walk is over.
            m_ready.wait(lock, [&] { return !m_queue.empty() || m_busy == 0 || m_failure; });
            if (m_failure || m_queue.empty())
                return;
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            // Raised under the same lock as the pop; otherwise another thread could see an empty
            // queue with nobody busy and leave too early.
            ++m_busy;
            lock.unlock();
            std::exception_ptr failure;
            // An exception that left a thread's function would end the program, so it is carried
            // to run() instead. The first failure is the one kept.
            try {
                folder(thread, job.fd, job.shown, job.tag, job.depth);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            --m_busy;
            if (failure && !m_failure)
                m_failure = failure;
            // Everyone is woken, since each waiting thread has to see the end for itself and
            // return.
            if (m_failure || (m_busy == 0 && m_queue.empty()))
                m_ready.notify_all();
        }
    }

    // A sequential walk needs no such check: there the exception itself unwinds the recursion.
    bool stopped() {
        if (!m_options.parallel)
            return false;
        std::lock_guard lock(m_mutex);
        return bool(m_failure);
    }

    // A failure at `path`: thrown, or counted and passed by.
    void failed(WalkError::Kind kind, const QString& path, int error) {
        // When this returns instead of throwing, the failure has been counted and the caller must
        // pass over the entry.
        if (m_options.stopAtFailures)
            throw WalkError(kind, path, error);
        m_failures.fetch_add(1);
    }

    // Sorts the names as decoded (their bytes break ties), each name decoded once, not at each comparison.
    static void sortByName(std::vector<Listed>& names) {
        std::vector<std::pair<QString, size_t>> keys;
        keys.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            keys.emplace_back(QFile::decodeName(names[i].name.c_str()), i);
        // The keys hold indexes into `names`, which must stay in place until the sort is done. For
        // "b", "a" the sorted keys are (a, 1), (b, 0), and the names are then moved out in that
        // order. The tie rule keeps the order fixed when different bytes decode to the same text.
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : names[a.second].name < names[b.second].name;
        });
        std::vector<Listed> ordered;
        ordered.reserve(names.size());
        for (const auto& key : keys)
            ordered.push_back(std::move(names[key.second]));
        names = std::move(ordered);
    }

    // The folder `name` in the folder open as `fd`, opened as the object `seen` found there; none (the failure
    // counted or thrown) when it cannot be opened or another object stands there now.
    UniqueFd openFolder(int fd, const char* name, const Look& seen, const QString& shown) {
        // O_NOFOLLOW makes the open fail if a link has taken the folder's place since it was
        // looked at.
        const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            failed(WalkError::Kind::unreadable, pathIn(shown, name), errno);
            return UniqueFd();
        }
        UniqueFd childCloser(child);
        struct stat opened {};
        if (::fstat(child, &opened) != 0) {
            failed(WalkError::Kind::unreadable, pathIn(shown, name), errno);
            return UniqueFd();
        }
        // The mount test and the stat data given to the visitor were made on `seen`, so they hold
        // for the opened folder only if device and inode still match.
        if (opened.st_dev != seen.st.st_dev || opened.st_ino != seen.st.st_ino) {
            failed(WalkError::Kind::changed, pathIn(shown, name), 0);
            return UniqueFd();
        }
        return childCloser;
    }

    // Walks the folder open as `fd` (taken, closed here).
    void folder(int thread, int fd, const QString& shown, qint64 tag, int depth) {
        UniqueFd closer(fd);
        std::vector<Listed> names;
        if (!list(fd, names)) {
            failed(WalkError::Kind::unreadable, shown, errno);
            return;
        }
        if (m_options.sorted)
            sortByName(names);
        // One Entry serves the whole folder. It points to `shown` and to the strings in `names`,
        // so what a callback wants to keep of it must be copied.
        Entry entry;
        entry.folderFd = fd;
        entry.folder = &shown;
        entry.tag = tag;
        entry.depth = depth;
        Look seen;
        for (const Listed& listed : names) {
            entry.name = listed.name.c_str();
            entry.opened = -1;
            const unsigned char type = listed.type;
            const bool known = type != DT_UNKNOWN;
            // The cheap way: where readdir tells the kind and files need no look, the visitor gets
            // the kind alone, without size, owner or identity. The mount test is left out for
            // these entries too.
            if (!m_options.lookAtFiles && known && type != DT_DIR) {
                entry.st = {};
                entry.st.st_mode = kindOf(type);
                entry.object = {};
                m_visit(thread, entry);
                continue;
            }
            if (!look(fd, entry.name, 0, seen)) {
                if (errno == ENOENT && !m_options.stopAtFailures)
                    continue; // gone meanwhile: nothing to do with it
                failed(WalkError::Kind::unreadable, pathIn(shown, entry.name), errno);
                continue;
            }
            entry.st = seen.st;
            entry.object = seen.object;
            // Tested before the folder is opened or visited. A mount either ends the walk,
            // whatever stopAtFailures says, or is counted as a failure and passed by.
            if (onOtherMount(seen, m_mount)) {
                if (m_options.stopAtMounts)
                    throw WalkError(WalkError::Kind::otherFileSystem, pathIn(shown, entry.name), EXDEV);
                m_failures.fetch_add(1);
                continue;
            }
            if (!S_ISDIR(seen.st.st_mode)) {
                m_visit(thread, entry);
                continue;
            }
            UniqueFd childCloser = openFolder(fd, entry.name, seen, shown);
            if (childCloser.get() < 0)
                continue;
            entry.opened = childCloser.get();
            // The visitor's answer for a folder is the tag its own entries will carry; a negative
            // one keeps the walk out of it. The descriptor in `opened` is lent for this call only.
            const qint64 childTag = m_visit(thread, entry);
            entry.opened = -1;
            if (childTag < 0)
                continue;
            const QString childShown = pathIn(shown, entry.name);
            if (m_options.parallel) {
                std::lock_guard lock(m_mutex);
                if (m_failure)
                    return;
                if (m_queue.size() < maxQueued) {
                    m_queue.push_back({childCloser.get(), childShown, childTag, depth + 1});
                    // Released only after push_back, so that if that throws the descriptor is
                    // still closed here.
                    childCloser.release();
                    m_ready.notify_one();
                    continue;
                }
            }
            // Reached in a sequential walk, or when the queue is full. folder() takes over the
            // descriptor.
            const int taken = childCloser.release();
            folder(thread, taken, childShown, childTag, depth + 1);
            if (stopped())
                return;
            // In a sequential walk everything under the folder has been visited by now, so its
            // visitor can finish it off here. A folder handed to the queue does not get this call.
            if (m_leave)
                m_leave(entry);
        }
    }

    // These refer to the arguments of ItemTree::walk, which outlive the walker because it is a
    // local there and its threads are joined before run() returns.
    const MountRef& m_mount;
    const Options& m_options;
    const Visit& m_visit;
    const Leave& m_leave;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_queue;
    // Jobs taken and not yet finished. Like the queue it is guarded by m_mutex while threads run.
    int m_busy = 0;
    std::exception_ptr m_failure;
    // Atomic because the threads count failures without holding the mutex.
    std::atomic<qint64> m_failures{0};
};

} // namespace

MountRef MountRef::of(int folderFd, const QString& shown) {
    Look seen;
    // An empty name with AT_EMPTY_PATH asks about the open folder itself, with no path to be
    // resolved again.
    if (!look(folderFd, "", AT_EMPTY_PATH, seen))
        throw WalkError(WalkError::Kind::unreadable, shown, errno);
    return {seen.mountId, seen.st.st_dev};
}

bool isOtherMount(int folderFd, const char* name, const MountRef& mount, const QString& shown) {
    Look seen;
    // An empty `name` means the folder open as `folderFd`.
    if (!look(folderFd, name, *name ? 0 : AT_EMPTY_PATH, seen))
        throw WalkError(WalkError::Kind::unreadable, shown, errno);
    if (onOtherMount(seen, mount))
        return true;
    // A folder that is its own mount's root shows it where the kernel tells no mount id.
    if (!seen.mountId && !seen.mountRoot && S_ISDIR(seen.st.st_mode)) {
        const int opened = ::openat(folderFd, *name ? name : ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened >= 0) {
            UniqueFd closer(opened);
            struct stat up {};
            // At the root of a mount ".." leads out of it: a folder on device 8:17 whose ".." is
            // on 8:2 is such a root. At the very top ".." is the folder itself, hence the test for
            // an equal inode.
            if (::fstatat(opened, "..", &up, 0) == 0 && (up.st_dev != seen.st.st_dev || up.st_ino == seen.st.st_ino))
                return true;
        }
    }
    return false;
}

bool list(int folderFd, const ListVisit& each) {
    return readNames(folderFd, [&](const char* name, unsigned char type) {
        mode_t kind = kindOf(type);
        // The file system did not tell the kind, so the entry is looked at. If that fails for a
        // reason other than its being gone, `each` gets 0 as the kind.
        if (kind == 0) {
            struct stat st {};
            if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                kind = st.st_mode & S_IFMT;
            else if (errno == ENOENT)
                return true; // gone meanwhile
        }
        return each(name, kind);
    });
}

bool list(const QString& folder, const ListVisit& each) {
    const UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && list(fd.get(), each);
}

// Built on demand, so a visitor that needs no path pays nothing. It works only during the
// callback, while the folder's listing exists.
QString Entry::path() const {
    return pathIn(*folder, name);
}

// The errno text goes into the message of a reading failure only; a mount and a change have
// wording of their own, with the number merely kept.
WalkError::WalkError(Kind kind, const QString& path, int error)
    : PlatformError(
          kind == Kind::otherFileSystem ? QStringLiteral("%1 is a mount point").arg(VisiblePath::quoted(path))
          : kind == Kind::changed
              ? QStringLiteral("%1 changed while it was read").arg(VisiblePath::quoted(path))
              : PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(VisiblePath::quoted(path)), error)
                    .message())
    , m_kind(kind)
    , m_path(path)
    , m_error(error) {}

// The top folder itself is not visited, just what is in it. Returns how many entries were passed
// by as failures or mounts.
qint64 walk(int topFd, const QString& shown, const MountRef& mount, const Options& options, const Visit& visit,
            const Leave& leave, qint64 topTag) {
    Walker walker(mount, options, visit, leave);
    return walker.run(topFd, shown, topTag);
}

Item::Item(const QString& path)
    : m_path(path) {
    // Cleaned first so that a trailing slash does no harm: "/a/b/" gives the parent "/a" and the
    // name "b", not an empty name. "/" has no name at all, and take() refuses it with ENOENT.
    const QFileInfo info(QDir::cleanPath(path));
    // Only a reference: a folder that may be searched but not listed still holds items.
    m_parentFd = ::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Where a file stands in place of the parent folder, nothing can exist at `path`, so it is
    // reported as a missing item.
    if (m_parentFd < 0)
        throw WalkError(WalkError::Kind::unreadable, path, errno == ENOTDIR ? ENOENT : errno);
    take(QFile::encodeName(info.fileName()));
}

Item::Item(int parentFd, const QByteArray& name, const QString& path)
    : m_path(path) {
    m_parentFd = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    if (m_parentFd < 0)
        throw WalkError(WalkError::Kind::unreadable, path, errno);
    take(name);
}

// Each way out by an exception closes the descriptors by hand: this runs inside a constructor, and
// the destructor does not run for an object whose constructor threw.
void Item::take(const QByteArray& name) {
    const QString& path = m_path;
    Look seen;
    if (name.isEmpty() || !look(m_parentFd, name.constData(), 0, seen)) {
        const int error = name.isEmpty() ? ENOENT : errno;
        ::close(m_parentFd);
        throw WalkError(WalkError::Kind::unreadable, path, error);
    }
    try {
        // The reference is the parent's mount, not the item's, so that an item which is itself the
        // root of a mount stands out against it.
        m_mount = MountRef::of(m_parentFd, QFileInfo(QDir::cleanPath(path)).path());
    } catch (...) {
        ::close(m_parentFd);
        throw;
    }
    m_st = seen.st;
    m_object = seen.object;
    m_mountPoint = onOtherMount(seen, m_mount);
    if (!S_ISDIR(m_st.st_mode))
        return;
    m_fd = ::openat(m_parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    const bool same =
        m_fd >= 0 && ::fstat(m_fd, &opened) == 0 && opened.st_dev == m_st.st_dev && opened.st_ino == m_st.st_ino;
    if (!same) {
        // errno still belongs to the openat here, since fstat is not reached when that failed.
        // With the folder open, 0 marks it as another object than the one looked at.
        const int error = m_fd < 0 ? errno : 0;
        if (m_fd >= 0)
            ::close(m_fd);
        ::close(m_parentFd);
        throw WalkError(error ? WalkError::Kind::unreadable : WalkError::Kind::changed, path, error);
    }
    // A folder that is its own mount's root shows it here too where the kernel tells no mount id.
    if (!m_mount.id && !seen.mountRoot) {
        struct stat up {};
        if (::fstatat(m_fd, "..", &up, 0) == 0 && (up.st_dev != m_st.st_dev || up.st_ino == m_st.st_ino))
            m_mountPoint = true;
    }
}

Item::~Item() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_parentFd >= 0)
        ::close(m_parentFd);
}

qint64 Item::walk(const Options& options, const Visit& visit, const Leave& leave, qint64 topTag) const {
    // An item that is not a folder has no descriptor of its own and nothing beneath it. The item
    // itself is not passed to the visitor in either case.
    if (m_fd < 0)
        return 0;
    return ItemTree::walk(m_fd, m_path, m_mount, options, visit, leave, topTag);
}

// Gives the first mount met, not a list. No value also comes back when the item cannot be opened,
// so it does not prove that there is none.
std::optional<QString> mountIn(const QString& path) {
    std::optional<Item> item;
    try {
        item.emplace(path);
    } catch (const WalkError&) {
        return std::nullopt;
    }
    if (item->isMountPoint())
        return QDir::cleanPath(path);
    Options options;
    // Needed for mounts on single files: otherwise files whose kind readdir tells would go by
    // without the mount test.
    options.lookAtFiles = true;
    // A folder that cannot be read is passed over, so the search goes on in the rest of the tree.
    options.stopAtFailures = false;
    try {
        // The tag 0 is not negative, so the walk goes down into each folder it can open. The
        // result comes by way of the exception, whose path is the mount.
        item->walk(options, [](int, const Entry&) { return qint64(0); });
    } catch (const WalkError& error) {
        if (error.kind() == WalkError::Kind::otherFileSystem)
            return error.path();
    }
    return std::nullopt;
}

QString mountRefusalText(const QString& verb, const QString& done, const QString& path, const QString& mount) {
    const QString where = QStringLiteral(", where a drive, a network share or a bind mount is mounted");
    // Compared as text, so `path` should be in the cleaned form that mountIn returns: "/a/b/"
    // against "/a/b" would be worded as holding a mount point instead of being one.
    const QString reason = mount == path
                               ? QStringLiteral("it is a mount point") + where
                               : QStringLiteral("it holds a mount point (%1)").arg(VisiblePath::shown(mount)) + where;
    // The arguments go in with one arg() call, which replaces in a single pass: a "%1" inside a
    // folder's name stays as it is. With "delete" and "deleted" the text begins "Cobaltwren will
    // not delete" and ends "Nothing was deleted."
    return QStringLiteral("Cobaltwren will not %1 %2: %3. Nothing was %4.")
        .arg(verb, VisiblePath::quoted(path), reason, done);
}

} // namespace ItemTree
