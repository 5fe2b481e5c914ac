#include "engine/ItemFolders.h"

#include "engine/OstrevelError.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/OperationPhases.h"
#include "platform/fs/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString createPrefix = QStringLiteral("Failed to create folder archive: ");
const QString restorePrefix = QStringLiteral("Failed to restore folder from archive: ");

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// tar sets the mode of the folder it extracts into when an archive has a "./" member; one level down, that
// cannot open the private staging folder to others.
UniqueFd makeExtractionFolder(const FolderTrees::StagingFolder& staging) {
    const auto failure = [&](int error) {
        return PlatformError::fromErrno(
            QStringLiteral("Could not create the folder \"%1\"").arg(staging.path() + QStringLiteral("/extract")),
            error);
    };
    if (::mkdirat(staging.fd(), "extract", 0700) != 0)
        throw failure(errno);
    UniqueFd folder(::openat(staging.fd(), "extract", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        throw failure(errno);
    return folder;
}

// A name beside `name` in `folder`: in the same folder when names are paths (AT_FDCWD), else a name there.
QByteArray besideIn(int folder, const QByteArray& name, const QString& beside) {
    if (folder != AT_FDCWD)
        return native(beside);
    return native(QFileInfo(QFile::decodeName(name)).absolutePath() + QLatin1Char('/') + beside);
}

// Syncs the folder `name` stands in (in `folder`, or a path with AT_FDCWD).
void syncFolderOf(int folder, const QByteArray& name, const QString& shown) {
    if (folder == AT_FDCWD)
        Durable::syncDirectory(QFileInfo(QFile::decodeName(name)).absolutePath());
    else
        Durable::syncFolder(folder, QFileInfo(shown).absolutePath());
}

// Where names cannot be swapped: the file at the destination steps aside into the folder that holds `folder` (the
// staging folder, on the same file system), the folder takes its name, and only then does the file go. Should the
// folder not move, the file comes back; at no moment is the destination without one of the two.
// Fault point "archive.move" (its second pass in placeFolder), between the two moves.
void placeWithoutExchange(int fromFolder, const QByteArray& folder, int toFolder, const QByteArray& destination,
                          const QString& failure) {
    const QByteArray aside =
        besideIn(fromFolder, folder, QStringLiteral(".displaced-") + QUuid::createUuid().toString(QUuid::Id128));
    if (const int err = Durable::renameNoReplaceAt(toFolder, destination, fromFolder, aside))
        throw PlatformError::fromErrno(failure, err);
    const int err = FaultPoints::shouldFail(QStringLiteral("archive.move"))
                        ? EIO
                        : Durable::renameNoReplaceAt(fromFolder, folder, toFolder, destination);
    if (err != 0) {
        if (const int back = Durable::renameNoReplaceAt(fromFolder, aside, toFolder, destination))
            throw PlatformError::fromErrno(
                failure + QStringLiteral(", and the file that stood there could not be put back"), back);
        throw PlatformError::fromErrno(failure, err);
    }
    ::unlinkat(fromFolder, aside.constData(), 0);
}

// Moving a folder into another folder rewrites its "..", which takes write permission on the folder itself: a folder
// restored read-only is opened up (by its name in the private staging folder) for the move and gets its own mode back,
// through a descriptor, once the move is over.
class OpenedForMove {
public:
    OpenedForMove(int parent, const QByteArray& folder, const QString& failure) {
        struct stat st {};
        if (::fstatat(parent, folder.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw PlatformError::fromErrno(failure, errno);
        constexpr mode_t needed = S_IRUSR | S_IWUSR | S_IXUSR;
        if ((st.st_mode & needed) == needed)
            return;
        m_mode = st.st_mode & 07777;
        if (::fchmodat(parent, folder.constData(), m_mode | needed, 0) != 0)
            throw PlatformError::fromErrno(failure, errno);
        m_fd = ::openat(parent, folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) {
            const int err = errno;
            ::fchmodat(parent, folder.constData(), m_mode, 0);
            throw PlatformError::fromErrno(failure, err);
        }
    }
    ~OpenedForMove() { restore(); }
    OpenedForMove(const OpenedForMove&) = delete;
    OpenedForMove& operator=(const OpenedForMove&) = delete;

    // The folder's own mode again, flushed with it.
    void restore() {
        if (m_fd < 0)
            return;
        if (::fchmod(m_fd, m_mode) != 0 || ::fsync(m_fd) != 0)
            qWarning("A restored folder could not get its own mode back.");
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    mode_t m_mode = 0;
};

} // namespace

namespace ItemFolders {

namespace {
constexpr qint64 earlyFlushBytes = 32 << 20;
} // namespace

void createFolderArchive(const QString& folderPath, const FolderTrees::Sink& sink) {
    try {
        FolderTrees::create(folderPath, sink);
    } catch (const ArchiveToolError& error) {
        throw OstrevelError::encryptionFailed(createPrefix + error.message());
    }
}

void createFolderArchive(int folderFd, const QByteArray& name, const QString& folderPath,
                         const FolderTrees::Sink& sink) {
    try {
        FolderTrees::create(folderFd, name, folderPath, sink);
    } catch (const ArchiveToolError& error) {
        throw OstrevelError::encryptionFailed(createPrefix + error.message());
    }
}

QByteArray createFolderArchive(const QString& folderPath) {
    QByteArray archive;
    createFolderArchive(folderPath, [&](const char* data, qint64 size) { archive.append(data, size); });
    return archive;
}

FolderExtraction::FolderExtraction(const QString& parent)
    : FolderExtraction(FolderTrees::StagingFolder(parent)) {}

FolderExtraction::FolderExtraction(int parentFd, const QString& shownParent)
    : FolderExtraction(FolderTrees::StagingFolder(parentFd, shownParent)) {}

FolderExtraction::FolderExtraction(FolderTrees::StagingFolder staging)
    : m_staging(std::move(staging))
    , m_extractionFd(makeExtractionFolder(m_staging))
    , m_extractionFolder(m_staging.path() + QStringLiteral("/extract"))
    , m_flush(m_extractionFd.get(), m_extractionFolder)
    , m_extractor(m_extractionFd.get()) {}

FolderExtraction::~FolderExtraction() {
    // tar stops before its folder goes.
    m_extractor.abort();
}

void FolderExtraction::write(const char* data, qint64 size) {
    m_extractor.write(data, size);
    // The disk starts on what tar has written while it writes the rest: the flush at the end then waits for little.
    m_sinceEarlyFlush += size;
    if (m_sinceEarlyFlush >= earlyFlushBytes) {
        m_sinceEarlyFlush = 0;
        m_flush.startEarly();
    }
}

QString FolderExtraction::finish() {
    try {
        {
            const OperationPhases::Timed timed("extraction's end");
            m_extractor.finish();
        }
        {
            const OperationPhases::Timed timed("check of the tree");
            m_folderName = FolderTrees::checkExtractedTree(m_extractionFd.get(), m_extractionFolder);
        }
        const OperationPhases::Timed timed("flush");
        m_flush.flush();
        return m_extractionFolder + QLatin1Char('/') + QFile::decodeName(m_folderName);
    } catch (const ArchiveToolError& error) {
        throw OstrevelError::encryptionFailed(restorePrefix + error.message());
    }
}

FolderTrees::StagingFolder FolderExtraction::takeStaging() {
    return std::move(m_staging);
}

void placeFolder(const QString& folder, const QString& destination) {
    placeFolderAt(AT_FDCWD, native(folder), AT_FDCWD, native(destination), destination);
}

void placeFolderAt(int fromFolder, const QByteArray& folder, int toFolder, const QByteArray& destination,
                   const QString& shownDestination) {
    const QString failure = QStringLiteral("Could not move the restored folder to \"%1\"").arg(shownDestination);
    if (FaultPoints::shouldFail(QStringLiteral("archive.move")))
        throw PlatformError::fromErrno(failure, EIO);

    OpenedForMove opened(fromFolder, folder, failure);
    struct stat st {};
    if (::fstatat(toFolder, destination.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw PlatformError::fromErrno(failure, errno);
        if (const int err = Durable::renameNoReplaceAt(fromFolder, folder, toFolder, destination))
            throw PlatformError::fromErrno(failure, err);
    } else if (S_ISDIR(st.st_mode)) {
        throw PlatformError::fromErrno(failure, EEXIST);
    } else if (const int err = Durable::exchangeNamesAt(fromFolder, folder, toFolder, destination); err == 0) {
        // The file that stood at the destination now has the folder's old name, inside the staging folder,
        // which goes with it should this fail.
        ::unlinkat(fromFolder, folder.constData(), 0);
    } else if (Durable::isUnsupported(err)) {
        placeWithoutExchange(fromFolder, folder, toFolder, destination, failure);
    } else {
        throw PlatformError::fromErrno(failure, err);
    }
    opened.restore();
    syncFolderOf(toFolder, destination, shownDestination);
}

void restoreFolder(const QByteArray& archiveData, const QString& destination) {
    const QString target = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    const QString parent = QFileInfo(target).path();
    struct stat st {};
    if (::lstat(native(parent).constData(), &st) != 0)
        throw OstrevelError::accessDenied(QStringLiteral("Parent directory does not exist for folder restoration"));

    FolderExtraction extraction(parent);
    for (qint64 done = 0; done < archiveData.size();) {
        const qint64 part = qMin<qint64>(archiveData.size() - done, 1 << 20);
        extraction.write(archiveData.constData() + done, part);
        done += part;
    }
    const QString folder = extraction.finish();
    placeFolder(folder, target);
}

} // namespace ItemFolders
