#include "engine/RecordFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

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
    // start.
    const QFileInfoList files = QDir(folder).entryInfoList(
        {QLatin1Char('*') + kSuffix}, QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
    for (const QFileInfo& file : files) {
        if (file.isSymLink())
            continue;
        QFile record(file.filePath());
        QJsonObject object;
        if (record.open(QIODevice::ReadOnly))
            object = QJsonDocument::fromJson(record.readAll()).object();
        found.append({file, file.fileName().chopped(kSuffix.size()), object});
    }
    return found;
}

} // namespace RecordFiles
