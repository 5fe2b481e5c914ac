// The per-item record folders: a record is "<id>.json" exactly, the name removal deletes.
#include "engine/Container.h"
#include "engine/InFlightRecords.h"
#include "engine/RecordFiles.h"
#include "engine/StorageLayout.h"
#include "engine/UnlockRecords.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/EngineFixture.h"
#include "support/StandInContainer.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Renames the record of `id` in `folder` to the same name with its suffix in other letter case.
QString renameSuffix(const QString& folder, const QString& id, const QString& suffix) {
    const QString renamed = folder + "/" + id + suffix;
    EXPECT_TRUE(QFile::rename(RecordFiles::pathIn(folder, id), renamed));
    return renamed;
}

} // namespace

TEST(RecordFiles, OnlyTheLowerCaseSuffixNamesARecord) {
    const QString folder = TestEnvironment::scratch("records");
    const std::pair<const char*, const char*> files[] = {
        {"A0000000-0000-4000-8000-000000000001", ".json"},
        {"A0000000-0000-4000-8000-000000000002", ".JSON"},
        {"A0000000-0000-4000-8000-000000000003", ".Json"},
        {"A0000000-0000-4000-8000-000000000004", ".jsoN"},
    };
    for (const auto& [id, suffix] : files)
        TestEnvironment::writeFile(folder + "/" + id + suffix, QByteArray("{\"id\": \"") + id + "\"}");
    const auto entries = RecordFiles::readAll(folder);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.front().nameId, files[0].first);
    EXPECT_EQ(entries.front().object.value("id").toString(), files[0].first);
    EXPECT_EQ(entries.front().file.filePath(), RecordFiles::pathIn(folder, files[0].first));
}

// A record file whose suffix is in another letter case is not a record: it is neither adopted nor removed, and an
// unlock record so named does not make a locked entry count as unlocked.
TEST(RecordFiles, UpperCaseRecordsAreNotTakenAtStartUp) {
    // A bulk protect's record, its item replaced by its placeholder: a record named exactly would be adopted.
    ProtectedItem sealed;
    sealed.id = "B0000000-0000-4000-8000-000000000001";
    sealed.originalName = "sealed.txt";
    sealed.originalPath = home() + "/sealed.txt";
    sealed.containerPath = sealed.originalBackupPath =
        PlatformPaths::ensureDocumentsDirectory() + "/sealed.txt.secured";
    sealed.containerVersion = 2;
    sealed.isProcessing = true;
    TestEnvironment::writeFile(sealed.originalPath, "sealed");
    Container::createEncryptedContainer(sealed.originalPath, sealed.containerPath, kPassword);
    TestEnvironment::writeFile(sealed.originalPath, StorageLayout::placeholderText());
    InFlightRecords::write(sealed, ObjectIdentity{});
    const QString inFlight = renameSuffix(InFlightRecords::folder(), sealed.id, ".JSON");

    // A locked entry with something else at its path, and an unlock record of that object.
    ProtectedItem locked;
    locked.id = "B0000000-0000-4000-8000-000000000002";
    locked.originalName = "locked.txt";
    locked.originalPath = home() + "/locked.txt";
    locked.containerPath = locked.originalBackupPath = PlatformPaths::documentsDirectory() + "/locked.txt.secured";
    locked.containerVersion = 2;
    TestEnvironment::writeFile(locked.containerPath, standInContainer());
    TestEnvironment::writeFile(locked.originalPath, "put there by someone else");
    UnlockRecords::write(UnlockRecords::of(locked.id, locked.originalPath, locked.originalPath));
    const QString unlock = renameSuffix(UnlockRecords::folder(), locked.id, ".Json");
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode({locked}));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());

    auto& manager = engine();
    ASSERT_TRUE(manager.isSettled());
    EXPECT_FALSE(listed(sealed.id).has_value());
    ASSERT_TRUE(listed(locked.id).has_value());
    EXPECT_FALSE(current(locked.id).isMounted);
    EXPECT_EQ(filesIn(InFlightRecords::folder()), QStringList{QFileInfo(inFlight).fileName()});
    EXPECT_EQ(filesIn(UnlockRecords::folder()), QStringList{QFileInfo(unlock).fileName()});
    EXPECT_EQ(TestEnvironment::readFile(locked.originalPath), "put there by someone else");
}

// A number in a record is decimal digits and nothing else; anything looser makes the stamp, and so the record, not
// parse.
TEST(RecordFiles, ANumberIsDigitsOnly) {
    const struct {
        QString text;
        bool parses;
    } numbers[] = {
        {"12", true},
        {"0", true},
        {"18446744073709551615", true},
        {QString::fromUtf16(u"12\u0000x", 5), false},
        {QString::fromUtf16(u"12\u0000", 3), false},
        {"", false},
        {"+1", false},
        {"-1", false},
        {" 1", false},
        {"1 ", false},
        {"0x1", false},
        {"1e3", false},
        {"1.0", false},
        {QString::fromUtf16(u"\u0661"), false}, // a digit, but not an ASCII one
        {"18446744073709551616", false},
        {"99999999999999999999999", false},
        // Read only as written: a leading zero is another spelling, not the number.
        {"012", false},
        {"00", false},
        {"018446744073709551615", false},
    };
    for (const auto& [text, parses] : numbers) {
        for (const char* key : {"device", "inode"}) {
            QJsonObject object{{"device", "5"}, {"inode", "7"}, {"birthTime", "100.000000001"}};
            object.insert(key, text);
            const auto stamp = ObjectIdentity::readFrom(object);
            EXPECT_EQ(stamp.has_value(), parses) << key << " " << text.toStdString();
            if (stamp && parses) {
                EXPECT_EQ(quint64(QString(key) == "device" ? stamp->device : stamp->inode), text.toULongLong());
            }
        }
    }
    EXPECT_FALSE(ObjectIdentity::readFrom({{"device", 5}, {"inode", "7"}})) << "a JSON number is not the text written";

    const struct {
        QString text;
        bool parses;
        qint64 seconds = 0;
        qint64 nanoseconds = 0;
    } times[] = {
        {"100.000000001", true, 100, 1},
        {"-5.999999999", true, -5, 999999999},
        {"0.000000000", true, 0, 0},
        {QString::fromUtf16(u"100.000000001\u0000x", 15), false},
        {"100", false},
        {"100.1", false},
        {"100.0000000001", false},
        {".000000001", false},
        {"-.000000001", false},
        {"+100.000000001", false},
        {" 100.000000001", false},
        {"100.000000001 ", false},
        {"100. 00000001", false},
        {"0x64.000000001", false},
        {"100.-00000001", false},
        {"9223372036854775808.000000000", false},
        {"", false},
        {"0100.000000001", false},
        {"-05.999999999", false},
        {"00.000000000", false},
        {"-0.000000000", false},
    };
    for (const auto& [text, parses, seconds, nanoseconds] : times) {
        for (const char* key : {"birthTime", "changeTime"}) {
            const auto stamp = ObjectIdentity::readFrom({{"device", "5"}, {"inode", "7"}, {key, text}});
            ASSERT_EQ(stamp.has_value(), parses) << key << " " << text.toStdString();
            if (parses) {
                EXPECT_EQ(stamp->clock,
                          QString(key) == "birthTime" ? ObjectIdentity::Clock::birth : ObjectIdentity::Clock::change);
                EXPECT_EQ(stamp->seconds, seconds);
                EXPECT_EQ(stamp->nanoseconds, nanoseconds);
            }
        }
    }
    // A record from before times were kept: no time, a stamp that matches nothing.
    const auto timeless = ObjectIdentity::readFrom({{"device", "5"}, {"inode", "7"}});
    ASSERT_TRUE(timeless);
    EXPECT_EQ(timeless->clock, ObjectIdentity::Clock::none);
    // Every stamp written reads back as it was.
    ObjectIdentity written{
        dev_t(0xfffffffffffffffeull), ino_t(0xffffffffffffffffull), true, ObjectIdentity::Clock::birth, -3, 7};
    QJsonObject object;
    written.writeTo(object);
    EXPECT_EQ(ObjectIdentity::readFrom(object), written);
}

// A record whose stamp does not parse is left where it is and named, never read as another object.
TEST(RecordFiles, ARecordWithALooseNumberIsLeftAlone) {
    const QString folder = TestEnvironment::scratch("loose-records");
    const QString unlockFolder = folder + "/unlocking";
    const QString inFlightFolder = folder + "/in-flight";
    QDir().mkpath(unlockFolder);
    QDir().mkpath(inFlightFolder);
    const QString loose = QString::fromUtf16(u"12\u0000x", 5);

    const QString goodId = "C0000000-0000-4000-8000-000000000001";
    const QString badId = "C0000000-0000-4000-8000-000000000002";
    auto unlockRecord = [&](const QString& id, const QString& device) {
        const QJsonObject object{
            {"id", id}, {"path", home() + "/x"}, {"device", device}, {"inode", "7"}, {"birthTime", "100.000000001"}};
        TestEnvironment::writeFile(RecordFiles::pathIn(unlockFolder, id), QJsonDocument(object).toJson());
    };
    unlockRecord(goodId, "12");
    unlockRecord(badId, loose);
    const UnlockRecords::Found unlocks = UnlockRecords::readAll(unlockFolder);
    ASSERT_EQ(unlocks.records.size(), 1);
    EXPECT_EQ(unlocks.records.value(goodId).object.device, dev_t(12));
    EXPECT_EQ(unlocks.unreadable, QStringList{RecordFiles::pathIn(unlockFolder, badId)});

    auto inFlightRecord = [&](const QString& id, const QJsonValue& sealed) {
        ProtectedItem item;
        item.id = id;
        item.originalName = "x";
        item.originalPath = home() + "/x";
        item.containerPath = item.originalBackupPath = home() + "/x.secured";
        QJsonObject object = item.toJson();
        if (!sealed.isUndefined())
            object.insert("sealed", sealed);
        TestEnvironment::writeFile(RecordFiles::pathIn(inFlightFolder, id), QJsonDocument(object).toJson());
    };
    const QString olderId = "C0000000-0000-4000-8000-000000000003";
    inFlightRecord(goodId, QJsonObject{{"device", "12"}, {"inode", "7"}, {"changeTime", "1.000000000"}});
    inFlightRecord(badId, QJsonObject{{"device", "12"}, {"inode", "7"}, {"changeTime", " 1.000000000"}});
    inFlightRecord(olderId, QJsonValue::Undefined);
    const InFlightRecords::Found inFlight = InFlightRecords::readAll(inFlightFolder);
    ASSERT_EQ(inFlight.items.size(), 2);
    EXPECT_EQ(inFlight.items[0].id, goodId);
    EXPECT_EQ(inFlight.items[1].id, olderId);
    EXPECT_EQ(inFlight.sealed.value(goodId).device, dev_t(12));
    EXPECT_FALSE(inFlight.sealed.contains(olderId)) << "an earlier version's record names no object";
    EXPECT_EQ(inFlight.unreadable, QStringList{RecordFiles::pathIn(inFlightFolder, badId)});
}

// Only a regular file is read as a record: a FIFO would hold the start for ever, and a link could lead anywhere.
TEST(RecordFiles, WhatIsNotARegularFileIsNeverReadAsARecord) {
    const QString elsewhere = TestEnvironment::scratch("elsewhere");
    const QString id = "C0000000-0000-4000-8000-000000000001";
    TestEnvironment::writeFile(elsewhere + "/record", QByteArray("{\"id\": \"") + id.toUtf8() + "\"}");
    const struct {
        QString folder;
        QString suffix;
    } folders[] = {{TestEnvironment::scratch("json-records"), ".json"},
                   {TestEnvironment::scratch("removal-records"), ".removal"}};
    for (const auto& [folder, suffix] : folders) {
        SCOPED_TRACE(suffix.toStdString());
        const auto at = [&](const char* key) { return QFile::encodeName(folder + "/" + key + suffix); };
        ASSERT_EQ(::mkfifo(at("fifo"), 0600), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + "/record"), at("link")), 0);
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(at("folder"))));
    }

    EXPECT_TRUE(RecordFiles::readAll(folders[0].folder).isEmpty());
    const InFlightRecords::Removals::Found removals = InFlightRecords::Removals::readAll(folders[1].folder);
    EXPECT_TRUE(removals.records.isEmpty());
    EXPECT_EQ(removals.unreadable, QStringList({"fifo", "link"}));
    // Left alone, like any record that is not whole.
    for (const char* key : {"fifo", "link", "folder"})
        EXPECT_TRUE(QFileInfo::exists(folders[1].folder + "/" + key + ".removal")) << key;
}
