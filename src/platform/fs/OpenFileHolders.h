#pragma once

#include "platform/base/AppError.h"
#include "platform/fs/FolderTrees.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Other processes that hold files open for writing. The kernel is asked first: a read lease (F_SETLEASE F_RDLCK on a
// read-only descriptor) is refused while any process of any user in any namespace holds the file open for writing,
// through a shared writable mapping whose descriptor was closed or a descriptor in flight on a socket too. Where no
// lease can be asked for (a file of another owner without CAP_LEASE, a file system without leases), /proc is read:
// a descriptor whose access mode (fdinfo "flags:") is O_WRONLY or O_RDWR, in the processes /proc shows this one (of
// its user, dumpable, in its namespace; all of them to root). Our own process never counts.
namespace OpenFileHolders {

// A file held open or leased, by its device and inode: while a descriptor or a lease holds it its number cannot pass to
// another object, so the number alone finds it again (a rename of the file, which moves its change time on, does not
// lose it). Every other comparison of objects is ObjectIdentity's.
struct FileKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileKey& other) const { return dev == other.dev && ino == other.ino; }
};
size_t qHash(const FileKey& key, size_t seed = 0);

struct Writer {
    pid_t pid = 0;   // 0 when only the kernel knows of it
    QString program; // /proc/<pid>/comm, or "another program" where /proc does not tell
    FileKey file{};  // the file it holds
};

// The first writer found of the regular file at `path`, or of any regular file of the folder tree at `path`.
// Files are matched as objects, so a file renamed or reached through another name counts; symbolic links are not
// followed, mounts inside the folder are passed by.
std::optional<Writer> writerOf(const QString& path);

// Leases held on the files of an item while it is sealed, swapped and removed: a program that opens one of them for
// writing meanwhile breaks its lease, which broken() tells. As many are held as their share of the open-file limit
// allows (DescriptorBudget); the others were looked at once, and are leased again one by one at their removal
// (LeasedRemoval).
class WriteGuard {
public:
    // Takes the leases. Throws HeldOpenError (`itemName`, `verb`: "lock" or "protect") when a file of the item at
    // `path` is held open for writing, and UnknownWritersError when the writers of one cannot be known: the kernel
    // cannot be asked (a file of another user, without the capability to lease it) and /proc does not show that user's
    // processes.
    WriteGuard(const QString& path, const QString& itemName, const QString& verb = QStringLiteral("lock"));
    // The same of the item `name` in the folder open as `folder`, never reached by a path; `path` names it.
    WriteGuard(int folder, const QByteArray& name, const QString& path, const QString& itemName,
               const QString& verb = QStringLiteral("lock"));
    ~WriteGuard();
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

    // True once a program has opened one of the held files for writing. That file's lease is let go then, so that the
    // program does not wait on it; the file stays marked (take()).
    bool broken();
    // The program that broke a lease first and still holds the file, as /proc tells it ("another program" where it
    // does not tell); nothing when no writer holds it any more.
    std::optional<QString> writerProgram() const;
    // Hands over the descriptor holding the lease on `key`, or -1 when none is held; `broken` tells that its lease was
    // broken meanwhile.
    int take(const FileKey& key, bool& broken);
    // Lets every lease go.
    void release();

private:
    struct Held {
        int fd = -1;
        // The file's path, as its folder's (shared by the files of a folder) and its name.
        QString folder;
        QByteArray name;
    };

    void watch();
    bool pollLocked();
    // Marks the file of a lease found broken and lets the lease go; the next lease.
    QHash<FileKey, Held>::iterator letGoBrokenLocked(QHash<FileKey, Held>::iterator it);
    void releaseLocked();

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_watcher;
    QHash<FileKey, Held> m_leases;
    QSet<FileKey> m_brokenKeys;
    bool m_broken = false;
    QString m_brokenPath;
};

// Removes the files of an object swapped away from an item's path, each only while a read lease on it is held: the
// guard's, or one taken just before on a descriptor opened in the entry's folder and checked to be the entry walked.
// A file whose lease is refused or found broken (a program opened it for writing since), one whose name now holds
// another object, and one whose writers cannot be known stay: kept, from then on. A lease goes only once its file's
// name has gone. A writer whose open looked the name up before the unlink and reaches the lease after it is not
// caught: a file without a name cannot be given one again.
class LeasedRemoval {
public:
    explicit LeasedRemoval(WriteGuard* guard)
        : m_guard(guard) {}

    // For FolderTrees::removeTree.
    FolderTrees::FileRemoval remove(const ItemTree::Entry& entry, bool defer);

private:
    FolderTrees::FileRemoval keep(const FileKey& key);

    WriteGuard* m_guard;
    std::mutex m_mutex;
    QSet<FileKey> m_kept;
};

} // namespace OpenFileHolders

// A lock or protect refused because another program holds a file of the item open for writing: sealing it now would
// leave that program writing into the object swapped away, and its writes would be lost. `verb` is "lock" or
// "protect". `openFile`, where known, is the file of a folder item that is open, from the folder on
// ("drafts/notes.txt"): the user is told which file to close, not only the folder.
class HeldOpenError : public AppError {
public:
    HeldOpenError(const QString& itemName, const QString& program, const QString& verb = QStringLiteral("lock"),
                  const QString& openFile = {});

    const QString& itemName() const { return m_itemName; }
    const QString& program() const { return m_program; }
    const QString& openFile() const { return m_openFile; }

private:
    QString m_itemName;
    QString m_program;
    QString m_openFile;
};

// A lock or protect refused because the writers of a file of the item cannot be known: it belongs to another user, the
// kernel would not be asked about it and /proc does not show that user's programs. Sealed, it could lose their writes;
// kept beside, it would leave plaintext beside an item said to be protected. `fileName` is the file's path from the
// item's name on.
class UnknownWritersError : public AppError {
public:
    explicit UnknownWritersError(const QString& fileName);
};
