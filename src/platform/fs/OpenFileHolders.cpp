#include "platform/fs/OpenFileHolders.h"

#include "platform/base/DescriptorBudget.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DeferredRelease.h"
#include "platform/fs/ItemTree.h"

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
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace OpenFileHolders {

size_t qHash(const FileKey& key, size_t seed) {
    return qHashMulti(seed, quint64(key.dev), quint64(key.ino));
}

} // namespace OpenFileHolders

namespace {

using OpenFileHolders::FileKey;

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

// How many leases may be held at once: the share of the open-file limit that other leases held now leave.
long leaseBudget() {
    return std::clamp(DescriptorBudget::share(DeferredRelease::pending()) - DescriptorBudget::leases(), 0L, 65536L);
}

// Whether this process sees every process in /proc (CAP_SYS_PTRACE): without it, another user's are hidden from it.
bool seesEveryProcess() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective & CAP_TO_MASK(CAP_SYS_PTRACE);
}

// Whether the writers of a file the kernel could not be asked about cannot be known either: it belongs to another
// user, whose processes /proc does not show this one.
bool writersUnknowable(const struct stat& st) {
    return st.st_uid != ::geteuid() && !seesEveryProcess();
}

// The outcome of asking the kernel for a read lease on one file.
enum class Lease { taken, writer, unknown, other };

// Opens `name` in `folderFd` read-only and asks for a read lease: refused (EAGAIN) while any process of any user in
// any namespace holds the file open for writing, a shared writable mapping or a descriptor in flight included.
// `fd` keeps the descriptor with the lease when taken. A file of another owner (without CAP_LEASE) or on a file
// system without leases (NFS, FUSE) tells nothing: unknown. With `expected`, a file that is not that object (the
// name was given to another meanwhile) is not asked about: other.
Lease askLease(int folderFd, const char* name, int& fd, const struct stat* expected = nullptr) {
    fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Lease::unknown;
    struct stat opened {};
    if (expected &&
        (::fstat(fd, &opened) != 0 || opened.st_dev != expected->st_dev || opened.st_ino != expected->st_ino)) {
        ::close(std::exchange(fd, -1));
        return Lease::other;
    }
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

// A file's path, held as its folder's path (shared by every file of the folder) and its name: tens of thousands of
// leases are held at once, and whole paths took more memory than the rest of them.
struct ShownPath {
    QString folder;
    QByteArray name;

    // Without a name, the folder's path is the file's own (an item that is a file).
    QString path() const { return name.isEmpty() ? folder : folder + QLatin1Char('/') + QFile::decodeName(name); }
};

// A lease kept by a scan.
struct HeldLease {
    FileKey key;
    int fd;
    ShownPath shown;
};

// What a look through the item's files found.
struct Scan {
    bool writerSeen = false;       // the kernel refused a lease: someone writes
    QSet<FileKey> refused;         // the files whose lease was refused
    QSet<FileKey> unknown;         // the files the kernel could not be asked about
    QHash<FileKey, QString> paths; // the paths of those two kinds of file
    QString unknowable;            // the first of them whose writers /proc cannot show either
    std::vector<HeldLease> held;   // leases kept
};

// Asks for a lease on every regular file of the item at `path` (links not followed, mounts inside passed by),
// keeping at most `keep` of them. Stops at the first file with a writer, or whose writers cannot be known. With
// `folder`, the item is `name` in the folder open as it, and `path` only names it.
Scan scanItem(const QString& path, long keep, int folder = -1, const QByteArray& name = {}) {
    Scan scan;
    std::optional<ItemTree::Item> item;
    try {
        if (folder >= 0)
            item.emplace(folder, name, path);
        else
            item.emplace(path);
    } catch (const ItemTree::WalkError&) {
        return scan;
    }
    std::mutex mutex;
    std::atomic<long> room{keep};
    std::atomic<bool> stop{false};
    // `shownName` is `name` below `folderShown`, or null when `folderShown` is the file's own path.
    const auto visitFile = [&](int folderFd, const char* name, const struct stat& st, const QString& folderShown,
                               const char* shownName) {
        const auto shown = [&] { return ShownPath{folderShown, shownName}.path(); };
        int fd = -1;
        const FileKey key{st.st_dev, st.st_ino};
        switch (askLease(folderFd, name, fd)) {
        case Lease::taken:
            if (room.fetch_sub(1) > 0) {
                std::lock_guard lock(mutex);
                scan.held.push_back({key, fd, {folderShown, shownName}});
            } else {
                letGo(fd);
            }
            break;
        case Lease::writer: {
            std::lock_guard lock(mutex);
            scan.writerSeen = true;
            scan.refused.insert(key);
            scan.paths.insert(key, shown());
            stop.store(true);
            break;
        }
        case Lease::unknown:
        case Lease::other: {
            std::lock_guard lock(mutex);
            scan.unknown.insert(key);
            scan.paths.insert(key, shown());
            if (writersUnknowable(st) && scan.unknowable.isEmpty()) {
                scan.unknowable = shown();
                stop.store(true);
            }
            break;
        }
        }
    };
    if (S_ISREG(item->st().st_mode)) {
        const QByteArray itemName = folder >= 0 ? name : QFile::encodeName(QFileInfo(QDir::cleanPath(path)).fileName());
        visitFile(item->parentFd(), itemName.constData(), item->st(), path, nullptr);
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
                visitFile(entry.folderFd, entry.name, entry.st, *entry.folder, entry.name);
                if (stop.load())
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
            return Writer{*found, program, key};
        }
    }
    if (!kernelSaysSo)
        return std::nullopt;
    // The kernel knows of a writer that /proc does not show (another user, a program that is not dumpable, a shared
    // mapping, a descriptor in flight, another namespace), unless it is this process itself.
    const QSet<FileKey> own = ownFilesOpenForWriting();
    for (const FileKey& key : files) {
        if (!own.contains(key))
            return Writer{0, QStringLiteral("another program"), key};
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

WriteGuard::WriteGuard(const QString& path, const QString& itemName, const QString& verb)
    : WriteGuard(-1, {}, path, itemName, verb) {}

WriteGuard::WriteGuard(int folder, const QByteArray& name, const QString& path, const QString& itemName,
                       const QString& verb)
    : m_path(path) {
    Scan scan = scanItem(path, leaseBudget(), folder, name);
    for (HeldLease& lease : scan.held) {
        if (m_leases.contains(lease.key))
            letGo(lease.fd); // another name of a file held already
        else
            m_leases.insert(lease.key, Held{lease.fd, std::move(lease.shown.folder), std::move(lease.shown.name)});
    }
    DescriptorBudget::countLeases(m_leases.size());
    scan.held.clear();
    if (const auto writer = ::writerOf(scan)) {
        release();
        // Of a folder, the file that is open, from the folder on.
        const QString file = scan.paths.value(writer->file);
        const QString inside = file.startsWith(path + QLatin1Char('/')) ? file.mid(path.size() + 1) : QString();
        throw HeldOpenError(itemName, writer->program, verb, inside);
    }
    if (!scan.unknowable.isEmpty()) {
        release();
        const QString below = scan.unknowable.startsWith(path) ? scan.unknowable.mid(path.size()) : QString();
        throw UnknownWritersError(itemName + below);
    }
    if (m_leases.isEmpty())
        return;
    // A writer's open waits until the lease is let go (up to the kernel's lease-break-time): a broken lease is
    // looked for a few times a second and then let go.
    try {
        m_watcher = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // Looked for at the operation's own steps only.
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
    std::vector<std::pair<FileKey, int>> held;
    std::vector<std::pair<FileKey, int>> brokenNow;
    while (!m_stopping && !m_leases.isEmpty()) {
        m_wake.wait_for(lock, std::chrono::milliseconds(200));
        if (m_stopping)
            break;
        // Asked without the mutex: a removal takes a lease from here for every file it removes, and a look at
        // thousands of leases held under it would stall each take() of those for the whole look.
        held.clear();
        for (auto it = m_leases.cbegin(); it != m_leases.cend(); ++it)
            held.emplace_back(it.key(), it->fd);
        lock.unlock();
        brokenNow.clear();
        for (const auto& [key, fd] : held) {
            // A descriptor taken and closed meanwhile may name another file now: F_GETLEASE only reads, and the
            // answer counts only for a lease that is still here below.
            if (::fcntl(fd, F_GETLEASE) != F_RDLCK)
                brokenNow.emplace_back(key, fd);
        }
        lock.lock();
        for (const auto& [key, fd] : brokenNow) {
            // Still here with the same descriptor: never taken, so never closed, and what was asked was its file.
            const auto found = m_leases.find(key);
            if (found != m_leases.end() && found->fd == fd)
                letGoBrokenLocked(found);
        }
    }
}

bool WriteGuard::pollLocked() {
    for (auto it = m_leases.begin(); it != m_leases.end();) {
        // A writer's open in progress, or one that waited the break out: the lease is no longer a read lease.
        if (::fcntl(it->fd, F_GETLEASE) == F_RDLCK)
            ++it;
        else
            it = letGoBrokenLocked(it);
    }
    return m_broken;
}

QHash<FileKey, WriteGuard::Held>::iterator WriteGuard::letGoBrokenLocked(QHash<FileKey, Held>::iterator it) {
    if (!m_broken) {
        m_broken = true;
        m_brokenPath = ShownPath{it->folder, it->name}.path();
    }
    m_brokenKeys.insert(it.key());
    // The writer waits for it to go; the other leases still answer for their files.
    letGo(it->fd);
    DescriptorBudget::countLeases(-1);
    return m_leases.erase(it);
}

bool WriteGuard::broken() {
    std::lock_guard lock(m_mutex);
    return pollLocked();
}

int WriteGuard::take(const FileKey& key, bool& broken) {
    std::lock_guard lock(m_mutex);
    broken = m_brokenKeys.contains(key);
    const auto found = m_leases.find(key);
    if (broken || found == m_leases.end())
        return -1;
    const int fd = found->fd;
    m_leases.erase(found);
    DescriptorBudget::countLeases(-1);
    return fd;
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
    for (const Held& held : std::as_const(m_leases))
        letGo(held.fd);
    DescriptorBudget::countLeases(-m_leases.size());
    m_leases.clear();
}

FolderTrees::FileRemoval LeasedRemoval::keep(const FileKey& key) {
    std::lock_guard lock(m_mutex);
    m_kept.insert(key);
    return FolderTrees::FileRemoval::kept;
}

FolderTrees::FileRemoval LeasedRemoval::remove(const ItemTree::Entry& entry, bool defer) {
    using FolderTrees::FileRemoval;
    const auto unlinked = [&] {
        return DeferredRelease::unlinkAt(entry.folderFd, entry.name, 0, defer) == 0 ? FileRemoval::removed
                                                                                    : FileRemoval::failed;
    };
    if (!S_ISREG(entry.st.st_mode))
        return unlinked();
    const FileKey key{entry.st.st_dev, entry.st.st_ino};
    {
        std::lock_guard lock(m_mutex);
        if (m_kept.contains(key))
            return FileRemoval::kept;
    }
    bool broken = false;
    int fd = m_guard ? m_guard->take(key, broken) : -1;
    if (broken)
        return keep(key);
    if (fd >= 0) {
        // The guard's lease answers until the name is gone; one broken since the guard last looked means a writer
        // came.
        if (::fcntl(fd, F_GETLEASE) != F_RDLCK) {
            letGo(fd);
            return keep(key);
        }
    } else {
        // A lease taken here was granted with no writer; a writer after that breaks it as it would between a look and
        // the unlink, so it is not asked about again.
        switch (askLease(entry.folderFd, entry.name, fd, &entry.st)) {
        case Lease::taken:
            break;
        case Lease::writer:
        case Lease::other:
            return keep(key);
        case Lease::unknown:
            if (writersUnknowable(entry.st))
                return keep(key);
            // No lease here (a file system without them, a file this user cannot read): its writers were looked for
            // in /proc before the seal.
            return unlinked();
        }
    }
    if (::unlinkat(entry.folderFd, entry.name, 0) != 0) {
        const int error = errno;
        letGo(fd);
        errno = error;
        return FileRemoval::failed;
    }
    // Its close drops the lease. With the file's last name gone nothing can open it any more, so the lease may go
    // with the close, which may come a little later; a file with another name lets it go now, so that a writer of
    // that name does not wait for the close.
    if (entry.st.st_nlink > 1)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    // The descriptor, the file's last reference, frees its space once closed.
    DeferredRelease::closeLater(fd, defer);
    return FileRemoval::removed;
}

} // namespace OpenFileHolders

HeldOpenError::HeldOpenError(const QString& itemName, const QString& program, const QString& verb,
                             const QString& openFile)
    : AppError(openFile.isEmpty()
                   ? QStringLiteral("\u201c%1\u201d is open in %2. Close it, then %3 again.")
                         .arg(VisiblePath::escaped(itemName), VisiblePath::escaped(program), verb)
                   : QStringLiteral("\u201c%1\u201d in \u201c%2\u201d is open in %3. Close it, then %4 again.")
                         .arg(VisiblePath::escaped(openFile), VisiblePath::escaped(itemName),
                              VisiblePath::escaped(program), verb))
    , m_itemName(itemName)
    , m_program(program)
    , m_openFile(openFile) {}

UnknownWritersError::UnknownWritersError(const QString& fileName)
    : AppError(QStringLiteral("\u201c%1\u201d is a file of another user; Cobaltwren cannot tell whether a program is "
                              "writing it")
                   .arg(VisiblePath::escaped(fileName)),
               ErrorKind::permission) {}
