#pragma once

#include "engine/ProtectedItem.h"

#include <QList>
#include <QString>
#include <QStringList>

// One small durable file per item a bulk protect is working on, so that the run can save the list once at its end
// while a crash still leaves, for each item, what the start-up needs to settle it as it settles a busy entry.
namespace InFlightRecords {

// <data folder>/in-flight
QString folder();
// Writes the item's entry durably (replacing an earlier record of the same item). Throws PlatformError.
void write(const ProtectedItem& item);
// Removes the records of `ids`, then syncs the folder once. Errors are ignored: a record left behind is settled
// at the next start (and dropped there when the list holds its item as done).
void remove(const QStringList& ids);

struct Found {
    QList<ProtectedItem> items; // each marked busy
    QStringList paths;          // their files, in the same order
    QStringList unreadable;     // files that did not parse: left alone
};
// Every record in `recordFolder` (folder(), taken on the GUI thread), in name order.
Found readAll(const QString& recordFolder);

} // namespace InFlightRecords
