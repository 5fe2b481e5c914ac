#include "engine/InFlightRecords.h"

#include "engine/RecordFiles.h"
#include "platform/AppError.h"
#include "platform/DurableFile.h"
#include "platform/PlatformPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace InFlightRecords {

namespace {

QString pathFor(const QString& id) {
    return RecordFiles::pathIn(folder(), id);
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
    for (const RecordFiles::Entry& entry : RecordFiles::readAll(recordFolder)) {
        std::optional<ProtectedItem> item;
        if (!entry.object.isEmpty())
            item = ProtectedItem::fromJson(entry.object);
        // A record names its item; one whose name disagrees with its content is not trusted either.
        if (!item || item->id != entry.nameId || item->originalPath.isEmpty() || item->containerPath.isEmpty()) {
            found.unreadable.append(entry.file.filePath());
            continue;
        }
        item->isProcessing = true;
        found.items.append(*item);
        found.paths.append(entry.file.filePath());
    }
    return found;
}

} // namespace InFlightRecords
