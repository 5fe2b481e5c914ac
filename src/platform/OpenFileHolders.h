#pragma once

#include "platform/AppError.h"

#include <QString>

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// Other processes that hold files open for writing. The kernel is asked first: a read lease (F_SETLEASE F_RDLCK on a
// read-only descriptor) is refused while any process of any user in any namespace holds the file open for writing,
// through a shared writable mapping whose descriptor was closed or a descriptor in flight on a socket too. Where no
// lease can be asked for (a file of another owner without CAP_LEASE, a file system without leases), /proc is read:
// a descriptor whose access mode (fdinfo "flags:") is O_WRONLY or O_RDWR, in the processes /proc shows this one (of
// its user, dumpable, in its namespace; all of them to root). Our own process never counts.
namespace OpenFileHolders {

struct Writer {
    pid_t pid = 0;   // 0 when only the kernel knows of it
    QString program; // /proc/<pid>/comm, or "another program" where /proc does not tell
};

// The first writer found of the regular file at `path`, or of any regular file of the folder tree at `path`.
// Files are matched as objects, so a file renamed or reached through another name counts; symbolic links are not
// followed, mounts inside the folder are passed by.
std::optional<Writer> writerOf(const QString& path);

// Leases held on the files of an item while it is sealed and swapped: a program that opens one of them for writing
// meanwhile breaks its lease, which broken() tells. As many are held as the open-file limit leaves room for (half of
// it); the others were looked at once.
class WriteGuard {
public:
    // Takes the leases; throws HeldOpenError (`itemName`) when a file of the item at `path` is held open for writing.
    WriteGuard(const QString& path, const QString& itemName);
    ~WriteGuard();
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

    // True once a program has opened one of the held files for writing. Every lease is let go then, so that the
    // program does not wait on them.
    bool broken();
    // The program that broke a lease and still holds the file, as /proc tells it ("another program" where it does not
    // tell); nothing when no writer holds it any more.
    std::optional<QString> writerProgram() const;
    // Lets every lease go.
    void release();

private:
    void watch();
    bool pollLocked();
    void releaseLocked();

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_watcher;
    std::vector<std::pair<int, QString>> m_leases;
    bool m_broken = false;
    QString m_brokenPath;
};

} // namespace OpenFileHolders

// A lock refused because another program holds a file of the item open for writing: sealing it now would leave
// that program writing into the object swapped away, and its writes would be lost.
class HeldOpenError : public AppError {
public:
    HeldOpenError(const QString& itemName, const QString& program);

    const QString& itemName() const { return m_itemName; }
    const QString& program() const { return m_program; }

private:
    QString m_itemName;
    QString m_program;
};
