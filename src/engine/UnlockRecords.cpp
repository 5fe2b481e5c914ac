#include "engine/UnlockRecords.h"

#include "engine/RecordFiles.h"
#include "platform/base/AppError.h"
#include "platform/fs/DurableFile.h"
#include "platform/store/PlatformPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>

namespace UnlockRecords {

namespace {

QString pathFor(const QString& id) {
    return RecordFiles::pathIn(folder(), id);
}

} // namespace

bool Record::stillStands() const {
    return object.standsAt(path);
}

QString folder() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/unlocking");
}

Record of(const QString& id, const QString& source, const QString& destination) {
    return of(id, AT_FDCWD, QFile::encodeName(source), source, destination);
}

Record of(const QString& id, int folder, const QByteArray& source, const QString& shownSource,
          const QString& destination) {
    const auto object = ObjectIdentity::at(folder, source);
    if (!object)
        throw PlatformError::fromErrno(QStringLiteral("Could not read \"%1\"").arg(shownSource), errno);
    return {id, destination, *object};
}

void write(const Record& record) {
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder());
    QJsonObject object{
        {QStringLiteral("id"), record.id},
        {QStringLiteral("path"), record.path},
    };
    record.object.writeTo(object);
    Durable::writeFile(pathFor(record.id), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void confirmPlaced(Record& record) {
    if (!record.object.retakenAt(record.path))
        return;
    try {
        write(record);
    } catch (const AppError& error) {
        qWarning("An unlock record could not be completed: %s", qPrintable(error.message()));
    }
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
        const auto object = ObjectIdentity::readFrom(entry.object);
        // A record names its item; one whose name disagrees with its content is not trusted either.
        if (id.isEmpty() || id != entry.nameId || !path.startsWith(QLatin1Char('/')) || !object) {
            found.unreadable.append(entry.file.filePath());
            continue;
        }
        found.records.insert(id, Record{id, path, *object});
    }
    return found;
}

} // namespace UnlockRecords
