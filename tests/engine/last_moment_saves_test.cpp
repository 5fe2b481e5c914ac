// A save that lands in the last moments of a protect or lock, after the final check and before the placeholder takes
// the item's place: nothing that was not sealed is deleted. The container holds the item as sealed; the save is kept
// beside it and the user is told where.
#include "engine/Container.h"
#include "engine/InFlightRecords.h"
#include "engine/ItemSafety.h"
#include "engine/SealedEntries.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/fs/FolderReach.h"
#include "platform/fs/ItemTree.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/EngineFixture.h"
#include "support/StandInContainer.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

void makeOriginal(const QString& path, bool folder) {
    if (!folder) {
        TestEnvironment::writeFile(path, "sealed notes\n");
        return;
    }
    TestEnvironment::writeFile(path + "/chapter.txt", "sealed chapter");
    TestEnvironment::writeFile(path + "/art/cover.bin", QByteArray(5000, '\x42'));
}

// How another program saves in the moment before the swap.
enum class Save {
    renamedOver,    // an editor writes a new file and renames it over the old one
    writtenInPlace, // a program rewrites the same file
};

// The file that is saved: the item itself, or a file inside the folder item.
QString savedFile(const QString& path, bool folder) {
    return folder ? path + "/chapter.txt" : path;
}

void save(const QString& file, Save how) {
    if (how == Save::renamedOver) {
        TestEnvironment::writeFile(file + ".tmp", "saved at the last moment\n");
        ASSERT_EQ(std::rename(QFile::encodeName(file + ".tmp").constData(), QFile::encodeName(file).constData()), 0);
        return;
    }
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Append));
    out.write("saved at the last moment\n");
    out.close();
}

// Hidden names of the engine's own in the item's folder.
QStringList ownLeftovers() {
    return QDir(home()).entryList({".cobaltwren-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

struct Case {
    const char* name;
    bool folder;
    bool lock; // else protect
    Save how;
    bool onDisk = false; // what the seal read of each entry waits on disk, as a large tree's does
};

const Case kCases[] = {
    {"ProtectFileRenamedOver", false, false, Save::renamedOver},
    {"ProtectFileWrittenInPlace", false, false, Save::writtenInPlace},
    {"ProtectFolderFileRenamedOver", true, false, Save::renamedOver},
    {"LockFileRenamedOver", false, true, Save::renamedOver},
    {"LockFileWrittenInPlace", false, true, Save::writtenInPlace},
    {"LockFolderFileRenamedOver", true, true, Save::renamedOver},
    {"LockFolderFileWrittenInPlace", true, true, Save::writtenInPlace},
    {"ProtectFolderFileRenamedOverEntriesOnDisk", true, false, Save::renamedOver, true},
    {"LockFolderFileWrittenInPlaceEntriesOnDisk", true, true, Save::writtenInPlace, true},
};

class LastMomentSave : public testing::TestWithParam<int> {};

} // namespace

TEST_P(LastMomentSave, IsKeptBesideAndTheContainerHoldsWhatWasSealed) {
    const Case& c = kCases[GetParam()];
    if (c.onDisk)
        ItemSafety::SealedEntries::setHeldInMemory(1);
    const QString name = c.folder ? "Projects" : "notes.txt";
    const QString path = home() + "/" + name;
    makeOriginal(path, c.folder);
    QString id;
    if (c.lock) {
        id = protect(path, kPassword).id;
        ASSERT_EQ(run(engine().unlockItem(current(id)), kPassword), "");
    }
    const auto sealed = snapshot(path);

    // The swap of the placeholder is the first exchange of either operation.
    FaultPoints::armCallback("durable.exchange", 1, [&] { save(savedFile(path, c.folder), c.how); });
    QSignalSpy told(&engine(), &OstrevelManager::restoredBeside);
    if (c.lock)
        ASSERT_EQ(run(engine().lockItem(current(id))), "");
    else
        id = protect(path, kPassword).id;
    ASSERT_TRUE(FaultPoints::fired());
    FaultPoints::disarmAll();

    // Locked as sealed...
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(current(id).isMounted);
    EXPECT_EQ(opened(current(id)), sealed);
    // ...and the save kept beside, the user told where.
    const QString kept = home() + "/" + StorageLayout::numberedName(name, 2);
    ASSERT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(TestEnvironment::readFile(savedFile(kept, c.folder)).endsWith("saved at the last moment\n"));
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.at(0).at(1).toString(),
              QStringLiteral("\u201c%1\u201d changed while it was being %2; the protected copy holds it as it was "
                             "before, and the changed version was kept as \u201c%3\u201d.")
                  .arg(name, c.lock ? "locked" : "protected", QFileInfo(kept).fileName()));
    EXPECT_TRUE(ownLeftovers().isEmpty()) << ownLeftovers().join(", ").toStdString();

    // The item still opens to what was sealed.
    ASSERT_EQ(run(engine().unlockItem(current(id)), kPassword), "");
    EXPECT_EQ(snapshot(path), sealed);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastMomentSave, testing::Range(0, int(std::size(kCases))),
                         [](const testing::TestParamInfo<int>& info) { return kCases[info.param].name; });

// Without a save in that moment, what was swapped out is exactly what was sealed and goes; nothing is kept.
TEST(LastMomentSave, NothingChangedLeavesNothingBeside) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        const QString path = home() + (folder ? "/Album" : "/plain.txt");
        makeOriginal(path, folder);
        QSignalSpy told(&engine(), &OstrevelManager::restoredBeside);
        const ProtectedItem item = protect(path, kPassword);
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        EXPECT_EQ(told.size(), 0);
        EXPECT_FALSE(QFileInfo::exists(home() + "/" + StorageLayout::numberedName(QFileInfo(path).fileName(), 2)));
        EXPECT_TRUE(ownLeftovers().isEmpty()) << ownLeftovers().join(", ").toStdString();
    }
}

namespace {

// A folder whose path leaves room for no more than `nameBytes` more bytes under the longest path (4,095 bytes).
QString folderAtTheLimit(int nameBytes) {
    QString folder = home() + "/deep";
    int needed = 4095 - int(QFile::encodeName(folder).size()) - 1 - nameBytes;
    while (needed > 203) {
        folder += "/" + QString(200, QLatin1Char('d'));
        needed -= 201;
    }
    folder += "/" + QString(needed - 1, QLatin1Char('e'));
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
}

class StartAfterACrash : public testing::TestWithParam<bool> {};

} // namespace

// A crash after the swap leaves the swapped-out object under a name that says what was sealed: the next start removes
// it only when it still is exactly that, and keeps anything else beside the item. Beside items at the longest path
// too, where the names kept beside are longer than a path may be.
TEST_P(StartAfterACrash, RemovesOnlyWhatWasSealed) {
    const QString folder = GetParam() ? folderAtTheLimit(int(qstrlen("unchanged.txt"))) : home();
    const FolderReach reach(folder);
    struct Leftover {
        const char* name;
        bool changed;
        bool marked; // older builds named it without the mark
    };
    const Leftover leftovers[] = {
        {"unchanged.txt", false, true}, {"changed.txt", true, true}, {"unmarked.txt", false, false}};
    QList<ProtectedItem> stored;
    QStringList asides;
    int n = 0;
    for (const Leftover& leftover : leftovers) {
        ProtectedItem item;
        item.id = QStringLiteral("E0000000-0000-4000-8000-00000000000%1").arg(++n);
        item.originalName = leftover.name;
        item.originalPath = folder + "/" + leftover.name;
        item.containerPath = item.originalBackupPath = home() + "/Documents/" + item.originalName + ".secured";
        item.containerVersion = 2;
        TestEnvironment::writeFile(reach.entry(leftover.name), StorageLayout::placeholderText());
        TestEnvironment::writeFile(item.containerPath, standInContainer());
        const QString prefix =
            reach.entry(".cobaltwren-replaced-" + QString(item.id).remove('-').toLower() + "-1234abcd");
        TestEnvironment::writeFile(prefix, "sealed content");
        QString aside = prefix;
        if (leftover.marked) {
            aside = prefix + "." + ItemSafety::markOf(ItemSafety::capture(prefix, false, item.originalName));
            ASSERT_TRUE(QFile::rename(prefix, aside));
        }
        if (leftover.changed) {
            QFile out(aside);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Append));
            out.write(" and a late save");
        }
        stored.append(item);
        asides.append(aside);
    }
    // A removal cut short whose object names no item and has no record: nothing tells what in it was sealed, nor
    // where to keep it.
    const QString unknown = reach.entry(".cobaltwren-sealed-0123-abcd");
    TestEnvironment::writeFile(unknown, "sealed, its removal cut short");
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode(stored));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());

    ASSERT_EQ(engine().protectedItems().size(), 3);
    for (const QString& aside : asides)
        EXPECT_FALSE(QFileInfo::exists(aside)) << aside.toStdString();
    EXPECT_FALSE(QFileInfo::exists(reach.entry("unchanged 2.txt")));
    EXPECT_EQ(TestEnvironment::readFile(reach.entry("changed 2.txt")), "sealed content and a late save");
    EXPECT_EQ(TestEnvironment::readFile(reach.entry("unmarked 2.txt")), "sealed content");
    EXPECT_EQ(TestEnvironment::readFile(unknown), "sealed, its removal cut short");
    const QStringList own =
        QDir(reach.path()).entryList({".cobaltwren-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    EXPECT_EQ(own, QStringList{QFileInfo(unknown).fileName()});
    for (const auto& item : stored)
        EXPECT_TRUE(OstrevelManager::isPlaceholder(reach.entry(item.originalName)));
}

INSTANTIATE_TEST_SUITE_P(LastMomentSave, StartAfterACrash, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "BesideAnItemAtTheLongestPath" : "BesideAnItem";
                         });

namespace {

// What a start finds of a removal cut short by a crash: its record whole, lost (a power cut, another version), or
// not whole.
enum class Record { whole, none, corrupt, cutShort };

struct CutShort {
    const char* name;
    bool folder;
    Record record;
    bool changed;        // files were added or changed during the removal
    const char* kept;    // what is kept beside: nothing, "changes" or "all"
    bool onDisk = false; // the record's entries are held on disk, written from there and read back there
};

const CutShort kCutShort[] = {
    {"FolderWithItsRecord", true, Record::whole, true, "changes"},
    {"FolderWithItsRecordUnchanged", true, Record::whole, false, ""},
    {"FolderWithItsRecordOnDisk", true, Record::whole, true, "changes", true},
    {"FolderWithoutARecord", true, Record::none, true, "all"},
    {"FolderWithACorruptRecord", true, Record::corrupt, true, "all"},
    {"FolderWithARecordCutShort", true, Record::cutShort, false, "all"},
    // A file's name holds what the seal read of it.
    {"FileChanged", false, Record::none, true, "changes"},
    {"FileUnchanged", false, Record::none, false, ""},
};

class StartAfterACutShortRemoval : public testing::TestWithParam<CutShort> {};

void PrintTo(const CutShort& c, std::ostream* out) {
    *out << c.name;
}

} // namespace

// The start finishes the removal by its rule: only what the seal read, as it read it, goes; the rest is kept beside
// the item and named to the user. Without a whole record of a folder's entries nothing in it can be told sealed, and
// the whole folder is kept beside.
TEST_P(StartAfterACutShortRemoval, RemovesOnlyWhatWasSealedAndKeepsTheRestBeside) {
    const CutShort& c = GetParam();
    if (c.onDisk)
        ItemSafety::SealedEntries::setHeldInMemory(1);
    const QString name = c.folder ? "Book" : "notes.txt";
    ProtectedItem item;
    item.id = QStringLiteral("E0000000-0000-4000-8000-000000000001");
    item.originalName = name;
    item.originalPath = home() + "/" + name;
    item.containerPath = item.originalBackupPath = home() + "/Documents/" + name + ".secured";
    item.isFolder = c.folder;
    item.containerVersion = 2;
    TestEnvironment::writeFile(item.originalPath, StorageLayout::placeholderText());
    TestEnvironment::writeFile(item.containerPath, standInContainer());

    // The object swapped out, as the removal named it once it had found it to be what was sealed.
    const QString key = QString(item.id).remove('-').toLower() + "-1234abcd";
    const QString unmarked = home() + "/.cobaltwren-sealed-" + key;
    makeOriginal(unmarked, c.folder);
    const ItemSafety::Identity sealed = ItemSafety::capture(unmarked, c.folder, name);
    const QString object = unmarked + "." + ItemSafety::markOf(sealed);
    ASSERT_TRUE(QFile::rename(unmarked, object));
    if (c.record != Record::none) {
        InFlightRecords::Removals::write(key, {item.originalPath, QFileInfo(object).fileName(), sealed});
        const QString record = InFlightRecords::Removals::folder() + "/" + key + ".removal";
        QByteArray bytes = TestEnvironment::readFile(record);
        ASSERT_FALSE(bytes.isEmpty());
        if (c.record == Record::corrupt)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        if (c.record == Record::cutShort)
            bytes.truncate(bytes.size() / 2);
        TestEnvironment::writeFile(record, bytes);
    }
    if (c.changed) {
        save(savedFile(object, c.folder), Save::writtenInPlace);
        if (c.folder)
            TestEnvironment::writeFile(object + "/art/new.txt", "added during the removal");
    }
    const auto before = snapshot(object);
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode({item}));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());

    QSignalSpy told(&OstrevelManager::shared(), &OstrevelManager::restoredBeside);
    ASSERT_EQ(engine().protectedItems().size(), 1);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    EXPECT_FALSE(current(item.id).isMounted);
    const QString kept = home() + "/" + StorageLayout::numberedName(name, 2);
    const QString keptName = QFileInfo(kept).fileName();
    const QString says = "Cobaltwren was stopped while it removed the plain copy of \u201c" + name + "\u201d, and ";
    const QString holds = "The protected copy holds \u201c" + name + "\u201d as it was locked; ";
    if (QByteArray(c.kept).isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(kept));
        EXPECT_EQ(told.size(), 0);
    } else if (QByteArray(c.kept) == "all") {
        EXPECT_EQ(snapshot(kept), before);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.at(0).at(1).toString(), says + "could not tell what in it had changed meanwhile. " + holds +
                                                   "the plain copy was kept as \u201c" + keptName + "\u201d.");
    } else {
        QMap<QString, QByteArray> changes{{".", "sealed notes\nsaved at the last moment\n"}};
        if (c.folder)
            changes = {{"chapter.txt", "sealed chaptersaved at the last moment\n"},
                       {"art/", {}},
                       {"art/new.txt", "added during the removal"}};
        EXPECT_EQ(snapshot(kept), changes);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.at(0).at(0).toString(), item.id);
        EXPECT_EQ(told.at(0).at(1).toString(), says + "files in it were added or changed meanwhile. " + holds +
                                                   "what changed was kept as \u201c" + keptName + "\u201d.");
    }
    EXPECT_TRUE(ownLeftovers().isEmpty()) << ownLeftovers().join(", ").toStdString();
    const QStringList records = QDir(InFlightRecords::Removals::folder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(records.isEmpty()) << records.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Records, StartAfterACutShortRemoval, testing::ValuesIn(kCutShort),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// One entry as the record of a removal stores it, and the record's bytes as the stored format has them: an encoder
// of its own here, so that a change of the engine's bytes shows.
struct StoredEntry {
    quint64 device = 0, inode = 0;
    qint64 size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0, bornSeconds = 0, bornNanoseconds = 0;
    bool hasBirth = false, folder = false;
};

StoredEntry storedEntryOf(const QString& path) {
    struct statx stx {};
    EXPECT_EQ(::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                      STATX_BASIC_STATS | STATX_BTIME, &stx),
              0);
    StoredEntry entry;
    entry.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    entry.inode = stx.stx_ino;
    entry.size = qint64(stx.stx_size);
    entry.modifiedSeconds = stx.stx_mtime.tv_sec;
    entry.modifiedNanoseconds = stx.stx_mtime.tv_nsec;
    entry.hasBirth = (stx.stx_mask & STATX_BTIME) != 0;
    if (entry.hasBirth) {
        entry.bornSeconds = stx.stx_btime.tv_sec;
        entry.bornNanoseconds = stx.stx_btime.tv_nsec;
    }
    entry.folder = S_ISDIR(stx.stx_mode);
    return entry;
}

QByteArray storedRecord(const QString& itemPath, const QString& sealedName, const QList<StoredEntry>& entries) {
    QByteArray listed;
    {
        QDataStream out(&listed, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << quint32(1) << quint64(entries.size());
        for (const StoredEntry& e : entries)
            out << e.device << e.inode << e.size << e.modifiedSeconds << e.modifiedNanoseconds << quint8(e.hasBirth)
                << e.bornSeconds << e.bornNanoseconds << quint8(e.folder);
    }
    QByteArray bytes = "CWREMOV1";
    {
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(QDataStream::Qt_6_0);
        out << itemPath << sealedName << listed;
    }
    return bytes + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// notSealed() of each entry below `path` (by its path from there), as the removal's walk meets it.
QMap<QString, bool> notSealedBelow(const QString& path, const ItemSafety::Identity& identity) {
    QMap<QString, bool> answers;
    ItemTree::Options serial;
    serial.parallel = false;
    ItemTree::Item(path).walk(serial, [&](int, const ItemTree::Entry& entry) {
        answers.insert(entry.path().mid(path.size() + 1), ItemSafety::notSealed(identity, entry));
        return 0;
    });
    return answers;
}

} // namespace

// The record of a removal keeps its stored bytes, is streamed (never held whole) and read back to the same answers
// as the capture it was written from: only what changed or came since is not sealed. The same whether the entries are
// held in memory or wait on disk, as a large tree's do.
TEST(RemovalRecord, IsWrittenInItsStoredFormatAndReadBackToTheSameAnswers) {
    for (const qint64 heldInMemory : {qint64(0), qint64(1)}) {
        SCOPED_TRACE(heldInMemory ? "on disk" : "in memory");
        ItemSafety::SealedEntries::setHeldInMemory(heldInMemory);
        const QString tree = home() + QString("/Record%1").arg(heldInMemory);
        TestEnvironment::writeFile(tree + "/a.txt", "first");
        TestEnvironment::writeFile(tree + "/b.txt", "second");
        TestEnvironment::writeFile(tree + "/sub/c.txt", QByteArray(70000, 'c'));
        // A hard link within the tree: one object met twice, recorded once.
        ASSERT_EQ(
            ::link(QFile::encodeName(tree + "/a.txt").constData(), QFile::encodeName(tree + "/sub/a-link").constData()),
            0);
        const ItemSafety::Identity identity = ItemSafety::capture(tree, true, "Record");
        ASSERT_TRUE(identity.sealedEntries);
        EXPECT_EQ(identity.sealedEntries->onDisk(), heldInMemory != 0);

        const QString key = "f0000000000040008000000000000001-5678abcd";
        InFlightRecords::Removals::write(key, {tree, ".cobaltwren-sealed-" + key, identity});
        QList<StoredEntry> entries;
        for (const char* below : {"", "/a.txt", "/b.txt", "/sub", "/sub/c.txt"})
            entries.append(storedEntryOf(tree + QString::fromUtf8(below)));
        std::sort(entries.begin(), entries.end(),
                  [](const StoredEntry& a, const StoredEntry& b) { return a.inode < b.inode; });
        const QString record = InFlightRecords::Removals::folder() + "/" + key + ".removal";
        EXPECT_EQ(TestEnvironment::readFile(record), storedRecord(tree, ".cobaltwren-sealed-" + key, entries));

        const auto found = InFlightRecords::Removals::readAll(InFlightRecords::Removals::folder());
        ASSERT_TRUE(found.records.contains(key));
        const ItemSafety::Identity& readBack = found.records.value(key).sealed;
        // Changed and added since the capture.
        QFile b(tree + "/b.txt");
        ASSERT_TRUE(b.open(QIODevice::WriteOnly | QIODevice::Append));
        b.write(" and more");
        b.close();
        TestEnvironment::writeFile(tree + "/sub/new.txt", "new");
        const QMap<QString, bool> expected{{"a.txt", false},      {"b.txt", true},      {"sub", false},
                                           {"sub/a-link", false}, {"sub/c.txt", false}, {"sub/new.txt", true}};
        EXPECT_EQ(notSealedBelow(tree, identity), expected);
        EXPECT_EQ(notSealedBelow(tree, readBack), expected);
        InFlightRecords::Removals::remove(key);
    }
}

// A record that names one object twice, unalike, cannot tell which was sealed: whatever stands there is kept. Named
// alike twice, it is sealed.
TEST(RemovalRecord, AnObjectRecordedTwiceUnalikeIsNotSealed) {
    const QString tree = home() + "/Twice";
    TestEnvironment::writeFile(tree + "/same.txt", "same");
    TestEnvironment::writeFile(tree + "/unalike.txt", "unalike");
    const StoredEntry top = storedEntryOf(tree);
    const StoredEntry same = storedEntryOf(tree + "/same.txt");
    const StoredEntry unalike = storedEntryOf(tree + "/unalike.txt");
    StoredEntry other = unalike;
    other.size += 1;
    const QString key = "f0000000000040008000000000000002-5678abcd";
    const QString record = InFlightRecords::Removals::folder() + "/" + key + ".removal";
    QDir().mkpath(InFlightRecords::Removals::folder());
    TestEnvironment::writeFile(record,
                               storedRecord(tree, ".cobaltwren-sealed-" + key, {top, unalike, same, other, same}));
    const auto found = InFlightRecords::Removals::readAll(InFlightRecords::Removals::folder());
    ASSERT_TRUE(found.records.contains(key));
    const QMap<QString, bool> expected{{"same.txt", false}, {"unalike.txt", true}};
    EXPECT_EQ(notSealedBelow(tree, found.records.value(key).sealed), expected);
    InFlightRecords::Removals::remove(key);
}
