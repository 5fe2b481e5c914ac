// Shredding protected and plain items. The overwriting is the shredder's; here is what is destroyed, in which
// order and under which checks. Destroying the item is the job, so nothing is rolled back after a failure.
#include "engine/InFlightRecords.h"
#include "engine/ItemSafety.h"
#include "engine/ItemSteps.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "engine/ProgressReport.h"
#include "platform/base/Background.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "shredder/OstrevelShredder.h"
#include "shredder/ShredError.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

OstrevelError asOstrevelError(const ShredError& error) {
    return OstrevelError::from(error);
}

// The shredder, with its own refusals passed on as the engine's.
template <typename Item>
QCoro::Task<> shred(Item item, OstrevelShredder::ProgressCallback progress, OstrevelShredder::Tally* tally = nullptr) {
    try {
        co_await OstrevelShredder::shared().shredItemWithoutAuth(std::move(item), std::move(progress), tally);
    } catch (const ShredError& error) {
        throw asOstrevelError(error);
    }
}

// What a shred of an item has done so far, named should it stop: what is gone (the device took a pass over it, or it
// was removed), and what an overwrite was written over whose flush did not succeed (it may be overwritten already).
struct ShredSoFar {
    QStringList destroyed;
    QStringList overwriting;
    bool isEmpty() const { return destroyed.isEmpty() && overwriting.isEmpty(); }
};

// Shreds `item` and names it (`name`) in `soFar` once any of it may be gone: a shred that stops after the device took
// a pass over one of its files says so, one that stops after an overwrite was written says it may be overwritten, and
// one that stops before says nothing of it is lost.
template <typename Item>
QCoro::Task<> shredNamed(Item item, QString name, ShredSoFar& soFar, OstrevelShredder::ProgressCallback progress) {
    OstrevelShredder::Tally tally;
    try {
        co_await shred(std::move(item), std::move(progress), &tally);
    } catch (...) {
        // The shred failed; the shredder's tally, kept as each overwrite was written and as each pass reached the
        // device, says whether any of it is gone. The failure passes on as it is.
        if (tally.filesDestroyed > 0)
            soFar.destroyed.append(name);
        else if (tally.filesWritten > 0)
            soFar.overwriting.append(name);
        throw;
    }
    soFar.destroyed.append(name);
}

template <typename Item> QCoro::Task<> prepareShred(Item item) {
    try {
        co_await OstrevelShredder::shared().prepareShred(std::move(item));
    } catch (const ShredError& error) {
        throw asOstrevelError(error);
    }
}

QString descriptionOf(const std::exception& error) {
    if (const auto* appError = dynamic_cast<const AppError*>(&error))
        return appError->message();
    return QString::fromUtf8(error.what());
}

using VisiblePath::inQuotes;

using ProgressReport::report;

// Removes the placeholder without overwriting it: it holds nothing of the item. Reached in the folder `objects` holds
// (by its path when it holds none).
void removePlaceholder(const PathObjects& objects) {
    if (FaultPoints::shouldFail(QStringLiteral("shred.placeholder")))
        throw PlatformError::fromErrno(QStringLiteral("Could not remove ") + inQuotes(objects.path()), EIO);
    const int folder = objects.parentFolder();
    const QByteArray name = folder < 0 ? QFile::encodeName(objects.path()) : objects.itemName();
    if (::unlinkat(folder < 0 ? AT_FDCWD : folder, name.constData(), 0) != 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not remove ") + inQuotes(objects.path()), errno);
}

// What stands at a locked item's path is not its placeholder (an object put there since).
OstrevelError notItsPlaceholder(const ProtectedItem& item) {
    return OstrevelError::accessDenied(
        QStringLiteral("Cobaltwren will not shred %1: it is not the placeholder of %2. Move it away, then try again.")
            .arg(inQuotes(item.originalPath), inQuotes(item.originalName)),
        ErrorKind::notItsOwn);
}

// What stands at the item's path is of another kind than the item protected.
OstrevelError notWhatWasProtected(const ProtectedItem& item) {
    return OstrevelError::accessDenied(
        QStringLiteral("Cobaltwren will not shred %1: it is not what was protected as %2. Move it away, then try "
                       "again.")
            .arg(inQuotes(item.originalPath), inQuotes(item.originalName)),
        ErrorKind::notItsOwn);
}

// The bytes of the regular files at `path`, links not followed; 0 for anything that cannot be read.
qint64 bytesAt(const QString& path) {
    struct stat st {};
    if (!PlatformPaths::lstatPath(path, st))
        return 0;
    if (S_ISREG(st.st_mode))
        return qint64(st.st_size);
    if (!S_ISDIR(st.st_mode))
        return 0;
    try {
        return ItemSafety::capture(path, true, QFileInfo(path).fileName()).bytes;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

QCoro::Task<qint64> OstrevelManager::bytesToShred(QList<ProtectedItem> items, QStringList paths) {
    // The work reads the frame's own copies, as every worker here does; they live until it has ended.
    co_return co_await offThread([&] {
        qint64 total = 0;
        for (const ProtectedItem& item : std::as_const(items)) {
            total += bytesAt(item.originalBackupPath);
            if (item.containerPath != item.originalBackupPath)
                total += bytesAt(item.containerPath);
            if (item.isMounted && !isPlaceholder(item.originalPath))
                total += bytesAt(item.originalPath);
        }
        for (const QString& path : std::as_const(paths))
            total += bytesAt(path);
        return total;
    });
}

QCoro::Task<> OstrevelManager::shredProtectedItem(ProtectedItem item, BulkProgress progress) {
    co_await perform(ItemOperation::shred, item.id, std::nullopt, Asker::user, std::move(progress));
}

QCoro::Task<> OstrevelManager::shredProtectedItem(ProtectedItem item, BulkProgress progress, PathObjects shown) {
    // Named first: a temporary made in a co_await's operand may be destroyed twice.
    std::optional<PathObjects> objects = std::move(shown);
    co_await perform(ItemOperation::shred, item.id, std::move(objects), Asker::user, std::move(progress));
}

// What one shred holds from its entry to its end.
struct OstrevelManager::ShredRun {
    ShredRun(ProtectedItem of, PathObjects objects, const BulkProgress& reports)
        : item(std::move(of))
        , shown(std::move(objects))
        , progress(reports) {}

    ProtectedItem item;
    PathObjects shown;
    const BulkProgress& progress;
    bool hasCredentials = false;
    // What this shred has destroyed of the item so far, named should it stop; once it has started to (once any
    // overwrite was written), a stop leaves the item shown as cut short.
    ShredSoFar destroyed;
    bool recorded = false;
    // An earlier shred of it was cut short: its container may be half overwritten or gone, and its secrets too.
    bool again = false;
    bool locked = false;
    // The container this shred overwrites as the item's, by its identity.
    std::optional<ObjectIdentity> shredContainer;

    // What stands at the item's path is looked at and acted on in the folder shown, never by the path again (by the
    // path only when the folder was not there to be shown: a shred cut short, a folder gone).
    DiskState state() const { return diskStateOf(item, shown); }
};

// The shred, in its steps, once let in (the disk decides whether the item is locked; another kind of object at its path
// is refused there): what stands at its path refused when it is not the item's; the item's own authentication; its
// container checked as its own; every tree to overwrite looked at; the shred recorded; the container overwritten; the
// placeholder removed or the plaintext overwritten; a legacy container overwritten; its secrets and its entry gone.
QCoro::Task<bool> OstrevelManager::shredWork(Entered& entered, const BulkProgress& progress) {
    ShredRun run(entered.item, entered.objects, progress);
    run.hasCredentials = !(run.item.isFolder && !run.item.usesContainer());
    try {
        shredRefuseOthers(run);
        if (!co_await shredAuthenticate(run))
            co_return false;
        co_await shredCheckContainer(run);
        co_await shredLookAtTrees(run);
        // From here on bytes of the item go: a crash leaves the record, and the next start shows the item so.
        InFlightRecords::Shreds::write(run.item, run.shredContainer);
        run.recorded = true;
        co_await shredUnlockFirst(run);
        co_await shredContainerData(run);
        co_await shredAtPath(run);
        co_await shredLegacyContainer(run);
        co_await shredForget(run);
    } catch (const std::exception& error) {
        shredFailed(run, error);
    }
    m_masterPasswordManager->resetAuthentication();
    co_return true;
}

void OstrevelManager::reportShredRefused(const BulkProgress& progress, const std::exception& error) {
    report(progress, QStringLiteral("Shredding failed: ") + descriptionOf(error), 0.0);
}

// A locked item whose path was changed meanwhile: what stands there is not the item's, and it is refused before
// anything of the item is destroyed.
void OstrevelManager::shredRefuseOthers(ShredRun& run) {
    run.again = m_shredsCutShort.contains(run.item.id);
    const int index = indexOf(run.item.id);
    run.locked = !(index >= 0 ? m_protectedItems[index].isMounted : run.item.isMounted);
    if (run.locked && run.state() == DiskState::unlocked)
        throw notItsPlaceholder(run.item);
    if (run.state() == DiskState::wrongKind)
        throw notWhatWasProtected(run.item);
}

// The item's own password or finger (not again for a shred cut short); false when its sheet was cancelled.
QCoro::Task<bool> OstrevelManager::shredAuthenticate(ShredRun& run) {
    if (!run.hasCredentials || run.again)
        co_return true;
    report(run.progress, QStringLiteral("Authenticating with item protection..."), 0.05);
    bool cancelled = false;
    co_await authenticateItem(run.item, cancelled, QStringLiteral("Shred"));
    if (cancelled)
        co_return false;
    refuseIfChanged(run.shown, run.item);
    co_return true;
}

// Only the last container this item wrote is overwritten as its own. A shred cut short may have overwritten its head
// already: then the very object that shred started on, as its record names it, and nothing else that came to stand in
// the place since.
QCoro::Task<> OstrevelManager::shredCheckContainer(ShredRun& run) {
    const ProtectedItem& item = run.item;
    if (!item.usesContainer())
        co_return;
    const ContainerRecords records = m_containers;
    const ContainerInPlace place =
        co_await offThread([&] { return ContainerInPlace::look(item.originalBackupPath, item.id, records); });
    const std::optional<ObjectIdentity> started =
        run.again ? InFlightRecords::Shreds::containerOf(item.id) : std::nullopt;
    const bool startedOn = started && place.object && *started == *place.object;
    if (place.kind != ContainerInPlace::Kind::absent && place.kind != ContainerInPlace::Kind::unreadable &&
        !place.isItsLast() && !startedOn)
        throw OstrevelError::accessDenied(containerRefusal(item, place, ItemSteps::ContainerAct::shred),
                                          ErrorKind::notItsOwn);
    run.shredContainer = startedOn ? started : place.object;
}

// Each shred looks at its own tree before writing, but the first would be done before the second looked: every tree
// this item's shred overwrites is looked at now, so a refusal leaves the item whole.
QCoro::Task<> OstrevelManager::shredLookAtTrees(ShredRun& run) {
    const ProtectedItem& item = run.item;
    QStringList targets;
    if (PlatformPaths::existsNoFollow(item.originalBackupPath))
        targets.append(item.originalBackupPath);
    const bool plaintext = !run.locked && run.state() == DiskState::unlocked;
    if (item.containerPath != item.originalBackupPath && PlatformPaths::existsNoFollow(item.containerPath))
        targets.append(item.containerPath);
    for (const QString& target : std::as_const(targets))
        co_await prepareShred(target);
    if (plaintext)
        co_await prepareShred(run.shown);
}

// A locked item is checked for its container before it is overwritten (nothing is decrypted).
QCoro::Task<> OstrevelManager::shredUnlockFirst(ShredRun& run) {
    if (!run.locked || run.again)
        co_return;
    report(run.progress, QStringLiteral("Unlocking item before shredding..."), 0.1);
    co_await unlockItemForShredding(run.item);
    report(run.progress, QStringLiteral("Item unlocked, proceeding with shredding..."), 0.2);
}

// The container overwritten.
QCoro::Task<> OstrevelManager::shredContainerData(ShredRun& run) {
    const ProtectedItem& item = run.item;
    if (!PlatformPaths::existsNoFollow(item.originalBackupPath))
        co_return;
    report(run.progress, QStringLiteral("Shredding protected data: ") + VisiblePath::shown(item.originalName), 0.3);
    const BulkProgress& progress = run.progress;
    co_await shredNamed(item.originalBackupPath, QStringLiteral("its container ") + inQuotes(item.originalBackupPath),
                        run.destroyed,
                        [&progress](const QString& message, double p) { report(progress, message, 0.3 + 0.5 * p); });
}

// The placeholder holds nothing of the item and is removed plainly; the plaintext of an unlocked item is shredded.
// Anything else that came to stand there meanwhile is not the item's and stays.
QCoro::Task<> OstrevelManager::shredAtPath(ShredRun& run) {
    const ProtectedItem& item = run.item;
    switch (run.state()) {
    case DiskState::locked:
        removePlaceholder(run.shown);
        break;
    case DiskState::unlocked:
        if (run.locked)
            throw notItsPlaceholder(item);
        co_await shredNamed(run.shown, QStringLiteral("its plain content ") + inQuotes(item.originalPath),
                            run.destroyed, {});
        break;
    case DiskState::wrongKind:
        throw notWhatWasProtected(item);
    case DiskState::absent:
    case DiskState::unreachable:
        break;
    }
}

// Only a legacy item has a container apart from its data.
QCoro::Task<> OstrevelManager::shredLegacyContainer(ShredRun& run) {
    const ProtectedItem& item = run.item;
    if (!PlatformPaths::existsNoFollow(item.containerPath))
        co_return;
    report(run.progress, QStringLiteral("Shredding container file..."), 0.8);
    co_await shredNamed(item.containerPath, QStringLiteral("its container file ") + inQuotes(item.containerPath),
                        run.destroyed, {});
}

// Its secrets, its entry (the list saved) and its record go.
QCoro::Task<> OstrevelManager::shredForget(ShredRun& run) {
    const ProtectedItem& item = run.item;
    if (run.hasCredentials)
        co_await m_keychain.removeCredentials(item.id);
    removeProtectedItem(item.id);
    saveProtectedItemsOrThrow();
    m_shredsCutShort.remove(item.id);
    m_containers.remove(item.id);
    InFlightRecords::Shreds::remove(item.id);
    report(run.progress, QStringLiteral("Item securely shredded: ") + VisiblePath::shown(item.originalName), 1.0);
}

// Called from the handler of the shred's `error`: an item part of which is gone stays listed as cut short, to be
// shredded again, and the message names what is gone. Always throws.
void OstrevelManager::shredFailed(ShredRun& run, const std::exception& error) {
    const ProtectedItem& item = run.item;
    const ShredSoFar& destroyed = run.destroyed;
    QString message = descriptionOf(error);
    if (run.recorded && !destroyed.isEmpty()) {
        if (indexOf(item.id) >= 0) {
            m_shredsCutShort.insert(item.id);
            updateEntry(item.id, [](ProtectedItem& entry) { entry.shredUnfinished = true; });
        }
        if (!destroyed.destroyed.isEmpty())
            message += QStringLiteral("\nAlready destroyed: ") + destroyed.destroyed.join(QStringLiteral(", ")) +
                       QLatin1Char('.');
        if (!destroyed.overwriting.isEmpty())
            message += QStringLiteral("\nMay already be overwritten: ") +
                       destroyed.overwriting.join(QStringLiteral(", ")) + QLatin1Char('.');
        message += QLatin1Char('\n') + shredUnfinishedText(item.originalName);
    } else if (run.recorded && !m_shredsCutShort.contains(item.id)) {
        InFlightRecords::Shreds::remove(item.id);
    }
    report(run.progress, QStringLiteral("Shredding failed: ") + message, 0.0);
    if (message != descriptionOf(error))
        throw OstrevelError::accessDenied(message);
    throw;
}

QCoro::Task<> OstrevelManager::bulkShredProtectedItems(QList<ProtectedItem> items, BulkProgress progress) {
    // None shown: each item's way in takes the objects at its path, off the GUI thread.
    co_await bulkShredProtectedItems(std::move(items), std::move(progress), {});
}

QCoro::Task<> OstrevelManager::bulkShredProtectedItems(QList<ProtectedItem> items, BulkProgress progress,
                                                       QList<PathObjects> shown) {
    co_await untilSettled();
    const QString purpose = QStringLiteral("shred %1 items").arg(items.size());
    if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel(purpose))
        co_return;
    setIsProcessing(true);
    const DeferredLowering lowerBusyFlag(this, [](OstrevelManager& engine) { engine.setIsProcessing(false); });

    const qsizetype n = items.size();
    qsizetype shredded = 0;
    QStringList errorLines;
    for (qsizetype i = 0; i < n; ++i) {
        const BulkProgress itemProgress = [&progress, i, n](const QString& message, double fraction) {
            report(progress, QStringLiteral("%1 (%2/%3)").arg(message).arg(i + 1).arg(n),
                   double(i) / double(n) + fraction / double(n));
        };
        try {
            // Each item passes the gate again: a shredded item ended the session.
            std::optional<PathObjects> objects;
            if (i < shown.size())
                objects = shown.at(i);
            if (co_await perform(ItemOperation::shred, items[i].id, std::move(objects), Asker::user, itemProgress) ==
                Outcome::done)
                ++shredded;
        } catch (const std::exception& error) {
            errorLines.append(VisiblePath::shown(items[i].originalName) + QStringLiteral(": ") + descriptionOf(error));
        }
    }

    const QString lines = errorLines.join(QLatin1Char('\n'));
    if (!errorLines.isEmpty()) {
        report(progress, QStringLiteral("Completed %1 of %2 items. Errors:\n").arg(shredded).arg(n) + lines, 1.0);
        throw OstrevelError::bulkOperationFailed(QStringLiteral("Some items failed to shred:\n") + lines);
    }
    report(progress, QStringLiteral("Successfully shredded %1 items").arg(shredded), 1.0);
    m_masterPasswordManager->resetAuthentication();
}

QCoro::Task<> OstrevelManager::shredUnprotectedItems(QStringList paths, BulkProgress progress) {
    QList<PathObjects> items;
    for (const QString& path : std::as_const(paths))
        items.append(PathObjects::at(path));
    co_await shredUnprotectedItems(std::move(items), std::move(progress));
}

QCoro::Task<> OstrevelManager::shredUnprotectedItems(QList<PathObjects> items, BulkProgress progress) {
    co_await untilSettled();
    const QString purpose = items.size() == 1 ? QStringLiteral("shred ") + VisiblePath::quoted(items.first().path())
                                              : QStringLiteral("shred %1 items").arg(items.size());
    if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel(purpose))
        co_return;
    setIsProcessing(true);
    const DeferredLowering lowerBusyFlag(this, [](OstrevelManager& engine) { engine.setIsProcessing(false); });

    // Named, not temporaries of the awaited call: GCC 12 destroys such a temporary twice.
    std::function<QCoro::Task<bool>()> gate = [this, purpose] {
        return m_masterPasswordManager->requireAuthenticationOrCancel(purpose);
    };
    std::function<void()> endSession = [this] { m_masterPasswordManager->resetAuthentication(); };
    try {
        co_await OstrevelShredder::shared().bulkShredItems(std::move(items), std::move(progress), std::move(gate),
                                                           std::move(endSession));
    } catch (const ShredError& error) {
        throw asOstrevelError(error);
    }
    m_masterPasswordManager->resetAuthentication();
}
