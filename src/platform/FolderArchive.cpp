#include "platform/FolderArchive.h"

#include "platform/FaultPoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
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

void syncOpen(int fd, const QString& path) {
    if (FaultPoints::shouldFail(QStringLiteral("archive.fsync")))
        failSave(path, EIO);
    if (::fsync(fd) != 0)
        failSave(path, errno);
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

// Opens a regular file of the tree for flushing, never blocking and never through a link.
int openToSync(int folderFd, const char* name) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::openat(folderFd, name, flags);
    if (fd >= 0 || errno != EACCES)
        return fd;
    // A file its owner may not read (mode 0200 or 0000, as archived) is readable for the moment of the open.
    struct stat st {};
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRUSR)) {
        errno = EACCES;
        return -1;
    }
    const mode_t mode = st.st_mode & 07777;
    if (::fchmodat(folderFd, name, mode | S_IRUSR, 0) != 0)
        return -1;
    fd = ::openat(folderFd, name, flags);
    const int openError = errno;
    if (::fchmodat(folderFd, name, mode, 0) != 0) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        errno = err;
        return -1;
    }
    errno = openError;
    return fd;
}

// fsyncs on a few threads. Each fsync of a small file waits for a journal commit or a cache flush of the disk; fsyncs
// waiting together share them, so a tree of many small files is flushed in a fraction of the time one thread takes.
// Descriptors go to the threads in batches, so that a tree in memory (tmpfs) does not pay a wake-up per file. At most
// maxBatches batches wait, whatever the size of the tree.
class ParallelSync {
public:
    explicit ParallelSync(const QString& path) {
        try {
            for (int i = 0; i < threadCount; ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error& error) {
            abandon();
            failSave(path, error.code().value());
        } catch (...) {
            abandon();
            throw;
        }
    }
    // After a failure the queued descriptors are closed unflushed; every thread has ended.
    ~ParallelSync() {
        abandon();
        closeAll(m_batch);
    }
    ParallelSync(const ParallelSync&) = delete;
    ParallelSync& operator=(const ParallelSync&) = delete;

    // Takes `fd` (closed once flushed). Throws the first failure of a flush.
    void add(int fd, QString path) {
        m_batch.push_back({fd, std::move(path)});
        if (m_batch.size() == batchSize)
            send();
    }

    // Waits until every descriptor added has been flushed. Throws the first failure.
    void finish() {
        if (!m_batch.empty())
            send();
        stop();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    static constexpr int threadCount = 8;
    static constexpr size_t batchSize = 16;
    static constexpr size_t maxBatches = 8;
    struct Job {
        int fd;
        QString path;
    };
    using Batch = std::vector<Job>;

    static void closeAll(Batch& batch) {
        for (const Job& job : batch)
            ::close(job.fd);
        batch.clear();
    }

    // Waits while the queue is full.
    void send() {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_failure || m_queue.size() < maxBatches; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        m_queue.push_back(std::move(m_batch));
        m_batch = {};
        lock.unlock();
        m_ready.notify_one();
    }

    void work() {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_done || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            Batch batch = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            m_room.notify_one();
            for (const Job& job : batch) {
                FdCloser closer{job.fd};
                lock.lock();
                const bool skip = m_failure || m_abandoned;
                lock.unlock();
                if (skip)
                    continue;
                try {
                    syncOpen(job.fd, job.path);
                } catch (...) {
                    lock.lock();
                    if (!m_failure)
                        m_failure = std::current_exception();
                    lock.unlock();
                    m_room.notify_all();
                }
            }
        }
    }

    // Once the walk has failed, what is queued is closed unflushed.
    void abandon() {
        {
            std::lock_guard lock(m_mutex);
            m_abandoned = true;
        }
        stop();
    }

    // Lets the threads drain the queue and joins them.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    Batch m_batch; // the walk's, not yet sent
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<Batch> m_queue;
    std::vector<std::thread> m_threads;
    std::exception_ptr m_failure;
    bool m_done = false;
    bool m_abandoned = false;
};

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
            if (!emptied || ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

} // namespace

namespace FolderArchive {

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

void syncTree(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failSave(path, errno);
    FdCloser closer{fd};
    ParallelSync flusher(path);
    // Links, FIFOs and devices have no data of their own; their folder's fsync keeps their names.
    walkTree(fd, path, [&](int folderFd, const char* name, Kind kind, const QString& where) {
        if (kind == Kind::other)
            return;
        const int entry = kind == Kind::file
                              ? openToSync(folderFd, name)
                              : ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0)
            failSave(pathIn(where, name), errno);
        // Only a hint: the disk starts on the file's data while the queue ahead of it is flushed.
        if (kind == Kind::file)
            ::sync_file_range(entry, 0, 0, SYNC_FILE_RANGE_WRITE);
        flusher.add(entry, pathIn(where, name));
    });
    flusher.finish();
    syncOpen(fd, path);
}

bool removeTree(const QString& path) {
    const QByteArray name = native(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(name.constData()) == 0;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool emptied = removeInside(fd);
    ::close(fd);
    return emptied && ::rmdir(name.constData()) == 0;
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
