#pragma once

#include "engine/ItemSafety.h"
#include "engine/ProtectedItem.h"
#include "platform/fs/ObjectIdentity.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One small durable file per item a protect is working on, until a saved list holds the item done: what the start-up
// needs to settle it after a crash, as it settles a busy entry. It names the object that was sealed, so that the
// start-up can tell the original still standing at the path (the placeholder never went in) from anything that
// came there after the placeholder.
namespace InFlightRecords {

// <data folder>/in-flight
QString folder();
// Writes the item's entry, the object sealed (one without a time when it could not be looked at) and the seal of the
// container written (Container::sealOf) durably, replacing an earlier record of the same item. Throws PlatformError.
void write(const ProtectedItem& item, const ObjectIdentity& sealed, const QByteArray& containerSeal = {});
// Removes the records of `ids`, then syncs the folder once. Errors are ignored: a record left behind is settled
// at the next start (and dropped there when the list holds its item as done).
void remove(const QStringList& ids);

struct Found {
    QList<ProtectedItem> items; // each marked busy
    QStringList paths;          // their files, in the same order
    // The objects sealed, by item id; records of earlier versions name none.
    QHash<QString, ObjectIdentity> sealed;
    // The seals of the containers the protects wrote, by item id; records of earlier versions name none.
    QHash<QString, QByteArray> containerSeals;
    QStringList unreadable; // files that did not parse: left alone
};
// Every record in `recordFolder` (folder(), taken on the GUI thread), in name order.
Found readAll(const QString& recordFolder);

// The shreds of listed items under way, one record each from before the first byte of the item is destroyed until a
// saved list no longer holds the item: a start after a crash tells an item whose shred was cut short (its container
// may be half overwritten or gone) from one that is whole.
namespace Shreds {

// <data folder>/shredding
QString folder();
// Writes the record of the item's shred durably, naming the container object the shred started on (if one stood in
// its place): a shred run again overwrites that object, and no other file that came to stand there. Throws
// PlatformError.
void write(const ProtectedItem& item, const std::optional<ObjectIdentity>& container);
// The container object the record of `id`'s shred names; none when the record names none (or is not there).
std::optional<ObjectIdentity> containerOf(const QString& id);
// Removes the record of `id`, then syncs the folder. Errors are ignored: a record whose item the list no longer
// holds goes at the next start.
void remove(const QString& id);

struct Found {
    QStringList ids;        // the items whose shred did not finish
    QStringList unreadable; // files that did not parse: left alone
};
// Every record in `recordFolder` (folder(), taken on the GUI thread).
Found readAll(const QString& recordFolder);

} // namespace Shreds

// The removals of swapped-out objects found to be exactly what was sealed, one record each from before the first entry
// goes until the removal has ended: what the seal read of each entry, so that a start after a crash in the middle
// removes those alone and keeps what came or changed since beside the item, as the removal itself would have. Written
// once, without a sync: a crash of the process leaves it in the page cache, and a record lost to a power cut, cut
// short or of another version fails its checksum, which the start treats as no record.
namespace Removals {

// <data folder>/removing
QString folder();

struct Record {
    QString itemPath;            // the item whose swapped-out object it is (kept beside it)
    QString sealedName;          // the object's name while its removal runs, in the item's folder
    ItemSafety::Identity sealed; // what the seal read of each entry (its sealedEntries)
};

// The key a record is found by: the part of the swapped-out object's name (`name`, which begins with `prefix`) that
// names the item and this one swap, or nothing for a name that is not one.
QString keyOf(const QString& name, const QString& prefix);
// Writes the record of the removal `key` (replacing a record of the same key). Throws PlatformError.
void write(const QString& key, const Record& record);
// Whether a record of `key` stands (whole or not).
bool has(const QString& key);
// Removes the record of `key`. Errors are ignored: a record whose object is gone goes at the next start.
void remove(const QString& key);

struct Found {
    QHash<QString, Record> records; // by key
    QStringList unreadable;         // the keys of records that are not whole: no record at all
};
// Every record in `recordFolder` (folder(), taken on the GUI thread).
Found readAll(const QString& recordFolder);

} // namespace Removals

} // namespace InFlightRecords
