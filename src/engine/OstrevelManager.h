#pragma once

#include "engine/ContainerSeal.h"
#include "engine/KeychainManager.h"
#include "engine/ProtectedItem.h"
#include "engine/RecoveryReport.h"
#include "engine/UnlockRecords.h"
#include "platform/base/AppError.h"
#include "platform/base/OneShot.h"
#include "platform/fs/ItemTree.h"
#include "platform/fs/PathObjects.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class MasterPasswordManager;
class QTimer;
namespace Container {
class StagedPlaintext;
}
namespace InFlightRecords::Removals {
struct Found;
}
namespace ItemSafety {
struct Identity;
}
namespace ItemSteps {
enum class ContainerAct;
}
namespace OpenFileHolders {
class WriteGuard;
}

// The protection engine: the one owner of the list of protected items.
class OstrevelManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ProtectedItem> protectedItems READ protectedItems NOTIFY protectedItemsChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool isSettled READ isSettled NOTIFY settledChanged)

public:
    static constexpr qint64 currentContainerVersion = 2;
    static constexpr const char* itemsKey = "ProtectedItems";
    // Beside the list, saved with it: the container each entry last wrote ({id: {"seal": ..., "folderDevice": ...}},
    // see ContainerSeal), and the device of the folder that held it, so that a start with the drive of Documents away
    // tells a drive that is away from a container that is missing.
    static constexpr const char* containersKey = "ContainerIdentities";

    // Why an item cannot be worked on now. driveAway: the item's folder or its container's is out of reach, or its
    // container is not in its folder and that folder is not on the drive it was (the drive of Documents taken away
    // leaves its bare mount point), or is an empty drive mounted in its place. folderMissing: the folder that holds its
    // container is gone (renamed, removed). containerMissing: that folder is there and the container of a locked item
    // is not in it. notItsContainer: a locked item's container place holds another file (another item's container,
    // say). Its container is known by its seal wherever its folder now lives. The container of an unlocked item missing
    // (or replaced) does not stop it: a lock writes a new one from the plaintext. folderMoved: a folder on the path of
    // an unlocked item was renamed or moved since its unlock (not a drive taken away): it stays unlocked wherever the
    // folder went, and is shown so (ProtectedItem::movedFolder).
    enum class Availability { available, driveAway, folderMissing, containerMissing, notItsContainer, folderMoved };
    Availability availabilityOf(const ProtectedItem& entry) const {
        return availabilityOf(entry, m_containers, m_containerDrives);
    }
    // What the user is told of an item that is not available: "“notes.txt” is on a drive that is not available.",
    // "“notes.txt” is not available: the folder “~/Documents” that holds its container is missing.",
    // "The container of “notes.txt” is missing from Documents: “notes.txt.secured” is no longer there.", that the
    // file in its place is not its container, or that its folder was moved (movedFolderText()).
    static QString unavailableText(const ProtectedItem& entry, Availability availability);
    // "“notes.txt” stays unlocked: its folder “/home/me/work” was renamed or moved since it was unlocked, ..."
    static QString movedFolderText(const ProtectedItem& entry);
    // The kind whose advice goes with that text: bring the drive or the folder back, the container, or what is not the
    // item's own out of the way.
    static ErrorKind adviceKindOf(Availability availability);

    static OstrevelManager& shared();
    // Whether shared() has created the engine, without creating it.
    static bool isCreated();
    ~OstrevelManager() override;

    const QList<ProtectedItem>& protectedItems() const { return m_protectedItems; }
    bool isProcessing() const { return m_isProcessing; }
    // The list is shown as stored from the start; the disk work of the start-up (migrations, clean-up, the state
    // of each item taken from the disk) runs on a worker, and every item operation waits until it is done.
    bool isSettled() const { return m_settled; }

    // Settings read at each use, so a change in the settings window applies at the next operation.
    bool enableTouchID() const;
    bool enableiCloudBackup() const;

    // Writes both copies of the list and flushes them. Returns an empty string on success, else the reason;
    // the list in memory stays and the next save writes it again.
    QString saveProtectedItems();
    // saveProtectedItems(), throwing "Could not save the list of protected items: <reason>" on failure.
    void saveProtectedItemsOrThrow();
    void removeProtectedItem(const QString& id);
    // Looks again at every item, off the GUI thread (a drive gone away may not answer): one whose drive went away, or
    // a locked one whose container is gone, is shown unavailable; one whose drive or container is back is shown as
    // the disk has it. One change of the list (rows and counts together); an item an operation holds is left to it.
    // Runs by itself every few seconds while items are listed; the application also calls it when it comes to the
    // front. Ends once a look that started after the call has been applied.
    QCoro::Task<> refreshAvailability();
    static constexpr std::chrono::milliseconds availabilityInterval{3000};
    // Refuses an item that cannot be worked on now (its drive away, its container gone), and shows it unavailable:
    // called before the user is asked for any password. Looked at off the GUI thread; nothing for an unlisted item.
    QCoro::Task<> refuseIfUnavailable(ProtectedItem item);

    // Who asks for an operation on an item. A user at a front door passes the master-password gate; nobody asks for an
    // automatic lock (locking reveals nothing, and nobody answers a dialog at an idle or sleeping machine); an item of
    // a bulk run has passed the run's gate and access request.
    enum class Asker { user, automatic, bulkRun };
    // The operations a front door asks for on one item; `toggle` locks an unlocked item and unlocks a locked one.
    enum class ItemOperation { lock, unlock, toggle, removeProtection, shred, duplicate };
    // Whether the operation went ahead, or was declined: at the master-password gate, or (a shred) at the item's own
    // password or fingerprint.
    enum class Outcome { done, declined };
    // Progress reports of a long operation (message, fraction from 0 to 1).
    using BulkProgress = std::function<void(const QString& message, double fraction)>;
    // The one way every front door (rows, Item Details, the tray, links, file-manager requests, the shred sheet, the
    // duplicate, bulk runs, the automatic lock, Lock and Quit) asks for an operation on a listed item: the item `id` as
    // the list holds it when it is let in; `shown`, the objects at its path when the user was asked (the act's first
    // sheet), else those at its path then. An item of a bulk run (Asker::bulkRun) is acted on only at the path the run
    // was granted access to, that of `shown`. `progress` hears a shred's and a duplicate's steps. Failures are thrown;
    // an item that is no longer listed is itemNotFound.
    QCoro::Task<Outcome> perform(ItemOperation operation, QString id, std::optional<PathObjects> shown = {},
                                 Asker asker = Asker::user, BulkProgress progress = {});

    const KeychainManager& keychain() const { return m_keychain; }
    MasterPasswordManager& masterPasswordManager() const { return *m_masterPasswordManager; }

    // Access to an item the engine is about to read or change. Returns the path to use; throws itemNotFound
    // when its folder is gone and accessDenied when this user may not read and write it.
    QString requestFileAccess(const QString& path) const;
    // Every requested item that may be read and written, in request order (the others are left out).
    QStringList requestBulkFileAccess(const QStringList& paths) const;

    // The fingerprint check, then the item's Touch ID gate key (returned, and dropped by every caller).
    QCoro::Task<QString> authenticateWithTouchID(QString itemId);
    // Asks for the item's password in the password sheet, whose button names `action` ("Unlock" when empty): true
    // when it matches, false when cancelled.
    QCoro::Task<bool> requestPasswordAuthentication(ProtectedItem item, QString action = {});

    // Protects the file or folder at `path` (behind the master-password gate). An empty password with
    // `useTouchID` makes the engine generate the container password.
    QCoro::Task<> protectItem(QString path, QString password, bool useTouchID);
    // The same for the item `shown` names as the user was shown it: refused with shown.changedText() when other
    // objects stand at its path once the master password is answered.
    QCoro::Task<> protectItem(PathObjects shown, QString password, bool useTouchID);
    // The body, once access is granted: no gate, no busy flag, no end of the session.
    QCoro::Task<> protectItemWithAccessibleURL(QString path, QString password, bool useTouchID);
    // A user's unlock, lock and removal of protection of the listed item `item.id`: perform() with that operation.
    // `shown` (the objects at its path when asked) is compared again after the master password and after the item's
    // own password or fingerprint, and its plaintext or placeholder placed through the folder `shown` holds; refused
    // with shown.changedText() when they differ. Without `shown`, the objects at the item's path when let in.
    QCoro::Task<> unlockItem(ProtectedItem item, PathObjects shown);
    QCoro::Task<> unlockItem(ProtectedItem item);
    QCoro::Task<> lockItem(ProtectedItem item, PathObjects shown);
    QCoro::Task<> lockItem(ProtectedItem item);
    QCoro::Task<> removeProtection(ProtectedItem item, PathObjects shown);
    QCoro::Task<> removeProtection(ProtectedItem item);
    // Checks that a locked item's container is there before a shred overwrites it; decrypts and marks nothing.
    QCoro::Task<> unlockItemForShredding(ProtectedItem item);
    // The automatic backups of a newly protected item.
    QCoro::Task<> performAutoBackup(QString id);
    // The backup of the whole list after a bulk protect in which every item was protected.
    QCoro::Task<> performBulkAutoBackup();

    // Recovery backups, sealed under the master password: one file per item in the synced folder, a new upload per
    // backup on Google Drive. The runs for all items stop at the first failure and pass it on.
    // Whether the synced folder chosen by the user can take backups now.
    bool isiCloudAvailable() const;
    QCoro::Task<> backupToiCloud(QString itemId);
    QCoro::Task<> backupToGoogleDrive(QString itemId);
    QCoro::Task<> backupAllToiCloud();
    QCoro::Task<> backupAllToGoogleDrive();
    // The ids of those items that have a recovery backup in the synced folder (looked at there), and on Google
    // Drive (its list, asked for only while signed in; a list that cannot be had counts none).
    QSet<QString> itemsBackedUpInSyncedFolder(const QList<ProtectedItem>& items) const;
    // The folder of the synced folder that its backups go to ("<synced folder>/Documents/CobaltWrenBackups", whether
    // or not it exists yet), and the backup of one item there ("<folder>/<item id>.backup"); empty while no synced
    // folder can be used.
    QString syncedBackupFolder() const;
    QString syncedFolderBackupPath(const QString& itemId) const;
    // Whether that folder holds a backup: a regular file (not a link) whose name ends in ".backup".
    bool hasBackupsInSyncedFolder() const;
    QCoro::Task<QSet<QString>> itemsBackedUpOnGoogleDrive(QList<ProtectedItem> items);
    // Recovery of every backup into a folder the user chooses. Nothing there is overwritten; one backup's failure
    // does not stop the others. A backup that cannot be opened with the password is copied unchanged and reported as
    // such; a run that recovers no file fails with bulkOperationFailed and the report's summary.
    QCoro::Task<RecoveryReport> recoverFromiCloud(QString masterPassword);
    QCoro::Task<RecoveryReport> recoverFromGoogleDrive(QString masterPassword);

    // Bulk operations: one gate, one access request, a report (message, fraction from 0 to 1) before each item and
    // a final one, and one bulkOperationFailed error listing every item that failed. Items are handled in order.
    // `shown`: each item's objects as the user was shown them (one for each item, in order), compared after every
    // answer and acted on through the folder they hold; an item whose path no longer leads to them is refused. Without
    // it, the objects at the items' paths when called.
    QCoro::Task<> bulkProtectItems(QList<PathObjects> shown, QString password, bool useTouchID, BulkProgress progress);
    QCoro::Task<> bulkProtectItems(QStringList paths, QString password, bool useTouchID, BulkProgress progress);
    QCoro::Task<> bulkUnlockItems(QList<ProtectedItem> items, BulkProgress progress, QList<PathObjects> shown);
    QCoro::Task<> bulkUnlockItems(QList<ProtectedItem> items, BulkProgress progress);
    QCoro::Task<> bulkLockItems(QList<ProtectedItem> items, BulkProgress progress, QList<PathObjects> shown);
    QCoro::Task<> bulkLockItems(QList<ProtectedItem> items, BulkProgress progress);
    QCoro::Task<> bulkRemoveProtection(QList<ProtectedItem> items, BulkProgress progress, QList<PathObjects> shown);
    QCoro::Task<> bulkRemoveProtection(QList<ProtectedItem> items, BulkProgress progress);
    // In a bulk unlock, the passwords that opened items are tried first on the next items (kept for the run only);
    // a cancelled password sheet asks "Stop unlocking the other items?": Stop ends the run, Skip This Item goes on.
    // Asks the bulk run under way to stop once the item in hand is done. The run then ends with a bulkOperationFailed
    // error that says how many items were done ("Unlocked 1 of 2 items; the rest were left as they were."), as does a
    // run in which items were skipped ("Unlocked 38 of 40 items; 2 were skipped.").
    void requestBulkStop() { m_bulkStopRequested = true; }
    // Whether a stop was asked for the run under way, or for the last one once it has ended.
    bool isBulkStopRequested() const { return m_bulkStopRequested; }

    // Shreds: the item's data is overwritten, the item leaves the list and its keychain entries go. Each item passes
    // the master-password gate itself (perform() with ItemOperation::shred) and ends the session on success; a failure
    // is reported at 0.0 and rethrown. `shown`: the objects at the item's path when the user was asked, compared after
    // every answer (the master password, the item's password or finger); its plaintext or placeholder is reached
    // through the folder it holds. Without it, the objects at the path when let in.
    QCoro::Task<> shredProtectedItem(ProtectedItem item, BulkProgress progress, PathObjects shown);
    QCoro::Task<> shredProtectedItem(ProtectedItem item, BulkProgress progress);
    // One item after the other, each behind its own gate; one bulkOperationFailed error listing the failures.
    // `shown` as above, one for each item, in order.
    QCoro::Task<> bulkShredProtectedItems(QList<ProtectedItem> items, BulkProgress progress, QList<PathObjects> shown);
    QCoro::Task<> bulkShredProtectedItems(QList<ProtectedItem> items, BulkProgress progress);
    // Plain files and folders, through the shredder's bulk run: each item as it was shown to the user, compared again
    // after every answer to the gate and reached through the folder it holds.
    QCoro::Task<> shredUnprotectedItems(QList<PathObjects> items, BulkProgress progress);
    // The items at `paths` as they stand when the shred is asked for.
    QCoro::Task<> shredUnprotectedItems(QStringList paths, BulkProgress progress);
    // About how many bytes a shred of these would overwrite (the protected items' containers and unlocked content,
    // the paths' regular files), counted off the GUI thread since a tree may be large. What cannot be read counts
    // nothing.
    static QCoro::Task<qint64> bytesToShred(QList<ProtectedItem> items, QStringList paths);

    // A new protected item from the content of `item`, beside it under the first free copy name, with the item's
    // password (a Touch ID item gets a password of its own). Asks the master-password gate and the item's own
    // authentication first; either cancelled ends it silently with nothing written. The plaintext copy lives only
    // until protect replaces it: a failure shreds it.
    // `shown`: the objects at the item's path when the user asked, compared after the master password and the item's
    // own authentication; without it, those at the path when let in. perform() with ItemOperation::duplicate.
    QCoro::Task<> duplicateAsEncryptedCopy(ProtectedItem item, BulkProgress progress, PathObjects shown);
    QCoro::Task<> duplicateAsEncryptedCopy(ProtectedItem item, BulkProgress progress);
    // The copy's name for the candidate-th try: "<base> Copy<.ext>", then "<base> Copy 2<.ext>", ...
    static QString copyName(const QString& originalName, int candidate);

    // The placeholder test: a regular file (not followed through a link) holding exactly a placeholder text, the
    // current one or the one earlier versions wrote.
    static bool isPlaceholder(const QString& path);

    // Whether `path` may be offered for protection; when not, `errorMessage` says why. No side effect.
    struct Eligibility {
        bool canProtect = false;
        std::optional<QString> errorMessage;
    };
    Eligibility canProtectItem(const QString& path) const;
    // Why protect refuses the item at `path` before writing anything (links, special files, other hard links,
    // the app's own folders, the keyring, protected items and containers, a protect of the same path under way),
    // or nothing. A missing item is left to the caller.
    std::optional<QString> protectionRefusal(const QString& path) const;

    // A protect under way, for the views: its item, and how far the sealing has come (bytes over size; a folder's
    // size is that of its files, known once it has been looked at, 0 before). A folder also counts its entries
    // archived over those its walk found (0 for a file, and before the walk): a tree of many small or empty files
    // moves by these, not by its bytes.
    struct ProtectProgress {
        QString path;
        QString name;
        qint64 done = 0;
        qint64 total = 0;
        qint64 entriesDone = 0;
        qint64 entriesTotal = 0;
    };
    QList<ProtectProgress> protectsInProgress() const { return m_protectsInProgress; }

    // Work that outlives the operation that started it (the removal of a freed item's keychain entries), and the
    // start-up's disk work until it is settled.
    bool hasBackgroundWork() const { return m_backgroundRemovals > 0 || !m_settled; }

signals:
    void protectedItemsChanged();
    void isProcessingChanged();
    void backgroundWorkChanged();
    void settledChanged();
    void protectsInProgressChanged();
    // An unlock or a removal of protection found the item's path changed while it was locked, left what stands
    // there alone and put the protected content beside it; `notice` says so, for the user. The same for what else an
    // operation or the start kept or left (an empty `itemId` when it concerns no one item: a list kept aside).
    void restoredBeside(const QString& itemId, const QString& notice);
    // The protect, lock or unlock of the folder at `path` under way: its entries (files, folders, links) archived or
    // restored so far, over those the walk before the work counted; an unlock learns them as it goes (total 0) and
    // reports them all, done and total, at its end. At most about a hundred reports an operation.
    void folderProgress(const QString& path, qint64 done, qint64 total);

protected:
    void setProtectedItems(QList<ProtectedItem> items);
    void setIsProcessing(bool processing);

private:
    OstrevelManager();

    // One bulk run: what it asks for, how each entry is reported and handled, and how it ends.
    struct BulkEntry {
        QString name;    // for the failure line
        QString message; // reported before the body
        QString refusal; // when set, the body is not run and this is the item's accessDenied text
        ErrorKind refusalKind;
        std::function<QCoro::Task<>()> body;
    };
    struct BulkRun {
        BulkProgress progress;
        QString initialMessage; // none when empty
        bool asksForAccess = false;
        QStringList requested;
        bool entriesAreGrants = false; // the loop runs over the granted paths instead of `count` items
        qsizetype count = 0;
        std::function<double(qsizetype index, qsizetype total)> fraction;
        std::function<BulkEntry(qsizetype index, const QStringList& granted)> entry;
        std::function<void()> afterItems; // once every entry has been handled
        QString heading;
        QString doneVerb; // "Unlocked": says how far a stopped run went
        bool backsUp = false;
    };
    QCoro::Task<> runBulk(BulkRun run);
    // How far a bulk run's items went.
    struct BulkTally {
        qsizetype total = 0;
        qsizetype succeeded = 0;
        qsizetype skipped = 0;
        qsizetype handled = 0; // the items taken up, a stopped one not counted
        QStringList failures;
        QList<ErrorKind> failureKinds;
    };
    QCoro::Task<> runBulkItems(const BulkRun& run, const QStringList& granted, BulkTally& tally);
    // Throws the run's collected error when any item failed, was skipped or was left by a stop.
    static void throwIfBulkIncomplete(const BulkRun& run, const BulkTally& tally);
    // How a bulk body that returned ended, beyond success: set by the body, read by the run after it.
    enum class BulkItemEnd { done, skipped, stopped };
    BulkItemEnd m_bulkItemEnd = BulkItemEnd::done;
    // An unlock's authentication: the item's own password or fingerprint; false when its sheet was cancelled. In a bulk
    // run (`inRun`) the run's passwords are tried first, and a cancelled sheet asks whether to stop the run.
    QCoro::Task<bool> unlockAuthenticate(const ProtectedItem& item, bool inRun);
    // The bulk unlock's authentication: true when the item may be opened, false when its password sheet was
    // cancelled. A password typed and accepted joins the run's passwords.
    QCoro::Task<bool> authenticateInBulkUnlock(const ProtectedItem& item);
    // "Stop unlocking the other items?" after the password sheet of `item` was cancelled: true for Stop.
    static QCoro::Task<bool> askToStopUnlocking(ProtectedItem item);
    // The passwords that opened items of the bulk unlock under way (none otherwise); wiped at the run's end.
    QStringList m_bulkUnlockPasswords;
    void forgetBulkUnlockPasswords();
    QCoro::Task<bool> requestPasswordAuthentication(ProtectedItem item, QString action, QString* accepted);
    // `cannot` words what an item whose folder cannot be written cannot be ("“m.txt” cannot be unlocked").
    BulkRun grantedRun(const QList<ProtectedItem>& items, QList<PathObjects> shown, BulkProgress progress,
                       const QString& verb, const QString& heading, ItemOperation operation, const QString& doneVerb,
                       std::function<QString(const ProtectedItem&)> cannot);
    // The protect body. The item's busy entry goes to an in-flight record, and in a single protect (not `bulk`) to
    // the list too; the list is saved as each item is done.
    // The seal, the placeholder swap and the removal go through the item's folder as `shown` (the objects the user
    // was shown at `path`) or, without it, the path as the work starts holds it (see lockWork).
    QCoro::Task<> protectWork(QString path, QString password, bool useTouchID, bool bulk,
                              std::optional<PathObjects> shown = {});
    // The protect's steps, in their order (see Protect.cpp), and what one protect holds throughout.
    struct ProtectRun;
    QCoro::Task<> protectSeal(ProtectRun& run);
    void protectTakeLeases(ProtectRun& run);
    void protectCapture(ProtectRun& run);
    void protectSealContainer(ProtectRun& run);
    void protectNewEntry(ProtectRun& run);
    void protectPersistBusyEntry(const ProtectRun& run);
    void protectSaveBusyEntry(ProtectRun& run);
    QCoro::Task<> protectStoreKeys(const ProtectRun& run);
    QCoro::Task<> protectNameContainer(ProtectRun& run);
    void protectCompare(const ProtectRun& run);
    QByteArray protectSwap(ProtectRun& run);
    QString protectRemoveSwappedOut(ProtectRun& run, const QByteArray& aside);
    QCoro::Task<> protectUndo(ProtectRun& run);
    QCoro::Task<> protectUndoBeforeSwap(ProtectRun& run);
    QCoro::Task<> protectSettleFailure(ProtectRun& run);
    QCoro::Task<> protectSaveProtected(ProtectRun& run);
    void saveAfterBulkProtect();

    // `shred`: any state, and also an item whose earlier shred did not finish. `toggle`: locked or unlocked, as the
    // item stands when it is claimed.
    enum class Expect { locked, unlocked, any, shred, toggle };
    // What stands at an entry's path: the placeholder (locked), the item's kind (unlocked), nothing while its
    // folder exists (absent), nothing reachable (an unmounted disk), or something of the other kind.
    enum class DiskState { locked, unlocked, absent, unreachable, wrongKind };
    static DiskState diskStateOf(const ProtectedItem& entry);
    // The same of the item in the folder `shown` holds (by its path when it holds none).
    static DiskState diskStateOf(const ProtectedItem& entry, const PathObjects& shown);
    // The object `name` in the folder open as `folder` (AT_FDCWD: a path); `folderThere` tells absent from out of
    // reach when nothing stands there.
    static DiskState diskStateIn(int folder, const QByteArray& name, bool isFolder,
                                 const std::function<bool()>& folderThere);
    // Refuses the act (accessDenied, shown.changedText()) when the objects the user was shown no longer stand at the
    // item's path: a folder on it swapped for a link, or the item replaced, while a sheet was up.
    static void refuseIfChanged(const PathObjects& shown, const ProtectedItem& item);
    // The item's folder or its container folder is out of reach (a drive not mounted yet, a folder that cannot be
    // read): nothing may be decided from what seems missing there.
    static bool foldersOutOfReach(const ProtectedItem& entry);
    // The item's own folder is out of reach (an object where a folder of its path should be is not).
    static bool itemFolderOutOfReach(const ProtectedItem& entry);
    // The container's folder, open as `folder`, is on another drive than the one `recorded` for it (the mount point a
    // drive was taken away from), or is an empty drive's root: a drive that is away, for an item whose container is
    // not in it.
    static bool isDriveAway(int folder, const QString& shown, const std::optional<ItemTree::MountRef>& recorded);
    // Out of reach as above, or the container the entry names (`containers`, by item id) is not where the list says
    // and its folder is not on the drive `drives` recorded, or is missing from there while the item is locked: no
    // operation runs on the item.
    static Availability availabilityOf(const ProtectedItem& entry, const QHash<QString, ContainerSeal>& containers,
                                       const QHash<QString, ItemTree::MountRef>& drives);
    bool isUnavailable(const ProtectedItem& entry) const { return availabilityOf(entry) != Availability::available; }
    // What an operation on the entry meets now. Of an item whose shred was cut short only the folders count: its
    // container may be gone already. `placedUnder`: the folders its unlock placed it under (see Placement), which tell
    // a folder moved (its path in `movedFolder`) from a drive that is away.
    static Availability availabilityNow(const ProtectedItem& entry, bool shredUnfinished,
                                        const QHash<QString, ContainerSeal>& containers,
                                        const QHash<QString, ItemTree::MountRef>& drives,
                                        const QList<ObjectIdentity>& placedUnder, QString* movedFolder = nullptr);
    // The folders the entry's unlock placed it under, if it recorded them.
    QList<ObjectIdentity> placedUnder(const QString& id) const;
    // The drive of the folder that holds `containerPath` as it stands now (links followed), if it can be looked at.
    static std::optional<ItemTree::MountRef> containerDriveOf(const QString& containerPath);
    // The entry names the container of `seal`, whose folder is on `drive` now.
    void nameContainer(const QString& id, const ContainerSeal& seal, const std::optional<ItemTree::MountRef>& drive);
    // Where the entry's container stands in its place (known by its seal, or by the former object while only that is
    // recorded), names it by its seal, on the drive its folder is on now.
    void learnContainer(const ProtectedItem& entry);
    // Why `act` will not take `found` (in the item's container place) as the item's: what it is, by the records.
    QString containerRefusal(const ProtectedItem& item, const ContainerInPlace& found,
                             ItemSteps::ContainerAct act) const;
    // Makes the entry's locked/unlocked state say what the disk says; true when it changed. A placeholder means
    // locked. An object of the item's kind means unlocked when the entry says so already, or when `record` (the
    // item's unlock record, if any) names that very object; an object the item's own unlock did not put there
    // leaves a locked entry locked. A recorded object standing beside the path (an unlock that found the path
    // changed) makes the entry follow it there.
    static bool correctFromDisk(ProtectedItem& entry, const UnlockRecords::Record* record);
    // Claims the item for one operation: refuses an item another operation is working on, or whose current
    // list entry is not in the expected state. Released by the returned guard. `item` becomes the current list
    // entry (when listed), so that the operation works on the paths the list holds now, not on an older copy.
    class Claim;
    // What an operation holds once let in (see enter()): the item as the list holds it, the objects it acts on, its
    // claim, and the busy flag it raised, lowered however the operation ends.
    class Entered;
    // Which busy flag an operation raises: the item's own (its row), or the engine's.
    enum class BusyFlag { item, engine };
    // How an operation is let in. `flag`: the busy flag it raises (none for an item of a bulk run, whose run shows
    // busy); `purpose`: what the master password, if asked for, lets through; `raiseFirst`: shown busy from before
    // the gate; `lowerLater`: the flag lowered once the caller has resumed; `comparePlace`: a locked item's path must
    // still lead where it was locked (the operation puts its plaintext there).
    struct Entry {
        Expect expect = Expect::any;
        Asker asker = Asker::user;
        std::optional<BusyFlag> flag = BusyFlag::item;
        QString purpose;
        bool raiseFirst = false;
        bool lowerLater = false;
        bool comparePlace = false;
    };
    // What the entry looks at off the GUI thread, and what it found.
    struct LookInputs {
        ProtectedItem entry;
        bool listed = false;
        bool shown = false;
        bool shredUnfinished = false;
        QHash<QString, ContainerSeal> containers;
        QHash<QString, ItemTree::MountRef> drives;
        QList<ObjectIdentity> placedUnder;
        std::optional<UnlockRecords::Record> unlockRecord;
    };
    struct EntryLook {
        ProtectedItem seen;
        Availability availability = Availability::available;
        QString movedFolder;
        std::optional<ContainerSeal> learnt;
        std::optional<ItemTree::MountRef> drive;
        ProtectedItem corrected;
        bool correctedChanged = false;
        DiskState disk = DiskState::unreachable;
        PathObjects objects; // at the item's path, when none were shown
    };
    static EntryLook lookAt(const LookInputs& in);
    QCoro::Task<EntryLook> lookNow(const ProtectedItem& item, bool shown);
    QCoro::Task<EntryLook> lookSteady(const ProtectedItem& item, bool shown);
    // Shows what the look found (unavailable, moved, the seal of the container in place, the state on disk) and
    // refuses an item that cannot be worked on now.
    void applyLook(const EntryLook& look);
    // The claim on the state the look found; `item` becomes the current list entry.
    Claim claimLooked(ProtectedItem& item, Expect expect, const EntryLook& look);
    // How each operation is let in (see perform()).
    static Entry entryFor(ItemOperation operation, const ProtectedItem& item, Asker asker);
    // The operations' bodies, once let in by perform(). A bulk run's item (Asker::bulkRun) raises no flag of its own,
    // uses the run's access grant, and leaves the session to the run.
    QCoro::Task<> unlockWork(Entered& entered, Asker asker);
    // The one way into an operation on an item: waits for the settlement; looks at the item off the GUI thread once
    // (its availability, the container in its place, its state on disk, the objects at its path) and refuses it
    // before any password when it cannot be worked on now; passes the master-password gate once (a user's request);
    // claims it in the state `entry.expect` asks for; compares the objects shown with the path as it stands (off the
    // GUI thread) and with what the app recorded (where a locked item was locked; where an unlock placed an item that
    // nobody asked to lock). Nullopt when the gate was declined.
    QCoro::Task<std::optional<Entered>> enter(ProtectedItem item, std::optional<PathObjects> shown, Entry entry);
    int indexOf(const QString& id) const;
    // Throws itemNotFound when the item is no longer listed or no longer at its path.
    ProtectedItem backupSource(const QString& itemId) const;
    // Changes the list entry with this id, if any (the work on disk stands either way).
    bool updateEntry(const QString& id, const std::function<void(ProtectedItem&)>& change);
    void setEntryProcessing(const QString& id, bool processing);
    QCoro::Task<> authenticateItem(const ProtectedItem& item, bool& cancelled, QString action = {});
    // Puts the item's plaintext at `destination` over its placeholder, or where nothing stands; when something
    // else stands there it is left alone and the plaintext goes beside it under the first free name. Returns where
    // the plaintext now stands. The object placed is recorded durably before it takes its place.
    // With `shown`, the plaintext goes to the folder it holds, whatever `destination`'s folders lead to by now.
    // A step that fails once the object is recorded (it may stand in its place, its folder not saved) settles the item
    // from the disk: when the plaintext stands in place (or beside), that is returned and the failure is handed back
    // in `failedStep`; otherwise the failure is thrown, the item as it was.
    QCoro::Task<QString> restorePlaintext(const ProtectedItem& item, const QString& destination,
                                          const PathObjects* shown, std::exception_ptr& failedStep);
    // The placement's steps, in their order (see Unlock.cpp), and what one placement holds throughout.
    struct UnlockPlacing;
    QCoro::Task<> unlockFromContainer(UnlockPlacing& run);
    QCoro::Task<> unlockFromCopy(UnlockPlacing& run);
    ContainerInPlace unlockOpenContainer(const UnlockPlacing& run, const QString& containerPath,
                                         const ContainerRecords& records, const QHash<QString, QString>& owners);
    void unlockStage(const UnlockPlacing& run, const ContainerInPlace& container, const QString& containerPath,
                     const QString& password, std::optional<Container::StagedPlaintext>& staged);
    QString unlockPlace(UnlockPlacing& run, int from, const QByteArray& source, const QString& shownSource);
    void unlockWriteRecord(UnlockPlacing& run, int from, const QByteArray& source, const QString& shownSource,
                           const QString& at);
    QString unlockPlaceRecorded(UnlockPlacing& run, int from, const QByteArray& source, const QString& shownSource);
    static void notePlacement(UnlockPlacing& run, const QString& placed);
    QCoro::Task<> unlockSettleFailure(UnlockPlacing& run);
    // Saves the list once an unlock has recorded the item unlocked; a failure of the save, or of a step after the
    // plaintext stood in place (`failedStep`), is reported as such: the item was unlocked.
    void saveUnlocked(const ProtectedItem& item, const std::exception_ptr& failedStep);
    // Records the item unlocked where restorePlaintext() put it (following it to a new path); false when unlisted.
    bool recordUnlocked(const ProtectedItem& item, const QString& granted, const QString& placed);
    // The container an unlock or a removal opened (`opened`, its seal; `kind`, what it was to the item) is the item's
    // from now on; one the item did not write last is said to the user.
    void adoptOpenedContainer(const ProtectedItem& item, const QByteArray& opened, ContainerInPlace::Kind kind,
                              const QString& containerPath);
    // Every listed item's name, by id: what a message says of the item whose container stands elsewhere.
    QHash<QString, QString> ownerNames() const;
    // Tells the user where the content went when an unlock or a removal put it beside a changed path.
    void reportRestoredBeside(const ProtectedItem& item, const QString& destination, const QString& placed);
    // Removes the unlock records the saved list no longer needs (called once the list on disk is the one in memory).
    void dropSpentUnlockRecords();
    // The seal, the placeholder swap and the removal go through the item's folder as `shown` (or, without it, the
    // path as the work starts) holds it; the item sealed is the one shown, and the path must still lead to it at each
    // compare.
    QCoro::Task<> lockWork(Entered& entered, Asker asker);
    // The lock's steps, in their order (see Lock.cpp): what one lock holds throughout, and what its seal into the
    // container holds.
    struct LockRun;
    struct LockSealing;
    QCoro::Task<bool> lockLookAtPath(const LockRun& run);
    QCoro::Task<> lockTakeLeases(LockRun& run);
    QCoro::Task<> lockIntoContainer(LockRun& run);
    void lockCapture(const LockRun& run, LockSealing& sealing);
    void lockSeal(const LockRun& run, LockSealing& sealing);
    void lockSavePending(const LockRun& run, const LockSealing& sealing);
    void lockPlaceContainer(const LockRun& run, LockSealing& sealing);
    QByteArray lockSwap(LockRun& run, LockSealing& sealing);
    QString lockRemoveSwappedOut(LockRun& run, const LockSealing& sealing, const QByteArray& aside);
    void lockAdoptWritten(const LockRun& run, const LockSealing& sealing);
    QCoro::Task<> lockSettleFailure(LockRun& run, LockSealing& sealing);
    QCoro::Task<> lockIntoSecureStorage(LockRun& run);
    void lockSaveLocked(LockRun& run);

    QCoro::Task<> removeWork(const ProtectedItem& item, const QString& destination, bool bulk,
                             const PathObjects* shown = nullptr);
    // Steps 3 to 6 of a removal (see RemoveProtection.cpp); `unlockedHere`: the removal put the plaintext in place.
    void cleanUpAfterRemoval(const ProtectedItem& item, bool unlockedHere);
    // Its steps, in their order (see RemoveProtection.cpp).
    void removalUnnameContainer(const ProtectedItem& item, bool unlockedHere, const ContainerSeal& known);
    bool removalDeleteContainer(const ProtectedItem& item, bool unlockedHere, const ContainerRecords& records,
                                bool named);
    [[noreturn]] void removalContainerStands(const ProtectedItem& item, bool unlockedHere, const ContainerSeal& known,
                                             bool named, const QString& reason, bool unsaved);
    void removalDropEntry(const ProtectedItem& item);
    // The shred's body once let in: true when the item was shredded, false when its own sheet was cancelled.
    QCoro::Task<bool> shredWork(Entered& entered, const BulkProgress& progress);
    // A shred refused before it began: said to `progress` as its failure.
    static void reportShredRefused(const BulkProgress& progress, const std::exception& error);
    // The shred's steps, in their order (see OstrevelManagerShred.cpp), and what one shred holds throughout.
    struct ShredRun;
    void shredRefuseOthers(ShredRun& run);
    QCoro::Task<bool> shredAuthenticate(ShredRun& run);
    QCoro::Task<> shredCheckContainer(ShredRun& run);
    QCoro::Task<> shredLookAtTrees(ShredRun& run);
    QCoro::Task<> shredUnlockFirst(ShredRun& run);
    QCoro::Task<> shredContainerData(ShredRun& run);
    QCoro::Task<> shredAtPath(ShredRun& run);
    QCoro::Task<> shredLegacyContainer(ShredRun& run);
    QCoro::Task<> shredForget(ShredRun& run);
    [[noreturn]] void shredFailed(ShredRun& run, const std::exception& error);
    // The duplicate's steps, in their order (see OstrevelManagerDuplicate.cpp), and what one duplicate holds.
    struct DuplicateRun;
    QCoro::Task<> duplicateWork(Entered& entered, const BulkProgress& progress);
    QCoro::Task<> duplicateLookAtPlace(DuplicateRun& run);
    QCoro::Task<> duplicateFromContainer(DuplicateRun& run);
    QCoro::Task<> duplicateFromCopy(DuplicateRun& run);
    QCoro::Task<bool> duplicateProtectCopy(DuplicateRun& run);
    QCoro::Task<> duplicateFailed(DuplicateRun& run, std::exception_ptr failure);
    void forgetCredentials(const QString& id);

    // What the start-up's disk work starts from and gives back. It runs on a worker thread: plain data only, and
    // no step touches the engine's state (they are static).
    struct Settlement {
        QList<ProtectedItem> items;
        bool listLoaded = false; // a stored list was decoded: the path migration and the clean-up apply to it
        QString legacyFolder;
        QString storageFolder;
        QString documentsFolder;
        bool hasApplicationSupport = true;
        // False when the old temporary storage folder exists but is not safely ours: nothing is moved from it,
        // so no stored path may be pointed at the new folder either.
        bool legacyFolderTrusted = true;
        bool changed = false; // the list differs from the stored one: it is saved once
        // Folders of items dropped at start-up, swept with the listed items' folders.
        QSet<QString> sweptFolders;
        // Items whose keychain entries go; keychain jobs run on the GUI thread.
        QStringList forgottenIds;
        QString inFlightFolder;
        // Items taken from in-flight records (not in the list the views were shown), and the records that may go
        // once the settled list is saved.
        QSet<QString> adoptedIds;
        QStringList settledRecordIds;
        // The objects the busy items' protects sealed, as their in-flight records name them.
        QHash<QString, ObjectIdentity> sealedObjects;
        // The evidence of what the items' own unlocks put in place: the unlock records, and the folders the
        // start-up put back from where a cut-short lock had moved them.
        QString unlockFolder;
        QHash<QString, UnlockRecords::Record> unlockRecords;
        // The containers the entries name, by item id: as stored, then as found where the list says; and the drives
        // of their folders (the device as stored, the mount as found).
        QHash<QString, ContainerSeal> containers;
        QHash<QString, ItemTree::MountRef> containerDrives;
        // The folders each unlocked item's unlock placed it under (Placement::folders), by item id.
        QHash<QString, QList<ObjectIdentity>> placedUnder;
        // The records of shreds under way, and the listed items whose shred they say did not finish.
        QString shredFolder;
        QStringList shredRecordIds;
        QSet<QString> shredsCutShort;
        // The records of removals of swapped-out objects under way.
        QString removalFolder;
        // What was kept beside items, each to be told to the user once: what changed in an object whose removal was
        // cut short, or all of it when nothing in it could be told sealed, or a changed copy swapped out for the
        // placeholder.
        enum class KeptWhat { changesOfACutShortRemoval, wholeCutShortRemoval, changedCopy };
        struct Kept {
            QString id;   // the item's; empty when it is not listed
            QString path; // the item's path
            QString kept; // where it was kept
            KeptWhat what = KeptWhat::changedCopy;
        };
        QList<Kept> keptBeside;
        // The items whose protect was cut short (busy in the list or an in-flight record): what was kept beside them is
        // told as kept by a protect.
        QSet<QString> protectsCutShort;
        // Set when one item alone is settled (an operation's, right after one of its steps failed) while other
        // operations may run: only that item's own objects are looked at; nothing else is swept, and no record of
        // another item is touched. With it, the operation's evidence: what its seal read of the item, and its leases
        // on the item's files.
        QString onlyId;
        const ItemSafety::Identity* sealedIdentity = nullptr;
        OpenFileHolders::WriteGuard* leases = nullptr;
        // The settled items' own objects left under hidden names (neither put back nor removed), for the report.
        QStringList leftBehind;
    };
    // The start: every item, every leftover.
    static Settlement settle(Settlement settlement);
    // One item now (`onlyId`): the start's steps for that item alone.
    static Settlement settleItem(Settlement settlement);
    // What settling one item now left: its entry as the disk has it (none once its protect was undone), what was
    // kept beside it, and its objects left under hidden names.
    struct ItemSettled {
        std::optional<ProtectedItem> entry;
        QList<Settlement::Kept> keptBeside;
        QStringList leftBehind;
        // False when the disk could not be looked at: the entry is as it was, for the next start to settle.
        bool complete = true;
    };
    // Settles the item an operation holds after one of its steps failed, as a start would after a stop there, and
    // applies the outcome to the list in memory (not saved). `sealedObject`, `sealed` and `leases`: what the operation
    // knows of the object it sealed. The keychain entries of an undone protect are removed before it returns.
    QCoro::Task<ItemSettled> settleItemNow(ProtectedItem item, std::optional<ObjectIdentity> sealedObject = {},
                                           const ItemSafety::Identity* sealed = nullptr,
                                           OpenFileHolders::WriteGuard* leases = nullptr);
    static void migrateBackupFiles(Settlement& settlement);
    static void migrateBackupPaths(Settlement& settlement);
    static void adoptInFlightRecords(Settlement& settlement);
    static void cleanupMissingFiles(Settlement& settlement);
    static void restoreMovedAsideFolders(Settlement& settlement);
    static void settleInterruptedOperations(Settlement& settlement);
    static void recordContainersFound(Settlement& settlement);
    static void settleFromDisk(Settlement& settlement);
    static void removeLeftovers(Settlement& settlement);
    // The steps of removeLeftovers (see Settlement.cpp), and what its sweep holds.
    struct LeftoverSweep;
    static void sweepLeftoversIn(LeftoverSweep& sweep, const QSet<QString>& folders);
    static void settleMovedAside(Settlement& settlement, const ProtectedItem& item, LeftoverSweep& sweep);
    static void settleAside(Settlement& settlement, const ProtectedItem& item, const QString& aside);
    static void keepAsideBeside(Settlement& settlement, const ProtectedItem& item, const QString& aside);
    static void dropSpentRemovalRecords(LeftoverSweep& sweep);
    // Finishes the removal of `object`, swapped out and found to be what was sealed, that a crash cut short: by its
    // record among `removals`, as the removal would have gone on.
    static void settleCutShortRemoval(Settlement& settlement, const QString& object,
                                      const InFlightRecords::Removals::Found& removals);
    QCoro::Task<> runSettlement(Settlement start);
    // The settled list and its records taken up by the engine: what was removed meanwhile stays removed.
    void applySettlement(Settlement& settled);
    // Tells the user once of each object the start kept beside an item.
    void tellKeptBeside(const Settlement& settled);
    // Awaited first by every operation that claims items or changes the disk.
    QCoro::Task<> untilSettled();

    // The backup folder in the synced folder, created when missing.
    QString getiCloudBackupDirectory() const;

    bool loadProtectedItems();
    static QHash<QString, ContainerSeal> loadContainerSeals(const QList<ProtectedItem>& items,
                                                            QHash<QString, ItemTree::MountRef>& drives);
    // Keeps `bytes` in the data folder under `nameForm` (its %1 a time stamp), durably; returns the path, or nothing
    // when it could not be kept.
    static QString keepAside(const QByteArray& bytes, const QString& nameForm);
    // A mark in the data folder that this app saved a list in the settings file: a file found without one is not a
    // first start, and is kept aside before a save writes over it.
    static QString listSavedMarkPath();
    void markListSaved();
    bool m_listSavedMarked = false;
    // A stored list that could not be read, or is missing from a file that held one, was kept aside: what the user is
    // told once the start has settled.
    QString m_listNotice;

    KeychainManager m_keychain;
    MasterPasswordManager* m_masterPasswordManager = nullptr;
    QList<ProtectedItem> m_protectedItems;
    bool m_isProcessing = false;
    bool m_bulkStopRequested = false;
    bool m_settled = false;
    QCoro::Task<> m_settlement;
    // Runs refreshAvailability() while items are listed; stopped otherwise.
    QTimer* m_availabilityTimer = nullptr;
    // The look under way, one at a time: a drive that does not answer holds one worker, not one per tick. Each look
    // settles once (a signal emitted by two looks in a row could reach a waiter the first one already resumed).
    std::optional<OneShot<bool>> m_availabilityLook;
    void followAvailability();
    // Set when an undecodable stored list could not be kept aside: saving would destroy its only copy.
    QString m_saveBlockedReason;
    // Items an operation is working on (in memory only: a restart ends every operation).
    QSet<QString> m_claimed;
    // Paths a protect is working on, from its first check: a second protect of the same path is refused.
    QSet<QString> m_protectingPaths;
    int m_backgroundRemovals = 0;
    QList<ProtectProgress> m_protectsInProgress;
    void setProtectProgress(const QString& path, qint64 done, qint64 total);
    // The entry count of the protect of the folder at `path`, if one is shown; starts nothing.
    void setProtectEntries(const QString& path, qint64 done, qint64 total);
    void endProtectProgress(const QString& path);
    // A reporter of folderProgress for the thread that archives or restores the folder at `path`, paced for the views
    // (see ProgressPacer); the total may grow with the reports (an unlock learns it at the archive's end).
    std::function<void(qint64 done, qint64 total)> pacedFolderProgress(const QString& path);
    // The same for a folder whose number of entries is known.
    std::function<void(qint64 entries)> folderProgressReporter(const QString& path, qint64 total);
    // Items whose protect has not finished; only these are stored as busy, so that a restart can settle them.
    QSet<QString> m_protecting;
    // Items of protects with an in-flight record on disk; a record goes once a saved list holds its item done.
    QSet<QString> m_inFlightRecords;
    // Unlock records on disk, by item id, and the items whose unlock is placing their plaintext (their record is
    // needed until the unlock has recorded its outcome).
    QHash<QString, UnlockRecords::Record> m_unlockRecords;
    QSet<QString> m_unlocking;
    // The container each item's entry names, by its seal: written last by the item (or, for a list saved before seals
    // were kept, found at start). Nothing but that container is opened, written over or deleted as the item's. Saved
    // with the list (containersKey).
    QHash<QString, ContainerSeal> m_containers;
    // Where each unlocked item's unlock placed its plaintext: each folder from the root down to the one it was placed
    // in, and for a folder item the folder placed. A lock no user asked for (the automatic lock, Lock and Quit) acts
    // only while the item's path still leads there. Saved with the list (containersKey, as "placedUnder" and
    // "placedFolder").
    struct Placement {
        QList<ObjectIdentity> folders;
        std::optional<ObjectIdentity> folderItem;
    };
    QHash<QString, Placement> m_placements;
    static QHash<QString, Placement> loadPlacements();
    // Where each locked item's placeholder stands, as its protect or its last lock put it there: each folder from the
    // root down to the one that holds it, the placeholder itself, and the mode it was given (the item's). Its unlock,
    // removal and duplicate act only while the item's path still leads to those folders; the plaintext goes over that
    // placeholder only (anything else at the path stays, the plaintext beside it) and takes that mode. Saved with the
    // list (containersKey, as "lockedUnder", "placeholder" and "mode").
    struct LockedPlace {
        QList<ObjectIdentity> folders;
        ObjectIdentity placeholder;
        mode_t mode = 0600;
        // False where a folder item's unlock put back a folder on the way, with a placeholder of its own in it (see
        // refuseIfNotWhereLocked()); not saved.
        bool placeholderKnown = true;
    };
    QHash<QString, LockedPlace> m_lockedPlaces;
    static QHash<QString, LockedPlace> loadLockedPlaces();
    // Where the placeholder now standing at `held`'s path (put there by this protect or lock) stands; nullopt when what
    // stands there is not a placeholder.
    static std::optional<LockedPlace> lockedPlaceIn(const PathObjects& held);
    // Refuses an unlock, a removal or a duplicate of a locked item when `now` (its path as it stands) no longer leads
    // to the folders its placeholder was put in. Returns where it was locked, as far as it still holds (nullopt when
    // nothing was recorded).
    std::optional<LockedPlace> refuseIfNotWhereLocked(const ProtectedItem& item, const PathObjects& now) const;
    // Refuses to place plaintext of the item under the folder open as `folder` (shown as `folderPath`) when another
    // user could change it or a folder above it.
    static void refuseIfOthersCanChange(int folder, const QString& folderPath, const ProtectedItem& item);
    // Whether `name` in the folder open as `folder` is the item's own placeholder: the one its protect or last lock put
    // there, as recorded; with nothing recorded (an earlier version's lock), any placeholder of this user.
    static bool isItsPlaceholder(int folder, const QByteArray& name, const std::optional<LockedPlace>& place);
    // The mode a file item's plaintext takes when it comes back: the one recorded, else that of its own placeholder.
    static mode_t plaintextMode(int folder, const QByteArray& name, const std::optional<LockedPlace>& place);
    // Refuses (PlacementChangedError) a lock no user asked for when `now` (the item's path as it stands) no longer
    // leads to where the item's unlock placed its plaintext.
    void refuseIfPlacementChanged(const ProtectedItem& item, const PathObjects& now) const;
    // The drive of the folder of each container named: its device, stored with the stamp (as "folderDevice"), and its
    // mount, taken in this run only where the container was seen (the kernel gives mount ids out anew at each boot).
    QHash<QString, ItemTree::MountRef> m_containerDrives;
    // Items whose shred was cut short: refused by every operation but another shred.
    QSet<QString> m_shredsCutShort;
    // The text every other operation on such an item gives.
    static QString shredUnfinishedText(const QString& name);
};
