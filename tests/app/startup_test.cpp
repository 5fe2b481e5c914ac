#include "app/Startup.h"
#include "platform/launch/SingleInstance.h"
#include "platform/store/PlatformPaths.h"
#include "support/EngineProbe.h"
#include "support/FileLimit.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Shown {
    bool seen = false;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool mainWindowSeen = false;
};

// Runs Startup::run() while watching for its message window, which is read and closed. Should the application
// start instead, the event loop is ended so that the test fails rather than hangs.
int runWatching(const QStringList& arguments, Shown& shown,
                const QString& boxName = QStringLiteral("singleInstanceFailure")) {
    QTimer watcher;
    int ticks = 0;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMainWindow*>(widget) && widget->isVisible())
                shown.mainWindowSeen = true;
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->objectName() == boxName) {
                shown.seen = true;
                shown.text = box->text();
                shown.icon = box->icon();
                box->button(QMessageBox::Ok)->click();
                return;
            }
        }
        if (++ticks > 500)
            QApplication::quit();
    });
    watcher.start(10);
    return Startup::run(arguments);
}

} // namespace

TEST(Startup, WithoutASingleInstanceItTellsWhyAndEndsBeforeTheEngineExists) {
    const QString root = TestEnvironment::root();
    TestEnvironment::writeFile(root + "/a-file", "not a folder");
    struct Case {
        const char* name;
        std::function<void()> breakRuntimeFolder;
    };
    const Case cases[] = {
        // The runtime folder is there, but its "cobaltwren" folder cannot be made: start() fails.
        {"runtime folder inside a file", [&] { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/a-file/run")); }},
        // No runtime folder, and the private one in the temporary folder cannot be made: construction fails.
        {"no runtime folder and no private fallback",
         [&] {
             qunsetenv("XDG_RUNTIME_DIR");
             TestEnvironment::writeFile(QDir::tempPath() + QStringLiteral("/cobaltwren-runtime-%1").arg(::geteuid()),
                                        "not a folder");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        c.breakRuntimeFolder();
        EngineProbe probe;
        Shown shown;

        EXPECT_EQ(runWatching({QStringLiteral("cobaltwren://show-main-window")}, shown), 1);
        qputenv("XDG_RUNTIME_DIR", runtime);

        EXPECT_TRUE(shown.seen);
        EXPECT_TRUE(shown.text.startsWith(
            "Cobaltwren could not make sure that it runs only once, so it will not start: Could not create the folder"))
            << shown.text.toStdString();
        EXPECT_EQ(shown.icon, QMessageBox::Critical);
        EXPECT_FALSE(shown.mainWindowSeen);
        EXPECT_FALSE(probe.engineCreated());
    }
}

// A later launch whose request is too long for the running instance says why in its own window, and ends.
TEST(Startup, ALaterLaunchWhoseRequestIsRefusedSaysWhy) {
    SingleInstance running;
    ASSERT_EQ(running.start(), SingleInstance::Role::primary);
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    EngineProbe probe;
    Shown shown;
    const QString link = QStringLiteral("cobaltwren://protect?path=%252F") +
                         QString(int(SingleInstance::maximumMessageSize), QLatin1Char('x'));

    EXPECT_EQ(runWatching({link}, shown, QStringLiteral("forwardFailure")), 1);
    EXPECT_TRUE(shown.seen);
    EXPECT_TRUE(shown.text.startsWith("Cobaltwren is running, but this request could not be passed on to it. The "
                                      "request is too long to hand over"))
        << shown.text.toStdString();
    EXPECT_EQ(shown.icon, QMessageBox::Warning);
    EXPECT_FALSE(shown.mainWindowSeen);
    EXPECT_FALSE(probe.engineCreated());
    QTest::qWait(20);
    EXPECT_EQ(received.size(), 0);
}

namespace {

// In a forked child of another user than root (so that no capability reads past the flag): true when a second
// process of that user can read where a descriptor of the first leads, before and after the first prepares itself
// as the app does at start. Bit 0: readable before; bit 1: readable after; bit 2: the first still reads its own.
int readableByAnotherProcess() {
    const pid_t first = ::fork();
    if (first == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(64);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); // a change of user leaves a process non-dumpable
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const std::string link = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
        auto readBySecond = [&] {
            const pid_t second = ::fork();
            if (second == 0) {
                char target[64] = {};
                ::_exit(::readlink(link.c_str(), target, sizeof target - 1) > 0 ? 0 : 1);
            }
            int status = 0;
            ::waitpid(second, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        int result = readBySecond() ? 1 : 0;
        if (!Startup::prepareProcess())
            ::_exit(65);
        result |= readBySecond() ? 2 : 0;
        char own[64] = {};
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        result |= ::readlink(self.c_str(), own, sizeof own - 1) > 0 && std::string(own) == "/dev/null" ? 4 : 0;
        ::_exit(result);
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// At start the process raises its open-file limit and turns off its dumpable flag: another process of the same user
// no longer reads where its descriptors lead, while the process itself still reads its own /proc/self/fd.
TEST(Startup, ThePreparedProcessIsNotDumpableAndStillReadsItsOwnDescriptors) {
    FileLimit saved;
    ASSERT_TRUE(Startup::prepareProcess());
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    EXPECT_EQ(FileLimit::soft(), FileLimit::hard());
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)), "/dev/null");
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd)), "/dev/null");
    ::close(fd);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);

    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's view needs root to change user";
    EXPECT_EQ(readableByAnotherProcess(), 1 | 4) << "1: read before, 2: read after, 4: read its own";
}
