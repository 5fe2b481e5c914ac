#include "platform/OpenFileHolders.h"

#include "platform/ItemTree.h"
#include "platform/UniqueFd.h"
#include "platform/VisiblePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

struct FileKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileKey& other) const { return dev == other.dev && ino == other.ino; }
};

size_t qHash(const FileKey& key, size_t seed = 0) {
    return qHashMulti(seed, quint64(key.dev), quint64(key.ino));
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

Dir openDir(int parent, const char* name) {
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd.get());
    if (dir)
        fd.release(); // the DIR stream closes it now
    return Dir(dir);
}

bool isNumber(const char* name) {
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// A small /proc text file, whole (they are generated at read and never large).
QByteArray readSmall(int dirFd, const char* name) {
    UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return {};
    char buffer[4096];
    QByteArray text;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, got);
        if (text.size() > 65536)
            break;
    }
    return text;
}

// Whether fdinfo's "flags:" (octal) opens for writing.
bool opensForWriting(const QByteArray& fdinfo) {
    for (const QByteArray& line : fdinfo.split('\n')) {
        if (!line.startsWith("flags:"))
            continue;
        bool ok = false;
        const unsigned long flags = line.mid(6).trimmed().toULong(&ok, 8);
        if (!ok)
            return false;
        const unsigned long mode = flags & O_ACCMODE;
        return mode == O_WRONLY || mode == O_RDWR;
    }
    return false;
}

// Every regular file that another process of ours holds open for writing, with the first such process.
QHash<FileKey, pid_t> filesOpenForWriting() {
    QHash<FileKey, pid_t> held;
    const Dir proc(::opendir("/proc"));
    if (!proc)
        return held;
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isNumber(entry->d_name))
            continue;
        const pid_t pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
        if (pid == self)
            continue;
        const int procFd = ::dirfd(proc.get());
        UniqueFd process(::openat(procFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (process.get() < 0)
            continue;
        struct stat owner {};
        if (user != 0 && (::fstat(process.get(), &owner) != 0 || owner.st_uid != user))
            continue;
        const Dir fds = openDir(process.get(), "fd");
        UniqueFd fdinfo(::openat(process.get(), "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fds || fdinfo.get() < 0)
            continue; // gone, or not ours to read
        while (const dirent* fdEntry = ::readdir(fds.get())) {
            if (!isNumber(fdEntry->d_name))
                continue;
            struct stat target {};
            // Follows the descriptor's link to the open object itself, even when its name is gone.
            if (::fstatat(::dirfd(fds.get()), fdEntry->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode))
                continue;
            const FileKey key{target.st_dev, target.st_ino};
            if (held.contains(key))
                continue;
            if (opensForWriting(readSmall(fdinfo.get(), fdEntry->d_name)))
                held.insert(key, pid);
        }
    }
    return held;
}

QString programOf(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

} // namespace

namespace {

using OpenFileHolders::Writer;

// Every regular file that this process holds open for writing (its own descriptors never stand in the way).
QSet<FileKey> ownFilesOpenForWriting() {
    QSet<FileKey> own;
    const Dir fds(::opendir("/proc/self/fd"));
    UniqueFd fdinfo(::open("/proc/self/fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds || fdinfo.get() < 0)
        return own;
    while (const dirent* fdEntry = ::readdir(fds.get())) {
        if (!isNumber(fdEntry->d_name))
            continue;
        struct stat target {};
        if (::fstatat(::dirfd(fds.get()), fdEntry->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode))
            continue;
        if (opensForWriting(readSmall(fdinfo.get(), fdEntry->d_name)))
            own.insert(FileKey{target.st_dev, target.st_ino});
    }
    return own;
}

// Left to the rest of the process out of the open-file limit, beyond the descriptors it has open already.
constexpr long reservedDescriptors = 2048;

// How many leases may be held at once: half of what the open-file limit leaves, so that the removal that follows
// a lock and the archive's tar still have theirs.
long leaseBudget() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const long usable = limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(limit.rlim_cur);
    long open = 0;
    if (const Dir fds{::opendir("/proc/self/fd")}) {
        while (const dirent* entry = ::readdir(fds.get()))
            open += entry->d_name[0] != '.';
    }
    return std::clamp((usable - open - reservedDescriptors) / 2, 0L, 65536L);
}

// The outcome of asking the kernel for a read lease on one file.
enum class Lease { taken, writer, unknown };

// Opens `name` in `folderFd` read-only and asks for a read lease: refused (EAGAIN) while any process of any user in
// any namespace holds the file open for writing, a shared writable mapping or a descriptor in flight included.
// `fd` keeps the descriptor with the lease when taken. A file of another owner (without CAP_LEASE) or on a file
// system without leases (NFS, FUSE) tells nothing: unknown.
Lease askLease(int folderFd, const char* name, int& fd) {
    fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Lease::unknown;
    // A broken lease signals its owner, SIGIO by default, whose default action ends the process: a signal that is
    // ignored unless handled, and then no owner at all. Breaks are seen by asking (F_GETLEASE).
    ::fcntl(fd, F_SETSIG, SIGURG);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETOWN, 0);
        return Lease::taken;
    }
    const int error = errno;
    ::close(fd);
    fd = -1;
    return error == EAGAIN ? Lease::writer : Lease::unknown;
}

void letGo(int fd) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
}

// What a look through the item's files found.
struct Scan {
    bool writerSeen = false;                   // the kernel refused a lease: someone writes
    QSet<FileKey> refused;                     // the files whose lease was refused
    QSet<FileKey> unknown;                     // the files the kernel could not be asked about
    std::vector<std::pair<int, QString>> held; // leases kept, with the file's path
};

// Asks for a lease on every regular file of the item at `path` (links not followed, mounts inside passed by),
// keeping at most `keep` of them. Stops at the first file with a writer.
Scan scanItem(const QString& path, long keep) {
    Scan scan;
    std::optional<ItemTree::Item> item;
    try {
        item.emplace(path);
    } catch (const ItemTree::WalkError&) {
        return scan;
    }
    std::mutex mutex;
    std::atomic<long> room{keep};
    std::atomic<bool> writerFound{false};
    const auto visitFile = [&](int folderFd, const char* name, const struct stat& st, const auto& shown) {
        int fd = -1;
        const FileKey key{st.st_dev, st.st_ino};
        switch (askLease(folderFd, name, fd)) {
        case Lease::taken:
            if (room.fetch_sub(1) > 0) {
                std::lock_guard lock(mutex);
                scan.held.emplace_back(fd, shown());
            } else {
                letGo(fd);
            }
            break;
        case Lease::writer: {
            std::lock_guard lock(mutex);
            scan.writerSeen = true;
            scan.refused.insert(key);
            writerFound.store(true);
            break;
        }
        case Lease::unknown: {
            std::lock_guard lock(mutex);
            scan.unknown.insert(key);
            break;
        }
        }
    };
    if (S_ISREG(item->st().st_mode)) {
        const QFileInfo info(QDir::cleanPath(path));
        visitFile(item->parentFd(), QFile::encodeName(info.fileName()).constData(), item->st(), [&] { return path; });
        return scan;
    }
    if (!item->isFolder())
        return scan;
    struct Found {};
    ItemTree::Options options;
    options.stopAtMounts = false;
    options.stopAtFailures = false;
    try {
        item->walk(options, [&](int, const ItemTree::Entry& entry) {
            if (S_ISREG(entry.st.st_mode)) {
                visitFile(entry.folderFd, entry.name, entry.st, [&] { return entry.path(); });
                if (writerFound.load())
                    throw Found{};
            }
            return qint64(0);
        });
    } catch (const Found&) {
    } catch (const ItemTree::WalkError&) {
    }
    return scan;
}

// Who writes to one of `files`, as /proc shows it; our own process does not count.
std::optional<Writer> writerAmong(const QSet<FileKey>& files, bool kernelSaysSo) {
    if (files.isEmpty())
        return std::nullopt;
    const QHash<FileKey, pid_t> held = filesOpenForWriting();
    for (const FileKey& key : files) {
        if (const auto found = held.constFind(key); found != held.cend()) {
            QString program = programOf(*found);
            if (program.isEmpty())
                program = QStringLiteral("another program");
            return Writer{*found, program};
        }
    }
    if (!kernelSaysSo)
        return std::nullopt;
    // The kernel knows of a writer that /proc does not show (another user, a program that is not dumpable, a shared
    // mapping, a descriptor in flight, another namespace), unless it is this process itself.
    const QSet<FileKey> own = ownFilesOpenForWriting();
    for (const FileKey& key : files) {
        if (!own.contains(key))
            return Writer{0, QStringLiteral("another program")};
    }
    return std::nullopt;
}

// The writer a scan found, or of the files the kernel could not be asked about.
std::optional<Writer> writerOf(const Scan& scan) {
    if (scan.writerSeen) {
        if (auto writer = writerAmong(scan.refused, true))
            return writer;
    }
    return writerAmong(scan.unknown, false);
}

} // namespace

namespace OpenFileHolders {

std::optional<Writer> writerOf(const QString& path) {
    return ::writerOf(scanItem(path, 0));
}

WriteGuard::WriteGuard(const QString& path, const QString& itemName)
    : m_path(path) {
    Scan scan = scanItem(path, leaseBudget());
    m_leases = std::move(scan.held);
    scan.held.clear();
    if (const auto writer = ::writerOf(scan)) {
        release();
        throw HeldOpenError(itemName, writer->program);
    }
    if (m_leases.empty())
        return;
    // A writer's open waits until the lease is let go (up to the kernel's lease-break-time): a broken lease is
    // looked for a few times a second and then every lease goes at once.
    try {
        m_watcher = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // Looked for at the lock's own steps only.
    }
}

WriteGuard::~WriteGuard() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
    release();
}

void WriteGuard::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping && !m_leases.empty()) {
        m_wake.wait_for(lock, std::chrono::milliseconds(200));
        if (!m_stopping && pollLocked())
            return;
    }
}

bool WriteGuard::pollLocked() {
    if (m_broken)
        return true;
    for (auto& [fd, shown] : m_leases) {
        // A writer's open in progress, or one that waited the break out: the lease is no longer a read lease.
        if (fd >= 0 && ::fcntl(fd, F_GETLEASE) != F_RDLCK) {
            m_broken = true;
            m_brokenPath = shown;
            break;
        }
    }
    if (m_broken)
        releaseLocked(); // the writer waits for the leases to go; nothing more is to be learnt from the others
    return m_broken;
}

bool WriteGuard::broken() {
    std::lock_guard lock(m_mutex);
    return pollLocked();
}

std::optional<QString> WriteGuard::writerProgram() const {
    if (m_brokenPath.isEmpty())
        return std::nullopt;
    struct stat st {};
    if (::lstat(QFile::encodeName(m_brokenPath).constData(), &st) != 0)
        return std::nullopt;
    if (const auto writer = writerAmong({FileKey{st.st_dev, st.st_ino}}, false))
        return writer->program;
    // Still held for writing by someone /proc does not show.
    int fd = -1;
    if (askLease(AT_FDCWD, QFile::encodeName(m_brokenPath).constData(), fd) == Lease::writer)
        return QStringLiteral("another program");
    if (fd >= 0)
        letGo(fd);
    return std::nullopt;
}

void WriteGuard::release() {
    std::lock_guard lock(m_mutex);
    releaseLocked();
}

void WriteGuard::releaseLocked() {
    for (auto& [fd, shown] : m_leases) {
        if (fd >= 0)
            letGo(std::exchange(fd, -1));
    }
    m_leases.clear();
}

} // namespace OpenFileHolders

HeldOpenError::HeldOpenError(const QString& itemName, const QString& program)
    : AppError(QStringLiteral("\u201c%1\u201d is open in %2. Close it, then lock again.")
                   .arg(VisiblePath::escaped(itemName), program))
    , m_itemName(itemName)
    , m_program(program) {}
