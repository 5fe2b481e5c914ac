/*
 * Works out the folders the application uses from Qt's standard locations and the environment, and
 * creates those that must exist. runtimeDirectory() is a lookup that may also create its fallback
 * folder. ensureDurablePrivateDirectory() makes and syncs the missing levels itself, then leaves
 * the owner and mode checks to ensurePrivateDirectory(). A folder that cannot be created or
 * protected is reported by throwing PlatformError.
 */
#include "platform/store/PlatformPaths.h"

#include "platform/base/AppError.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace PlatformPaths {

QString documentsDirectory() {
    QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (path.isEmpty())
        path = homeDirectory() + QStringLiteral("/Documents");
    return QDir::cleanPath(path);
}

QString ensureDocumentsDirectory() {
    const QString path = documentsDirectory();
    if (!QDir().mkpath(path))
        throw PlatformError(QStringLiteral("Could not create the folder %1").arg(VisiblePath::quoted(path)));
    return path;
}

QString applicationSupportDirectory() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString dataDirectory() {
    return applicationSupportDirectory() + QStringLiteral("/cobaltwren");
}

QString temporaryDirectory() {
    return QDir::cleanPath(QDir::tempPath());
}

QString configDirectory() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) +
           QStringLiteral("/cobaltwren");
}

QString runtimeDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QDir::cleanPath(runtime);
    // The temporary folder is shared, so the name carries the effective user id, as in
    // cobaltwren-runtime-1000, and the call below refuses a folder owned by someone else.
    const QString fallback = temporaryDirectory() + QStringLiteral("/cobaltwren-runtime-%1").arg(::geteuid());
    ensurePrivateDirectory(fallback);
    return fallback;
}

QString homeDirectory() {
    return QDir::cleanPath(QDir::homePath());
}

QString fromHome(const QString& path) {
    const QString home = homeDirectory();
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    // The added slash keeps siblings apart: with the home /home/u, /home/u/a becomes ~/a, but
    // /home/u2/a stays as it is.
    if (path == home || path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

bool lstatPath(const QString& path, struct stat& st) {
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool existsNoFollow(const QString& path) {
    struct stat st {};
    return lstatPath(path, st);
}

void ensurePrivateDirectory(const QString& path) {
    if (!QDir().mkpath(path))
        throw PlatformError(QStringLiteral("Could not create the folder %1").arg(VisiblePath::quoted(path)));
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not open the folder %1").arg(VisiblePath::quoted(path)),
                                       errno);
    // lstat() reports a symbolic link as itself, so a link in the folder's place fails the
    // directory test. The owner test comes before chmod(), so only a folder of this user has its
    // mode changed.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw PlatformError(
            QStringLiteral("The folder %1 is not a private folder of this user").arg(VisiblePath::quoted(path)));
    // Needed for new folders too, as mkpath() leaves their mode to the umask: 0755 is tightened
    // here, 0700 is left alone.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not protect the folder %1").arg(VisiblePath::quoted(path)),
                                       errno);
}

void ensureDurablePrivateDirectory(const QString& path) {
    const QString folder = QDir::cleanPath(path);
    // The folders missing, the outermost first.
    QStringList missing;
    // Walks up to the first level that exists. For /a/b/c with only /a there, the list becomes
    // /a/b, /a/b/c.
    for (QString at = folder; !existsNoFollow(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        // The root is its own parent, so the walk has to stop there.
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& made : std::as_const(missing)) {
        // As QDir::mkpath makes them; the last one is made private below.
        if (::mkdir(QFile::encodeName(made).constData(), made == folder ? 0700 : 0777) != 0 && errno != EEXIST)
            throw PlatformError::fromErrno(
                QStringLiteral("Could not create the folder %1").arg(VisiblePath::quoted(made)), errno);
        // A new folder's entry lives in its parent, so the parent is synced, level by level from
        // the outside in. This happens after EEXIST as well, since whoever made the folder may not
        // have synced it yet.
        Durable::syncDirectory(QFileInfo(made).path());
    }
    ensurePrivateDirectory(folder);
}

} // namespace PlatformPaths
