// The process runs with its soft limit of open files raised to the hard one; every program it starts gets the limit
// the process started with.

#include "platform/base/OpenFileLimit.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/launch/ProcessLauncher.h"
#include "support/Await.h"
#include "support/DbusMock.h"
#include "support/FileLimit.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

constexpr rlim_t kStartingLimit = 512;

// Raises the limit from kStartingLimit as the app does at start; the limit is put back after the test.
class OpenFileLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (FileLimit::hard() <= kStartingLimit)
            GTEST_SKIP() << "the hard limit of open files (" << FileLimit::hard() << ") leaves nothing to raise";
        ASSERT_TRUE(FileLimit::setSoft(kStartingLimit));
        OpenFileLimit::raise();
        ASSERT_EQ(FileLimit::soft(), FileLimit::hard());
        ASSERT_EQ(OpenFileLimit::original(), kStartingLimit);
    }

    // A program that writes the soft limit it was started with ("ulimit -n" and the kernel's own account) to
    // `folder`/limit.
    static QString limitWriter(const QString& folder, const QString& name) {
        const QString path = folder + "/" + name;
        TestEnvironment::writeFile(path, "#!/bin/sh\n"
                                         "{ ulimit -n; grep '^Max open files' /proc/self/limits | awk '{print $4}'; }"
                                         " > \"$(dirname \"$0\")/limit.part\"\n"
                                         "mv \"$(dirname \"$0\")/limit.part\" \"$(dirname \"$0\")/limit\"\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // The limit the program reported, both ways, once it has.
    static QByteArray reported(const QString& folder) {
        const QString path = folder + "/limit";
        if (!eventually([&] { return QFile::exists(path); }))
            return "nothing reported";
        return TestEnvironment::readFile(path);
    }

    const QByteArray expected =
        QByteArray::number(qulonglong(kStartingLimit)) + "\n" + QByteArray::number(qulonglong(kStartingLimit)) + "\n";
    FileLimit m_saved;
};

} // namespace

TEST_F(OpenFileLimitTest, AProgramStartedAndWaitedForGetsTheStartingLimit) {
    const QString folder = TestEnvironment::scratch("limit-waited");
    QProcess process;
    process.setProgram(limitWriter(folder, "program"));
    process.setChildProcessModifier(&OpenFileLimit::restoreInChild);
    process.start();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(reported(folder), expected);
}

TEST_F(OpenFileLimitTest, AProgramStartedDetachedGetsTheStartingLimit) {
    const QString folder = TestEnvironment::scratch("limit-detached");
    ASSERT_TRUE(SystemProcessLauncher().startDetached(limitWriter(folder, "program"), {}));
    EXPECT_EQ(reported(folder), expected);

    // Without the scope a fork keeps the raised limit: the scope is what puts it back.
    const QString control = TestEnvironment::scratch("limit-control");
    ASSERT_TRUE(QProcess::startDetached(limitWriter(control, "program"), {}));
    EXPECT_NE(reported(control), expected);
}

// (QDesktopServices starts its opener only on a real desktop platform, not the offscreen one of the tests.)
TEST_F(OpenFileLimitTest, TheOpenerGetsTheStartingLimit) {
    // No portal answers on this bus: the private page goes to xdg-open.
    const QString folder = TestEnvironment::scratch("limit-opener");
    limitWriter(folder, "xdg-open");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", (folder + ":" + QString::fromLocal8Bit(path)).toLocal8Bit());
    DbusMock::Bus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    FreedesktopServices services(bus.connect(QStringLiteral("app")));
    std::shared_ptr<void> hold = services.openPrivateUrl(QUrl(QStringLiteral("https://example.com/")));
    EXPECT_EQ(reported(folder), expected);
    qputenv("PATH", path);
}
