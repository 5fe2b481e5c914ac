#pragma once

#include "engine/ContainerSeal.h"
#include "engine/ItemSafety.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/base/AppError.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/OpenFileHolders.h"
#include "platform/fs/PathObjects.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

// The steps on disk that protect, lock, unlock, the removal of protection and the settlement share: the placeholder
// test, the swap of an item for its placeholder, the removal of what was swapped out, and keeping an object beside an
// item under a free name. Each says what it leaves on disk when it stops half-way.
namespace ItemSteps {

bool exists(const QString& path);
// A name or path in a message: escaped, isolated and between straight quotation marks.
using VisiblePath::inQuotes;
QString parentOf(const QString& path);

// An item's object swapped out for its placeholder waits under a name that begins with this, then its item's id.
inline const QString kReplacedPrefix = QStringLiteral(".cobaltwren-replaced-");
// An object found to be exactly what was sealed takes this name before its removal, so that one cut short by a crash
// is finished at the next start rather than taken for a changed copy.
inline const QString kSealedPrefix = QStringLiteral(".cobaltwren-sealed-");

// Where a folder item's plaintext waits, beside its path, between giving way to the placeholder and its removal.
// Named by the item, so that a start after a crash can tell whose it is.
QString asideNamePrefix(const QString& id);
QString asidePrefix(const QString& path, const QString& id);

// Said of a file in the place of an item's container that is not the container the item wrote.
QString notItsContainerText(const ProtectedItem& item);
// What an act on the container in an item's place is: one that opens it (unlock, removal, copy, backup: they destroy
// nothing of it) or one that destroys it (shred).
enum class ContainerAct { open, shred };
// Why `act` will not take `found`, the file in the item's container place, as the item's, saying what it is (
// "the container of “b.txt”", "an older container of “a.txt”", "a container Cobaltwren did not write") and what to
// do. `owner`: the name of the item whose container it is, when another's.
QString containerRefusalText(const ProtectedItem& item, const ContainerInPlace& found, const QString& owner,
                             ContainerAct act);
// Said of a container in the item's place that the item did not write last, once it opened under the item's password
// and the item holds its content.
QString containerOpenedText(const ProtectedItem& item, ContainerInPlace::Kind kind);
// Said by the lock of the file it found in the item's container place and kept beside as `kept`.
QString containerKeptText(const ProtectedItem& item, const ContainerInPlace& found, const QString& owner,
                          const QString& kept);
// Said of a container no record names that does not open under the item's password.
QString unrecordedContainerRefusedText(const ProtectedItem& item);

// Something stands as `name` in the folder open as `folder` (AT_FDCWD: a path); a link is not followed.
bool existsIn(int folder, const QByteArray& name);
// The placeholder stands as `name` in the folder open as `folder` (AT_FDCWD: a path): a regular file, not followed,
// of the placeholder's size and text. Nothing else is opened.
bool placeholderIn(int folder, const QByteArray& name);

// Keeps `object` (in the folder open as `from`; AT_FDCWD: a path) beside `path` in the folder open as `folder`, under
// the first free numbered name, whose path is returned. Throws PlatformError when the object could not be moved (it
// stands where it stood), KeptBesideError when it was moved and only the folder's sync after that failed.
QString keepBesideIn(int from, const QByteArray& object, int folder, const QString& path, const QString& failure,
                     const std::function<void(const QString&)>& beforeEach = {});
QString keepBeside(const QString& object, const QString& path,
                   const QString& failure = QStringLiteral("Could not keep "),
                   const std::function<void(const QString&)>& beforeEach = {});

// An object kept beside an item under a free name (kept()), whose folder could not be saved after the move.
class KeptBesideError : public PlatformError {
public:
    KeptBesideError(const QString& message, QString kept)
        : PlatformError(message)
        , m_kept(std::move(kept)) {}
    const QString& kept() const { return m_kept; }

private:
    QString m_kept;
};

// The key of the removal record of an object swapped out under `name` (replaced or sealed), or nothing.
QString removalKey(const QString& name);

// The removal of an object swapped out and found to be exactly what was sealed (`sealed`): `aside` (a path) beside the
// item at `path`. It first takes the name that marks its removal as begun (`kSealedPrefix`; a folder's entries are
// recorded before), so that a start after a crash in the middle finishes it by the same rule. Only the entries the
// seal read, as it read them, go: anything made or changed since (a file saved by a shell whose working folder was
// inside, a write through a descriptor held into the object) is the user's newest work and is moved beside `path`
// under the first free name, which is returned. Without a record of the entries, everything goes. With `guard` (an
// operation's leases), each file goes only while a lease on it is held, so a file a program opened for writing
// meanwhile is kept too (OpenFileHolders::LeasedRemoval). What could not be removed is named in `notRemoved`, with
// where it stands; its record stays for the next start. A rename that fails is followed by a look at the disk: the
// removal goes on under the name the object stands under. Only what the removal unlinked counts: an object a program
// moved away (or linked elsewhere) before its removal still exists, and is named in `notRemoved` too.
QString removeSealedKeepChanged(const QString& aside, const QString& path = {},
                                const ItemSafety::Identity* sealed = nullptr, QString* notRemoved = nullptr,
                                OpenFileHolders::WriteGuard* guard = nullptr);

// The swap: the placeholder takes the name of the item `held` holds, in one step (a swap of names); where the file
// system cannot swap names, the item steps aside first and the placeholder is written in its place. Returns the
// hidden name the item now waits under beside its path (`asideNamePrefix(id)`, then what it was sealed as, so that a
// start after a crash can tell). Everything goes through the item's folder as `held` opened it. A failure leaves the
// disk as a stop at that point does: the operation settles the item from the disk (see Settlement.cpp).
QByteArray swapPlaceholderIn(const PathObjects& held, bool isFolder, const QString& id,
                             const ItemSafety::Identity& sealed);
// The removal of what the swap took out (`aside`, beside the item `held` holds): only if it is exactly what was
// sealed (`sealed`) and no program opened a file of it for writing since the leases were taken (`guard`), and then as
// removeSealedKeepChanged() goes; anything else is the user's newest work and is kept beside the item under the first
// free name, which is returned. The leases are let go at the end. What could not be removed is named in
// `notRemoved`.
QString removeSwappedOut(const PathObjects& held, const QByteArray& aside, bool isFolder,
                         const ItemSafety::Identity& sealed, OpenFileHolders::WriteGuard* guard, QString* notRemoved);

// Whether the object `identity` was captured from is the item `shown` holds: looked at again through the held folder,
// without following a link.
bool isShown(const PathObjects& shown, const ItemSafety::Identity& identity);
// Refuses the act (the objects' changedText()) unless isShown().
void refuseUnlessShown(const PathObjects& shown, const ItemSafety::Identity& identity);
// Stops a lock or protect before the item is replaced when a program opened one of its files for writing since the
// leases were taken. `verb` is "lock" or "protect".
void refuseIfWritten(OpenFileHolders::WriteGuard& guard, const QString& name, const QString& verb);
// A removal that did not complete after a good seal: the operation says so, and where the plain copy stands, in words
// a user can follow to it: the item's folder, and the start of its hidden name (file managers hide names that begin
// with a dot). `done` is "protected" or "locked". Said as the disk has it then: a copy gone from that name (moved away,
// so it still exists elsewhere), an empty folder, or the copy itself.
void reportNotRemoved(const QString& path, const QString& notRemoved, const QString& done);

// The path a failure (a KeptBesideError) says an object was kept under, or nothing.
QString keptBy(const std::exception_ptr& failure);
// Rethrows `failure` (the failure of an operation on the item at `path`, settled from the disk and found as it was),
// saying where its plain copy waits under a hidden name when the settlement left one (`leftBehind`).
[[noreturn]] void rethrowWithLeftBehind(std::exception_ptr failure, const QString& path, const QStringList& leftBehind);
// An operation done on disk whose list could not be saved: `done` ("“notes.txt” was locked") followed by ", but the
// list of protected items could not be saved: " and `reason`.
PlatformError listNotSaved(const QString& done, const QString& reason);
// A step that failed after the operation was done on disk (`failure`): `done` followed by ", but " and what failed.
PlatformError doneBut(const QString& done, const std::exception_ptr& failure);

// A folder with entries deeper than a path may be: tar archives it, but cannot extract it.
OstrevelError tooDeep(const QString& name, const QString& doing);
// An operation refused before it changed anything, with the advice of its kind (never that of a refused access).
OstrevelError refusal(const QString& text, ErrorKind kind);
// The refusal of an item that cannot be worked on now: its advice is to bring the drive back, or (a container gone
// from a folder that is there) that of a file that is not where it was, never that of a refused access.
OstrevelError unavailableRefusal(const ProtectedItem& entry, OstrevelManager::Availability availability);
// Throws the refusal of an item that is not available: FolderMovedError for a folder moved since the unlock.
[[noreturn]] void refuseUnavailable(const ProtectedItem& entry, OstrevelManager::Availability availability);
// A save that landed while the item gave way to its placeholder was kept beside: say where, as an unlock that restores
// beside a changed path does. `doing` is "protected" or "locked".
void reportKeptBeside(OstrevelManager& engine, const QString& id, const QString& path, const QString& kept,
                      const QString& doing);

// A failure of the work beside an item whose folder turned out not to be writable (it became read-only while the
// work ran) is said as the refusal (`refuse` throws it when so), not with the temporary name the file system refused.
[[noreturn]] void rethrowAsUnwritable(std::exception_ptr failure, const std::function<void()>& refuse);
[[noreturn]] void rethrowAsUnwritable(std::exception_ptr failure, const QString& itemPath, const QString& what);
// The same of the item whose folder `held` holds.
[[noreturn]] void rethrowAsUnwritable(std::exception_ptr failure, const PathObjects& held, const QString& what);

} // namespace ItemSteps
