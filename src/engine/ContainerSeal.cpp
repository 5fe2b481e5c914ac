/*
 * Keeps an item's record of the containers it wrote and judges by it which file stands in the
 * item's place. readFrom() builds a record from stored JSON, writeTo() puts it back, and adopt()
 * makes a new seal the last one while moving the previous one into the history. look() opens a
 * file once, takes its object and seal from that descriptor, and compares them with the item's own
 * record before the records of other items. Its answer carries the open descriptor for a
 * container, so the caller goes on with the very file that was judged.
 */
#include "engine/ContainerSeal.h"

#include "engine/Container.h"

#include <QFile>
#include <QJsonArray>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kSealKey = QStringLiteral("seal");
const QString kPendingKey = QStringLiteral("pendingSeal");
const QString kEarlierKey = QStringLiteral("earlierSeals");
// readFrom() takes this key as the sign of a record that names the container by its object.
const QString kDeviceKey = QStringLiteral("device");
// Stands for a stored record that was no JSON object, or records that could not be read at all.
const QString kUnreadableKey = QStringLiteral("unreadableRecord");

QString hexOf(const QByteArray& seal) {
    return QString::fromLatin1(seal.toHex());
}

// Only as written: lower-case hexadecimal of exactly one seal.
std::optional<QByteArray> sealIn(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // fromHex() skips characters that are not hexadecimal and accepts upper case, so decoding
    // alone proves little. Encoding the bytes again and comparing refuses such spellings: "AB"
    // would come back as "ab". With a seal of 44 bytes, just a text of 88 lower-case digits
    // passes.
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    if (bytes.size() != Container::sealSize || hexOf(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace

void ContainerSeal::adopt(const QByteArray& seal) {
    // An empty seal changes nothing, and the seal already held must not enter the history as its
    // own predecessor. What remains is to end the pending state if this was the seal awaited.
    if (seal.isEmpty() || seal == bytes) {
        if (seal == pending)
            pending.clear();
        return;
    }
    // A seal that returns from the history leaves it first, so it is not held twice. With last B
    // and earlier [A], adopting A gives last A and earlier [B].
    earlier.removeAll(seal);
    if (!bytes.isEmpty())
        earlier.append(bytes);
    // The oldest stand at the front, so a 257th seal pushes out the one adopted longest ago.
    while (earlier.size() > maxEarlier)
        earlier.removeFirst();
    bytes = seal;
    // A pending seal other than the adopted one stays: its container may still reach the place.
    if (pending == seal)
        pending.clear();
    // Known by its seal from now on.
    formerObject.reset();
    // From here writeTo() writes the adopted seal instead of giving back the stored record.
    unreadable.reset();
}

void ContainerSeal::writeTo(QJsonObject& object) const {
    // The stored fields go back untouched while neither a last nor a pending seal has been set on
    // this record. Once one has, the fields below are written in their stead.
    if (unreadable && !isKnown() && pending.isEmpty()) {
        for (auto it = unreadable->begin(); it != unreadable->end(); ++it)
            object.insert(it.key(), it.value());
        return;
    }
    if (isKnown())
        object.insert(kSealKey, hexOf(bytes));
    else if (formerObject)
        formerObject->writeTo(object);
    if (!pending.isEmpty())
        object.insert(kPendingKey, hexOf(pending));
    if (!earlier.isEmpty()) {
        QJsonArray seals;
        for (const QByteArray& seal : earlier)
            seals.append(hexOf(seal));
        object.insert(kEarlierKey, seals);
    }
}

ContainerSeal ContainerSeal::readFrom(const QJsonObject& object) {
    ContainerSeal seal;
    // Starts from a new record, so seals already parsed from the same object are dropped: one bad
    // field makes the whole record unreadable, not half known.
    const auto unreadableRecord = [&object] {
        ContainerSeal kept;
        kept.unreadable = object;
        return kept;
    };
    if (object.contains(kUnreadableKey))
        return unreadableRecord();
    if (object.contains(kPendingKey)) {
        const auto pending = sealIn(object.value(kPendingKey));
        if (!pending)
            return unreadableRecord();
        seal.pending = *pending;
    }
    if (object.contains(kEarlierKey)) {
        const QJsonValue value = object.value(kEarlierKey);
        if (!value.isArray())
            return unreadableRecord();
        for (const QJsonValue& each : value.toArray()) {
            const auto earlier = sealIn(each);
            if (!earlier)
                return unreadableRecord();
            seal.earlier.append(*earlier);
        }
    }
    // A last seal outranks the object's fields, which are not looked at when both are stored.
    if (object.contains(kSealKey)) {
        const auto bytes = sealIn(object.value(kSealKey));
        if (!bytes)
            return unreadableRecord();
        seal.bytes = *bytes;
        return seal;
    }
    // Neither seal nor object: the record may still hold a pending seal or earlier ones, or be
    // empty.
    if (!object.contains(kDeviceKey))
        return seal;
    // A record of an earlier version, by the container's object.
    const auto former = ObjectIdentity::readFrom(object);
    if (!former)
        return unreadableRecord();
    // One that kept no time names nothing: as if no record was kept.
    if (former->clock != ObjectIdentity::Clock::none)
        seal.formerObject = former;
    return seal;
}

// An absolute path makes openat() ignore AT_FDCWD; a relative one starts at the working directory.
// O_NOFOLLOW concerns the last component, so folders above it may be links.
ContainerInPlace ContainerInPlace::look(const QString& path, const QString& id, const ContainerRecords& records) {
    return look(AT_FDCWD, QFile::encodeName(path), id, records);
}

ContainerInPlace ContainerInPlace::look(int folder, const QByteArray& name, const QString& id,
                                        const ContainerRecords& records) {
    ContainerInPlace found;
    // Non-blocking, so that a FIFO put there cannot hold the look; never through a link.
    UniqueFd fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            found.kind = Kind::absent;
        } else if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
            found.kind = Kind::notContainer; // a link, a socket, a folder
        } else {
            found.kind = Kind::unreadable;
            found.error = errno;
        }
        return found;
    }
    // Asks the descriptor, not the name, so the answer holds for the opened file even if the name
    // now leads elsewhere.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        found.kind = Kind::unreadable;
        found.error = errno;
        return found;
    }
    if (!S_ISREG(st.st_mode)) {
        found.kind = Kind::notContainer;
        return found;
    }
    // Set before the seal is read, so a regular file that proves to be no container still reports
    // its object.
    found.object = ObjectIdentity::of(fd.get());
    found.seal = Container::sealOf(fd.get());
    if (found.seal.isEmpty()) {
        found.kind = Kind::notContainer;
        return found;
    }
    // An id without a record yields an empty one, which names nothing; the file then ends as
    // another's or unrecorded.
    const ContainerSeal known = records.value(id);
    if (known.names(found.seal)) {
        // The object counts just while no last seal is known. After adopt() has stored one, a file
        // that is the same object but carries a different seal no longer passes here.
        found.kind = Kind::its;
    } else if (!known.isKnown() && known.formerObject && found.object && *found.object == *known.formerObject) {
        found.kind = Kind::its;
    } else if (known.wrote(found.seal)) {
        found.kind = Kind::older;
    } else {
        // Other records are searched after the item's own has failed, so a seal found in both
        // counts as this item's. Their last, pending and earlier seals all match. If several other
        // items hold the seal, ownerId is whichever the hash yields first, as its order is not
        // fixed.
        found.kind = Kind::unrecorded;
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            if (it.key() != id && it->wrote(found.seal)) {
                found.kind = Kind::another;
                found.ownerId = it.key();
                break;
            }
        }
    }
    // Reached by the container kinds alone; on the returns above, the descriptor closes with the
    // local variable.
    found.fd = std::move(fd);
    return found;
}
