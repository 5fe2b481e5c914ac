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

} // namespace InFlightRecords
