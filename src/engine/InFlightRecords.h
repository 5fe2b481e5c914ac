#pragma once

#include "engine/ObjectStamp.h"
#include "engine/ProtectedItem.h"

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
// Writes the item's entry and the object sealed (one without a time when it could not be looked at) durably,
// replacing an earlier record of the same item. Throws PlatformError.
void write(const ProtectedItem& item, const ObjectStamp& sealed);
// Removes the records of `ids`, then syncs the folder once. Errors are ignored: a record left behind is settled
// at the next start (and dropped there when the list holds its item as done).
void remove(const QStringList& ids);

struct Found {
    QList<ProtectedItem> items; // each marked busy
    QStringList paths;          // their files, in the same order
    // The objects sealed, by item id; records of earlier versions name none.
    QHash<QString, ObjectStamp> sealed;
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
// Writes the record of the item's shred durably. Throws PlatformError.
void write(const ProtectedItem& item);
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

} // namespace InFlightRecords
