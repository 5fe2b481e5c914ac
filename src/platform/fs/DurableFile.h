#pragma once

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <sys/types.h>

// Writes a file so that a crash at any moment leaves either the old file or the complete new one:
// a temporary file in the destination's folder, fsync, rename over the destination, fsync of the folder.
// Writeback of a large file starts while it is written, so that the final fsync finds little left to do.
// Fault points: "durable.open", "durable.write", "durable.writeback" (a wait for written bytes to reach the device, in
// a large file kept out of the cache), "durable.fsync", "durable.rename", "durable.syncdir".
// On file systems that refuse fchmod, link() or RENAME_NOREPLACE (refusal points "durable.fchmod", "durable.link",
// "durable.rename-noreplace") the file keeps the mode it got, and a no-replace commit moves the temporary file.
class DurableFile {
public:
    explicit DurableFile(QString destination, mode_t mode = 0600);
    // The file `name` in the folder open as `folderFd` (a copy is held): every call on it, the folder's sync included,
    // goes through that descriptor, whatever becomes of the folder's path. `shown` is its path in messages only.
    DurableFile(int folderFd, const QByteArray& name, QString shown, mode_t mode = 0600);
    ~DurableFile(); // removes the temporary file unless committed
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    void open();
    // Once on the device, what was written leaves the page cache, a few MiB behind the writing: for a file nobody
    // reads back soon (a container), so that a large one takes no memory the data being sealed needs too (new page
    // cache costs more than reused pages, and a lock holds the old container and the plaintext in it already).
    void keepOutOfCache() { m_keepOutOfCache = true; }
    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    // Flushes the data to the device; the file stays under its temporary name.
    void sync();
    // sync(), then renames over the destination and syncs the folder.
    void commit();
    // Like commit(), but fails with EEXIST instead of replacing an existing destination.
    void commitNoReplace();
    // Commits under `destination` unless that name is taken: returns false (and stays uncommitted) when it is,
    // so the caller can try another name. Other failures throw. In a held folder, `destination`'s name there.
    bool tryCommitAs(const QString& destination);
    // Removes the temporary file.
    void abort();

    qint64 bytesWritten() const { return m_written; }
    // True once the file stands under its final name (a later folder sync may still have failed).
    bool isCommitted() const { return m_committed; }
    const QString& temporaryPath() const { return m_tempPath; }
    const QString& destination() const { return m_destination; }

private:
    // The name `path` is reached by: itself, or its last part in the held folder.
    QByteArray nameFor(const QString& path) const;
    void syncFolder(const QString& destination) const;
    void finish(bool replace);
    // Gives the synced temporary file the name `destination` unless it is taken: 0, or the errno (EEXIST).
    int commitUnder(const QString& destination);
    void closeSynced();
    // sync_file_range() over written bytes; any error fails the file for good.
    void writeback(qint64 from, qint64 length, unsigned flags);

    QString m_destination;
    QByteArray m_destinationName;
    QString m_tempPath;
    QByteArray m_tempName;
    // The held folder the names are in, or AT_FDCWD when they are paths.
    int m_folder = AT_FDCWD;
    mode_t m_mode;
    int m_fd = -1;
    qint64 m_written = 0;
    // Bytes before this offset have been handed to writeback.
    qint64 m_writebackStart = 0;
    bool m_keepOutOfCache = false;
    // The errno of a failed write-out or sync: every later sync() fails with it.
    int m_failure = 0;
    bool m_synced = false;
    bool m_committed = false;
};

namespace Durable {
// The errors of a file system that does not support a call at all (vfat, exFAT, NTFS3, NFS, eCryptfs): EPERM,
// EINVAL, ENOSYS, EOPNOTSUPP.
bool isUnsupported(int errorNumber);
// Writes `data` to `path` through a DurableFile.
void writeFile(const QString& path, const QByteArray& data, mode_t mode = 0600);
// fsyncs a directory so that a rename or creation inside it survives a crash.
void syncDirectory(const QString& directory);
// The same of the folder open as `folderFd` (O_PATH will do; `shown` names it in errors).
void syncFolder(int folderFd, const QString& shown);
// The same of the folder `name` in `folderFd` (AT_FDCWD: a path).
void syncFolderAt(int folderFd, const QByteArray& name, const QString& shown);
// Renames, then syncs the folder of `to` and, when it is another, that of `from` (fault points "durable.rename",
// "durable.syncdir"). A failure of a sync comes after the rename: what the failure leaves is to be read from the disk.
void renameAndSyncFolders(const QString& from, const QString& to);
// The same between held folders: `from` in `fromFolder` to `to` in `toFolder`, both synced; `shownFrom` and `shownTo`
// are the two paths in messages.
void renameAndSyncFoldersAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to,
                            const QString& shownFrom, const QString& shownTo);
// Swaps two names in one step (both must exist, in one file system), then syncs their folders.
// Fault point "durable.exchange".
void exchange(const QString& first, const QString& second);
// Like exchange(), but returns false, with nothing changed, when the file system cannot swap names (EINVAL, ENOSYS,
// EPERM; refusal point "durable.rename-exchange"), so the caller can take a road that needs no exchange.
bool tryExchange(const QString& first, const QString& second);
// The same of names in folders (AT_FDCWD: paths); `shownFirst` and `shownSecond` are their paths in messages.
bool tryExchangeAt(int firstFolder, const QByteArray& first, int secondFolder, const QByteArray& second,
                   const QString& shownFirst, const QString& shownSecond);
// The bare swap, with no fault point and no sync: 0, or the errno (refusal point "durable.rename-exchange").
int exchangeNames(const QString& first, const QString& second);
// The same of names in folders (AT_FDCWD: paths).
int exchangeNamesAt(int firstFolder, const QByteArray& first, int secondFolder, const QByteArray& second);
// Renames `from` to `to` unless something has that name, without syncing: 0, or the errno (EEXIST when taken).
// Where RENAME_NOREPLACE is not supported (refusal point "durable.rename-noreplace") the name is looked up first,
// then plainly renamed.
int renameNoReplace(const QString& from, const QString& to);
// The same of names in folders (AT_FDCWD: paths).
int renameNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to);
} // namespace Durable
