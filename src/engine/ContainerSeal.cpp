#include "engine/ContainerSeal.h"

#include "engine/Container.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kSealKey = QStringLiteral("seal");
const QString kPendingKey = QStringLiteral("pendingSeal");

// Only as written: lower-case hexadecimal of exactly one seal.
std::optional<QByteArray> sealIn(const QJsonValue& value) {
    const QString text = value.toString();
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    if (bytes.size() != Container::sealSize || QString::fromLatin1(bytes.toHex()) != text)
        return std::nullopt;
    return bytes;
}

} // namespace

void ContainerSeal::writeTo(QJsonObject& object) const {
    if (isKnown())
        object.insert(kSealKey, QString::fromLatin1(bytes.toHex()));
    else if (formerObject)
        formerObject->writeTo(object);
    if (!pending.isEmpty())
        object.insert(kPendingKey, QString::fromLatin1(pending.toHex()));
}

std::optional<ContainerSeal> ContainerSeal::readFrom(const QJsonObject& object) {
    ContainerSeal seal;
    if (object.contains(kPendingKey)) {
        const auto pending = sealIn(object.value(kPendingKey));
        if (!pending)
            return std::nullopt;
        seal.pending = *pending;
    }
    if (object.contains(kSealKey)) {
        const auto bytes = sealIn(object.value(kSealKey));
        if (!bytes)
            return std::nullopt;
        seal.bytes = *bytes;
        return seal;
    }
    // A first container under way for an entry that named none: only its pending seal.
    if (!seal.pending.isEmpty() && !object.contains(QStringLiteral("device")))
        return seal;
    seal.formerObject = ObjectIdentity::readFrom(object);
    if (!seal.formerObject || seal.formerObject->clock == ObjectIdentity::Clock::none)
        return std::nullopt;
    return seal;
}

ContainerInPlace ContainerInPlace::look(const QString& path, const ContainerSeal& known) {
    return look(AT_FDCWD, QFile::encodeName(path), known);
}

ContainerInPlace ContainerInPlace::look(int folder, const QByteArray& name, const ContainerSeal& known) {
    ContainerInPlace found;
    // Non-blocking, so that a FIFO put there cannot hold the look; never through a link.
    UniqueFd fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            found.kind = Kind::absent;
        } else if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
            found.kind = Kind::other; // a link, a socket, a folder
        } else {
            found.kind = Kind::unreadable;
            found.error = errno;
        }
        return found;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        found.kind = Kind::unreadable;
        found.error = errno;
        return found;
    }
    if (!S_ISREG(st.st_mode)) {
        found.kind = Kind::other;
        return found;
    }
    found.seal = Container::sealOf(fd.get());
    bool its = false;
    if (known.names(found.seal)) {
        its = true;
    } else if (known.isKnown()) {
        its = false;
    } else if (known.formerObject) {
        const auto object = ObjectIdentity::of(fd.get());
        its = !found.seal.isEmpty() && object && *object == *known.formerObject;
    } else {
        // Nothing recorded (a list from before containers were recorded, or a removal cut short): the file there is
        // taken as the list names it, as it always was; its seal is learnt once it is read as a container.
        its = true;
    }
    found.kind = its ? Kind::its : Kind::other;
    if (its)
        found.fd = std::move(fd);
    return found;
}
