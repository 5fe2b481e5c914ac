// Duplicate as an encrypted copy: the item's content is opened beside it under a new name and protected at once as a
// new item. The plaintext copy stands at its path only from its rename into place until protect replaces it with the
// new item's placeholder; a failure in between shreds it, so no readable copy is left beside the original.
#include "engine/Container.h"
#include "engine/Crypto.h"
#include "engine/ItemSteps.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/ProgressReport.h"
#include "engine/StorageLayout.h"
#include "platform/base/Background.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/FolderTrees.h"
#include "platform/fs/ItemTree.h"
#include "platform/fs/PathObjects.h"
#include "platform/store/PlatformPaths.h"
#include "shredder/OstrevelShredder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using PlatformPaths::lstatPath;

bool exists(const QString& path) {
    return PlatformPaths::existsNoFollow(path);
}

// A name or path in a message, in its visible form.
using VisiblePath::inQuotes;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

using ProgressReport::report;

// The object this operation put into the item's folder as the copy. Only that object is ever shredded: whatever has
// taken its name since (protect's placeholder, or another program's file) is left alone. Reached through the folder
// held, never by its path.
struct PlacedCopy {
    std::optional<PathObjects> objects;

    QString path() const { return objects ? objects->path() : QString(); }
    bool stillStands() const {
        if (!objects)
            return false;
        const UniqueFd copy(
            ::openat(objects->parentFolder(), objects->itemName().constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        return copy.get() >= 0 && objects->isItem(copy.get());
    }
};

// Gives the staged plaintext (`staged` in the folder open as `from`) the first free copy name from `candidate` on in
// the item's folder `shown` holds, by a rename that replaces nothing: a name another program takes meanwhile moves
// the copy on to the next one. `placed` holds the copy from its rename on, so that a failure after it (the folder's
// sync) still leaves it to be discarded.
void placeUnderFreeName(int from, const QByteArray& staged, const PathObjects& shown, const QString& originalName,
                        int candidate, PlacedCopy& placed) {
    const int folder = shown.parentFolder();
    const QString shownFolder = QFileInfo(shown.path()).path();
    for (int n = candidate;; ++n) {
        const QByteArray name = QFile::encodeName(OstrevelManager::copyName(originalName, n));
        const QString path = shownFolder + QLatin1Char('/') + QFile::decodeName(name);
        const int error = Durable::renameNoReplaceAt(from, staged, folder, name);
        if (error == EEXIST)
            continue;
        if (error != 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + inQuotes(path), error);
        placed.objects = shown.beside(name);
        if (!placed.objects->itemExists())
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + inQuotes(path), ENOENT);
        Durable::syncFolder(folder, shownFolder);
        return;
    }
}

// Copies a legacy item's plaintext (a file, or a folder whose links are copied as links, never followed) from the
// app's storage to `name` in the folder open as `folder`; `shown` names the copy in messages.
void copyTree(const QString& from, int folder, const QByteArray& name, const QString& shown) {
    struct stat st {};
    if (!lstatPath(from, st))
        throw PlatformError::fromErrno(QStringLiteral("Could not read ") + inQuotes(from), errno);
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(folder, name.constData(), 0700) != 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + inQuotes(shown), errno);
        const UniqueFd into(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (into.get() < 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + inQuotes(shown), errno);
        QStringList names;
        if (!ItemTree::list(from, [&](const char* entry, mode_t) {
                names << QFile::decodeName(entry);
                return true;
            }))
            throw PlatformError::fromErrno(QStringLiteral("Could not read ") + inQuotes(from), errno);
        names.sort();
        for (const QString& entry : std::as_const(names))
            copyTree(from + QLatin1Char('/') + entry, into.get(), QFile::encodeName(entry),
                     shown + QLatin1Char('/') + entry);
        ::fchmod(into.get(), st.st_mode & 07777);
    } else if (S_ISREG(st.st_mode)) {
        const UniqueFd source(::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (source.get() < 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not copy ") + inQuotes(from), errno);
        const UniqueFd copy(
            ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copy.get() < 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + inQuotes(shown), errno);
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer.data(), size_t(buffer.size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw PlatformError::fromErrno(QStringLiteral("Could not copy ") + inQuotes(from), errno);
            if (got == 0)
                break;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(copy.get(), buffer.constData() + done, size_t(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    throw PlatformError::fromErrno(QStringLiteral("Could not create ") + inQuotes(shown), errno);
                done += put;
            }
        }
        ::fchmod(copy.get(), st.st_mode & 07777);
    } else if (S_ISLNK(st.st_mode)) {
        QByteArray raw(PATH_MAX, '\0');
        const ssize_t length = ::readlink(native(from).constData(), raw.data(), size_t(raw.size()));
        if (length < 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not read ") + inQuotes(from), errno);
        raw.truncate(length);
        if (::symlinkat(raw.constData(), folder, name.constData()) != 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + inQuotes(shown), errno);
    } else {
        throw OstrevelError::accessDenied(QStringLiteral("Only files and folders can be copied: ") + inQuotes(from),
                                          ErrorKind::content);
    }
}

// The plaintext copy, if it still stands as it was put there, is overwritten before it goes; what a failed shred
// leaves is removed plainly. Both go through the folder held. Neither outcome changes how the operation ends.
QCoro::Task<> discard(PlacedCopy placed) {
    if (!placed.stillStands())
        co_return;
    try {
        co_await OstrevelShredder::shared().shredItemWithoutAuth(*placed.objects, {});
    } catch (const AppError&) {
    }
    if (placed.stillStands())
        co_await offThread([&] {
            FolderTrees::removeTree(placed.objects->parentFolder(), placed.objects->itemName(), placed.path());
        });
}

// The mode a file copy starts with: that of the file (or placeholder, which keeps it) that `shown` names.
mode_t fileModeFor(const PathObjects& shown) {
    struct stat st {};
    return ::fstatat(shown.parentFolder(), shown.itemName().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(st.st_mode)
               ? (st.st_mode & 07777) | 0600
               : 0600;
}

} // namespace

QString OstrevelManager::copyName(const QString& originalName, int candidate) {
    // The base ends before the last dot; the extension after it is kept when there is one.
    const qsizetype dot = originalName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? originalName : originalName.left(dot);
    const QString extension = dot < 0 ? QString() : originalName.mid(dot + 1);
    // A long name is cut (between whole characters) so the copy's name fits a name's bytes; an extension too long to
    // keep is cut with it.
    if (extension.isEmpty())
        return StorageLayout::shapedName({base, QString(), QStringLiteral(" Copy"), false}, candidate);
    return StorageLayout::shapedName({base, QLatin1Char('.') + extension, QStringLiteral(" Copy"), false}, candidate);
}

QCoro::Task<> OstrevelManager::duplicateAsEncryptedCopy(ProtectedItem item, BulkProgress progress) {
    co_await perform(ItemOperation::duplicate, item.id, std::nullopt, Asker::user, std::move(progress));
}

QCoro::Task<> OstrevelManager::duplicateAsEncryptedCopy(ProtectedItem item, BulkProgress progress, PathObjects shown) {
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> objects = std::move(shown);
    co_await perform(ItemOperation::duplicate, item.id, std::move(objects), Asker::user, std::move(progress));
}

// What one duplicate holds from its entry to its end.
struct OstrevelManager::DuplicateRun {
    DuplicateRun(ProtectedItem of, PathObjects objects, const BulkProgress& reports, std::optional<LockedPlace> place)
        : item(std::move(of))
        , shown(std::move(objects))
        , progress(reports)
        , lockedPlace(std::move(place)) {}

    ProtectedItem item;
    PathObjects shown;
    const BulkProgress& progress;
    std::optional<LockedPlace> lockedPlace;
    QString cannotDuplicate;
    PlacedCopy placed;
    // The item's folder as the user was shown it, held from the place's look to the copy's protect, and its path.
    int folder = -1;
    QString shownFolder;
    bool locked = false;
    // The first copy name to try.
    int candidate = 1;
};

// The duplicate, in its steps, once let in: the place looked at (the folder, what is mounted in the item); the item's
// own authentication; a free copy name; the plaintext staged and placed under it; the copy protected. A failure
// discards the copy placed.
QCoro::Task<> OstrevelManager::duplicateWork(Entered& entered, const BulkProgress& progress) {
    DuplicateRun run(entered.item, entered.objects, progress, entered.lockedPlace);
    std::exception_ptr failure;
    run.cannotDuplicate = FolderWrites::cannotBe(run.item.originalName, QStringLiteral("duplicated"));
    try {
        report(progress, QStringLiteral("Preparing to duplicate item..."), 0.1);
        co_await duplicateLookAtPlace(run);
        // Whoever may not open the item may not read it through a copy either.
        bool cancelled = false;
        co_await authenticateItem(run.item, cancelled, QStringLiteral("Duplicate"));
        if (cancelled)
            co_return;
        refuseIfChanged(run.shown, run.item);

        report(progress, QStringLiteral("Creating duplicate..."), 0.3);
        struct stat taken {};
        while (::fstatat(run.folder, native(copyName(run.item.originalName, run.candidate)).constData(), &taken,
                         AT_SYMLINK_NOFOLLOW) == 0)
            ++run.candidate;

        report(progress, QStringLiteral("Protecting duplicate..."), 0.6);
        if (run.item.usesContainer())
            co_await duplicateFromContainer(run);
        else
            co_await duplicateFromCopy(run);
        if (!co_await duplicateProtectCopy(run))
            co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await duplicateFailed(run, failure);
    m_masterPasswordManager->resetAuthentication();
}

// The copy is made beside the item: a path that no longer leads where a locked item was locked, or a folder that
// cannot take it, is said before the password is asked for.
QCoro::Task<> OstrevelManager::duplicateLookAtPlace(DuplicateRun& run) {
    const ProtectedItem& item = run.item;
    if (!exists(item.originalBackupPath))
        throw OstrevelError::itemNotFound();
    // The copy goes into the item's folder as the user was shown it, held from here to the copy's protect: a folder on
    // the path swapped since cannot lead it elsewhere.
    run.folder = run.shown.parentFolder();
    if (run.folder < 0)
        throw OstrevelError::itemNotFound();
    run.shownFolder = QFileInfo(item.originalPath).path();
    run.locked = !item.isMounted;
    FolderWrites::refuseUnwritableIn(run.folder, run.cannotDuplicate);
    // What is mounted in a folder item (or in a legacy folder's stored copy) is not the item's.
    if (!item.isFolder)
        co_return;
    for (const QString& where : {item.originalPath, item.originalBackupPath}) {
        if (const auto mount = co_await offThread([&] { return ItemTree::mountIn(where); }))
            throw OstrevelError::accessDenied(ItemTree::mountRefusalText(QStringLiteral("duplicate"),
                                                                         QStringLiteral("duplicated"),
                                                                         item.originalPath, *mount),
                                              ErrorKind::content);
    }
}

// The plaintext from the item's container, staged and placed under the first free copy name.
QCoro::Task<> OstrevelManager::duplicateFromContainer(DuplicateRun& run) {
    const ProtectedItem& item = run.item;
    const QString source = item.originalBackupPath;
    const QString password = co_await m_keychain.retrievePassword(item.id);
    if (!exists(source))
        throw OstrevelError::itemNotFound();
    const auto content = item.isFolder ? Container::Content::folder : Container::Content::file;
    // A locked file's copy takes the mode recorded for it, never that of a file found at its path.
    const mode_t mode =
        run.locked ? plaintextMode(run.folder, run.shown.itemName(), run.lockedPlace) : fileModeFor(run.shown);
    const ContainerRecords records = m_containers;
    const QHash<QString, QString> owners = ownerNames();
    co_await offThread([&] {
        // No plaintext goes under a folder that another user could change.
        refuseIfOthersCanChange(run.folder, run.shownFolder, item);
        // What the item wrote, or a container no record names that opens under its password, is read as its content;
        // another item's container is not.
        const ContainerInPlace container = ContainerInPlace::look(source, item.id, records);
        if (container.kind == ContainerInPlace::Kind::absent)
            throw OstrevelError::itemNotFound();
        if (container.kind == ContainerInPlace::Kind::unreadable)
            throw PlatformError::fromErrno(QStringLiteral("Could not read ") + inQuotes(source), container.error);
        if (!container.mayOpen())
            throw OstrevelError::accessDenied(ItemSteps::containerRefusalText(item, container,
                                                                              owners.value(container.ownerId),
                                                                              ItemSteps::ContainerAct::open),
                                              ErrorKind::notItsOwn);
        std::optional<Container::StagedPlaintext> opened;
        try {
            opened.emplace(Container::decryptContainerToStaging(container.fd.get(), source, password, run.folder,
                                                                run.shownFolder, content));
        } catch (const CryptoError& error) {
            if (container.kind == ContainerInPlace::Kind::unrecorded &&
                error.kind() == CryptoError::Kind::authenticationFailure)
                throw OstrevelError::accessDenied(ItemSteps::unrecordedContainerRefusedText(item),
                                                  ErrorKind::notItsOwn);
            throw;
        }
        Container::StagedPlaintext& staged = *opened;
        if (!item.isFolder && ::fchmodat(staged.folder(), staged.name().constData(), mode, 0) != 0)
            throw PlatformError::fromErrno(
                QStringLiteral("Could not create the copy of ") + inQuotes(item.originalName), errno);
        placeUnderFreeName(staged.folder(), staged.name(), run.shown, item.originalName, run.candidate, run.placed);
    });
}

// A legacy item's plaintext waits in the app's storage: copied into a private folder, then renamed.
QCoro::Task<> OstrevelManager::duplicateFromCopy(DuplicateRun& run) {
    const QString source = run.item.originalBackupPath;
    co_await offThread([&] {
        refuseIfOthersCanChange(run.folder, run.shownFolder, run.item);
        FolderTrees::StagingFolder staging(run.folder, run.shownFolder);
        const QByteArray staged("copy");
        copyTree(source, staging.fd(), staged, staging.path() + QStringLiteral("/copy"));
        placeUnderFreeName(staging.fd(), staged, run.shown, run.item.originalName, run.candidate, run.placed);
    });
}

// The copy protected, as placed; false when protect's own gate was declined and the copy was discarded.
QCoro::Task<bool> OstrevelManager::duplicateProtectCopy(DuplicateRun& run) {
    const ProtectedItem& item = run.item;
    report(run.progress, QStringLiteral("Finalizing..."), 0.8);
    // A Touch ID copy gets a generated password of its own; a password copy the original's.
    QString password;
    if (!item.useTouchID)
        password = co_await m_keychain.retrievePassword(item.id);
    // The copy lies in the folder the user was shown only while the path still leads there; protect takes it as
    // placed, so that nothing resolves its path again.
    refuseIfChanged(run.shown, item);
    co_await protectItem(*run.placed.objects, password, item.useTouchID);
    // Protect returns without a word when its own gate is declined (a session that ran out meanwhile): then the copy
    // is still plaintext, and goes like after a failure.
    if (run.placed.stillStands()) {
        co_await discard(run.placed);
        setIsProcessing(false);
        co_return false;
    }
    report(run.progress, QStringLiteral("Duplicate created successfully!"), 1.0);
    co_return true;
}

// The copy placed goes, and the failure is thrown on. The file system's refusal names the copy's staging folder; the
// user is told what stood in the way.
QCoro::Task<> OstrevelManager::duplicateFailed(DuplicateRun& run, std::exception_ptr failure) {
    co_await discard(run.placed);
    setIsProcessing(false);
    try {
        std::rethrow_exception(failure);
    } catch (const OstrevelError&) {
        throw;
    } catch (const AppError&) {
        if (run.shown.parentFolder() >= 0)
            FolderWrites::refuseUnwritableIn(run.shown.parentFolder(), run.cannotDuplicate);
        throw;
    }
}
