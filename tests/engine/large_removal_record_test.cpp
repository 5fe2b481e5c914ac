#include "engine/InFlightRecords.h"
#include "engine/ItemSafety.h"
#include "platform/fs/ItemTree.h"
#include "support/HeapBytes.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include <sys/stat.h>

namespace {

constexpr qint64 kEntryBytes = 58;

// One entry of a removal record as its stored format has it.
struct StoredEntry {
    quint64 device = 0, inode = 0;
    qint64 size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0, bornSeconds = 0, bornNanoseconds = 0;
    bool hasBirth = false, folder = false;
};

// The i-th of a record's files: on device `device`, each with its own inode, size and times.
StoredEntry fileEntry(quint64 device, quint64 i) {
    StoredEntry entry;
    entry.device = device;
    entry.inode = 1000 + i;
    entry.size = qint64(i % 4096);
    entry.modifiedSeconds = 1700000000 + qint64(i);
    entry.modifiedNanoseconds = qint64(i % 1000000000);
    entry.hasBirth = true;
    entry.bornSeconds = 1600000000 + qint64(i);
    entry.bornNanoseconds = qint64((i * 7) % 1000000000);
    return entry;
}

// Writes the record of a removal of `count` entries (`entry(i)` gives each, in the order the engine writes them) to
// `path`, byte for byte as the stored format has it, a piece at a time: an encoder of its own here, so that a change
// of the engine's bytes shows.
void writeRecord(const QString& path, const QString& itemPath, const QString& sealedName, quint64 count,
                 const std::function<StoredEntry(quint64)>& entry) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCryptographicHash checksum(QCryptographicHash::Sha256);
    QByteArray piece;
    const auto flush = [&] {
        checksum.addData(piece);
        ASSERT_EQ(file.write(piece), piece.size());
        piece.clear();
    };
    piece = "CWREMOV1";
    {
        QDataStream out(&piece, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(QDataStream::Qt_6_0);
        out << itemPath << sealedName << quint32(4 + 8 + count * kEntryBytes) << quint32(1) << quint64(count);
    }
    // QDataStream's encoding of each field: big-endian.
    const auto put = [&piece](auto value) {
        const auto big = qToBigEndian(value);
        piece.append(reinterpret_cast<const char*>(&big), sizeof big);
    };
    for (quint64 i = 0; i < count; ++i) {
        const StoredEntry e = entry(i);
        put(e.device);
        put(e.inode);
        put(e.size);
        put(e.modifiedSeconds);
        put(e.modifiedNanoseconds);
        put(quint8(e.hasBirth));
        put(e.bornSeconds);
        put(e.bornNanoseconds);
        put(quint8(e.folder));
        if (piece.size() >= (1 << 20))
            flush();
    }
    flush();
    ASSERT_EQ(file.write(checksum.result()), 32);
}

// The entry a walk would meet for what `stored` recorded, as it stands now.
ItemTree::Entry walkedEntry(const StoredEntry& stored) {
    ItemTree::Entry entry;
    entry.st.st_dev = dev_t(stored.device);
    entry.st.st_ino = ino_t(stored.inode);
    entry.st.st_mode = S_IFREG | 0644;
    entry.st.st_size = off_t(stored.size);
    entry.st.st_mtim = {time_t(stored.modifiedSeconds), long(stored.modifiedNanoseconds)};
    entry.object = {dev_t(stored.device),
                    ino_t(stored.inode),
                    false,
                    stored.hasBirth ? ObjectIdentity::Clock::birth : ObjectIdentity::Clock::change,
                    stored.hasBirth ? qint64(stored.bornSeconds) : 0,
                    stored.hasBirth ? qint64(stored.bornNanoseconds) : 0};
    return entry;
}

const QString kKey = QStringLiteral("f0000000000040008000000000000003-5678abcd");

QString recordPath(const QString& folder) {
    return folder + "/" + kKey + ".removal";
}

} // namespace

// The record of a removal of a large tree is read as its writer wrote it, a piece at a time: a million entries (58 MB)
// take a bounded room, not the entries' own nor copies of the record, and every entry reads back as it was recorded.
TEST(LargeRemovalRecord, AMillionEntriesAreReadInBoundedMemory) {
    constexpr quint64 count = 1000000;
    const QString folder = TestEnvironment::scratch("million-entries");
    writeRecord(recordPath(folder), "/home/u/Tree", ".cobaltwren-sealed-" + kKey, count,
                [](quint64 i) { return fileEntry(64769, i); });
    const qint64 recordBytes = QFileInfo(recordPath(folder)).size();
    ASSERT_GT(recordBytes, qint64(count) * kEntryBytes);

    InFlightRecords::Removals::Found found;
    qint64 peak = 0;
    {
        const HeapPeak watch;
        found = InFlightRecords::Removals::readAll(folder);
        peak = watch.bytes();
    }
    ASSERT_TRUE(found.unreadable.isEmpty());
    ASSERT_TRUE(found.records.contains(kKey));
    // The record's 58 bytes an entry are read through a buffer of a MiB, and the entries wait on disk as the capture's
    // do: a bounded room, not the 48 MB they take held in memory.
    EXPECT_LT(peak, qint64(16) << 20) << "the record is " << recordBytes << " bytes";

    const ItemSafety::Identity& sealed = found.records.value(kKey).sealed;
    for (const quint64 i : {quint64(0), quint64(1), count / 2, count - 1}) {
        const StoredEntry stored = fileEntry(64769, i);
        EXPECT_FALSE(ItemSafety::notSealed(sealed, walkedEntry(stored))) << i;
        StoredEntry changed = stored;
        changed.size += 1;
        EXPECT_TRUE(ItemSafety::notSealed(sealed, walkedEntry(changed))) << i;
    }
    EXPECT_TRUE(ItemSafety::notSealed(sealed, walkedEntry(fileEntry(64769, count))));
    EXPECT_TRUE(ItemSafety::notSealed(sealed, walkedEntry(fileEntry(64770, 0))));
}

// Every device a record names is looked up once, by a hash: a record of 40,000 entries on as many devices (a union
// file system reports its layers' devices) is read and searched about as fast as 40,000 entries on one device, where
// a search of the device list per entry took the square of that.
TEST(LargeRemovalRecord, EntriesOnManyDevicesAreReadAndFoundInLinearTime) {
    constexpr quint64 count = 40000;
    struct Case {
        const char* name;
        std::function<StoredEntry(quint64)> entry;
    };
    const Case cases[] = {
        {"one device", [](quint64 i) { return fileEntry(64769, i); }},
        {"a device each", [](quint64 i) { return fileEntry(70000 + i, i); }},
    };
    qint64 fastest[2] = {};
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(cases[c].name);
        const QString folder = TestEnvironment::scratch(QString("devices-%1").arg(c));
        writeRecord(recordPath(folder), "/home/u/Tree", ".cobaltwren-sealed-" + kKey, count, cases[c].entry);
        // The fastest of three: another program's load slows a run, never speeds one.
        fastest[c] = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            const auto found = InFlightRecords::Removals::readAll(folder);
            ASSERT_TRUE(found.records.contains(kKey));
            const ItemSafety::Identity& sealed = found.records.value(kKey).sealed;
            qint64 sealedFound = 0;
            for (quint64 i = 0; i < count; ++i)
                sealedFound += ItemSafety::notSealed(sealed, walkedEntry(cases[c].entry(i))) ? 0 : 1;
            fastest[c] = std::min(fastest[c], timer.nsecsElapsed());
            EXPECT_EQ(sealedFound, qint64(count));
        }
    }
    EXPECT_LT(fastest[1], 10 * fastest[0] + 200'000'000)
        << "one device: " << fastest[0] / 1000000 << " ms, a device each: " << fastest[1] / 1000000 << " ms";
}
