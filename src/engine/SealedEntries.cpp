#include "engine/SealedEntries.h"

#include "engine/InFlightRecords.h"
#include "platform/base/AppError.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/UniqueFd.h"
#include "platform/store/PlatformPaths.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace ItemSafety {

quint32 DeviceList::indexOf(dev_t device) {
    if (!m_devices.empty() && m_devices[m_last] == device)
        return m_last;
    const auto [found, added] = m_indexes.try_emplace(device, quint32(m_devices.size()));
    if (added)
        m_devices.push_back(device);
    m_last = found->second;
    return m_last;
}

std::optional<quint32> DeviceList::find(dev_t device) const {
    const auto found = m_indexes.find(device);
    return found != m_indexes.end() ? std::optional<quint32>(found->second) : std::nullopt;
}

namespace {

constexpr qint64 kDefaultHeldInMemory = 1 << 14;
// What a part holds before it hands its entries over: a few threads' worth stays small beside the builder's own.
constexpr size_t kPartBatch = 1024;
// Entries read or written at a time when the file is read or written in order.
constexpr size_t kChunk = 4096;
constexpr qint64 kEntryBytes = qint64(sizeof(PackedEntry));
static_assert(sizeof(PackedEntry) == 48);

std::atomic<qint64> heldInMemorySetting{0};

PlatformError spillError(int error) {
    return PlatformError::fromErrno(QStringLiteral("Could not keep the record of what was sealed"), error);
}

// An unnamed file (O_TMPFILE) in the folder of the records of removals, private to the process: nothing of it is left
// once it is closed, or after a crash. Where the file system makes no unnamed files, a named one is removed at once;
// one left by a crash in between goes at the next start with the other files there that are no record.
UniqueFd unnamedFile() {
    const QString folder = InFlightRecords::Removals::folder();
    PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
    PlatformPaths::ensurePrivateDirectory(folder);
    const QByteArray native = QFile::encodeName(folder);
    UniqueFd file(::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.get() >= 0)
        return file;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw spillError(errno);
    QByteArray name = native + "/.entries-XXXXXX";
    file.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0)
        throw spillError(errno);
    ::unlink(name.constData());
    return file;
}

void writeAt(int fd, const PackedEntry* entries, size_t count, qint64 at) {
    const char* data = reinterpret_cast<const char*>(entries);
    qint64 left = qint64(count) * kEntryBytes;
    qint64 offset = at * kEntryBytes;
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(left), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw spillError(n < 0 ? errno : ENOSPC);
        data += n;
        offset += n;
        left -= n;
    }
}

bool readAt(int fd, PackedEntry* entries, size_t count, qint64 at) {
    char* data = reinterpret_cast<char*>(entries);
    qint64 left = qint64(count) * kEntryBytes;
    qint64 offset = at * kEntryBytes;
    while (left > 0) {
        const ssize_t n = ::pread(fd, data, size_t(left), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        offset += n;
        left -= n;
    }
    return true;
}

// Keeps one of each object: an object met twice alike once, one met twice unalike not at all. Handed the entries in
// order; `keep` hears those kept.
class Deduplication {
public:
    template <typename Keep> void add(const PackedEntry& entry, Keep&& keep) {
        if (m_have && entry.sameKey(m_first)) {
            m_alike = m_alike && entry == m_first;
            return;
        }
        end(keep);
        m_first = entry;
        m_alike = true;
        m_have = true;
    }
    template <typename Keep> void end(Keep&& keep) {
        if (m_have && m_alike)
            keep(m_first);
        m_have = false;
    }

private:
    PackedEntry m_first;
    bool m_have = false;
    bool m_alike = true;
};

} // namespace

void SealedEntries::setHeldInMemory(qint64 entries) {
    heldInMemorySetting.store(entries);
}

qint64 SealedEntries::heldInMemory() {
    const qint64 set = heldInMemorySetting.load();
    return set > 0 ? set : kDefaultHeldInMemory;
}

SealedEntries::~SealedEntries() {
    if (m_file >= 0)
        ::close(m_file);
    // A large set was read on the walk's threads, whose heaps keep what is freed in the middle: it goes back to the
    // system, so that the next operation does not start from this one's peak.
    const bool large = m_entries.capacity() >= size_t(kDefaultHeldInMemory);
    std::vector<PackedEntry>().swap(m_entries);
    if (large)
        ::malloc_trim(0);
}

std::optional<PackedEntry> SealedEntries::find(dev_t device, ino_t inode) const {
    const std::optional<quint32> index = m_devices.find(device);
    if (!index)
        return std::nullopt;
    PackedEntry key;
    key.device = *index;
    key.inode = inode;
    const auto search = [&key](const PackedEntry* begin, const PackedEntry* end) -> std::optional<PackedEntry> {
        const PackedEntry* found = std::lower_bound(begin, end, key);
        return found != end && found->sameKey(key) ? std::optional(*found) : std::nullopt;
    };
    if (m_file < 0)
        return search(m_entries.data(), m_entries.data() + m_entries.size());
    // The last block whose first entry is not past the key.
    const auto after = std::upper_bound(m_index.begin(), m_index.end(), key, [](const PackedEntry& k, const Key& b) {
        return k.device != b.device ? k.device < b.device : k.inode < b.inode;
    });
    if (after == m_index.begin())
        return std::nullopt;
    const qint64 block = qint64(after - m_index.begin()) - 1;
    Slot& slot = m_cache[size_t(block) % kSlots];
    {
        std::lock_guard lock(m_cacheMutex);
        if (slot.block == block)
            return search(slot.entries.data(), slot.entries.data() + slot.count);
    }
    // Read without the lock: the other threads of a removal look up their own entries meanwhile.
    std::array<PackedEntry, kBlock> read;
    size_t count = 0;
    if (!readBlock(block, read, count)) {
        qWarning("The record of what was sealed could not be read back: %s", std::strerror(errno));
        return std::nullopt;
    }
    std::lock_guard lock(m_cacheMutex);
    slot.block = block;
    slot.count = count;
    slot.entries = read;
    return search(slot.entries.data(), slot.entries.data() + slot.count);
}

bool SealedEntries::readBlock(qint64 block, std::array<PackedEntry, kBlock>& to, size_t& count) const {
    const qint64 first = block * qint64(kBlock);
    count = size_t(std::min<qint64>(qint64(kBlock), m_count - first));
    return readAt(m_file, to.data(), count, first);
}

void SealedEntries::forEach(const std::function<void(const PackedEntry* entries, size_t count)>& visit) const {
    if (m_file < 0) {
        for (size_t at = 0; at < m_entries.size(); at += kChunk)
            visit(m_entries.data() + at, std::min(kChunk, m_entries.size() - at));
        return;
    }
    std::vector<PackedEntry> chunk(kChunk);
    for (qint64 at = 0; at < m_count; at += qint64(kChunk)) {
        const size_t count = size_t(std::min<qint64>(qint64(kChunk), m_count - at));
        if (!readAt(m_file, chunk.data(), count, at))
            throw spillError(errno);
        visit(chunk.data(), count);
    }
}

void SealedEntries::Builder::Part::add(dev_t device, PackedEntry entry) {
    if (m_entries.capacity() == 0)
        m_entries.reserve(kPartBatch);
    entry.device = m_devices.indexOf(device);
    m_entries.push_back(entry);
    if (m_entries.size() >= kPartBatch)
        flush();
}

void SealedEntries::Builder::Part::flush() {
    if (!m_entries.empty())
        m_builder->take(m_entries, m_devices);
}

SealedEntries::Builder::Builder() = default;

SealedEntries::Builder::~Builder() {
    if (m_runs >= 0)
        ::close(m_runs);
}

void SealedEntries::Builder::take(std::vector<PackedEntry>& entries, const DeviceList& devices) {
    std::lock_guard lock(m_mutex);
    std::vector<quint32> indexes;
    indexes.reserve(devices.all().size());
    for (const dev_t device : devices.all())
        indexes.push_back(m_devices.indexOf(device));
    // Grown at most to what is held before a run is written: a doubling past it would hold the old and the new
    // buffer at once.
    const size_t needed = m_pending.size() + entries.size();
    if (needed > m_pending.capacity()) {
        const size_t doubled = 2 * m_pending.capacity();
        m_pending.reserve(
            std::max(needed, m_spillFailed ? doubled : std::min(size_t(heldInMemory()) + kPartBatch, doubled)));
    }
    for (PackedEntry entry : entries) {
        entry.device = indexes[entry.device];
        m_pending.push_back(entry);
    }
    entries.clear();
    if (!m_spillFailed && qint64(m_pending.size()) >= heldInMemory())
        writeRunLocked();
}

void SealedEntries::Builder::writeRunLocked() {
    try {
        if (m_runs < 0)
            m_runs = unnamedFile().release();
        std::sort(m_pending.begin(), m_pending.end());
        if (FaultPoints::shouldFail(QStringLiteral("entries.spill")))
            throw spillError(ENOSPC);
        writeAt(m_runs, m_pending.data(), m_pending.size(), m_written);
        m_runList.push_back({m_written, qint64(m_pending.size())});
        m_written += qint64(m_pending.size());
        m_pending.clear();
    } catch (const AppError& error) {
        // Held in memory from here, as before there was a disk to hold them.
        qWarning("%s", qPrintable(error.message()));
        m_spillFailed = true;
        bringBackLocked();
    }
}

void SealedEntries::Builder::bringBackLocked() {
    const size_t held = m_pending.size();
    m_pending.resize(held + size_t(m_written));
    if (m_written > 0 && !readAt(m_runs, m_pending.data() + held, size_t(m_written), 0))
        throw spillError(errno);
    m_runList.clear();
    m_written = 0;
    if (m_runs >= 0)
        ::close(std::exchange(m_runs, -1));
}

std::shared_ptr<const SealedEntries> SealedEntries::Builder::finish() {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<SealedEntries> set(new SealedEntries);
    set->m_devices = m_devices;
    if (!m_runList.empty() && !m_pending.empty())
        writeRunLocked();
    if (m_runList.empty()) {
        keepPendingLocked(*set);
        return set;
    }
    std::vector<PackedEntry>().swap(m_pending);

    // Each run is read through a buffer of its own: together they hold what the builder held.
    const size_t perRun = std::max<size_t>(kBlock, size_t(heldInMemory()) / std::max<size_t>(1, m_runList.size()));
    try {
        writeMergedLocked(*set, perRun);
    } catch (const AppError& error) {
        // No room on the disk for the merged whole: it is held in memory, as before there was a disk to hold it.
        qWarning("%s", qPrintable(error.message()));
        set->m_index.clear();
        set->m_entries.clear();
        mergeRunsLocked(perRun, [&](const PackedEntry& entry) { set->m_entries.push_back(entry); });
        set->m_count = qint64(set->m_entries.size());
    }
    ::close(std::exchange(m_runs, -1));
    m_runList.clear();
    m_written = 0;
    return set;
}

void SealedEntries::Builder::keepPendingLocked(SealedEntries& set) {
    std::sort(m_pending.begin(), m_pending.end());
    Deduplication kept;
    auto out = m_pending.begin();
    const auto keep = [&out](const PackedEntry& entry) { *out++ = entry; };
    for (const PackedEntry& entry : m_pending)
        kept.add(entry, keep);
    kept.end(keep);
    m_pending.erase(out, m_pending.end());
    set.m_count = qint64(m_pending.size());
    set.m_entries = std::move(m_pending);
}

void SealedEntries::Builder::mergeRunsLocked(size_t perRun, const std::function<void(const PackedEntry&)>& keep) {
    struct Cursor {
        qint64 next;
        qint64 end;
        std::vector<PackedEntry> buffer;
        size_t at = 0;
    };
    std::vector<Cursor> cursors;
    cursors.reserve(m_runList.size());
    const auto refill = [&](Cursor& cursor) {
        const size_t count = size_t(std::min<qint64>(qint64(perRun), cursor.end - cursor.next));
        cursor.buffer.resize(count);
        if (!readAt(m_runs, cursor.buffer.data(), count, cursor.next))
            throw spillError(errno);
        cursor.next += qint64(count);
        cursor.at = 0;
    };
    std::vector<size_t> heap;
    for (const Run& run : m_runList) {
        cursors.push_back({run.first, run.first + run.count, {}, 0});
        refill(cursors.back());
        heap.push_back(cursors.size() - 1);
    }
    // A heap of the runs by their next entry, the least on top.
    const auto later = [&cursors](size_t a, size_t b) {
        return cursors[b].buffer[cursors[b].at] < cursors[a].buffer[cursors[a].at];
    };
    std::make_heap(heap.begin(), heap.end(), later);
    Deduplication kept;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Cursor& cursor = cursors[heap.back()];
        kept.add(cursor.buffer[cursor.at], keep);
        if (++cursor.at == cursor.buffer.size()) {
            if (cursor.next == cursor.end) {
                heap.pop_back();
                continue;
            }
            refill(cursor);
        }
        std::push_heap(heap.begin(), heap.end(), later);
    }
    kept.end(keep);
}

void SealedEntries::Builder::writeMergedLocked(SealedEntries& set, size_t perRun) {
    UniqueFd file = unnamedFile();
    std::vector<PackedEntry> out;
    out.reserve(kChunk);
    qint64 count = 0;
    const auto write = [&] {
        if (FaultPoints::shouldFail(QStringLiteral("entries.spill")))
            throw spillError(ENOSPC);
        writeAt(file.get(), out.data(), out.size(), count - qint64(out.size()));
        out.clear();
    };
    mergeRunsLocked(perRun, [&](const PackedEntry& entry) {
        if (count % qint64(kBlock) == 0)
            set.m_index.push_back({entry.inode, entry.device});
        out.push_back(entry);
        ++count;
        if (out.size() == kChunk)
            write();
    });
    write();
    set.m_count = count;
    set.m_file = file.release();
    set.m_cache.reset(new Slot[kSlots]);
}

} // namespace ItemSafety
