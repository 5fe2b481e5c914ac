#include "platform/AppError.h"
#include "platform/AppGroupStore.h"
#include "platform/Clock.h"
#include "platform/DurableFile.h"
#include "platform/FaultPoints.h"
#include "platform/PlatformPaths.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(PlatformPaths, PointIntoTheTestHome) {
    const QString home = TestEnvironment::home();
    EXPECT_EQ(PlatformPaths::homeDirectory(), home);
    EXPECT_EQ(PlatformPaths::documentsDirectory(), home + "/Documents");
    EXPECT_EQ(PlatformPaths::dataDirectory(), home + "/.local/share/cobaltwren");
    EXPECT_EQ(PlatformPaths::configDirectory(), home + "/.config/cobaltwren");
    EXPECT_TRUE(PlatformPaths::temporaryDirectory().startsWith(TestEnvironment::root()));
    EXPECT_FALSE(QFileInfo::exists(PlatformPaths::documentsDirectory()));
    EXPECT_EQ(PlatformPaths::ensureDocumentsDirectory(), home + "/Documents");
    EXPECT_TRUE(QFileInfo(home + "/Documents").isDir());
}

TEST(PlatformPaths, PrivateDirectoryIsTightenedTo0700) {
    const QString path = TestEnvironment::home() + "/private";
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0777);
    PlatformPaths::ensurePrivateDirectory(path);
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST(DurableFile, WritesReplacesAndLeavesNoTemporaryFile) {
    const QString folder = TestEnvironment::scratch("durable");
    const QString path = folder + "/file.txt";
    Durable::writeFile(path, "first");
    Durable::writeFile(path, "second");
    EXPECT_EQ(TestEnvironment::readFile(path), "second");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(entriesOf(folder), QStringList{"file.txt"});
}

TEST(DurableFile, EveryFaultPointKeepsTheOldFileWhole) {
    const QString folder = TestEnvironment::scratch("durable");
    const QString path = folder + "/file.txt";
    for (const char* point : {"durable.open", "durable.write", "durable.fsync", "durable.rename"}) {
        SCOPED_TRACE(point);
        Durable::writeFile(path, "old content");
        FaultPoints::arm(point);
        EXPECT_THROW(Durable::writeFile(path, "new content"), PlatformError);
        EXPECT_TRUE(FaultPoints::fired());
        FaultPoints::disarmAll();
        EXPECT_EQ(TestEnvironment::readFile(path), "old content");
        EXPECT_EQ(entriesOf(folder), QStringList{"file.txt"});
    }
}

TEST(DurableFile, CommitNoReplaceRefusesAnExistingName) {
    const QString folder = TestEnvironment::scratch("durable");
    const QString path = folder + "/taken";
    Durable::writeFile(path, "mine");
    DurableFile file(path);
    file.write(QByteArray("other"));
    EXPECT_THROW(file.commitNoReplace(), PlatformError);
    file.abort();
    EXPECT_EQ(TestEnvironment::readFile(path), "mine");
    EXPECT_EQ(entriesOf(folder), QStringList{"taken"});
}

TEST(DurableFile, UncommittedFileIsRemoved) {
    const QString folder = TestEnvironment::scratch("durable");
    {
        DurableFile file(folder + "/never");
        file.write(QByteArray("partial"));
    }
    EXPECT_TRUE(entriesOf(folder).isEmpty());
}

TEST(FaultPoints, StarCountsEveryPointAndFiresOnce) {
    FaultPoints::arm("*", 0);
    Durable::writeFile(TestEnvironment::scratch("fp") + "/a", "x");
    const int steps = FaultPoints::hits("*");
    EXPECT_EQ(steps, 5); // open, write, fsync, rename, syncdir
    FaultPoints::arm("*", 3);
    EXPECT_THROW(Durable::writeFile(TestEnvironment::scratch("fp") + "/b", "x"), PlatformError);
    EXPECT_FALSE(QFileInfo::exists(TestEnvironment::scratch("fp") + "/b"));
    FaultPoints::disarmAll();
}

TEST(SettingsStore, TypedGettersTellAbsentFromPresent) {
    SettingsStore store(TestEnvironment::home() + "/s.conf");
    EXPECT_FALSE(store.boolValue("flag").has_value());
    EXPECT_TRUE(store.boolValue("flag", true));
    store.setValue("flag", false);
    store.setValue("minutes", 15);
    store.setValue("blob", QByteArray("\x00\x01[]", 4));
    EXPECT_TRUE(store.sync().isEmpty());

    SettingsStore reread(TestEnvironment::home() + "/s.conf");
    EXPECT_EQ(reread.boolValue("flag"), std::optional<bool>(false));
    EXPECT_FALSE(reread.boolValue("flag", true));
    EXPECT_EQ(reread.intValue("minutes"), std::optional<qint64>(15));
    EXPECT_EQ(reread.dataValue("blob"), std::optional<QByteArray>(QByteArray("\x00\x01[]", 4)));
    reread.setValue("flag", "maybe");
    EXPECT_FALSE(reread.boolValue("flag").has_value());
}

TEST(SettingsStore, SyncFailureIsReported) {
    SettingsStore store(TestEnvironment::home() + "/s.conf");
    store.setValue("k", 1);
    FaultPoints::arm("settings.sync");
    EXPECT_FALSE(store.sync().isEmpty());
    FaultPoints::disarmAll();
    EXPECT_TRUE(store.sync().isEmpty());
}

TEST(SettingsStore, TestsHaveTheirOwnKeychainService) {
    EXPECT_TRUE(SettingsStore::shared().keychainService().startsWith("com.dorvanti.cobaltwren.test-"));
    SettingsStore fresh(TestEnvironment::home() + "/other.conf");
    EXPECT_EQ(fresh.keychainService(), "com.dorvanti.cobaltwren");
}

TEST(AppGroupStore, PrivateFilesReplacedAtomicallyAndClaimedOnce) {
    AppGroupStore& store = AppGroupStore::shared();
    EXPECT_FALSE(store.data("PendingAction").has_value());
    store.setData("PendingAction", "one");
    store.setData("PendingAction", "two");
    EXPECT_EQ(store.data("PendingAction"), std::optional<QByteArray>("two"));
    EXPECT_EQ(modeOf(store.folder()), 0700u);
    EXPECT_EQ(modeOf(store.folder() + "/PendingAction"), 0600u);
    EXPECT_TRUE(store.folder().endsWith("/cobaltwren/R4VN8QK2XM.com.cobaltwren.shared"));

    EXPECT_EQ(store.claim("PendingAction"), std::optional<QByteArray>("two"));
    EXPECT_FALSE(store.claim("PendingAction").has_value());
    EXPECT_TRUE(entriesOf(store.folder()).isEmpty());
}

TEST(AppGroupStore, KeysCannotLeaveTheFolder) {
    for (const char* key : {"../escape", "a/b", "", ".hidden"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(AppGroupStore::shared().setData(key, "x"), PlatformError);
    }
}

TEST(Clock, InstalledClockIsUsedAndRemovable) {
    struct FixedClock : Clock {
        QDateTime now() const override { return QDateTime(QDate(2030, 1, 2), QTime(3, 4), Qt::UTC); }
        std::chrono::milliseconds duration(std::chrono::milliseconds n) const override { return n / 1000; }
    } fixed;
    Clock::setInstance(&fixed);
    EXPECT_EQ(Clock::instance().now().date(), QDate(2030, 1, 2));
    EXPECT_EQ(Clock::instance().duration(std::chrono::seconds(300)), std::chrono::milliseconds(300));
    Clock::setInstance(nullptr);
    EXPECT_EQ(Clock::instance().duration(std::chrono::seconds(1)), std::chrono::milliseconds(1000));
}
