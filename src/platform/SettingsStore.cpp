/*
 * Keeps typed settings in one INI file through QSettings and sees to it that the file and its
 * folder are private before values are written. Setters change the value in memory and announce it
 * at once; whether it reached the disk is told only by sync(), whose empty result means success.
 * Getters return nothing for a missing key, and most also for a value that does not convert, so
 * callers can tell either from a stored zero or false.
 */
#include "platform/SettingsStore.h"

#include "platform/AppError.h"
#include "platform/DurableFile.h"
#include "platform/FaultPoints.h"
#include "platform/PlatformPaths.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The settings hold the list of protected items, so the file is the user's alone (0600) whatever the umask.
// QSettings replaces the file with a copy that keeps the old file's mode, so a file made private stays so.
void makeFilePrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const QString failure = QStringLiteral("Could not protect the settings file \"%1\"").arg(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            throw PlatformError::fromErrno(failure, errno);
        // The file is made here, before QSettings has anything to write, so the contents never
        // stand under a wider mode. O_EXCL makes the call fail if something took the name after
        // the stat() above. The umask may still take bits away from 0600, so a new file goes on to
        // the chmod() too.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw PlatformError::fromErrno(failure, errno);
        ::close(fd);
    } else if (!S_ISREG(st.st_mode)) {
        // EISDIR stands for whatever is not a regular file, a device or socket as well as a
        // folder.
        throw PlatformError::fromErrno(failure, EISDIR);
    } else if ((st.st_mode & 07777) == 0600) {
        return;
    }
    if (::chmod(native.constData(), 0600) != 0)
        throw PlatformError::fromErrno(failure, errno);
    // A file system without Unix modes may accept the chmod() and change nothing, so the mode is
    // read back.
    if (::stat(native.constData(), &st) != 0 || (st.st_mode & 07777) != 0600)
        throw PlatformError(failure);
}

} // namespace

// Built at the first call, which also fixes the path for the rest of the run.
SettingsStore& SettingsStore::shared() {
    static SettingsStore store(PlatformPaths::configDirectory() + QStringLiteral("/cobaltwren.conf"));
    return store;
}

SettingsStore::SettingsStore(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

SettingsStore::~SettingsStore() = default;

std::optional<bool> SettingsStore::boolValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // INI files hold text, so a bool set in this run is still a bool while one loaded from disk is
    // the string "true". QVariant::toBool() would take "yes" or other stray text as true; here it
    // gives nothing.
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<qint64> SettingsStore::intValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    bool ok = false;
    // ok tells text such as "abc", which converts to 0, from a stored 0.
    const qint64 v = m_settings->value(key).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<double> SettingsStore::doubleValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    bool ok = false;
    const double v = m_settings->value(key).toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<QString> SettingsStore::stringValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    if (!v.canConvert<QString>())
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> SettingsStore::dataValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    // No conversion check here: a value without a byte form comes back as an empty array, not as
    // nothing.
    return m_settings->value(key).toByteArray();
}

bool SettingsStore::contains(const QString& key) const {
    return m_settings->contains(key);
}

void SettingsStore::setValue(const QString& key, const QVariant& value) {
    makePrivateOnce();
    m_settings->setValue(key, value);
    // Emitted after the store, so a slot called directly reads the new value, and emitted even
    // when the value is the same as before.
    emit valueChanged(key);
}

void SettingsStore::remove(const QString& key) {
    makePrivateOnce();
    m_settings->remove(key);
    emit valueChanged(key);
}

void SettingsStore::makePrivate() {
    // The folder comes first because the file is created inside it. m_private is set only when
    // both steps succeed, so after a failure the next setter tries again.
    PlatformPaths::ensurePrivateDirectory(QFileInfo(filePath()).absolutePath());
    makeFilePrivate(filePath());
    m_private = true;
}

void SettingsStore::makePrivateOnce() {
    // QSettings may write on its own from the event loop; the place it writes to is private before that.
    // A failure here comes back from sync().
    if (m_private)
        return;
    try {
        makePrivate();
    } catch (const AppError&) {
    }
}

QString SettingsStore::sync() {
    if (FaultPoints::shouldFail(QStringLiteral("settings.sync")))
        return QStringLiteral("the settings file could not be written");
    try {
        // Done at every sync, whatever m_private says, since the file may have been removed or its
        // mode changed since the last time.
        makePrivate();
    } catch (const AppError& error) {
        return error.message();
    }
    // QSettings::sync() returns nothing; its outcome is read from status() afterwards.
    m_settings->sync();
    switch (m_settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        return QStringLiteral("the settings file \"%1\" could not be written").arg(filePath());
    case QSettings::FormatError:
        return QStringLiteral("the settings file \"%1\" is damaged").arg(filePath());
    }
    try {
        // The mode of the file QSettings has just put in place is checked, not assumed.
        makeFilePrivate(filePath());
        // QSettings replaces the file by rename; make the rename itself durable.
        Durable::syncDirectory(QFileInfo(filePath()).absolutePath());
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

QString SettingsStore::filePath() const {
    // Asked of QSettings itself, so the privacy checks and the directory sync act on the very file
    // it writes.
    return m_settings->fileName();
}

QString SettingsStore::keychainService() const {
    return stringValue(QLatin1String(keychainServiceKey), QLatin1String(defaultKeychainService));
}
