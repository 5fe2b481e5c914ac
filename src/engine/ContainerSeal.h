#pragma once

#include "platform/base/UniqueFd.h"
#include "platform/fs/ObjectIdentity.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What the app recorded of the containers an item wrote, each known by its seal (Container::sealOf: the salt and nonce
// drawn for that write). A file in the item's container place is its container only when it carries the seal of the
// last one: the very file written, or a byte-for-byte copy of it (put back from a backup, or with Documents copied to
// another drive). Only that one is written over, shredded or deleted as the item's. The earlier seals tell an older
// container of the item (put back from a backup taken before its last lock) from a container this app never wrote.
struct ContainerSeal {
    // The seals kept before the last one, oldest first: enough for a backup taken months of daily locks ago, small
    // enough that the settings stay quick to save.
    static constexpr qsizetype maxEarlier = 256;

    // Container::sealSize bytes; empty while not known.
    QByteArray bytes;
    // The seal of a container the item is about to put in its place (a lock), recorded before it goes there: a crash
    // after it went leaves the item's own container carrying it.
    QByteArray pending;
    // The seals of the containers the item had before, oldest first.
    QList<QByteArray> earlier;
    // Lists saved before seals were kept named the container by its object: while that object stands in the place it
    // is the container, and gives its seal.
    std::optional<ObjectIdentity> formerObject;
    // A stored record that could not be read, kept as it was stored: nothing is known of the item's container, so
    // nothing in its place is taken for it until one opens under the item's password.
    std::optional<QJsonObject> unreadable;

    bool isKnown() const { return !bytes.isEmpty(); }
    // `seal` is the last one, or the one pending.
    bool names(const QByteArray& seal) const { return !seal.isEmpty() && (seal == bytes || seal == pending); }
    // `seal` is one the item wrote, the last, the pending or an earlier one.
    bool wrote(const QByteArray& seal) const { return names(seal) || (!seal.isEmpty() && earlier.contains(seal)); }
    // Nothing stored: an entry of a list from before containers were recorded (or one whose container went).
    bool isEmpty() const {
        return bytes.isEmpty() && pending.isEmpty() && earlier.isEmpty() && !formerObject && !unreadable;
    }
    // `seal` is the item's container from now on (written by a lock, or opened by an unlock); the last one joins the
    // earlier ones.
    void adopt(const QByteArray& seal);

    // {"seal": "<hex>", "pendingSeal": "<hex>", "earlierSeals": ["<hex>", ...]}; a seal not yet known writes the former
    // object's fields, and a record that could not be read is written back as it was.
    void writeTo(QJsonObject& object) const;
    // Never fails: a record whose seals are not spelt as writeTo() spells them is kept as unreadable.
    static ContainerSeal readFrom(const QJsonObject& object);

    bool operator==(const ContainerSeal&) const = default;
};

// Every item's record, by item id.
using ContainerRecords = QHash<QString, ContainerSeal>;

// A file in a container's place as looked at once, held open for reading: what is checked is what is then read.
struct ContainerInPlace {
    enum class Kind {
        absent,       // nothing stands there
        its,          // the item's last container (or the one it is putting there)
        older,        // a container the item wrote before its last
        another,      // a container another item's record names (ownerId)
        unrecorded,   // a container no record names: written elsewhere, or by this app before a list put back
        notContainer, // a file that carries no seal, a folder, a link, a device
        unreadable,   // it could not be looked at (error holds the errno)
    };
    Kind kind = Kind::absent;
    UniqueFd fd;                          // open for reading when it is a container (its, older, another, unrecorded)
    QByteArray seal;                      // the seal it carries (empty when it is no container)
    QString ownerId;                      // the item whose record names it, when `another`
    std::optional<ObjectIdentity> object; // the regular file looked at
    int error = 0;

    // What the item itself wrote last: the only container written over, shredded or deleted as the item's.
    bool isItsLast() const { return kind == Kind::its; }
    // May be opened as the item's, under its password: an act that destroys nothing (an unlock, a removal that puts
    // the content in place first, a copy) takes it, and says so when it is not the last one.
    bool mayOpen() const { return kind == Kind::its || kind == Kind::older || kind == Kind::unrecorded; }

    // `name` in the folder open as `folder` (AT_FDCWD: a path), never followed, as the container of item `id` by the
    // records of every item.
    static ContainerInPlace look(int folder, const QByteArray& name, const QString& id,
                                 const ContainerRecords& records);
    static ContainerInPlace look(const QString& path, const QString& id, const ContainerRecords& records);
};
