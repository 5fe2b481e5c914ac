#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QtGlobal>

#include <optional>

#include <sys/types.h>

struct statx;

// One file-system object, told apart from any other that later takes its place.
//
// The rule, the same for every comparison: device and inode name an object while it lives, but a file system hands a
// freed inode number to the next object it makes (ext4 does so as a rule), so where the file system keeps birth
// times the birth time is part of the identity. Where it keeps none (NFS, older tmpfs, ext4 with small inodes), device
// and inode alone are compared: no other time stays put while an object lives (the change time moves with a rename, a
// write, a change of mode, an entry added to a folder).
struct ObjectIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    qint64 birthNanoseconds = 0;

    // The object open as `fd` (O_PATH will do).
    static std::optional<ObjectIdentity> of(int fd);
    // The object `name` in the folder open as `folder` (AT_FDCWD: a path), a link not followed.
    static std::optional<ObjectIdentity> at(int folder, const QByteArray& name);
    // From what statx() told of it (STATX_INO and, where kept, STATX_BTIME asked for).
    static ObjectIdentity from(const struct statx& stx);

    // The same object, by the rule above: same device and inode, and the same birth time where both have one.
    bool isSameObject(const ObjectIdentity& other) const;
    bool operator==(const ObjectIdentity& other) const { return isSameObject(other); }

    // Device and inode as decimal text (a JSON number would lose the high bits of a 64-bit value), and the birth time
    // as "birthTime": "<seconds>.<nanoseconds>" where there is one.
    void writeTo(QJsonObject& object) const;
    // Nullopt when a field is missing or not spelt as writeTo() spells it.
    static std::optional<ObjectIdentity> readFrom(const QJsonObject& object);
};
