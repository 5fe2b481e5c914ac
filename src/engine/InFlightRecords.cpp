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

const QString kSealedKey = QStringLiteral("sealed");

// Removes the records of `ids` from `recordFolder`, then syncs the folder so that the removals last; a failed sync
// is passed over.
void removeRecords(const QString& recordFolder, const QStringList& ids) {
    for (const QString& id : ids)
        QFile::remove(RecordFiles::pathIn(recordFolder, id));
    try {
        Durable::syncDirectory(recordFolder);
    } catch (const AppError&) {
    }
}

} // namespace

QString folder() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/in-flight");
}

void write(const ProtectedItem& item, const ObjectStamp& sealed) {
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder());
    QJsonObject object = item.toJson();
    QJsonObject stamp;
    sealed.writeTo(stamp);
    object.insert(kSealedKey, stamp);
    Durable::writeFile(pathFor(item.id), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void remove(const QStringList& ids) {
    if (ids.isEmpty())
        return;
    removeRecords(folder(), ids);
}

Found readAll(const QString& recordFolder) {
    Found found;
    for (const RecordFiles::Entry& entry : RecordFiles::readAll(recordFolder)) {
        std::optional<ProtectedItem> item;
        if (!entry.object.isEmpty())
            item = ProtectedItem::fromJson(entry.object);
        // Written by a protect that stamped what it sealed; records of earlier versions name nothing.
        const QJsonValue sealedValue = entry.object.value(kSealedKey);
        std::optional<ObjectStamp> sealed;
        if (sealedValue.isObject())
            sealed = ObjectStamp::readFrom(sealedValue.toObject());
        // A record names its item; one whose name disagrees with its content is not trusted either, nor one whose
        // stamp does not parse.
        if (!item || item->id != entry.nameId || item->originalPath.isEmpty() || item->containerPath.isEmpty() ||
            (!sealedValue.isUndefined() && !sealed)) {
            found.unreadable.append(entry.file.filePath());
            continue;
        }
        item->isProcessing = true;
        if (sealed)
            found.sealed.insert(item->id, *sealed);
        found.items.append(*item);
        found.paths.append(entry.file.filePath());
    }
    return found;
}

namespace Shreds {

QString folder() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/shredding");
}

void write(const ProtectedItem& item) {
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder());
    Durable::writeFile(RecordFiles::pathIn(folder(), item.id),
                       QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact));
}

void remove(const QString& id) {
    removeRecords(folder(), {id});
}

Found readAll(const QString& recordFolder) {
    Found found;
    for (const RecordFiles::Entry& entry : RecordFiles::readAll(recordFolder)) {
        const auto item = entry.object.isEmpty() ? std::nullopt : ProtectedItem::fromJson(entry.object);
        if (!item || item->id != entry.nameId) {
            found.unreadable.append(entry.file.filePath());
            continue;
        }
        found.ids.append(item->id);
    }
    return found;
}

} // namespace Shreds

} // namespace InFlightRecords
