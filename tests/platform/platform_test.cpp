#include "platform/base/AppError.h"
#include "platform/base/Clock.h"
#include "platform/base/FaultPoints.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/FolderTrees.h"
#include "platform/store/AppGroupStore.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/MountNamespace.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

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
    EXPECT_EQ(existingModeOf(path), 0700u);
}

TEST(DurableFile, WritesReplacesAndLeavesNoTemporaryFile) {
    const QString folder = TestEnvironment::scratch("durable");
    const QString path = folder + "/file.txt";
    Durable::writeFile(path, "first");
    Durable::writeFile(path, "second");
    EXPECT_EQ(TestEnvironment::readFile(path), "second");
    EXPECT_EQ(existingModeOf(path), 0600u);
    EXPECT_EQ(ordinaryEntriesOf(folder), QStringList{"file.txt"});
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
        EXPECT_EQ(ordinaryEntriesOf(folder), QStringList{"file.txt"});
    }
}

// A wait for written bytes to reach the device takes the file's writeback error; the kernel tells it once, so the
// final fsync may return 0. The failure stands for good: no later sync or commit turns it into a success.
TEST(DurableFile, AFailedWaitForWrittenBytesFailsTheFileForGood) {
    constexpr qint64 MiB = 1 << 20;
    const QString folder = TestEnvironment::scratch("writeback");
    const QString path = folder + "/container";
    Durable::writeFile(path, "old container");
    const QByteArray block(MiB, 'x');
    DurableFile file(path);
    file.keepOutOfCache();
    FaultPoints::arm("durable.writeback", 1);
    qint64 written = 0;
    EXPECT_THROW(
        {
            for (; written < 64 * MiB; written += MiB)
                file.write(block);
        },
        PlatformError);
    EXPECT_TRUE(FaultPoints::fired());
    FaultPoints::disarmAll();
    EXPECT_LT(written, 64 * MiB);
    EXPECT_THROW(file.sync(), PlatformError);
    EXPECT_THROW(file.commit(), PlatformError);
    EXPECT_FALSE(file.isCommitted());
    file.abort();
    EXPECT_EQ(TestEnvironment::readFile(path), "old container");
    EXPECT_EQ(ordinaryEntriesOf(folder), QStringList{"container"});
}

namespace {

constexpr const char* kDeviceFolderVariable = "COBALTWREN_DEVICE_FOLDER";

// Runs the child body `body` of this program in a mount namespace of its own (its mounts, and the loop devices they
// hold, go with it), skipped with the reason where this machine cannot give it one.
void runOnAFailingDevice(const char* body) {
    const QString folder = TestEnvironment::scratch("failing-device");
    MountNamespace::expectChildPasses(body, {{kDeviceFolderVariable, folder}}, 240000,
                                      "a loop device and mounts need root", {"device refused"}, {"mount", "mkfs.ext4"});
}

// In a child of runOnAFailingDevice(): ext4 on a loop device whose backing file lies on a tmpfs that gets full. While
// it is (fill() until drain()), the device's writes to blocks not written before fail: the bytes of a new file never
// reach it. Returns the folder it is mounted on, empty (with a failure) where the machine refused.
class FailingDevice {
public:
    QString mount() {
        constexpr qint64 MiB = 1 << 20;
        const QString folder = qEnvironmentVariable(kDeviceFolderVariable);
        if (folder.isEmpty()) {
            ADD_FAILURE() << "no folder for the device";
            return {};
        }
        const QString backing = folder + "/backing";
        const QString mounted = folder + "/mounted";
        QDir().mkpath(backing);
        QDir().mkpath(mounted);
        if (::mount("cobaltwren-test", QFile::encodeName(backing).constData(), "tmpfs", 0, "size=256m") != 0) {
            ADD_FAILURE() << "device refused: tmpfs " << std::strerror(errno);
            return {};
        }
        const QString image = backing + "/disk.img";
        {
            QFile disk(image);
            if (!disk.open(QIODevice::WriteOnly) || !disk.resize(192 * MiB)) {
                ADD_FAILURE() << "device refused: no image";
                return {};
            }
        }
        // Inode tables and journal written now, so that later writes of the file system are only the files'.
        if (QProcess::execute("mkfs.ext4",
                              {"-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0", image}) != 0) {
            ADD_FAILURE() << "device refused: mkfs.ext4";
            return {};
        }
        // Data kept out of the journal, with no unwritten extents to convert once it is out: a failed data write
        // leaves the file system going, and only the file's own writeback error tells of the loss.
        if (QProcess::execute("mount", {"-o", "loop,data=writeback,nodioread_nolock", image, mounted}) != 0) {
            ADD_FAILURE() << "device refused: mount -o loop";
            return {};
        }
        m_filler = backing + "/filler";
        m_mounted = mounted;
        return mounted;
    }
    // The tmpfs under the device is filled: the device's writes to new blocks fail until drain().
    void fill() {
        QFile fill(m_filler);
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray chunk(1 << 20, '\0');
        while (fill.write(chunk) == chunk.size() && fill.flush()) {
        }
    }
    void drain() { QFile::remove(m_filler); }
    ~FailingDevice() {
        drain();
        if (!m_mounted.isEmpty())
            QProcess::execute("umount", {m_mounted});
    }

private:
    QString m_filler;
    QString m_mounted;
};

} // namespace

// A real device that fails writes for a stretch and then recovers: a file whose first bytes went out while the
// device refused them must not commit, though the device takes writes again before the file ends.
TEST(DurableFile, AFileWhoseBytesTheDeviceRefusedIsNeverCommitted) {
    runOnAFailingDevice("DurableFileChild.AFileWhoseBytesTheDeviceRefusedIsNeverCommitted");
}

// Runs only as the child of DurableFile.AFileWhoseBytesTheDeviceRefusedIsNeverCommitted.
CHILD_TEST(DurableFileChild, AFileWhoseBytesTheDeviceRefusedIsNeverCommitted) {
    constexpr qint64 MiB = 1 << 20;
    FailingDevice device;
    const QString mounted = device.mount();
    ASSERT_FALSE(mounted.isEmpty());
    device.fill();
    const QByteArray block(MiB, 'c');
    bool failed = false;
    try {
        DurableFile file(mounted + "/container");
        file.keepOutOfCache();
        for (int i = 0; i < 96; ++i) {
            file.write(block);
            // Past the first wait for written bytes (16 MiB in), which took the device's failure: room again.
            if (i == 17)
                device.drain();
        }
        file.commit();
    } catch (const PlatformError& error) {
        failed = true;
        std::printf("failed as it must: %s\n", qPrintable(error.message()));
    }
    EXPECT_TRUE(failed) << "a file whose first bytes the device refused was committed";
    EXPECT_FALSE(QFileInfo::exists(mounted + "/container"));
}

// The settings (and the list of protected items in them) on a device that fails the flush: the save says so, and the
// file keeps what it held. Once the device takes writes again, the same changes are saved.
TEST(SettingsStore, AFlushTheDeviceRefusesIsReported) {
    runOnAFailingDevice("SettingsStoreChild.AFlushTheDeviceRefusesIsReported");
}

// Runs only as the child of SettingsStore.AFlushTheDeviceRefusesIsReported.
CHILD_TEST(SettingsStoreChild, AFlushTheDeviceRefusesIsReported) {
    FailingDevice device;
    const QString mounted = device.mount();
    ASSERT_FALSE(mounted.isEmpty());
    const QString path = mounted + "/cobaltwren/cobaltwren.conf";
    SettingsStore store(path);
    store.setValue("ProtectedItems", QByteArray("[\"before\"]"));
    ASSERT_EQ(store.sync(), "");

    device.fill();
    store.setValue("ProtectedItems", QByteArray("[\"after\"]"));
    const QString failure = store.sync();
    std::printf("the save said: %s\n", qPrintable(failure));
    EXPECT_NE(failure, "") << "a flush the device refused was reported as saved";
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("ProtectedItems").toByteArray(), "[\"before\"]");

    device.drain();
    EXPECT_EQ(store.sync(), "");
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("ProtectedItems").toByteArray(), "[\"after\"]");
}

// A restored tree's flush started early, while the device refuses the tree's bytes: the flush at the end still fails,
// though the early one took the error first.
TEST(FileSystemFlush, AnEarlyFlushHidesNoErrorFromTheLastOne) {
    runOnAFailingDevice("FileSystemFlushChild.AnEarlyFlushHidesNoErrorFromTheLastOne");
}

// Runs only as the child of FileSystemFlush.AnEarlyFlushHidesNoErrorFromTheLastOne.
CHILD_TEST(FileSystemFlushChild, AnEarlyFlushHidesNoErrorFromTheLastOne) {
    FailingDevice device;
    const QString mounted = device.mount();
    ASSERT_FALSE(mounted.isEmpty());
    const QString tree = mounted + "/tree";
    ASSERT_TRUE(QDir().mkpath(tree));
    FolderTrees::FileSystemFlush flush(tree);
    device.fill();
    for (int i = 0; i < 8; ++i)
        TestEnvironment::writeFile(tree + QStringLiteral("/file-%1").arg(i), QByteArray(2 << 20, 'x'));
    flush.startEarly();
    EXPECT_THROW(flush.flush(), PlatformError) << "a flush the device refused was reported as done";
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
    EXPECT_EQ(ordinaryEntriesOf(folder), QStringList{"taken"});
}

// Large writes go to the file in pieces that end on 1 MiB boundaries: whatever sizes the caller writes, before,
// across and after those boundaries, every byte lands once and in its place.
TEST(DurableFile, WritesOfAnySizeLandInOrder) {
    constexpr qint64 MiB = 1 << 20;
    const QList<QList<qint64>> cases = {
        {5 * MiB + 3},
        {1, 2 * MiB, 3},
        {MiB - 1, 2, MiB + 7, MiB},
        {0, MiB, 0, 1, 3 * MiB - 1},
    };
    const QString folder = TestEnvironment::scratch("durable");
    for (const QList<qint64>& sizes : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<qint64>(sizes.begin(), sizes.end())));
        qint64 total = 0;
        for (qint64 size : sizes)
            total += size;
        QByteArray expected(total, Qt::Uninitialized);
        for (qint64 i = 0; i < total; ++i)
            expected[i] = char((quint64(i) * 2654435761u) >> 13);
        const QString path = folder + "/pieces";
        DurableFile file(path);
        qint64 offset = 0;
        for (qint64 size : sizes) {
            file.write(expected.constData() + offset, size);
            offset += size;
        }
        EXPECT_EQ(file.bytesWritten(), total);
        file.commit();
        EXPECT_TRUE(TestEnvironment::readFile(path) == expected);
    }
}

TEST(DurableFile, UncommittedFileIsRemoved) {
    const QString folder = TestEnvironment::scratch("durable");
    {
        DurableFile file(folder + "/never");
        file.write(QByteArray("partial"));
    }
    EXPECT_TRUE(ordinaryEntriesOf(folder).isEmpty());
}

// File systems that refuse fchmod, link() or RENAME_NOREPLACE (vfat, exFAT, NFS...) get the same results by
// another road: the right content under the right name, no temporary file left, an existing name never replaced.
TEST(DurableFile, RefusedCallsGiveTheSameResults) {
    const QString folder = TestEnvironment::scratch("refused");
    const QList<QStringList> refusalSets = {
        {},
        {"durable.fchmod"},
        {"durable.link"},
        {"durable.rename-noreplace"},
        {"durable.link", "durable.rename-noreplace"},
        {"durable.fchmod", "durable.link", "durable.rename-noreplace", "durable.rename-exchange"},
    };
    for (const QStringList& refused : refusalSets) {
        for (const int errorNumber : {EPERM, EINVAL, ENOSYS, EOPNOTSUPP}) {
            SCOPED_TRACE(refused.join('+').toStdString() + " " + std::to_string(errorNumber));
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            for (const QString& point : refused)
                FaultPoints::refuse(point, errorNumber);

            // Without fchmod the file keeps the mode it was created with.
            Durable::writeFile(folder + "/replaced", "old");
            Durable::writeFile(folder + "/replaced", "new", 0640);
            EXPECT_EQ(TestEnvironment::readFile(folder + "/replaced"), "new");
            EXPECT_EQ(existingModeOf(folder + "/replaced"), refused.contains("durable.fchmod") ? 0600u : 0640u);

            DurableFile fresh(folder + "/fresh");
            fresh.write(QByteArray("fresh"));
            fresh.commitNoReplace();
            EXPECT_EQ(TestEnvironment::readFile(folder + "/fresh"), "fresh");

            DurableFile refusedName(folder + "/fresh");
            refusedName.write(QByteArray("other"));
            EXPECT_THROW(refusedName.commitNoReplace(), PlatformError);
            refusedName.abort();
            EXPECT_EQ(TestEnvironment::readFile(folder + "/fresh"), "fresh");

            DurableFile copy(folder + "/copy");
            copy.write(QByteArray("copy"));
            EXPECT_FALSE(copy.tryCommitAs(folder + "/fresh"));
            EXPECT_TRUE(QFileInfo::exists(copy.temporaryPath()));
            EXPECT_TRUE(copy.tryCommitAs(folder + "/copy 2"));
            EXPECT_EQ(TestEnvironment::readFile(folder + "/copy 2"), "copy");
            EXPECT_EQ(TestEnvironment::readFile(folder + "/fresh"), "fresh");

            EXPECT_EQ(ordinaryEntriesOf(folder), QStringList({"copy 2", "fresh", "replaced"}));
            FaultPoints::disarmAll();
        }
    }
}

// A refusal road is taken only for "not supported"; any other failure of the call is still a failure.
TEST(DurableFile, OtherFailuresOfRefusableCallsStillFail) {
    const QString folder = TestEnvironment::scratch("refused-other");
    const QString path = folder + "/taken";
    Durable::writeFile(path, "mine");

    FaultPoints::refuse("durable.fchmod", EIO);
    EXPECT_THROW(Durable::writeFile(path, "new"), PlatformError);
    FaultPoints::disarmAll();

    struct Case {
        const char* name;
        QList<QPair<QString, int>> refused;
    };
    const Case cases[] = {
        {"link fails", {{"durable.link", EIO}}},
        {"no link, and the rename fails", {{"durable.link", EPERM}, {"durable.rename-noreplace", EIO}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [point, errorNumber] : c.refused)
            FaultPoints::refuse(point, errorNumber);
        DurableFile file(folder + "/new");
        file.write(QByteArray("new"));
        EXPECT_THROW(file.commitNoReplace(), PlatformError);
        file.abort();
        FaultPoints::disarmAll();
    }
    EXPECT_EQ(TestEnvironment::readFile(path), "mine");
    EXPECT_EQ(ordinaryEntriesOf(folder), QStringList{"taken"});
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

// The settings file goes through the durable writer: a failure at any of its steps (the flush included) fails the
// save, the file keeps what it held until its rename, and the changes stay pending for the next save. Nothing of the
// attempt is left in the folder.
TEST(SettingsStore, EveryStepOfTheWriteIsChecked) {
    const struct {
        const char* point;
        bool renamed; // the new file stands when the step fails
    } cases[] = {
        {"durable.open", false},   {"durable.write", false},  {"durable.fsync", false},
        {"durable.rename", false}, {"durable.syncdir", true},
    };
    const QString folder = TestEnvironment::home() + "/.config-steps";
    const QString path = folder + "/cobaltwren.conf";
    const auto onDisk = [&] { return QSettings(path, QSettings::IniFormat).value("ProtectedItems").toByteArray(); };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        SettingsStore store(path);
        const QByteArray before = "[" + QByteArray::number(++n) + "]";
        store.setValue("ProtectedItems", before);
        ASSERT_EQ(store.sync(), "");
        const QByteArray after = "[" + QByteArray::number(++n) + "]";
        store.setValue("ProtectedItems", after);

        FaultPoints::arm(c.point);
        const QString failure = store.sync();
        const bool fired = FaultPoints::fired();
        FaultPoints::disarmAll();

        EXPECT_TRUE(fired);
        EXPECT_TRUE(failure.contains("Input/output error") || failure.contains("No space left on device"))
            << failure.toStdString();
        EXPECT_EQ(onDisk(), c.renamed ? after : before);
        EXPECT_EQ(store.dataValue("ProtectedItems"), std::optional<QByteArray>(after));
        // Beside the file only the lock its writers share.
        EXPECT_EQ(ordinaryEntriesOf(folder), QStringList({".cobaltwren.conf.lock", "cobaltwren.conf"}));
        EXPECT_EQ(store.sync(), "");
        EXPECT_EQ(onDisk(), after);
    }
}

// A file written by QSettings (an existing user's) reads back the same, and a change saved here leaves it exactly as
// QSettings itself would have written it: the same place, the same form, byte for byte.
TEST(SettingsStore, AnExistingFileReadsTheSameAndKeepsItsForm) {
    const QString folder = TestEnvironment::scratch("existing-settings");
    const QString ours = folder + "/ours/cobaltwren.conf";
    const QString theirs = folder + "/theirs/cobaltwren.conf";
    const QMap<QString, QVariant> stored{
        {"enableTouchID", false},
        {"autoLockMinutes", 15},
        {"totalUsageTime", qint64(1) << 40},
        {"ratio", 2.5},
        {"text", QString::fromUtf8("caf\u00e9, \"quoted\"; = [x] \\ \t\n")},
        {"leading", "  spaced  "},
        {"at", "@starts with at"},
        {"ProtectedItems",
         QByteArray("[{\"id\":\"A\",\"path\":\"/home/u/r\u00e9sum\u00e9.txt\"}]") + QByteArray("\x00\x01\xff", 3)},
        {"list", QStringList{"one", "two, three"}},
        {"lastCheck", QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        {"group/inner", "in a group"},
        {"group/deeper/key", 3},
        {"odd key=%;", "odd"},
    };
    for (const QString& path : {ours, theirs}) {
        QDir().mkpath(QFileInfo(path).path());
        QSettings file(path, QSettings::IniFormat);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            file.setValue(it.key(), it.value());
        file.sync();
        ASSERT_EQ(file.status(), QSettings::NoError);
    }
    const QSettings reader(theirs, QSettings::IniFormat);
    {
        SettingsStore store(ours);
        for (const QString& key : reader.allKeys()) {
            SCOPED_TRACE(key.toStdString());
            EXPECT_TRUE(store.contains(key));
            EXPECT_EQ(store.stringValue(key), reader.value(key).canConvert<QString>()
                                                  ? std::optional<QString>(reader.value(key).toString())
                                                  : std::nullopt);
            EXPECT_EQ(store.dataValue(key), std::optional<QByteArray>(reader.value(key).toByteArray()));
        }
        EXPECT_EQ(store.intValue("autoLockMinutes"), std::optional<qint64>(15));
        EXPECT_EQ(store.boolValue("enableTouchID"), std::optional<bool>(false));

        store.setValue("autoLockMinutes", 30);
        store.remove("group");
        ASSERT_EQ(store.sync(), "");
    }
    {
        QSettings file(theirs, QSettings::IniFormat);
        file.setValue("autoLockMinutes", 30);
        file.remove("group");
        file.sync();
    }
    EXPECT_EQ(TestEnvironment::readFile(ours).toStdString(), TestEnvironment::readFile(theirs).toStdString());
    EXPECT_EQ(existingModeOf(ours), 0600u);
}

// The settings hold the list of protected items: private whatever the umask and the modes found on disk.
TEST(SettingsStore, FileAndFolderArePrivate) {
    // Saved once at start-up, through the real path.
    EXPECT_EQ(existingModeOf(PlatformPaths::configDirectory()), 0700u);
    EXPECT_EQ(existingModeOf(SettingsStore::shared().filePath()), 0600u);
    EXPECT_EQ(SettingsStore::shared().filePath(), PlatformPaths::configDirectory() + "/cobaltwren.conf");

    struct Case {
        const char* name;
        mode_t folderMode; // 0: the folder does not exist yet
        mode_t fileMode;   // 0: the file does not exist yet
    };
    const Case cases[] = {
        {"nothing there yet", 0, 0},
        {"an open folder, no file", 0755, 0},
        {"an open folder and file", 0755, 0644},
        {"everything open to everyone", 0777, 0666},
    };
    const mode_t oldMask = ::umask(0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::home() + QStringLiteral("/.config-%1/cobaltwren").arg(++index);
        const QString path = folder + "/cobaltwren.conf";
        if (c.folderMode != 0) {
            QDir().mkpath(folder);
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        }
        if (c.fileMode != 0) {
            TestEnvironment::writeFile(path, "[General]\nkept=yes\n");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.fileMode), 0);
        }

        SettingsStore store(path);
        store.setValue("minutes", 1);
        // Private before QSettings writes anything on its own.
        EXPECT_EQ(existingModeOf(folder), 0700u);
        EXPECT_EQ(existingModeOf(path), 0600u);
        for (const int minutes : {1, 2}) {
            store.setValue("minutes", minutes);
            EXPECT_TRUE(store.sync().isEmpty());
            EXPECT_EQ(existingModeOf(folder), 0700u);
            EXPECT_EQ(existingModeOf(path), 0600u);
        }

        SettingsStore reread(path);
        EXPECT_EQ(reread.intValue("minutes"), std::optional<qint64>(2));
        EXPECT_EQ(reread.stringValue("kept"), c.fileMode != 0 ? std::optional<QString>("yes") : std::nullopt);
        EXPECT_EQ(ordinaryEntriesOf(folder), QStringList({".cobaltwren.conf.lock", "cobaltwren.conf"}));
        EXPECT_EQ(existingModeOf(folder + "/.cobaltwren.conf.lock"), 0600u);
    }
    ::umask(oldMask);
}

namespace {

constexpr const char* kSharedSettingsVariable = "CW_SHARED_SETTINGS";

// Whether the process `pid` waits for a lock (a waiter's line in the kernel's table of locks).
bool waitsForALock(qint64 pid) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray waiter = " " + QByteArray::number(pid) + " ";
    for (const QByteArray& line : locks.readAll().split('\n')) {
        if (line.contains("->") && line.contains(waiter))
            return true;
    }
    return false;
}

} // namespace

// Two processes that save the settings at once: the second one saves while the first is between its read of the file
// and its replacement. Neither loses the other's key: the second waits for the first, then reads the file again.
TEST(SettingsStore, TwoProcessesSavingAtOnceKeepEachOthersKeys) {
    const QString path = TestEnvironment::home() + "/.config-shared/cobaltwren/cobaltwren.conf";
    SettingsStore store(path);
    store.setValue("base", 1);
    ASSERT_EQ(store.sync(), "");
    store.setValue("parent", "saved here");

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    FaultPoints::armCallback("durable.open", 1, [&] {
        // This process has read the file and is about to replace it: the other one saves now, and either ends or
        // waits for this one. (No event loop here: this process is inside its write.)
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        ChildProcess::name(environment, QStringLiteral("SettingsStoreChild.SavesItsOwnKey"));
        environment.insert(QString::fromLatin1(kSharedSettingsVariable), path);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("/proc/self/exe"),
                    ChildProcess::arguments(QStringLiteral("SettingsStoreChild.SavesItsOwnKey")));
        ASSERT_TRUE(child.waitForStarted(30000));
        for (int slice = 0; slice < 6000 && !child.waitForFinished(20); ++slice) {
            if (waitsForALock(child.processId()))
                return;
        }
    });
    const QString saved = store.sync();
    FaultPoints::disarmAll();
    EXPECT_EQ(saved, "");
    if (child.state() != QProcess::NotRunning)
        ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    const QSettings onDisk(path, QSettings::IniFormat);
    EXPECT_EQ(onDisk.value("base").toInt(), 1);
    EXPECT_EQ(onDisk.value("parent").toString(), "saved here");
    EXPECT_EQ(onDisk.value("child").toString(), "saved there");
}

// Runs only as the child of SettingsStore.TwoProcessesSavingAtOnceKeepEachOthersKeys.
CHILD_TEST(SettingsStoreChild, SavesItsOwnKey) {
    SettingsStore store(qEnvironmentVariable(kSharedSettingsVariable));
    store.setValue("child", "saved there");
    ASSERT_EQ(store.sync(), "");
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
    EXPECT_EQ(existingModeOf(store.folder()), 0700u);
    EXPECT_EQ(existingModeOf(store.folder() + "/PendingAction"), 0600u);
    EXPECT_TRUE(store.folder().endsWith("/cobaltwren/R4VN8QK2XM.com.cobaltwren.shared"));

    EXPECT_EQ(store.claim("PendingAction"), std::optional<QByteArray>("two"));
    EXPECT_FALSE(store.claim("PendingAction").has_value());
    EXPECT_TRUE(ordinaryEntriesOf(store.folder()).isEmpty());
}

// The copy of the list for the file-manager integration is as durable as the list: a save into a folder not made yet
// makes the folder durable too, and a failure of any of its syncs fails the save. Nothing is left of a failed one.
TEST(AppGroupStore, EverySyncOfAFirstSaveIsChecked) {
    const QString parent = TestEnvironment::scratch("app-group");
    const QString folder = parent + "/R4VN8QK2XM.com.cobaltwren.shared";
    // How many syncs the first save into a new folder takes: the folder's, and the file's.
    FaultPoints::arm("durable.syncdir", 0);
    AppGroupStore(folder).setData("ProtectedItems", "[]");
    const int syncs = FaultPoints::hits("durable.syncdir");
    FaultPoints::disarmAll();
    EXPECT_EQ(syncs, 2);
    QDir(folder).removeRecursively();
    for (int hit = 1; hit <= syncs; ++hit) {
        SCOPED_TRACE(hit);
        FaultPoints::arm("durable.syncdir", hit);
        EXPECT_THROW(AppGroupStore(folder).setData("ProtectedItems", "[]"), PlatformError);
        EXPECT_TRUE(FaultPoints::fired());
        FaultPoints::disarmAll();
        EXPECT_EQ(AppGroupStore(folder).data("ProtectedItems").value_or("(none)"), hit == 1 ? "(none)" : "[]");
        QDir(folder).removeRecursively();
    }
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

// A file kept out of the cache lands whole, and once written only its last few MiB stay in memory (on a file system
// with a page cache of its own; tmpfs keeps every page, as it must).
TEST(DurableFile, AFileKeptOutOfTheCacheLeavesOnlyItsLastStepsInMemory) {
    constexpr qint64 MiB = 1 << 20;
    const QString folder = TestEnvironment::scratch("out-of-cache");
    const QString path = folder + "/container";
    QByteArray block(MiB, Qt::Uninitialized);
    QByteArray expected;
    DurableFile file(path);
    file.keepOutOfCache();
    for (int i = 0; i < 64; ++i) {
        block.fill(char('a' + i % 26));
        file.write(block);
        expected.append(block);
    }
    file.commit();
    // Looked at before the file is read back, which brings it into memory again.
    const auto landsWhole = [&] { EXPECT_TRUE(TestEnvironment::readFile(path) == expected); };

    struct statfs fs {};
    ASSERT_EQ(::statfs(QFile::encodeName(folder).constData(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) {
        landsWhole();
        GTEST_SKIP() << "tmpfs keeps every page";
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, size_t(expected.size()), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident(size_t((expected.size() + page - 1) / page));
    ASSERT_EQ(::mincore(mapped, size_t(expected.size()), resident.data()), 0);
    ::munmap(mapped, size_t(expected.size()));
    const qint64 residentBytes =
        qint64(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; })) * page;
    EXPECT_LE(residentBytes, 24 * MiB);
    landsWhole();
}
