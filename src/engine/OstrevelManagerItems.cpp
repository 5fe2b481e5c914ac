// Protect, unlock, lock and remove protection. Every step that could destroy the only good copy of an item
// waits until the new copy is durably on disk and verified: a crash between any two steps leaves the original or
// a complete container whose password is stored.
#include "engine/Container.h"
#include "engine/ContainerSeal.h"
#include "engine/FolderArchives.h"
#include "engine/InFlightRecords.h"
#include "engine/ItemSafety.h"
#include "engine/MasterPasswordManager.h"
#include "engine/NestedItems.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/ProgressPacer.h"
#include "engine/StorageLayout.h"
#include "platform/Background.h"
#include "platform/BiometricAuthenticator.h"
#include "platform/DeferredRelease.h"
#include "platform/DurableFile.h"
#include "platform/FaultPoints.h"
#include "platform/FolderArchive.h"
#include "platform/FolderReach.h"
#include "platform/ItemTree.h"
#include "platform/OpenFileHolders.h"
#include "platform/OperationPhases.h"
#include "platform/PlatformPaths.h"
#include "platform/UniqueFd.h"
#include "platform/VisiblePath.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using PlatformPaths::lstatPath;

bool exists(const QString& path) {
    return PlatformPaths::existsNoFollow(path);
}

// A name or path in a message, in its visible form.
QString quoted(const QString& text) {
    return QLatin1Char('"') + VisiblePath::escaped(text) + QLatin1Char('"');
}

QString parentOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// A folder (links followed) that is there and can be listed: what is missing from it is really gone.
bool isReadableFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

const QString kReplacedPrefix = QStringLiteral(".cobaltwren-replaced-");
// An object found to be exactly what was sealed takes this name before its removal, so that one cut short by a crash
// is finished at the next start rather than taken for a changed copy.
const QString kSealedPrefix = QStringLiteral(".cobaltwren-sealed-");

// Where a folder item's plaintext waits, beside its path, between giving way to the placeholder and its removal.
// Named by the item, so that a start after a crash can tell whose it is.
QString asideNamePrefix(const QString& id) {
    return kReplacedPrefix + QString(id).remove(QLatin1Char('-')).toLower() + QLatin1Char('-');
}

QString asidePrefix(const QString& path, const QString& id) {
    return parentOf(path) + QLatin1Char('/') + asideNamePrefix(id);
}

// Said of a file in the place of an item's container that is not the container the item wrote.
QString notItsContainerText(const ProtectedItem& item) {
    return QStringLiteral("\u201c%1\u201d in %2 is not the container of \u201c%3\u201d, so Cobaltwren will not open "
                          "it, write over it or delete it as that item's. Put the container of \u201c%3\u201d back in "
                          "its place, then try again.")
        .arg(VisiblePath::escaped(QFileInfo(item.originalBackupPath).fileName()),
             VisiblePath::escaped(QFileInfo(parentOf(item.originalBackupPath)).fileName()),
             VisiblePath::escaped(item.originalName));
}

// Something stands as `name` in the folder open as `folder` (AT_FDCWD: a path); a link is not followed.
bool existsIn(int folder, const QByteArray& name) {
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The placeholder stands as `name` in the folder open as `folder` (AT_FDCWD: a path): a regular file, not followed,
// of the placeholder's size and text. Nothing else is opened.
bool placeholderIn(int folder, const QByteArray& name) {
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !StorageLayout::isPlaceholderSize(st.st_size))
        return false;
    const UniqueFd opened(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now {};
    if (opened.get() < 0 || ::fstat(opened.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return false;
    QFile file;
    return file.open(opened.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) &&
           StorageLayout::isPlaceholderText(file.readAll());
}

// Keeps `object` (in the folder open as `from`; AT_FDCWD: a path) beside `path` in the folder open as `folder`, under
// the first free numbered name, whose path is returned.
QString keepBesideIn(int from, const QByteArray& object, int folder, const QString& path, const QString& failure,
                     const std::function<void(const QString&)>& beforeEach = {}) {
    const QString name = QFileInfo(path).fileName();
    for (int number = 2;; ++number) {
        const QString numbered = StorageLayout::numberedName(name, number);
        const QString candidate = parentOf(path) + QLatin1Char('/') + numbered;
        const QByteArray at = QFile::encodeName(numbered);
        if (existsIn(folder, at))
            continue;
        if (beforeEach)
            beforeEach(candidate);
        const int error = Durable::renameNoReplaceAt(from, object, folder, at);
        if (error == EEXIST)
            continue;
        if (error != 0)
            throw PlatformError::fromErrno(failure + quoted(candidate), error);
        Durable::syncFolder(folder, parentOf(path));
        return candidate;
    }
}

QString keepBeside(const QString& object, const QString& path,
                   const QString& failure = QStringLiteral("Could not keep "),
                   const std::function<void(const QString&)>& beforeEach = {}) {
    const FolderReach reach(parentOf(path));
    const UniqueFd folder(::open(QFile::encodeName(reach.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw PlatformError::fromErrno(failure + quoted(path), errno);
    return keepBesideIn(AT_FDCWD, QFile::encodeName(object), folder.get(), path, failure, beforeEach);
}

// The key of the removal record of an object swapped out under `name` (replaced or sealed), or nothing.
QString removalKey(const QString& name) {
    return InFlightRecords::Removals::keyOf(name, name.startsWith(kSealedPrefix) ? kSealedPrefix : kReplacedPrefix);
}

// The record a start after a crash needs to finish the removal of the folder `aside` (in the folder open as `folder`)
// as it would have gone on (see InFlightRecords::Removals): written before the first entry goes, unless one stands
// already. Its key, or nothing when there is none: a file's mark holds what its record would, and a record that cannot
// be written only leaves a crash in the removal to keep the whole folder beside the item.
QString recordRemoval(int folder, const QByteArray& aside, const QByteArray& sealedName, const QString& path,
                      const ItemSafety::Identity* sealed) {
    struct stat st {};
    if (!sealed || !sealed->sealedEntries || path.isEmpty() ||
        ::fstatat(folder, aside.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return {};
    const QString key = removalKey(QFile::decodeName(aside));
    if (key.isEmpty() || InFlightRecords::Removals::has(key))
        return key;
    try {
        InFlightRecords::Removals::write(key, {path, QFile::decodeName(sealedName), *sealed});
    } catch (const AppError& error) {
        qWarning("The removal of a protected item's old copy goes on without its record: %s",
                 qPrintable(error.message()));
        return {};
    }
    return key;
}

// Removes an object moved aside that was found to be exactly what was sealed: `aside` in the folder open as `folder`
// (`shownAside` names it), beside the item `path` in the folder open as `itemFolder`. Only the entries the seal read,
// as it read them, go: anything made or changed since (a file saved by a shell whose working folder was inside, a
// write through a descriptor held into the object) is the user's newest work and is kept beside `path` under the first
// free name, which is returned. Without a record of the entries, everything goes. With `guard` (the operation's
// leases), each file goes only while a lease on it is held, so a file a program opened for writing meanwhile is kept
// too (OpenFileHolders::LeasedRemoval). What could not be removed is named in `notRemoved`, with where it stands; its
// record stays for the next start.
QString removeSealedIn(int folder, const QByteArray& aside, const QString& shownAside, int itemFolder,
                       const QString& path, const ItemSafety::Identity* sealed, QString* notRemoved,
                       OpenFileHolders::WriteGuard* guard) {
    const QByteArray sealedPrefix = QFile::encodeName(kSealedPrefix);
    const QByteArray sealedName =
        aside.startsWith(sealedPrefix) ? aside : sealedPrefix + aside.mid(QFile::encodeName(kReplacedPrefix).size());
    const QString shownSealed = parentOf(shownAside) + QLatin1Char('/') + QFile::decodeName(sealedName);
    const QString record = recordRemoval(folder, aside, sealedName, path, sealed);
    const auto ended = [&](QString kept) {
        if (!record.isEmpty())
            InFlightRecords::Removals::remove(record);
        return kept;
    };
    QByteArray doomed = aside;
    QString shownDoomed = shownAside;
    try {
        if (sealedName != aside)
            Durable::renameAt(folder, aside, folder, sealedName, shownAside, shownSealed);
        doomed = sealedName;
        shownDoomed = shownSealed;
    } catch (const AppError&) {
        // Removed under its old name: a start after a crash in the middle settles what is left by its record.
    }
    FolderArchive::KeepTest keep;
    if (sealed && sealed->sealedEntries)
        keep = [sealed](const ItemTree::Entry& entry) { return ItemSafety::notSealed(*sealed, entry); };
    FolderArchive::FileRemover removeFile;
    std::optional<OpenFileHolders::LeasedRemoval> leased;
    if (guard) {
        leased.emplace(guard);
        removeFile = [&leased](const ItemTree::Entry& entry, bool defer) { return leased->remove(entry, defer); };
    }
    // A removal that cannot even begin (fault point "removal.sealed") leaves the whole object, as one the file system
    // refuses does.
    FolderArchive::Removal removal;
    removal.failed = 1;
    if (!FaultPoints::shouldFail(QStringLiteral("removal.sealed"))) {
        const OperationPhases::Timed timed("removal");
        removal = FolderArchive::removeTree(folder, doomed, shownDoomed, keep, removeFile);
    }
    if (removal.removed)
        return ended({});
    if (removal.kept > 0 && !path.isEmpty()) {
        try {
            return ended(keepBesideIn(folder, doomed, itemFolder, path, QStringLiteral("Could not keep ")));
        } catch (const AppError& error) {
            qWarning("What changed in a protected item's old copy could not be kept beside it: %s",
                     qPrintable(error.message()));
        }
    }
    qWarning("The old copy of a protected item could not be removed yet; the next start removes it.");
    if (notRemoved)
        *notRemoved = shownDoomed;
    return {};
}

// The same of `aside` and `path` as paths (a start settling what a crash left), each folder opened now.
QString removeSealed(const QString& aside, const QString& path = {}, const ItemSafety::Identity* sealed = nullptr,
                     QString* notRemoved = nullptr) {
    const UniqueFd folder(::open(QFile::encodeName(parentOf(aside)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::optional<FolderReach> reach;
    UniqueFd itemFolder;
    try {
        if (!path.isEmpty()) {
            reach.emplace(parentOf(path));
            itemFolder.reset(::open(QFile::encodeName(reach->path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
    } catch (const AppError&) {
        // Nothing can be kept beside it: what was not sealed stays where it is.
    }
    if (folder.get() < 0) {
        qWarning("The old copy of a protected item could not be removed yet; the next start removes it.");
        if (notRemoved)
            *notRemoved = aside;
        return {};
    }
    return removeSealedIn(folder.get(), QFile::encodeName(QFileInfo(aside).fileName()), aside, itemFolder.get(), path,
                          sealed, notRemoved, nullptr);
}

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
                               QString* notRemoved = nullptr) {
    const QString path = held.path();
    const int folder = held.parentFolder();
    const QByteArray name = held.itemName();
    if (folder < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not open the folder ") + quoted(parentOf(path)), ENOENT);
    // A text file takes the item's permissions; a folder's search bits would make it an executable one.
    struct stat item {};
    const mode_t itemMode =
        ::fstatat(folder, name.constData(), &item, AT_SYMLINK_NOFOLLOW) == 0 ? (item.st_mode & 0777) : 0644;
    const mode_t mode = (itemMode & (isFolder ? mode_t(0666) : mode_t(0777))) | 0600;
    const QByteArray aside =
        QFile::encodeName(asideNamePrefix(id) + QUuid::createUuid().toString(QUuid::Id128).left(8) + QLatin1Char('.') +
                          ItemSafety::markOf(sealed));
    const QString shownAside = parentOf(path) + QLatin1Char('/') + QFile::decodeName(aside);
    const QString failure = QStringLiteral("Could not keep ");
    bool swapped = false;
    std::optional<OperationPhases::Timed> swapping;
    swapping.emplace("swap");
    try {
        DurableFile placeholder(folder, aside, shownAside, mode);
        placeholder.open();
        placeholder.write(StorageLayout::placeholderText());
        placeholder.commit();
        swapped = Durable::tryExchangeAt(folder, aside, folder, name, shownAside, path);
    } catch (...) {
        // Only the placeholder made for the swap goes; after a swap the name holds the item (the next start
        // settles it).
        if (placeholderIn(folder, aside))
            ::unlinkat(folder, aside.constData(), 0);
        throw;
    }
    if (!swapped) {
        ::unlinkat(folder, aside.constData(), 0);
        Durable::renameAt(folder, name, folder, aside, path, shownAside);
        try {
            DurableFile placeholder(folder, name, path, mode);
            placeholder.open();
            placeholder.write(StorageLayout::placeholderText());
            placeholder.commitNoReplace();
        } catch (...) {
            // The item goes back to its name, unless something was saved there meanwhile: then it waits beside.
            if (Durable::renameNoReplaceAt(folder, aside, folder, name) == 0)
                Durable::syncFolder(folder, parentOf(path));
            else
                keepBesideIn(folder, aside, folder, path, failure);
            throw;
        }
    }
    swapping.reset();
    const auto letGo = qScopeGuard([guard] {
        const OperationPhases::Timed timed("leases let go");
        if (guard)
            guard->release();
    });
    std::optional<OperationPhases::Timed> checking;
    checking.emplace("compare after the swap");
    const bool written = guard && guard->broken();
    if (written || !ItemSafety::sealedStillMatches(folder, aside, shownAside, isFolder, sealed))
        return keepBesideIn(folder, aside, folder, path, failure);
    checking.reset();
    return removeSealedIn(folder, aside, shownAside, folder, path, &sealed, notRemoved, guard);
}

// Refuses the act (the objects' changedText()) unless the object `identity` was captured from is the item `shown`
// holds: looked at again through the held folder, without following a link.
void refuseUnlessShown(const PathObjects& shown, const ItemSafety::Identity& identity) {
    const UniqueFd item(::openat(shown.parentFolder(), shown.itemName().constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (item.get() < 0 || !shown.isItem(item.get()) || ::fstat(item.get(), &st) != 0 || st.st_dev != identity.device ||
        st.st_ino != identity.inode)
        throw OstrevelError::accessDenied(shown.changedText());
}

// Stops a lock or protect before the item is replaced when a program opened one of its files for writing since the
// leases were taken. `verb` is "lock" or "protect".
void refuseIfWritten(OpenFileHolders::WriteGuard& guard, const QString& name, const QString& verb) {
    if (!guard.broken())
        return;
    if (const auto program = guard.writerProgram())
        throw HeldOpenError(name, *program, verb);
    // Opened, written and closed again meanwhile.
    throw OstrevelError::accessDenied(
        QStringLiteral("%1 changed while it was being %2, so Cobaltwren left it as it is. Try again.")
            .arg(quoted(name),
                 verb == QStringLiteral("lock") ? QStringLiteral("locked") : QStringLiteral("protected")));
}

// A removal that did not complete after a good seal: the operation says so, and where the plain copy stands, in words
// a user can follow to it: the item's folder, and the start of its hidden name (file managers hide names that begin
// with a dot). `done` is "protected" or "locked".
void reportNotRemoved(const QString& path, const QString& notRemoved, const QString& done) {
    if (notRemoved.isEmpty())
        return;
    const QString name = QFileInfo(notRemoved).fileName();
    const QString start = name.startsWith(kSealedPrefix) ? kSealedPrefix : kReplacedPrefix;
    throw OstrevelError::accessDenied(
        QStringLiteral("%1 was %2, but its plain copy could not be removed. It is in the folder %3, as a hidden item "
                       "whose name begins with \u201c%4\u201d (names that begin with a dot are hidden by file "
                       "managers). Remove it when nothing uses it any more.")
            .arg(quoted(QFileInfo(path).fileName()), done, quoted(parentOf(path)), start));
}

// Puts verified plaintext (a staged file or folder: `staged` in the folder open as `from`, AT_FDCWD for a path) as
// `name` in the folder open as `folder`, over the placeholder if one stands there. `shownStaged` and `destination`
// are the two paths in messages.
void placePlaintext(int from, const QByteArray& staged, const QString& shownStaged, int folder, const QByteArray& name,
                    const QString& destination, bool isFolder) {
    if (isFolder)
        FolderArchives::placeFolderAt(from, staged, folder, name, destination);
    else
        Durable::renameAt(from, staged, folder, name, shownStaged, destination);
}

// A folder with entries deeper than a path may be: tar archives it, but cannot extract it.
OstrevelError tooDeep(const QString& name, const QString& doing) {
    return OstrevelError::accessDenied(
        QStringLiteral("\u201c%1\u201d cannot be %2: it holds folders nested too deep to restore (deeper than "
                       "4,096 bytes of path).")
            .arg(VisiblePath::escaped(name), doing));
}

OstrevelError refusal(const QString& text) {
    return OstrevelError::accessDenied(text);
}

// The refusal of an item that cannot be worked on now: its advice is to bring the drive back, or (a container gone
// from a folder that is there) that of a file that is not where it was, never that of a refused access.
OstrevelError unavailableRefusal(const ProtectedItem& entry, OstrevelManager::Availability availability) {
    ErrorKind advice = ErrorKind::file;
    if (availability == OstrevelManager::Availability::driveAway)
        advice = ErrorKind::drive;
    else if (availability == OstrevelManager::Availability::folderMissing)
        advice = ErrorKind::folder;
    return OstrevelError::accessDenied(OstrevelManager::unavailableText(entry, availability), advice);
}

// A save that landed while the item gave way to its placeholder was kept beside: say where, as an unlock that restores
// beside a changed path does. `doing` is "protected" or "locked".
void reportKeptBeside(OstrevelManager& engine, const QString& id, const QString& path, const QString& kept,
                      const QString& doing) {
    if (kept.isEmpty())
        return;
    emit engine.restoredBeside(id, QStringLiteral("\u201c%1\u201d changed while it was being %2; the protected "
                                                  "copy holds it as it was before, and the changed version was kept "
                                                  "as \u201c%3\u201d.")
                                       .arg(VisiblePath::escaped(QFileInfo(path).fileName()), doing,
                                            VisiblePath::escaped(QFileInfo(kept).fileName())));
}

// A file in the place of the item's container that was not its container was kept beside under `kept`: say so.
void reportForeignContainerKept(OstrevelManager& engine, const ProtectedItem& item, const QString& kept) {
    if (kept.isEmpty())
        return;
    emit engine.restoredBeside(
        item.id, QStringLiteral("\u201c%1\u201d in %2 was not the container of \u201c%3\u201d, so Cobaltwren kept it "
                                "as \u201c%4\u201d and wrote the container of \u201c%3\u201d in its place.")
                     .arg(VisiblePath::escaped(QFileInfo(item.originalBackupPath).fileName()),
                          VisiblePath::escaped(QFileInfo(parentOf(item.originalBackupPath)).fileName()),
                          VisiblePath::escaped(item.originalName), VisiblePath::escaped(QFileInfo(kept).fileName())));
}

} // namespace

bool FolderWrites::canWriteBeside(const QString& itemPath) {
    const UniqueFd folder(::open(QFile::encodeName(parentOf(itemPath)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Not there: the operation says what it finds missing.
    return folder.get() < 0 || canWriteIn(folder.get());
}

bool FolderWrites::canWriteIn(int folder) {
    if (::faccessat(folder, ".", W_OK | X_OK, 0) == 0)
        return true;
    // Only a refusal of writing is this one; a folder that is gone or out of reach is the operation's to say.
    const int error = errno;
    return error != EACCES && error != EPERM && error != EROFS;
}

QString FolderWrites::refusalText(const QString& what) {
    return what + QStringLiteral(": its folder cannot be written.");
}

void FolderWrites::refuseUnwritable(const QString& itemPath, const QString& what) {
    if (!canWriteBeside(itemPath))
        throw OstrevelError::accessDenied(refusalText(what));
}

void FolderWrites::refuseUnwritableIn(int folder, const QString& what) {
    if (!canWriteIn(folder))
        throw OstrevelError::accessDenied(refusalText(what));
}

QString FolderWrites::cannotBe(const QString& itemName, const QString& done) {
    return QStringLiteral("\u201C%1\u201D cannot be %2").arg(VisiblePath::escaped(itemName), done);
}

QString FolderWrites::cannotRemoveProtection(const QString& itemName) {
    return QStringLiteral("Protection cannot be removed from \u201C%1\u201D").arg(VisiblePath::escaped(itemName));
}

namespace {

// A failure of the work beside an item whose folder turned out not to be writable (it became read-only while the
// work ran) is said as the refusal (`refuse` throws it when so), not with the temporary name the file system refused.
[[noreturn]] void rethrowAsUnwritable(std::exception_ptr failure, const std::function<void()>& refuse) {
    try {
        std::rethrow_exception(failure);
    } catch (const OstrevelError&) {
        throw;
    } catch (const AppError&) {
        refuse();
        throw;
    }
}

[[noreturn]] void rethrowAsUnwritable(std::exception_ptr failure, const QString& itemPath, const QString& what) {
    rethrowAsUnwritable(failure, [&] { FolderWrites::refuseUnwritable(itemPath, what); });
}

// The same of the item whose folder `held` holds.
[[noreturn]] void rethrowAsUnwritable(std::exception_ptr failure, const PathObjects& held, const QString& what) {
    rethrowAsUnwritable(failure, [&] {
        if (held.parentFolder() >= 0)
            FolderWrites::refuseUnwritableIn(held.parentFolder(), what);
    });
}

} // namespace

void OstrevelManager::refuseIfChanged(const PathObjects& shown, const ProtectedItem& item) {
    if (shown.path() != item.originalPath || !shown.standStill())
        throw OstrevelError::accessDenied(shown.changedText());
}

void OstrevelManager::refuseIfPlacementChanged(const ProtectedItem& item, const PathObjects& now) const {
    const auto placement = m_placements.constFind(item.id);
    // Unlocked by an earlier version: nothing was recorded to compare.
    if (placement == m_placements.cend())
        return;
    bool same = now.folders().size() == placement->folders.size();
    for (qsizetype i = 0; same && i < now.folders().size(); ++i)
        same = now.folders()[i].object == placement->folders[i];
    if (same && item.isFolder && placement->folderItem)
        same = now.item() && now.item()->object == *placement->folderItem;
    if (!same)
        throw PlacementChangedError(item.originalName);
}

bool OstrevelManager::isPlaceholder(const QString& path) {
    return !path.isEmpty() && placeholderIn(AT_FDCWD, QFile::encodeName(path));
}

int OstrevelManager::indexOf(const QString& id) const {
    for (int i = 0; i < m_protectedItems.size(); ++i) {
        if (m_protectedItems[i].id == id)
            return i;
    }
    return -1;
}

bool OstrevelManager::updateEntry(const QString& id, const std::function<void(ProtectedItem&)>& change) {
    const int index = indexOf(id);
    if (index < 0)
        return false;
    QList<ProtectedItem> items = m_protectedItems;
    change(items[index]);
    setProtectedItems(items);
    return true;
}

void OstrevelManager::setEntryProcessing(const QString& id, bool processing) {
    updateEntry(id, [processing](ProtectedItem& entry) { entry.isProcessing = processing; });
}

OstrevelManager::DiskState OstrevelManager::diskStateOf(const ProtectedItem& entry) {
    const QByteArray path = QFile::encodeName(entry.originalPath);
    return diskStateIn(AT_FDCWD, path, entry.isFolder, [&] {
        struct stat parent {};
        return ::stat(QFile::encodeName(parentOf(entry.originalPath)).constData(), &parent) == 0 &&
               S_ISDIR(parent.st_mode);
    });
}

OstrevelManager::DiskState OstrevelManager::diskStateOf(const ProtectedItem& entry, const PathObjects& shown) {
    if (shown.parentFolder() < 0)
        return diskStateOf(entry);
    // The folder shown is held: it is there.
    return diskStateIn(shown.parentFolder(), shown.itemName(), entry.isFolder, [] { return true; });
}

OstrevelManager::DiskState OstrevelManager::diskStateIn(int folder, const QByteArray& name, bool isFolder,
                                                        const std::function<bool()>& folderThere) {
    struct stat st {};
    if (name.isEmpty() || ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        // Absent only when the folder that should hold it says so.
        return !name.isEmpty() && errno == ENOENT && folderThere() ? DiskState::absent : DiskState::unreachable;
    if (placeholderIn(folder, name))
        return DiskState::locked;
    if (isFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
        return DiskState::unlocked;
    return DiskState::wrongKind;
}

OstrevelManager::Availability OstrevelManager::availabilityOf(const ProtectedItem& entry,
                                                              const QHash<QString, ContainerSeal>& seals,
                                                              const QHash<QString, ItemTree::MountRef>& drives) {
    if (itemFolderOutOfReach(entry))
        return Availability::driveAway;
    const QString folderPath = parentOf(entry.originalBackupPath);
    const UniqueFd folder(::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        // Renamed or removed (or a drive it lay on gone with the folders above it): said as what it is.
        if (entry.usesContainer() && (errno == ENOENT || errno == ENOTDIR))
            return Availability::folderMissing;
        return Availability::driveAway;
    }
    if (!entry.usesContainer())
        return Availability::available;
    const auto seal = seals.constFind(entry.id);
    const ContainerSeal known = seal != seals.cend() ? *seal : ContainerSeal{};
    const ContainerInPlace found =
        ContainerInPlace::look(folder.get(), QFile::encodeName(QFileInfo(entry.originalBackupPath).fileName()), known);
    // Its container, wherever its folder lives now: Documents copied to another drive keeps its items.
    if (found.kind == ContainerInPlace::Kind::its)
        return Availability::available;
    if (found.kind == ContainerInPlace::Kind::unreadable)
        return Availability::driveAway;
    const auto drive = drives.constFind(entry.id);
    if (isDriveAway(folder.get(), folderPath, drive != drives.cend() ? std::optional(*drive) : std::nullopt))
        return Availability::driveAway;
    // On its drive: an unlocked item's lock keeps another file in its place beside and writes its own container.
    if (found.kind == ContainerInPlace::Kind::other)
        return entry.isMounted ? Availability::available : Availability::notItsContainer;
    // Only an entry that names a container misses it: a removal lets go of the name before the container goes, so one
    // cut short between the two leaves an entry that names none, with the plaintext in place. An unlocked item whose
    // container is gone gets a new one at its lock.
    if (known.isEmpty() || entry.isMounted)
        return Availability::available;
    return Availability::containerMissing;
}

std::optional<ItemTree::MountRef> OstrevelManager::containerDriveOf(const QString& containerPath) {
    const QString folder = parentOf(containerPath);
    const UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    try {
        return ItemTree::MountRef::of(fd.get(), folder);
    } catch (const AppError&) {
        return std::nullopt;
    }
}

bool OstrevelManager::isDriveAway(int folder, const QString& shown, const std::optional<ItemTree::MountRef>& recorded) {
    try {
        const ItemTree::MountRef now = ItemTree::MountRef::of(folder, shown);
        // The folder the drive was mounted on, bare (or holding what was left under it): the drive taken away.
        if (recorded) {
            if (recorded->id && now.id ? *recorded->id != *now.id : recorded->device != now.device)
                return true;
        }
        // A drive's own root holding nothing: an empty drive mounted in Documents' place.
        if (!ItemTree::isOtherMount(folder, "", now, shown))
            return false;
    } catch (const AppError&) {
        return true;
    }
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return true;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return true;
    }
    const auto closer = qScopeGuard([dir] { ::closedir(dir); });
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return false;
    }
    return true;
}

void OstrevelManager::nameContainer(const QString& id, const ContainerSeal& seal,
                                    const std::optional<ItemTree::MountRef>& drive) {
    m_containers.insert(id, seal);
    if (drive)
        m_containerDrives.insert(id, *drive);
    else
        m_containerDrives.remove(id);
}

void OstrevelManager::learnContainer(const ProtectedItem& entry) {
    if (!entry.usesContainer())
        return;
    const ContainerSeal known = m_containers.value(entry.id);
    const ContainerInPlace found = ContainerInPlace::look(entry.originalBackupPath, known);
    if (found.kind != ContainerInPlace::Kind::its || found.seal.isEmpty())
        return;
    ContainerSeal seal;
    seal.bytes = found.seal;
    nameContainer(entry.id, seal, containerDriveOf(entry.originalBackupPath));
}

QString OstrevelManager::unavailableText(const ProtectedItem& entry, Availability availability) {
    const QString name = VisiblePath::escaped(entry.originalName);
    switch (availability) {
    case Availability::containerMissing: {
        const QString folder = QFileInfo(parentOf(entry.originalBackupPath)).fileName();
        return QStringLiteral("The container of \u201c%1\u201d is missing from %2: \u201c%3\u201d is no longer there.")
            .arg(name, VisiblePath::escaped(folder),
                 VisiblePath::escaped(QFileInfo(entry.originalBackupPath).fileName()));
    }
    case Availability::folderMissing:
        return QStringLiteral("\u201c%1\u201d is not available: the folder \u201c%2\u201d that holds its container is "
                              "missing.")
            .arg(name, VisiblePath::escaped(parentOf(entry.originalBackupPath)));
    case Availability::notItsContainer:
        return notItsContainerText(entry);
    case Availability::driveAway:
    case Availability::available:
        break;
    }
    return QStringLiteral("\u201c%1\u201d is on a drive that is not available.").arg(name);
}

bool OstrevelManager::itemFolderOutOfReach(const ProtectedItem& entry) {
    if (diskStateOf(entry) != DiskState::unreachable)
        return false;
    // A file where a folder of the path should be (the placeholder of a locked folder around the item) is no missing
    // drive: the item's own checks say what stands in the way.
    struct stat st {};
    return lstatPath(entry.originalPath, st) || errno != ENOTDIR;
}

bool OstrevelManager::foldersOutOfReach(const ProtectedItem& entry) {
    return itemFolderOutOfReach(entry) || !isReadableFolder(parentOf(entry.originalBackupPath));
}

OstrevelManager::Availability OstrevelManager::availabilityNow(const ProtectedItem& entry, bool shredUnfinished,
                                                               const QHash<QString, ContainerSeal>& seals,
                                                               const QHash<QString, ItemTree::MountRef>& drives) {
    if (!shredUnfinished)
        return availabilityOf(entry, seals, drives);
    return foldersOutOfReach(entry) ? Availability::driveAway : Availability::available;
}

QCoro::Task<> OstrevelManager::refreshAvailability() {
    // Before the start-up has settled the list the disk is not read here: the start-up looks at every item itself.
    if (!m_settled)
        co_return;
    // A look under way may have read the disk before this call: the one after it answers.
    while (m_availabilityLook) {
        const OneShot<bool> underWay = *m_availabilityLook;
        co_await underWay.wait();
    }
    m_availabilityLook.emplace();

    // Each item as the look saw it, and what the disk says of it.
    struct Look {
        ProtectedItem seen;
        std::optional<ContainerSeal> named;
        ProtectedItem settled;
        bool corrected = false;
    };
    QHash<QString, Look> looks;
    for (const auto& item : std::as_const(m_protectedItems)) {
        // An item an operation holds is the operation's to settle.
        if (item.isProcessing || m_claimed.contains(item.id))
            continue;
        const auto named = m_containers.constFind(item.id);
        looks.insert(item.id, {item, named != m_containers.cend() ? std::optional(*named) : std::nullopt, {}, false});
    }
    // Copies for the worker (captured by reference: the coroutine's frame holds them until it resumes).
    const QHash<QString, ContainerSeal> containers = m_containers;
    const QHash<QString, ItemTree::MountRef> drives = m_containerDrives;
    const QHash<QString, UnlockRecords::Record> records = m_unlockRecords;
    const QSet<QString> cutShort = m_shredsCutShort;
    try {
        co_await offThread([&] {
            for (Look& look : looks) {
                const bool shredUnfinished = cutShort.contains(look.seen.id);
                const bool available =
                    availabilityNow(look.seen, shredUnfinished, containers, drives) == Availability::available;
                look.settled = look.seen;
                look.settled.isUnavailable = !available;
                // Back: settled from the disk as the start-up would have done, had it been there then.
                if (available && look.seen.isUnavailable && !shredUnfinished) {
                    const auto record = records.constFind(look.seen.id);
                    look.corrected = correctFromDisk(look.settled, record != records.cend() ? &*record : nullptr);
                }
            }
        });
    } catch (const std::exception& error) {
        qWarning("The availability of the protected items could not be looked at: %s", error.what());
        looks.clear();
    }

    QList<ProtectedItem> items = m_protectedItems;
    bool corrected = false;
    for (auto& item : items) {
        // Changed, or taken by an operation, while the look ran: the next look sees it as it is then.
        const auto look = looks.constFind(item.id);
        if (look == looks.cend() || look->seen != item || m_claimed.contains(item.id))
            continue;
        const auto named = m_containers.constFind(item.id);
        if ((named != m_containers.cend() ? std::optional(*named) : std::nullopt) != look->named)
            continue;
        item = look->settled;
        corrected = look->corrected || corrected;
    }
    setProtectedItems(std::move(items));
    if (corrected)
        saveProtectedItems();
    const OneShot<bool> done = *m_availabilityLook;
    m_availabilityLook.reset();
    done.fulfil(true);
}

QCoro::Task<> OstrevelManager::refuseIfUnavailable(ProtectedItem item) {
    co_await untilSettled();
    const int index = indexOf(item.id);
    // Unlisted, or held by an operation: the claim says what stands in the way.
    if (index < 0 || m_claimed.contains(item.id) || m_protectedItems[index].isProcessing)
        co_return;
    const ProtectedItem entry = m_protectedItems[index];
    const bool shredUnfinished = m_shredsCutShort.contains(item.id);
    const QHash<QString, ContainerSeal> containers = m_containers;
    const QHash<QString, ItemTree::MountRef> drives = m_containerDrives;
    const Availability availability =
        co_await offThread([&] { return availabilityNow(entry, shredUnfinished, containers, drives); });
    if (availability == Availability::available)
        co_return;
    updateEntry(item.id, [&](ProtectedItem& stored) {
        if (stored == entry)
            stored.isUnavailable = true;
    });
    throw unavailableRefusal(entry, availability);
}

bool OstrevelManager::correctFromDisk(ProtectedItem& entry, const UnlockRecords::Record* record) {
    const bool recorded = record && record->stillStands();
    if (!entry.isMounted && recorded && record->path != entry.originalPath) {
        // The unlock found the path changed and put the plaintext beside it: the item lives there now.
        entry.originalPath = record->path;
        entry.originalName = QFileInfo(record->path).fileName();
        entry.isMounted = true;
        entry.mountedPath = record->path;
        return true;
    }
    switch (diskStateOf(entry)) {
    case DiskState::locked:
        if (!entry.isMounted && !entry.mountedPath)
            return false;
        entry.isMounted = false;
        entry.mountedPath.reset();
        return true;
    case DiskState::unlocked:
        // Changed while locked: an editor, a sync tool or a restore put it there, not this item's unlock. The
        // container still holds the protected content, and nothing may seal this over it.
        if (!entry.isMounted && !(recorded && record->path == entry.originalPath))
            return false;
        if (entry.isMounted && entry.mountedPath == entry.originalPath)
            return false;
        entry.isMounted = true;
        entry.mountedPath = entry.originalPath;
        return true;
    case DiskState::absent:
    case DiskState::unreachable:
    case DiskState::wrongKind:
        break;
    }
    return false;
}

QString OstrevelManager::shredUnfinishedText(const QString& name) {
    return QStringLiteral("The shred of %1 did not finish; shred it again").arg(quoted(name));
}

OstrevelManager::Claim OstrevelManager::claim(ProtectedItem& item, Expect expect) {
    Q_ASSERT(m_settled); // the start-up's disk work may still be changing what stands at the item's path
    const int index = indexOf(item.id);
    const QString name = index >= 0 ? m_protectedItems[index].originalName : item.originalName;
    if (m_claimed.contains(item.id))
        throw refusal(
            QStringLiteral("%1 is busy with another operation. Try again when it has finished.").arg(quoted(name)));
    if (index < 0)
        return Claim(m_claimed, item.id);
    const bool shredUnfinished = m_shredsCutShort.contains(item.id);
    if (shredUnfinished && expect != Expect::shred)
        throw refusal(shredUnfinishedText(name));
    // Out of reach (a drive not mounted yet): the entry stays as stored until its folders are back.
    const Availability availability =
        availabilityNow(m_protectedItems[index], shredUnfinished, m_containers, m_containerDrives);
    const bool unavailable = availability != Availability::available;
    if (m_protectedItems[index].isUnavailable != unavailable)
        updateEntry(item.id, [&](ProtectedItem& stored) { stored.isUnavailable = unavailable; });
    if (unavailable)
        throw unavailableRefusal(m_protectedItems[index], availability);
    // Where its container stands, its folder's drive as it is now is the one to tell a drive away by (a drive mounted
    // anew has another mount id, Documents copied to another drive another device); a seal learnt from the container
    // in place (a list saved before seals were kept) is the one from now on.
    learnContainer(m_protectedItems[index]);

    // The disk decides the item's state before anything acts on it, as far as the item's own operations account
    // for what stands at its path.
    ProtectedItem entry = m_protectedItems[index];
    const auto record = m_unlockRecords.constFind(item.id);
    if (correctFromDisk(entry, record != m_unlockRecords.cend() ? &*record : nullptr)) {
        updateEntry(item.id, [&](ProtectedItem& stored) {
            stored.originalName = entry.originalName;
            stored.originalPath = entry.originalPath;
            stored.isMounted = entry.isMounted;
            stored.mountedPath = entry.mountedPath;
        });
        saveProtectedItems();
    }
    entry = m_protectedItems[index];
    const DiskState disk = diskStateOf(entry);
    if (entry.isMounted && disk == DiskState::wrongKind)
        throw refusal(QStringLiteral("Cobaltwren will not touch %1: what stands there is not the %2 that was "
                                     "protected as %3. Move it away, then try again.")
                          .arg(quoted(entry.originalPath), entry.isFolder ? "folder" : "file", quoted(name)));
    if (expect == Expect::locked && entry.isMounted)
        throw refusal(QStringLiteral("%1 is already unlocked.").arg(quoted(name)));
    if (expect == Expect::unlocked && !entry.isMounted) {
        if (disk == DiskState::unlocked || disk == DiskState::wrongKind)
            throw refusal(QStringLiteral("\u201c%1\u201d was changed while it was locked, so Cobaltwren left it as it "
                                         "is. Unlock it to get the protected content back beside it.")
                              .arg(VisiblePath::escaped(name)));
        throw refusal(QStringLiteral("%1 is already locked.").arg(quoted(name)));
    }
    // Only a lock expects an unlocked item: it may not seal an open item inside a folder into the folder's container.
    if (auto nested = NestedItems::operationRefusal(m_protectedItems, entry, expect == Expect::unlocked, m_claimed))
        throw refusal(*nested);
    item = entry;
    return Claim(m_claimed, item.id);
}

// ---------------------------------------------------------------------------------------------------------------
// Protect

QCoro::Task<> OstrevelManager::protectItem(QString path, QString password, bool useTouchID) {
    co_await protectItem(PathObjects::at(path), std::move(password), useTouchID);
}

QCoro::Task<> OstrevelManager::protectItem(PathObjects shown, QString password, bool useTouchID) {
    co_await untilSettled();
    if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel())
        co_return;
    const QString path = shown.path();
    setIsProcessing(true);
    try {
        if (!shown.standStill())
            throw OstrevelError::accessDenied(shown.changedText());
        if (!exists(path))
            throw OstrevelError::itemNotFound();
        const QString granted = requestFileAccess(path);
        co_await protectWork(granted, password, useTouchID, false, std::move(shown));
    } catch (...) {
        setIsProcessing(false);
        throw;
    }
    setIsProcessing(false);
    m_masterPasswordManager->resetAuthentication();
}

void OstrevelManager::setProtectProgress(const QString& path, qint64 done, qint64 total) {
    for (auto& progress : m_protectsInProgress) {
        if (progress.path == path) {
            if (progress.done == done && progress.total == total)
                return;
            progress.done = done;
            progress.total = total;
            emit protectsInProgressChanged();
            return;
        }
    }
    // A report queued from the sealing thread may arrive after the protect ended: it starts nothing.
    if (!m_protectingPaths.contains(path))
        return;
    m_protectsInProgress.append({path, QFileInfo(path).fileName(), done, total});
    emit protectsInProgressChanged();
}

void OstrevelManager::setProtectEntries(const QString& path, qint64 done, qint64 total) {
    for (auto& progress : m_protectsInProgress) {
        if (progress.path == path) {
            if (progress.entriesDone == done && progress.entriesTotal == total)
                return;
            progress.entriesDone = done;
            progress.entriesTotal = total;
            emit protectsInProgressChanged();
            return;
        }
    }
}

std::function<void(qint64 done, qint64 total)> OstrevelManager::pacedFolderProgress(const QString& path) {
    // The total the delivery carries: an unlock learns it only at the archive's end.
    auto latestTotal = std::make_shared<std::atomic<qint64>>(0);
    ProgressPacer pacer(this, [this, path, latestTotal](qint64 done) {
        const qint64 total = latestTotal->load();
        // A protect of the folder shows the same count; for a lock or an unlock no protect of it runs.
        setProtectEntries(path, done, total);
        emit folderProgress(path, done, total);
    });
    return [pacer, latestTotal, reported = qint64(0)](qint64 done, qint64 total) mutable {
        const qint64 step = qMax<qint64>(1, total > 0 ? total / 100 : 1000);
        if (done - reported < step && done != total)
            return;
        reported = done;
        latestTotal->store(total);
        pacer.report(done, done == total);
    };
}

std::function<void(qint64 entries)> OstrevelManager::folderProgressReporter(const QString& path, qint64 total) {
    return [report = pacedFolderProgress(path), total](qint64 done) { report(done, total); };
}

void OstrevelManager::endProtectProgress(const QString& path) {
    if (m_protectsInProgress.removeIf([&](const ProtectProgress& progress) { return progress.path == path; }) > 0)
        emit protectsInProgressChanged();
}

std::optional<QString> OstrevelManager::protectionRefusal(const QString& path) const {
    struct stat st {};
    if (!lstatPath(path, st))
        return std::nullopt; // the callers answer a missing item with their own text
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link. Protect the item it points to instead.").arg(quoted(path));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return QStringLiteral("Only files and folders can be protected: %1 is neither.").arg(quoted(path));
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
        return QStringLiteral("%1 has other hard links, through which its content would stay readable. "
                              "Remove them, then protect it again.")
            .arg(quoted(path));
    if (auto own = ItemSafety::refusalForOwnFolders(QFileInfo(path).canonicalFilePath(), path))
        return own;
    for (const auto& entry : m_protectedItems) {
        if (QDir::cleanPath(entry.originalPath) == path)
            return QStringLiteral("Item is already protected");
        if (QDir::cleanPath(entry.containerPath) == path)
            return QStringLiteral("%1 is the container of a protected item.").arg(quoted(path));
    }
    if (m_protectingPaths.contains(path))
        return QStringLiteral("%1 is already being protected.").arg(quoted(path));
    // A folder's container takes in whatever stands inside it: items may not lie one inside the other.
    if (auto nested = NestedItems::protectRefusal(m_protectedItems, path, S_ISDIR(st.st_mode)))
        return nested;
    return std::nullopt;
}

QCoro::Task<> OstrevelManager::protectItemWithAccessibleURL(QString path, QString password, bool useTouchID) {
    co_await protectWork(std::move(path), std::move(password), useTouchID, false);
}

QCoro::Task<> OstrevelManager::protectWork(QString path, QString password, bool useTouchID, bool bulk,
                                           std::optional<PathObjects> shown) {
    co_await untilSettled();
    path = QDir::cleanPath(path);
    struct stat st {};
    if (!lstatPath(path, st))
        throw OstrevelError::itemNotFound();
    // Refusals, before anything is written; from here no second protect may take the same path.
    if (const auto refused = protectionRefusal(path))
        throw refusal(*refused);
    Claim pathClaim(m_protectingPaths, path);
    const QString name = QFileInfo(path).fileName();

    if (useTouchID && (!enableTouchID() || !co_await BiometricAuthenticator::shared().canEvaluate()))
        throw OstrevelError::touchIDNotAvailable();
    // The item may have changed while the fingerprint reader answered.
    if (!lstatPath(path, st))
        throw OstrevelError::itemNotFound();
    // Shown from here, once no prompt is up any more.
    setProtectProgress(path, 0, S_ISREG(st.st_mode) ? st.st_size : 0);
    const auto progressEnd = qScopeGuard([this, path] { endProtectProgress(path); });
    // One held object from here to the last call (see lockWork): the item's folder as the user was shown it, or as
    // the path names it now.
    if (shown && shown->path() != path)
        shown.reset();
    const PathObjects held = shown ? *shown : PathObjects::at(path);
    const int folder = held.parentFolder();
    const QByteArray entry = held.itemName();
    if (folder < 0)
        throw OstrevelError::itemNotFound();

    const QString id = newItemId();
    const bool isFolder = S_ISDIR(st.st_mode);
    const QString containerPassword =
        useTouchID ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : password;
    if (containerPassword.isEmpty())
        throw OstrevelError::weakPassword();

    // 1. The item's identity, then the container, written and flushed under a temporary name.
    const QString documents = PlatformPaths::ensureDocumentsDirectory();
    const auto candidateName = [&](int n) {
        return documents + QLatin1Char('/') + StorageLayout::containerFileName(name, n);
    };
    ItemSafety::Identity identity;
    DurableFile sealed(candidateName(1));
    // What the container is known by from now on: saved with the busy entry, before it takes its name.
    ContainerSeal containerSeal;
    // The lock's rule for programs writing the item: refused while one holds a file open for writing, and leases held
    // through the seal, the swap and the removal (see lockWork).
    std::unique_ptr<OpenFileHolders::WriteGuard> guard;
    co_await offThread([&] {
        {
            const OperationPhases::Timed timed("leases taken");
            guard = std::make_unique<OpenFileHolders::WriteGuard>(folder, entry, path, name, QStringLiteral("protect"));
        }
        {
            const OperationPhases::Timed timed("capture");
            identity = ItemSafety::capture(folder, entry, path, isFolder, name);
            // What was captured is the item the user was shown.
            if (shown)
                refuseUnlessShown(held, identity);
        }
        if (isFolder && identity.deepestPath > ItemSafety::maximumPathBytes)
            throw tooDeep(name, QStringLiteral("protected"));
        const qint64 total = identity.bytes;
        // Reported to the views at most once per percent (or per 64 MiB), paced for the GUI thread.
        const qint64 step = qMax<qint64>(1, qMin<qint64>(total / 100, 64 << 20));
        qint64 reported = -step;
        ProgressPacer pacer(this, [this, path, total](qint64 done) { setProtectProgress(path, done, total); });
        const auto report = [total, step, &reported, &pacer](qint64 done) {
            if (done - reported < step)
                return;
            reported = done;
            pacer.report(qMin(done, total), done >= total);
        };
        report(0);
        if (isFolder) {
            // The count shows from the start: the reports that follow come only once a share of it is archived.
            QMetaObject::invokeMethod(
                this, [this, path, entries = identity.entries] { setProtectEntries(path, 0, entries); },
                Qt::QueuedConnection);
        }
        const OperationPhases::Timed timed("seal");
        sealed.open();
        Container::writeEncryptedContainer(folder, entry, path, sealed, containerPassword, report,
                                           isFolder ? folderProgressReporter(path, identity.entries) : nullptr,
                                           &containerSeal.bytes);
        sealed.sync();
    });
    // The first free name. The entry names it before the container takes it, so that a crash at any later step
    // leaves an entry from which the next start can tell how far the protect came.
    int nameNumber = 1;
    while (exists(candidateName(nameNumber)))
        ++nameNumber;

    ProtectedItem item;
    item.id = id;
    item.originalName = name;
    item.originalPath = path;
    item.containerPath = candidateName(nameNumber);
    item.originalBackupPath = item.containerPath;
    item.isFolder = isFolder;
    item.useTouchID = useTouchID;
    item.isMounted = false;
    item.isProcessing = true;
    item.containerVersion = currentContainerVersion;
    Claim idClaim(m_claimed, id);

    // The busy entry, durable before the item is replaced: in the list (not in a bulk run), and in its in-flight
    // record until a saved list holds the item done. The record names the object sealed: after a crash the protect
    // is undone only while that very object stands at the path; anything else there may have come after the
    // placeholder, and the container is then its only copy.
    ObjectIdentity sealedObject;
    if (const auto now = ObjectIdentity::at(folder, entry);
        now && now->device == identity.device && now->inode == identity.inode)
        sealedObject = *now;
    const auto persistBusyEntry = [&] {
        if (!bulk)
            saveProtectedItemsOrThrow();
        m_inFlightRecords.insert(id);
        InFlightRecords::write(item, sealedObject);
    };

    // Undoes everything before the item itself is replaced: the item stays as it was.
    bool listed = false;
    const auto undo = [&]() -> QCoro::Task<> {
        if (listed) {
            removeProtectedItem(id);
            m_containers.remove(id);
            m_containerDrives.remove(id);
            m_protecting.remove(id);
            if (!bulk)
                saveProtectedItems();
        }
        if (sealed.isCommitted() &&
            ContainerInPlace::look(sealed.destination(), containerSeal).kind == ContainerInPlace::Kind::its)
            QFile::remove(sealed.destination());
        try {
            co_await m_keychain.removeCredentials(id);
        } catch (const AppError&) {
        }
        // Last, so that a crash before leaves a record from which the start-up removes what is left.
        if (m_inFlightRecords.remove(id))
            InFlightRecords::remove({id});
    };

    std::exception_ptr failure;
    QString keptBeside;
    QString notRemoved;
    // The space of the plaintext removed is freed once the protect has reported, before any backup.
    std::optional<DeferredRelease::Postponement> releaseAfterReport;
    releaseAfterReport.emplace();
    try {
        // 2. The entry, busy, naming its container, saved.
        m_protecting.insert(id);
        nameContainer(id, containerSeal, std::nullopt);
        QList<ProtectedItem> items = m_protectedItems;
        items.append(item);
        setProtectedItems(items);
        listed = true;
        persistBusyEntry();
        // 3. The keychain entries.
        co_await m_keychain.storePassword(containerPassword, id);
        if (useTouchID && enableTouchID())
            co_await m_keychain.storeTouchIDKey(id);
        // 4. The container takes its name (the next free one, should another program have taken it meanwhile).
        const QString containerPath = co_await offThread([&] {
            for (int n = nameNumber;; ++n) {
                if (sealed.tryCommitAs(candidateName(n)))
                    return candidateName(n);
            }
        });
        nameContainer(id, containerSeal, containerDriveOf(containerPath));
        if (containerPath != item.containerPath) {
            item.containerPath = item.originalBackupPath = containerPath;
            updateEntry(id,
                        [&](ProtectedItem& entry) { entry.containerPath = entry.originalBackupPath = containerPath; });
            persistBusyEntry();
        }
        // 5. Only now, and only if it is still what was sealed, the item itself gives way to the placeholder.
        keptBeside = co_await offThread([&] {
            {
                const OperationPhases::Timed timed("compare after the seal");
                refuseIfWritten(*guard, name, QStringLiteral("protect"));
                ItemSafety::checkUnchanged(folder, entry, path, isFolder, name, identity, QStringLiteral("protected"));
                if (!held.standStill())
                    throw OstrevelError::accessDenied(
                        shown ? held.changedText()
                              : QStringLiteral("%1 changed while it was being protected, so Cobaltwren left it as it "
                                               "is. Try again.")
                                    .arg(quoted(name)));
            }
            return replaceWithPlaceholder(held, isFolder, id, identity, guard.get(), &notRemoved);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Undone only while the original still stands at its path; otherwise the container may be its only copy.
        if (existsIn(folder, entry) && !placeholderIn(folder, entry))
            co_await undo();
        else {
            m_protecting.remove(id);
            setEntryProcessing(id, false);
            saveProtectedItems();
        }
        std::rethrow_exception(failure);
    }

    // 5. Done: the flag goes down, on disk at once (in a bulk run too), and the save lets the in-flight record go.
    m_protecting.remove(id);
    setEntryProcessing(id, false);
    saveProtectedItemsOrThrow();
    reportKeptBeside(*this, id, path, keptBeside, QStringLiteral("protected"));
    releaseAfterReport.reset();
    co_await performAutoBackup(id);
    reportNotRemoved(path, notRemoved, QStringLiteral("protected"));
}

// ---------------------------------------------------------------------------------------------------------------
// Unlock

QCoro::Task<> OstrevelManager::authenticateItem(const ProtectedItem& item, bool& cancelled, QString action) {
    cancelled = false;
    if (item.isFolder && !item.usesContainer())
        co_return; // legacy folders never had a password
    if (item.useTouchID && enableTouchID()) {
        co_await authenticateWithTouchID(item.id);
        co_return;
    }
    cancelled = !co_await requestPasswordAuthentication(item, action);
}

// Decrypts (or fetches the legacy copy) into a private staging place beside `destination`, records the object
// durably, then puts it over the placeholder there. Anything at `destination` that is not the placeholder is never
// replaced or deleted: the plaintext goes beside it.
QCoro::Task<QString> OstrevelManager::restorePlaintext(const ProtectedItem& item, const QString& destination,
                                                       const PathObjects* shown) {
    if (!exists(item.originalBackupPath))
        throw OstrevelError::itemNotFound();

    // The folder the plaintext goes to, held once for the whole placement: the one the user was shown when there is
    // one (a folder on the path swapped for a link since then cannot take it elsewhere), else the one the path names
    // now. Everything from the staging folder to the last rename and sync goes through its descriptor; `destination`
    // itself is only what is recorded, returned and shown.
    const PathObjects objects = shown ? *shown : PathObjects::at(destination);
    const int folder = objects.parentFolder();
    if (folder < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not open the folder ") + quoted(parentOf(destination)),
                                       ENOENT);
    const QByteArray target = QFile::encodeName(QFileInfo(destination).fileName());

    std::optional<UnlockRecords::Record> written;
    // Runs off the GUI thread, once the plaintext is staged and verified as `source` in the folder open as `from`
    // (AT_FDCWD: a path), shown as `shownSource`.
    const auto placeAt = [&](int from, const QByteArray& source, const QString& shownSource) -> QString {
        const auto record = [&](const QString& at) {
            written = UnlockRecords::of(item.id, from, source, shownSource, at);
            UnlockRecords::write(*written);
        };
        if (placeholderIn(folder, target)) {
            record(destination);
            if (placeholderIn(folder, target)) {
                placePlaintext(from, source, shownSource, folder, target, destination, item.isFolder);
                return destination;
            }
        } else if (!existsIn(folder, target)) {
            record(destination);
            const int error = Durable::renameNoReplaceAt(from, source, folder, target);
            if (error == 0) {
                Durable::syncFolder(folder, parentOf(destination));
                return destination;
            }
            if (error != EEXIST)
                throw PlatformError::fromErrno(QStringLiteral("Could not restore ") + quoted(destination), error);
        }
        // Changed while locked: what stands there stays as it is; each name is recorded before it is taken.
        return keepBesideIn(from, source, folder, destination, QStringLiteral("Could not restore "), record);
    };
    // Where the plaintext went: the folders it was placed under and, for a folder item, the folder placed.
    Placement placement;
    const auto place = [&](int from, const QByteArray& source, const QString& shownSource) {
        const OperationPhases::Timed timed("placement");
        const QString placed = placeAt(from, source, shownSource);
        UnlockRecords::confirmPlaced(*written);
        for (const PathObjects::Stamp& stamp : objects.folders())
            placement.folders.append(stamp.object);
        if (item.isFolder)
            placement.folderItem = ObjectIdentity::at(folder, QFile::encodeName(QFileInfo(placed).fileName()));
        return placed;
    };

    m_unlocking.insert(item.id);
    QString placed;
    try {
        if (item.usesContainer()) {
            const QString password = co_await m_keychain.retrievePassword(item.id);
            const auto content = item.isFolder ? Container::Content::folder : Container::Content::file;
            const QString containerPath = item.originalBackupPath;
            const ContainerSeal known = m_containers.value(item.id);
            QByteArray opened;
            placed = co_await offThread([&] {
                // Only the container this item wrote is opened as its own, read through the descriptor it was looked
                // at by: another item's container in its place would open under a shared password.
                ContainerInPlace container = ContainerInPlace::look(containerPath, known);
                if (container.kind == ContainerInPlace::Kind::absent)
                    throw OstrevelError::itemNotFound();
                if (container.kind == ContainerInPlace::Kind::unreadable)
                    throw PlatformError::fromErrno(QStringLiteral("Could not read ") + quoted(containerPath),
                                                   container.error);
                if (container.kind == ContainerInPlace::Kind::other)
                    throw OstrevelError::accessDenied(notItsContainerText(item), ErrorKind::file);
                opened = container.seal;
                // An archive does not say how many entries it holds: the total is known at its end.
                qint64 restored = 0;
                const auto report = pacedFolderProgress(destination);
                Container::StagedPlaintext staged =
                    Container::decryptContainerToStaging(container.fd.get(), containerPath, password, folder,
                                                         parentOf(destination), content, [&](qint64 entries) {
                                                             restored = entries;
                                                             if (item.isFolder)
                                                                 report(entries, 0);
                                                         });
                if (item.isFolder)
                    report(restored, restored);
                // A file comes back with the mode it had, which protect and lock gave its placeholder.
                struct stat placeholder {};
                if (!item.isFolder && placeholderIn(folder, target) &&
                    ::fstatat(folder, target.constData(), &placeholder, AT_SYMLINK_NOFOLLOW) == 0 &&
                    ::fchmodat(staged.folder(), staged.name().constData(), placeholder.st_mode & 07777, 0) != 0)
                    throw PlatformError::fromErrno(
                        QStringLiteral("Could not restore the mode of ") + quoted(destination), errno);
                return place(staged.folder(), staged.name(), staged.path());
            });
            // Known from here by its seal (an entry whose list came without one learns it from the container opened).
            if (!known.isKnown() && !opened.isEmpty()) {
                ContainerSeal seal;
                seal.bytes = opened;
                nameContainer(item.id, seal, containerDriveOf(containerPath));
            }
        } else {
            const QString copy = item.originalBackupPath;
            placed = co_await offThread([&] { return place(AT_FDCWD, QFile::encodeName(copy), copy); });
        }
    } catch (...) {
        m_unlocking.remove(item.id);
        // A record goes with an object that never took its place; one that did is the evidence of what stands
        // there, for the next claim or start.
        if (written)
            UnlockRecords::confirmPlaced(*written);
        if (written && written->stillStands())
            m_unlockRecords.insert(item.id, *written);
        else if (written)
            UnlockRecords::remove({item.id});
        throw;
    }
    m_unlockRecords.insert(item.id, *written);
    m_placements.insert(item.id, placement);
    co_return placed;
}

void OstrevelManager::reportRestoredBeside(const ProtectedItem& item, const QString& destination,
                                           const QString& placed) {
    if (placed == destination)
        return;
    emit restoredBeside(item.id,
                        QStringLiteral("\u201c%1\u201d was changed while it was locked; the protected content was "
                                       "restored as \u201c%2\u201d.")
                            .arg(VisiblePath::escaped(QFileInfo(destination).fileName()),
                                 VisiblePath::escaped(QFileInfo(placed).fileName())));
}

void OstrevelManager::dropSpentUnlockRecords() {
    QStringList spent;
    for (auto it = m_unlockRecords.cbegin(); it != m_unlockRecords.cend(); ++it) {
        if (m_unlocking.contains(it.key()))
            continue;
        // Kept only while the list still says locked and the record names what stands in place (a correction yet
        // to come), or while its folder cannot be reached to tell.
        const int index = indexOf(it.key());
        const bool needed =
            index >= 0 && !m_protectedItems[index].isMounted && (it->stillStands() || !exists(parentOf(it->path)));
        if (!needed)
            spent.append(it.key());
    }
    for (const QString& id : std::as_const(spent))
        m_unlockRecords.remove(id);
    UnlockRecords::remove(spent);
}

QCoro::Task<> OstrevelManager::unlockItem(ProtectedItem item) {
    PathObjects shown = PathObjects::at(item.originalPath);
    co_await unlockItem(std::move(item), std::move(shown));
}

QCoro::Task<> OstrevelManager::unlockItem(ProtectedItem item, PathObjects shown) {
    co_await untilSettled();
    // No password is asked for an item that cannot be unlocked now.
    co_await refuseIfUnavailable(item);
    if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel())
        co_return;
    Claim claimed = claim(item, Expect::locked);
    setEntryProcessing(item.id, true);
    const auto failureEnd = [&] { setEntryProcessing(item.id, false); };
    const QString cannotUnlock = FolderWrites::cannotBe(item.originalName, QStringLiteral("unlocked"));

    bool cancelled = false;
    try {
        refuseIfChanged(shown, item);
        // Said before the password is asked for: the plaintext could not take its place.
        FolderWrites::refuseUnwritable(item.originalPath, cannotUnlock);
        co_await authenticateItem(item, cancelled);
        if (!cancelled)
            refuseIfChanged(shown, item);
    } catch (...) {
        failureEnd();
        throw;
    }
    if (cancelled) {
        failureEnd();
        m_masterPasswordManager->resetAuthentication();
        co_return;
    }
    QString granted;
    QString placed;
    try {
        // No panel can be cancelled here: a refusal is a condition of the system, and the user must hear of it.
        granted = requestFileAccess(item.originalPath);
        placed = co_await restorePlaintext(item, granted, &shown);
    } catch (...) {
        failureEnd();
        rethrowAsUnwritable(std::current_exception(), item.originalPath, cannotUnlock);
    }
    recordUnlocked(item, granted, placed, true);
    m_masterPasswordManager->resetAuthentication();
    if (indexOf(item.id) >= 0)
        saveProtectedItemsOrThrow();
    reportRestoredBeside(item, granted, placed);
}

// The item is unlocked where its plaintext now stands; put beside a changed path, the item follows it there.
bool OstrevelManager::recordUnlocked(const ProtectedItem& item, const QString& granted, const QString& placed,
                                     bool lowerFlag) {
    const bool listed = updateEntry(item.id, [&](ProtectedItem& entry) {
        if (placed != granted) {
            entry.originalPath = placed;
            entry.originalName = QFileInfo(placed).fileName();
        }
        entry.isMounted = true;
        entry.mountedPath = placed;
        if (lowerFlag)
            entry.isProcessing = false;
    });
    // From here the list in memory says where the plaintext stands: the next save may let its record go.
    m_unlocking.remove(item.id);
    return listed;
}

QCoro::Task<> OstrevelManager::unlockItemWithAccessibleURL(ProtectedItem item, QString accessiblePath) {
    co_await unlockGranted(std::move(item), std::move(accessiblePath), false);
}

QCoro::Task<> OstrevelManager::unlockGranted(ProtectedItem item, QString accessiblePath, bool inBulkRun,
                                             std::optional<PathObjects> shown) {
    co_await untilSettled();
    Claim claimed = claim(item, Expect::locked);
    if (accessiblePath != item.originalPath)
        throw OstrevelError::accessDenied(QStringLiteral("File access not granted for ") + item.originalName);
    const QString cannotUnlock = FolderWrites::cannotBe(item.originalName, QStringLiteral("unlocked"));
    FolderWrites::refuseUnwritable(accessiblePath, cannotUnlock);
    if (inBulkRun) {
        if (!co_await authenticateInBulkUnlock(item)) {
            const bool stop = co_await askToStopUnlocking(item);
            m_bulkItemEnd = stop ? BulkItemEnd::stopped : BulkItemEnd::skipped;
            if (stop)
                requestBulkStop();
            co_return;
        }
    } else {
        bool cancelled = false;
        co_await authenticateItem(item, cancelled);
        if (cancelled)
            co_return;
    }
    if (shown)
        refuseIfChanged(*shown, item);
    QString placed;
    std::exception_ptr failure;
    try {
        placed = co_await restorePlaintext(item, accessiblePath, shown ? &*shown : nullptr);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        rethrowAsUnwritable(failure, accessiblePath, cannotUnlock);
    if (recordUnlocked(item, accessiblePath, placed, false))
        saveProtectedItemsOrThrow();
    reportRestoredBeside(item, accessiblePath, placed);
}

QCoro::Task<> OstrevelManager::unlockItemForShredding(ProtectedItem item) {
    co_await untilSettled();
    // Nothing is marked: a shred that fails leaves the item locked, one that succeeds removes its entry.
    if (!exists(item.originalBackupPath))
        throw OstrevelError::itemNotFound();
}

// ---------------------------------------------------------------------------------------------------------------
// Lock

QCoro::Task<> OstrevelManager::lockItem(ProtectedItem item) {
    const PathObjects shown = PathObjects::at(item.originalPath);
    co_await lockItem(item, true, &shown);
}

QCoro::Task<> OstrevelManager::lockItem(ProtectedItem item, PathObjects shown) {
    co_await lockItem(item, true, &shown);
}

QCoro::Task<> OstrevelManager::autoLockItem(ProtectedItem item) {
    co_await lockItem(item, false, nullptr);
}

QCoro::Task<> OstrevelManager::lockItem(ProtectedItem item, bool passGate, const PathObjects* shown) {
    co_await untilSettled();
    if (passGate) {
        co_await refuseIfUnavailable(item);
        if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel())
            co_return;
    }
    Claim claimed = claim(item, Expect::unlocked);
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> objects;
    if (shown) {
        refuseIfChanged(*shown, item);
        objects = *shown;
    } else {
        // No user step to compare after: the lock acts only on what the item's unlock placed.
        objects = PathObjects::at(item.originalPath);
        if (objects->parentFolder() >= 0 && objects->itemExists())
            refuseIfPlacementChanged(item, *objects);
    }
    setEntryProcessing(item.id, true);

    // The lock reports its real outcome however long a large item takes: the work cannot be stopped half-way
    // without losing the plaintext or the container, and a success must not be shown as a failure. The row shows
    // the item busy meanwhile.
    try {
        co_await performLockOperation(item, std::move(objects));
    } catch (...) {
        setEntryProcessing(item.id, false);
        throw;
    }
}

QCoro::Task<> OstrevelManager::performLockOperation(ProtectedItem item, std::optional<PathObjects> shown) {
    co_await untilSettled();
    try {
        co_await lockWork(item, false, std::move(shown));
    } catch (...) {
        setEntryProcessing(item.id, false);
        throw;
    }
}

QCoro::Task<> OstrevelManager::lockItemWithoutFileAccess(ProtectedItem item, std::optional<PathObjects> shown) {
    co_await untilSettled();
    Claim claimed = claim(item, Expect::unlocked);
    co_await lockWork(item, true, std::move(shown));
}

QCoro::Task<> OstrevelManager::lockWork(const ProtectedItem& item, bool bulk, std::optional<PathObjects> shown) {
    const QString path = item.originalPath;
    // One held object from here to the last call: the item's folder as the user was shown it (or as the path names
    // it now), through which the item is looked at, leased, sealed, compared and replaced. A folder on the path
    // swapped meanwhile cannot lead any of it elsewhere; the path must still lead to it at each compare.
    const PathObjects held = shown ? *shown : PathObjects::at(path);
    const int folder = held.parentFolder();
    const QByteArray name = held.itemName();
    const auto refuseIfMoved = [&] {
        if (held.standStill())
            return;
        throw OstrevelError::accessDenied(
            shown ? held.changedText()
                  : QStringLiteral("%1 changed while it was being locked, so Cobaltwren left it as it is. Try again.")
                        .arg(quoted(item.originalName)));
    };
    // A placeholder at the path means the item is locked already: encrypting it would replace the item's data.
    if (placeholderIn(folder, name))
        throw refusal(QStringLiteral("%1 is already locked.").arg(quoted(item.originalName)));
    const bool there = existsIn(folder, name);
    // A program holding a file of the item open for writing would go on writing into the object swapped away. The
    // leases taken here are held through the seal, the swap and the removal: a program that opens a file for writing
    // before the swap stops the lock, and everything stays as it is; one that opens a file after it keeps that file
    // beside the item.
    std::unique_ptr<OpenFileHolders::WriteGuard> guard;
    if (there) {
        guard = co_await offThread([&] {
            const OperationPhases::Timed timed("leases taken");
            return std::make_unique<OpenFileHolders::WriteGuard>(folder, name, path, item.originalName);
        });
    }
    const auto checkLeases = [&] {
        if (guard)
            refuseIfWritten(*guard, item.originalName, QStringLiteral("lock"));
    };
    // The placeholder takes the item's place in its folder: a folder that cannot be written is said now, before the
    // container is rewritten.
    const QString cannotLock = FolderWrites::cannotBe(item.originalName, QStringLiteral("locked"));
    if (there)
        FolderWrites::refuseUnwritableIn(folder, cannotLock);
    // The space of what the lock removes (the old container, the plaintext) is freed once it has reported.
    const DeferredRelease::Postponement releaseAfterReport;

    QString keptBeside;
    QString notRemoved;
    if (item.usesContainer()) {
        if (!there) {
            // The plaintext was deleted or moved away: nothing to lock.
            if (!bulk)
                setEntryProcessing(item.id, false);
            co_return;
        }
        // Nothing is written into a folder that is gone, or onto the bare mount point of a drive that is away.
        if (const Availability availability = availabilityOf(item);
            availability == Availability::driveAway || availability == Availability::folderMissing) {
            updateEntry(item.id, [](ProtectedItem& entry) { entry.isUnavailable = true; });
            throw unavailableRefusal(item, availability);
        }
        // The password first: the old container stays until a new one is complete and verified, and the
        // plaintext gives way only if it is still exactly what was sealed.
        const QString password = co_await m_keychain.retrievePassword(item.id);
        const QString containerPath = item.originalBackupPath;
        // The container's folder, held from here to the last call.
        const UniqueFd containerFolder(
            ::open(QFile::encodeName(parentOf(containerPath)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (containerFolder.get() < 0)
            throw PlatformError::fromErrno(
                QStringLiteral("Could not open the folder ") + quoted(parentOf(containerPath)), errno);
        const QByteArray containerName = QFile::encodeName(QFileInfo(containerPath).fileName());
        const ContainerSeal known = m_containers.value(item.id);
        ContainerSeal written;
        std::optional<ItemTree::MountRef> writtenDrive;
        QString foreignKept;
        std::exception_ptr failure;
        // Held across both halves of the work: the new container under its temporary name, and what was sealed.
        std::optional<DurableFile> file;
        std::optional<ItemSafety::Identity> identity;
        ContainerSeal sealing;
        const QString doing = QStringLiteral("locked");
        const auto compare = [&] {
            checkLeases();
            ItemSafety::checkUnchanged(folder, name, path, item.isFolder, item.originalName, *identity, doing);
            refuseIfMoved();
        };
        try {
            co_await offThread([&] {
                std::optional<OperationPhases::Timed> phase;
                phase.emplace("capture");
                identity =
                    ItemSafety::capture(folder, name, path, item.isFolder, item.originalName, QStringLiteral("lock"));
                // What was captured is the item the user was shown.
                if (shown)
                    refuseUnlessShown(held, *identity);
                phase.reset();
                phase.emplace("seal");
                // Grown too deep while unlocked: sealed, it would not come back out.
                if (item.isFolder && identity->deepestPath > ItemSafety::maximumPathBytes)
                    throw tooDeep(item.originalName, QStringLiteral("locked"));
                file.emplace(containerFolder.get(), containerName, containerPath);
                file->open();
                Container::writeEncryptedContainer(
                    folder, name, path, *file, password, {},
                    item.isFolder ? folderProgressReporter(path, identity->entries) : nullptr, &sealing.bytes);
                file->sync();
                phase.reset();
                const OperationPhases::Timed timed("compare after the seal");
                compare();
            });
            // The new container's seal is on disk with the list before the container takes its place: a crash once it
            // stands there leaves the item's own container, known as such at the start.
            m_containers[item.id].pending = sealing.bytes;
            saveProtectedItemsOrThrow();
            keptBeside = co_await offThread([&] {
                // The container's place, looked at just before the new one takes it: only the container this item
                // wrote is replaced. Anything else there (another item's container put back in the wrong place) is
                // kept beside under a free name, and the user told.
                ContainerInPlace place = ContainerInPlace::look(containerFolder.get(), containerName, known);
                if (place.kind == ContainerInPlace::Kind::unreadable)
                    throw PlatformError::fromErrno(QStringLiteral("Could not read ") + quoted(containerPath),
                                                   place.error);
                if (place.kind == ContainerInPlace::Kind::other)
                    foreignKept = keepBesideIn(containerFolder.get(), containerName, containerFolder.get(),
                                               containerPath, QStringLiteral("Could not keep "));
                // The old container's space is freed after the lock, not while the new one takes its name.
                const int oldContainer = place.kind == ContainerInPlace::Kind::its ? place.fd.release() : -1;
                const auto letGo = qScopeGuard([oldContainer] {
                    if (oldContainer >= 0)
                        DeferredRelease::closeLater(oldContainer);
                });
                // Once it stands in its place, even if a sync after that failed, it is the item's container.
                const auto noteWritten = qScopeGuard([&] {
                    if (file->isCommitted())
                        written.bytes = sealing.bytes;
                });
                if (place.kind == ContainerInPlace::Kind::its)
                    file->commit();
                else
                    file->commitNoReplace();
                try {
                    writtenDrive = ItemTree::MountRef::of(containerFolder.get(), parentOf(containerPath));
                } catch (const AppError&) {
                }
                compare();
                return replaceWithPlaceholder(held, item.isFolder, item.id, *identity, guard.get(), &notRemoved);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // Written, the new container is the one the entry names from now on, whatever came after.
        if (written.isKnown())
            nameContainer(item.id, written, writtenDrive);
        reportForeignContainerKept(*this, item, foreignKept);
        if (failure)
            rethrowAsUnwritable(failure, held, cannotLock);
    } else {
        const QString storage = StorageLayout::secureStorageDirectory();
        const QString target = storage + QLatin1Char('/') + QFileInfo(item.originalBackupPath).fileName();
        co_await offThread([&] {
            if (folder < 0)
                throw PlatformError::fromErrno(QStringLiteral("Could not open the folder ") + quoted(parentOf(path)),
                                               ENOENT);
            PlatformPaths::ensurePrivateDirectory(storage);
            if (existsIn(folder, name)) {
                if (exists(target) && !FolderArchive::removeTree(target))
                    throw PlatformError(QStringLiteral("Could not remove ") + quoted(target));
                try {
                    Durable::renameAt(folder, name, AT_FDCWD, QFile::encodeName(target), path, target);
                } catch (const AppError& error) {
                    if (bulk)
                        throw;
                    throw OstrevelError::accessDenied(QStringLiteral("Could not move ") +
                                                      (item.isFolder ? "folder" : "file") +
                                                      QStringLiteral(" to secure storage: ") + error.message());
                }
            }
            DurableFile placeholder(folder, name, path, 0644);
            placeholder.open();
            placeholder.write(StorageLayout::placeholderText());
            placeholder.commit();
        });
    }

    m_placements.remove(item.id);
    const bool listed = updateEntry(item.id, [bulk](ProtectedItem& entry) {
        entry.isMounted = false;
        entry.mountedPath.reset();
        if (!bulk)
            entry.isProcessing = false;
    });
    if (listed)
        saveProtectedItemsOrThrow();
    if (!bulk)
        m_masterPasswordManager->resetAuthentication();
    reportKeptBeside(*this, item.id, path, keptBeside, QStringLiteral("locked"));
    reportNotRemoved(path, notRemoved, QStringLiteral("locked"));
}

// ---------------------------------------------------------------------------------------------------------------
// Remove protection

// Deletes an item's keychain entries in the background; errors are ignored, since the item is free either way.
// Quitting waits for these as it waits for disk work (hasBackgroundWork()).
void OstrevelManager::forgetCredentials(const QString& id) {
    ++m_backgroundRemovals;
    emit backgroundWorkChanged();
    [](OstrevelManager* engine, KeychainManager keychain, QString id) -> QCoro::Task<> {
        try {
            co_await keychain.removeCredentials(id);
        } catch (const AppError&) {
        }
        --engine->m_backgroundRemovals;
        emit engine->backgroundWorkChanged();
    }(this, m_keychain, id);
}

void OstrevelManager::cleanUpAfterRemoval(const ProtectedItem& item) {
    // The entry stops naming its container before the container goes (see isUnavailable).
    const ContainerSeal known = m_containers.value(item.id);
    if (m_containers.contains(item.id)) {
        m_containers.remove(item.id);
        try {
            saveProtectedItemsOrThrow();
        } catch (...) {
            m_containers.insert(item.id, known);
            throw;
        }
    }
    if (!item.usesContainer()) {
        if (exists(item.containerPath))
            QFile::remove(item.containerPath);
    } else {
        // Only the container this item wrote goes; anything else in its place is left as it is.
        const QString folderPath = parentOf(item.containerPath);
        const UniqueFd folder(::open(QFile::encodeName(folderPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const QByteArray name = QFile::encodeName(QFileInfo(item.containerPath).fileName());
        if (folder.get() >= 0 && ContainerInPlace::look(folder.get(), name, known).kind == ContainerInPlace::Kind::its)
            ::unlinkat(folder.get(), name.constData(), 0);
    }
    if (!(item.isFolder && !item.usesContainer())) {
        forgetCredentials(item.id);
    }
    removeProtectedItem(item.id);
}

QCoro::Task<> OstrevelManager::removeProtection(ProtectedItem item) {
    PathObjects shown = PathObjects::at(item.originalPath);
    co_await removeProtection(std::move(item), std::move(shown));
}

QCoro::Task<> OstrevelManager::removeProtection(ProtectedItem item, PathObjects shown) {
    co_await untilSettled();
    co_await refuseIfUnavailable(item);
    if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel())
        co_return;
    Claim claimed = claim(item, Expect::any);
    refuseIfChanged(shown, item);
    setIsProcessing(true);
    try {
        co_await removeWork(item, item.originalPath, false, &shown);
    } catch (...) {
        setIsProcessing(false);
        throw;
    }
    setIsProcessing(false);
}

QCoro::Task<> OstrevelManager::removeProtectionWithAccessibleURL(ProtectedItem item, QString accessiblePath) {
    co_await removeGranted(std::move(item), std::move(accessiblePath));
}

QCoro::Task<> OstrevelManager::removeGranted(ProtectedItem item, QString accessiblePath,
                                             std::optional<PathObjects> shown) {
    co_await untilSettled();
    Claim claimed = claim(item, Expect::any);
    if (accessiblePath != item.originalPath)
        throw OstrevelError::accessDenied(QStringLiteral("File access not granted for ") + item.originalName);
    co_await removeWork(item, accessiblePath, true, shown ? &*shown : nullptr);
}

QCoro::Task<> OstrevelManager::removeWork(const ProtectedItem& item, const QString& testPath, bool bulk,
                                          const PathObjects* shown) {
    // What is mounted in a folder item is not the item's: refused before anything is written.
    if (item.isFolder) {
        if (const auto mount = co_await offThread([&] { return ItemTree::mountIn(testPath); }))
            throw refusal(ItemTree::mountRefusalText(QStringLiteral("remove the protection of"),
                                                     QStringLiteral("changed"), testPath, *mount));
    }
    const int index = indexOf(item.id);
    const bool mounted = index >= 0 ? m_protectedItems[index].isMounted : item.isMounted;
    // Unlocked in place: the plaintext already stands there (and it is not the placeholder).
    if (mounted && exists(testPath) && !isPlaceholder(testPath)) {
        cleanUpAfterRemoval(item);
        saveProtectedItemsOrThrow();
        if (!bulk)
            m_masterPasswordManager->resetAuthentication();
        co_return;
    }

    // The plaintext is staged and put in place in the item's folder: one that cannot be written is said before the
    // password is asked for.
    const QString cannotRemove = FolderWrites::cannotRemoveProtection(item.originalName);
    FolderWrites::refuseUnwritable(testPath, cannotRemove);
    bool cancelled = false;
    co_await authenticateItem(item, cancelled);
    if (cancelled) {
        if (!bulk)
            m_masterPasswordManager->resetAuthentication();
        co_return;
    }
    if (shown)
        refuseIfChanged(*shown, item);
    // No panel can be cancelled here: a refusal is a condition of the system, and the user must hear of it.
    const QString destination = bulk ? testPath : requestFileAccess(item.originalPath);
    QString placed;
    try {
        placed = co_await restorePlaintext(item, destination, shown);
    } catch (const OstrevelError&) {
        throw;
    } catch (const AppError& error) {
        FolderWrites::refuseUnwritable(destination, cannotRemove);
        if (!item.usesContainer() && !bulk)
            throw OstrevelError::accessDenied(
                QStringLiteral("Could not restore file to original location. The existing file may be in use by "
                               "another application. Please close any applications using this file and try again."));
        throw;
    }
    // The item leaves the list: its record goes with the next save.
    m_unlocking.remove(item.id);
    cleanUpAfterRemoval(item);
    saveProtectedItemsOrThrow();
    if (!bulk)
        m_masterPasswordManager->resetAuthentication();
    reportRestoredBeside(item, destination, placed);
}

// ---------------------------------------------------------------------------------------------------------------
// Start-up

// The disk work of the start-up, in the order in which each step relies on the one before.
OstrevelManager::Settlement OstrevelManager::settle(Settlement settlement) {
    const UnlockRecords::Found unlocks = UnlockRecords::readAll(settlement.unlockFolder);
    for (const QString& path : unlocks.unreadable)
        qWarning("An unlock record could not be read and is left alone: %s", qPrintable(path));
    settlement.unlockRecords = unlocks.records;
    const InFlightRecords::Shreds::Found shreds = InFlightRecords::Shreds::readAll(settlement.shredFolder);
    for (const QString& path : shreds.unreadable)
        qWarning("A shred record could not be read and is left alone: %s", qPrintable(path));
    settlement.shredRecordIds = shreds.ids;
    migrateBackupFiles(settlement);
    if (settlement.listLoaded)
        migrateBackupPaths(settlement);
    adoptInFlightRecords(settlement);
    if (settlement.listLoaded || !settlement.adoptedIds.isEmpty())
        cleanupMissingFiles(settlement);
    restoreMovedAsideFolders(settlement);
    settleInterruptedOperations(settlement);
    settleFromDisk(settlement);
    removeLeftovers(settlement);
    return settlement;
}

QCoro::Task<> OstrevelManager::runSettlement(Settlement start) {
    // Watched rather than awaited directly, so that the outcome is applied from the event loop even when the
    // worker is done first, never inside the constructor.
    QFutureWatcher<Settlement> watcher;
    watcher.setFuture(QtConcurrent::run(&OstrevelManager::settle, std::move(start)));
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);

    std::optional<Settlement> settled;
    try {
        settled = watcher.result();
    } catch (...) {
        // The list stays as stored; each operation still checks the disk before it acts.
        qWarning("The start-up could not settle the list of protected items with the disk.");
    }
    if (settled) {
        // An entry the main window removed meanwhile (removeProtectedItem()) stays removed.
        QSet<QString> listed;
        listed.reserve(m_protectedItems.size());
        for (const auto& item : std::as_const(m_protectedItems))
            listed.insert(item.id);
        settled->items.removeIf([&](const ProtectedItem& item) {
            return !listed.contains(item.id) && !settled->adoptedIds.contains(item.id);
        });
        setProtectedItems(std::move(settled->items));
        m_unlockRecords.insert(settled->unlockRecords);
        m_containers.insert(settled->containers);
        m_containerDrives.insert(settled->containerDrives);
        m_shredsCutShort.unite(settled->shredsCutShort);
        // The in-flight records go only once the list that settles their items is on disk; so do the unlock
        // records (the save drops those it no longer needs).
        bool saved = true;
        if (!settled->changed) {
            InFlightRecords::remove(settled->settledRecordIds);
            dropSpentUnlockRecords();
        } else if (saveProtectedItems().isEmpty()) {
            InFlightRecords::remove(settled->settledRecordIds);
        } else {
            saved = false;
        }
        // A shred record whose item the saved list no longer holds: that shred ended.
        for (const QString& id : std::as_const(settled->shredRecordIds)) {
            if (saved && indexOf(id) < 0)
                InFlightRecords::Shreds::remove(id);
        }
        for (const QString& id : std::as_const(settled->forgottenIds))
            forgetCredentials(id);
    }
    m_settled = true;
    emit settledChanged();
    emit backgroundWorkChanged();
    if (settled) {
        for (const auto& [id, notice] : std::as_const(settled->keptBeside))
            emit restoredBeside(id, notice);
    }
}

QCoro::Task<> OstrevelManager::untilSettled() {
    if (!m_settled)
        co_await qCoro(this, &OstrevelManager::settledChanged);
}

// The records of protects cut short: each is the item's busy entry, newer than any the list holds. A record whose
// item the list holds as done was saved with it already; it just goes.
void OstrevelManager::adoptInFlightRecords(Settlement& settlement) {
    const InFlightRecords::Found found = InFlightRecords::readAll(settlement.inFlightFolder);
    for (const QString& path : found.unreadable)
        qWarning("An in-flight record could not be read and is left alone: %s", qPrintable(path));
    for (const ProtectedItem& record : found.items) {
        settlement.settledRecordIds.append(record.id);
        const auto listed = std::find_if(settlement.items.begin(), settlement.items.end(),
                                         [&](const ProtectedItem& item) { return item.id == record.id; });
        if (listed == settlement.items.end()) {
            settlement.items.append(record);
            settlement.adoptedIds.insert(record.id);
            settlement.changed = true;
        } else if (listed->isProcessing) {
            *listed = record;
            settlement.changed = true;
        } else {
            continue;
        }
        if (const auto sealed = found.sealed.constFind(record.id); sealed != found.sealed.cend())
            settlement.sealedObjects.insert(record.id, *sealed);
    }
}

void OstrevelManager::settleInterruptedOperations(Settlement& settlement) {
    bool changed = false;
    QList<ProtectedItem> kept;
    kept.reserve(settlement.items.size());
    for (ProtectedItem item : std::as_const(settlement.items)) {
        if (!item.isProcessing) {
            kept.append(item);
            continue;
        }
        changed = true;
        item.isProcessing = false;
        if (isPlaceholder(item.originalPath) || !exists(item.originalPath)) {
            kept.append(item); // the protect got as far as the placeholder: the item is locked
            continue;
        }
        // Not the object sealed: the placeholder may have gone in and a sync tool or a restore put this there
        // since. The container may be the only copy of what was sealed, so the item stays, locked, and what
        // stands at its path is left as it is (its unlock restores beside it). Busy entries of earlier versions
        // name no object and are settled by what stands there.
        if (const auto sealed = settlement.sealedObjects.constFind(item.id);
            sealed != settlement.sealedObjects.cend() && !sealed->standsAt(item.originalPath)) {
            kept.append(item);
            continue;
        }
        // The original is still there: the protect never replaced it, so its container and secrets go, and its
        // folder is swept for what the protect may have left there.
        settlement.sweptFolders.insert(parentOf(item.originalPath));
        if (ContainerInPlace::look(item.containerPath, settlement.containers.value(item.id)).kind ==
            ContainerInPlace::Kind::its)
            QFile::remove(item.containerPath);
        settlement.forgottenIds.append(item.id);
    }
    if (changed) {
        settlement.items = std::move(kept);
        settlement.changed = true;
    }
}

namespace {

// An item's own object moved aside from its path (not the placeholder made for a swap).
bool isMovedAside(const QFileInfo& entry) {
    return !entry.isSymLink() &&
           (entry.isDir() || (entry.isFile() && !OstrevelManager::isPlaceholder(entry.filePath())));
}

// The key an object moved aside into `folder` under `name` is found by: the aside prefix of its item's path.
QString asideKey(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name.section(QLatin1Char('-'), 0, -2) + QLatin1Char('-');
}

// The folders and files moved aside for a placeholder in `folder` (reached through `reach`), by the prefix that names
// their item, each group in name order.
QHash<QString, QStringList> movedAsideIn(const QString& folder, const FolderReach& reach) {
    QHash<QString, QStringList> found;
    const QFileInfoList entries =
        QDir(reach.path())
            .entryInfoList({kReplacedPrefix + QLatin1Char('*')},
                           QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (isMovedAside(entry))
            found[asideKey(folder, entry.fileName())].append(entry.filePath());
    }
    return found;
}

// Reaches each folder listed at start-up once; the links stay open until its leftovers are settled.
const FolderReach* reachOf(std::map<QString, std::unique_ptr<FolderReach>>& reaches, const QString& folder) {
    auto found = reaches.find(folder);
    if (found == reaches.end()) {
        std::unique_ptr<FolderReach> reach;
        try {
            reach = std::make_unique<FolderReach>(folder);
        } catch (const AppError&) {
            // Gone or out of reach: nothing to settle there now.
        }
        found = reaches.emplace(folder, std::move(reach)).first;
    }
    return found->second.get();
}

// What an object moved aside was sealed as, from the mark its name ends with (none for names of older builds).
std::optional<ItemSafety::Identity> sealedIdentityOf(const QString& aside) {
    const QString tail = QFileInfo(aside).fileName().section(QLatin1Char('-'), -1);
    const qsizetype dot = tail.indexOf(QLatin1Char('.'));
    return dot < 0 ? std::nullopt : ItemSafety::identityFromMark(tail.mid(dot + 1));
}

} // namespace

void OstrevelManager::restoreMovedAsideFolders(Settlement& settlement) {
    // An item moved aside for its placeholder, with nothing yet at its path: a crash came between the two steps,
    // so the item goes back to its name, and the entry follows it in settleFromDisk(): the item's own lock moved
    // it, which makes it as much the item's as what its unlock puts there. Each folder is listed once.
    QHash<QString, QHash<QString, QStringList>> asidesByFolder;
    std::map<QString, std::unique_ptr<FolderReach>> reaches;
    for (const auto& item : settlement.items) {
        if (diskStateOf(item) != DiskState::absent)
            continue;
        const QString folder = parentOf(item.originalPath);
        const FolderReach* reach = reachOf(reaches, folder);
        if (!reach)
            continue;
        auto listed = asidesByFolder.find(folder);
        if (listed == asidesByFolder.end())
            listed = asidesByFolder.insert(folder, movedAsideIn(folder, *reach));
        QStringList& asides = (*listed)[asidePrefix(item.originalPath, item.id)];
        if (asides.isEmpty())
            continue;
        try {
            UnlockRecords::Record putBack = UnlockRecords::of(item.id, asides.first(), item.originalPath);
            Durable::rename(asides.first(), item.originalPath);
            asides.removeFirst();
            putBack.object.retakenAt(item.originalPath); // the rename moved it on
            settlement.unlockRecords.insert(item.id, putBack);
        } catch (const AppError& error) {
            qWarning("A moved-aside folder could not be put back: %s", qPrintable(error.message()));
        }
    }
}

void OstrevelManager::settleFromDisk(Settlement& settlement) {
    for (auto& item : settlement.items) {
        // Part destroyed already: shown so, and left as it is for the next shred.
        if (settlement.shredRecordIds.contains(item.id)) {
            settlement.shredsCutShort.insert(item.id);
            item.shredUnfinished = true;
            item.isUnavailable = foldersOutOfReach(item);
            continue;
        }
        // Out of reach: kept as stored, and settled once its folders are back.
        item.isUnavailable =
            availabilityOf(item, settlement.containers, settlement.containerDrives) != Availability::available;
        if (item.isUnavailable)
            continue;
        // The item's own container, found in its place, is named by its seal from now on (a list saved before seals
        // were kept learns it here), on the drive its folder is on now. Anything else there is not taken for it.
        if (item.usesContainer()) {
            const ContainerInPlace found =
                ContainerInPlace::look(item.originalBackupPath, settlement.containers.value(item.id));
            if (found.kind == ContainerInPlace::Kind::its && !found.seal.isEmpty()) {
                ContainerSeal seal;
                seal.bytes = found.seal;
                settlement.containers.insert(item.id, seal);
                if (const auto drive = containerDriveOf(item.originalBackupPath))
                    settlement.containerDrives.insert(item.id, *drive);
            }
        }
        const auto record = settlement.unlockRecords.constFind(item.id);
        const UnlockRecords::Record* evidence = record != settlement.unlockRecords.cend() ? &*record : nullptr;
        settlement.changed = correctFromDisk(item, evidence) || settlement.changed;
    }
}

namespace {

// The listed item whose object was swapped out under `key` (its id without dashes, then the swap), if any.
const ProtectedItem* itemOfRemoval(const QList<ProtectedItem>& items, const QString& key) {
    const QString id = key.section(QLatin1Char('-'), 0, 0);
    for (const auto& item : items) {
        if (QString(item.id).remove(QLatin1Char('-')).toLower() == id)
            return &item;
    }
    return nullptr;
}

// What the user is told of a removal cut short whose leftover was kept beside the item at `path` as `kept`; `whole`
// when nothing in it could be told sealed.
QString cutShortNotice(const QString& path, const QString& kept, bool whole) {
    const QString name = VisiblePath::escaped(QFileInfo(path).fileName());
    const QString keptName = VisiblePath::escaped(QFileInfo(kept).fileName());
    if (whole)
        return QStringLiteral("Cobaltwren was stopped while it removed the plain copy of \u201c%1\u201d, and could "
                              "not tell what in it had changed meanwhile. The protected copy holds \u201c%1\u201d as "
                              "it was locked; the plain copy was kept as \u201c%2\u201d.")
            .arg(name, keptName);
    return QStringLiteral("Cobaltwren was stopped while it removed the plain copy of \u201c%1\u201d, and files in it "
                          "were added or changed meanwhile. The protected copy holds \u201c%1\u201d as it was "
                          "locked; what changed was kept as \u201c%2\u201d.")
        .arg(name, keptName);
}

} // namespace

void OstrevelManager::settleCutShortRemoval(Settlement& settlement, const QString& object,
                                            const InFlightRecords::Removals::Found& removals) {
    const QString key = removalKey(QFileInfo(object).fileName());
    const auto record = removals.records.constFind(key);
    const bool recorded = record != removals.records.cend();
    const ProtectedItem* item = itemOfRemoval(settlement.items, key);
    const QString path = recorded ? record->itemPath : item ? item->originalPath : QString();
    const QString id = item ? item->id : QString();
    // Only what the seal read, as it read it, goes: the removal's own rule. A file's name holds its whole record.
    std::optional<ItemSafety::Identity> sealed;
    if (recorded)
        sealed = record->sealed;
    else if (const auto marked = sealedIdentityOf(object); marked && !QFileInfo(object).isDir()) {
        sealed = *marked;
        ItemSafety::recordFileFromMark(*sealed);
    }
    if (path.isEmpty()) {
        qWarning("The leftover of a removal cut short names no item and is left alone: %s", qPrintable(object));
        return;
    }
    if (sealed) {
        QString notRemoved;
        const QString kept = removeSealed(object, path, &*sealed, &notRemoved);
        if (!kept.isEmpty())
            settlement.keptBeside.append({id, cutShortNotice(path, kept, false)});
        return;
    }
    // No whole record of a folder's entries (lost to a power cut, or left by another version): nothing in it can be
    // told sealed. Its mark gives no bound either (a modification time may be set to anything, the future too), so
    // the whole folder is kept beside the item, and the user is told.
    try {
        const QString kept = keepBeside(object, path);
        settlement.keptBeside.append({id, cutShortNotice(path, kept, true)});
        InFlightRecords::Removals::remove(key);
    } catch (const AppError& error) {
        qWarning("The leftover of a removal cut short could not be kept beside its item: %s",
                 qPrintable(error.message()));
    }
}

void OstrevelManager::removeLeftovers(Settlement& settlement) {
    // Staging folders and half-written files of operations cut short by a crash, next to the items and in
    // Documents. Folders moved aside for a placeholder go only once the item's container is in place. Each folder
    // is listed once, whatever the number of items in it.
    QSet<QString> folders = settlement.sweptFolders;
    folders.insert(settlement.documentsFolder);
    folders.insert(settlement.unlockFolder); // a record whose write was cut short
    for (const auto& item : settlement.items)
        folders.insert(parentOf(item.originalPath));
    // Removals cut short, and where their objects stand (beside items the list may no longer hold).
    const InFlightRecords::Removals::Found removals = InFlightRecords::Removals::readAll(settlement.removalFolder);
    for (const auto& record : removals.records)
        folders.insert(parentOf(record.itemPath));
    static const QRegularExpression halfWritten(QStringLiteral("^\\..+\\.cw-[0-9a-f]{12}$"));
    QHash<QString, QStringList> asides; // "<folder>/<prefix><id>-" -> the moved-aside folders with that prefix
    QStringList cutShort;               // objects whose removal was cut short
    std::map<QString, std::unique_ptr<FolderReach>> reaches;
    for (const QString& folder : std::as_const(folders)) {
        const FolderReach* reach = reachOf(reaches, folder);
        if (!reach)
            continue;
        const QFileInfoList entries =
            QDir(reach->path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            if (name.startsWith(FolderArchive::StagingFolder::namePrefix()) && entry.isDir() && !entry.isSymLink())
                FolderArchive::removeTree(entry.filePath());
            else if (halfWritten.match(name).hasMatch() && entry.isFile() && !entry.isSymLink())
                QFile::remove(entry.filePath());
            else if (name.startsWith(kSealedPrefix) && !entry.isSymLink())
                cutShort.append(entry.filePath());
            else if (name.startsWith(kReplacedPrefix) && isPlaceholder(entry.filePath()))
                QFile::remove(entry.filePath()); // a placeholder made for a swap that never happened
            else if (name.startsWith(kReplacedPrefix) && isMovedAside(entry))
                asides[asideKey(folder, name)].append(entry.filePath());
        }
    }
    for (const QString& object : std::as_const(cutShort))
        settleCutShortRemoval(settlement, object, removals);
    for (const auto& item : settlement.items) {
        const QStringList found = asides.value(asidePrefix(item.originalPath, item.id));
        if (found.isEmpty() || !isPlaceholder(item.originalPath) || !exists(item.containerPath))
            continue;
        // Only what was sealed goes; anything else (a save that landed as the item gave way, or an object whose
        // name does not say what was sealed) is the user's and is kept beside the item.
        for (const QString& aside : found) {
            // Its removal had begun (its record was written, it was found to be what was sealed): finished as above.
            if (removals.records.contains(removalKey(QFileInfo(aside).fileName()))) {
                settleCutShortRemoval(settlement, aside, removals);
                continue;
            }
            const auto sealed = sealedIdentityOf(aside);
            const bool isFolder = QFileInfo(aside).isDir();
            if (!sealed || isFolder != item.isFolder || !ItemSafety::sealedStillMatches(aside, isFolder, *sealed)) {
                try {
                    const QString kept = keepBeside(aside, item.originalPath);
                    qWarning("A changed copy of a protected item was kept beside it: %s", qPrintable(kept));
                } catch (const AppError& error) {
                    qWarning("A changed copy of a protected item could not be kept beside it: %s",
                             qPrintable(error.message()));
                }
                continue;
            }
            removeSealed(aside);
        }
    }
    // Records whose objects are gone (their removal ended, or the object never took its name), and records that are
    // not whole, which count as none.
    for (auto it = removals.records.cbegin(); it != removals.records.cend(); ++it) {
        const QString folder = parentOf(it->itemPath);
        const FolderReach* reach = reachOf(reaches, folder);
        const QString swapped = kReplacedPrefix + it->sealedName.mid(kSealedPrefix.size());
        if (reach && !exists(reach->entry(it->sealedName)) && !exists(reach->entry(swapped)))
            InFlightRecords::Removals::remove(it.key());
    }
    for (const QString& key : removals.unreadable)
        InFlightRecords::Removals::remove(key);
}
