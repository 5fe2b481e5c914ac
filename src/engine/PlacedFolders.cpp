#include "engine/PlacedFolders.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace PlacedFolders {

std::optional<QString> movedFolder(const QString& path, const QList<ObjectIdentity>& placedUnder) {
    if (placedUnder.isEmpty())
        return std::nullopt;
    // Up from the item's folder to the first one that is there; the one below it is what went missing.
    QString missing;
    QString above = QFileInfo(path).absolutePath();
    char resolved[PATH_MAX];
    while (!::realpath(QFile::encodeName(above).constData(), resolved)) {
        // Out of reach, or a file in a folder's place: nothing here says a folder was moved.
        if (errno != ENOENT || above == QLatin1String("/"))
            return std::nullopt;
        missing = above;
        above = QFileInfo(above).absolutePath();
    }
    if (missing.isEmpty())
        return std::nullopt;
    const auto found = ObjectIdentity::at(QFile::decodeName(resolved));
    if (!found)
        return std::nullopt;
    for (qsizetype i = 0; i + 1 < placedUnder.size(); ++i) {
        if (placedUnder[i] == *found)
            return placedUnder[i + 1].device == found->device ? std::optional(missing) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace PlacedFolders
