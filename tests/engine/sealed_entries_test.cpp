// What a capture read of each entry of an item: held in memory while few, on disk past that, and the same answers
// either way, whatever the number of entries, the threads that hand them over and the order they come in.
#include "engine/SealedEntries.h"
#include "platform/base/FaultPoints.h"
#include "support/HeapBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using ItemSafety::PackedEntry;
using ItemSafety::SealedEntries;

namespace {

struct Made {
    dev_t device;
    PackedEntry entry;
};

// The i-th entry a walk meets: objects on three devices, their inodes in no order; every eighth is the seventh met
// again (a hard link), alike, except every sixteenth, which changed between the two looks.
Made entryAt(quint64 i) {
    const quint64 object = i % 8 == 7 ? i - 1 : i;
    Made made;
    made.device = dev_t(64769 + object % 3);
    made.entry.inode = 1000 + (object * 2654435761u) % 4294967291u;
    made.entry.size = qint64(object % 5000);
    made.entry.modifiedSeconds = 1700000000 + qint64(object);
    made.entry.modifiedNanoseconds = quint32(object % 1000000000);
    made.entry.bornSeconds = 1600000000 + qint64(object);
    made.entry.bornNanoseconds = quint32((object * 7) % 1000000000);
    made.entry.flags = PackedEntry::hasBirth | (object % 100 == 0 ? PackedEntry::folder : 0);
    if (i % 16 == 15)
        made.entry.size += 1;
    return made;
}

// Whether the object first met as the i-th entry is in the set: not when it was met twice unalike.
bool kept(quint64 i) {
    return i % 16 != 14;
}

// The set of the first `count` entries, handed over by `threads` threads as the walk's threads hand theirs.
std::shared_ptr<const SealedEntries> build(quint64 count, int threads) {
    SealedEntries::Builder builder;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            SealedEntries::Builder::Part part(builder);
            for (quint64 i = quint64(t); i < count; i += quint64(threads)) {
                const Made made = entryAt(i);
                part.add(made.device, made.entry);
            }
            part.flush();
        });
    }
    for (std::thread& thread : running)
        thread.join();
    return builder.finish();
}

// Looks every object up from `threads` threads at once, as a removal's threads do; the number answered wrongly.
qint64 wrongAnswers(const SealedEntries& set, quint64 count, int threads) {
    std::atomic<qint64> wrong{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            for (quint64 i = quint64(t); i < count; i += quint64(threads)) {
                if (i % 8 == 7)
                    continue;
                const Made made = entryAt(i);
                const std::optional<PackedEntry> found = set.find(made.device, made.entry.inode);
                bool right = found.has_value() == kept(i);
                if (found) {
                    PackedEntry expected = made.entry;
                    expected.device = found->device;
                    right = right && *found == expected && set.devices()[found->device] == made.device;
                }
                if (!right)
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : running)
        thread.join();
    return wrong.load();
}

class SealedEntriesTest : public testing::Test {
protected:
    void TearDown() override { SealedEntries::setHeldInMemory(0); }
};

} // namespace

// On disk (in one run or in many merged) the set holds, finds and lists what it holds in memory: each object once in
// the order of its device and inode, an object met twice alike once, one met twice unalike not at all, and nothing
// else.
TEST_F(SealedEntriesTest, HeldOnDiskTheyAnswerAsInMemory) {
    struct Case {
        const char* name;
        qint64 heldInMemory;
        bool onDisk;
    };
    const Case cases[] = {
        {"in memory", 1 << 20, false},
        {"on disk, in runs of a thousand", 1000, true},
        {"on disk, a run for each hand-over", 1, true},
    };
    constexpr quint64 count = 32000;
    qint64 keptCount = 0;
    for (quint64 i = 0; i < count; ++i)
        keptCount += i % 8 != 7 && kept(i) ? 1 : 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SealedEntries::setHeldInMemory(c.heldInMemory);
        const auto set = build(count, 4);
        EXPECT_EQ(set->onDisk(), c.onDisk);
        EXPECT_EQ(set->size(), keptCount);
        EXPECT_EQ(wrongAnswers(*set, count, 4), 0);
        EXPECT_FALSE(set->find(dev_t(64769), 999));
        EXPECT_FALSE(set->find(dev_t(64769), quint64(1) << 40));
        EXPECT_FALSE(set->find(dev_t(12345), entryAt(0).entry.inode));

        qint64 listed = 0;
        bool inOrder = true;
        std::optional<PackedEntry> last;
        set->forEach([&](const PackedEntry* entries, size_t n) {
            for (size_t k = 0; k < n; ++k) {
                inOrder = inOrder && (!last || *last < entries[k]);
                last = entries[k];
            }
            listed += qint64(n);
        });
        EXPECT_EQ(listed, keptCount);
        EXPECT_TRUE(inOrder);
    }
}

// A set of many entries takes a bounded room, whatever their number: 600,000 entries (29 MB held as they are) are
// collected from eight threads, merged and looked up within a few MB.
TEST_F(SealedEntriesTest, OnDiskTheyTakeABoundedRoomWhateverTheirNumber) {
    constexpr quint64 count = 600000;
    std::shared_ptr<const SealedEntries> set;
    qint64 peak = 0;
    {
        const HeapPeak watch;
        set = build(count, 8);
        EXPECT_EQ(wrongAnswers(*set, count, 8), 0);
        peak = watch.bytes();
    }
    EXPECT_TRUE(set->onDisk());
    EXPECT_LT(peak, qint64(10) << 20) << "held as they are, they take " << count * sizeof(PackedEntry) << " bytes";
}

// A disk that refuses the entries (full, failing) at any of their writes, a run or the merged whole, leaves them held
// in memory, answering as ever.
TEST_F(SealedEntriesTest, WhenTheDiskRefusesThemTheyAreHeldInMemoryAlike) {
    constexpr quint64 count = 32000;
    SealedEntries::setHeldInMemory(1000);
    FaultPoints::arm(QStringLiteral("entries.spill"), 0);
    ASSERT_TRUE(build(count, 4)->onDisk());
    const int writes = FaultPoints::hits(QStringLiteral("entries.spill"));
    ASSERT_GT(writes, 3);
    for (const int hit : {1, writes / 2, writes - 1, writes}) {
        SCOPED_TRACE(hit);
        FaultPoints::arm(QStringLiteral("entries.spill"), hit);
        const auto set = build(count, 4);
        EXPECT_TRUE(FaultPoints::fired());
        EXPECT_FALSE(set->onDisk());
        EXPECT_EQ(wrongAnswers(*set, count, 4), 0);
        qint64 listed = 0;
        set->forEach([&](const PackedEntry*, size_t n) { listed += qint64(n); });
        EXPECT_EQ(listed, set->size());
    }
    FaultPoints::disarmAll();
}
