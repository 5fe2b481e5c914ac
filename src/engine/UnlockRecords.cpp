#include "engine/UnlockRecords.h"

#include "engine/RecordFiles.h"
#include "platform/AppError.h"
#include "platform/DurableFile.h"
#include "platform/PlatformPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace UnlockRecords {

namespace {

QString pathFor(const QString& id) {
    return RecordFiles::pathIn(folder(), id);
}

// Device and inode numbers are written as decimal text: a JSON number would lose the high bits of a 64-bit value.
std::optional<quint64> number(const QJsonValue& value) {
    bool ok = false;
    const quint64 parsed = value.toString().toULongLong(&ok);
    return ok ? std::optional(parsed) : std::nullopt;
}

} // namespace

bool Record::stillStands() const {
    struct stat st {};
    return !path.isEmpty() && PlatformPaths::lstatPath(path, st) && st.st_dev == device && st.st_ino == inode;
}

QString folder() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/unlocking");
}

Record of(const QString& id, const QString& source, const QString& destination) {
    struct stat st {};
    if (!PlatformPaths::lstatPath(source, st))
        throw PlatformError::fromErrno(QStringLiteral("Could not read \"%1\"").arg(source), errno);
    return {id, destination, st.st_dev, st.st_ino};
}

void write(const Record& record) {
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder());
    const QJsonObject object{
        {QStringLiteral("id"), record.id},
        {QStringLiteral("path"), record.path},
        {QStringLiteral("device"), QString::number(quint64(record.device))},
        {QStringLiteral("inode"), QString::number(quint64(record.inode))},
    };
    Durable::writeFile(pathFor(record.id), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void remove(const QStringList& ids) {
    // Not flushed: a record that comes back after a crash names an object the saved list accounts for already, or
    // one that no longer stands, and the next start lets it go.
    for (const QString& id : ids)
        QFile::remove(pathFor(id));
}

Found readAll(const QString& recordFolder) {
    Found found;
    for (const RecordFiles::Entry& entry : RecordFiles::readAll(recordFolder)) {
        const QString id = entry.object.value(QStringLiteral("id")).toString();
        const QString path = entry.object.value(QStringLiteral("path")).toString();
        const auto device = number(entry.object.value(QStringLiteral("device")));
        const auto inode = number(entry.object.value(QStringLiteral("inode")));
        // A record names its item; one whose name disagrees with its content is not trusted either.
        if (id.isEmpty() || id != entry.nameId || !path.startsWith(QLatin1Char('/')) || !device || !inode) {
            found.unreadable.append(entry.file.filePath());
            continue;
        }
        found.records.insert(id, Record{id, path, dev_t(*device), ino_t(*inode)});
    }
    return found;
}

} // namespace UnlockRecords
