#include "platform/fs/FolderTrees.h"

#include "platform/base/FaultPoints.h"
#include "platform/base/OpenFileLimit.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DeferredRelease.h"
#include "platform/fs/ItemTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>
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
// The pipe between tar and us. At the default 64 KiB, tar extracting many small files ran dry of input each time the
// feeding thread waited for its next block, and that wait showed in the unlock's time; 1 MiB (the most an unprivileged
// process may ask for) rides over it. Best effort: a pipe left at its size works the same, only slower.
constexpr qint64 pipeSize = 1 << 20;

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

    // `pipeEnd`: the child's end of the pipe the archive goes through (its stdin or stdout), widened to pipeSize.
    // `workingFolder`: a folder descriptor tar starts in (its relative names are then reached through it), or -1.
    void start(const QStringList& arguments, int pipeEnd, int workingFolder = -1) {
        if (FaultPoints::shouldFail(QStringLiteral("archive.start")))
            throw PlatformError::fromErrno(QStringLiteral("Could not start %1").arg(tarPath), EIO);
        // Options from the environment would change what tar does; the messages are wanted untranslated.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("TAR_OPTIONS"));
        environment.remove(QStringLiteral("POSIXLY_CORRECT"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
        process.setProgram(tarPath);
        // In the child, before tar starts: the open-file limit the process started with, and the wider pipe.
        process.setChildProcessModifier([pipeEnd, workingFolder] {
            OpenFileLimit::restoreInChild();
            ::fcntl(pipeEnd, F_SETPIPE_SZ, int(pipeSize));
            // Never anywhere else: a tar that cannot start there does not start.
            if (workingFolder >= 0 && ::fchdir(workingFolder) != 0)
                ::_exit(126);
        });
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

struct LinkCount {
    nlink_t links = 0;
    nlink_t seen = 0;
};

[[noreturn]] void failSave(const QString& path, int errorNumber) {
    throw PlatformError::fromErrno(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(path)), errorNumber);
}

// Opens up a folder of the user's that is to be emptied (a read-only folder cannot lose its entries).
void openUp(int folderFd) {
    struct stat self {};
    if (::fstat(folderFd, &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folderFd, (self.st_mode & 07777) | S_IRWXU);
}

} // namespace

namespace FolderTrees {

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

namespace {

// Runs tar with `arguments` (it writes the archive to its output) and hands the archive to `sink`; `folderPath` names
// the folder in errors.
void createWith(const QStringList& arguments, int workingFolder, const QString& folderPath, const Sink& sink) {
    TarProcess tar;
    tar.process.setStandardInputFile(QProcess::nullDevice());
    tar.start(arguments, STDOUT_FILENO, workingFolder);

    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        qint64 n = 0;
        while ((n = tar.process.read(buffer.data(), chunkSize)) > 0) {
            if (FaultPoints::shouldFail(QStringLiteral("archive.read")))
                throw PlatformError::fromErrno(
                    QStringLiteral("Could not read the archive of %1").arg(VisiblePath::quoted(folderPath)), EIO);
            sink(buffer.constData(), n);
        }
        tar.collectErrors();
        if (tar.process.state() == QProcess::NotRunning)
            break;
        tar.process.waitForReadyRead(-1);
    }
    tar.checkExit();
}

} // namespace

void create(const QString& folderPath, const Sink& sink) {
    const QFileInfo folder(QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath()));
    // "--" keeps a folder named like an option ("-v", "--version") a member name; "--no-unquote" keeps tar from
    // reading "\t" in a name as a tab, which would archive a sibling named with a real tab, or extract elsewhere.
    createWith({QStringLiteral("-cf"), QStringLiteral("-"), QStringLiteral("--no-unquote"), QStringLiteral("-C"),
                folder.path(), QStringLiteral("--"), folder.fileName()},
               -1, folderPath, sink);
}

void create(int folderFd, const QByteArray& name, const QString& folderPath, const Sink& sink) {
    // tar starts in the held folder and names the member relative to it: no path is resolved above it.
    createWith({QStringLiteral("-cf"), QStringLiteral("-"), QStringLiteral("--no-unquote"), QStringLiteral("--"),
                QFile::decodeName(name)},
               folderFd, folderPath, sink);
}

struct Extractor::Process {
    TarProcess tar;
    bool stoppedReading = false;
};

Extractor::Extractor(const QString& directory)
    : Extractor(directory, -1) {}

Extractor::Extractor(const QString& directory, int directoryFd)
    : m_process(std::make_unique<Process>()) {
    auto& tar = m_process->tar;
    tar.process.setStandardOutputFile(QProcess::nullDevice());
    // The folder is named as it is, "\t" included (see create()). Modes come back as archived, not cut by the umask
    // (tar does so only for root by itself); tar sets each folder's mode once its content is in, so a read-only
    // folder is filled all the same.
    tar.start({QStringLiteral("-xf"), QStringLiteral("-"), QStringLiteral("--no-unquote"),
               QStringLiteral("--same-permissions"), QStringLiteral("-C"), directory},
              STDIN_FILENO, directoryFd);
}

Extractor::Extractor(int directoryFd)
    : Extractor(QStringLiteral("."), directoryFd) {}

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
    UniqueFd closer(folderFd);
    return directory + QLatin1Char('/') + QFile::decodeName(checkExtractedTree(folderFd, directory));
}

QByteArray checkExtractedTree(int folderFd, const QString& directory) {
    std::vector<std::pair<std::string, mode_t>> names;
    const bool listed = ItemTree::list(folderFd, [&](const char* name, mode_t kind) {
        names.emplace_back(name, kind);
        return names.size() < 2;
    });
    if (!listed)
        refuse(QStringLiteral("the restored folder could not be read"));
    if (names.size() != 1 || !S_ISDIR(names.front().second))
        refuse(QStringLiteral("the archive does not hold exactly one folder"));

    const QString name = QFile::decodeName(names.front().first.c_str());
    const int topFd = ::openat(folderFd, names.front().first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (topFd < 0)
        refuse(QStringLiteral("the restored folder could not be read"));
    UniqueFd topCloser(topFd);
    // A regular file with more names than the tree holds shares its data with a file elsewhere: writing to it
    // would write outside the restored folder.
    // Each thread of the walk notes apart; the notes are merged once it is done.
    struct Notes {
        std::map<std::pair<dev_t, ino_t>, LinkCount> files;
        std::vector<std::string> setIdFiles;
    };
    std::vector<Notes> notes(ItemTree::threadCount);
    const QString top = directory + QLatin1Char('/') + name;
    try {
        const ItemTree::MountRef mount = ItemTree::MountRef::of(topFd, top);
        ItemTree::walk(topFd, top, mount, {}, [&](int thread, const ItemTree::Entry& entry) {
            const struct stat& st = entry.st;
            Notes& noted = notes[size_t(thread)];
            if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)))
                noted.setIdFiles.push_back(QFile::encodeName(entry.path().mid(top.size() + 1)).toStdString());
            if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
                auto& count = noted.files[{st.st_dev, st.st_ino}];
                count.links = st.st_nlink;
                ++count.seen;
            }
            return qint64(0);
        });
    } catch (const ItemTree::WalkError& error) {
        refuse(QStringLiteral("the restored folder could not be read: %1").arg(error.path().mid(directory.size() + 1)));
    }
    std::map<std::pair<dev_t, ino_t>, LinkCount> files;
    std::vector<std::string> setIdFiles;
    for (Notes& noted : notes) {
        for (const auto& [key, count] : noted.files) {
            auto& merged = files[key];
            merged.links = count.links;
            merged.seen += count.seen;
        }
        setIdFiles.insert(setIdFiles.end(), noted.setIdFiles.begin(), noted.setIdFiles.end());
    }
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
    return QByteArray(names.front().first.c_str());
}

FileSystemFlush::FileSystemFlush(const QString& path)
    : m_path(path) {
    m_fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        failSave(path, errno);
}

FileSystemFlush::FileSystemFlush(int folderFd, const QString& shown)
    : m_path(shown) {
    m_fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0)
        failSave(shown, errno);
}

FileSystemFlush::~FileSystemFlush() {
    joinEarly();
    ::close(m_fd);
}

void FileSystemFlush::startEarly() {
    if (m_earlyRunning)
        return;
    joinEarly();
    // A descriptor of its own: an error it reports is then also left for flush()'s descriptor to report.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    m_earlyRunning = true;
    try {
        m_early = std::thread([this, fd] {
            if (::syncfs(fd) != 0 && m_earlyError == 0)
                m_earlyError = errno;
            ::close(fd);
            m_earlyRunning = false;
        });
    } catch (const std::system_error&) {
        // No thread to be had: the flush at the end does it all, as it would have without this one.
        ::close(fd);
        m_earlyRunning = false;
    }
}

void FileSystemFlush::joinEarly() {
    if (m_early.joinable())
        m_early.join();
}

void FileSystemFlush::flush() {
    joinEarly();
    if (m_earlyError != 0)
        failSave(m_path, m_earlyError);
    if (FaultPoints::shouldFail(QStringLiteral("archive.fsync")))
        failSave(m_path, EIO);
    // Reports a writeback error of the file system since the descriptor was opened, or one nobody has seen yet.
    if (::syncfs(m_fd) != 0)
        failSave(m_path, errno);
}

void syncTree(const QString& path) {
    FileSystemFlush(path).flush();
}

namespace {

// One removal of a tree: what it keeps, how it removes a file, and whether the freeing is deferred.
struct TreeRemoval {
    const KeepTest& keep;
    const FileRemover& removeFile;
    bool defer = false;

    // An entry that is not a folder, unless kept.
    FileRemoval removeOne(const ItemTree::Entry& entry) const {
        if (keep && keep(entry))
            return FileRemoval::kept;
        if (removeFile)
            return removeFile(entry, defer);
        return DeferredRelease::unlinkAt(entry.folderFd, entry.name, 0, defer) == 0 ? FileRemoval::removed
                                                                                    : FileRemoval::failed;
    }
};

// The item itself as an entry of its folder.
ItemTree::Entry selfEntry(const ItemTree::Item& item, const QByteArray& name, const QString& path) {
    ItemTree::Entry self;
    self.folderFd = item.parentFd();
    self.name = name.constData();
    self.folder = &path;
    self.st = item.st();
    self.object = item.object();
    self.opened = item.fd();
    return self;
}

// The files first, several at a time: each unlink of a small file waits on the file system for a while without using
// the processor. Failures are left for the serial pass to find and count.
void removeFilesAtOnce(const TreeRemoval& tree, const ItemTree::Item& item) {
    ItemTree::Options many;
    many.lookAtFiles = tree.keep || tree.removeFile;
    many.stopAtMounts = false;
    many.stopAtFailures = false;
    item.walk(many, [&](int, const ItemTree::Entry& entry) {
        if (S_ISDIR(entry.st.st_mode)) {
            openUp(entry.opened);
            return qint64(0);
        }
        tree.removeOne(entry);
        return qint64(0);
    });
}

// Then the folders, deepest first, and whatever could not go at first: counted into `removal`.
void removeTheRest(const TreeRemoval& tree, const ItemTree::Item& item, Removal& removal) {
    std::atomic<qint64> kept{0};
    ItemTree::Options one;
    one.parallel = false;
    one.lookAtFiles = tree.keep || tree.removeFile;
    one.stopAtMounts = false;
    one.stopAtFailures = false;
    qint64 failed = item.walk(
        one,
        [&](int, const ItemTree::Entry& entry) {
            if (S_ISDIR(entry.st.st_mode)) {
                openUp(entry.opened);
                return qint64(0);
            }
            const FileRemoval outcome = tree.removeOne(entry);
            if (outcome == FileRemoval::kept)
                kept.fetch_add(1);
            else if (outcome == FileRemoval::failed)
                ++failed;
            return qint64(0);
        },
        [&](const ItemTree::Entry& folder) {
            if (tree.keep && tree.keep(folder)) {
                kept.fetch_add(1);
                return;
            }
            // A folder still holding what was kept or what failed is not a failure of its own.
            if (DeferredRelease::unlinkAt(folder.folderFd, folder.name, AT_REMOVEDIR, tree.defer) != 0 &&
                errno != ENOTEMPTY && errno != EEXIST)
                ++failed;
        });
    removal.kept = kept.load();
    removal.failed = failed;
}

// removeTree() of the item `open` reaches, `name` in its folder, `path` where it is shown.
Removal removeItemTree(const std::function<std::unique_ptr<ItemTree::Item>()>& open, const QByteArray& name,
                       const QString& path, const KeepTest& keep, const FileRemover& removeFile) {
    Removal removal;
    DeferredRelease::updateBudget();
    std::unique_ptr<ItemTree::Item> item;
    try {
        item = open();
    } catch (const ItemTree::WalkError& error) {
        // A name that leads nowhere is nothing removed here: what stood there may have been moved away.
        removal.missing = error.error() == ENOENT;
        removal.failed = removal.missing ? 0 : 1;
        return removal;
    }
    // What is mounted there is not ours to remove.
    if (item->isMountPoint()) {
        removal.failed = 1;
        return removal;
    }
    // Held files keep their file system busy: their release waits only on the home folder's.
    const TreeRemoval tree{keep, removeFile, DeferredRelease::defersOn(item->parentFd())};
    const ItemTree::Entry self = selfEntry(*item, name, path);
    if (!item->isFolder()) {
        const FileRemoval outcome = tree.removeOne(self);
        removal.removed = outcome == FileRemoval::removed;
        removal.kept = outcome == FileRemoval::kept ? 1 : 0;
        removal.failed = outcome == FileRemoval::failed ? 1 : 0;
        return removal;
    }
    if (keep && keep(self)) {
        removal.kept = 1;
        return removal;
    }
    openUp(item->fd());
    removeFilesAtOnce(tree, *item);
    removeTheRest(tree, *item, removal);
    if (removal.kept == 0 && removal.failed == 0) {
        // The folder's name must still be the folder walked.
        struct stat now {};
        if (::fstatat(item->parentFd(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == item->st().st_dev && now.st_ino == item->st().st_ino &&
            DeferredRelease::unlinkAt(item->parentFd(), name.constData(), AT_REMOVEDIR, tree.defer) == 0)
            removal.removed = true;
        else
            removal.failed = 1;
    }
    return removal;
}

} // namespace

Removal removeTree(const QString& path, const KeepTest& keep, const FileRemover& removeFile) {
    return removeItemTree([&] { return std::make_unique<ItemTree::Item>(path); },
                          native(QFileInfo(QDir::cleanPath(path)).fileName()), path, keep, removeFile);
}

Removal removeTree(int folderFd, const QByteArray& name, const QString& shown, const KeepTest& keep,
                   const FileRemover& removeFile) {
    return removeItemTree([&] { return std::make_unique<ItemTree::Item>(folderFd, name, shown); }, name, shown, keep,
                          removeFile);
}

bool removeTree(const QString& path) {
    return removeTree(path, {}).removed;
}

StagingFolder::StagingFolder(const QString& parent) {
    const UniqueFd folder(::open(native(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw PlatformError::fromErrno(
            QStringLiteral("Could not create a private folder in %1").arg(VisiblePath::quoted(parent)), errno);
    make(folder.get(), QDir::cleanPath(parent));
}

StagingFolder::StagingFolder(int parentFd, const QString& shownParent) {
    make(parentFd, QDir::cleanPath(shownParent));
}

void StagingFolder::make(int parentFd, const QString& parent) {
    const auto failure = [&](int error) {
        return PlatformError::fromErrno(
            QStringLiteral("Could not create a private folder in %1").arg(VisiblePath::quoted(parent)), error);
    };
    m_parentFd = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    if (m_parentFd < 0)
        throw failure(errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = namePrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QByteArray native = QFile::encodeName(name);
        if (::mkdirat(m_parentFd, native.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            const int err = errno;
            release();
            throw failure(err);
        }
        m_name = native;
        m_path = parent + QLatin1Char('/') + name;
        // Held from here: what goes in is reached through it, whatever becomes of the name. The umask can only take
        // bits away; make the mode exact all the same.
        m_fd = ::openat(m_parentFd, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0 || ::fchmod(m_fd, 0700) != 0) {
            const int err = errno;
            remove();
            throw failure(err);
        }
        return;
    }
    release();
    throw failure(EEXIST);
}

StagingFolder::~StagingFolder() {
    remove();
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, QString()))
    , m_name(std::exchange(other.m_name, QByteArray()))
    , m_parentFd(std::exchange(other.m_parentFd, -1))
    , m_fd(std::exchange(other.m_fd, -1)) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
        m_name = std::exchange(other.m_name, QByteArray());
        m_parentFd = std::exchange(other.m_parentFd, -1);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void StagingFolder::remove() {
    if (!m_name.isEmpty())
        removeTree(m_parentFd, m_name, m_path);
    m_name.clear();
    m_path.clear();
    release();
}

void StagingFolder::release() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_parentFd >= 0)
        ::close(m_parentFd);
    m_fd = -1;
    m_parentFd = -1;
}

} // namespace FolderTrees
