/*
 * Tests the engine's item list from its JSON form to a started engine. The first tests check pure
 * conversions: records, container names, placeholder texts and error messages. The start-up tests
 * put files and a stored list in the test home first, then call settledEngine(), because the
 * engine reads that state once as it starts; they then compare the list in memory with what
 * reached the settings file and the shared store. Signal spies record what the engine announces,
 * and armed fault points make its writes fail. SettingsStore, AppGroupStore, FaultPoints and the
 * engine are process-wide, so the order of set-up, start and arming within a test matters.
 */
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/ProtectedItem.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/store/AppGroupStore.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "shredder/ShredError.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/StandInContainer.h"
#include "support/TestEnvironment.h"
#include "support/TestPasswords.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The engine once its start-up work, done off the GUI thread, has been applied.
OstrevelManager& settledEngine() {
    // The first call to shared() brings the engine up, so a test must have its files, stored list
    // and faults in place before it calls this helper.
    auto& engine = OstrevelManager::shared();
    // qWaitFor keeps the event loop running while it waits, so results posted from the other
    // thread can be applied here. After 60 seconds the test is marked failed, but the engine is
    // still returned, since an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine.isSettled(); }, 60000));
    return engine;
}

// One key serves both stores, but with different content: full records in the settings file, the
// shorter ProtectedItemInfo records in the shared store.
const char* const kItemsKey = "ProtectedItems";

// Builds a list entry without touching the disk, so each test decides separately which of the
// paths exist. The container and the backup path get the same value; entries for the legacy folder
// pass version 1.
ProtectedItem makeItem(const QString& id, const QString& path, const QString& backupPath, qint64 version = 2) {
    ProtectedItem item;
    item.id = id;
    item.originalName = QFileInfo(path).fileName();
    item.originalPath = path;
    item.containerPath = backupPath;
    item.originalBackupPath = backupPath;
    item.containerVersion = version;
    return item;
}

// The text of one complete record, with its ten required keys. `extra` lands just before the
// closing brace, so it must start with its own comma, as in `,"mountedPath":null`; left empty, it
// adds nothing.
QString validRecord(const QString& extra = {}) {
    return QStringLiteral(R"({"id":"A","originalName":"n","originalPath":"/p","containerPath":"/c",)"
                          R"("originalBackupPath":"/c","isFolder":false,"useTouchID":true,"isMounted":false,)"
                          R"("isProcessing":false,"containerVersion":2%1})")
        .arg(extra);
}

// Stores a list as the previous run left it, before the engine exists.
void storeList(const QByteArray& bytes) {
    // The value must reach the disk here, as the tests read it back from the file. A failed sync
    // ends only this helper: the ASSERT records a failure, and the calling test runs on.
    SettingsStore::shared().setValue(kItemsKey, bytes);
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());
}

// Reads through a second store opened on the same path, so the answer comes from the file and not
// from values the shared instance holds in memory. An empty optional means that the key is absent,
// which differs from a stored empty list, "[]".
std::optional<QByteArray> storedList() {
    SettingsStore reread(SettingsStore::shared().filePath());
    return reread.dataValue(kItemsKey);
}

// An absent list, an undecodable one and an empty one all give no ids here. Tests that must tell
// them apart use storedList().
QStringList storedIds() {
    QStringList ids;
    for (const auto& item : ItemList::decode(storedList().value_or("[]")).value_or(QList<ProtectedItem>{}))
        ids << item.id;
    return ids;
}

// The shared copy needs decodeInfos(): its records lack keys such as containerPath, which the
// strict full decoder requires.
QStringList sharedIds() {
    QStringList ids;
    const auto bytes = AppGroupStore::shared().data(kItemsKey);
    for (const auto& info : ItemList::decodeInfos(bytes.value_or("[]")).value_or(QList<ProtectedItemInfo>{}))
        ids << info.id;
    return ids;
}

} // namespace

TEST(ProtectedItemJson, DecodingIsStrict) {
    struct Case {
        const char* name;
        QString json;
        bool decodes;
    };
    const QString base = validRecord();
    // QString::replace changes the string in place, so each case edits a fresh copy and `base`
    // stays valid for the cases after it.
    const auto replace = [&](const char* from, const char* to) { return QString(base).replace(from, to); };
    // Removes the key from the parsed object instead of cutting text, so the result is still
    // well-formed JSON and only the absent key can make decoding fail.
    const auto without = [&](const char* key) {
        QJsonObject o = QJsonDocument::fromJson(base.toUtf8()).object();
        o.remove(key);
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    // A version must be a JSON number with an integral value that fits 64 bits: 2.0 equals 2 and
    // passes, 2.5 has a fraction, and 1e30 is far above the limit of about 9.2e18. Version 3
    // decodes too, so the decoder sets no upper bound at the versions used elsewhere in these
    // tests. Nothing is converted between types: 0 is not false, and "2" is not 2.
    const std::vector<Case> cases = {
        {"valid", base, true},
        {"mountedPath null", validRecord(R"(,"mountedPath":null)"), true},
        {"mountedPath string", validRecord(R"(,"mountedPath":"/m")"), true},
        {"mountedPath number", validRecord(R"(,"mountedPath":3)"), false},
        {"unknown key ignored", validRecord(R"(,"colour":"blue")"), true},
        {"version 2.0", replace("\"containerVersion\":2", "\"containerVersion\":2.0"), true},
        {"version 3", replace("\"containerVersion\":2", "\"containerVersion\":3"), true},
        {"version 2.5", replace("\"containerVersion\":2", "\"containerVersion\":2.5"), false},
        {"version string", replace("\"containerVersion\":2", "\"containerVersion\":\"2\""), false},
        {"version bool", replace("\"containerVersion\":2", "\"containerVersion\":true"), false},
        {"version beyond 64 bits", replace("\"containerVersion\":2", "\"containerVersion\":1e30"), false},
        {"bool as number", replace("\"isFolder\":false", "\"isFolder\":0"), false},
        {"bool as string", replace("\"isMounted\":false", "\"isMounted\":\"false\""), false},
        {"id as number", replace("\"id\":\"A\"", "\"id\":7"), false},
        {"missing isProcessing", without("isProcessing"), false},
        {"missing containerVersion", without("containerVersion"), false},
        {"missing id", without("id"), false},
        {"not an object", "[1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that is already an array goes in as it stands: "[1]" is a list whose single
        // element is no object. The other cases are single records and get the brackets here.
        const QByteArray list = c.json.startsWith('[') ? c.json.toUtf8() : ("[" + c.json + "]").toUtf8();
        EXPECT_EQ(ItemList::decode(list).has_value(), c.decodes);
    }
    // One bad record fails the whole list.
    EXPECT_FALSE(ItemList::decode(("[" + base + "," + without("isFolder") + "]").toUtf8()).has_value());
    // Valid JSON is not enough: the top level must be an array, so an empty object is refused and
    // not taken for an empty list.
    EXPECT_FALSE(ItemList::decode("{}").has_value());
    EXPECT_FALSE(ItemList::decode("not json").has_value());
}

TEST(ProtectedItemJson, RoundTripAndMountedPathOmittedWhenNone) {
    ProtectedItem item =
        makeItem("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "/home/u/a b.txt", "/home/u/Documents/a b.txt.secured");
    item.useTouchID = true;
    const QByteArray bytes = ItemList::encode({item});
    // With no mounted path the key is left out altogether, not written as null, although the
    // decoder accepts null as well.
    EXPECT_FALSE(bytes.contains("mountedPath"));
    EXPECT_EQ(ItemList::decode(bytes), std::optional<QList<ProtectedItem>>({item}));

    item.isMounted = true;
    item.mountedPath = "/home/u/a b.txt";
    const QJsonObject o = item.toJson();
    // The ten required keys and mountedPath make 11. A field added to the written record changes
    // this count, which is a reminder to extend the strict decoding cases too.
    EXPECT_EQ(o.keys().size(), 11);
    EXPECT_EQ(ProtectedItem::fromJson(o), std::optional<ProtectedItem>(item));

    const auto infos = ItemList::decodeInfos(ItemList::encodeInfos({ProtectedItemInfo::from(item)}));
    ASSERT_TRUE(infos.has_value());
    // QJsonObject returns its keys sorted, hence the alphabetical order. The exact list also
    // proves that the container path, the backup path and the version stay out of the shared copy.
    EXPECT_EQ(infos->first().toJson().keys(),
              (QStringList{"id", "isFolder", "isMounted", "originalName", "originalPath"}));
    EXPECT_TRUE(infos->first().isMounted);
}

TEST(ProtectedItemJson, NewIdsAreUpperCaseUuids) {
    const QString id = newItemId();
    // A UUID without braces: 32 hexadecimal digits and 4 hyphens. Ids are compared as text, so the
    // upper-case form is part of the format.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_NE(id, newItemId());
}

TEST(StorageLayout, ContainerNamesReplaceTheNineCharacters) {
    // Each character is replaced one for one and runs are not merged, so the nine together become
    // nine underscores. Different names can therefore meet in one container name: "a:b" and "a?b"
    // both give "a_b.secured". Accented letters and emoji pass through unchanged.
    const std::vector<std::pair<QString, QString>> cases = {
        {"plain.txt", "plain.txt.secured"},
        {"Q3:report?.pdf", "Q3_report_.pdf.secured"},
        {"a<b>c|d.txt", "a_b_c_d.txt.secured"},
        {"back\\slash", "back_slash.secured"},
        {"star*", "star_.secured"},
        {"quote\"d", "quote_d.secured"},
        {"sl/ash", "sl_ash.secured"},
        {":/\\*?\"<>|", "_________.secured"},
        {"caf\u00e9 \U0001F512", "caf\u00e9 \U0001F512.secured"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(StorageLayout::containerFileName(name), expected) << name.toStdString();
    // Only the last component of the path counts. Files named report.pdf in two different folders
    // get the same path from this function.
    EXPECT_EQ(StorageLayout::containerPath("/x/y/report.pdf"),
              PlatformPaths::documentsDirectory() + "/report.pdf.secured");
    // Written out in full, not taken from a constant: files already on disk hold these exact
    // bytes, and a changed text would no longer match them.
    EXPECT_EQ(StorageLayout::placeholderText(), "This file is protected by Cobaltwren. Use the app to unlock it.");
    EXPECT_EQ(StorageLayout::earlierPlaceholderText(), "This file is protected by Ostrevel. Use the app to unlock it.");
}

// Both texts are placeholders, byte for byte; anything else at the path (an edit, a line ending, a link) is not.
TEST(StorageLayout, PlaceholderTestAcceptsTheNewAndTheEarlierTextOnly) {
    const QString home = TestEnvironment::home();
    const QByteArray current = "This file is protected by Cobaltwren. Use the app to unlock it.";
    const QByteArray earlier = "This file is protected by Ostrevel. Use the app to unlock it.";
    struct Case {
        const char* name;
        QByteArray content;
        bool placeholder;
    };
    // The padded case is there for a check that looks at the size alone. The name in the earlier
    // text is two letters shorter, so two spaces bring it to the current text's length, and only
    // comparing the bytes tells them apart.
    const std::vector<Case> cases = {
        {"current text", current, true},
        {"earlier text", earlier, true},
        {"current text with a line ending", current + "\n", false},
        {"earlier text with a line ending", earlier + "\n", false},
        {"other spelling", "This file is protected by CobaltWren. Use the app to unlock it.", false},
        {"earlier text, one letter changed", "This file is protected by Ostrevel. Use the app to unlock it!", false},
        {"earlier text padded to the current size", earlier + "  ", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        // The case name doubles as the file name, so names must be unique and free of slashes. The
        // link below relies on the file made for "earlier text".
        const QString path = home + "/" + c.name + ".txt";
        TestEnvironment::writeFile(path, c.content);
        EXPECT_EQ(OstrevelManager::isPlaceholder(path), c.placeholder) << c.name;
        EXPECT_EQ(StorageLayout::isPlaceholderText(c.content), c.placeholder) << c.name;
    }
    // A link to a placeholder is not one.
    ASSERT_TRUE(QFile::link(home + "/earlier text.txt", home + "/link.txt"));
    // Read through the link, the bytes would match, so the refusal has to come from looking at the
    // path itself without following it.
    EXPECT_FALSE(OstrevelManager::isPlaceholder(home + "/link.txt"));
}

TEST(OstrevelError, MessagesOfEveryCase) {
    // Some cases carry the caller's text and some have a fixed one. Of those with text,
    // encryptionFailed puts a heading in front, while accessDenied, bulkOperationFailed and
    // operationTimeout pass it on as given.
    const std::vector<std::pair<OstrevelError, QString>> cases = {
        {OstrevelError::encryptionFailed("Invalid container format"),
         "Failed to create encrypted container: Invalid container format"},
        {OstrevelError::accessDenied("Please select the correct item: x"), "Please select the correct item: x"},
        {OstrevelError::bulkOperationFailed("Heading\nitem: why"), "Heading\nitem: why"},
        {OstrevelError::operationTimeout("Timed out"), "Timed out"},
        {OstrevelError::itemNotFound(), "The selected file or folder could not be found."},
        {OstrevelError::authenticationFailed(), "Authentication failed. Please try again."},
        {OstrevelError::touchIDNotAvailable(),
         "Fingerprint is not available: no fingerprint reader was found, or no finger is enrolled. Enroll a finger in "
         "your desktop's settings or with fprintd-enroll, then try again."},
        {OstrevelError::weakPassword(),
         "Password must be at least 8 characters with uppercase, lowercase, and numbers"},
        {OstrevelError::authenticationCancelled(), "Authentication cancelled by user."},
        {OstrevelError::iCloudNotAvailable(), "No synced folder is chosen. Choose one in Settings > Backup."},
    };
    for (const auto& [error, message] : cases) {
        EXPECT_EQ(error.message(), message);
        // what() must hold the message as UTF-8. The temporary byte array lives until the end of
        // this statement, so the pointer taken from it is valid for the comparison.
        EXPECT_STREQ(error.what(), message.toUtf8().constData());
    }
}

// The shredder's refusals reach the user as the engine's case of the same name, in the same words and with the same
// advice.
TEST(OstrevelError, EveryShredderRefusalPassesOnUnchanged) {
    const std::pair<ShredError, OstrevelError::Kind> cases[] = {
        {ShredError::accessDenied("Cobaltwren will not shred x: why. Nothing was shredded."),
         OstrevelError::Kind::accessDenied},
        {ShredError::bulkOperationFailed("Completed 1 of 2 items. Errors:\nx: why"),
         OstrevelError::Kind::bulkOperationFailed},
        {ShredError::itemNotFound(), OstrevelError::Kind::itemNotFound},
    };
    for (const auto& [shredError, kind] : cases) {
        SCOPED_TRACE(shredError.message().toStdString());
        const OstrevelError error = OstrevelError::from(shredError);
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.message(), shredError.message());
        // text() and errorKind() are compared besides the message, so a conversion that copied
        // only the message would fail here.
        EXPECT_EQ(error.text(), shredError.text());
        EXPECT_EQ(error.errorKind(), shredError.errorKind());
    }
}

TEST(OstrevelManagerStartup, FirstLaunchCreatesTheDataFolderAndWritesNothing) {
    auto& engine = settledEngine();
    EXPECT_TRUE(engine.protectedItems().isEmpty());
    EXPECT_FALSE(engine.isProcessing());
    EXPECT_TRUE(QFileInfo(PlatformPaths::dataDirectory()).isDir());
    // No list at all, rather than an empty one: a start that finds nothing to change leaves both
    // stores without the key.
    EXPECT_FALSE(storedList().has_value());
    EXPECT_FALSE(AppGroupStore::shared().data(kItemsKey).has_value());
    EXPECT_TRUE(engine.enableTouchID());
    EXPECT_FALSE(engine.enableiCloudBackup());
    SettingsStore::shared().setValue("enableTouchID", false);
    EXPECT_FALSE(engine.enableTouchID()); // read at each use
}

TEST(OstrevelManagerStartup, LoadsMigratesCleansUpAndSavesBothStores) {
    const QString home = TestEnvironment::home();
    const QString legacyFolder = StorageLayout::legacyTemporaryStorageDirectory();
    const QString newFolder = StorageLayout::secureStorageDirectory();
    // AAA has a copy only in the old folder, BBB one in both, which sets up a name clash. The mode
    // is narrowed to 0700 after the files are written, because a group-writable folder is skipped
    // and nothing would move.
    TestEnvironment::writeFile(legacyFolder + "/AAA_original", "legacy copy");
    TestEnvironment::writeFile(legacyFolder + "/BBB_original", "moved earlier");
    TestEnvironment::writeFile(newFolder + "/BBB_original", "already there");
    ::chmod(QFile::encodeName(legacyFolder).constData(), 0700);
    TestEnvironment::writeFile(home + "/kept.txt", StorageLayout::placeholderText());
    TestEnvironment::writeFile(home + "/Documents/only-container.secured", standInContainer("c"));

    // One entry for each outcome. AAA and BBB have their backup in the legacy folder; KEPT has
    // only its placeholder, CONT only its container. GONE has neither, so it alone is dropped. An
    // entry thus stays as long as one of its files is found.
    const QList<ProtectedItem> stored = {
        makeItem("AAA", home + "/legacy.txt", legacyFolder + "/AAA_original", 1),
        makeItem("BBB", home + "/gone-legacy.txt", legacyFolder + "/BBB_original", 1),
        makeItem("KEPT", home + "/kept.txt", home + "/Documents/kept.txt.secured"),
        makeItem("CONT", home + "/placeholder-deleted.txt", home + "/Documents/only-container.secured"),
        makeItem("GONE", home + "/gone.txt", home + "/Documents/gone.txt.secured"),
    };
    storeList(ItemList::encode(stored));

    auto& engine = settledEngine();
    QStringList ids;
    for (const auto& item : engine.protectedItems())
        ids << item.id;
    // The survivors keep their stored order, which the index-based checks below depend on.
    EXPECT_EQ(ids, (QStringList{"AAA", "BBB", "KEPT", "CONT"}));
    EXPECT_EQ(engine.protectedItems()[0].originalBackupPath, newFolder + "/AAA_original");
    EXPECT_EQ(engine.protectedItems()[1].originalBackupPath, newFolder + "/BBB_original");
    EXPECT_EQ(TestEnvironment::readFile(newFolder + "/AAA_original"), "legacy copy");
    // A name already taken in the new folder stays behind, and so does the old folder.
    EXPECT_EQ(TestEnvironment::readFile(newFolder + "/BBB_original"), "already there");
    EXPECT_EQ(TestEnvironment::readFile(legacyFolder + "/BBB_original"), "moved earlier");

    EXPECT_EQ(storedIds(), ids);
    EXPECT_EQ(sharedIds(), ids);
    // The rewritten path must be on disk as well as in memory. Otherwise the next start would look
    // for the copy in the old folder, from which it has been moved.
    EXPECT_EQ(ItemList::decode(*storedList())->at(0).originalBackupPath, newFolder + "/AAA_original");
}

TEST(OstrevelManagerStartup, EmptiedLegacyFolderIsRemoved) {
    const QString legacyFolder = StorageLayout::legacyTemporaryStorageDirectory();
    TestEnvironment::writeFile(legacyFolder + "/X_original", "x");
    ::chmod(QFile::encodeName(legacyFolder).constData(), 0700);
    // No list is stored here, so the files are moved by going through the folder, not by following
    // list entries.
    settledEngine();
    EXPECT_FALSE(QFileInfo::exists(legacyFolder));
    EXPECT_EQ(TestEnvironment::readFile(StorageLayout::secureStorageDirectory() + "/X_original"), "x");
}

TEST(OstrevelManagerStartup, DuplicateIdsWithOneMissingAreBothDropped) {
    const QString home = TestEnvironment::home();
    TestEnvironment::writeFile(home + "/present.txt", StorageLayout::placeholderText());
    QDir().mkpath(home + "/Documents"); // there, so that a container missing from it is gone
    // The second SAME has neither placeholder nor container, and removal goes by id, so it takes
    // the first SAME along although that one's placeholder exists. OTHER has the same paths as the
    // first SAME and stays, which shows that the id decides and not the path.
    storeList(ItemList::encode({makeItem("SAME", home + "/present.txt", home + "/Documents/p.secured"),
                                makeItem("SAME", home + "/absent.txt", home + "/Documents/a.secured"),
                                makeItem("OTHER", home + "/present.txt", home + "/Documents/p.secured")}));
    auto& engine = settledEngine();
    ASSERT_EQ(engine.protectedItems().size(), 1);
    EXPECT_EQ(engine.protectedItems()[0].id, "OTHER");
    EXPECT_EQ(storedIds(), QStringList{"OTHER"});
}

TEST(OstrevelManagerStartup, UnsafeLegacyFolderIsSkippedAndNoPathRewritten) {
    const QString home = TestEnvironment::home();
    const QString legacyFolder = StorageLayout::legacyTemporaryStorageDirectory();
    TestEnvironment::writeFile(legacyFolder + "/AAA_original", "planted");
    ::chmod(QFile::encodeName(legacyFolder).constData(), 0777);
    TestEnvironment::writeFile(home + "/legacy.txt", StorageLayout::placeholderText());
    // The encoded bytes are kept so that the stored list can be compared byte for byte at the end.
    const QByteArray stored =
        ItemList::encode({makeItem("AAA", home + "/legacy.txt", legacyFolder + "/AAA_original", 1)});
    storeList(stored);

    auto& engine = settledEngine();
    // Path and file must stay together: had the path been rewritten without the move, the entry
    // would point to a copy that is not there.
    EXPECT_EQ(engine.protectedItems()[0].originalBackupPath, legacyFolder + "/AAA_original");
    EXPECT_FALSE(QFileInfo::exists(StorageLayout::secureStorageDirectory() + "/AAA_original"));
    EXPECT_TRUE(QFileInfo::exists(legacyFolder + "/AAA_original"));
    EXPECT_EQ(storedList(), std::optional<QByteArray>(stored));
}

// Other unsafe forms: group-writable, owned by someone else (tests run as root, so chown works), a link.
class UnsafeLegacyFolder : public testing::TestWithParam<int> {};

// Each parameter gives the folder exactly one disqualifying property; the file inside is the same,
// so a move could only mean that this property was overlooked.
TEST_P(UnsafeLegacyFolder, NothingMoved) {
    const QString legacyFolder = StorageLayout::legacyTemporaryStorageDirectory();
    TestEnvironment::writeFile(legacyFolder + "/AAA_original", "planted");
    const QByteArray native = QFile::encodeName(legacyFolder);
    switch (GetParam()) {
    case 0:
        ::chmod(native.constData(), 0770);
        break;
    // The folder goes to uid 65534, while -1 leaves its group as it is. The mode is then set to
    // 0700, so that the foreign owner is the only reason left to refuse it.
    case 1:
        ::chown(native.constData(), 65534, static_cast<gid_t>(-1));
        ::chmod(native.constData(), 0700);
        break;
    case 2: // a symbolic link to a folder of ours is not the folder itself
        // The real folder has to go first, since a link cannot be created over an existing path.
        // The target holds a file of the same name, so following the link would move it and fail
        // the check below.
        QDir(legacyFolder).removeRecursively();
        TestEnvironment::writeFile(TestEnvironment::home() + "/elsewhere/AAA_original", "planted");
        QFile::link(TestEnvironment::home() + "/elsewhere", legacyFolder);
        break;
    }
    settledEngine();
    EXPECT_FALSE(QFileInfo::exists(StorageLayout::secureStorageDirectory() + "/AAA_original"));
}

INSTANTIATE_TEST_SUITE_P(Modes, UnsafeLegacyFolder, testing::Values(0, 1, 2));

TEST(OstrevelManagerStartup, UndecodableListIsKeptAsideAndEngineStartsEmpty) {
    // The quotes turn the version into a string, which the strict decoder refuses. The text is
    // still valid JSON, so this covers a wrong type and not a syntax error.
    const QByteArray bad =
        ("[" + validRecord().replace("\"containerVersion\":2", "\"containerVersion\":\"2\"") + "]").toUtf8();
    storeList(bad);
    // The spy is connected before the event loop runs in settledEngine(); a signal sent earlier
    // than the connection would be lost.
    QSignalSpy told(&OstrevelManager::shared(), &OstrevelManager::restoredBeside);
    auto& engine = settledEngine();
    EXPECT_TRUE(engine.protectedItems().isEmpty());
    EXPECT_EQ(storedList(), std::optional<QByteArray>(bad)); // untouched until the next save

    const QStringList aside = QDir(PlatformPaths::dataDirectory()).entryList({"ProtectedItems.unreadable-*.json"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestEnvironment::readFile(PlatformPaths::dataDirectory() + "/" + aside[0]), bad);
    ASSERT_EQ(told.size(), 1);
    // The second argument of the signal is the message for the user. It must name both the
    // settings file and the copy, so the expected text is built from the file name found above.
    EXPECT_EQ(
        told[0][1].toString(),
        QStringLiteral("The list of protected items in the settings file \u201c%1\u201d could not be read. A copy "
                       "of it was kept as \u201c%2\u201d, and Cobaltwren starts with no items. Their containers "
                       "in Documents are left as they are.")
            .arg(SettingsStore::shared().filePath(), PlatformPaths::dataDirectory() + "/" + aside[0]));

    // Saving is allowed again because the unreadable bytes now have a copy; this save replaces
    // them with an empty list.
    EXPECT_TRUE(engine.saveProtectedItems().isEmpty());
    EXPECT_EQ(storedList(), std::optional<QByteArray>("[]"));
}

namespace {

// One-line edits of the settings file that leave no list where the app saved one.
struct ListEdit {
    // Selects the test's name in the instantiation below, so a new edit needs a branch there too.
    const char* what;
    // Must occur in the file the app writes; the test stops if it does not.
    const char* from;
    const char* to;
};

class ListGoneFromTheSettings : public testing::TestWithParam<ListEdit> {};

} // namespace

// The settings file, edited by hand after the app saved a list in it, holds none any more: the start keeps the file
// aside as it found it, says so, and starts with no items; nothing at the item's place or in Documents changes.
TEST_P(ListGoneFromTheSettings, TheFileIsKeptAsideAndSaid) {
    const QString path = TestEnvironment::home() + "/kept.txt";
    // The list is saved by another process, so this one's engine has not started yet and will meet
    // the file only after the edit, as after a real restart.
    const auto child = ChildProcess::run("ListGoneFromTheSettingsChild.ProtectsAnItem", {{"ITEM", path}});
    ASSERT_TRUE(child.passed()) << qPrintable(child.describe());
    const QString settingsPath = SettingsStore::shared().filePath();
    QByteArray edited = TestEnvironment::readFile(settingsPath);
    // Guards the test's own premise: if the file's layout changes, this stops with the file's text
    // instead of going on with an edit that replaced nothing.
    ASSERT_TRUE(edited.contains(GetParam().from)) << edited.toStdString();
    edited.replace(GetParam().from, GetParam().to);
    TestEnvironment::writeFile(settingsPath, edited);
    const QByteArray container = TestEnvironment::readFile(TestEnvironment::home() + "/Documents/kept.txt.secured");
    SettingsStore reread(settingsPath);
    // Confirms that the edit hides the list from a fresh reader. With "[Other]" put above the
    // line, for example, the entry is still in the file but belongs to another section.
    ASSERT_FALSE(reread.dataValue(kItemsKey).has_value());

    QSignalSpy told(&OstrevelManager::shared(), &OstrevelManager::restoredBeside);
    auto& engine = settledEngine();
    EXPECT_TRUE(engine.protectedItems().isEmpty());
    // Here the whole settings file is copied, not just the list's bytes, as there is no list value
    // to extract; hence the other name pattern.
    const QStringList aside = QDir(PlatformPaths::dataDirectory()).entryList({"settings-without-list-*.conf"});
    ASSERT_EQ(aside.size(), 1);
    const QString kept = PlatformPaths::dataDirectory() + "/" + aside[0];
    EXPECT_EQ(TestEnvironment::readFile(kept), edited);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0][1].toString(),
              QStringLiteral("The settings file \u201c%1\u201d no longer holds the list of protected items that "
                             "Cobaltwren saved in it: it was changed outside Cobaltwren. A copy of the file was kept "
                             "as \u201c%2\u201d, and Cobaltwren starts with no items. Their containers in Documents "
                             "are left as they are.")
                  .arg(settingsPath, kept));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(TestEnvironment::readFile(TestEnvironment::home() + "/Documents/kept.txt.secured"), container);
    // Kept aside, the file may be saved over.
    EXPECT_TRUE(engine.saveProtectedItems().isEmpty());
    EXPECT_EQ(storedList(), std::optional<QByteArray>("[]"));
}

INSTANTIATE_TEST_SUITE_P(Edits, ListGoneFromTheSettings,
                         testing::Values(ListEdit{"header", "[General]", "[Genreal]"},
                                         ListEdit{"section above", "\nProtectedItems=", "\n[Other]\nProtectedItems="},
                                         ListEdit{"key", "\nProtectedItems=", "\nProtectedItem="}),
                         [](const testing::TestParamInfo<ListEdit>& info) {
                             // Compared as std::string, since == on two char pointers compares
                             // addresses. The names returned hold letters only, because googletest
                             // does not accept spaces in a parameter name.
                             return std::string(info.param.what) == "header"          ? "Header"
                                    : std::string(info.param.what) == "section above" ? "SectionAbove"
                                                                                      : "Key";
                         });

// Runs only as the child of ListGoneFromTheSettings: the app's own save of a list with one item, at $ITEM.
CHILD_TEST(ListGoneFromTheSettingsChild, ProtectsAnItem) {
    // The parent chooses the path and passes it on, so both processes speak of the same file and
    // the parent can check it afterwards.
    const QString path = qEnvironmentVariable("ITEM");
    TestEnvironment::writeFile(path, "the only copy");
    EngineFixture::protect(path, kPassword);
}

TEST(OstrevelManagerStartup, UndecodableListThatCannotBeKeptAsideBlocksSaves) {
    storeList("{broken");
    // Armed after the list is stored and before the engine starts, so the write that fails is the
    // one for the copy kept aside.
    FaultPoints::arm("durable.write");
    auto& engine = settledEngine();
    // Disarmed before the save: the refusal below must come from the engine protecting the only
    // copy of the list, not from the fault itself.
    FaultPoints::disarmAll();
    EXPECT_FALSE(engine.saveProtectedItems().isEmpty());
    EXPECT_EQ(storedList(), std::optional<QByteArray>("{broken"));
}

TEST(OstrevelManagerSave, FailedSaveIsReportedAndRetried) {
    const QString home = TestEnvironment::home();
    TestEnvironment::writeFile(home + "/a.txt", StorageLayout::placeholderText());
    TestEnvironment::writeFile(home + "/b.txt", StorageLayout::placeholderText());
    storeList(ItemList::encode({makeItem("A", home + "/a.txt", home + "/Documents/a.secured"),
                                makeItem("B", home + "/b.txt", home + "/Documents/b.secured")}));
    auto& engine = settledEngine();
    // Connected after the start has settled, so the counts below cover the removals alone.
    QSignalSpy changed(&engine, &OstrevelManager::protectedItemsChanged);

    engine.removeProtectedItem("A");
    EXPECT_EQ(changed.size(), 1);
    // Removing an unknown id changes nothing and must not signal a change, so the count stays at
    // 1.
    engine.removeProtectedItem("not there");
    EXPECT_EQ(changed.size(), 1);

    // The two points fail the two halves of a save in turn. In the first round the settings file
    // is not written; in the second it is, and the shared copy fails. Both must be reported with
    // the same heading.
    for (const char* point : {"settings.sync", "durable.fsync"}) {
        SCOPED_TRACE(point);
        FaultPoints::arm(point);
        try {
            engine.saveProtectedItemsOrThrow();
            ADD_FAILURE() << "save reported success";
        } catch (const AppError& error) {
            EXPECT_TRUE(error.message().startsWith("Could not save the list of protected items: "));
        }
        FaultPoints::disarmAll();
        EXPECT_EQ(engine.protectedItems().size(), 1); // the list in memory stays
    }
    EXPECT_EQ(storedIds(), QStringList{"B"}); // the standard store was written before the shared copy failed

    // The list has not changed since the failures, yet this save must still write both stores: a
    // failed save may not count as done.
    EXPECT_TRUE(engine.saveProtectedItems().isEmpty());
    EXPECT_EQ(storedIds(), QStringList{"B"});
    EXPECT_EQ(sharedIds(), QStringList{"B"});
}
