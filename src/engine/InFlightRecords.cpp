#include "engine/InFlightRecords.h"

#include "platform/AppError.h"
#include "platform/DurableFile.h"
#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace InFlightRecords {

namespace {

const QString kSuffix = QStringLiteral(".json");

QString pathFor(const QString& id) {
    return folder() + QLatin1Char('/') + id + kSuffix;
}

} // namespace

QString folder() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/in-flight");
}

void write(const ProtectedItem& item) {
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder());
    Durable::writeFile(pathFor(item.id), QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact));
}

void remove(const QStringList& ids) {
    if (ids.isEmpty())
        return;
    for (const QString& id : ids)
        QFile::remove(pathFor(id));
    try {
        Durable::syncDirectory(folder());
    } catch (const AppError&) {
    }
}

Found readAll(const QString& recordFolder) {
    Found found;
    const QFileInfoList entries =
        QDir(recordFolder).entryInfoList({QLatin1Char('*') + kSuffix}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue;
        QFile file(entry.filePath());
        std::optional<ProtectedItem> item;
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            if (document.isObject())
                item = ProtectedItem::fromJson(document.object());
        }
        // A record names its item; one whose name disagrees with its content is not trusted either.
        if (!item || item->id + kSuffix != entry.fileName() || item->originalPath.isEmpty() ||
            item->containerPath.isEmpty()) {
            found.unreadable.append(entry.filePath());
            continue;
        }
        item->isProcessing = true;
        found.items.append(*item);
        found.paths.append(entry.filePath());
    }
    return found;
}

} // namespace InFlightRecords
