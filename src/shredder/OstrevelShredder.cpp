#include "shredder/OstrevelShredder.h"

#include "platform/base/Background.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/ItemTree.h"
#include "platform/fs/ObjectIdentity.h"
#include "shredder/ShredError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

std::function<void(int pass, const QString& path)> OstrevelShredder::passHook;

namespace {

// The name of `path` as a message shows it.
QString nameOf(const QString& path) {
    return VisiblePath::shown(QFileInfo(path).fileName());
}

[[noreturn]] void fail(const QString& what, const QString& path, int errorNumber) {
    throw PlatformError::fromErrno(what.arg(VisiblePath::quoted(path)), errorNumber);
}

// A refusal made before the first byte is written.
ShredError refusal(const QString& path, const QString& reason) {
    return ShredError::accessDenied(QStringLiteral("Cobaltwren will not shred %1: %2. Nothing was shredded.")
                                        .arg(VisiblePath::quoted(path), reason));
}

ShredError changed(const QString& what, const QString& path) {
    return ShredError::accessDenied(
        QStringLiteral("The %1 changed while it was being shredded: %2").arg(what, VisiblePath::shown(path)));
}

// Whether `now` is the object inspected as `was`: by the one rule, or, once the shred itself has changed it (made it
// writable, written a pass over it), by what such a change leaves of it.
bool isInspected(const ObjectIdentity& was, const std::optional<ObjectIdentity>& now, bool changedByShred = false) {
    return now && (changedByShred ? was.isSameObjectAfterOwnChange(*now) : was.isSameObject(*now));
}

// A folder of the tree, reached only through a descriptor of its parent: a folder swapped for a link while the
// shred runs never leads outside the item. Its path is made from the names up to the item when a message needs it.
struct Folder {
    int parent = -1; // index in ShredPlan::folders; -1 for the item itself
    QByteArray name; // in its parent
    ObjectIdentity identity;
    mode_t mode = 0;
    uid_t owner = 0;
};

// One regular file to overwrite, as it was inspected, with its path for messages.
struct Target {
    int folder = -1; // index in ShredPlan::folders; -1 when the file is the item itself
    QByteArray name;
    QString path;
    qint64 size = 0;
    ObjectIdentity identity;
    mode_t mode = 0;

    // Made writable by the shred before its passes.
    bool madeWritable() const { return !(mode & S_IWUSR); }
};

// The files of a plan in the order they are shredded, a few bytes each: a tree of a million files must not take a
// record of its own per file. A file is stored as it differs from the one before it: its folder and mode when they
// change, the part of its name between what it shares with the previous name's start and end, its size, the step
// from the previous inode (every file lies on the item's device), and its identity's time: the step from the previous
// one's seconds (files made together are made in the same few seconds), and its nanoseconds.
class TargetList {
public:
    qint64 count() const { return m_count; }

    void append(int folder, const QByteArray& name, qint64 size, const ObjectIdentity& identity, mode_t mode) {
        const quint64 device = quint64(identity.device);
        const quint64 inode = quint64(identity.inode);
        const qsizetype common = std::min(name.size(), m_name.size());
        qsizetype prefix = 0;
        while (prefix < common && name[prefix] == m_name[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < common - prefix && name[name.size() - 1 - suffix] == m_name[m_name.size() - 1 - suffix])
            ++suffix;
        const bool newFolder = folder != m_folder;
        // The device and the kind of time go with the mode: on an overlay the files of one folder may lie on two
        // layers.
        const bool newMode = mode != m_mode || device != m_device || identity.clock != m_clock;
        // Flags in the low bits, the shared start above them while it fits.
        const quint64 head = (newFolder ? 1 : 0) | (newMode ? 2 : 0) | (quint64(std::min<qsizetype>(prefix, 63)) << 2);
        putByte(quint8(head));
        if (prefix >= 63)
            putNumber(quint64(prefix - 63));
        if (newFolder)
            putNumber(quint64(qint64(folder) + 1));
        if (newMode) {
            putNumber(mode);
            putNumber(device);
            putNumber(quint64(identity.clock));
        }
        // The lengths of the shared end and of the part between share a byte while they fit.
        const qsizetype middle = name.size() - prefix - suffix;
        putByte(quint8(std::min<qsizetype>(suffix, 15) | (std::min<qsizetype>(middle, 15) << 4)));
        if (suffix >= 15)
            putNumber(quint64(suffix - 15));
        if (middle >= 15)
            putNumber(quint64(middle - 15));
        for (qsizetype i = 0; i < middle; ++i)
            putByte(quint8(name[prefix + i]));
        putNumber(quint64(size));
        putSigned(qint64(inode - m_inode));
        putSigned(identity.seconds - m_seconds);
        putNumber(quint64(identity.nanoseconds));
        m_folder = folder;
        m_mode = mode;
        m_device = device;
        m_clock = identity.clock;
        m_name = name;
        m_inode = inode;
        m_seconds = identity.seconds;
        ++m_count;
    }

    // Reads the files back in order. A reader that releases frees each block it has read past, so a shred gives the
    // memory back as its runs finish; only one reader may do that.
    class Reader {
    public:
        Reader(TargetList& list, bool release)
            : m_list(list)
            , m_release(release) {}

        bool atEnd() const { return m_read == m_list.m_count; }

        // The next file, without its path.
        Target next() {
            const quint8 head = getByte();
            qsizetype prefix = head >> 2;
            if (prefix == 63)
                prefix += qsizetype(getNumber());
            if (head & 1)
                m_folder = int(qint64(getNumber()) - 1);
            if (head & 2) {
                m_mode = mode_t(getNumber());
                m_device = getNumber();
                m_clock = ObjectIdentity::Clock(getNumber());
            }
            const quint8 lengths = getByte();
            qsizetype suffix = lengths & 15;
            if (suffix == 15)
                suffix += qsizetype(getNumber());
            qsizetype middle = lengths >> 4;
            if (middle == 15)
                middle += qsizetype(getNumber());
            QByteArray name(prefix + middle + suffix, Qt::Uninitialized);
            std::copy_n(m_name.constData(), prefix, name.data());
            for (qsizetype i = 0; i < middle; ++i)
                name[prefix + i] = char(getByte());
            std::copy_n(m_name.constData() + m_name.size() - suffix, suffix, name.data() + prefix + middle);
            const auto size = qint64(getNumber());
            m_inode += quint64(getSigned());
            m_seconds += getSigned();
            const auto nanoseconds = qint64(getNumber());
            m_name = name;
            ++m_read;
            const ObjectIdentity identity{dev_t(m_device), ino_t(m_inode), false, m_clock, m_seconds, nanoseconds};
            return {m_folder, name, {}, size, identity, m_mode};
        }

    private:
        quint8 getByte() {
            if (m_offset == blockSize) {
                if (m_release)
                    m_list.m_blocks[m_block].reset();
                ++m_block;
                m_offset = 0;
            }
            return m_list.m_blocks[m_block][m_offset++];
        }
        quint64 getNumber() {
            quint64 value = 0;
            for (int shift = 0;; shift += 7) {
                const quint8 byte = getByte();
                value |= quint64(byte & 0x7F) << shift;
                if (!(byte & 0x80))
                    return value;
            }
        }
        qint64 getSigned() {
            const quint64 zigzag = getNumber();
            return qint64(zigzag >> 1) ^ -qint64(zigzag & 1);
        }

        TargetList& m_list;
        bool m_release;
        size_t m_block = 0;
        size_t m_offset = 0;
        qint64 m_read = 0;
        int m_folder = -1;
        mode_t m_mode = 0;
        quint64 m_device = 0;
        ObjectIdentity::Clock m_clock = ObjectIdentity::Clock::none;
        QByteArray m_name;
        quint64 m_inode = 0;
        qint64 m_seconds = 0;
    };

private:
    // Fixed blocks: a growing array would be copied as it doubles, and half of it would lie unused.
    static constexpr size_t blockSize = 64 * 1024;

    void putByte(quint8 byte) {
        if (m_blocks.empty() || m_used == blockSize) {
            m_blocks.push_back(std::make_unique_for_overwrite<quint8[]>(blockSize));
            m_used = 0;
        }
        m_blocks.back()[m_used++] = byte;
    }
    void putNumber(quint64 value) {
        while (value >= 0x80) {
            putByte(quint8(value | 0x80));
            value >>= 7;
        }
        putByte(quint8(value));
    }
    void putSigned(qint64 value) { putNumber((quint64(value) << 1) ^ quint64(value >> 63)); }

    std::vector<std::unique_ptr<quint8[]>> m_blocks;
    size_t m_used = 0;
    qint64 m_count = 0;
    int m_folder = -1;
    mode_t m_mode = 0;
    quint64 m_device = 0;
    ObjectIdentity::Clock m_clock = ObjectIdentity::Clock::none;
    QByteArray m_name;
    quint64 m_inode = 0;
    qint64 m_seconds = 0;
};

} // namespace

// Everything one shred touches, inspected before the first byte is written.
struct ShredPlan {
    enum class Kind { file, folder, link } kind = Kind::file;
    QString path;
    QByteArray name; // the item's name in its parent folder
    UniqueFd parent;
    UniqueFd top; // the item, when it is a folder (folders[0])
    ObjectIdentity identity;
    std::vector<Folder> folders;
    TargetList files;
    qint64 totalBytes = 0;
    // The mount the item must lie on: its parent folder's.
    ItemTree::MountRef mount;
    bool mountsOnly = false; // the inspection looks for mounts alone
    bool mountFound = false; // the refusal thrown is for a mount

    ShredPlan() = default;
    ShredPlan(const ShredPlan&) = delete;
    ShredPlan& operator=(const ShredPlan&) = delete;
    ~ShredPlan() {
        // The allocator would keep what a large tree's plan took for the rest of the run.
        if (files.count() + qint64(folders.size()) >= trimAfter) {
            files = {};
            std::vector<Folder>().swap(folders);
            ::malloc_trim(0);
        }
    }

private:
    static constexpr qint64 trimAfter = 10000;
};

namespace {

// Whether the entry `name` of `folderFd` is the root of a mount or on another mount than the item's parent.
bool isMountRoot(const ShredPlan& plan, int folderFd, const QByteArray& name, const QString& path) {
    try {
        return ItemTree::isOtherMount(folderFd, name.constData(), plan.mount, path);
    } catch (const ItemTree::WalkError& error) {
        fail(QStringLiteral("Could not read %1"), path, error.error());
    }
}

ShredError mountRefusal(ShredPlan& plan, const QString& mount) {
    plan.mountFound = true;
    return ShredError::accessDenied(
        ItemTree::mountRefusalText(QStringLiteral("shred"), QStringLiteral("shredded"), plan.path, mount));
}

// Opens the item's folder and looks at the item itself, never through a link.
// Opens the item's folder as `item` holds it (never by its path again: a folder on the path swapped for a link since
// it was shown would lead elsewhere) and the item in it without following a link, and refuses anything but the
// object that was shown.
void locate(ShredPlan& plan, const PathObjects& item) {
    const QString& path = item.path();
    plan.path = path;
    plan.name = item.itemName();
    if (!item.itemExists() || item.parentFolder() < 0 || plan.name.isEmpty())
        throw ShredError::itemNotFound();
    plan.parent = UniqueFd(::openat(item.parentFolder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (plan.parent.get() < 0)
        fail(QStringLiteral("Could not read %1"), path, errno);
    const UniqueFd shown(::openat(plan.parent.get(), plan.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (shown.get() < 0 || ::fstat(shown.get(), &st) != 0) {
        if (errno == ENOENT)
            throw ShredError::itemNotFound();
        fail(QStringLiteral("Could not read %1"), path, errno);
    }
    if (!item.isItem(shown.get()))
        throw ShredError::accessDenied(item.changedText());
    const auto identity = ObjectIdentity::of(shown.get());
    if (!identity)
        fail(QStringLiteral("Could not read %1"), path, errno);
    plan.identity = *identity;
    const QString folder = QFileInfo(path).path();
    try {
        plan.mount = ItemTree::MountRef::of(plan.parent.get(), folder);
    } catch (const ItemTree::WalkError& error) {
        fail(QStringLiteral("Could not read %1"), folder, error.error());
    }
    if (S_ISREG(st.st_mode)) {
        plan.kind = ShredPlan::Kind::file;
    } else if (S_ISDIR(st.st_mode)) {
        plan.kind = ShredPlan::Kind::folder;
    } else if (S_ISLNK(st.st_mode)) {
        plan.kind = ShredPlan::Kind::link;
    } else {
        // Writing to a FIFO could block for ever and writing to a device would destroy more than the item.
        throw ShredError::accessDenied(QStringLiteral("Only files and folders can be shredded: ") + nameOf(path));
    }
}

// Overwriting a file with other names would destroy it under those names too, and a file of another user is not
// the user's to destroy. Root could open any file for writing, so ownership, not access, decides what is the
// user's own.
void checkFile(const struct stat& st, const QString& path) {
    if (st.st_nlink > 1)
        throw refusal(path, QStringLiteral("it has other names (hard links), which would lose their content too"));
    if (st.st_uid != ::geteuid())
        throw refusal(path, QStringLiteral("it belongs to another user"));
}

// Looks at every entry below the item's folder, in a fixed order so that the same tree is always shredded the same
// way. Links, devices, FIFOs and sockets are never opened: they go with the removal of the tree.
void walk(ShredPlan& plan) {
    if (FaultPoints::shouldFail(QStringLiteral("shred.enumerate")))
        fail(QStringLiteral("Could not read the folder %1"), plan.path, EIO);
    ItemTree::Options options;
    options.parallel = false;
    options.sorted = true;
    try {
        ItemTree::walk(plan.top.get(), plan.path, plan.mount, options, [&](int, const ItemTree::Entry& entry) {
            const struct stat& st = entry.st;
            if (S_ISREG(st.st_mode)) {
                if (!plan.mountsOnly)
                    checkFile(st, entry.path());
                plan.files.append(int(entry.tag), QByteArray(entry.name), qint64(st.st_size), entry.object, st.st_mode);
                plan.totalBytes += st.st_size;
            } else if (S_ISDIR(st.st_mode)) {
                plan.folders.push_back({int(entry.tag), QByteArray(entry.name), entry.object, st.st_mode, st.st_uid});
                if (FaultPoints::shouldFail(QStringLiteral("shred.enumerate")))
                    fail(QStringLiteral("Could not read the folder %1"), entry.path(), EIO);
                return qint64(plan.folders.size() - 1);
            }
            return qint64(0);
        });
    } catch (const ItemTree::WalkError& error) {
        // A drive, share or bind mount inside the item is not part of it, wherever it is mounted (on a file too).
        if (error.kind() == ItemTree::WalkError::Kind::otherFileSystem)
            throw mountRefusal(plan, error.path());
        if (error.kind() == ItemTree::WalkError::Kind::changed)
            throw changed(QStringLiteral("folder"), error.path());
        fail(QStringLiteral("Could not read %1"), error.path(), error.error());
    }
}

// Looks at the whole item before anything is written: any failure or refusal stops the shred untouched.
void inspect(ShredPlan& plan) {
    if (plan.kind == ShredPlan::Kind::link)
        return;
    if (plan.kind == ShredPlan::Kind::file) {
        struct stat st {};
        if (::fstatat(plan.parent.get(), plan.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail(QStringLiteral("Could not read %1"), plan.path, errno);
        if (!S_ISREG(st.st_mode) || !isInspected(plan.identity, ObjectIdentity::at(plan.parent.get(), plan.name)))
            throw changed(QStringLiteral("file"), QFileInfo(plan.path).fileName());
        if (isMountRoot(plan, plan.parent.get(), plan.name, plan.path))
            throw mountRefusal(plan, plan.path);
        if (!plan.mountsOnly)
            checkFile(st, plan.path);
        plan.files = {};
        plan.files.append(-1, plan.name, qint64(st.st_size), plan.identity, st.st_mode);
        plan.totalBytes = st.st_size;
        return;
    }
    plan.top =
        UniqueFd(::openat(plan.parent.get(), plan.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (plan.top.get() < 0 || ::fstat(plan.top.get(), &st) != 0)
        fail(QStringLiteral("Could not read the folder %1"), plan.path, errno);
    if (!isInspected(plan.identity, ObjectIdentity::of(plan.top.get())))
        throw changed(QStringLiteral("folder"), plan.path);
    if (isMountRoot(plan, plan.parent.get(), plan.name, plan.path))
        throw mountRefusal(plan, plan.path);
    plan.folders.push_back({-1, plan.name, plan.identity, st.st_mode, st.st_uid});
    walk(plan);
}

// Looks through the item at `path` for mounts alone and throws a mount's refusal. Whatever else the item holds is
// for its own shred to find.
void refuseMounts(const PathObjects& item) {
    ShredPlan plan;
    plan.mountsOnly = true;
    try {
        locate(plan, item);
        inspect(plan);
    } catch (const AppError&) {
        if (plan.mountFound)
            throw;
    }
}

// The path of a folder of the plan, for messages.
QString folderPath(const ShredPlan& plan, int index) {
    if (index <= 0)
        return plan.path;
    const Folder& folder = plan.folders[size_t(index)];
    return folderPath(plan, folder.parent) + QLatin1Char('/') + QFile::decodeName(folder.name);
}

// The plan's files in order, each as it was inspected and with its path.
class PlanReader {
public:
    PlanReader(ShredPlan& plan, bool release)
        : m_plan(plan)
        , m_reader(plan.files, release) {}

    bool atEnd() const { return m_reader.atEnd(); }

    Target next() {
        Target file = m_reader.next();
        if (file.folder < 0) {
            file.path = m_plan.path;
        } else {
            if (file.folder != m_folder) {
                m_folder = file.folder;
                m_folderPath = folderPath(m_plan, file.folder);
            }
            file.path = m_folderPath + QLatin1Char('/') + QFile::decodeName(file.name);
        }
        return file;
    }

private:
    const ShredPlan& m_plan;
    TargetList::Reader m_reader;
    int m_folder = -1;
    QString m_folderPath;
};

// Descriptors of the folders from the item down to the one in use; only the part that differs for the next file
// is reopened. Each folder is opened in its parent without following a link and must still be the one inspected.
class FolderCursor {
public:
    explicit FolderCursor(const ShredPlan& plan)
        : m_plan(plan) {}

    int open(int index) {
        if (index < 0)
            return m_plan.parent.get();
        if (index == 0)
            return m_plan.top.get();
        std::vector<int> chain;
        for (int i = index; i > 0; i = m_plan.folders[size_t(i)].parent)
            chain.push_back(i);
        std::reverse(chain.begin(), chain.end());
        size_t keep = 0;
        while (keep < m_open.size() && keep < chain.size() && m_open[keep].first == chain[keep])
            ++keep;
        m_open.erase(m_open.begin() + qsizetype(keep), m_open.end());
        for (size_t i = keep; i < chain.size(); ++i) {
            const Folder& folder = m_plan.folders[size_t(chain[i])];
            const int parentFd = i == 0 ? m_plan.top.get() : m_open[i - 1].second.get();
            UniqueFd fd(::openat(parentFd, folder.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const auto now = fd.get() < 0 ? std::nullopt : ObjectIdentity::of(fd.get());
            if (!now)
                fail(QStringLiteral("Could not open the folder %1"), folderPath(m_plan, chain[i]), errno);
            if (!isInspected(folder.identity, now))
                throw changed(QStringLiteral("folder"), folderPath(m_plan, chain[i]));
            m_open.emplace_back(chain[i], std::move(fd));
        }
        return m_open.back().second.get();
    }

private:
    const ShredPlan& m_plan;
    std::vector<std::pair<int, UniqueFd>> m_open;
};

// Sets the mode of a file reached by name in a folder, only while it is still the file inspected (`madeWritable`: and
// since made writable by the shred). An O_PATH descriptor needs no permission on the file and never follows a link.
void setFileMode(int folderFd, const Target& file, mode_t mode, bool madeWritable) {
    const UniqueFd fd(::openat(folderFd, file.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        throw refusal(file.path, QStringLiteral("it is read-only and could not be made writable (%1)")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(st.st_mode) || !isInspected(file.identity, ObjectIdentity::of(fd.get()), madeWritable))
        throw changed(QStringLiteral("file"), file.path);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
    if (::chmod(self.constData(), mode) != 0)
        throw refusal(file.path, QStringLiteral("it is read-only and could not be made writable (%1)")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

// Makes the user's own read-only files and folders writable by their owner, then opens every file for writing
// (which writes nothing), so a file that could not be overwritten refuses the shred before its first byte. The
// modes changed are put back on a refusal.
void prepare(ShredPlan& plan) {
    FolderCursor cursor(plan);
    std::vector<std::pair<int, mode_t>> changedFolders;
    // The files taken up so far; the read-only ones among them were made writable. The plan tells them again for
    // the undo, so a tree of read-only files takes no record of its own per file.
    qint64 filesTaken = 0;
    try {
        for (qsizetype i = 0; i < qsizetype(plan.folders.size()); ++i) {
            const Folder& folder = plan.folders[size_t(i)];
            if (folder.owner != ::geteuid() || (folder.mode & S_IWUSR))
                continue;
            const int fd = i == 0 ? plan.top.get() : cursor.open(int(i));
            if (::fchmod(fd, (folder.mode & 07777) | S_IWUSR) != 0)
                throw refusal(folderPath(plan, int(i)),
                              QStringLiteral("it is read-only and could not be made writable (%1)")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno))));
            changedFolders.emplace_back(int(i), folder.mode & 07777);
        }
        for (PlanReader files(plan, false); !files.atEnd();) {
            const Target file = files.next();
            const int folderFd = cursor.open(file.folder);
            if (file.madeWritable())
                setFileMode(folderFd, file, (file.mode & 07777) | S_IWUSR, false);
            ++filesTaken;
            const UniqueFd fd(
                ::openat(folderFd, file.name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            const auto now = fd.get() < 0 ? std::nullopt : ObjectIdentity::of(fd.get());
            if (!now)
                throw refusal(file.path, QStringLiteral("it cannot be opened for writing (%1)")
                                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
            if (!isInspected(file.identity, now, file.madeWritable()))
                throw changed(QStringLiteral("file"), file.path);
        }
    } catch (...) {
        // The files first, then the folders that hold them, the last changed first.
        PlanReader files(plan, false);
        for (qint64 i = 0; i < filesTaken; ++i) {
            const Target file = files.next();
            if (!file.madeWritable())
                continue;
            try {
                setFileMode(cursor.open(file.folder), file, file.mode & 07777, true);
            } catch (const std::exception&) {
            }
        }
        for (auto it = changedFolders.rbegin(); it != changedFolders.rend(); ++it) {
            try {
                ::fchmod(cursor.open(it->first), it->second);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

// Chunks per write call: 4 MiB, enough that system calls cost nothing next to the disk.
constexpr qint64 chunksPerWrite = 64;

// Writes one pass over the whole file in place and returns the file, still open; the pass is not yet flushed.
// `written`, when given, counts the file once its first pass has written over any of its bytes.
UniqueFd writePass(const Target& file, int folderFd, int pass, const std::function<void(double)>& chunkDone,
                   qint64* writtenFiles = nullptr) {
    if (FaultPoints::shouldFail(QStringLiteral("shred.open")))
        fail(QStringLiteral("Could not open %1"), file.path, EIO);
    // Non-blocking: a FIFO put in the file's place fails the open instead of waiting for a reader.
    UniqueFd fd(::openat(folderFd, file.name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        fail(QStringLiteral("Could not open %1"), file.path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(QStringLiteral("Could not read %1"), file.path, errno);
    // Whatever took the file's place since it was looked at is not ours to overwrite, nor is a file that has
    // been given another name meanwhile.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1 ||
        !isInspected(file.identity, ObjectIdentity::of(fd.get()), pass > 1 || file.madeWritable()))
        throw changed(QStringLiteral("file"), QFileInfo(file.path).fileName());
    char fill = 0x00;
    if (pass == 2)
        fill = char(0xFF);
    else if (pass == 3)
        fill = char(QRandomGenerator::system()->bounded(256));
    // Chunks are written several at a time (fewer system calls), and reported one by one as before.
    const qint64 chunkSize = OstrevelShredder::chunkSize;
    const QByteArray buffer(int(std::min(file.size, chunkSize * chunksPerWrite)), fill);
    const qint64 chunks = (file.size + chunkSize - 1) / chunkSize;
    for (qint64 chunk = 0; chunk < chunks;) {
        // The fault point still counts chunks: a failure at one comes after every chunk before it is written.
        qint64 batch = 0;
        bool failAfter = false;
        while (batch < std::min(chunksPerWrite, chunks - chunk)) {
            if (FaultPoints::shouldFail(QStringLiteral("shred.write"))) {
                failAfter = true;
                break;
            }
            ++batch;
        }
        const qint64 offset = chunk * chunkSize;
        const qint64 length = std::min(batch * chunkSize, file.size - offset);
        qint64 written = 0;
        while (written < length) {
            const ssize_t n =
                ::pwrite(fd.get(), buffer.constData() + written, size_t(length - written), off_t(offset + written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(QStringLiteral("Could not overwrite %1"), file.path, n < 0 ? errno : EIO);
            // From the first byte written the file's content may be gone, flushed or not.
            if (written == 0 && chunk == 0 && pass == 1 && writtenFiles)
                ++*writtenFiles;
            written += n;
        }
        // The device starts on these chunks while the next are written, so the flush at the pass's end has little
        // left to wait for. A failure that comes later shows in that flush.
        if (length > 0 && ::sync_file_range(fd.get(), off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE) != 0)
            fail(QStringLiteral("Could not overwrite %1"), file.path, errno);
        if (chunkDone) {
            for (qint64 done = chunk + 1; done <= chunk + batch; ++done)
                chunkDone(double(done) / double(chunks));
        }
        chunk += batch;
        if (failAfter)
            fail(QStringLiteral("Could not overwrite %1"), file.path, EIO);
    }
    return fd;
}

// Writes one pass over the whole file in place. The pass is forced to the device once, at its end.
void overwritePass(const Target& file, int folderFd, int pass, const std::function<void(double)>& chunkDone,
                   qint64* written) {
    UniqueFd fd = writePass(file, folderFd, pass, chunkDone, written);
    if (FaultPoints::shouldFail(QStringLiteral("shred.sync")))
        fail(QStringLiteral("Could not save %1"), file.path, EIO);
    if (::fdatasync(fd.get()) != 0)
        fail(QStringLiteral("Could not save %1"), file.path, errno);
    if (::close(fd.release()) != 0)
        fail(QStringLiteral("Could not save %1"), file.path, errno);
    if (OstrevelShredder::passHook)
        OstrevelShredder::passHook(pass, file.path);
}

// What a file weighs in a folder's progress beside its bytes.
constexpr qint64 fileWeight = 4096;

// Files of a folder overwritten together: a run of files of one folder, up to these limits.
constexpr size_t batchFiles = 256;
constexpr qint64 batchBytes = 64 << 20;

// One pass over a run of files of one folder. The pass over all of them is forced to the device at once, with one
// syncfs() of the item's file system, before anything else happens to them: a flush per file would wait for the disk
// once per file. The descriptor of the item's folder, open since the inspection, reports any writeback error since.
// Only a return tells that the device took the pass over every file of the run.
void overwriteBatch(const ShredPlan& plan, const std::vector<Target>& files, int folderFd, int pass, qint64* written) {
    for (const Target& file : files) {
        UniqueFd fd = writePass(file, folderFd, pass, {}, written);
        if (::close(fd.release()) != 0)
            fail(QStringLiteral("Could not save %1"), file.path, errno);
    }
    for (const Target& file : files) {
        if (FaultPoints::shouldFail(QStringLiteral("shred.sync")))
            fail(QStringLiteral("Could not save %1"), file.path, EIO);
    }
    if (::syncfs(plan.top.get()) != 0)
        fail(QStringLiteral("Could not save %1"), files.size() == 1 ? files.front().path : plan.path, errno);
    if (OstrevelShredder::passHook) {
        for (const Target& file : files)
            OstrevelShredder::passHook(pass, file.path);
    }
}

// Forces a folder's removed names to the device; `path` names what was removed from it.
void syncRemovals(int folderFd, const QString& path) {
    if (::fsync(folderFd) != 0)
        fail(QStringLiteral("Could not remove %1"), path, errno);
}

// Moves the file (or link) to a random name in its own folder, so the name does not stay in the folder's entries,
// and removes it; then forces the folder's entries to the device (the data went pass by pass, and a sync() of
// every file system would also wait for whatever other programs have written), unless the caller does that once for
// several files of the folder. `written`: the shred wrote its passes over it.
void secureDelete(int folderFd, const QByteArray& name, const QString& path, const ObjectIdentity& identity,
                  bool written, bool syncFolder = true) {
    const auto now = ObjectIdentity::at(folderFd, name);
    if (!now)
        fail(QStringLiteral("Could not rename %1"), path, errno);
    if (!isInspected(identity, now, written))
        throw changed(QStringLiteral("file"), nameOf(path));
    const QByteArray target = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    if (FaultPoints::shouldFail(QStringLiteral("shred.rename")))
        fail(QStringLiteral("Could not rename %1"), path, EIO);
    if (::renameat(folderFd, name.constData(), folderFd, target.constData()) != 0)
        fail(QStringLiteral("Could not rename %1"), path, errno);
    const QString renamed = QFileInfo(path).path() + QLatin1Char('/') + QString::fromLatin1(target);
    if (FaultPoints::shouldFail(QStringLiteral("shred.unlink")))
        fail(QStringLiteral("Could not remove %1"), renamed, EIO);
    if (::unlinkat(folderFd, target.constData(), 0) != 0)
        fail(QStringLiteral("Could not remove %1"), renamed, errno);
    if (syncFolder)
        syncRemovals(folderFd, path);
}

// Removes what is left in a folder without following links or leaving the item's file system.
void removeInside(int folderFd, const QString& folder, const ItemTree::MountRef& mount) {
    ItemTree::Options options;
    options.parallel = false;
    options.lookAtFiles = false;
    try {
        ItemTree::walk(
            folderFd, folder, mount, options,
            [&](int, const ItemTree::Entry& entry) {
                if (!S_ISDIR(entry.st.st_mode) && ::unlinkat(entry.folderFd, entry.name, 0) != 0 && errno != ENOENT)
                    fail(QStringLiteral("Could not remove %1"), entry.path(), errno);
                return qint64(0);
            },
            [&](const ItemTree::Entry& entry) {
                if (::unlinkat(entry.folderFd, entry.name, AT_REMOVEDIR) != 0)
                    fail(QStringLiteral("Could not remove the folder %1"), entry.path(), errno);
            });
    } catch (const ItemTree::WalkError& error) {
        if (error.kind() == ItemTree::WalkError::Kind::unreadable)
            fail(QStringLiteral("Could not remove the folder %1"), error.path(), error.error());
        throw changed(QStringLiteral("folder"), error.path());
    }
}

// Removes the item's folder with whatever is still in it, through the descriptor held since the inspection.
void removeTree(const ShredPlan& plan) {
    removeInside(plan.top.get(), plan.path, plan.mount);
    const auto now = ObjectIdentity::at(plan.parent.get(), plan.name);
    if (!now)
        fail(QStringLiteral("Could not remove the folder %1"), plan.path, errno);
    if (!isInspected(plan.identity, now))
        throw changed(QStringLiteral("folder"), plan.path);
    if (::unlinkat(plan.parent.get(), plan.name.constData(), AT_REMOVEDIR) != 0)
        fail(QStringLiteral("Could not remove the folder %1"), plan.path, errno);
}

// Chunk reports made on the worker, handed to the GUI thread in order. The writing does not wait for them;
// deliver() after each pass hands over what is left, so no report comes after the next step's.
class ReportQueue : public std::enable_shared_from_this<ReportQueue> {
public:
    ReportQueue(QObject* context, OstrevelShredder::ProgressCallback progress)
        : m_context(context)
        , m_progress(std::move(progress)) {}

    void post(const QString& message, double fraction) {
        bool first = false;
        {
            const QMutexLocker lock(&m_mutex);
            first = m_pending.isEmpty();
            m_pending.append({message, fraction});
        }
        if (first)
            QMetaObject::invokeMethod(
                m_context, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
    }

    void deliver() {
        for (;;) {
            QList<std::pair<QString, double>> reports;
            {
                const QMutexLocker lock(&m_mutex);
                reports.swap(m_pending);
            }
            if (reports.isEmpty())
                return;
            for (const auto& [message, fraction] : reports)
                if (m_progress)
                    m_progress(message, fraction);
        }
    }

private:
    QObject* m_context;
    OstrevelShredder::ProgressCallback m_progress;
    QMutex m_mutex;
    QList<std::pair<QString, double>> m_pending;
};

// One pass over a file off the GUI thread. With a queue, each chunk reports start + (done part of the pass) * span.
QCoro::Task<> overwrite(const Target& file, FolderCursor& folders, int pass, std::shared_ptr<ReportQueue> queue,
                        QString message, double start, double span, qint64* written) {
    std::function<void(double)> chunkDone;
    if (queue)
        chunkDone = [queue, message, start, span](double done) { queue->post(message, start + done * span); };
    try {
        co_await offThread([&] { overwritePass(file, folders.open(file.folder), pass, chunkDone, written); });
    } catch (...) {
        if (queue)
            queue->deliver();
        throw;
    }
    if (queue)
        queue->deliver();
}

void report(const OstrevelShredder::ProgressCallback& progress, const QString& message, double fraction) {
    if (progress)
        progress(message, fraction);
}

// The files of a folder whose content a stopped shred has destroyed already: a pass over them reached the device, or
// they are gone. Each is counted in the shred's tally too.
class Destroyed {
public:
    explicit Destroyed(OstrevelShredder::Tally& tally)
        : m_tally(tally) {}

    void add(const QString& path) {
        if (m_named.size() < named)
            m_named.append(VisiblePath::shown(path));
        ++m_count;
        ++m_tally.filesDestroyed;
    }
    // `error` with what is gone added: a stop part-way is no failure that left the folder as it was. `overwriting`:
    // files beyond those were written over without a flush that succeeded, and may be overwritten in part.
    ShredError with(const AppError& error, bool overwriting) const {
        QString text = error.message();
        if (m_count > 0) {
            QString list = m_named.join(QStringLiteral(", "));
            if (m_count > m_named.size())
                list += QStringLiteral(" and %L1 more").arg(m_count - m_named.size());
            text += QStringLiteral("\nAlready destroyed (%L1 %2): %3.")
                        .arg(m_count)
                        .arg(m_count == 1 ? QStringLiteral("file") : QStringLiteral("files"), list);
        }
        if (overwriting)
            text += QStringLiteral("\nFiles being overwritten when it stopped may already be overwritten in part.");
        return ShredError::accessDenied(text);
    }
    bool isEmpty() const { return m_count == 0; }
    qint64 count() const { return m_count; }

private:
    static constexpr qsizetype named = 10;
    OstrevelShredder::Tally& m_tally;
    QStringList m_named;
    qint64 m_count = 0;
};

QString passText(int pass, const QString& name) {
    return QStringLiteral("Pass %1/%2: %3").arg(pass).arg(OstrevelShredder::passes).arg(name);
}

} // namespace

OstrevelShredder& OstrevelShredder::shared() {
    static OstrevelShredder* instance = new OstrevelShredder();
    return *instance;
}

OstrevelShredder::RunGuard OstrevelShredder::beginRun() {
    setIsShredding(true);
    setShredProgress(0);
    return RunGuard{this};
}

QCoro::Task<> OstrevelShredder::shredItemWithoutAuth(QString path, ProgressCallback progress, Tally* tally) {
    co_await shredItemWithoutAuth(PathObjects::at(QDir::cleanPath(path)), std::move(progress), tally);
}

QCoro::Task<> OstrevelShredder::shredItemWithoutAuth(PathObjects item, ProgressCallback progress, Tally* tally) {
    const RunGuard run = beginRun();
    Tally ownTally;
    Tally& counted = tally ? *tally : ownTally;
    try {
        ShredPlan plan;
        co_await offThread([&] { locate(plan, item); });
        if (plan.kind == ShredPlan::Kind::folder)
            co_await shredDirectory(plan, progress, counted);
        else
            co_await shredFile(plan, progress, counted);
        report(progress, QStringLiteral("Shredding completed successfully"), 1.0);
    } catch (const AppError& error) {
        report(progress, QStringLiteral("Shredding failed: ") + error.message(), 0.0);
        throw;
    }
}

QCoro::Task<> OstrevelShredder::prepareShred(QString path) {
    co_await prepareShred(PathObjects::at(QDir::cleanPath(path)));
}

QCoro::Task<> OstrevelShredder::prepareShred(PathObjects item) {
    ShredPlan plan;
    co_await offThread([&] {
        locate(plan, item);
        inspect(plan);
        prepare(plan);
    });
}

QCoro::Task<> OstrevelShredder::shredFile(ShredPlan& plan, ProgressCallback progress, Tally& tally) {
    const QString name = nameOf(plan.path);
    setCurrentOperation(QStringLiteral("Analyzing file: ") + name);
    report(progress, m_currentOperation, 0.1);
    FolderCursor folders(plan);
    if (plan.kind == ShredPlan::Kind::file) {
        co_await offThread([&] {
            inspect(plan);
            prepare(plan);
        });
        const Target file = PlanReader(plan, false).next();
        const auto queue = std::make_shared<ReportQueue>(this, progress);
        const qint64 writtenBefore = tally.filesWritten;
        for (int pass = 1; pass <= passes; ++pass) {
            const double start = double(pass - 1) / passes * 0.8 + 0.1;
            setCurrentOperation(passText(pass, name));
            report(progress, m_currentOperation, start);
            try {
                co_await overwrite(file, folders, pass, queue, m_currentOperation, start, 0.8 / passes,
                                   &tally.filesWritten);
            } catch (const AppError& error) {
                // Written over but not flushed: the file is no longer what it was, though the device may hold it.
                if (pass == 1 && tally.filesWritten > writtenBefore)
                    throw ShredError::accessDenied(QStringLiteral("%1\nPart of \u201c%2\u201d may already be "
                                                                  "overwritten.")
                                                       .arg(error.message(), name));
                throw;
            }
            // The pass is on the device: the file's content is gone, whatever comes after.
            if (pass == 1)
                ++tally.filesDestroyed;
        }
    }
    // A link is removed alone, without passes: its target is not the item's.
    setCurrentOperation(QStringLiteral("Removing file metadata: ") + name);
    report(progress, m_currentOperation, 0.95);
    co_await offThread([&] {
        secureDelete(plan.parent.get(), plan.name, plan.path, plan.identity, plan.kind == ShredPlan::Kind::file);
    });
    if (plan.kind == ShredPlan::Kind::link)
        ++tally.filesDestroyed;
    report(progress, QStringLiteral("File shredded successfully: ") + name, 1.0);
}

QCoro::Task<> OstrevelShredder::shredDirectory(ShredPlan& plan, ProgressCallback progress, Tally& tally) {
    setCurrentOperation(QStringLiteral("Analyzing directory: ") + nameOf(plan.path));
    report(progress, m_currentOperation, 0.05);
    co_await offThread([&] {
        inspect(plan);
        prepare(plan);
    });
    const qint64 total = plan.files.count();
    setCurrentOperation(QStringLiteral("Found %1 files to shred").arg(total));
    report(progress, m_currentOperation, 0.1);

    // Each file weighs its bytes and a fixed amount more, so that a tree of small or empty files moves the bar file
    // by file as a large file does chunk by chunk; a file's passes all report where the files before it left off.
    // Files go in runs of one folder: each pass over the whole run, then their removal. A run of one file reports each
    // pass as it starts; a longer one reports its files' passes, in the same order, once they are all done. The plan
    // gives back its memory as the runs finish.
    const qint64 totalWeight = plan.totalBytes + total * fileWeight;
    FolderCursor folders(plan);
    PlanReader files(plan, true);
    std::optional<Target> pending;
    qint64 doneWeight = 0;
    qint64 done = 0;
    Destroyed destroyed(tally);
    emit filesShredded(0, total);
    try {
        while (pending || !files.atEnd()) {
            std::vector<Target> batch;
            batch.push_back(pending ? std::move(*pending) : files.next());
            pending.reset();
            qint64 bytes = batch.front().size;
            while (batch.size() < batchFiles && !files.atEnd()) {
                Target next = files.next();
                if (next.folder != batch.front().folder || bytes + next.size > batchBytes) {
                    pending = std::move(next);
                    break;
                }
                bytes += next.size;
                batch.push_back(std::move(next));
            }
            done += qint64(batch.size());
            std::vector<double> fractions;
            for (const Target& file : batch) {
                fractions.push_back((totalWeight > 0 ? double(doneWeight) / double(totalWeight) : 0.0) * 0.8 + 0.1);
                doneWeight += file.size + fileWeight;
            }
            const auto reportPass = [&](size_t index, int pass) {
                setCurrentOperation(passText(pass, nameOf(batch[index].path)));
                report(progress, m_currentOperation, fractions[index]);
            };
            for (int pass = 1; pass <= passes; ++pass) {
                if (batch.size() == 1)
                    reportPass(0, pass);
                co_await offThread([&] {
                    overwriteBatch(plan, batch, folders.open(batch.front().folder), pass, &tally.filesWritten);
                });
                // The device took the first pass over every file of the run: their content is gone, whatever comes
                // after. A pass that stopped before its sync proves nothing of the files it wrote.
                if (pass == 1) {
                    for (const Target& file : batch)
                        destroyed.add(file.path);
                }
            }
            if (batch.size() > 1) {
                for (size_t i = 0; i < batch.size(); ++i) {
                    for (int pass = 1; pass <= passes; ++pass)
                        reportPass(i, pass);
                }
            }
            co_await offThread([&] {
                const int folderFd = folders.open(batch.front().folder);
                for (const Target& file : batch)
                    secureDelete(folderFd, file.name, file.path, file.identity, true, false);
                syncRemovals(folderFd, batch.front().path);
            });
            emit filesShredded(done, total);
        }

        setCurrentOperation(QStringLiteral("Removing directory structure"));
        report(progress, m_currentOperation, 0.95);
        co_await offThread([&] { removeTree(plan); });
    } catch (const AppError& error) {
        if (destroyed.isEmpty() && tally.filesWritten == 0)
            throw;
        throw destroyed.with(error, tally.filesWritten > destroyed.count());
    }
    report(progress, QStringLiteral("Directory shredded successfully: ") + nameOf(plan.path), 1.0);
}

QCoro::Task<> OstrevelShredder::bulkShredItems(QStringList paths, ProgressCallback progress,
                                               std::function<QCoro::Task<bool>()> requireAuthenticationOrCancel,
                                               std::function<void()> resetAuthentication) {
    QList<PathObjects> items;
    for (const QString& path : std::as_const(paths))
        items.append(PathObjects::at(QDir::cleanPath(path)));
    co_await bulkShredItems(std::move(items), std::move(progress), std::move(requireAuthenticationOrCancel),
                            std::move(resetAuthentication));
}

QCoro::Task<> OstrevelShredder::bulkShredItems(QList<PathObjects> items, ProgressCallback progress,
                                               std::function<QCoro::Task<bool>()> requireAuthenticationOrCancel,
                                               std::function<void()> resetAuthentication) {
    if (!co_await requireAuthenticationOrCancel())
        co_return;
    const RunGuard run = beginRun();
    // An item changed since it was shown, or a mount in any item, refuses the whole run before its first item is
    // touched.
    try {
        for (const PathObjects& item : std::as_const(items)) {
            if (!item.standStillOrItemGone())
                throw ShredError::accessDenied(item.changedText());
        }
        co_await offThread([&] {
            for (const PathObjects& item : std::as_const(items))
                refuseMounts(item);
        });
    } catch (const AppError& error) {
        report(progress, QStringLiteral("Shredding failed: ") + error.message(), 0.0);
        throw;
    }

    const qsizetype n = items.size();
    qsizetype shredded = 0;
    QStringList errorLines;
    for (qsizetype i = 0; i < n; ++i) {
        if (!co_await requireAuthenticationOrCancel())
            continue;
        const QString name = nameOf(items[i].path());
        // The gate may have asked for the master password: the item is looked at again after the answer (one gone
        // meanwhile is the shred's own "not found").
        if (!items[i].standStillOrItemGone()) {
            errorLines.append(name + QStringLiteral(": ") + items[i].changedText());
            continue;
        }
        // The label counts shredded items, so after a failure or a skip the next item shows the same number.
        const ProgressCallback itemProgress = [&progress, &shredded, i, n](const QString& message, double fraction) {
            report(progress, QStringLiteral("%1 (%2/%3)").arg(message).arg(shredded + 1).arg(n),
                   double(i) / double(n) + fraction / double(n));
        };
        bool failed = false;
        QString failure;
        try {
            co_await shredItemWithoutAuth(items[i], itemProgress);
        } catch (const AppError& error) {
            failed = true;
            failure = error.message();
        }
        if (failed) {
            errorLines.append(name + QStringLiteral(": ") + failure);
            continue;
        }
        resetAuthentication();
        ++shredded;
    }

    if (!errorLines.isEmpty()) {
        report(progress,
               QStringLiteral("Completed %1 of %2 items. Errors:\n").arg(shredded).arg(n) +
                   errorLines.join(QLatin1Char('\n')),
               1.0);
        throw ShredError::bulkOperationFailed(QStringLiteral("Some items failed to shred:\n") +
                                              errorLines.join(QLatin1Char('\n')));
    }
    report(progress, QStringLiteral("Successfully shredded %1 items").arg(shredded), 1.0);
    resetAuthentication();
}

void OstrevelShredder::setIsShredding(bool value) {
    if (m_isShredding == value)
        return;
    m_isShredding = value;
    emit isShreddingChanged();
}

void OstrevelShredder::setShredProgress(double value) {
    if (m_shredProgress == value)
        return;
    m_shredProgress = value;
    emit shredProgressChanged();
}

void OstrevelShredder::setCurrentOperation(const QString& value) {
    if (m_currentOperation == value)
        return;
    m_currentOperation = value;
    emit currentOperationChanged();
}

void OstrevelShredder::scheduleReset() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            setIsShredding(false);
            setShredProgress(0);
            setCurrentOperation(QString());
        },
        Qt::QueuedConnection);
}
