// Remove protection: the item's plaintext put back in its place for good, then its container, its keychain entries
// and its entry in the list removed.
#include "engine/ContainerSeal.h"
#include "engine/ItemSteps.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "platform/Background.h"
#include "platform/ItemTree.h"
#include "platform/UniqueFd.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace ItemSteps;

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
