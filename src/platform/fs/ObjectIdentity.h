#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

#include <sys/types.h>

struct stat;
struct statx;

// One file-system object, told apart from any other that later takes its place. Every comparison of objects in
// Cobaltwren (the objects a user was shown, what a seal read, what an unlock placed, a container's former object, the
// files a writer holds open) goes through this type and its one rule:
//
// - Device and inode name an object while it lives, but a file system hands a freed inode number to the next object
//   it makes (ext4 does so as a rule). So the birth time is part of the identity where the file system keeps one.
// - Where it keeps none (NFS, older tmpfs, ext4 with small inodes): a folder is known by device and inode alone, since
//   its change time moves with every entry added or removed; any other object by its change time as well, which a
//   rename, a write or a change of mode moves on. An identity of such an object is therefore taken once it stands
//   where it is to be found (retakenAt() after the app moved it).
// - An identity that kept no time it could be told by (a record written before times were kept) names nothing.
struct ObjectIdentity {
    enum class Clock { none, birth, change };

    dev_t device = 0;
    ino_t inode = 0;
    bool isFolder = false;
    Clock clock = Clock::none;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;

    // The object open as `fd` (O_PATH will do).
    static std::optional<ObjectIdentity> of(int fd);
    // The object `name` in the folder open as `folder` (AT_FDCWD: a path), a link not followed.
    static std::optional<ObjectIdentity> at(int folder, const QByteArray& name);
    static std::optional<ObjectIdentity> at(const QString& path);
    // From what statx() told of it (STATX_TYPE, STATX_INO, STATX_CTIME and, where kept, STATX_BTIME).
    static ObjectIdentity from(const struct statx& stx);
    // From what stat() told (a kernel without statx: no birth time).
    static ObjectIdentity fromStat(const struct stat& st);

    // The same object, by the rule above.
    bool isSameObject(const ObjectIdentity& other) const;
    bool operator==(const ObjectIdentity& other) const { return isSameObject(other); }
    // The same object, looked at again as `now` after the app itself moved or changed it (a rename, a write, a change
    // of mode): by the rule above, except that where the change time stands in for a birth time, the change time that
    // act moved on is not compared, and device and inode tell it (what retakenAt() would take). The kind is for the
    // caller to check.
    bool isSameObjectAfterOwnChange(const ObjectIdentity& now) const;
    // The object at `path` (not followed) is this one.
    bool standsAt(const QString& path) const;
    // Where the change time stands in for a birth time: takes it again from the object `name` in `folder` if that is
    // this inode (the app just moved it there). True when it changed.
    bool retakenAt(int folder, const QByteArray& name);
    bool retakenAt(const QString& path);

    // Device and inode as decimal text (a JSON number would lose the high bits of a 64-bit value); the time as
    // "birthTime" or "changeTime": "<seconds>.<nanoseconds>"; "folder": true for a folder.
    void writeTo(QJsonObject& object) const;
    // Nullopt when a field is not spelt as writeTo() spells it, or both times are there; a record without a time gives
    // an identity that names nothing.
    static std::optional<ObjectIdentity> readFrom(const QJsonObject& object);
};

// By device and inode, which every identity of one object shares.
size_t qHash(const ObjectIdentity& identity, size_t seed = 0);
