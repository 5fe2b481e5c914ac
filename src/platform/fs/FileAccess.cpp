/*
 * Answers from the current rights of the parent folder and then the item, opening neither; the
 * first test that fails decides the result.
 */
#include "platform/fs/FileAccess.h"

#include "platform/base/FaultPoints.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess {

Grant check(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    struct stat st {};
    if (::stat(QFile::encodeName(parent).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Grant::missingParent;
    if (FaultPoints::shouldFail(QStringLiteral("fileaccess.refuse")))
        return Grant::noRights;
    if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0)
        return Grant::noRights;
    struct stat item {};
    const QByteArray native = QFile::encodeName(path);
    // A path where nothing stands yet is granted on its parent's rights alone.
    if (::lstat(native.constData(), &item) == 0) {
        const int wanted = S_ISDIR(item.st_mode) ? (R_OK | W_OK | X_OK) : (R_OK | W_OK);
        // access() follows links, so a symbolic link is exempt: otherwise its target's rights, or
        // a missing target, would decide.
        if (!S_ISLNK(item.st_mode) && ::access(native.constData(), wanted) != 0)
            return Grant::noRights;
    }
    return Grant::granted;
}

} // namespace FileAccess
