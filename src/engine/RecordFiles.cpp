#include "engine/RecordFiles.h"

#include "platform/fs/ItemTree.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringList>

#include <sys/stat.h>

namespace RecordFiles {

namespace {
const QString kSuffix = QStringLiteral(".json");
}

QString pathIn(const QString& folder, const QString& id) {
    return folder + QLatin1Char('/') + id + kSuffix;
}

QList<Entry> readAll(const QString& folder) {
    QList<Entry> found;
    // Exactly "<id>.json": removal deletes that name only, so "<id>.JSON" read as a record would come back at every
    // start. Regular files only: a link is skipped.
    QStringList names;
    ItemTree::list(folder, [&](const char* name, mode_t kind) {
        const QString decoded = QFile::decodeName(name);
        if (S_ISREG(kind) && decoded.endsWith(kSuffix))
            names << decoded;
        return true;
    });
    names.sort();
    for (const QString& name : std::as_const(names)) {
        const QFileInfo file(folder + QLatin1Char('/') + name);
        QFile record(file.filePath());
        QJsonObject object;
        if (record.open(QIODevice::ReadOnly))
            object = QJsonDocument::fromJson(record.readAll()).object();
        found.append({file, name.chopped(kSuffix.size()), object});
    }
    return found;
}

} // namespace RecordFiles
