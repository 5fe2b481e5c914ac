#include "platform/fs/DurableFile.h"

#include "platform/base/AppError.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"

#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written bytes handed to writeback at a time: large enough to keep small files free of the call.
constexpr qint64 writebackStep = 8 << 20;
// The most one write() call takes, ending on a multiple of it in the file. The page cache sizes its pages by the
// write: a write of 2 MiB or more asks for 2 MiB pages, which in a virtual machine often fill at half the rate
// (most likely memory the guest reported free and the host took back); pieces of 1 MiB fill at the rate of any
// other copy, whatever ran before.
constexpr qint64 writePiece = 1 << 20;

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

[[noreturn]] void fail(const QString& what, int errorNumber) {
    throw PlatformError::fromErrno(what, errorNumber);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// A system call's result, or the failure of a refusal point that stands for a file system without the call.
template <typename Call> int unlessRefused(const char* point, Call call) {
    if (const int refused = FaultPoints::refusal(QLatin1String(point))) {
        errno = refused;
        return -1;
    }
    return call();
}

// Adds the name `to` for the file `from` (both in the folder `folder`, or paths with AT_FDCWD) unless `to` is taken;
// `from` keeps its name. 0 or the errno.
int linkNoReplace(int folder, const QByteArray& from, const QByteArray& to) {
    if (unlessRefused("durable.link", [&] { return ::linkat(folder, from.constData(), folder, to.constData(), 0); }) ==
        0)
        return 0;
    return errno;
}

} // namespace

DurableFile::DurableFile(QString destination, mode_t mode)
    : m_destination(std::move(destination))
    , m_destinationName(encoded(m_destination))
    , m_mode(mode) {}

DurableFile::DurableFile(int folderFd, const QByteArray& name, QString shown, mode_t mode)
    : m_destination(std::move(shown))
    , m_destinationName(name)
    , m_mode(mode) {
    m_folder = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (m_folder < 0)
        fail(QStringLiteral("Could not create %1").arg(VisiblePath::quoted(m_destination)), errno);
}

DurableFile::~DurableFile() {
    if (!m_committed)
        abort();
    if (m_folder != AT_FDCWD)
        ::close(m_folder);
}

QByteArray DurableFile::nameFor(const QString& path) const {
    return m_folder == AT_FDCWD ? encoded(path) : encoded(QFileInfo(path).fileName());
}

void DurableFile::syncFolder(const QString& destination) const {
    if (m_folder == AT_FDCWD)
        Durable::syncDirectory(folderOf(destination));
    else
        Durable::syncFolder(m_folder, folderOf(destination));
}

void DurableFile::open() {
    const QString name = QFileInfo(m_destination).fileName();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = folderOf(m_destination) + QStringLiteral("/.") + name.left(64) +
                                  QStringLiteral(".cw-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        if (FaultPoints::shouldFail(QStringLiteral("durable.open")))
            fail(QStringLiteral("Could not create %1").arg(VisiblePath::quoted(m_destination)), EIO);
        const QByteArray candidateName = nameFor(candidate);
        const int fd =
            ::openat(m_folder, candidateName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            fail(QStringLiteral("Could not create %1").arg(VisiblePath::quoted(m_destination)), errno);
        }
        // A file system without modes (vfat, exFAT) refuses the call; the file is as private as it can be there.
        if (unlessRefused("durable.fchmod", [&] { return ::fchmod(fd, m_mode); }) != 0 &&
            !Durable::isUnsupported(errno)) {
            const int err = errno;
            ::close(fd);
            ::unlinkat(m_folder, candidateName.constData(), 0);
            fail(QStringLiteral("Could not create %1").arg(VisiblePath::quoted(m_destination)), err);
        }
        m_fd = fd;
        m_tempPath = candidate;
        m_tempName = candidateName;
        return;
    }
    fail(QStringLiteral("Could not create %1").arg(VisiblePath::quoted(m_destination)), EEXIST);
}

void DurableFile::write(const char* data, qint64 size) {
    if (m_fd < 0)
        open();
    if (FaultPoints::shouldFail(QStringLiteral("durable.write")))
        fail(QStringLiteral("Could not write %1").arg(VisiblePath::quoted(m_destination)), ENOSPC);
    qint64 done = 0;
    while (done < size) {
        const qint64 piece = qMin(size - done, writePiece - (m_written + done) % writePiece);
        const ssize_t n = ::write(m_fd, data + done, static_cast<size_t>(piece));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Could not write %1").arg(VisiblePath::quoted(m_destination)), errno);
        }
        done += n;
    }
    m_written += size;
    m_synced = false;
    // Starts the disk on what is written, so that the final fsync finds little left to do.
    if (m_written - m_writebackStart >= writebackStep) {
        writeback(m_writebackStart, m_written - m_writebackStart, SYNC_FILE_RANGE_WRITE);
        // The step before this one had a whole step's time to reach the device: once it has, its pages go.
        if (m_keepOutOfCache && m_writebackStart >= writebackStep) {
            const qint64 older = m_writebackStart - writebackStep;
            writeback(older, writebackStep,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(m_fd, older, writebackStep, POSIX_FADV_DONTNEED);
        }
        m_writebackStart = m_written;
    }
}

// Linux reports a writeback error once per open file, to the first call that asks (a wait here, or fsync): one taken
// here is the file's for good, since a later fsync may find the failed pages marked clean and return 0.
void DurableFile::writeback(qint64 from, qint64 length, unsigned flags) {
    const bool waits = flags & SYNC_FILE_RANGE_WAIT_AFTER;
    int error = 0;
    if (waits && FaultPoints::shouldFail(QStringLiteral("durable.writeback")))
        error = EIO;
    else if (::sync_file_range(m_fd, from, length, flags) != 0)
        error = errno;
    if (error == 0)
        return;
    m_failure = error;
    fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(m_destination)), error);
}

void DurableFile::sync() {
    if (m_fd < 0)
        open();
    // An earlier failure stands: nothing after it proves the bytes are on the device.
    if (m_failure != 0)
        fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(m_destination)), m_failure);
    if (FaultPoints::shouldFail(QStringLiteral("durable.fsync")))
        m_failure = EIO;
    else if (::fsync(m_fd) != 0)
        m_failure = errno;
    if (m_failure != 0)
        fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(m_destination)), m_failure);
    m_synced = true;
}

void DurableFile::commit() {
    finish(true);
}

void DurableFile::commitNoReplace() {
    finish(false);
}

void DurableFile::closeSynced() {
    if (m_failure != 0)
        fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(m_destination)), m_failure);
    if (m_fd < 0 && !m_tempPath.isEmpty())
        return; // already synced and closed by an earlier attempt
    if (!m_synced)
        sync();
    // A file system that writes on close (NFS) reports its failure here.
    if (::close(m_fd) != 0)
        m_failure = errno;
    m_fd = -1;
    if (m_failure != 0)
        fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(m_destination)), m_failure);
}

bool DurableFile::tryCommitAs(const QString& destination) {
    closeSynced();
    if (FaultPoints::shouldFail(QStringLiteral("durable.rename")))
        fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(destination)), EIO);
    if (const int err = commitUnder(destination)) {
        if (err == EEXIST)
            return false;
        fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(destination)), err);
    }
    m_committed = true;
    m_destination = destination;
    m_destinationName = nameFor(destination);
    syncFolder(destination);
    return true;
}

int DurableFile::commitUnder(const QString& destination) {
    const QByteArray to = nameFor(destination);
    // link() refuses an existing name; the temporary name goes once the new one stands.
    const int err = linkNoReplace(m_folder, m_tempName, to);
    if (err == 0) {
        ::unlinkat(m_folder, m_tempName.constData(), 0);
        return 0;
    }
    if (!Durable::isUnsupported(err))
        return err;
    // No hard links here: the temporary file itself moves, still without replacing anything.
    return Durable::renameNoReplaceAt(m_folder, m_tempName, m_folder, to);
}

void DurableFile::finish(bool replace) {
    closeSynced();
    if (FaultPoints::shouldFail(QStringLiteral("durable.rename")))
        fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(m_destination)), EIO);
    if (replace) {
        if (::renameat(m_folder, m_tempName.constData(), m_folder, m_destinationName.constData()) != 0)
            fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(m_destination)), errno);
    } else if (const int err = commitUnder(m_destination)) {
        fail(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(m_destination)), err);
    }
    m_committed = true;
    syncFolder(m_destination);
}

void DurableFile::abort() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty() && !m_committed)
        ::unlinkat(m_folder, m_tempName.constData(), 0);
    m_tempPath.clear();
    m_tempName.clear();
}

namespace Durable {

bool isUnsupported(int errorNumber) {
    return errorNumber == EPERM || errorNumber == EINVAL || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP;
}

void writeFile(const QString& path, const QByteArray& data, mode_t mode) {
    DurableFile file(path, mode);
    file.open();
    file.write(data);
    file.commit();
}

void syncDirectory(const QString& directory) {
    syncFolderAt(AT_FDCWD, encoded(directory), directory);
}

void syncFolder(int folderFd, const QString& shown) {
    syncFolderAt(folderFd, QByteArrayLiteral("."), shown);
}

void syncFolderAt(int folderFd, const QByteArray& name, const QString& directory) {
    if (FaultPoints::shouldFail(QStringLiteral("durable.syncdir")))
        fail(QStringLiteral("Could not save the folder %1").arg(VisiblePath::quoted(directory)), EIO);
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Could not save the folder %1").arg(VisiblePath::quoted(directory)), errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        fail(QStringLiteral("Could not save the folder %1").arg(VisiblePath::quoted(directory)), err);
}

void renameAndSyncFolders(const QString& from, const QString& to) {
    if (FaultPoints::shouldFail(QStringLiteral("durable.rename")))
        fail(QStringLiteral("Could not move %1").arg(VisiblePath::quoted(from)), EIO);
    if (::rename(encoded(from).constData(), encoded(to).constData()) != 0)
        fail(QStringLiteral("Could not move %1").arg(VisiblePath::quoted(from)), errno);
    syncDirectory(folderOf(to));
    if (folderOf(from) != folderOf(to))
        syncDirectory(folderOf(from));
}

namespace {
// Syncs the folder holding `shown`: the held one, or (AT_FDCWD) the one its path names.
void syncFolderOf(int folder, const QString& shown) {
    if (folder == AT_FDCWD)
        syncDirectory(folderOf(shown));
    else
        syncFolder(folder, folderOf(shown));
}

// Syncs the folder of `shownSecond`, then that of `shownFirst` when it is another.
void syncBoth(int firstFolder, const QString& shownFirst, int secondFolder, const QString& shownSecond) {
    syncFolderOf(secondFolder, shownSecond);
    if (firstFolder == AT_FDCWD && secondFolder == AT_FDCWD ? folderOf(shownFirst) != folderOf(shownSecond)
                                                            : firstFolder != secondFolder)
        syncFolderOf(firstFolder, shownFirst);
}
} // namespace

void renameAndSyncFoldersAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to,
                            const QString& shownFrom, const QString& shownTo) {
    if (FaultPoints::shouldFail(QStringLiteral("durable.rename")))
        fail(QStringLiteral("Could not move %1").arg(VisiblePath::quoted(shownFrom)), EIO);
    if (::renameat(fromFolder, from.constData(), toFolder, to.constData()) != 0)
        fail(QStringLiteral("Could not move %1").arg(VisiblePath::quoted(shownFrom)), errno);
    syncBoth(fromFolder, shownFrom, toFolder, shownTo);
}

int renameNoReplace(const QString& from, const QString& to) {
    return renameNoReplaceAt(AT_FDCWD, encoded(from), AT_FDCWD, encoded(to));
}

int renameNoReplaceAt(int fromFolder, const QByteArray& source, int toFolder, const QByteArray& target) {
    if (unlessRefused("durable.rename-noreplace", [&] {
            return ::renameat2(fromFolder, source.constData(), toFolder, target.constData(), RENAME_NOREPLACE);
        }) == 0)
        return 0;
    if (!isUnsupported(errno))
        return errno;
    // The file system cannot refuse an existing name by itself: look, then move. Only something created in the
    // moment between the two could be replaced.
    struct stat st {};
    if (::fstatat(toFolder, target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(fromFolder, source.constData(), toFolder, target.constData()) == 0 ? 0 : errno;
}

int exchangeNames(const QString& first, const QString& second) {
    return exchangeNamesAt(AT_FDCWD, encoded(first), AT_FDCWD, encoded(second));
}

int exchangeNamesAt(int firstFolder, const QByteArray& first, int secondFolder, const QByteArray& second) {
    if (unlessRefused("durable.rename-exchange", [&] {
            return ::renameat2(firstFolder, first.constData(), secondFolder, second.constData(), RENAME_EXCHANGE);
        }) == 0)
        return 0;
    return errno;
}

namespace {
bool swapNames(int firstFolder, const QByteArray& first, int secondFolder, const QByteArray& second,
               const QString& shownSecond, bool orRefuse) {
    if (FaultPoints::shouldFail(QStringLiteral("durable.exchange")))
        fail(QStringLiteral("Could not move %1").arg(VisiblePath::quoted(shownSecond)), EIO);
    if (const int err = exchangeNamesAt(firstFolder, first, secondFolder, second)) {
        if (orRefuse && isUnsupported(err))
            return false;
        fail(QStringLiteral("Could not move %1").arg(VisiblePath::quoted(shownSecond)), err);
    }
    return true;
}

} // namespace

bool tryExchange(const QString& first, const QString& second) {
    return tryExchangeAt(AT_FDCWD, encoded(first), AT_FDCWD, encoded(second), first, second);
}

bool tryExchangeAt(int firstFolder, const QByteArray& first, int secondFolder, const QByteArray& second,
                   const QString& shownFirst, const QString& shownSecond) {
    if (!swapNames(firstFolder, first, secondFolder, second, shownSecond, true))
        return false;
    syncBoth(firstFolder, shownFirst, secondFolder, shownSecond);
    return true;
}

void exchange(const QString& first, const QString& second) {
    swapNames(AT_FDCWD, encoded(first), AT_FDCWD, encoded(second), second, false);
    syncBoth(AT_FDCWD, first, AT_FDCWD, second);
}

} // namespace Durable
