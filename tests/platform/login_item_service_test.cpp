/*
 * Checks that the program can add itself to the desktop's autostart entries, recognise its own
 * entry and take it away again, and that a restarted process can wait for the old one to end. Each
 * service test first points the system configuration at a scratch folder, so that entries of the
 * real machine have no say. The state shared between a test and the service is the user's entry
 * file: tests write it directly or through the service, then judge it by its bytes, by the
 * validator or by isRegistered. The launcher tests at the end use no entry, only argument lists
 * and real child processes.
 */
#include "platform/base/AppError.h"
#include "platform/base/FaultPoints.h"
#include "platform/launch/LoginItemService.h"
#include "platform/launch/ProcessLauncher.h"
#include "support/FaultLoop.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// A program file at `folder`/`name` (the entry's Exec must name a file that exists).
QString makeProgram(const QString& folder, const QString& name) {
    const QString path = TestEnvironment::scratch(folder) + "/" + name;
    TestEnvironment::writeFile(path, "#!/bin/sh\n");
    // This replaces the whole permission set: the owner may read, write and run the file, and
    // group and others get nothing.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// System autostart entries live under a folder of the test's own.
QString useSystemConfigFolder() {
    const QString folder = TestEnvironment::scratch("xdg-system");
    // The variable belongs to the whole process and is not put back here, so a test must call this
    // before it relies on which system entries exist.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(folder));
    return folder;
}

// The file name equals that of the user's entry. By the autostart rules a user entry hides a
// system entry of the same name, which the tests of hiding depend on.
QString systemEntryPath(const QString& systemFolder) {
    return systemFolder + "/autostart/cobaltwren.desktop";
}

// Exec has two layers, applied in this order: execLine quotes the arguments, then escapeValue
// escapes the finished line as a desktop-file value. The extra lines follow Exec in the same group
// and must bring their own line feed, as in "Hidden=true\n".
QString entryWithExec(const QString& program, const QString& extraLines = {}) {
    return "[Desktop Entry]\nType=Application\nName=Cobaltwren\nExec=" +
           LoginItemService::escapeValue(LoginItemService::execLine({program, "--login-item"})) + "\n" + extraLines;
}

// desktop-file-validate accepts the file (its complaints are printed).
bool validates(const QString& path) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    EXPECT_FALSE(validator.isEmpty()) << "desktop-file-utils is missing";
    QProcess process;
    process.start(validator, {path});
    if (!process.waitForFinished(30000))
        return false;
    // Any output fails the test, even when the exit code is 0, so mere warnings count too. The
    // exit code means something only after a normal exit, hence both are checked below.
    const QByteArray complaints = process.readAllStandardOutput() + process.readAllStandardError();
    EXPECT_TRUE(complaints.isEmpty()) << complaints.toStdString();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

TEST(LoginItemService, RegisterWritesAnEntryTheValidatorAccepts) {
    useSystemConfigFolder();
    LoginItemService service(makeProgram("bin", "cobaltwren"));
    // Shows that no entry is in force beforehand, so the later true can only come from
    // registerItem.
    EXPECT_FALSE(service.isRegistered());
    service.registerItem();
    EXPECT_EQ(service.userEntryPath(), TestEnvironment::home() + "/.config/autostart/cobaltwren.desktop");
    ASSERT_TRUE(QFileInfo::exists(service.userEntryPath()));
    EXPECT_TRUE(service.isRegistered());

    const QString text = QString::fromUtf8(TestEnvironment::readFile(service.userEntryPath()));
    for (const char* line :
         {"Type=Application", "Name=Cobaltwren", "Icon=cobaltwren", "Terminal=false", "X-GNOME-Autostart-enabled=true"})
        EXPECT_TRUE(text.split('\n').contains(line)) << line;

    EXPECT_TRUE(validates(service.userEntryPath()));
}

TEST(LoginItemService, ExecRoundTripsAwkwardPaths) {
    useSystemConfigFolder();
    // The names hold characters with a meaning of their own in Exec or in a value: quotes, dollar,
    // backquote, backslash, and percent, where a bare %u would be a field code. "cobalt\\nwren\\"
    // holds a backslash and an n, not a line feed, so one unescaping too many would turn it into a
    // line break.
    const struct {
        const char* folder;
        const char* name;
    } cases[] = {
        {"with space", "cobalt wren"},       {"quote", "cobalt\"wren"},        {"dollar", "cobalt$HOME"},
        {"percent", "cobalt%uwren%%"},       {"backslash", "cobalt\\nwren\\"}, {"letters", "kobaltzaunkönig"},
        {"mixed", "`a` 'b' $(c) ;&|<>*?#~"},
    };
    for (const auto& c : cases) {
        const QString program = makeProgram(c.folder, QString::fromUtf8(c.name));
        SCOPED_TRACE(program.toStdString());
        const QString exec = LoginItemService::execLine({program, "--login-item"});
        const auto parsed = LoginItemService::parseExecLine(exec);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, QStringList({program, "--login-item"}));
        // The value layer is checked apart from the quoting, so a failure tells which of the two
        // went wrong.
        EXPECT_EQ(LoginItemService::unescapeValue(LoginItemService::escapeValue(exec)), exec);

        LoginItemService service(program);
        service.registerItem();
        EXPECT_TRUE(service.isRegistered());
        EXPECT_TRUE(validates(service.userEntryPath()));
        // Another program with a similar name is not ours.
        EXPECT_FALSE(LoginItemService(makeProgram(c.folder, "other")).isRegistered());
    }
}

TEST(LoginItemService, ALineBreakInThePathIsRefusedAndNothingIsWritten) {
    useSystemConfigFolder();
    // Here "\n" is a real line feed, unlike the backslash and n in the round-trip cases, which
    // must be accepted.
    LoginItemService service(TestEnvironment::scratch("bin") + "/cobalt\nwren");
    EXPECT_THROW(service.registerItem(), PlatformError);
    EXPECT_FALSE(QFileInfo::exists(service.userEntryPath()));
}

TEST(LoginItemService, UnregisterRemovesTheEntryAndSucceedsWhenAbsent) {
    useSystemConfigFolder();
    LoginItemService service(makeProgram("bin", "cobaltwren"));
    // Nothing has been registered yet; the last call of this test covers the other absence, after
    // a removal.
    EXPECT_NO_THROW(service.unregisterItem());
    service.registerItem();
    service.unregisterItem();
    EXPECT_FALSE(QFileInfo::exists(service.userEntryPath()));
    EXPECT_FALSE(service.isRegistered());
    EXPECT_NO_THROW(service.unregisterItem());
}

TEST(LoginItemService, UnregisterHidesASameNamedSystemEntry) {
    const QString systemFolder = useSystemConfigFolder();
    const QString program = makeProgram("bin", "cobaltwren");
    TestEnvironment::writeFile(systemEntryPath(systemFolder), entryWithExec(program).toUtf8());
    LoginItemService service(program);
    // With no user entry, the system's is in force.
    EXPECT_TRUE(service.isRegistered());

    // Merely deleting or leaving out the user entry would keep the system's in force. A user entry
    // with Hidden=true overrides it, and the system's file stays untouched.
    service.unregisterItem();
    const QString text = QString::fromUtf8(TestEnvironment::readFile(service.userEntryPath()));
    EXPECT_TRUE(text.split('\n').contains("Hidden=true")) << text.toStdString();
    EXPECT_FALSE(service.isRegistered());
    EXPECT_TRUE(QFileInfo::exists(systemEntryPath(systemFolder)));

    service.registerItem();
    EXPECT_TRUE(service.isRegistered());
}

TEST(LoginItemService, RegisteredOnlyForAValidEntryThatRunsThisProgram) {
    useSystemConfigFolder();
    const QString program = makeProgram("bin", "cobaltwren");
    const QString other = makeProgram("bin", "something-else");
    LoginItemService service(program);
    // Each false case spoils one thing in an otherwise usable entry. A single unreadable line or
    // bad byte voids the whole entry, even when its Exec names this program. "no group" cuts the
    // first 16 characters, the header and its line feed.
    const struct {
        const char* name;
        QByteArray text; // empty: no entry at all
        bool registered;
    } cases[] = {
        {"valid", entryWithExec(program).toUtf8(), true},
        {"comments and blank lines", ("# made by hand\n\n" + entryWithExec(program)).toUtf8(), true},
        {"hidden", entryWithExec(program, "Hidden=true\n").toUtf8(), false},
        {"switched off", entryWithExec(program, "X-GNOME-Autostart-enabled=false\n").toUtf8(), false},
        {"another program", entryWithExec(other).toUtf8(), false},
        {"a missing program", entryWithExec(program + "-gone").toUtf8(), false},
        {"wrong type", entryWithExec(program).replace("Type=Application", "Type=Link").toUtf8(), false},
        {"no Exec", "[Desktop Entry]\nType=Application\nName=Cobaltwren\n", false},
        {"unparsable line", (entryWithExec(program) + "this is not a key\n").toUtf8(), false},
        {"no group", entryWithExec(program).mid(QString("[Desktop Entry]\n").size()).toUtf8(), false},
        {"broken quoting", "[Desktop Entry]\nType=Application\nExec=\"" + QFile::encodeName(program) + "\n", false},
        {"not UTF-8", entryWithExec(program).toUtf8() + "Comment=\xff\xfe\n", false},
        {"missing", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the "missing" case would find the entry of the case before it.
        QFile::remove(service.userEntryPath());
        if (!c.text.isEmpty())
            TestEnvironment::writeFile(service.userEntryPath(), c.text);
        EXPECT_EQ(service.isRegistered(), c.registered);
    }
}

TEST(LoginItemService, AFileWhereTheFolderBelongsFailsWithTheSystemsText) {
    useSystemConfigFolder();
    LoginItemService service(makeProgram("bin", "cobaltwren"));
    // The file takes the place of the autostart folder itself, so any path below it fails with
    // ENOTDIR. The check below expects the English text of that error.
    TestEnvironment::writeFile(QFileInfo(service.userEntryPath()).absolutePath(), "in the way");
    try {
        service.registerItem();
        FAIL() << "registered through a file";
    } catch (const PlatformError& error) {
        EXPECT_TRUE(error.message().contains("Not a directory")) << error.message().toStdString();
    }
    EXPECT_FALSE(service.isRegistered());
}

TEST(LoginItemService, EveryFailedWriteLeavesTheOldEntryOrTheNewOne) {
    const QString systemFolder = useSystemConfigFolder();
    const QString oldProgram = makeProgram("old", "cobaltwren");
    const QString newProgram = makeProgram("new", "cobaltwren");
    LoginItemService oldService(oldProgram);
    LoginItemService service(newProgram);
    // The two texts differ because the programs lie in different folders, so the check can tell
    // the old entry from the new one.
    const QByteArray oldText = oldService.entryText().toUtf8();
    const QByteArray newText = service.entryText().toUtf8();

    const int steps = failAtEveryStep(
        [&] {
            // The old text is put back at the start of each run, so that what a previous run left
            // cannot decide the outcome.
            TestEnvironment::writeFile(service.userEntryPath(), oldText);
            service.registerItem();
        },
        [&](int step) {
            const QByteArray now = TestEnvironment::readFile(service.userEntryPath());
            EXPECT_TRUE(now == oldText || now == newText) << step;
            // Hidden files are listed too, so a temporary file left behind by a failed write shows
            // up even under a dot name.
            const QStringList left = QDir(QFileInfo(service.userEntryPath()).absolutePath())
                                         .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
            EXPECT_EQ(left, QStringList({"cobaltwren.desktop"})) << step;
        });
    // With no steps the checks above would never have run and the test would prove nothing.
    EXPECT_GT(steps, 0);

    // Hiding a system entry goes through the same durable write.
    TestEnvironment::writeFile(systemEntryPath(systemFolder), entryWithExec(newProgram).toUtf8());
    failAtEveryStep(
        [&] {
            TestEnvironment::writeFile(service.userEntryPath(), newText);
            service.unregisterItem();
        },
        [&](int step) {
            const QByteArray now = TestEnvironment::readFile(service.userEntryPath());
            // Only the untouched entry or the hiding one will do; with neither, the system entry
            // would start the program again.
            EXPECT_TRUE(now == newText || now.contains("Hidden=true")) << step;
        });
}

// The relaunch helper: a restarted process finds the old one's id in its arguments and waits for it to end.
TEST(ProcessLauncher, TakesTheWaitArgument) {
    // Arguments with the option's prefix are taken out even when their value is empty, negative or
    // not a number; these give no id. Others stay as they were.
    const struct {
        QStringList in;
        std::optional<qint64> pid;
        QStringList left;
    } cases[] = {
        {{"--wait-for-exit=42"}, 42, {}},
        {{"cobaltwren://lock?path=x", "--wait-for-exit=7"}, 7, {"cobaltwren://lock?path=x"}},
        {{"--wait-for-exit=", "--wait-for-exit=-3", "--wait-for-exit=x9"}, std::nullopt, {}},
        {{"--login-item"}, std::nullopt, {"--login-item"}},
    };
    for (const auto& c : cases) {
        QStringList arguments = c.in;
        EXPECT_EQ(ProcessLauncher::takeWaitForExit(arguments), c.pid) << c.in.join(' ').toStdString();
        EXPECT_EQ(arguments, c.left);
    }
}

TEST(ProcessLauncher, WaitsForAProcessToEndAndGivesUpAtTheLimit) {
    QProcess quick;
    quick.start("/bin/sleep", {"0.3"});
    ASSERT_TRUE(quick.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(ProcessLauncher::waitForExit(quick.processId(), std::chrono::milliseconds(5000)));
    // The limit is 200 ms, not the full 300, because the timer starts only after the process has,
    // when part of its sleep is already over.
    EXPECT_GE(timer.elapsed(), 200);

    QProcess slow;
    slow.start("/bin/sleep", {"30"});
    ASSERT_TRUE(slow.waitForStarted());
    timer.restart();
    EXPECT_FALSE(ProcessLauncher::waitForExit(slow.processId(), std::chrono::milliseconds(200)));
    // The process sleeps 30 s, so returning within 2 s shows that the 200 ms limit ended the wait.
    EXPECT_LT(timer.elapsed(), 2000);
    // Both children are brought to an end here, since destroying a QProcess that is still running
    // kills it with a warning.
    slow.kill();
    slow.waitForFinished();
    quick.waitForFinished();

    // Our own id, or no id, never makes anyone wait.
    EXPECT_TRUE(ProcessLauncher::waitForExit(QCoreApplication::applicationPid()));
    EXPECT_TRUE(ProcessLauncher::waitForExit(0));
}
