// Start-up step 5 with fake file managers on PATH: the entries are written on a worker while the GUI thread goes
// on; a failed write brings the one-time setup dialog; and every installed entry, run as its file manager runs it,
// hands the application a link that reads back as exactly the selected path.
#include "app/AppDelegate.h"
#include "app/FileManagerRequests.h"
#include "app/OstrevelApp.h"
#include "platform/FaultPoints.h"
#include "platform/FileManagerIntegration.h"
#include "platform/PlatformPaths.h"
#include "platform/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/FakeDesktopServices.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

const char* const kShownKey = "ExtensionActivationNotificationShown";
const char* const kChildVariable = "COBALTWREN_ACTIVATION_CHILD";

// PATH holds fake file managers (never run), a fake xdg-open that records its link, and the few tools the
// helper uses: nothing of the real desktop is reachable.
class FakeDesktop {
public:
    FakeDesktop()
        : m_oldPath(qgetenv("PATH")) {
        bin = TestEnvironment::scratch("desktop-bin");
        log = TestEnvironment::scratch("desktop-log") + "/xdg-open.log";
        for (const char* name : {"nautilus", "dolphin", "nemo"})
            script(name, "#!/bin/sh\nexit 1\n");
        script("xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$XDG_OPEN_LOG\"\n");
        for (const char* tool : {"sh", "od", "tr", "sed"}) {
            const QString real = QStandardPaths::findExecutable(QLatin1String(tool));
            // A child process of the test finds them made already.
            EXPECT_TRUE(QFileInfo::exists(bin + "/" + tool) || QFile::link(real, bin + "/" + tool)) << tool;
        }
        qputenv("PATH", bin.toLocal8Bit());
    }
    ~FakeDesktop() { qputenv("PATH", m_oldPath); }

    // Runs `program` with `arguments` in `folder` as a file manager would; returns the link given to xdg-open.
    QString run(const QString& program, const QStringList& arguments, const QString& folder) const {
        QFile::remove(log);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", bin);
        environment.insert("XDG_OPEN_LOG", log);
        environment.remove("PWD");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
        return QFile::exists(log) ? QString::fromUtf8(TestEnvironment::readFile(log)) : QString();
    }

    QString bin;
    QString log;

private:
    void script(const char* name, const QByteArray& content) {
        const QString path = bin + "/" + name;
        TestEnvironment::writeFile(path, content);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QByteArray m_oldPath;
};

// A word for sh in single quotes, as KDE quotes %f and Nemo quotes %F under Quote=single.
QString singleQuoted(const QString& text) {
    QString quoted = text;
    return "'" + quoted.replace("'", "'\\''") + "'";
}

// The Exec line of each group of a desktop-entry-like file.
QMap<QString, QString> execLines(const QString& path) {
    QMap<QString, QString> lines;
    QString group;
    for (const QByteArray& raw : TestEnvironment::readFile(path).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith('['))
            group = line;
        else if (line.startsWith("Exec="))
            lines.insert(group, line.mid(5));
    }
    return lines;
}

} // namespace

TEST(FileManagerEntries, EachEntryHandsOverExactlyTheSelectedPath) {
    FakeDesktop desktop;
    const auto report = FileManagerIntegration::install();
    ASSERT_TRUE(report.failures.isEmpty());
    ASSERT_EQ(report.present.size(), 3);

    const QString folder = TestEnvironment::scratch("drop zone");
    const QStringList names = {"notes 100% & more.txt", "line\nbreak.txt", "it's \"quoted\" $HOME `x`.txt",
                               "%2F%25 already-encoded"};
    const QString data = PlatformPaths::applicationSupportDirectory();
    const struct {
        const char* word;
        const char* title;
    } words[] = {{"protect", "Protect"}, {"unlock", "Unlock"}, {"lock", "Lock"}, {"shred", "Shred"}};

    for (const QString& name : names) {
        const QString path = folder + "/" + name;
        for (const auto& word : words) {
            SCOPED_TRACE(qPrintable(QString("%1 on %2").arg(word.word, name)));
            QStringList links;
            // Nautilus: the script with the name relative to the folder it runs in (local files), or a full path.
            const QString nautilus = data + "/nautilus/scripts/Cobaltwren/" + word.title;
            links << desktop.run(nautilus, {name}, folder) << desktop.run(nautilus, {path}, "/");
            // Dolphin: %f becomes the quoted path, the line is split like a shell's.
            const QString dolphin = execLines(data + "/kio/servicemenus/cobaltwren.desktop")
                                        .value(QString("[Desktop Action cobaltwren%1]").arg(QLatin1String(word.title)));
            EXPECT_FALSE(dolphin.isEmpty());
            links << desktop.run("sh", {"-c", "exec " + QString(dolphin).replace("%f", singleQuoted(path))}, "/");
            // Nemo with Quote=single: %F inside single quotes, a quote in the path written as '\''.
            const QString nemoFile = data + QString("/nemo/actions/cobaltwren-%1.nemo_action").arg(word.word);
            ASSERT_TRUE(TestEnvironment::readFile(nemoFile).contains("\nQuote=single\n"));
            QString nemo = execLines(nemoFile).value("[Nemo Action]");
            const QString escaped = QString(path).replace("'", "'\\''");
            links << desktop.run("sh", {"-c", "exec " + nemo.replace("%F", escaped)}, "/");

            for (const QString& link : links) {
                const auto request = FileManagerRequests::parseUrl(link);
                ASSERT_TRUE(request.has_value()) << qPrintable(link);
                EXPECT_EQ(request->host, QLatin1String(word.word));
                EXPECT_EQ(request->path, path);
            }
        }
    }
}

// Runs only as the child of ASetupFailureShowsTheDialogOnce: a later launch in the same state.
CHILD_TEST(FileManagerActivationChild, LaterLaunchShowsNoSecondDialog) {
    ASSERT_FALSE(qEnvironmentVariable(kChildVariable).isEmpty());
    FakeDesktop desktop;
    FastClock clock;
    ScopedClock scoped(clock);
    FaultPoints::arm("durable.write", 1);
    OstrevelApp app;
    QSignalSpy finished(&app.appDelegate(), &AppDelegate::finderExtensionActivationFinished);
    app.launch();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }, 30000));
    QTest::qWait(50);
    EXPECT_FALSE(ConfirmationDialogManager::shared().isPresented());
    FaultPoints::disarmAll();
}

TEST(FileManagerActivation, StartUpWritesTheEntriesOnAWorkerWhileTheGuiKeepsAnswering) {
    FakeDesktop desktop;
    FastClock clock;
    ScopedClock scoped(clock);
    // The first write holds on until the GUI thread has answered a queued call: were the writing done on the GUI
    // thread, or the GUI thread waiting for it, that answer could never come.
    std::atomic<bool> onGuiThread = false;
    std::atomic<bool> answered = false;
    QObject receiver;
    QThread* gui = QThread::currentThread();
    FaultPoints::armCallback("durable.write", 1, [&] {
        if (QThread::currentThread() == gui) {
            onGuiThread = true;
            return;
        }
        QMetaObject::invokeMethod(
            &receiver, [&] { answered = true; }, Qt::QueuedConnection);
        for (int i = 0; i < 1000 && !answered; ++i)
            QThread::msleep(10);
    });

    OstrevelApp app;
    QSignalSpy finished(&app.appDelegate(), &AppDelegate::finderExtensionActivationFinished);
    app.launch();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }, 30000));
    FaultPoints::disarmAll();
    EXPECT_FALSE(onGuiThread);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(QFile::exists(FileManagerIntegration::helperPath()));
    EXPECT_FALSE(ConfirmationDialogManager::shared().isPresented());
    EXPECT_FALSE(SettingsStore::shared().boolValue(kShownKey, false));
}

TEST(FileManagerActivation, ASetupFailureShowsTheDialogOnceWithTheFlagStoredFirst) {
    FakeDesktop desktop;
    FastClock clock;
    ScopedClock scoped(clock);
    const auto services = FakeDesktopServices::install();
    FaultPoints::arm("durable.write", 1);
    auto& dialog = ConfirmationDialogManager::shared();
    std::optional<bool> flagWhenShown;
    QObject::connect(&dialog, &ConfirmationDialogManager::isPresentedChanged, [&] {
        if (dialog.isPresented() && !flagWhenShown)
            flagWhenShown = SettingsStore::shared().boolValue(kShownKey, false);
    });

    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return dialog.isPresented(); }, 30000));
    FaultPoints::disarmAll();
    EXPECT_EQ(flagWhenShown, std::optional<bool>(true));
    const QString folder = QFileInfo(FileManagerIntegration::helperPath()).path();
    EXPECT_EQ(dialog.title(), "File Manager Menu Setup");
    EXPECT_TRUE(dialog.message().contains(folder)) << qPrintable(dialog.message());
    // The reason as the system gave it (the fault point fails the write as a full disk would).
    EXPECT_TRUE(dialog.message().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << qPrintable(dialog.message());
    EXPECT_EQ(dialog.confirmTitle(), "Open Folder");
    EXPECT_EQ(dialog.cancelTitle(), "Later");
    EXPECT_TRUE(dialog.showCancelButton());
    EXPECT_FALSE(dialog.isDestructive());
    dialog.confirm();
    EXPECT_EQ(services->openedFolders, QStringList{folder});

    // A later launch in the same state writes nothing new and shows nothing.
    const auto later =
        ChildProcess::run("FileManagerActivationChild.LaterLaunchShowsNoSecondDialog", {{kChildVariable, "1"}});
    EXPECT_TRUE(later.passed()) << qPrintable(later.describe());
    EXPECT_TRUE(later.output.contains("[  PASSED  ] 1 test")) << qPrintable(later.describe());
    EXPECT_FALSE(QFile::exists(FileManagerIntegration::helperPath()));
}
