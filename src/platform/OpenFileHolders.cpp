#include "platform/OpenFileHolders.h"
#include "platform/VisiblePath.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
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

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor to a DIR stream, which closes it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

Dir openDir(int parent, const char* name) {
    Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd.get());
    if (dir)
        fd.release();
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
    Fd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC));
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
        Fd process(::openat(procFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (process.get() < 0)
            continue;
        struct stat owner {};
        if (user != 0 && (::fstat(process.get(), &owner) != 0 || owner.st_uid != user))
            continue;
        const Dir fds = openDir(process.get(), "fd");
        Fd fdinfo(::openat(process.get(), "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

// Walks the tree below the open folder `dir` (links not followed) until a regular file in `held` is found.
std::optional<pid_t> findInTree(DIR* dir, const QHash<FileKey, pid_t>& held, const QSet<dev_t>& devices) {
    const int dirFd = ::dirfd(dir);
    struct stat self {};
    if (::fstat(dirFd, &self) != 0)
        return std::nullopt;
    // Files of a device no writer holds need no look of their own; folders are still walked for mounts below.
    const bool devicesMatch = devices.contains(self.st_dev);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_REG && !devicesMatch)
            continue;
        if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN)
            continue;
        struct stat info {};
        if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            if (const auto found = held.constFind(FileKey{info.st_dev, info.st_ino}); found != held.cend())
                return *found;
        } else if (S_ISDIR(info.st_mode)) {
            if (const Dir child = openDir(dirFd, name)) {
                if (const auto found = findInTree(child.get(), held, devices))
                    return found;
            }
        }
    }
    return std::nullopt;
}

QString programOf(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

} // namespace

namespace OpenFileHolders {

std::optional<Writer> writerOf(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat item {};
    if (::lstat(native.constData(), &item) != 0 || !(S_ISREG(item.st_mode) || S_ISDIR(item.st_mode)))
        return std::nullopt;
    const QHash<FileKey, pid_t> held = filesOpenForWriting();
    if (held.isEmpty())
        return std::nullopt;

    std::optional<pid_t> pid;
    if (S_ISREG(item.st_mode)) {
        if (const auto found = held.constFind(FileKey{item.st_dev, item.st_ino}); found != held.cend())
            pid = *found;
    } else {
        QSet<dev_t> devices;
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            devices.insert(it.key().dev);
        if (const Dir top = openDir(AT_FDCWD, native.constData()))
            pid = findInTree(top.get(), held, devices);
    }
    if (!pid)
        return std::nullopt;
    QString program = programOf(*pid);
    if (program.isEmpty())
        program = QStringLiteral("another program");
    return Writer{*pid, program};
}

} // namespace OpenFileHolders

HeldOpenError::HeldOpenError(const QString& itemName, const QString& program)
    : AppError(QStringLiteral("\u201c%1\u201d is open in %2. Close it, then lock again.")
                   .arg(VisiblePath::escaped(itemName), program))
    , m_itemName(itemName)
    , m_program(program) {}
