#pragma once

#include "engine/ItemSafety.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/OpenFileHolders.h"
#include "platform/PathObjects.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

// The steps on disk that protect, lock, unlock, the removal of protection and the settlement share: the placeholder
// test, the swap of an item for its placeholder, the removal of what was swapped out, and keeping an object beside an
// item under a free name. Each says what it leaves on disk when it stops half-way.
namespace ItemSteps {

bool exists(const QString& path);
// A name or path in a message, in its visible form.
QString quoted(const QString& text);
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

// Something stands as `name` in the folder open as `folder` (AT_FDCWD: a path); a link is not followed.
bool existsIn(int folder, const QByteArray& name);
// The placeholder stands as `name` in the folder open as `folder` (AT_FDCWD: a path): a regular file, not followed,
// of the placeholder's size and text. Nothing else is opened.
bool placeholderIn(int folder, const QByteArray& name);

// Keeps `object` (in the folder open as `from`; AT_FDCWD: a path) beside `path` in the folder open as `folder`, under
// the first free numbered name, whose path is returned.
QString keepBesideIn(int from, const QByteArray& object, int folder, const QString& path, const QString& failure,
                     const std::function<void(const QString&)>& beforeEach = {});
QString keepBeside(const QString& object, const QString& path,
                   const QString& failure = QStringLiteral("Could not keep "),
                   const std::function<void(const QString&)>& beforeEach = {});

// The key of the removal record of an object swapped out under `name` (replaced or sealed), or nothing.
QString removalKey(const QString& name);

// The removal of an object swapped out and found to be what was sealed (see removeSealedKeepChangedIn in
// ItemSteps.cpp), of `aside` and `path` as paths (a start settling what a crash left), each folder opened now.
QString removeSealedKeepChanged(const QString& aside, const QString& path = {},
                                const ItemSafety::Identity* sealed = nullptr, QString* notRemoved = nullptr);

// Puts the placeholder where the plaintext stood, in one step (a swap of names), then removes what it took the place
// of only if that is exactly what was sealed (`sealed`). Anything else (an editor's save renamed over the item, a
// write after the last check) is the user's newest work: it is kept beside under the first free name, which is
// returned. Where the file system cannot swap, the item is moved aside before the placeholder takes its name. The
// name of the object moved aside carries what it was sealed as, so that a start after a crash settles it alike.
// Everything goes through the item's folder as `held` opened it; `path` names the item in messages and records.
//
// `guard` (the operation's leases on the item's files) tells whether a program opened a file for writing meanwhile:
// then what was swapped out is kept too; its leases are held until each file is removed, and let go at the end. What
// could not be removed is named in `notRemoved`.
QString replaceWithPlaceholder(const PathObjects& held, bool isFolder, const QString& id,
                               const ItemSafety::Identity& sealed, OpenFileHolders::WriteGuard* guard = nullptr,
                               QString* notRemoved = nullptr);

// Refuses the act (the objects' changedText()) unless the object `identity` was captured from is the item `shown`
// holds: looked at again through the held folder, without following a link.
void refuseUnlessShown(const PathObjects& shown, const ItemSafety::Identity& identity);
// Stops a lock or protect before the item is replaced when a program opened one of its files for writing since the
// leases were taken. `verb` is "lock" or "protect".
void refuseIfWritten(OpenFileHolders::WriteGuard& guard, const QString& name, const QString& verb);
// A removal that did not complete after a good seal: the operation says so, and where the plain copy stands, in words
// a user can follow to it: the item's folder, and the start of its hidden name (file managers hide names that begin
// with a dot). `done` is "protected" or "locked".
void reportNotRemoved(const QString& path, const QString& notRemoved, const QString& done);

// A folder with entries deeper than a path may be: tar archives it, but cannot extract it.
OstrevelError tooDeep(const QString& name, const QString& doing);
OstrevelError refusal(const QString& text);
// The refusal of an item that cannot be worked on now: its advice is to bring the drive back, or (a container gone
// from a folder that is there) that of a file that is not where it was, never that of a refused access.
OstrevelError unavailableRefusal(const ProtectedItem& entry, OstrevelManager::Availability availability);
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
