// The steps on disk that the item operations and the settlement share (see ItemSteps.h).
#include "engine/ItemSteps.h"

#include "engine/InFlightRecords.h"
#include "engine/ItemFolders.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/OperationPhases.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/FolderReach.h"
#include "platform/fs/FolderTrees.h"
#include "platform/fs/ItemTree.h"
#include "platform/store/PlatformPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ItemSteps {

bool exists(const QString& path) {
    return PlatformPaths::existsNoFollow(path);
}

QString parentOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

QString asideNamePrefix(const QString& id) {
    return kReplacedPrefix + QString(id).remove(QLatin1Char('-')).toLower() + QLatin1Char('-');
}

QString asidePrefix(const QString& path, const QString& id) {
    return parentOf(path) + QLatin1Char('/') + asideNamePrefix(id);
}

namespace {

// "“a.txt.secured” in Documents": the container's name and the folder that holds it.
QString containerPlaceText(const ProtectedItem& item) {
    return QStringLiteral("\u201c%1\u201d in %2")
        .arg(VisiblePath::escaped(QFileInfo(item.originalBackupPath).fileName()),
             VisiblePath::escaped(QFileInfo(parentOf(item.originalBackupPath)).fileName()));
}

} // namespace

QString notItsContainerText(const ProtectedItem& item) {
    return QStringLiteral("%1 is not the container of \u201c%2\u201d, so Cobaltwren will not open it, write over it "
                          "or delete it as that item's. Put the container of \u201c%2\u201d back in its place, then "
                          "try again.")
        .arg(containerPlaceText(item), VisiblePath::escaped(item.originalName));
}

QString containerRefusalText(const ProtectedItem& item, const ContainerInPlace& found, const QString& owner,
                             ContainerAct act) {
    const QString place = containerPlaceText(item);
    const QString name = VisiblePath::escaped(item.originalName);
    switch (found.kind) {
    case ContainerInPlace::Kind::another:
        if (owner.isEmpty())
            break;
        return QStringLiteral("%1 is the container of \u201c%2\u201d, so Cobaltwren will not open it, write over it "
                              "or delete it as the container of \u201c%3\u201d. Put the container of \u201c%3\u201d "
                              "back in its place, then try again.")
            .arg(place, VisiblePath::escaped(owner), name);
    case ContainerInPlace::Kind::older:
        if (act == ContainerAct::open)
            break;
        return QStringLiteral("%1 is an older container of \u201c%2\u201d than the one Cobaltwren wrote last, so "
                              "Cobaltwren will not shred it. Unlock \u201c%2\u201d to take it as its container "
                              "again, or put its last container back in its place, then try again.")
            .arg(place, name);
    case ContainerInPlace::Kind::unrecorded:
        if (act == ContainerAct::open)
            break;
        return QStringLiteral("%1 is a container Cobaltwren did not write, so Cobaltwren will not shred it as that of "
                              "\u201c%2\u201d. Unlock \u201c%2\u201d to take it as its container, or put the "
                              "container of \u201c%2\u201d back in its place, then try again.")
            .arg(place, name);
    default:
        break;
    }
    return notItsContainerText(item);
}

QString containerOpenedText(const ProtectedItem& item, ContainerInPlace::Kind kind) {
    const QString name = VisiblePath::escaped(item.originalName);
    const QString what =
        kind == ContainerInPlace::Kind::older
            ? QStringLiteral("was an older container of \u201c%1\u201d than the one Cobaltwren wrote last").arg(name)
            : QStringLiteral("was a container Cobaltwren did not write on this computer");
    return QStringLiteral("%1 %2. It opened under the password of \u201c%3\u201d, and \u201c%3\u201d now holds "
                          "what it held.")
        .arg(containerPlaceText(item), what, name);
}

QString containerKeptText(const ProtectedItem& item, const ContainerInPlace& found, const QString& owner,
                          const QString& kept) {
    const QString name = VisiblePath::escaped(item.originalName);
    QString what;
    switch (found.kind) {
    case ContainerInPlace::Kind::another:
        if (!owner.isEmpty())
            what = QStringLiteral("was the container of \u201c%1\u201d").arg(VisiblePath::escaped(owner));
        break;
    case ContainerInPlace::Kind::older:
        what = QStringLiteral("was an older container of \u201c%1\u201d").arg(name);
        break;
    case ContainerInPlace::Kind::unrecorded:
        what = QStringLiteral("was a container Cobaltwren did not write");
        break;
    default:
        break;
    }
    if (what.isEmpty())
        what = QStringLiteral("was not the container of \u201c%1\u201d").arg(name);
    return QStringLiteral("%1 %2, so Cobaltwren kept it as \u201c%3\u201d and wrote the container of \u201c%4\u201d "
                          "in its place.")
        .arg(containerPlaceText(item), what, VisiblePath::escaped(QFileInfo(kept).fileName()), name);
}

QString unrecordedContainerRefusedText(const ProtectedItem& item) {
    return QStringLiteral("%1 is a container Cobaltwren did not write, and it does not open with the password of "
                          "\u201c%2\u201d. Put the container of \u201c%2\u201d back in its place, then try again.")
        .arg(containerPlaceText(item), VisiblePath::escaped(item.originalName));
}

bool existsIn(int folder, const QByteArray& name) {
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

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

QString keepBesideIn(int from, const QByteArray& object, int folder, const QString& path, const QString& failure,
                     const std::function<void(const QString&)>& beforeEach) {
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
            throw PlatformError::fromErrno(failure + inQuotes(candidate), error);
        try {
            Durable::syncFolder(folder, parentOf(path));
        } catch (const AppError& failed) {
            throw KeptBesideError(failed.message(), candidate);
        }
        return candidate;
    }
}

QString keepBeside(const QString& object, const QString& path, const QString& failure,
                   const std::function<void(const QString&)>& beforeEach) {
    const FolderReach reach(parentOf(path));
    const UniqueFd folder(::open(QFile::encodeName(reach.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw PlatformError::fromErrno(failure + inQuotes(path), errno);
    return keepBesideIn(AT_FDCWD, QFile::encodeName(object), folder.get(), path, failure, beforeEach);
}

QString removalKey(const QString& name) {
    return InFlightRecords::Removals::keyOf(name, name.startsWith(kSealedPrefix) ? kSealedPrefix : kReplacedPrefix);
}

namespace {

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

// An object moved aside on its way out: where it stands, what it is, and the names it goes by.
struct AsideObject {
    int folder = -1;       // the folder it stands in, open
    QByteArray aside;      // the name it was moved aside under
    QString shownAside;    // and that name as the user sees it
    QByteArray sealedName; // the name that marks it as the sealed object on its way out
    QString shownSealed;   // and that name as the user sees it
    struct stat object {}; // what it is, as held
    QByteArray doomed;     // the name it stands under now
    QString shownDoomed;   // and that name as the user sees it
};

// Gives the object its name for removal. False when it stands under neither of its names any more.
bool takeSealedName(AsideObject& aside) {
    if (aside.sealedName == aside.aside)
        return true;
    try {
        Durable::renameAndSyncFoldersAt(aside.folder, aside.aside, aside.folder, aside.sealedName, aside.shownAside,
                                        aside.shownSealed);
        aside.doomed = aside.sealedName;
        aside.shownDoomed = aside.shownSealed;
    } catch (const AppError& error) {
        // The rename may have been made before a sync of the folder failed: the name the object stands under is
        // read from the disk. Either way its record, when it has one, names both.
        qWarning("The old copy of a protected item could not take its name for removal: %s",
                 qPrintable(error.message()));
        const auto holds = [&](const QByteArray& name) {
            struct stat st {};
            return ::fstatat(aside.folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   st.st_dev == aside.object.st_dev && st.st_ino == aside.object.st_ino;
        };
        if (holds(aside.sealedName)) {
            aside.doomed = aside.sealedName;
            aside.shownDoomed = aside.shownSealed;
        } else if (!holds(aside.aside)) {
            return false;
        }
    }
    return true;
}

// Removes what the seal read of the object, as it read it (everything without a record of the entries), each file
// only under the operation's lease on it when there is a `guard`. A removal that cannot even begin (fault point
// "removal.sealed") leaves the whole object, as one the file system refuses does.
FolderTrees::Removal removeSealedEntries(const AsideObject& aside, const ItemSafety::Identity* sealed,
                                         OpenFileHolders::WriteGuard* guard) {
    FolderTrees::KeepTest keep;
    if (sealed && sealed->sealedEntries)
        keep = [sealed](const ItemTree::Entry& entry) { return ItemSafety::notSealed(*sealed, entry); };
    FolderTrees::FileRemover removeFile;
    std::optional<OpenFileHolders::LeasedRemoval> leased;
    if (guard) {
        leased.emplace(guard);
        removeFile = [&leased](const ItemTree::Entry& entry, bool defer) { return leased->remove(entry, defer); };
    }
    FolderTrees::Removal removal;
    removal.failed = 1;
    if (!FaultPoints::shouldFail(QStringLiteral("removal.sealed"))) {
        const OperationPhases::Timed timed("removal");
        removal = FolderTrees::removeTree(aside.folder, aside.doomed, aside.shownDoomed, keep, removeFile);
    }
    return removal;
}

// What the removal left (made or changed since the seal) kept beside `path` under the first free name, which is
// returned; nothing when it could not be moved there.
std::optional<QString> keepChangedBeside(const AsideObject& aside, int itemFolder, const QString& path) {
    try {
        return keepBesideIn(aside.folder, aside.doomed, itemFolder, path, QStringLiteral("Could not keep "));
    } catch (const KeptBesideError& error) {
        // Kept beside under its new name; only the folder's sync after the rename failed.
        qWarning("%s", qPrintable(error.message()));
        return error.kept();
    } catch (const AppError& error) {
        // The rename was refused: what changed still stands under the name it was removed under.
        qWarning("What changed in a protected item's old copy could not be kept beside it: %s",
                 qPrintable(error.message()));
    }
    return std::nullopt;
}

// Removes an object moved aside that was found to be exactly what was sealed: `aside` in the folder open as `folder`
// (`shownAside` names it), beside the item `path` in the folder open as `itemFolder`. Only the entries the seal read,
// as it read them, go: anything made or changed since (a file saved by a shell whose working folder was inside, a
// write through a descriptor held into the object) is the user's newest work and is kept beside `path` under the first
// free name, which is returned. Without a record of the entries, everything goes. With `guard` (the operation's
// leases), each file goes only while a lease on it is held, so a file a program opened for writing meanwhile is kept
// too (OpenFileHolders::LeasedRemoval). What could not be removed is named in `notRemoved`, with where it stands; its
// record stays for the next start.
QString removeSealedKeepChangedIn(int folder, const QByteArray& aside, const QString& shownAside, int itemFolder,
                                  const QString& path, const ItemSafety::Identity* sealed, QString* notRemoved,
                                  OpenFileHolders::WriteGuard* guard) {
    const QByteArray sealedPrefix = QFile::encodeName(kSealedPrefix);
    AsideObject object;
    object.folder = folder;
    object.aside = aside;
    object.shownAside = shownAside;
    object.sealedName =
        aside.startsWith(sealedPrefix) ? aside : sealedPrefix + aside.mid(QFile::encodeName(kReplacedPrefix).size());
    object.shownSealed = parentOf(shownAside) + QLatin1Char('/') + QFile::decodeName(object.sealedName);
    const QString record = recordRemoval(folder, aside, object.sealedName, path, sealed);
    const auto ended = [&](QString kept) {
        if (!record.isEmpty())
            InFlightRecords::Removals::remove(record);
        return kept;
    };
    object.doomed = aside;
    object.shownDoomed = shownAside;
    // The object itself, held: whatever its name leads to later, its link count says whether it still exists.
    const UniqueFd held(::openat(folder, aside.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (held.get() < 0 || ::fstat(held.get(), &object.object) != 0) {
        qWarning("The old copy of a protected item is not where it was left; the next start looks for it.");
        if (notRemoved)
            *notRemoved = shownAside;
        return {};
    }
    if (!takeSealedName(object)) {
        if (notRemoved)
            *notRemoved = shownAside;
        return {};
    }
    const FolderTrees::Removal removal = removeSealedEntries(object, sealed, guard);
    if (removal.removed || removal.missing) {
        // Only what this removal unlinked counts: the object is gone once no name is left to it. One that a program
        // moved away (or linked elsewhere) before its removal lives on, and the report says so.
        struct stat now {};
        if (::fstat(held.get(), &now) == 0 && now.st_nlink == 0)
            return ended({});
        qWarning("The old copy of a protected item was moved away before its removal.");
        if (notRemoved)
            *notRemoved = object.shownDoomed;
        return {};
    }
    if (removal.kept > 0 && !path.isEmpty()) {
        if (const std::optional<QString> kept = keepChangedBeside(object, itemFolder, path))
            return ended(*kept);
    }
    qWarning("The old copy of a protected item could not be removed yet; the next start removes it.");
    if (notRemoved)
        *notRemoved = object.shownDoomed;
    return {};
}

// The folder at `path` (not followed) holds no entry.
bool isEmptyFolder(const QByteArray& path) {
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool empty = true;
    const bool listed = fd.get() >= 0 && ItemTree::list(fd.get(), [&](const char*, mode_t) {
                            empty = false;
                            return false; // one entry answers
                        });
    return listed && empty;
}

} // namespace

QString removeSealedKeepChanged(const QString& aside, const QString& path, const ItemSafety::Identity* sealed,
                                QString* notRemoved, OpenFileHolders::WriteGuard* guard) {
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
    return removeSealedKeepChangedIn(folder.get(), QFile::encodeName(QFileInfo(aside).fileName()), aside,
                                     itemFolder.get(), path, sealed, notRemoved, guard);
}

QByteArray swapPlaceholderIn(const PathObjects& held, bool isFolder, const QString& id,
                             const ItemSafety::Identity& sealed) {
    const QString path = held.path();
    const int folder = held.parentFolder();
    const QByteArray name = held.itemName();
    if (folder < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not open the folder ") + inQuotes(parentOf(path)), ENOENT);
    // A text file takes the item's permissions; a folder's search bits would make it an executable one.
    struct stat item {};
    const mode_t itemMode =
        ::fstatat(folder, name.constData(), &item, AT_SYMLINK_NOFOLLOW) == 0 ? (item.st_mode & 0777) : 0644;
    const mode_t mode = (itemMode & (isFolder ? mode_t(0666) : mode_t(0777))) | 0600;
    const QByteArray aside =
        QFile::encodeName(asideNamePrefix(id) + QUuid::createUuid().toString(QUuid::Id128).left(8) + QLatin1Char('.') +
                          ItemSafety::markOf(sealed));
    const QString shownAside = parentOf(path) + QLatin1Char('/') + QFile::decodeName(aside);
    const OperationPhases::Timed timed("swap");
    {
        DurableFile placeholder(folder, aside, shownAside, mode);
        placeholder.open();
        placeholder.write(StorageLayout::placeholderText());
        placeholder.commit();
    }
    if (Durable::tryExchangeAt(folder, aside, folder, name, shownAside, path))
        return aside;
    // No swap of names on this file system: the item steps aside, then the placeholder is written in its place.
    ::unlinkat(folder, aside.constData(), 0);
    Durable::renameAndSyncFoldersAt(folder, name, folder, aside, path, shownAside);
    DurableFile placeholder(folder, name, path, mode);
    placeholder.open();
    placeholder.write(StorageLayout::placeholderText());
    placeholder.commitNoReplace();
    return aside;
}

QString removeSwappedOut(const PathObjects& held, const QByteArray& aside, bool isFolder,
                         const ItemSafety::Identity& sealed, OpenFileHolders::WriteGuard* guard, QString* notRemoved) {
    const QString path = held.path();
    const int folder = held.parentFolder();
    const QString shownAside = parentOf(path) + QLatin1Char('/') + QFile::decodeName(aside);
    const auto letGo = qScopeGuard([guard] {
        const OperationPhases::Timed timed("leases let go");
        if (guard)
            guard->release();
    });
    std::optional<OperationPhases::Timed> checking;
    checking.emplace("compare after the swap");
    const bool written = guard && guard->broken();
    if (written || !ItemSafety::sealedStillMatches(folder, aside, shownAside, isFolder, sealed))
        return keepBesideIn(folder, aside, folder, path, QStringLiteral("Could not keep "));
    checking.reset();
    return removeSealedKeepChangedIn(folder, aside, shownAside, folder, path, &sealed, notRemoved, guard);
}

bool isShown(const PathObjects& shown, const ItemSafety::Identity& identity) {
    const UniqueFd item(::openat(shown.parentFolder(), shown.itemName().constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const auto now = item.get() >= 0 ? ObjectIdentity::of(item.get()) : std::nullopt;
    return now && shown.isItem(item.get()) && now->isSameObject(identity.object);
}

void refuseUnlessShown(const PathObjects& shown, const ItemSafety::Identity& identity) {
    if (!isShown(shown, identity))
        throw OstrevelError::accessDenied(shown.changedText(), ErrorKind::changed);
}

void refuseIfWritten(OpenFileHolders::WriteGuard& guard, const QString& name, const QString& verb) {
    if (!guard.broken())
        return;
    if (const auto program = guard.writerProgram())
        throw HeldOpenError(name, *program, verb);
    // Opened, written and closed again meanwhile.
    throw OstrevelError::accessDenied(
        QStringLiteral("%1 changed while it was being %2, so Cobaltwren left it as it is. Try again.")
            .arg(inQuotes(name),
                 verb == QStringLiteral("lock") ? QStringLiteral("locked") : QStringLiteral("protected")),
        ErrorKind::changed);
}

void reportNotRemoved(const QString& path, const QString& notRemoved, const QString& done) {
    if (notRemoved.isEmpty())
        return;
    const QString name = QFileInfo(notRemoved).fileName();
    const QString start = name.startsWith(kSealedPrefix) ? kSealedPrefix : kReplacedPrefix;
    // Said as the disk has it now: gone from its name, an empty folder, or the copy itself.
    struct stat st {};
    const QByteArray native = QFile::encodeName(notRemoved);
    if (::lstat(native.constData(), &st) != 0 && errno == ENOENT)
        throw OstrevelError::accessDenied(
            QStringLiteral("%1 was %2, but its plain copy still exists: another program moved it away from the folder "
                           "%3, where it was a hidden item whose name begins with \u201c%4\u201d, before Cobaltwren "
                           "could remove it. Find it, and remove it when nothing uses it any more.")
                .arg(inQuotes(QFileInfo(path).fileName()), done, inQuotes(parentOf(path)), start));
    if (S_ISDIR(st.st_mode) && isEmptyFolder(native))
        throw OstrevelError::accessDenied(
            QStringLiteral("%1 was %2 and its plain copy removed, but the empty folder that held it could not be "
                           "removed. It is in the folder %3, as a hidden folder whose name begins with \u201c%4\u201d "
                           "(names that begin with a dot are hidden by file managers). It holds nothing, and may be "
                           "removed.")
                .arg(inQuotes(QFileInfo(path).fileName()), done, inQuotes(parentOf(path)), start));
    throw OstrevelError::accessDenied(
        QStringLiteral("%1 was %2, but its plain copy could not be removed. It is in the folder %3, as a hidden item "
                       "whose name begins with \u201c%4\u201d (names that begin with a dot are hidden by file "
                       "managers). Remove it when nothing uses it any more.")
            .arg(inQuotes(QFileInfo(path).fileName()), done, inQuotes(parentOf(path)), start),
        ErrorKind::leftBehind);
}

QString keptBy(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KeptBesideError& error) {
        return error.kept();
    } catch (...) {
        return {};
    }
}

void rethrowWithLeftBehind(std::exception_ptr failure, const QString& path, const QStringList& leftBehind) {
    if (leftBehind.isEmpty())
        std::rethrow_exception(failure);
    const QString name = QFileInfo(leftBehind.first()).fileName();
    const QString start = name.startsWith(kSealedPrefix) ? kSealedPrefix : kReplacedPrefix;
    const QString where =
        QStringLiteral(
            "The plain copy of %1 is in the folder %2, as a hidden item whose name begins with \u201c%3\u201d "
            "(names that begin with a dot are hidden by file managers); Cobaltwren puts it back at the "
            "next start.")
            .arg(inQuotes(QFileInfo(path).fileName()), inQuotes(parentOf(path)), start);
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        throw PlatformError(error.message() + QLatin1Char(' ') + where, error.errorKind());
    }
}

PlatformError listNotSaved(const QString& done, const QString& reason) {
    return PlatformError(done + QStringLiteral(", but the list of protected items could not be saved: ") + reason);
}

PlatformError doneBut(const QString& done, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        QString what = error.message();
        if (!what.isEmpty())
            what[0] = what[0].toLower();
        return PlatformError(done + QStringLiteral(", but ") + what, error.errorKind());
    } catch (const std::exception& error) {
        return PlatformError(done + QStringLiteral(", but ") + QString::fromLocal8Bit(error.what()));
    }
}

OstrevelError tooDeep(const QString& name, const QString& doing) {
    return OstrevelError::accessDenied(
        QStringLiteral("\u201c%1\u201d cannot be %2: it holds folders nested too deep to restore (deeper than "
                       "4,096 bytes of path).")
            .arg(VisiblePath::escaped(name), doing),
        ErrorKind::content);
}

OstrevelError refusal(const QString& text, ErrorKind kind) {
    return OstrevelError::accessDenied(text, kind);
}

void refuseUnavailable(const ProtectedItem& entry, OstrevelManager::Availability availability) {
    if (availability == OstrevelManager::Availability::folderMoved)
        throw FolderMovedError(OstrevelManager::movedFolderText(entry));
    throw unavailableRefusal(entry, availability);
}

OstrevelError unavailableRefusal(const ProtectedItem& entry, OstrevelManager::Availability availability) {
    return OstrevelError::accessDenied(OstrevelManager::unavailableText(entry, availability),
                                       OstrevelManager::adviceKindOf(availability));
}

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

[[noreturn]] void rethrowAsUnwritable(std::exception_ptr failure, const PathObjects& held, const QString& what) {
    rethrowAsUnwritable(failure, [&] {
        if (held.parentFolder() >= 0)
            FolderWrites::refuseUnwritableIn(held.parentFolder(), what);
    });
}

} // namespace ItemSteps

bool FolderWrites::canWriteBeside(const QString& itemPath) {
    const UniqueFd folder(
        ::open(QFile::encodeName(ItemSteps::parentOf(itemPath)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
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
