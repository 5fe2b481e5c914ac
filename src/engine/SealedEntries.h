#pragma once

#include <QtGlobal>

#include <sys/types.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// What a capture read of each entry of an item, by device and inode: the evidence by which the removal of what was
// swapped out tells the entries the seal read from anything made or changed since. A tree of a million entries takes
// 48 MB of it, as much as the rest of the process: past a few tens of thousands of entries it goes to an unnamed file
// in the engine's data folder as it is read, sorted there in pieces, and is looked up and read back a block at a time.
// Where that file cannot be written, the entries are held in memory as before. Fault point "entries.spill" (each write
// of a piece).
namespace ItemSafety {

// Devices by index, each held once and found by a hash: a record may name as many devices as it has entries, and a
// search of the list per entry would take the square of that. The device of the last lookup is tried first: a tree
// lies on one device, or on a few.
class DeviceList {
public:
    // The index of `device`, added when it is not there yet.
    quint32 indexOf(dev_t device);
    // The index of `device`, or nothing when it was never added.
    std::optional<quint32> find(dev_t device) const;
    dev_t operator[](quint32 index) const { return m_devices[index]; }
    const std::vector<dev_t>& all() const { return m_devices; }

private:
    std::vector<dev_t> m_devices;
    std::unordered_map<dev_t, quint32> m_indexes;
    quint32 m_last = 0;
};

// One entry in 48 bytes, its device an index in the list of the set (or of the part) that holds it.
struct PackedEntry {
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 bornSeconds = 0;
    quint32 modifiedNanoseconds = 0;
    quint32 bornNanoseconds = 0;
    quint32 device = 0;
    quint32 flags = 0;

    static constexpr quint32 hasBirth = 1;
    static constexpr quint32 folder = 2;

    bool operator<(const PackedEntry& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool sameKey(const PackedEntry& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const PackedEntry& other) const = default;
};

// The entries, sorted by device and inode, each object once. Made by a Builder; read-only once made, and then safe to
// look up from several threads at once.
class SealedEntries {
public:
    ~SealedEntries();
    SealedEntries(const SealedEntries&) = delete;
    SealedEntries& operator=(const SealedEntries&) = delete;

    // The devices the entries name.
    const DeviceList& devices() const { return m_devices; }
    qint64 size() const { return m_count; }
    // Whether they wait on disk rather than in memory.
    bool onDisk() const { return m_file >= 0; }

    // The entry of `device` and `inode`, or nothing. An entry that cannot be read back from the disk is not found:
    // whatever stands there is then kept.
    std::optional<PackedEntry> find(dev_t device, ino_t inode) const;
    // Hands every entry to `visit` in order, a bounded number at a time. Throws PlatformError when they cannot be read
    // back from the disk.
    void forEach(const std::function<void(const PackedEntry* entries, size_t count)>& visit) const;

    // How many entries a set holds in memory before it moves to disk (tests lower it to walk the disk's road with small
    // trees); 0 restores the default.
    static void setHeldInMemory(qint64 entries);
    static qint64 heldInMemory();

    // Collects entries in any order, from several threads at once, into a set. What it holds in memory stays bounded:
    // past heldInMemory() entries they are sorted and written out in runs, merged into one sorted file at finish().
    class Builder {
    public:
        Builder();
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        // Entries collected apart (on one thread), their devices indexes in `devices`; handed over in bounded batches.
        class Part {
        public:
            explicit Part(Builder& builder)
                : m_builder(&builder) {}
            Part(Part&&) = default;
            ~Part() = default;
            void add(dev_t device, PackedEntry entry);
            // Hands what is held over to the builder.
            void flush();

        private:
            Builder* m_builder;
            DeviceList m_devices;
            std::vector<PackedEntry> m_entries;
        };

        // The set. An object met twice alike (a hard link within the tree) is held once; one met twice unalike
        // (changed between the two) is not held, so that whatever stands there is kept. Throws PlatformError when the
        // entries written out cannot be read back.
        std::shared_ptr<const SealedEntries> finish();

    private:
        friend class Part;
        struct Run {
            qint64 first; // its first entry's place in the file
            qint64 count;
        };
        void take(std::vector<PackedEntry>& entries, const DeviceList& devices);
        void writeRunLocked();
        void bringBackLocked();
        // The pending entries sorted and each object kept once, held in memory by `set`.
        void keepPendingLocked(SealedEntries& set);
        // The runs merged in order, each read `perRun` entries at a time; `keep` hears each object kept.
        void mergeRunsLocked(size_t perRun, const std::function<void(const PackedEntry&)>& keep);
        // The runs merged into one sorted unnamed file held by `set`. Throws AppError when it cannot be written.
        void writeMergedLocked(SealedEntries& set, size_t perRun);

        std::mutex m_mutex;
        DeviceList m_devices;
        std::vector<PackedEntry> m_pending;
        int m_runs = -1; // the file of the runs, once there is one
        qint64 m_written = 0;
        std::vector<Run> m_runList;
        bool m_spillFailed = false;
    };

private:
    SealedEntries() = default;
    static constexpr size_t kBlock = 64;
    static constexpr size_t kSlots = 128;

    struct Key {
        quint64 inode;
        quint32 device;
    };
    struct Slot {
        qint64 block = -1;
        size_t count = 0;
        std::array<PackedEntry, kBlock> entries;
    };
    bool readBlock(qint64 block, std::array<PackedEntry, kBlock>& to, size_t& count) const;

    DeviceList m_devices;
    qint64 m_count = 0;
    // In memory:
    std::vector<PackedEntry> m_entries;
    // On disk: the sorted entries in an unnamed file, the first key of each block of kBlock of them, and the blocks
    // read last.
    int m_file = -1;
    std::vector<Key> m_index;
    mutable std::mutex m_cacheMutex;
    mutable std::unique_ptr<Slot[]> m_cache;
};

} // namespace ItemSafety
