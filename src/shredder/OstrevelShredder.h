#pragma once

#include "platform/fs/PathObjects.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

struct ShredPlan;

// The secure shredder: overwrites every regular file of an item three times (0x00, 0xFF, one random byte), forces
// each pass to the device, renames the file to a random name and removes it. Links are never followed: a link is
// removed alone and its target is left as it is.
//
// Before the first byte is written the whole item is inspected, and the shred is refused (ShredError::accessDenied,
// naming the entry, or the item and its mount point) when it holds a regular file with other names (hard links), a
// mount point (another file system or a bind mount, which has the same device as the item when it comes from the same
// file system), or a file that belongs to another user or cannot be opened for writing, and when the item itself is a
// mount point. The user's own read-only files and folders are made writable by their owner first. "The user's own"
// means owned by the user the process runs as, for root too: root could open any file for writing, but never overwrites
// another user's file here. Everything inside the item is reached through descriptors of its folders, never through a
// path, so a folder swapped for a link while the shred runs cannot lead outside the item.
class OstrevelShredder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShredding READ isShredding NOTIFY isShreddingChanged)
    Q_PROPERTY(double shredProgress READ shredProgress NOTIFY shredProgressChanged)
    Q_PROPERTY(QString currentOperation READ currentOperation NOTIFY currentOperationChanged)

public:
    static constexpr int passes = 3;
    static constexpr qint64 chunkSize = 65536;

    // Called on the GUI thread, in order.
    using ProgressCallback = std::function<void(const QString& message, double fraction)>;

    static OstrevelShredder& shared();

    // What a shred has destroyed so far, kept as it goes: the files whose content is gone for good, because the device
    // took a pass over them (the sync of that pass succeeded) or because they were removed. A file whose overwrite was
    // written but not synced is not counted: the device may still hold its content. After a failure it tells the
    // caller whether anything of the item is lost.
    // `filesWritten` counts every file an overwrite was written over, flushed or not: after a failure, those beyond the
    // destroyed ones may be overwritten in part already.
    struct Tally {
        qint64 filesDestroyed = 0;
        qint64 filesWritten = 0;
    };

    bool isShredding() const { return m_isShredding; }
    double shredProgress() const { return m_shredProgress; }
    const QString& currentOperation() const { return m_currentOperation; }

    // Shreds the item `item` names without asking for anything: reached through the folder it holds, never by its
    // path again, and only while it is the object it names. Throws ShredError::itemNotFound when nothing was there,
    // ShredError::accessDenied with item.changedText() when another object (or none) stands in its place, for
    // anything but a regular file, a folder or a link and for the refusals above, and the PlatformError of a failed
    // file operation; whatever was done before a failure stays done.
    // `tally`, when given, counts what is destroyed as the shred goes.
    QCoro::Task<> shredItemWithoutAuth(PathObjects item, ProgressCallback progress, Tally* tally = nullptr);
    // The item at `path` as it stands now (the app's own files, which nobody was shown).
    QCoro::Task<> shredItemWithoutAuth(QString path, ProgressCallback progress, Tally* tally = nullptr);

    // Inspects and prepares the item `item` names (or the one at `path`) as its shred would (the user's own read-only
    // entries become writable by their owner) and writes no data: throws what the shred would throw before its first
    // byte. For a caller that shreds several items as one and must not start on the first when a later one would be
    // refused.
    QCoro::Task<> prepareShred(PathObjects item);
    QCoro::Task<> prepareShred(QString path);

    // Shreds `items` one after the other. `requireAuthenticationOrCancel` is asked before the list (false ends the
    // run silently) and before each item (false skips it); after each answer the items are compared with what they
    // were shown as. `resetAuthentication` ends the session after each shredded item and at the end of a run without
    // failures. Throws ShredError::bulkOperationFailed listing the items that failed, or, before the first item, the
    // ShredError::accessDenied of an item changed since it was shown or of a mount found in any item.
    QCoro::Task<> bulkShredItems(QList<PathObjects> items, ProgressCallback progress,
                                 std::function<QCoro::Task<bool>()> requireAuthenticationOrCancel,
                                 std::function<void()> resetAuthentication);
    // The items at `paths` as they stand when the run is asked for.
    QCoro::Task<> bulkShredItems(QStringList paths, ProgressCallback progress,
                                 std::function<QCoro::Task<bool>()> requireAuthenticationOrCancel,
                                 std::function<void()> resetAuthentication);

    // For tests: called on the worker thread after each pass over a file has been forced to the device.
    static std::function<void(int pass, const QString& path)> passHook;

signals:
    void isShreddingChanged();
    void shredProgressChanged();
    void currentOperationChanged();
    // A folder's shred under way: its files shredded and removed so far, over those its inspection found. Once
    // before the first file and after each run of files.
    void filesShredded(qint64 done, qint64 total);

private:
    OstrevelShredder() = default;

    // A top-level link goes through the file's steps without its passes.
    QCoro::Task<> shredFile(ShredPlan& plan, ProgressCallback progress, Tally& tally);
    QCoro::Task<> shredDirectory(ShredPlan& plan, ProgressCallback progress, Tally& tally);

    void setIsShredding(bool value);
    void setShredProgress(double value);
    void setCurrentOperation(const QString& value);
    // Sets the published values back once the caller has moved on.
    void scheduleReset();
    // Marks a run begun; its published values are reset once the guard goes, however the run ends.
    struct RunGuard {
        OstrevelShredder* shredder;
        ~RunGuard() { shredder->scheduleReset(); }
    };
    RunGuard beginRun();

    bool m_isShredding = false;
    double m_shredProgress = 0;
    QString m_currentOperation;
};
