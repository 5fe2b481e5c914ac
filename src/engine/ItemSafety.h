#pragma once

#include "platform/fs/ObjectIdentity.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>

// What must hold before an item's path is replaced: the engine may only seal and replace what it read, and only
// things whose loss cannot take the list, the keyring or the session with it.
namespace ItemTree {
struct Entry;
}

namespace ItemSafety {

// What a capture read of each entry of the item (the item itself included): the objects sealed, by device and inode.
class SealedEntries;

// What the item at a path looked like when the engine started reading it. A later capture that differs means
// the item was changed (rewritten, renamed over, a file added or removed in a folder) while it was being sealed.
struct Identity {
    // The object itself, by the one rule: a reused inode number is another object.
    ObjectIdentity object;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    // For a folder: the newest modification or change time in its tree, and how many entries it has.
    struct timespec newestInTree {};
    // The same below the folder itself (its own modification time included, its change time not): what a rename of
    // the folder leaves as it was.
    struct timespec newestBelow {};
    qint64 entries = 0;
    // The bytes of its regular files (for progress only; not compared).
    qint64 bytes = 0;
    // For a folder: the bytes of the longest path of an entry below it, counted from the path it was captured at
    // (not compared).
    qsizetype deepestPath = 0;
    // Each entry as the capture read it (not compared, not in the mark); none after a restart.
    std::shared_ptr<const SealedEntries> sealedEntries;

    // The same object (ObjectIdentity's rule), of the same size, modification and change time, and for a folder the
    // same tree.
    bool operator==(const Identity& other) const;
};

// The longest path a path may be (PATH_MAX without its terminating byte). tar gives each entry of an archive its
// whole path below the folder it extracts into: a folder with an entry deeper than that is archived, but never comes
// back out.
constexpr qsizetype maximumPathBytes = 4095;

// Captures the identity of the file or folder at `path` (links not followed). Throws OstrevelError::accessDenied
// when the item is gone or of the other kind, and when a file of it has hard links outside it, through which its
// content would stay readable after it was replaced, and when it is a mount point or holds one (`verb`, "protect" or
// "lock", names the operation refused). `name` is the item's name for the messages.
Identity capture(const QString& path, bool isFolder, const QString& name,
                 const QString& verb = QStringLiteral("protect"));
// The same of the item `entry` in the folder open as `folder`, never reached by a path; `path` names it.
Identity capture(int folder, const QByteArray& entry, const QString& path, bool isFolder, const QString& name,
                 const QString& verb = QStringLiteral("protect"));

// Whether `entry`, met by the removal of an object swapped away, is not one the seal read as it was then (the same
// object, size and modification time; a folder by its identity alone, since the removal changes its times): a new or
// changed entry, which must be kept. Nothing is kept when `identity` holds no record of its entries.
bool notSealed(const Identity& identity, const ItemTree::Entry& entry);

// What `identity` holds of each entry (notSealed()'s evidence) as compact bytes, for a record that outlives the
// process: handed to `sink` in chunks of a bounded size, in order, entriesRecordSize() bytes in all (none when it holds
// no entries). And back, streamed: the same identity's record of entries from the `bytes` bytes that `read` gives in
// order (nothing for bytes that are not one; the caller checks that they are whole). `read` fills `to` with the next
// `size` bytes, or returns false when they are not there.
void writeEntriesRecord(const Identity& identity, const std::function<void(const QByteArray& chunk)>& sink);
qint64 entriesRecordSize(const Identity& identity);
using RecordSource = std::function<bool(char* to, qint64 size)>;
std::shared_ptr<const SealedEntries> entriesFromRecord(qint64 bytes, const RecordSource& read);
// A file item's mark (identityFromMark()) holds all that notSealed() compares of its one entry: gives `identity` that
// record. Not for a folder, whose mark names the folder alone.
void recordFileFromMark(Identity& identity);

// Throws when the item at `path` is no longer what `before` recorded; `doing` is "protected" or "locked".
void checkUnchanged(const QString& path, bool isFolder, const QString& name, const Identity& before,
                    const QString& doing);
// The same of the item `entry` in the folder open as `folder`.
void checkUnchanged(int folder, const QByteArray& entry, const QString& path, bool isFolder, const QString& name,
                    const Identity& before, const QString& doing);

// True when the object at `movedPath`, just swapped away from the item's path, is exactly the one `sealed` was
// captured from, unchanged since: the same object (device, inode, birth), size and modification time, and for a folder
// the same tree. The move itself sets its change time, which is therefore not compared. Never throws: anything that
// cannot be read does not match.
bool sealedStillMatches(const QString& movedPath, bool isFolder, const Identity& sealed);
// The same of the object `moved` in the folder open as `folder` (`movedPath` names it).
bool sealedStillMatches(int folder, const QByteArray& moved, const QString& movedPath, bool isFolder,
                        const Identity& sealed);

// `identity` as a short text of letters, digits and dots (no "-"), for a name that must tell after a crash what a
// moved object was sealed as; and back (nothing for a text that is not one).
QString markOf(const Identity& identity);
std::optional<Identity> identityFromMark(const QString& mark);

// The folders whose loss would take the list of items, the settings, the keyring or the session with them:
// an item may be none of them, contain none of them, and lie inside none of the private ones.
std::optional<QString> refusalForOwnFolders(const QString& canonicalPath, const QString& shownPath);

} // namespace ItemSafety
