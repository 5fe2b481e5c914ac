#include "engine/OstrevelManager.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder we can create entries in. A folder that does not exist yet counts when its nearest existing ancestor
// would let us create it: the Documents folder of a fresh account is made on first use.
bool canWriteInto(const QString& folder) {
    QString path = QDir::cleanPath(folder);
    while (!path.isEmpty()) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            return S_ISDIR(st.st_mode) && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return false;
}

} // namespace

OstrevelManager::Eligibility OstrevelManager::canProtectItem(const QString& candidate) const {
    const QString path = QDir::cleanPath(candidate);
    // Anything at the path, a dangling link included (protect itself then refuses it with its own reason).
    if (!PlatformPaths::existsNoFollow(path))
        return {false, QStringLiteral("File or folder does not exist")};

    // Protect leaves its placeholder where the item is: a folder that cannot be written (a read-only mount) is said
    // at once, before any sheet is shown.
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString parent = info.path();
    if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0)
        return {false, QStringLiteral("\u201C%1\u201D cannot be protected: its folder cannot be written.")
                           .arg(VisiblePath::escaped(name))};

    // Same name, and a stored path under the candidate's folder (a plain text prefix, as the list has always been
    // compared): refuses a second protection of the same item before any prompt.
    for (const auto& item : m_protectedItems) {
        if (item.originalName == name && item.originalPath.startsWith(parent))
            return {false, QStringLiteral("Item is already protected")};
    }

    if (!canWriteInto(PlatformPaths::temporaryDirectory()))
        return {false, QStringLiteral("Cannot write to temporary directory. Please check app permissions.")};
    if (!canWriteInto(PlatformPaths::documentsDirectory()))
        return {false, QStringLiteral("Cannot write to Documents folder. Please check app permissions.")};
    // What protect itself would refuse, answered before any prompt.
    if (auto refused = protectionRefusal(path))
        return {false, refused};
    return {true, std::nullopt};
}
