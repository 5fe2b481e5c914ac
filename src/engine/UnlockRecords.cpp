#include "engine/UnlockRecords.h"

#include "platform/AppError.h"
#include "platform/DurableFile.h"
#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace UnlockRecords {

namespace {

const QString kSuffix = QStringLiteral(".json");

QString pathFor(const QString& id) {
    return folder() + QLatin1Char('/') + id + kSuffix;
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
    const QFileInfoList entries =
        QDir(recordFolder).entryInfoList({QLatin1Char('*') + kSuffix}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue;
        QFile file(entry.filePath());
        QJsonObject object;
        if (file.open(QIODevice::ReadOnly))
            object = QJsonDocument::fromJson(file.readAll()).object();
        const QString id = object.value(QStringLiteral("id")).toString();
        const QString path = object.value(QStringLiteral("path")).toString();
        const auto device = number(object.value(QStringLiteral("device")));
        const auto inode = number(object.value(QStringLiteral("inode")));
        // A record names its item; one whose name disagrees with its content is not trusted either.
        if (id.isEmpty() || id + kSuffix != entry.fileName() || !path.startsWith(QLatin1Char('/')) || !device ||
            !inode) {
            found.unreadable.append(entry.filePath());
            continue;
        }
        found.records.insert(id, Record{id, path, dev_t(*device), ino_t(*inode)});
    }
    return found;
}

} // namespace UnlockRecords
