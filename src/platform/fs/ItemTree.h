#pragma once

#include "platform/base/AppError.h"
#include "platform/fs/ObjectIdentity.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include <sys/stat.h>

// The one walk of an item's tree, for everything that reads, checks, scans or removes one. One rule for each
// question a walk must answer:
// - Another file system is another mount, as the kernel tells it (statx mount id, or the mount-root attribute):
//   a bind mount of the item's own file system reports the item's device, and on overlayfs folders report the
//   overlay's device while files report their layer's, so the device alone tells neither.
// - Links are never followed: every entry is looked at with lstat semantics and folders are opened O_NOFOLLOW.
// - An object is an ObjectIdentity: a reused inode number is not taken for the object it once named.
// - Folders are reached through their parent's descriptor only, so no depth runs into the path limit and a folder
//   swapped for a link meanwhile never leads outside the item.
// - One pool of threads: a walk of a large tree waits mostly on the file system, one entry at a time.
namespace ItemTree {

// The mount an item must lie on: its parent folder's.
struct MountRef {
    std::optional<std::uint64_t> id; // the kernel's mount id (5.8 and later)
    dev_t device = 0;                // for kernels that tell no mount id

    // The mount of the folder open as `folderFd`. Throws PlatformError.
    static MountRef of(int folderFd, const QString& shown);
};

// Whether the entry `name` of the folder open as `folderFd` (AT_EMPTY_PATH with an empty name: the folder itself)
// is the root of a mount or lies on another one than `mount`. Throws WalkError (unreadable) naming `shown`.
bool isOtherMount(int folderFd, const char* name, const MountRef& mount, const QString& shown);

// An entry as the walk met it.
struct Entry {
    int folderFd = -1;               // the folder holding it, open for the time of the visit
    const char* name = nullptr;      // its name there
    const QString* folder = nullptr; // that folder's path, for messages
    struct stat st {};               // what lstat tells (only st_mode when the walk does not look at files)
    ObjectIdentity object;           // told apart from what takes its place later; nothing for an entry not looked at
    int opened = -1;                 // for a folder: its own descriptor, open O_NOFOLLOW (the walk closes it)
    qint64 tag = 0;                  // what the visit of its folder returned; the top's tag for the top's entries
    int depth = 1;                   // 1 for the entries of the top folder

    QString path() const;
};

// Why a walk stopped at `path`.
class WalkError : public PlatformError {
public:
    enum class Kind {
        unreadable,      // a folder or an entry could not be read (error())
        changed,         // a folder was another object once opened than when looked at
        otherFileSystem, // the entry is the root of a mount, or lies on another mount
    };
    WalkError(Kind kind, const QString& path, int error);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    int error() const { return m_error; }

private:
    Kind m_kind;
    QString m_path;
    int m_error;
};

struct Options {
    // On the pool's threads: the visit is called on several at once, with the number of the calling thread (0 to
    // threadCount - 1), so that each keeps what it notes apart. A serial walk calls it on the caller's thread with 0.
    bool parallel = true;
    // Serial walks only: each folder's names in order (by their text, then their bytes), so that the same tree is
    // always visited the same way.
    bool sorted = false;
    // False: regular files, links and other entries whose kind readdir tells are not looked at (the entry's st
    // holds their mode alone). Folders always are.
    bool lookAtFiles = true;
    // What a mount inside the tree does: stop the walk (WalkError otherFileSystem), or stay where it is unvisited
    // (counted as a failure).
    bool stopAtMounts = true;
    // An entry or folder that cannot be read: stops the walk (WalkError), or is counted and passed by.
    bool stopAtFailures = true;
};

constexpr int threadCount = 8;

// Called for every entry below the top, a folder's entry before its own entries. For a folder, the value returned
// is the tag of its entries; a negative one leaves the folder unwalked. An exception stops the walk and is thrown
// from walk() (in a parallel walk, the first one).
using Visit = std::function<qint64(int thread, const Entry& entry)>;
// Serial walks: called for a folder once its entries have been visited.
using Leave = std::function<void(const Entry& folder)>;

// Walks below the folder open as `topFd` (not taken) at `shown`, its entries measured against `mount`. Returns the
// number of failures passed by (with stopAtFailures false). Throws WalkError or what a visit threw.
qint64 walk(int topFd, const QString& shown, const MountRef& mount, const Options& options, const Visit& visit,
            const Leave& leave = {}, qint64 topTag = 0);

// The one listing of a folder, for what reads a folder's names without walking its tree (the app's record folders, a
// folder's moved-aside objects, whether a folder is empty): `each` gets each entry's name (without "." and "..") and
// kind (S_IFREG, S_IFDIR, S_IFLNK, ...: what lstat tells, a link never followed), and returns false to stop. An entry
// gone before its kind could be told is passed by; one whose kind cannot be told has the kind 0. The names are read
// from a description of their own, so each listing starts at the beginning. False with errno set when the folder
// could not be read.
using ListVisit = std::function<bool(const char* name, mode_t kind)>;
bool list(int folderFd, const ListVisit& each);
// The same of the folder at `folder` (its path followed, as a folder the caller names).
bool list(const QString& folder, const ListVisit& each);

// The file or folder at `path`, looked at without following a link, with the mount it must lie on (its parent's).
class Item {
public:
    // Throws WalkError (unreadable with ENOENT when it is not there).
    explicit Item(const QString& path);
    // The entry `name` of the folder open as `parentFd` (kept open for the item's life, as a copy); `path` names it in
    // what is reported, and is never resolved.
    Item(int parentFd, const QByteArray& name, const QString& path);
    ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    const QString& path() const { return m_path; }
    const struct stat& st() const { return m_st; }
    const ObjectIdentity& object() const { return m_object; }
    const MountRef& mount() const { return m_mount; }
    bool isFolder() const { return S_ISDIR(m_st.st_mode); }
    // The root of a mount itself, or on another mount than its parent.
    bool isMountPoint() const { return m_mountPoint; }
    int parentFd() const { return m_parentFd; }
    // The folder itself, opened O_NOFOLLOW and checked to be the object looked at; -1 for anything else.
    int fd() const { return m_fd; }

    // Walks the folder's tree (nothing for anything else).
    qint64 walk(const Options& options, const Visit& visit, const Leave& leave = {}, qint64 topTag = 0) const;

private:
    void take(const QByteArray& name);

    QString m_path;
    struct stat m_st {};
    ObjectIdentity m_object;
    MountRef m_mount;
    bool m_mountPoint = false;
    int m_parentFd = -1;
    int m_fd = -1;
};

// The first mount in the tree at `path`, or the item itself when it is one: the path of the mount point, or nothing.
// Entries that cannot be read are passed by: this answers only whether something is mounted there.
std::optional<QString> mountIn(const QString& path);

// The sentence of a refusal made before anything is written because the item at `path` is a mount point or holds
// one at `mount`: "Cobaltwren will not <verb> "<path>": it holds a mount point (<mount>), where a drive, a network
// share or a bind mount is mounted. Nothing was <done>."
QString mountRefusalText(const QString& verb, const QString& done, const QString& path, const QString& mount);

} // namespace ItemTree
