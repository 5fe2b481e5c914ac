#include "engine/InFlightRecords.h"

#include "engine/RecordFiles.h"
#include "platform/base/AppError.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/ItemTree.h"
#include "platform/store/PlatformPaths.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace InFlightRecords {

namespace {

QString pathFor(const QString& id) {
    return RecordFiles::pathIn(folder(), id);
}

const QString kSealedKey = QStringLiteral("sealed");
const QString kContainerSealKey = QStringLiteral("containerSeal");
// In a shred's record: the container object the shred started on.
const QString kShredContainerKey = QStringLiteral("container");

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

void write(const ProtectedItem& item, const ObjectIdentity& sealed, const QByteArray& containerSeal) {
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder());
    QJsonObject object = item.toJson();
    QJsonObject stamp;
    sealed.writeTo(stamp);
    object.insert(kSealedKey, stamp);
    if (!containerSeal.isEmpty())
        object.insert(kContainerSealKey, QString::fromLatin1(containerSeal.toHex()));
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
        std::optional<ObjectIdentity> sealed;
        if (sealedValue.isObject())
            sealed = ObjectIdentity::readFrom(sealedValue.toObject());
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
        // A seal not spelt as written names nothing.
        const QString containerSeal = entry.object.value(kContainerSealKey).toString();
        const QByteArray sealBytes = QByteArray::fromHex(containerSeal.toLatin1());
        if (!sealBytes.isEmpty() && QString::fromLatin1(sealBytes.toHex()) == containerSeal)
            found.containerSeals.insert(item->id, sealBytes);
        found.items.append(*item);
        found.paths.append(entry.file.filePath());
    }
    return found;
}

namespace Shreds {

QString folder() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/shredding");
}

void write(const ProtectedItem& item, const std::optional<ObjectIdentity>& container) {
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder());
    QJsonObject object = item.toJson();
    if (container) {
        QJsonObject stamp;
        container->writeTo(stamp);
        object.insert(kShredContainerKey, stamp);
    }
    Durable::writeFile(RecordFiles::pathIn(folder(), item.id), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<ObjectIdentity> containerOf(const QString& id) {
    QFile file(RecordFiles::pathIn(folder(), id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonValue stamp = QJsonDocument::fromJson(file.readAll()).object().value(kShredContainerKey);
    return stamp.isObject() ? ObjectIdentity::readFrom(stamp.toObject()) : std::nullopt;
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

namespace Removals {

namespace {

const QByteArray kMagic = QByteArrayLiteral("CWREMOV1");
const QString kSuffix = QStringLiteral(".removal");
constexpr qsizetype kChecksumBytes = 32;

QString pathIn(const QString& recordFolder, const QString& key) {
    return recordFolder + QLatin1Char('/') + key + kSuffix;
}

// A record file read front to back in pieces, its body (all but the checksum at its end) hashed as it is read: the
// record of a large tree is never held whole, as its writer never held it.
class RecordStream {
public:
    explicit RecordStream(QFile& file)
        : m_file(file)
        , m_size(file.size())
        , m_bodyBytes(m_size - kChecksumBytes)
        , m_checksum(QCryptographicHash::Sha256) {}

    bool hasBody() const { return m_bodyBytes >= kMagic.size(); }
    // The body's bytes not read yet.
    qint64 bodyLeft() const { return m_bodyBytes - m_position; }

    // The next `size` bytes of the body; false when the body does not hold them.
    bool read(char* to, qint64 size) { return size <= bodyLeft() && take(to, size); }

    // A QString as QDataStream writes it (its length in bytes in 32 bits, then UTF-16 big-endian); a null one, a
    // length that the body cannot hold or that splits a character, fail.
    bool read(QString& text) {
        quint32 bytes = 0;
        if (!readNumber(bytes) || bytes == 0xffffffff || (bytes & 1) || qint64(bytes) > bodyLeft())
            return false;
        QByteArray utf16(qsizetype(bytes), Qt::Uninitialized);
        if (!read(utf16.data(), bytes))
            return false;
        text.resize(qsizetype(bytes / 2));
        qFromBigEndian<char16_t>(utf16.constData(), text.size(), text.data());
        return true;
    }

    template <typename Number> bool readNumber(Number& value) {
        char bytes[sizeof(Number)];
        if (!read(bytes, sizeof bytes))
            return false;
        value = qFromBigEndian<Number>(bytes);
        return true;
    }

    // Once the whole body is read: whether the checksum at the end is the body's.
    bool checksumHolds() {
        if (bodyLeft() != 0)
            return false;
        QByteArray stored(kChecksumBytes, Qt::Uninitialized);
        return take(stored.data(), kChecksumBytes) && m_checksum.result() == stored;
    }

private:
    static constexpr qint64 kPiece = 1 << 20;

    bool take(char* to, qint64 size) {
        while (size > 0) {
            if (m_offset == m_buffer.size() && !refill())
                return false;
            const qint64 n = std::min<qint64>(size, m_buffer.size() - m_offset);
            std::memcpy(to, m_buffer.constData() + m_offset, size_t(n));
            m_offset += n;
            m_position += n;
            to += n;
            size -= n;
        }
        return true;
    }

    bool refill() {
        const qint64 from = m_position;
        m_buffer.resize(qsizetype(std::min<qint64>(kPiece, m_size - from)));
        if (m_buffer.isEmpty() || m_file.read(m_buffer.data(), m_buffer.size()) != m_buffer.size())
            return false;
        m_offset = 0;
        // The body's part of what came.
        if (from < m_bodyBytes)
            m_checksum.addData(
                QByteArrayView(m_buffer).first(qsizetype(std::min<qint64>(m_buffer.size(), m_bodyBytes - from))));
        return true;
    }

    QFile& m_file;
    const qint64 m_size;
    const qint64 m_bodyBytes;
    QCryptographicHash m_checksum;
    QByteArray m_buffer;
    qint64 m_offset = 0;   // in m_buffer
    qint64 m_position = 0; // in the file
};

// The record in `file`: the magic, the item's path and the object's name, the entries (a byte array as QDataStream
// writes it), and the SHA-256 of all of that. Nothing for a record that is not whole.
std::optional<Record> parsed(QFile& file) {
    RecordStream in(file);
    if (!in.hasBody())
        return std::nullopt;
    QByteArray magic(kMagic.size(), Qt::Uninitialized);
    if (!in.read(magic.data(), magic.size()) || magic != kMagic)
        return std::nullopt;
    Record record;
    quint32 entriesBytes = 0;
    if (!in.read(record.itemPath) || !in.read(record.sealedName) || !in.readNumber(entriesBytes) ||
        entriesBytes == 0xffffffff || qint64(entriesBytes) != in.bodyLeft() || record.itemPath.isEmpty() ||
        record.sealedName.isEmpty())
        return std::nullopt;
    record.sealed.sealedEntries =
        ItemSafety::entriesFromRecord(entriesBytes, [&in](char* to, qint64 size) { return in.read(to, size); });
    if (!record.sealed.sealedEntries || !in.checksumHolds())
        return std::nullopt;
    return record;
}

} // namespace

QString folder() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/removing");
}

QString keyOf(const QString& name, const QString& prefix) {
    // "<prefix><item id without dashes>-<swap>.<mark>": letters, digits and dashes only, so never a path.
    static const QRegularExpression key(QStringLiteral("^[0-9A-Za-z]+-[0-9A-Za-z]+$"));
    if (!name.startsWith(prefix))
        return {};
    const QString found = name.mid(prefix.size()).section(QLatin1Char('.'), 0, 0);
    return key.match(found).hasMatch() ? found : QString();
}

void write(const QString& key, const Record& record) {
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder());
    QByteArray head = kMagic;
    {
        QDataStream out(&head, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(QDataStream::Qt_6_0);
        out << record.itemPath << record.sealedName;
    }
    // The entries as QDataStream writes a byte array (its length in 32 bits, then its bytes), streamed from the
    // entries themselves: the record of a large tree is never held whole.
    const qint64 entriesBytes = ItemSafety::entriesRecordSize(record.sealed);
    if (entriesBytes <= 0 || entriesBytes >= qint64(0xffffffff))
        throw PlatformError(QStringLiteral("Could not write the record of a removal: it would hold %1 bytes of entries")
                                .arg(entriesBytes));
    const quint32 length = qToBigEndian(quint32(entriesBytes));
    head.append(reinterpret_cast<const char*>(&length), sizeof length);

    // Whole or not at all under its name: a write cut short leaves only the temporary file.
    const QString path = pathIn(folder(), key);
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    QCryptographicHash checksum(QCryptographicHash::Sha256);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const auto put = [&](const QByteArray& bytes) {
        checksum.addData(bytes);
        written = written && file.write(bytes) == bytes.size();
    };
    put(head);
    QString reason;
    try {
        // Read back from the disk a piece at a time where the entries wait there.
        ItemSafety::writeEntriesRecord(record.sealed, put);
    } catch (const AppError& error) {
        written = false;
        reason = error.message();
    }
    written = written && file.write(checksum.result()) == kChecksumBytes && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        if (reason.isEmpty())
            reason = file.errorString();
        file.remove();
        throw PlatformError(QStringLiteral("Could not write %1: %2").arg(VisiblePath::quoted(part), reason));
    }
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        QFile::remove(part);
        throw PlatformError::fromErrno(QStringLiteral("Could not write %1").arg(VisiblePath::quoted(path)), error);
    }
}

bool has(const QString& key) {
    return QFileInfo::exists(pathIn(folder(), key));
}

void remove(const QString& key) {
    QFile::remove(pathIn(folder(), key));
}

Found readAll(const QString& recordFolder) {
    Found found;
    // Everything but folders; read only what is a regular file (a FIFO would hold the start for ever).
    QList<std::pair<QString, bool>> files;
    ItemTree::list(recordFolder, [&](const char* name, mode_t kind) {
        if (!S_ISDIR(kind))
            files.append({QFile::decodeName(name), S_ISREG(kind)});
        return true;
    });
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.first < b.first;
    });
    for (const auto& [name, regular] : std::as_const(files)) {
        const QString path = recordFolder + QLatin1Char('/') + name;
        // A record whose write was cut short before it took its name is no record.
        if (!name.endsWith(kSuffix)) {
            QFile::remove(path);
            continue;
        }
        const QString key = name.chopped(kSuffix.size());
        QFile in(path);
        std::optional<Record> record;
        if (regular && in.open(QIODevice::ReadOnly))
            record = parsed(in);
        if (record)
            found.records.insert(key, std::move(*record));
        else
            found.unreadable.append(key);
    }
    return found;
}

} // namespace Removals

} // namespace InFlightRecords
