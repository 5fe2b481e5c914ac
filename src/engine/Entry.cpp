// The one way into an operation on an item (enter()), and the one call every front door makes (perform()).
//
// Every item operation starts with the same steps, in this order, each done once:
//   1. wait for the start-up's settlement (it may still be changing what stands at the item's path);
//   2. look at the item off the GUI thread (a drive that does not answer must not freeze the window): its
//      availability, the container in its place, its state on disk, the objects at its path; an item that cannot
//      be worked on now is refused here, before any password is asked for;
//   3. the master-password gate, for a user's request only (an automatic lock asks nobody; a bulk run passed it once);
//   4. the claim: no other operation on the item, and the item in the state the operation acts on;
//   5. the compare: the objects the user was shown still where the path leads (off the GUI thread), and the path
//      still leading where the app recorded the item (a locked item's placeholder; an unlocked item's placement,
//      for a lock nobody asked for);
//   6. the item's busy flag, lowered once the operation ends, however it ends.
#include "engine/ContainerSeal.h"
#include "engine/ItemSteps.h"
#include "engine/MasterPasswordManager.h"
#include "engine/NestedItems.h"
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/OstrevelManagerClaim.h"
#include "platform/base/Background.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"

#include <QTimer>

#include <optional>
#include <utility>

using namespace ItemSteps;

OstrevelManager::Entered::Entered(OstrevelManager& engine, Claim claim, ProtectedItem entered, PathObjects shown,
                                  std::optional<BusyFlag> flag, bool lowerLater)
    : item(std::move(entered))
    , objects(std::move(shown))
    , m_engine(&engine)
    , m_claim(std::move(claim))
    , m_flag(flag)
    , m_lowerLater(lowerLater) {}

OstrevelManager::Entered::Entered(Entered&& other) noexcept
    : item(std::move(other.item))
    , objects(std::move(other.objects))
    , m_engine(other.m_engine)
    , m_claim(std::move(other.m_claim))
    , m_flag(std::exchange(other.m_flag, std::nullopt))
    , m_lowerLater(other.m_lowerLater) {}

OstrevelManager::Entered::~Entered() {
    if (m_flag && m_engine)
        lowerFlag(*m_engine, item.id, *m_flag, m_lowerLater);
}

void OstrevelManager::Entered::lowerFlag(OstrevelManager& engine, const QString& id, BusyFlag flag, bool later) {
    const auto lower = [id, flag](OstrevelManager& on) {
        if (flag == BusyFlag::item)
            on.setEntryProcessing(id, false);
        else
            on.setIsProcessing(false);
    };
    if (!later) {
        lower(engine);
        return;
    }
    // Once the caller has resumed: it may still read the flag raised.
    QTimer::singleShot(0, &engine, [engine = QPointer<OstrevelManager>(&engine), lower] {
        if (engine)
            lower(*engine);
    });
}

OstrevelManager::EntryLook OstrevelManager::lookAt(const LookInputs& in) {
    EntryLook look;
    look.seen = in.entry;
    look.corrected = in.entry;
    // The look's first touch of the disk: a drive that does not answer holds this thread, never the window's. A failure
    // here reads as a drive out of reach.
    if (FaultPoints::shouldFail(QStringLiteral("entry.look"))) {
        look.availability = Availability::driveAway;
        return look;
    }
    if (!in.shown)
        look.objects = PathObjects::at(in.entry.originalPath);
    if (!in.listed)
        return look;
    look.availability =
        availabilityNow(in.entry, in.shredUnfinished, in.containers, in.drives, in.placedUnder, &look.movedFolder);
    if (look.availability != Availability::available)
        return look;
    // Where its container stands, its folder's drive as it is now is the one to tell a drive away by (a drive mounted
    // anew has another mount id, Documents copied to another drive another device); a former record's object gives
    // the seal it is known by from now on.
    if (in.entry.usesContainer()) {
        const ContainerInPlace found = ContainerInPlace::look(in.entry.originalBackupPath, in.entry.id, in.containers);
        if (found.isItsLast()) {
            ContainerSeal seal = in.containers.value(in.entry.id);
            seal.adopt(found.seal);
            look.learnt = seal;
            look.drive = containerDriveOf(in.entry.originalBackupPath);
        }
    }
    // The disk decides the item's state before anything acts on it, as far as the item's own operations account for
    // what stands at its path.
    look.corrected = in.entry;
    look.correctedChanged = correctFromDisk(look.corrected, in.unlockRecord ? &*in.unlockRecord : nullptr);
    look.disk = diskStateOf(look.corrected);
    return look;
}

QCoro::Task<OstrevelManager::EntryLook> OstrevelManager::lookSteady(const ProtectedItem& item, bool shown) {
    // The list may change while the disk is looked at (a refresh marking the item, another operation ending): a look at
    // an entry that is no longer the listed one is taken again, a few times at most.
    EntryLook look;
    for (int attempt = 0; attempt < 3; ++attempt) {
        look = co_await lookNow(item, shown);
        const int index = indexOf(item.id);
        if (index < 0 || m_claimed.contains(item.id) || m_protectedItems[index] == look.seen)
            break;
    }
    co_return look;
}

QCoro::Task<OstrevelManager::EntryLook> OstrevelManager::lookNow(const ProtectedItem& item, bool shown) {
    LookInputs in;
    const int index = indexOf(item.id);
    in.listed = index >= 0;
    in.entry = in.listed ? m_protectedItems[index] : item;
    in.shown = shown;
    in.shredUnfinished = m_shredsCutShort.contains(item.id);
    in.containers = m_containers;
    in.drives = m_containerDrives;
    in.placedUnder = placedUnder(item.id);
    if (const auto record = m_unlockRecords.constFind(item.id); record != m_unlockRecords.cend())
        in.unlockRecord = *record;
    co_return co_await offThread([&in] { return lookAt(in); });
}

void OstrevelManager::applyLook(const EntryLook& look) {
    const QString& id = look.seen.id;
    const int index = indexOf(id);
    // Unlisted, or held by another operation: the claim says what stands in the way.
    if (index < 0 || m_claimed.contains(id))
        return;
    if (m_protectedItems[index] != look.seen) {
        // Seen before the entry changed: what the look read is not written back, but an item it found out of reach is
        // refused all the same (nothing is done to an item the look could not reach).
        if (look.availability != Availability::available) {
            ProtectedItem entry = m_protectedItems[index];
            entry.movedFolder = look.movedFolder;
            refuseUnavailable(entry, look.availability);
        }
        return;
    }
    const bool unavailable =
        look.availability != Availability::available && look.availability != Availability::folderMoved;
    updateEntry(id, [&](ProtectedItem& stored) {
        stored.isUnavailable = unavailable;
        stored.movedFolder = look.movedFolder;
    });
    if (look.availability != Availability::available) {
        ProtectedItem entry = m_protectedItems[index];
        refuseUnavailable(entry, look.availability);
    }
    if (look.learnt)
        nameContainer(id, *look.learnt, look.drive);
    if (look.correctedChanged) {
        updateEntry(id, [&](ProtectedItem& stored) {
            stored.originalName = look.corrected.originalName;
            stored.originalPath = look.corrected.originalPath;
            stored.isMounted = look.corrected.isMounted;
            stored.mountedPath = look.corrected.mountedPath;
        });
        saveProtectedItems();
    }
}

OstrevelManager::Claim OstrevelManager::claimLooked(ProtectedItem& item, Expect expect, const EntryLook& look) {
    Q_ASSERT(m_settled); // the start-up's disk work may still be changing what stands at the item's path
    const int index = indexOf(item.id);
    const QString name = index >= 0 ? m_protectedItems[index].originalName : item.originalName;
    if (m_claimed.contains(item.id))
        throw refusal(
            QStringLiteral("%1 is busy with another operation. Try again when it has finished.").arg(inQuotes(name)),
            ErrorKind::state);
    if (index < 0)
        return Claim(m_claimed, item.id);
    if (m_shredsCutShort.contains(item.id) && expect != Expect::shred)
        throw refusal(shredUnfinishedText(name), ErrorKind::state);
    const ProtectedItem& entry = m_protectedItems[index];
    const DiskState disk = look.disk;
    if (expect == Expect::toggle)
        expect = entry.isMounted ? Expect::unlocked : Expect::locked;
    if (entry.isMounted && disk == DiskState::wrongKind)
        throw refusal(QStringLiteral("Cobaltwren will not touch %1: what stands there is not the %2 that was "
                                     "protected as %3. Move it away, then try again.")
                          .arg(inQuotes(entry.originalPath), entry.isFolder ? "folder" : "file", inQuotes(name)),
                      ErrorKind::notItsOwn);
    if (expect == Expect::locked && entry.isMounted)
        throw refusal(QStringLiteral("%1 is already unlocked.").arg(inQuotes(name)), ErrorKind::state);
    if (expect == Expect::unlocked && !entry.isMounted) {
        if (disk == DiskState::unlocked || disk == DiskState::wrongKind)
            throw refusal(QStringLiteral("\u201c%1\u201d was changed while it was locked, so Cobaltwren left it as it "
                                         "is. Unlock it to get the protected content back beside it.")
                              .arg(VisiblePath::escaped(name)),
                          ErrorKind::changed);
        throw refusal(QStringLiteral("%1 is already locked.").arg(inQuotes(name)), ErrorKind::state);
    }
    // Only a lock expects an unlocked item: it may not seal an open item inside a folder into the folder's container.
    if (auto nested = NestedItems::operationRefusal(m_protectedItems, entry, expect == Expect::unlocked, m_claimed))
        throw refusal(*nested, ErrorKind::state);
    item = entry;
    return Claim(m_claimed, item.id);
}

QCoro::Task<std::optional<OstrevelManager::Entered>>
OstrevelManager::enter(ProtectedItem item, std::optional<PathObjects> shown, Entry entry) {
    co_await untilSettled();
    // Shown busy from before the gate, when the operation asks for it: lowered on every way out until it is let in.
    std::optional<BusyFlag> raised;
    const auto raise = [&] {
        if (!entry.flag || raised)
            return;
        raised = entry.flag;
        if (*entry.flag == BusyFlag::item)
            setEntryProcessing(item.id, true);
        else
            setIsProcessing(true);
    };
    const auto lowerRaised = [&] {
        if (raised)
            Entered::lowerFlag(*this, item.id, *raised, entry.lowerLater);
        raised.reset();
    };
    if (entry.raiseFirst)
        raise();
    try {
        // 2. The look, off the GUI thread, before any password.
        EntryLook look = co_await lookSteady(item, shown.has_value());
        applyLook(look);
        // 3. The gate.
        if (entry.asker == Asker::user) {
            // Named, not a temporary of the awaited call: GCC 12 destroys such a temporary twice.
            const QString purpose = entry.purpose;
            if (!co_await m_masterPasswordManager->requireAuthenticationOrCancel(purpose)) {
                lowerRaised();
                co_return std::nullopt;
            }
            // The list changed while the question was open (another operation, a refresh): looked at again.
            const int index = indexOf(item.id);
            if (index >= 0 && m_protectedItems[index] != look.seen) {
                look = co_await lookSteady(item, shown.has_value());
                applyLook(look);
            }
        }
        // 4. The claim.
        Claim claimed = claimLooked(item, entry.expect, look);
        // 5. The compare: what a user was shown (the act's first sheet, or the path at the request) is what is acted
        // on, as long as the path still leads to it; the gate's sheet may have been open for a while.
        const bool wasShown = shown.has_value() || entry.asker == Asker::user;
        PathObjects objects = shown ? std::move(*shown) : std::move(look.objects);
        if (wasShown) {
            const QString path = item.originalPath;
            const bool stands =
                co_await offThread([&objects, &path] { return objects.path() == path && objects.standStill(); });
            if (!stands)
                throw OstrevelError::accessDenied(objects.changedText(), ErrorKind::changed);
        }
        std::optional<LockedPlace> lockedPlace;
        if (!item.isMounted && entry.comparePlace)
            lockedPlace = refuseIfNotWhereLocked(item, objects);
        if (item.isMounted && entry.asker == Asker::automatic && objects.parentFolder() >= 0 && objects.itemExists())
            refuseIfPlacementChanged(item, objects);
        // 6. The busy flag.
        raise();
        Entered entered(*this, std::move(claimed), item, std::move(objects), raised, entry.lowerLater);
        entered.lockedPlace = lockedPlace;
        // What an automatic lock acts on is held to where the unlock placed the item, as what a user was shown is.
        entered.wasShown = wasShown || entry.asker == Asker::automatic;
        raised.reset();
        co_return std::optional<Entered>(std::move(entered));
    } catch (...) {
        lowerRaised();
        throw;
    }
}

OstrevelManager::Entry OstrevelManager::entryFor(ItemOperation operation, const ProtectedItem& item, Asker asker) {
    Entry entry;
    entry.asker = asker;
    switch (operation) {
    case ItemOperation::lock:
        entry.expect = Expect::unlocked;
        break;
    case ItemOperation::unlock:
        entry.expect = Expect::locked;
        entry.comparePlace = true;
        break;
    case ItemOperation::toggle:
        // Locked or unlocked as the item stands once it is let in: the question may have been open for a while.
        entry.expect = Expect::toggle;
        entry.comparePlace = true;
        break;
    case ItemOperation::removeProtection:
        entry.flag = BusyFlag::engine;
        entry.comparePlace = true;
        break;
    case ItemOperation::shred:
        // The master password asked for here says what it lets through. The row shows the item busy from the question
        // on, and every way out lowers the flag once the caller has resumed.
        entry.expect = Expect::shred;
        entry.purpose = QStringLiteral("shred ") + VisiblePath::quoted(item.originalName);
        entry.raiseFirst = true;
        entry.lowerLater = true;
        break;
    case ItemOperation::duplicate:
        // The container is read while no other operation changes or shreds it; the engine shows busy meanwhile.
        entry.flag = BusyFlag::engine;
        entry.lowerLater = true;
        entry.comparePlace = true;
        break;
    }
    // A bulk run shows the run busy, not each item.
    if (asker == Asker::bulkRun)
        entry.flag.reset();
    return entry;
}

QCoro::Task<OstrevelManager::Outcome> OstrevelManager::perform(ItemOperation operation, QString id,
                                                               std::optional<PathObjects> shown, Asker asker,
                                                               BulkProgress progress) {
    co_await untilSettled();
    const int index = indexOf(id);
    if (index < 0)
        throw OstrevelError::itemNotFound();
    const ProtectedItem item = m_protectedItems[index];
    // A bulk run was granted access to the path its objects were taken at: an item that left it since is refused (by
    // the entry's compare). Objects a user was shown at a path the item has left since (an unlock that put it beside a
    // changed path) stand for nothing of it: the objects at its path now are taken instead.
    const QString granted = shown ? shown->path() : item.originalPath;
    if (shown && shown->path() != item.originalPath && asker != Asker::bulkRun)
        shown.reset();
    std::optional<Entered> entered;
    try {
        std::optional<Entered> letIn = co_await enter(item, std::move(shown), entryFor(operation, item, asker));
        if (!letIn)
            co_return Outcome::declined;
        entered.emplace(std::move(*letIn));
    } catch (const std::exception& error) {
        if (operation == ItemOperation::shred)
            reportShredRefused(progress, error);
        throw;
    }
    const bool unlocks = operation == ItemOperation::unlock ||
                         (operation == ItemOperation::toggle && !entered->item.isMounted) ||
                         operation == ItemOperation::removeProtection;
    if (asker == Asker::bulkRun && unlocks && entered->item.originalPath != granted)
        throw OstrevelError::accessDenied(QStringLiteral("File access not granted for ") +
                                          VisiblePath::shown(entered->item.originalName));
    switch (operation) {
    case ItemOperation::lock:
        co_await lockWork(*entered, asker);
        break;
    case ItemOperation::unlock:
        co_await unlockWork(*entered, asker);
        break;
    case ItemOperation::toggle:
        if (entered->item.isMounted)
            co_await lockWork(*entered, asker);
        else
            co_await unlockWork(*entered, asker);
        break;
    case ItemOperation::removeProtection:
        co_await removeWork(entered->item, entered->item.originalPath, asker == Asker::bulkRun, &entered->objects);
        break;
    case ItemOperation::shred:
        if (!co_await shredWork(*entered, progress))
            co_return Outcome::declined;
        break;
    case ItemOperation::duplicate:
        co_await duplicateWork(*entered, progress);
        break;
    }
    co_return Outcome::done;
}
