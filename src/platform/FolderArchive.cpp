#include "platform/FolderArchive.h"

#include "platform/FaultPoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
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

// The names in an open folder (without "." and ".."). The descriptor stays open.
std::vector<std::string> namesIn(int folderFd, bool& ok) {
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
        if (name != "." && name != "..")
            names.push_back(name);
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

void walkForLinks(int folderFd, const QString& where, std::map<std::pair<dev_t, ino_t>, LinkCount>& files) {
    bool ok = false;
    const auto names = namesIn(folderFd, ok);
    if (!ok)
        refuse(QStringLiteral("the restored folder could not be read: %1").arg(where));
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            refuse(QStringLiteral("the restored folder could not be read: %1").arg(where));
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            auto& count = files[{st.st_dev, st.st_ino}];
            count.links = st.st_nlink;
            ++count.seen;
        } else if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                refuse(QStringLiteral("the restored folder could not be read: %1").arg(where));
            FdCloser closer{child};
            walkForLinks(child, where + QLatin1Char('/') + QFile::decodeName(name.c_str()), files);
        }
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
    // The folder is named as it is, "\t" included (see create()).
    tar.start(
        {QStringLiteral("-xf"), QStringLiteral("-"), QStringLiteral("--no-unquote"), QStringLiteral("-C"), directory});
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
    walkForLinks(topFd, name, files);
    for (const auto& [key, count] : files) {
        if (count.seen < count.links)
            refuse(QStringLiteral("a file in the archive is linked to a file outside the folder"));
    }
    return directory + QLatin1Char('/') + name;
}

void syncFileSystem(const QString& path) {
    if (FaultPoints::shouldFail(QStringLiteral("archive.sync")))
        throw PlatformError::fromErrno(QStringLiteral("Could not save \"%1\"").arg(path), EIO);
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not save \"%1\"").arg(path), errno);
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not save \"%1\"").arg(path), err);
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
