// The file managers' context-menu entries in a temporary home: written only for the file managers found on PATH
// (fakes here, never run), never over a file that is there already, and never half-written.
#include "platform/FaultPoints.h"
#include "platform/FileManagerIntegration.h"
#include "platform/PlatformPaths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// PATH holds only a folder with the named file managers (empty scripts) and nothing else.
class FakeFileManagers {
public:
    explicit FakeFileManagers(const QStringList& names)
        : m_oldPath(qgetenv("PATH")) {
        const QString bin = TestEnvironment::scratch("fake-bin-" + names.join('-'));
        for (const QString& name : names) {
            TestEnvironment::writeFile(bin + "/" + name, "#!/bin/sh\nexit 1\n");
            QFile::setPermissions(bin + "/" + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", bin.toLocal8Bit());
    }
    ~FakeFileManagers() { qputenv("PATH", m_oldPath); }

private:
    QByteArray m_oldPath;
};

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every file under the user's data folder, with its mode and content.
QMap<QString, QByteArray> dataFiles() {
    QMap<QString, QByteArray> files;
    const QString root = PlatformPaths::applicationSupportDirectory();
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path),
                     QByteArray::number(modeOf(path), 8) + ":" + TestEnvironment::readFile(path));
    }
    return files;
}

QString helperRelative() {
    return QDir(PlatformPaths::applicationSupportDirectory()).relativeFilePath(FileManagerIntegration::helperPath());
}

} // namespace

TEST(FileManagerIntegration, WritesEntriesOnlyForTheFileManagersOnPath) {
    struct Case {
        QStringList onPath;
        QStringList expected; // relative to the data folder, besides the helper
    };
    const QStringList nautilus = {"nautilus/scripts/Cobaltwren/Protect", "nautilus/scripts/Cobaltwren/Unlock",
                                  "nautilus/scripts/Cobaltwren/Lock", "nautilus/scripts/Cobaltwren/Shred"};
    const QStringList dolphin = {"kio/servicemenus/cobaltwren.desktop"};
    const QStringList nemo = {"nemo/actions/cobaltwren-protect.nemo_action",
                              "nemo/actions/cobaltwren-unlock.nemo_action", "nemo/actions/cobaltwren-lock.nemo_action",
                              "nemo/actions/cobaltwren-shred.nemo_action"};
    const std::vector<Case> cases = {
        {{}, {}},
        {{"dolphin"}, dolphin},
        {{"nautilus", "nemo"}, nautilus + nemo},
        {{"nautilus", "dolphin", "nemo"}, nautilus + dolphin + nemo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.onPath.join(',')));
        QDir(PlatformPaths::applicationSupportDirectory()).removeRecursively();
        FakeFileManagers fakes(c.onPath);
        const auto report = FileManagerIntegration::install();
        EXPECT_TRUE(report.failures.isEmpty());
        QStringList expected = c.expected;
        if (!expected.isEmpty())
            expected << helperRelative();
        QStringList found = dataFiles().keys();
        found.sort();
        expected.sort();
        EXPECT_EQ(found, expected);
        EXPECT_EQ(report.written.size(), expected.size());
        for (const QString& relative : expected) {
            const QString path = PlatformPaths::applicationSupportDirectory() + "/" + relative;
            // Scripts, the helper and KDE's service menu must be executable; Nemo reads its actions.
            EXPECT_EQ(modeOf(path), relative.endsWith(".nemo_action") ? 0644u : 0755u) << qPrintable(relative);
            EXPECT_FALSE(TestEnvironment::readFile(path).contains("@")) << qPrintable(relative); // all filled in
        }
    }
}

TEST(FileManagerIntegration, LeavesFilesThatAreThereAndWritesNothingTheSecondTime) {
    FakeFileManagers fakes({"nautilus", "dolphin", "nemo"});
    const QString mine = PlatformPaths::applicationSupportDirectory() + "/kio/servicemenus/cobaltwren.desktop";
    TestEnvironment::writeFile(mine, "the user's own");

    const auto first = FileManagerIntegration::install();
    EXPECT_TRUE(first.failures.isEmpty());
    EXPECT_FALSE(first.written.contains(mine));
    EXPECT_EQ(TestEnvironment::readFile(mine), "the user's own");
    EXPECT_EQ(first.written.size(), 9); // the helper, four scripts, four actions

    const auto files = dataFiles();
    const auto second = FileManagerIntegration::install();
    EXPECT_TRUE(second.written.isEmpty());
    EXPECT_TRUE(second.failures.isEmpty());
    EXPECT_EQ(dataFiles(), files);
}

TEST(FileManagerIntegration, AFailedWriteIsReportedAndLeavesNoPartialFile) {
    FakeFileManagers fakes({"nautilus", "nemo"});
    struct Case {
        const char* point;
        int hit;
        QString failedFolder; // of the first failure
    };
    const QString data = PlatformPaths::applicationSupportDirectory();
    const std::vector<Case> cases = {
        // The helper first: without it every entry would be dead, so both file managers count as failed.
        {"durable.write", 1, QFileInfo(FileManagerIntegration::helperPath()).path()},
        {"durable.rename", 1, QFileInfo(FileManagerIntegration::helperPath()).path()},
        // A later file: that file manager fails, the other still gets its entries.
        {"durable.fsync", 3, data + "/nautilus/scripts/Cobaltwren"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        QDir(data).removeRecursively();
        FaultPoints::arm(c.point, c.hit);
        const auto report = FileManagerIntegration::install();
        FaultPoints::disarmAll();
        ASSERT_FALSE(report.failures.isEmpty());
        EXPECT_EQ(report.failures.first().folder, c.failedFolder);
        EXPECT_FALSE(report.failures.first().reason.isEmpty());
        // Whatever stands was written whole; no temporary file is left behind.
        for (const QString& name : dataFiles().keys())
            EXPECT_TRUE(report.written.contains(data + "/" + name)) << qPrintable(name);

        // The next launch completes what is missing.
        const auto next = FileManagerIntegration::install();
        EXPECT_TRUE(next.failures.isEmpty());
        EXPECT_EQ(dataFiles().size(), 9);
    }
}
