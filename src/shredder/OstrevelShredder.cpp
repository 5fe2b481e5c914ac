#include "shredder/OstrevelShredder.h"

#include "platform/Background.h"
#include "platform/FaultPoints.h"
#include "shredder/ShredError.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::function<void(int pass, const QString& path)> OstrevelShredder::passHook;

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString nameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

[[noreturn]] void fail(const QString& what, const QString& path, int errorNumber) {
    throw PlatformError::fromErrno(what.arg(path), errorNumber);
}

// What lstat saw at a path (never through a link).
struct Seen {
    enum class Kind { missing, file, folder, link, other } kind = Kind::missing;
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
};

Seen look(const QString& path) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        fail(QStringLiteral("Could not read \"%1\""), path, errno);
    }
    Seen seen;
    seen.size = st.st_size;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    if (S_ISREG(st.st_mode))
        seen.kind = Seen::Kind::file;
    else if (S_ISDIR(st.st_mode))
        seen.kind = Seen::Kind::folder;
    else if (S_ISLNK(st.st_mode))
        seen.kind = Seen::Kind::link;
    else
        seen.kind = Seen::Kind::other;
    return seen;
}

// One regular file to overwrite, as it was seen when it was listed.
struct Target {
    QString path;
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
};

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Chunks per write call: 4 MiB, enough that system calls cost nothing next to the disk.
constexpr qint64 chunksPerWrite = 64;

// Writes one pass over the whole file in place. The pass is forced to the device once, at its end.
void overwritePass(const Target& file, int pass, const std::function<void(double)>& chunkDone) {
    if (FaultPoints::shouldFail(QStringLiteral("shred.open")))
        fail(QStringLiteral("Could not open \"%1\""), file.path, EIO);
    Descriptor fd(::open(native(file.path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        fail(QStringLiteral("Could not open \"%1\""), file.path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(QStringLiteral("Could not read \"%1\""), file.path, errno);
    // Whatever took the file's place since it was looked at is not ours to overwrite.
    if (!S_ISREG(st.st_mode) || quint64(st.st_dev) != file.device || quint64(st.st_ino) != file.inode)
        throw ShredError::accessDenied(QStringLiteral("The file changed while it was being shredded: ") +
                                       nameOf(file.path));

    char fill = 0x00;
    if (pass == 2)
        fill = char(0xFF);
    else if (pass == 3)
        fill = char(QRandomGenerator::system()->bounded(256));
    // Chunks are written several at a time (fewer system calls), and reported one by one as before.
    const qint64 chunkSize = OstrevelShredder::chunkSize;
    const QByteArray buffer(int(std::min(file.size, chunkSize * chunksPerWrite)), fill);
    const qint64 chunks = (file.size + chunkSize - 1) / chunkSize;
    for (qint64 chunk = 0; chunk < chunks;) {
        // The fault point still counts chunks: a failure at one comes after every chunk before it is written.
        qint64 batch = 0;
        bool failAfter = false;
        while (batch < std::min(chunksPerWrite, chunks - chunk)) {
            if (FaultPoints::shouldFail(QStringLiteral("shred.write"))) {
                failAfter = true;
                break;
            }
            ++batch;
        }
        const qint64 offset = chunk * chunkSize;
        const qint64 length = std::min(batch * chunkSize, file.size - offset);
        qint64 written = 0;
        while (written < length) {
            const ssize_t n =
                ::pwrite(fd.get(), buffer.constData() + written, size_t(length - written), off_t(offset + written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(QStringLiteral("Could not overwrite \"%1\""), file.path, n < 0 ? errno : EIO);
            written += n;
        }
        // The device starts on these chunks while the next are written, so the flush at the pass's end has little
        // left to wait for. A failure here shows in that flush.
        if (length > 0)
            ::sync_file_range(fd.get(), off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
        if (chunkDone) {
            for (qint64 done = chunk + 1; done <= chunk + batch; ++done)
                chunkDone(double(done) / double(chunks));
        }
        chunk += batch;
        if (failAfter)
            fail(QStringLiteral("Could not overwrite \"%1\""), file.path, EIO);
    }
    if (FaultPoints::shouldFail(QStringLiteral("shred.sync")))
        fail(QStringLiteral("Could not save \"%1\""), file.path, EIO);
    if (::fdatasync(fd.get()) != 0)
        fail(QStringLiteral("Could not save \"%1\""), file.path, errno);
    if (::close(fd.release()) != 0)
        fail(QStringLiteral("Could not save \"%1\""), file.path, errno);
    if (OstrevelShredder::passHook)
        OstrevelShredder::passHook(pass, file.path);
}

// Forces a folder's entries (the rename and the removal) to the device. The file's data went pass by pass; a sync()
// of every file system would also wait for whatever other programs have written.
void syncFolder(const QString& folder) {
    const Descriptor fd(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Moves the file (or link) to a random name in its own folder, so the name does not stay in the folder's entries,
// and removes it.
void secureDelete(const QString& path) {
    const QString target =
        QFileInfo(path).path() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (FaultPoints::shouldFail(QStringLiteral("shred.rename")))
        fail(QStringLiteral("Could not rename \"%1\""), path, EIO);
    if (::rename(native(path).constData(), native(target).constData()) != 0)
        fail(QStringLiteral("Could not rename \"%1\""), path, errno);
    if (FaultPoints::shouldFail(QStringLiteral("shred.unlink")))
        fail(QStringLiteral("Could not remove \"%1\""), target, EIO);
    if (::unlink(native(target).constData()) != 0)
        fail(QStringLiteral("Could not remove \"%1\""), target, errno);
    syncFolder(QFileInfo(path).path());
}

// The names in a folder, opened without following a link.
QStringList entriesOf(const QString& folder) {
    const int raw = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0)
        fail(QStringLiteral("Could not read the folder \"%1\""), folder, errno);
    DIR* dir = ::fdopendir(raw);
    if (!dir) {
        const int error = errno;
        ::close(raw);
        fail(QStringLiteral("Could not read the folder \"%1\""), folder, error);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
        errno = 0;
    }
    if (errno != 0)
        fail(QStringLiteral("Could not read the folder \"%1\""), folder, errno);
    // A fixed order, so the same tree is always shredded the same way.
    names.sort();
    return names;
}

// Lists the regular files of a tree. Links, devices, FIFOs and sockets are left for the removal of the tree and
// never opened. Any failure fails the listing, so nothing is overwritten on an incomplete list.
void listFiles(const QString& folder, QList<Target>& files) {
    if (FaultPoints::shouldFail(QStringLiteral("shred.enumerate")))
        fail(QStringLiteral("Could not read the folder \"%1\""), folder, EIO);
    for (const QString& name : entriesOf(folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        const Seen seen = look(path);
        if (seen.kind == Seen::Kind::file)
            files.append({path, seen.size, seen.device, seen.inode});
        else if (seen.kind == Seen::Kind::folder)
            listFiles(path, files);
        else if (seen.kind == Seen::Kind::missing)
            fail(QStringLiteral("Could not read \"%1\""), path, ENOENT);
    }
}

// Removes a tree without following links.
void removeTree(const QString& path) {
    if (look(path).kind == Seen::Kind::folder) {
        for (const QString& name : entriesOf(path))
            removeTree(path + QLatin1Char('/') + name);
        if (::rmdir(native(path).constData()) != 0)
            fail(QStringLiteral("Could not remove the folder \"%1\""), path, errno);
    } else if (::unlink(native(path).constData()) != 0) {
        fail(QStringLiteral("Could not remove \"%1\""), path, errno);
    }
}

// Chunk reports made on the worker, handed to the GUI thread in order. The writing does not wait for them;
// deliver() after each pass hands over what is left, so no report comes after the next step's.
class ReportQueue : public std::enable_shared_from_this<ReportQueue> {
public:
    ReportQueue(QObject* context, OstrevelShredder::ProgressCallback progress)
        : m_context(context)
        , m_progress(std::move(progress)) {}

    void post(const QString& message, double fraction) {
        bool first = false;
        {
            const QMutexLocker lock(&m_mutex);
            first = m_pending.isEmpty();
            m_pending.append({message, fraction});
        }
        if (first)
            QMetaObject::invokeMethod(
                m_context, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
    }

    void deliver() {
        for (;;) {
            QList<std::pair<QString, double>> reports;
            {
                const QMutexLocker lock(&m_mutex);
                reports.swap(m_pending);
            }
            if (reports.isEmpty())
                return;
            for (const auto& [message, fraction] : reports)
                if (m_progress)
                    m_progress(message, fraction);
        }
    }

private:
    QObject* m_context;
    OstrevelShredder::ProgressCallback m_progress;
    QMutex m_mutex;
    QList<std::pair<QString, double>> m_pending;
};

// One pass over a file off the GUI thread. With a queue, each chunk reports start + (done part of the pass) * span.
QCoro::Task<> overwrite(Target file, int pass, std::shared_ptr<ReportQueue> queue, QString message, double start,
                        double span) {
    std::function<void(double)> chunkDone;
    if (queue)
        chunkDone = [queue, message, start, span](double done) { queue->post(message, start + done * span); };
    try {
        co_await offThread([&] { overwritePass(file, pass, chunkDone); });
    } catch (...) {
        if (queue)
            queue->deliver();
        throw;
    }
    if (queue)
        queue->deliver();
}

void report(const OstrevelShredder::ProgressCallback& progress, const QString& message, double fraction) {
    if (progress)
        progress(message, fraction);
}

QString passText(int pass, const QString& name) {
    return QStringLiteral("Pass %1/%2: %3").arg(pass).arg(OstrevelShredder::passes).arg(name);
}

} // namespace

OstrevelShredder& OstrevelShredder::shared() {
    static OstrevelShredder* instance = new OstrevelShredder();
    return *instance;
}

OstrevelShredder::RunGuard OstrevelShredder::beginRun() {
    setIsShredding(true);
    setShredProgress(0);
    return RunGuard{this};
}

QCoro::Task<> OstrevelShredder::shredItemWithoutAuth(QString path, ProgressCallback progress) {
    const RunGuard run = beginRun();
    try {
        const Seen seen = co_await offThread([&] { return look(path); });
        switch (seen.kind) {
        case Seen::Kind::missing:
            throw ShredError::itemNotFound();
        case Seen::Kind::other:
            // Writing to a FIFO could block for ever and writing to a device would destroy more than the item.
            throw ShredError::accessDenied(QStringLiteral("Only files and folders can be shredded: ") + nameOf(path));
        case Seen::Kind::folder:
            co_await shredDirectory(path, progress);
            break;
        case Seen::Kind::file:
        case Seen::Kind::link:
            co_await shredFile(path, seen.size, seen.device, seen.inode, seen.kind == Seen::Kind::link, progress);
            break;
        }
        report(progress, QStringLiteral("Shredding completed successfully"), 1.0);
    } catch (const AppError& error) {
        report(progress, QStringLiteral("Shredding failed: ") + error.message(), 0.0);
        throw;
    }
}

QCoro::Task<> OstrevelShredder::shredFile(QString path, qint64 size, quint64 device, quint64 inode, bool isLink,
                                          ProgressCallback progress) {
    const QString name = nameOf(path);
    setCurrentOperation(QStringLiteral("Analyzing file: ") + name);
    report(progress, m_currentOperation, 0.1);
    if (!isLink) {
        const Target file{path, size, device, inode};
        const auto queue = std::make_shared<ReportQueue>(this, progress);
        for (int pass = 1; pass <= passes; ++pass) {
            const double start = double(pass - 1) / passes * 0.8 + 0.1;
            setCurrentOperation(passText(pass, name));
            report(progress, m_currentOperation, start);
            co_await overwrite(file, pass, queue, m_currentOperation, start, 0.8 / passes);
        }
    }
    setCurrentOperation(QStringLiteral("Removing file metadata: ") + name);
    report(progress, m_currentOperation, 0.95);
    co_await offThread([&] { secureDelete(path); });
    report(progress, QStringLiteral("File shredded successfully: ") + name, 1.0);
}

QCoro::Task<> OstrevelShredder::shredDirectory(QString path, ProgressCallback progress) {
    setCurrentOperation(QStringLiteral("Analyzing directory: ") + nameOf(path));
    report(progress, m_currentOperation, 0.05);
    const QList<Target> files = co_await offThread([&] {
        QList<Target> listed;
        listFiles(path, listed);
        return listed;
    });
    qint64 totalBytes = 0;
    for (const Target& file : files)
        totalBytes += file.size;
    setCurrentOperation(QStringLiteral("Found %1 files to shred").arg(files.size()));
    report(progress, m_currentOperation, 0.1);

    // Weighted by bytes; a file's passes all report where the files before it left off.
    qint64 doneBytes = 0;
    for (const Target& file : files) {
        const double fraction = (totalBytes > 0 ? double(doneBytes) / double(totalBytes) : 0.0) * 0.8 + 0.1;
        for (int pass = 1; pass <= passes; ++pass) {
            setCurrentOperation(passText(pass, nameOf(file.path)));
            report(progress, m_currentOperation, fraction);
            co_await overwrite(file, pass, nullptr, QString(), 0, 0);
        }
        co_await offThread([&] { secureDelete(file.path); });
        doneBytes += file.size;
    }

    setCurrentOperation(QStringLiteral("Removing directory structure"));
    report(progress, m_currentOperation, 0.95);
    co_await offThread([&] { removeTree(path); });
    report(progress, QStringLiteral("Directory shredded successfully: ") + nameOf(path), 1.0);
}

QCoro::Task<> OstrevelShredder::bulkShredItems(QStringList paths, ProgressCallback progress,
                                               std::function<QCoro::Task<bool>()> requireAuthenticationOrCancel,
                                               std::function<void()> resetAuthentication) {
    if (!co_await requireAuthenticationOrCancel())
        co_return;
    const RunGuard run = beginRun();

    const qsizetype n = paths.size();
    qsizetype shredded = 0;
    QStringList errorLines;
    for (qsizetype i = 0; i < n; ++i) {
        if (!co_await requireAuthenticationOrCancel())
            continue;
        // The label counts shredded items, so after a failure or a skip the next item shows the same number.
        const ProgressCallback itemProgress = [&progress, &shredded, i, n](const QString& message, double fraction) {
            report(progress, QStringLiteral("%1 (%2/%3)").arg(message).arg(shredded + 1).arg(n),
                   double(i) / double(n) + fraction / double(n));
        };
        bool failed = false;
        QString failure;
        try {
            co_await shredItemWithoutAuth(paths[i], itemProgress);
        } catch (const AppError& error) {
            failed = true;
            failure = error.message();
        }
        if (failed) {
            errorLines.append(nameOf(paths[i]) + QStringLiteral(": ") + failure);
            continue;
        }
        resetAuthentication();
        ++shredded;
    }

    if (!errorLines.isEmpty()) {
        report(progress,
               QStringLiteral("Completed %1 of %2 items. Errors:\n").arg(shredded).arg(n) +
                   errorLines.join(QLatin1Char('\n')),
               1.0);
        throw ShredError::bulkOperationFailed(QStringLiteral("Some items failed to shred:\n") +
                                              errorLines.join(QLatin1Char('\n')));
    }
    report(progress, QStringLiteral("Successfully shredded %1 items").arg(shredded), 1.0);
    resetAuthentication();
}

void OstrevelShredder::setIsShredding(bool value) {
    if (m_isShredding == value)
        return;
    m_isShredding = value;
    emit isShreddingChanged();
}

void OstrevelShredder::setShredProgress(double value) {
    if (m_shredProgress == value)
        return;
    m_shredProgress = value;
    emit shredProgressChanged();
}

void OstrevelShredder::setCurrentOperation(const QString& value) {
    if (m_currentOperation == value)
        return;
    m_currentOperation = value;
    emit currentOperationChanged();
}

void OstrevelShredder::scheduleReset() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            setIsShredding(false);
            setShredProgress(0);
            setCurrentOperation(QString());
        },
        Qt::QueuedConnection);
}
