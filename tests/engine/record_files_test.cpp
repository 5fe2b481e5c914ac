// The per-item record folders: a record is "<id>.json" exactly, the name removal deletes.
#include "engine/Container.h"
#include "engine/InFlightRecords.h"
#include "engine/RecordFiles.h"
#include "engine/StorageLayout.h"
#include "engine/UnlockRecords.h"
#include "platform/PlatformPaths.h"
#include "platform/SettingsStore.h"
#include "support/EngineFixture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

const QString kPassword = QStringLiteral("Item-pass-1");

QString home() {
    return TestEnvironment::home();
}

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
    InFlightRecords::write(sealed, ObjectStamp{});
    const QString inFlight = renameSuffix(InFlightRecords::folder(), sealed.id, ".JSON");

    // A locked entry with something else at its path, and an unlock record of that object.
    ProtectedItem locked;
    locked.id = "B0000000-0000-4000-8000-000000000002";
    locked.originalName = "locked.txt";
    locked.originalPath = home() + "/locked.txt";
    locked.containerPath = locked.originalBackupPath = PlatformPaths::documentsDirectory() + "/locked.txt.secured";
    locked.containerVersion = 2;
    TestEnvironment::writeFile(locked.containerPath, "container");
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
