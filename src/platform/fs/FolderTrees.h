#pragma once

#include "platform/base/AppError.h"
#include "platform/fs/ItemTree.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// tar ran and failed, or extracted something that must not be restored. message() is tar's own error output
// (or "Unknown error" when it is not UTF-8), or the reason the extracted tree was refused.
class ArchiveToolError : public AppError {
public:
    using AppError::AppError;
};

// Whole folder trees on disk: archived and extracted through GNU tar at /usr/bin/tar, flushed, removed, and staged in
// private folders. tar is started with an argument list (no shell) and streamed through pipes in bounded chunks, so no
// archive is ever held whole in memory or written to a shared folder.
// Fault points: "archive.start", "archive.read", "archive.write", "archive.fsync".
namespace FolderTrees {

// Receives data in bounded chunks.
using Sink = std::function<void(const char* data, qint64 size)>;

// Runs `tar -cf - -C <parent> -- <name>` and hands the archive to `sink`. The archive's one top-level entry is
// the folder under its own name. Throws PlatformError when tar cannot be started, ArchiveToolError when it
// fails; an exception from `sink` stops tar and is passed on.
void create(const QString& folderPath, const Sink& sink);
// The same of the folder `name` in the folder open as `folderFd` (tar starts in it); `folderPath` names it in errors.
void create(int folderFd, const QByteArray& name, const QString& folderPath, const Sink& sink);

// Counts the entries of a tar archive as its bytes go by (for progress: how many of a tree's entries have been
// archived or restored). Headers that only carry a long name or extended attributes of the next entry do not count.
class EntryCounter {
public:
    void add(const char* data, qint64 size);
    qint64 entries() const { return m_entries; }

private:
    void header();

    char m_header[512] = {};
    qint64 m_filled = 0; // bytes of the header collected
    qint64 m_skip = 0;   // bytes of the current entry's data still to pass
    qint64 m_entries = 0;
};

// Feeds an archive to `tar -xf - --same-permissions -C <directory>`: every mode comes back as archived, whatever the
// umask. Once tar has stopped reading (a broken archive) the rest of the data is dropped, and finish() reports why.
class Extractor {
public:
    explicit Extractor(const QString& directory);
    // Into the folder open as `directoryFd` (tar starts in it), never reached by a path.
    explicit Extractor(int directoryFd);
    ~Extractor(); // stops a tar that is still running
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    void write(const char* data, qint64 size);
    // Waits for tar. ArchiveToolError when it failed, or when it had to rename a member (an absolute name, or
    // one climbing out with "..") to keep it inside the directory.
    void finish();
    // Stops tar at once.
    void abort();

private:
    Extractor(const QString& directory, int directoryFd);

    struct Process;
    std::unique_ptr<Process> m_process;
};

// Checks what tar extracted into `directory`, with lstat and without following links: exactly one entry, a real
// folder, and no regular file in it that shares its data with a file outside it (a hard link). Then takes the
// set-user-ID and set-group-ID bits off its regular files (folders keep theirs). Returns the folder's path; throws
// ArchiveToolError with the reason.
QString checkExtractedTree(const QString& directory);
// The same of the folder open as `folderFd` (`directory` names it in the reasons); returns the one folder's name.
QByteArray checkExtractedTree(int folderFd, const QString& directory);

// Flushes a tree to the disk with one syncfs() of its file system, which writes every file and folder of it (and
// whatever else is waiting there) and commits the journal: a tree of many small files costs one flush, not one each.
// Made before the tree is written, it also reports a writeback error of the file system that came meanwhile.
class FileSystemFlush {
public:
    // Opens the folder `path` (on the file system of the trees to flush). Throws PlatformError.
    explicit FileSystemFlush(const QString& path);
    // The same from the folder open as `folderFd` (a copy is kept); `shown` names it in errors.
    FileSystemFlush(int folderFd, const QString& shown);
    ~FileSystemFlush();
    FileSystemFlush(const FileSystemFlush&) = delete;
    FileSystemFlush& operator=(const FileSystemFlush&) = delete;

    // Starts a syncfs() of the file system on a thread of its own, unless one is under way: the disk takes what is
    // written while more is being written, and flush() finds less left to do. flush() waits for it and fails with its
    // error; on its own it makes nothing durable.
    void startEarly();
    // Flushes the file system: every tree written on it since. Fault point "archive.fsync". Throws PlatformError.
    void flush();

private:
    void joinEarly();

    QString m_path;
    int m_fd = -1;
    std::thread m_early;
    std::atomic<bool> m_earlyRunning = false;
    // The early flush's errno, once it has ended; 0 when it succeeded or none ran.
    std::atomic<int> m_earlyError = 0;
};

// Flushes the file system of the folder at `path` as FileSystemFlush does, from a descriptor opened now.
void syncTree(const QString& path);

// Whether an entry met by a removal stays where it is (kept, with the folders that hold it).
using KeepTest = std::function<bool(const ItemTree::Entry& entry)>;

struct Removal {
    bool removed = false; // this removal unlinked the object the name led to, and nothing of it is left
    bool missing = false; // nothing stood under the name: nothing was removed (it may live on elsewhere)
    qint64 kept = 0;      // entries left because `keep` said so (with the folders holding them)
    qint64 failed = 0;    // entries that could not be removed, mounts inside included
};

// How the removal of one entry that is not a folder went.
enum class FileRemoval { removed, kept, failed };
// Removes one such entry (its name in its folder), the freeing deferred where `defer` says (DeferredRelease).
using FileRemover = std::function<FileRemoval(const ItemTree::Entry& entry, bool defer)>;

// Removes `path` and everything under it without following links or entering a mount (a mount point is never
// removed, nor what lies on it); read-only folders are opened up first. The files go on a few threads at once.
// Every name removed is gone on return; the space may be freed a little later (DeferredRelease), on the home
// folder's file system only. Entries for which `keep` answers true stay. `removeFile` (when given) removes each entry
// that is not a folder, and may keep it; an entry it once kept it keeps when asked again.
Removal removeTree(const QString& path, const KeepTest& keep, const FileRemover& removeFile = {});
// The same of the entry `name` of the folder open as `folderFd`; `shown` names it in what is reported.
Removal removeTree(int folderFd, const QByteArray& name, const QString& shown, const KeepTest& keep = {},
                   const FileRemover& removeFile = {});
// The same, keeping nothing. Returns false when something could not be removed.
bool removeTree(const QString& path);

// A private folder (0700) for plaintext on its way to its place, made in the folder that will receive it (same
// file system, so a rename completes the move). Removed with everything in it when the object goes.
class StagingFolder {
public:
    // Names start with this, so folders left by a crash can be recognised and removed.
    static QString namePrefix() { return QStringLiteral(".cobaltwren-staging-"); }

    // Creates <parent>/<prefix><UUID>. Throws PlatformError.
    explicit StagingFolder(const QString& parent);
    // The same in the folder open as `parentFd`, held for the staging folder's life: `shownParent` only names it.
    StagingFolder(int parentFd, const QString& shownParent);
    ~StagingFolder();
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&& other) noexcept;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Its path through the parent as named when made: reaches it only while no folder above it moved.
    const QString& path() const { return m_path; }
    // The folder itself, opened when made (O_RDONLY): what goes in and out of it goes through this.
    int fd() const { return m_fd; }
    // Removes the folder now (failures are ignored: nothing else can reach it).
    void remove();

private:
    void make(int parentFd, const QString& parent);
    void release();

    QString m_path;
    QByteArray m_name;
    int m_parentFd = -1;
    int m_fd = -1;
};

} // namespace FolderTrees
