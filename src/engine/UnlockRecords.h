#pragma once

#include "platform/fs/ObjectIdentity.h"

#include <QHash>
#include <QString>
#include <QStringList>

// One small durable file per item whose unlock is putting its plaintext in place: the object the unlock placed
// (its path, device, inode and birth time), written before the object takes its place and removed once a saved list
// says the item is unlocked. A locked entry whose path holds something other than its placeholder counts as unlocked
// only when such a record names that very object: anything else there was not put by the item's own unlock.
namespace UnlockRecords {

struct Record {
    QString id;
    QString path;
    // A record from before birth times were kept has no time in its stamp, and names nothing.
    ObjectIdentity object;

    // The object at `path` (not followed through a link) is the one recorded.
    bool stillStands() const;
};

// <data folder>/unlocking
QString folder();
// The record of the object at `source` (looked at now, before it moves) that is to stand at `destination`.
// Throws PlatformError when `source` cannot be looked at.
Record of(const QString& id, const QString& source, const QString& destination);
// The same of the object `source` in the folder open as `folder`; `shownSource` names it in errors.
Record of(const QString& id, int folder, const QByteArray& source, const QString& shownSource,
          const QString& destination);
// Writes the record durably (replacing an earlier one of the same item). Throws PlatformError.
void write(const Record& record);
// Once the recorded object stands at the record's path: where the file system keeps no birth time, the record takes
// the object's change time now (placing it changed that time) and is written again. A failed write is only
// reported: the record on disk then names nothing, and the item's next unlock restores beside.
void confirmPlaced(Record& record);
// Removes the records of `ids`. Errors are ignored: a record left behind is looked at again at the next start, and
// goes there once the list accounts for it.
void remove(const QStringList& ids);

struct Found {
    QHash<QString, Record> records; // by item id
    QStringList unreadable;         // files that did not parse: left alone
};
// Every record in `recordFolder` (folder(), taken on the GUI thread).
Found readAll(const QString& recordFolder);

} // namespace UnlockRecords
