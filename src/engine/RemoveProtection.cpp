// Remove protection: the item's plaintext put back in its place for good, then its container, its keychain entries
// and its entry in the list removed.
#include "engine/ContainerSeal.h"
#include "engine/ItemSteps.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "platform/base/Background.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/ItemTree.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace ItemSteps;

namespace {

// Why a container may still stand after its removal was tried: `reason` says it of the container; `unsaved` when it
// was deleted but its folder not saved (a crash may bring it back).
struct Standing {
    QString reason;
    bool unsaved = false;
};

// Deletes the item's container, `name` in the folder open as `folder` (shown as `folderPath`), and saves the folder.
Standing deleteContainer(int folder, const QByteArray& name, const QString& folderPath, const QString& container) {
    if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT)
        return {PlatformError::fromErrno(
                    QStringLiteral("its container %1 could not be deleted").arg(inQuotes(container)), errno)
                    .message()};
    try {
        Durable::syncFolder(folder, folderPath);
    } catch (const AppError& error) {
        return {QStringLiteral("the deletion of its container %1 could not be saved: %2")
                    .arg(inQuotes(container), error.message()),
                true};
    }
    return {};
}

} // namespace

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

// Steps 3 to 6 of the removal (see removeWork()), once the plaintext stands at the item's path. `unlockedHere`: this
// removal put it there, and a failure says so.
void OstrevelManager::cleanUpAfterRemoval(const ProtectedItem& item, bool unlockedHere) {
    // 3. The entry stops naming its container before the container goes (see isUnavailable).
    const ContainerRecords records = m_containers;
    const ContainerSeal known = records.value(item.id);
    const bool named = m_containers.contains(item.id);
    if (named)
        removalUnnameContainer(item, unlockedHere, known);
    // 4. The container.
    const bool keptInItsPlace = removalDeleteContainer(item, unlockedHere, records, named);
    // 5. The entry leaves the list.
    removalDropEntry(item);
    // 6. Its keychain entries, once no saved list names the item.
    if (!(item.isFolder && !item.usesContainer()))
        forgetCredentials(item.id);
    if (keptInItsPlace)
        emit restoredBeside(
            item.id,
            QStringLiteral("The protection of \u201c%1\u201d was removed. \u201c%2\u201d in %3 was not its container, "
                           "so Cobaltwren left it as it is.")
                .arg(VisiblePath::escaped(item.originalName),
                     VisiblePath::escaped(QFileInfo(item.containerPath).fileName()),
                     VisiblePath::escaped(QFileInfo(parentOf(item.containerPath)).fileName())));
}

// 3. The list saved without the container's name (`known`, put back should the save fail).
void OstrevelManager::removalUnnameContainer(const ProtectedItem& item, bool unlockedHere, const ContainerSeal& known) {
    m_containers.remove(item.id);
    if (const QString reason = saveProtectedItems(); !reason.isEmpty()) {
        m_containers.insert(item.id, known);
        // What a failed save leaves pending is written later: it must name the container again.
        saveProtectedItems();
        if (unlockedHere)
            throw PlatformError(QStringLiteral("%1 was unlocked, but its protection could not be removed: the list "
                                               "of protected items could not be saved: %2")
                                    .arg(inQuotes(item.originalName), reason));
        throw PlatformError(QStringLiteral("Could not save the list of protected items: ") + reason);
    }
}

// 4. The container: only the last one this item wrote (or the one its content was just restored from, which the
// unlock step made its last) goes; anything else in its place is left as it is, and said. True when something else
// stands in its place. `records`: every item's record before the entry stopped naming it (`named`).
bool OstrevelManager::removalDeleteContainer(const ProtectedItem& item, bool unlockedHere,
                                             const ContainerRecords& records, bool named) {
    if (!item.usesContainer()) {
        if (exists(item.containerPath))
            QFile::remove(item.containerPath);
        return false;
    }
    bool keptInItsPlace = false;
    const QString folderPath = parentOf(item.containerPath);
    const UniqueFd folder(::open(QFile::encodeName(folderPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int folderError = folder.get() < 0 ? errno : 0;
    const QByteArray containerName = QFile::encodeName(QFileInfo(item.containerPath).fileName());
    Standing standing;
    if (folder.get() >= 0) {
        const ContainerInPlace place = ContainerInPlace::look(folder.get(), containerName, item.id, records);
        if (place.isItsLast())
            standing = deleteContainer(folder.get(), containerName, folderPath, item.containerPath);
        else if (place.kind == ContainerInPlace::Kind::unreadable)
            standing.reason =
                PlatformError::fromErrno(
                    QStringLiteral("its container %1 could not be looked at").arg(inQuotes(item.containerPath)),
                    place.error)
                    .message();
        keptInItsPlace = place.kind != ContainerInPlace::Kind::absent && !place.isItsLast() &&
                         place.kind != ContainerInPlace::Kind::unreadable;
    } else if (folderError != ENOENT && folderError != ENOTDIR) {
        standing.reason = PlatformError::fromErrno(QStringLiteral("the folder %1 of its container could not be "
                                                                  "opened")
                                                       .arg(inQuotes(folderPath)),
                                                   folderError)
                              .message();
    }
    if (!standing.reason.isEmpty())
        removalContainerStands(item, unlockedHere, records.value(item.id), named, standing.reason, standing.unsaved);
    return keptInItsPlace;
}

// The container may stand (`reason`; `unsaved`: deleted, its folder not saved): the entry names it again and keeps its
// password, so that it still opens. The item stays unlocked, as the disk has it.
void OstrevelManager::removalContainerStands(const ProtectedItem& item, bool unlockedHere, const ContainerSeal& known,
                                             bool named, const QString& reason, bool unsaved) {
    const QString name = inQuotes(item.originalName);
    if (named)
        m_containers.insert(item.id, known);
    // What a failed save leaves pending is written later, with the container named.
    saveProtectedItems();
    const QString what = unlockedHere
                             ? QStringLiteral("%1 was unlocked, but its protection could not be removed").arg(name)
                             : QStringLiteral("The protection of %1 could not be removed").arg(name);
    const QString advice =
        unsaved ? QStringLiteral("%1 stays unlocked and its password is kept, in case the container comes back. "
                                 "Remove its protection again.")
                      .arg(name)
                : QStringLiteral("%1 stays unlocked and its password is kept while the container stands. Remove "
                                 "its protection again once the folder %2 can be changed.")
                      .arg(name, inQuotes(parentOf(item.containerPath)));
    throw PlatformError(QStringLiteral("%1: %2. %3").arg(what, reason, advice));
}

// 5. The entry leaves the list, and the list is saved. Should the save fail, the entry stays, unlocked and naming no
// container, as the list on disk has it: a lock writes a new container with its stored password, and its removal may
// be asked again.
void OstrevelManager::removalDropEntry(const ProtectedItem& item) {
    const int index = indexOf(item.id);
    const std::optional<ProtectedItem> entry = index >= 0 ? std::optional(m_protectedItems[index]) : std::nullopt;
    removeProtectedItem(item.id);
    if (const QString reason = saveProtectedItems(); !reason.isEmpty()) {
        if (entry) {
            QList<ProtectedItem> items = m_protectedItems;
            items.insert(qMin(index, items.size()), *entry);
            setProtectedItems(items);
            // What a failed save leaves pending is written later: it must be the list with the entry, as reported.
            saveProtectedItems();
        }
        throw PlatformError(QStringLiteral("The container of %1 was removed and it is unlocked, but its protection "
                                           "could not be removed: the list of protected items could not be saved: %2")
                                .arg(inQuotes(item.originalName), reason));
    }
    m_lockedPlaces.remove(item.id);
    m_placements.remove(item.id);
}

QCoro::Task<> OstrevelManager::removeProtection(ProtectedItem item) {
    co_await perform(ItemOperation::removeProtection, item.id);
}

QCoro::Task<> OstrevelManager::removeProtection(ProtectedItem item, PathObjects shown) {
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> objects = std::move(shown);
    co_await perform(ItemOperation::removeProtection, item.id, std::move(objects));
}

// The removal of protection, in its steps:
//   1. the plaintext staged and put in the placeholder's place, as an unlock puts it (restorePlaintext());
//   2. the item recorded unlocked there;
//   3. the list saved without the container's name, so that no list names a container that is gone;
//   4. the container removed (only the one this item wrote) and its folder saved: while it may stand, the entry names
//      it and its password stays, the item unlocked, and the removal ends there with a report that names it;
//   5. the entry removed from the list, the list saved;
//   6. the keychain entries forgotten.
// An item unlocked in place starts at step 3. A step that fails once the plaintext stands in place ends the removal
// there: the item is unlocked, its container kept (its other copy), and the report says so (see Settlement.cpp).
QCoro::Task<> OstrevelManager::removeWork(const ProtectedItem& item, const QString& testPath, bool bulk,
                                          const PathObjects* shown) {
    // What is mounted in a folder item is not the item's: refused before anything is written.
    if (item.isFolder) {
        if (const auto mount = co_await offThread([&] { return ItemTree::mountIn(testPath); }))
            throw refusal(ItemTree::mountRefusalText(QStringLiteral("remove the protection of"),
                                                     QStringLiteral("changed"), testPath, *mount),
                          ErrorKind::content);
    }
    const int index = indexOf(item.id);
    const bool mounted = index >= 0 ? m_protectedItems[index].isMounted : item.isMounted;
    // Unlocked in place: the plaintext already stands there (and it is not the placeholder).
    bool inPlace = false;
    if (mounted)
        inPlace = co_await offThread([&] { return exists(testPath) && !isPlaceholder(testPath); });
    if (inPlace) {
        cleanUpAfterRemoval(item, false);
        if (!bulk)
            m_masterPasswordManager->resetAuthentication();
        co_return;
    }

    // The plaintext is staged and put in place in the item's folder: one that cannot be written is said before the
    // password is asked for (looked at off the GUI thread).
    const QString cannotRemove = FolderWrites::cannotRemoveProtection(item.originalName);
    co_await offThread([&] { FolderWrites::refuseUnwritable(testPath, cannotRemove); });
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
    // 1. The plaintext in place, as an unlock puts it there.
    QString placed;
    std::exception_ptr failedStep;
    try {
        placed = co_await restorePlaintext(item, destination, shown, failedStep);
    } catch (const OstrevelError&) {
        throw;
    } catch (const AppError& error) {
        // Thrown only with the item as it was: nothing took the placeholder's place.
        FolderWrites::refuseUnwritable(destination, cannotRemove);
        if (!item.usesContainer() && !bulk)
            throw OstrevelError::accessDenied(
                QStringLiteral("Could not restore file to original location. The existing file may be in use by "
                               "another application. Please close any applications using this file and try again."));
        throw;
    }
    // 2. Unlocked there, in the list.
    recordUnlocked(item, destination, placed);
    reportRestoredBeside(item, destination, placed);
    if (failedStep) {
        // The plaintext stands in place, but a step of its placement failed (a folder not saved): the container is its
        // other copy, and stays. The item is unlocked, and the list says so.
        saveProtectedItems();
        try {
            std::rethrow_exception(failedStep);
        } catch (const AppError& error) {
            throw PlatformError(QStringLiteral("%1 was unlocked, but its protection could not be removed: %2")
                                    .arg(inQuotes(item.originalName), error.message()),
                                error.errorKind());
        }
    }
    // 3. to 6.
    cleanUpAfterRemoval(item, true);
    if (!bulk)
        m_masterPasswordManager->resetAuthentication();
}
