#pragma once

#include "platform/ObjectIdentity.h"
#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The container an item last wrote, known by its seal (Container::sealOf: the salt and nonce drawn for that write).
// A file in the item's container place is its container only when it carries that seal: the very file written, or a
// byte-for-byte copy of it (put back from a backup, or with Documents copied to another drive). Anything else there,
// another item's container under the same password included, is never written over, opened as this item's or
// deleted with it.
struct ContainerSeal {
    // Container::sealSize bytes; empty while not known.
    QByteArray bytes;
    // The seal of a container the item is about to put in its place (a lock), recorded before it goes there: a crash
    // after it went leaves the item's own container carrying it.
    QByteArray pending;
    // Lists saved before seals were kept named the container by its object: while that object stands in the place it
    // is the container, and gives its seal.
    std::optional<ObjectIdentity> formerObject;

    bool isKnown() const { return !bytes.isEmpty(); }
    // `seal` is the one this names, or the one pending.
    bool names(const QByteArray& seal) const { return !seal.isEmpty() && (seal == bytes || seal == pending); }
    // Neither a seal nor an object recorded: an item whose container this app has not seen yet.
    bool isEmpty() const { return bytes.isEmpty() && !formerObject; }

    // {"seal": "<hex>", "pendingSeal": "<hex>"}; a seal not yet known writes the former object's fields.
    void writeTo(QJsonObject& object) const;
    // Nullopt when the record holds neither a well-formed seal nor a readable object.
    static std::optional<ContainerSeal> readFrom(const QJsonObject& object);

    bool operator==(const ContainerSeal&) const = default;
};

// A file in a container's place as looked at once, held open for reading: what is checked is what is then read.
struct ContainerInPlace {
    enum class Kind {
        absent,     // nothing stands there
        its,        // the container the seal names
        other,      // anything else: another container, a file that is none, a folder, a link
        unreadable, // it could not be looked at (error holds the errno)
    };
    Kind kind = Kind::absent;
    UniqueFd fd;     // open for reading when `its`
    QByteArray seal; // the seal it carries (empty when it is no container)
    int error = 0;

    // `name` in the folder open as `folder` (AT_FDCWD: a path), never followed. Known by `known`'s seal or, while
    // only its former object is recorded, by that object; with nothing recorded, the regular file standing there is
    // taken as the item's, as the list names it (an item whose list came without a record of its container).
    static ContainerInPlace look(int folder, const QByteArray& name, const ContainerSeal& known);
    static ContainerInPlace look(const QString& path, const ContainerSeal& known);
};
