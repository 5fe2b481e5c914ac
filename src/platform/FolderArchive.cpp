#include "platform/FolderArchive.h"

#include "platform/DeferredRelease.h"
#include "platform/FaultPoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const QString tarPath = QStringLiteral("/usr/bin/tar");
constexpr qint64 chunkSize = 1 << 20;
// Data handed to QProcess but not yet taken by tar; QProcess would otherwise buffer without limit.
constexpr qint64 maxPendingInput = 1 << 20;
// Only the start of tar's error output is kept: enough for the message, bounded whatever tar writes.
constexpr int maxErrorBytes = 64 * 1024;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString decodeErrors(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return QStringLiteral("Unknown error");
    return text;
}

// A tar child with its error output collected in bounded form.
struct TarProcess {
    QProcess process;
    QByteArray errors;

    void start(const QStringList& arguments) {
        if (FaultPoints::shouldFail(QStringLiteral("archive.start")))
            throw PlatformError::fromErrno(QStringLiteral("Could not start %1").arg(tarPath), EIO);
        // Options from the environment would change what tar does; the messages are wanted untranslated.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("TAR_OPTIONS"));
        environment.remove(QStringLiteral("POSIXLY_CORRECT"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
        process.setProgram(tarPath);
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(-1))
            throw PlatformError(QStringLiteral("Could not start %1: %2").arg(tarPath, process.errorString()));
    }

    void collectErrors() {
        const QByteArray chunk = process.readAllStandardError();
        if (errors.size() < maxErrorBytes)
            errors.append(chunk.constData(), qMin<qsizetype>(chunk.size(), maxErrorBytes - errors.size()));
    }

    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(-1);
    }

    // After tar has exited: its failure, if any.
    void checkExit() {
        collectErrors();
        if (process.exitStatus() != QProcess::NormalExit) {
            const QString text = errors.isEmpty() ? process.errorString() : decodeErrors(errors);
            throw ArchiveToolError(text);
        }
        if (process.exitCode() != 0)
            throw ArchiveToolError(decodeErrors(errors));
    }

    ~TarProcess() { stop(); }
};

[[noreturn]] void refuse(const QString& reason) {
    throw ArchiveToolError(reason);
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The names in an open folder (without "." and ".."), and their d_type in `types` when asked. The descriptor stays
// open.
std::vector<std::string> namesIn(int folderFd, bool& ok, std::vector<unsigned char>* types = nullptr) {
    std::vector<std::string> names;
    ok = false;
    const int copy = ::dup(folderFd);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
            if (types)
                types->push_back(entry->d_type);
        }
        errno = 0;
    }
    ok = errno == 0;
    ::closedir(dir);
    return names;
}

struct LinkCount {
    nlink_t links = 0;
    nlink_t seen = 0;
};

// Counts the names of each hard-linked regular file below the open folder, and collects the paths (relative to the
// walk's top) of regular files with a set-user-ID or set-group-ID bit.
void walkExtracted(int folderFd, const QString& where, const std::string& relative,
                   std::map<std::pair<dev_t, ino_t>, LinkCount>& files, std::vector<std::string>& setIdFiles) {
    bool ok = false;
    const auto names = namesIn(folderFd, ok);
    if (!ok)
        refuse(QStringLiteral("the restored folder could not be read: %1").arg(where));
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            refuse(QStringLiteral("the restored folder could not be read: %1").arg(where));
        if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)))
            setIdFiles.push_back(relative + name);
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            auto& count = files[{st.st_dev, st.st_ino}];
            count.links = st.st_nlink;
            ++count.seen;
        } else if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                refuse(QStringLiteral("the restored folder could not be read: %1").arg(where));
            FdCloser closer{child};
            walkExtracted(child, where + QLatin1Char('/') + QFile::decodeName(name.c_str()), relative + name + '/',
                          files, setIdFiles);
        }
    }
}

[[noreturn]] void failSave(const QString& path, int errorNumber) {
    throw PlatformError::fromErrno(QStringLiteral("Could not save \"%1\"").arg(path), errorNumber);
}

QString pathIn(const QString& folder, const char* name) {
    return folder + QLatin1Char('/') + QFile::decodeName(name);
}

enum class Kind { file, folder, other };

// Calls visit(folderFd, name, kind, where) for every entry below the open folder `where`, a folder's entries before
// the folder itself, without following links. The kind comes from readdir where the file system gives it: a tree
// of many small files costs few system calls.
template <typename Visit> void walkTree(int folderFd, const QString& where, const Visit& visit) {
    bool ok = false;
    std::vector<unsigned char> types;
    const auto names = namesIn(folderFd, ok, &types);
    if (!ok)
        failSave(where, EIO);
    for (size_t i = 0; i < names.size(); ++i) {
        const char* name = names[i].c_str();
        Kind kind = types[i] == DT_REG ? Kind::file : types[i] == DT_DIR ? Kind::folder : Kind::other;
        if (types[i] == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                failSave(pathIn(where, name), errno);
            kind = S_ISREG(st.st_mode) ? Kind::file : S_ISDIR(st.st_mode) ? Kind::folder : Kind::other;
        }
        if (kind == Kind::folder) {
            const int child = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                failSave(pathIn(where, name), errno);
            FdCloser closer{child};
            walkTree(child, pathIn(where, name), visit);
        }
        visit(folderFd, name, kind, where);
    }
}

// Empties an open folder without following links. Returns false when something stayed.
bool removeInside(int folderFd) {
    struct stat self {};
    if (::fstat(folderFd, &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folderFd, (self.st_mode & 07777) | S_IRWXU);
    bool ok = false;
    const auto names = namesIn(folderFd, ok);
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                continue;
            }
            const bool emptied = removeInside(child);
            ::close(child);
            if (!emptied || DeferredRelease::unlinkAt(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (DeferredRelease::unlinkAt(folderFd, name.c_str()) != 0) {
            ok = false;
        }
    }
    return ok;
}

// Unlinks every entry but folders below an open folder (taken, closed here) on a few threads. Each unlink of a small
// file waits on the file system for a while without using the processor; several under way at once take a tree of
// many files down in a fraction of the time one thread takes. Folders go
// to the threads as descriptors, at most maxQueued waiting: the others are emptied by the thread that found them.
// Failures are left for the serial removal that follows to find and report.
class ParallelUnlink {
public:
    void run(int topFd) {
        m_queue.push_back(topFd);
        std::vector<std::thread> threads;
        try {
            for (int i = 0; i < threadCount; ++i)
                threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads (none at all: the serial removal does it all).
        }
        if (threads.empty()) {
            std::lock_guard lock(m_mutex);
            for (const int fd : m_queue)
                ::close(fd);
            m_queue.clear();
        }
        for (std::thread& thread : threads)
            thread.join();
        // The threads' allocator arenas would otherwise keep the memory of their listings for the rest of the run.
        ::malloc_trim(0);
    }

private:
    static constexpr int threadCount = 8;
    static constexpr size_t maxQueued = 256;

    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [&] { return !m_queue.empty() || m_busy == 0; });
            if (m_queue.empty())
                return;
            const int fd = m_queue.front();
            m_queue.pop_front();
            ++m_busy;
            lock.unlock();
            empty(fd);
            lock.lock();
            --m_busy;
            if (m_busy == 0 && m_queue.empty())
                m_ready.notify_all();
        }
    }

    void empty(int folderFd) {
        FdCloser closer{folderFd};
        struct stat self {};
        if (::fstat(folderFd, &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(folderFd, (self.st_mode & 07777) | S_IRWXU);
        bool ok = false;
        std::vector<unsigned char> types;
        const auto names = namesIn(folderFd, ok, &types);
        for (size_t i = 0; i < names.size(); ++i) {
            const char* name = names[i].c_str();
            bool folder = types[i] == DT_DIR;
            if (types[i] == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                folder = S_ISDIR(st.st_mode);
            }
            if (!folder) {
                DeferredRelease::unlinkAt(folderFd, name);
                continue;
            }
            const int child = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                continue;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.size() < maxQueued) {
                    m_queue.push_back(child);
                    m_ready.notify_one();
                    continue;
                }
            }
            empty(child);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<int> m_queue;
    int m_busy = 0;
};

} // namespace

namespace FolderArchive {

void EntryCounter::add(const char* data, qint64 size) {
    while (size > 0) {
        if (m_skip > 0) {
            const qint64 part = qMin(size, m_skip);
            m_skip -= part;
            data += part;
            size -= part;
            continue;
        }
        const qint64 part = qMin(size, qint64(sizeof m_header) - m_filled);
        std::memcpy(m_header + m_filled, data, size_t(part));
        m_filled += part;
        data += part;
        size -= part;
        if (m_filled == qint64(sizeof m_header)) {
            m_filled = 0;
            header();
        }
    }
}

void EntryCounter::header() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_header);
    if (std::all_of(bytes, bytes + sizeof m_header, [](unsigned char b) { return b == 0; }))
        return; // the end of the archive
    // The size: octal digits, or (GNU, for large files) a big-endian number after a byte with its high bit set.
    qint64 size = 0;
    if (bytes[124] & 0x80) {
        for (int i = 125; i < 136; ++i)
            size = (size << 8) | bytes[i];
    } else {
        for (int i = 124; i < 136 && bytes[i] >= '0' && bytes[i] <= '7'; ++i)
            size = size * 8 + (bytes[i] - '0');
    }
    m_skip = (size + 511) / 512 * 512;
    const char type = m_header[156];
    if (type != 'L' && type != 'K' && type != 'x' && type != 'g' && type != 'X')
        ++m_entries;
}

void create(const QString& folderPath, const Sink& sink) {
    const QFileInfo folder(QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath()));
    TarProcess tar;
    tar.process.setStandardInputFile(QProcess::nullDevice());
    // "--" keeps a folder named like an option ("-v", "--version") a member name; "--no-unquote" keeps tar from
    // reading "\t" in a name as a tab, which would archive a sibling named with a real tab, or extract elsewhere.
    tar.start({QStringLiteral("-cf"), QStringLiteral("-"), QStringLiteral("--no-unquote"), QStringLiteral("-C"),
               folder.path(), QStringLiteral("--"), folder.fileName()});

    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        qint64 n = 0;
        while ((n = tar.process.read(buffer.data(), chunkSize)) > 0) {
            if (FaultPoints::shouldFail(QStringLiteral("archive.read")))
                throw PlatformError::fromErrno(QStringLiteral("Could not read the archive of \"%1\"").arg(folderPath),
                                               EIO);
            sink(buffer.constData(), n);
        }
        tar.collectErrors();
        if (tar.process.state() == QProcess::NotRunning)
            break;
        tar.process.waitForReadyRead(-1);
    }
    tar.checkExit();
}

struct Extractor::Process {
    TarProcess tar;
    bool stoppedReading = false;
};

Extractor::Extractor(const QString& directory)
    : m_process(std::make_unique<Process>()) {
    auto& tar = m_process->tar;
    tar.process.setStandardOutputFile(QProcess::nullDevice());
    // The folder is named as it is, "\t" included (see create()). Modes come back as archived, not cut by the umask
    // (tar does so only for root by itself); tar sets each folder's mode once its content is in, so a read-only
    // folder is filled all the same.
    tar.start({QStringLiteral("-xf"), QStringLiteral("-"), QStringLiteral("--no-unquote"),
               QStringLiteral("--same-permissions"), QStringLiteral("-C"), directory});
}

Extractor::~Extractor() {
    abort();
}

void Extractor::write(const char* data, qint64 size) {
    if (FaultPoints::shouldFail(QStringLiteral("archive.write")))
        throw PlatformError::fromErrno(QStringLiteral("Could not pass the archive to %1").arg(tarPath), EPIPE);
    auto& p = *m_process;
    qint64 done = 0;
    while (done < size && !p.stoppedReading) {
        if (p.tar.process.state() != QProcess::Running) {
            p.stoppedReading = true;
            break;
        }
        const qint64 part = qMin(size - done, chunkSize);
        if (p.tar.process.write(data + done, part) != part) {
            p.stoppedReading = true;
            break;
        }
        done += part;
        while (p.tar.process.bytesToWrite() > maxPendingInput) {
            // False only when tar is gone or closed its input: it read all it wanted.
            if (!p.tar.process.waitForBytesWritten(-1)) {
                p.stoppedReading = true;
                break;
            }
            p.tar.collectErrors();
        }
    }
}

void Extractor::finish() {
    auto& p = *m_process;
    if (p.tar.process.state() != QProcess::NotRunning) {
        if (!p.stoppedReading)
            p.tar.process.closeWriteChannel();
        p.tar.process.waitForFinished(-1);
    }
    p.tar.checkExit();
    // GNU tar strips a leading "/" or "../" and extracts such members anyway, with only a warning.
    const QString text = decodeErrors(p.tar.errors);
    if (text.contains(QLatin1String("Removing leading")))
        throw ArchiveToolError(text);
}

void Extractor::abort() {
    if (m_process)
        m_process->tar.stop();
}

QString checkExtractedTree(const QString& directory) {
    const int folderFd = ::open(native(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        refuse(QStringLiteral("the restored folder could not be read"));
    FdCloser closer{folderFd};
    bool ok = false;
    const auto names = namesIn(folderFd, ok);
    if (!ok)
        refuse(QStringLiteral("the restored folder could not be read"));
    if (names.size() != 1)
        refuse(QStringLiteral("the archive does not hold exactly one folder"));
    struct stat st {};
    if (::fstatat(folderFd, names.front().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        refuse(QStringLiteral("the archive does not hold exactly one folder"));

    const QString name = QFile::decodeName(names.front().c_str());
    const int topFd = ::openat(folderFd, names.front().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (topFd < 0)
        refuse(QStringLiteral("the restored folder could not be read"));
    FdCloser topCloser{topFd};
    // A regular file with more names than the tree holds shares its data with a file elsewhere: writing to it
    // would write outside the restored folder.
    std::map<std::pair<dev_t, ino_t>, LinkCount> files;
    std::vector<std::string> setIdFiles;
    walkExtracted(topFd, name, {}, files, setIdFiles);
    for (const auto& [key, count] : files) {
        if (count.seen < count.links)
            refuse(QStringLiteral("a file in the archive is linked to a file outside the folder"));
    }
    // A program from a container never runs with its owner's rights. Only once no file is shared with one outside;
    // nobody else can reach the staged tree, so each path still leads to the file the walk looked at.
    for (const std::string& path : setIdFiles) {
        struct stat file {};
        if (::fstatat(topFd, path.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
            ::fchmodat(topFd, path.c_str(), file.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID), 0) != 0)
            refuse(QStringLiteral("the set-ID bits of a restored file could not be cleared: %1/%2")
                       .arg(name, QFile::decodeName(path.c_str())));
    }
    return directory + QLatin1Char('/') + name;
}

FileSystemFlush::FileSystemFlush(const QString& path) {
    m_fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        failSave(path, errno);
}

FileSystemFlush::~FileSystemFlush() {
    ::close(m_fd);
}

void FileSystemFlush::flushTree(const QString& tree) {
    const int fd = ::open(native(tree).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failSave(tree, errno);
    FdCloser closer{fd};
    struct stat top {};
    struct stat own {};
    if (::fstat(fd, &top) != 0 || ::fstat(m_fd, &own) != 0)
        failSave(tree, errno);
    // syncfs() flushes the file system of its descriptor only.
    if (top.st_dev != own.st_dev)
        failSave(tree, EXDEV);
    // Links, FIFOs and devices have no data of their own; their folder keeps their names. The walk only passes a
    // point per file: without an armed one it is left out.
    if (FaultPoints::armed()) {
        walkTree(fd, tree, [&](int, const char* name, Kind kind, const QString& where) {
            if (kind != Kind::other && FaultPoints::shouldFail(QStringLiteral("archive.fsync")))
                failSave(pathIn(where, name), EIO);
        });
    }
    if (FaultPoints::shouldFail(QStringLiteral("archive.fsync")))
        failSave(tree, EIO);
    // Reports a writeback error of the file system since the descriptor was opened, or one nobody has seen yet.
    if (::syncfs(m_fd) != 0)
        failSave(tree, errno);
}

void syncTree(const QString& path) {
    FileSystemFlush(path).flushTree(path);
}

bool removeTree(const QString& path) {
    const QByteArray name = native(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    DeferredRelease::updateBudget();
    if (!S_ISDIR(st.st_mode))
        return DeferredRelease::unlinkAt(AT_FDCWD, name.constData()) == 0;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The files first, several at a time; then the folders, and whatever could not go, one by one.
    if (const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); copy >= 0)
        ParallelUnlink().run(copy);
    const bool emptied = removeInside(fd);
    ::close(fd);
    return emptied && DeferredRelease::unlinkAt(AT_FDCWD, name.constData(), AT_REMOVEDIR) == 0;
}

StagingFolder::StagingFolder(const QString& parent) {
    const QString base = QDir::cleanPath(parent) + QLatin1Char('/') + namePrefix();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = base + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QByteArray name = native(candidate);
        if (::mkdir(name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            throw PlatformError::fromErrno(QStringLiteral("Could not create a private folder in \"%1\"").arg(parent),
                                           errno);
        }
        m_path = candidate;
        // The umask can only take bits away; make the mode exact all the same.
        if (::chmod(name.constData(), 0700) != 0) {
            const int err = errno;
            remove();
            throw PlatformError::fromErrno(QStringLiteral("Could not create a private folder in \"%1\"").arg(parent),
                                           err);
        }
        return;
    }
    throw PlatformError::fromErrno(QStringLiteral("Could not create a private folder in \"%1\"").arg(parent), EEXIST);
}

StagingFolder::~StagingFolder() {
    remove();
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, QString())) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

void StagingFolder::remove() {
    if (m_path.isEmpty())
        return;
    removeTree(m_path);
    m_path.clear();
}

} // namespace FolderArchive
