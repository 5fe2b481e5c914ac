#include "platform/store/SettingsStore.h"

#include "platform/base/AppError.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/ItemTree.h"
#include "platform/fs/ObjectIdentity.h"
#include "platform/store/PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QScopeGuard>
#include <QSettings>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The settings hold the list of protected items, so the file is the user's alone (0600) whatever the umask. The durable
// writer gives every new file that mode.
void makeFilePrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const QString failure = QStringLiteral("Could not protect the settings file %1").arg(VisiblePath::quoted(path));
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            throw PlatformError::fromErrno(failure, errno);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw PlatformError::fromErrno(failure, errno);
        ::close(fd);
    } else if (!S_ISREG(st.st_mode)) {
        throw PlatformError::fromErrno(failure, EISDIR);
    } else if ((st.st_mode & 07777) == 0600) {
        return;
    }
    if (::chmod(native.constData(), 0600) != 0)
        throw PlatformError::fromErrno(failure, errno);
    if (::stat(native.constData(), &st) != 0 || (st.st_mode & 07777) != 0600)
        throw PlatformError(failure);
}

// Makes the file's folder (durably, when it has to be made: a list written into a folder lost to a crash would be lost
// with it) and the file private.
void makeFolderAndFilePrivate(const QString& path) {
    PlatformPaths::ensureDurablePrivateDirectory(QFileInfo(path).absolutePath());
    makeFilePrivate(path);
}

// What the file was when this process last read or wrote it: another program's replacement is another object, and a
// write in place shows in its size or modification time.
struct Stamp {
    bool exists = false;
    std::optional<ObjectIdentity> object;
    off_t size = 0;
    struct timespec modified {};

    static Stamp of(const QString& path) {
        const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
            return {};
        return {true, ObjectIdentity::of(fd.get()), st.st_size, st.st_mtim};
    }
    bool operator==(const Stamp& other) const {
        return exists == other.exists && object == other.object && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The lock that makes one writer at a time of the settings file among processes (flock on a file beside it, held
// from the read of the file to its replacement): another process's keys, written meanwhile, are read before a write
// and kept by it.
class WriteLock {
public:
    explicit WriteLock(const QString& settingsPath) {
        const QFileInfo file(settingsPath);
        const QString path = file.absolutePath() + QStringLiteral("/.") + file.fileName() + QStringLiteral(".lock");
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not lock the settings file \"%1\"").arg(settingsPath),
                                           errno);
        int result = 0;
        do {
            result = ::flock(m_fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        // A file system that keeps no locks (NFS without its lock service): written as before, without one.
        if (result != 0 && (errno == ENOLCK || Durable::isUnsupported(errno)))
            result = 0;
        if (result != 0) {
            const int error = errno;
            ::close(m_fd);
            throw PlatformError::fromErrno(QStringLiteral("Could not lock the settings file \"%1\"").arg(settingsPath),
                                           error);
        }
    }
    ~WriteLock() { ::close(m_fd); } // lets go of the lock
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    int m_fd = -1;
};

// A key as QSettings keeps it: no slash at either end, none doubled.
QString normalized(const QString& key) {
    QString result;
    result.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('/') && (result.isEmpty() || result.endsWith(QLatin1Char('/'))))
            continue;
        result.append(c);
    }
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

// Whether removing `removed` takes `key`: the key itself and the keys below it (all of them for the empty key).
bool removedBy(const QString& key, const QString& removed) {
    return removed.isEmpty() || key == removed ||
           (key.size() > removed.size() && key.startsWith(removed) && key.at(removed.size()) == QLatin1Char('/'));
}

} // namespace

// One settings file, as every store of it in this process sees it.
struct SettingsStore::File {
    QString path;
    mutable QMutex mutex;
    // The file as last read, with the pending changes over it: what every read sees.
    QMap<QString, QVariant> values;
    // The changes not written yet, in order: a key set to a value, or (nullopt) a key removed with the keys below it.
    QList<QPair<QString, std::optional<QVariant>>> pending;
    // The file as last read or written.
    Stamp seen;
    // Why the file as read must not be written over (QSettings could not read it whole), or empty.
    QString damaged;

    // Every File with a store in this process, by path.
    static QMutex& filesLock() {
        static QMutex lock;
        return lock;
    }
    static QHash<QString, std::weak_ptr<File>>& files() {
        static QHash<QString, std::weak_ptr<File>> all;
        return all;
    }

    // The one File of `path` in this process.
    static std::shared_ptr<File> of(const QString& path) {
        // What is pending is written while the application goes, as long as QSettings still can.
        static const bool writtenAtExit = [] {
            qAddPostRoutine(&File::writeEveryPending);
            return true;
        }();
        Q_UNUSED(writtenAtExit);
        const QMutexLocker locker(&filesLock());
        if (auto file = files().value(path).lock())
            return file;
        auto file = std::make_shared<File>();
        file->path = path;
        file->removeLeftovers();
        file->read();
        files().removeIf([](const auto& entry) { return entry.value().expired(); });
        files().insert(path, file);
        return file;
    }

    static void writeEveryPending() {
        QList<std::shared_ptr<File>> live;
        {
            const QMutexLocker locker(&filesLock());
            for (const auto& file : std::as_const(files()))
                if (auto held = file.lock())
                    live.append(held);
        }
        const FaultPoints::Unobserved unobserved;
        for (const auto& file : std::as_const(live))
            file->write(false);
    }

    // Writes the pending changes to the file durably: an empty string, or the reason they stay pending.
    // `evenWithoutChanges`: the folder and the file are made private when nothing is pending too.
    QString write(bool evenWithoutChanges) {
        const QMutexLocker lock(&mutex);
        if (pending.isEmpty() && !evenWithoutChanges)
            return {};
        try {
            makeFolderAndFilePrivate(path);
            const WriteLock locked(path);
            // Another program replaced the file since it was read here: its values, this process's changes over them
            // (as QSettings' sync() reads them).
            if (!(Stamp::of(path) == seen))
                read();
            if (pending.isEmpty())
                return {};
            if (!damaged.isEmpty())
                return damaged;
            Durable::writeFile(path, encoded(), 0600);
            seen = Stamp::of(path);
            pending.clear();
            // The mode of the file just put in place is checked, not assumed.
            makeFilePrivate(path);
        } catch (const AppError& error) {
            // The durable writer or the folder failed, and says which step: the changes stay pending. The file holds
            // what it held, or (when a sync after its rename failed) the new values, which the next write puts there
            // again.
            return error.message();
        }
        return {};
    }

    // Reads the file again when another program (another process of this one) replaced it since: as a new QSettings
    // does, for every store of the file.
    void refresh() {
        const QMutexLocker lock(&mutex);
        if (!(Stamp::of(path) == seen))
            read();
    }

    // Reads the file as QSettings reads it, the pending changes over it.
    void read() {
        seen = Stamp::of(path);
        values.clear();
        damaged.clear();
        if (seen.exists) {
            const QSettings file(path, QSettings::IniFormat);
            if (file.status() == QSettings::FormatError)
                damaged = QStringLiteral("the settings file %1 is damaged").arg(VisiblePath::quoted(path));
            else if (file.status() == QSettings::AccessError)
                damaged = QStringLiteral("the settings file %1 could not be read").arg(VisiblePath::quoted(path));
            const QStringList keys = file.allKeys();
            for (const QString& key : keys)
                values.insert(key, file.value(key));
        }
        for (const auto& [key, value] : std::as_const(pending))
            apply(key, value);
    }

    void apply(const QString& key, const std::optional<QVariant>& value) {
        if (value)
            values.insert(key, *value);
        else
            values.removeIf([&](const auto& entry) { return removedBy(entry.key(), key); });
    }

    // Where this process has QSettings put the values in their file's form: beside the file, in its private folder.
    QString staging() const {
        const QFileInfo file(path);
        return file.absolutePath() + QStringLiteral("/.") + file.fileName() + QStringLiteral(".staging-") +
               QString::number(::getpid());
    }

    // The values as QSettings writes them in its INI format, the form every existing file has and every reader takes.
    // Throws PlatformError.
    QByteArray encoded() const {
        const QString at = staging();
        const auto removeStaging = qScopeGuard([&] { QFile::remove(at); });
        {
            QSettings form(at, QSettings::IniFormat);
            form.clear();
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                form.setValue(it.key(), it.value());
            form.sync();
            if (form.status() != QSettings::NoError)
                throw PlatformError(
                    QStringLiteral("the settings file %1 could not be written").arg(VisiblePath::quoted(path)));
        }
        QFile file(at);
        if (!file.open(QIODevice::ReadOnly))
            throw PlatformError(QStringLiteral("the settings file %1 could not be written: %2")
                                    .arg(VisiblePath::quoted(path), file.errorString()));
        return file.readAll();
    }

    // Staging files of processes that ended in the middle of a write (with QSettings' own temporary and lock files).
    void removeLeftovers() const {
        const QFileInfo file(path);
        const QString prefix = QStringLiteral(".") + file.fileName() + QStringLiteral(".staging-");
        const QDir folder(file.absolutePath());
        QStringList names;
        ItemTree::list(folder.path(), [&](const char* name, mode_t kind) {
            const QString decoded = QFile::decodeName(name);
            if (!S_ISDIR(kind) && decoded.startsWith(prefix, Qt::CaseInsensitive))
                names << decoded;
            return true;
        });
        for (const QString& name : std::as_const(names)) {
            bool ok = false;
            const qint64 pid = name.mid(prefix.size()).section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
            if (ok && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                QFile::remove(folder.filePath(name));
        }
    }
};

SettingsStore& SettingsStore::shared() {
    static SettingsStore store(PlatformPaths::configDirectory() + QStringLiteral("/cobaltwren.conf"));
    return store;
}

SettingsStore::SettingsStore(const QString& filePath)
    : m_file(File::of(QFileInfo(filePath).absoluteFilePath())) {
    m_file->refresh();
}

SettingsStore::~SettingsStore() {
    // What was changed without a sync() goes to the file before the store does, outside any operation. Once the
    // application is gone, so is what QSettings needs: what was pending then was written as it went.
    if (!QCoreApplication::instance())
        return;
    const FaultPoints::Unobserved unobserved;
    write();
}

std::optional<QVariant> SettingsStore::valueOf(const QString& key) const {
    const QMutexLocker lock(&m_file->mutex);
    const auto found = m_file->values.constFind(normalized(key));
    if (found == m_file->values.cend())
        return std::nullopt;
    return *found;
}

std::optional<bool> SettingsStore::boolValue(const QString& key) const {
    const auto v = valueOf(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    const QString text = v->toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<qint64> SettingsStore::intValue(const QString& key) const {
    const auto v = valueOf(key);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const qint64 value = v->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> SettingsStore::doubleValue(const QString& key) const {
    const auto v = valueOf(key);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const double value = v->toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<QString> SettingsStore::stringValue(const QString& key) const {
    const auto v = valueOf(key);
    if (!v || !v->canConvert<QString>())
        return std::nullopt;
    return v->toString();
}

std::optional<QByteArray> SettingsStore::dataValue(const QString& key) const {
    const auto v = valueOf(key);
    if (!v)
        return std::nullopt;
    return v->toByteArray();
}

bool SettingsStore::contains(const QString& key) const {
    return valueOf(key).has_value();
}

void SettingsStore::setValue(const QString& key, const QVariant& value) {
    makePrivateOnce();
    {
        const QMutexLocker lock(&m_file->mutex);
        m_file->pending.append({normalized(key), value});
        m_file->apply(normalized(key), value);
    }
    queueWrite();
    emit valueChanged(key);
}

void SettingsStore::remove(const QString& key) {
    makePrivateOnce();
    {
        const QMutexLocker lock(&m_file->mutex);
        m_file->pending.append({normalized(key), std::nullopt});
        m_file->apply(normalized(key), std::nullopt);
    }
    queueWrite();
    emit valueChanged(key);
}

void SettingsStore::makePrivate() {
    makeFolderAndFilePrivate(filePath());
    m_private = true;
}

void SettingsStore::makePrivateOnce() {
    // Private from the first change on, before anything is written. A failure here comes back from sync().
    if (m_private)
        return;
    try {
        makePrivate();
    } catch (const AppError&) {
    }
}

void SettingsStore::queueWrite() {
    if (m_writeQueued)
        return;
    m_writeQueued = true;
    // Passes no fault point: it belongs to no operation, and runs wherever the event loop happens to be.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_writeQueued = false;
            const FaultPoints::Unobserved unobserved;
            write();
        },
        Qt::QueuedConnection);
}

QString SettingsStore::sync() {
    if (FaultPoints::shouldFail(QStringLiteral("settings.sync")))
        return QStringLiteral("the settings file could not be written");
    return write(true);
}

QString SettingsStore::write(bool evenWithoutChanges) {
    return m_file->write(evenWithoutChanges);
}

QString SettingsStore::filePath() const {
    return m_file->path;
}

QString SettingsStore::keychainService() const {
    return stringValue(QLatin1String(keychainServiceKey), QLatin1String(defaultKeychainService));
}
