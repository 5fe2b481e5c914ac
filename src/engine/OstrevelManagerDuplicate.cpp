// Duplicate as an encrypted copy: the item's content is opened beside it under a new name and protected at once as a
// new item. The plaintext copy stands at its path only from its rename into place until protect replaces it with the
// new item's placeholder; a failure in between shreds it, so no readable copy is left beside the original.
#include "engine/Container.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/StorageLayout.h"
#include "platform/Background.h"
#include "platform/DurableFile.h"
#include "platform/FolderArchive.h"
#include "platform/ItemTree.h"
#include "platform/PlatformPaths.h"
#include "platform/VisiblePath.h"
#include "shredder/OstrevelShredder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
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

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

void report(const OstrevelManager::BulkProgress& progress, const QString& message, double fraction) {
    if (progress)
        progress(message, fraction);
}

// The object this operation put at the copy's path. Only that object is ever shredded: whatever has taken its name
// since (protect's placeholder, or another program's file) is left alone.
struct PlacedCopy {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;

    bool isSet() const { return !path.isEmpty(); }
    bool stillStands() const {
        struct stat st {};
        return isSet() && lstatPath(path, st) && st.st_dev == device && st.st_ino == inode;
    }
};

// Gives the staged plaintext the first free copy name from `candidate` on, by a rename that replaces nothing: a
// name another program takes meanwhile moves the copy on to the next one.
PlacedCopy placeUnderFreeName(const QString& staged, const QString& folder, const QString& originalName,
                              int candidate) {
    for (int n = candidate;; ++n) {
        const QString path = folder + QLatin1Char('/') + OstrevelManager::copyName(originalName, n);
        const int error = Durable::renameNoReplace(staged, path);
        if (error == EEXIST)
            continue;
        if (error != 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + quoted(path), error);
        Durable::syncDirectory(folder);
        struct stat st {};
        if (!lstatPath(path, st))
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + quoted(path), errno);
        return {path, st.st_dev, st.st_ino};
    }
}

// Copies a legacy item's plaintext (a file, or a folder whose links are copied as links, never followed).
void copyTree(const QString& from, const QString& to) {
    struct stat st {};
    if (!lstatPath(from, st))
        throw PlatformError::fromErrno(QStringLiteral("Could not read ") + quoted(from), errno);
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(native(to).constData(), 0700) != 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + quoted(to), errno);
        const QStringList names =
            QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names)
            copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
        ::chmod(native(to).constData(), st.st_mode & 07777);
    } else if (S_ISREG(st.st_mode)) {
        if (!QFile::copy(from, to))
            throw PlatformError(QStringLiteral("Could not copy ") + quoted(from));
        ::chmod(native(to).constData(), st.st_mode & 07777);
    } else if (S_ISLNK(st.st_mode)) {
        QByteArray raw(PATH_MAX, '\0');
        const ssize_t length = ::readlink(native(from).constData(), raw.data(), size_t(raw.size()));
        if (length < 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not read ") + quoted(from), errno);
        raw.truncate(length);
        if (::symlink(raw.constData(), native(to).constData()) != 0)
            throw PlatformError::fromErrno(QStringLiteral("Could not create ") + quoted(to), errno);
    } else {
        throw OstrevelError::accessDenied(QStringLiteral("Only files and folders can be copied: ") + quoted(from));
    }
}

// The plaintext copy, if it still stands as it was put there, is overwritten before it goes; what a failed shred
// leaves is removed plainly. Neither outcome changes how the operation ends.
QCoro::Task<> discard(PlacedCopy placed) {
    if (!placed.stillStands())
        co_return;
    try {
        co_await OstrevelShredder::shared().shredItemWithoutAuth(placed.path, {});
    } catch (const AppError&) {
    }
    if (placed.stillStands())
        co_await offThread([&] { FolderArchive::removeTree(placed.path); });
}

// The mode a file copy starts with: that of the file (or placeholder, which keeps it) at the item's path.
mode_t fileModeFor(const QString& originalPath) {
    struct stat st {};
    return lstatPath(originalPath, st) && S_ISREG(st.st_mode) ? (st.st_mode & 07777) | 0600 : 0600;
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
    PathObjects shown = PathObjects::at(item.originalPath);
    co_await duplicateAsEncryptedCopy(std::move(item), std::move(progress), std::move(shown));
}

QCoro::Task<> OstrevelManager::duplicateAsEncryptedCopy(ProtectedItem item, BulkProgress progress, PathObjects shown) {
    co_await untilSettled();
    if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel())
        co_return;
    setIsProcessing(true);
    const DeferredLowering lowerBusyFlag(this, [](OstrevelManager& engine) { engine.setIsProcessing(false); });

    PlacedCopy placed;
    std::exception_ptr failure;
    const QString cannotDuplicate = FolderWrites::cannotBe(item.originalName, QStringLiteral("duplicated"));
    try {
        // The container is read while no other operation changes or shreds it.
        if (m_claimed.contains(item.id))
            throw OstrevelError::accessDenied(
                QStringLiteral("%1 is busy with another operation. Try again when it has finished.")
                    .arg(quoted(item.originalName)));
        const Claim claimed(m_claimed, item.id);
        refuseIfChanged(shown, item);

        report(progress, QStringLiteral("Preparing to duplicate item..."), 0.1);
        if (!exists(item.originalBackupPath))
            throw OstrevelError::itemNotFound();
        // The copy is made beside the item: a folder that cannot take it is said before the password is asked for.
        FolderWrites::refuseUnwritable(item.originalPath, cannotDuplicate);
        // What is mounted in a folder item (or in a legacy folder's stored copy) is not the item's.
        if (item.isFolder) {
            for (const QString& where : {item.originalPath, item.originalBackupPath}) {
                if (const auto mount = co_await offThread([&] { return ItemTree::mountIn(where); }))
                    throw OstrevelError::accessDenied(ItemTree::mountRefusalText(
                        QStringLiteral("duplicate"), QStringLiteral("duplicated"), item.originalPath, *mount));
            }
        }
        // Whoever may not open the item may not read it through a copy either.
        bool cancelled = false;
        co_await authenticateItem(item, cancelled, QStringLiteral("Duplicate"));
        if (cancelled)
            co_return;
        refuseIfChanged(shown, item);

        report(progress, QStringLiteral("Creating duplicate..."), 0.3);
        const QString folder = QFileInfo(item.originalPath).absolutePath();
        int candidate = 1;
        while (exists(folder + QLatin1Char('/') + copyName(item.originalName, candidate)))
            ++candidate;

        report(progress, QStringLiteral("Protecting duplicate..."), 0.6);
        const QString source = item.originalBackupPath;
        if (item.usesContainer()) {
            const QString password = co_await m_keychain.retrievePassword(item.id);
            if (!exists(source))
                throw OstrevelError::itemNotFound();
            const auto content = item.isFolder ? Container::Content::folder : Container::Content::file;
            const mode_t mode = fileModeFor(item.originalPath);
            placed = co_await offThread([&] {
                Container::StagedPlaintext staged =
                    Container::decryptContainerToStaging(source, password, folder, content);
                if (!item.isFolder && ::chmod(native(staged.path()).constData(), mode) != 0)
                    throw PlatformError::fromErrno(
                        QStringLiteral("Could not create the copy of ") + quoted(item.originalName), errno);
                return placeUnderFreeName(staged.path(), folder, item.originalName, candidate);
            });
        } else {
            // A legacy item's plaintext waits in the app's storage: copied into a private folder, then renamed.
            placed = co_await offThread([&] {
                FolderArchive::StagingFolder staging(folder);
                const QString staged = staging.path() + QStringLiteral("/copy");
                copyTree(source, staged);
                return placeUnderFreeName(staged, folder, item.originalName, candidate);
            });
        }

        report(progress, QStringLiteral("Finalizing..."), 0.8);
        // A Touch ID copy gets a generated password of its own; a password copy the original's.
        QString password;
        if (!item.useTouchID)
            password = co_await m_keychain.retrievePassword(item.id);
        co_await protectItem(placed.path, password, item.useTouchID);
        // Protect returns without a word when its own gate is declined (a session that ran out meanwhile): then
        // the copy is still plaintext, and goes like after a failure.
        if (placed.stillStands()) {
            co_await discard(placed);
            setIsProcessing(false);
            co_return;
        }
        report(progress, QStringLiteral("Duplicate created successfully!"), 1.0);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        co_await discard(placed);
        setIsProcessing(false);
        // The file system's refusal names the copy's staging folder; the user is told what stood in the way.
        try {
            std::rethrow_exception(failure);
        } catch (const OstrevelError&) {
            throw;
        } catch (const AppError&) {
            FolderWrites::refuseUnwritable(item.originalPath, cannotDuplicate);
            throw;
        }
    }
    m_masterPasswordManager->resetAuthentication();
}
