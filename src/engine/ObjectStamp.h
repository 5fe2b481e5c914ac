#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

#include <sys/types.h>

// Names one file-system object so that another made later at the same place cannot pass for it. Device and inode
// alone do not: ext4 gives a freed inode number to the next file made there. The birth time tells the two apart;
// where the file system keeps none, the change time stands in for it, which a rename, a write or a change of mode
// moves on, so it is taken only once the object stands where it is to be found.
struct ObjectStamp {
    enum class Clock { none, birth, change };

    dev_t device = 0;
    ino_t inode = 0;
    Clock clock = Clock::none; // none: the time is not known, and the stamp matches nothing
    qint64 seconds = 0;
    qint64 nanoseconds = 0;

    // The object at `path` (a link is not followed), or nullopt when nothing can be looked at there.
    static std::optional<ObjectStamp> at(const QString& path);
    // The object `name` in the folder open as `folder` (AT_FDCWD: a path), not followed.
    static std::optional<ObjectStamp> at(int folder, const QByteArray& name);
    // The object open as `fd`.
    static std::optional<ObjectStamp> of(int fd);
    // The object at `path` is the one stamped. A stamp without a time matches nothing.
    bool standsAt(const QString& path) const;
    // Where the time is still to be taken (no birth time on this file system): takes the change time of the object
    // at `path` if it is the stamped inode. True when the stamp changed.
    bool takeChangeTimeAt(const QString& path);

    // Device and inode as decimal text (a JSON number would lose the high bits of a 64-bit value), and the time as
    // "birthTime" or "changeTime": "<seconds>.<nanoseconds>".
    void writeTo(QJsonObject& object) const;
    // Nullopt when the device, the inode or the time is malformed (a number not spelt as writeTo() spells it) or
    // when both times are there; a record without a time (written before times were kept) gives a stamp that
    // matches nothing.
    static std::optional<ObjectStamp> readFrom(const QJsonObject& object);

    bool operator==(const ObjectStamp&) const = default;
};
