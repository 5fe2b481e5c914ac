// Start-up step 5 with fake file managers on PATH: the entries are written on a worker while the GUI thread goes
// on; a failed write brings the one-time setup dialog; and every installed entry, run through the GLib calls its
// file manager makes, hands the running application a request for exactly the selected path, over its private
// socket: no link, no question, and nothing secret on any command line.
#include "FileManagerLaunch.h"
#include "app/AppDelegate.h"
#include "app/FileManagerIntegration.h"
#include "app/FileManagerRequests.h"
#include "app/LinkRequestSheet.h"
#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "app/RequestToken.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/launch/LinkHandOver.h"
#include "platform/launch/SingleInstance.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/FakeDesktopServices.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kShownKey = "ExtensionActivationNotificationShown";
const char* const kChildVariable = "COBALTWREN_ACTIVATION_CHILD";

// PATH holds fake file managers (never run), a fake xdg-open that records each link it is given (the entries open
// none), and the few tools the entries use: nothing of the real desktop is reachable.
class FakeDesktop {
public:
    FakeDesktop()
        : m_oldPath(qgetenv("PATH")) {
        bin = TestEnvironment::scratch("desktop-bin");
        log = TestEnvironment::scratch("desktop-log") + "/xdg-open.log";
        for (const char* name : {"nautilus", "dolphin", "nemo"})
            script(name, "#!/bin/sh\nexit 1\n");
        script("xdg-open", "#!/bin/sh\n[ \"$#\" -eq 1 ] || exit 2\nprintf '%s\\n' \"$1\" >> \"$XDG_OPEN_LOG\"\n");
        for (const char* tool : {"sh", "od", "tr", "sed", "env", "printf"}) {
            const QString real = QStandardPaths::findExecutable(QLatin1String(tool));
            // A child process of the test finds them made already.
            EXPECT_TRUE(QFileInfo::exists(bin + "/" + tool) || QFile::link(real, bin + "/" + tool)) << tool;
        }
        qputenv("PATH", bin.toLocal8Bit());
        qputenv("XDG_OPEN_LOG", QFile::encodeName(log));
    }
    ~FakeDesktop() {
        qputenv("PATH", m_oldPath);
        qunsetenv("XDG_OPEN_LOG");
    }

    // The links handed to xdg-open since the last call, in order (a link is percent-encoded: one a line).
    QStringList takeLinks() const {
        QStringList links;
        for (const QByteArray& line : TestEnvironment::readFile(log).split('\n')) {
            if (!line.isEmpty())
                links << QString::fromUtf8(line);
        }
        QFile::remove(log);
        return links;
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

struct Word {
    QString word;
    QString title;
};
const Word kWords[] = {{"protect", "Protect"}, {"unlock", "Unlock"}, {"lock", "Lock"}, {"shred", "Shred"}};

// A path or a name as the file managers hand it on: its bytes, in a std::string.
std::string nativeString(const QString& text) {
    return text.toUtf8().toStdString();
}

// The entries as install() wrote them, played by their file managers.
struct Players {
    QString data = PlatformPaths::applicationSupportDirectory();

    FileManagerLaunch::Outcome nautilus(const Word& word, const QStringList& uris) const {
        std::vector<std::string> list;
        for (const QString& uri : uris)
            list.push_back(nativeString(uri));
        return FileManagerLaunch::nautilus(nativeString(data + "/nautilus/scripts/Cobaltwren/" + word.title),
                                           nativeString(TestEnvironment::home()), list);
    }
    FileManagerLaunch::Outcome dolphin(const Word& word, const QString& path) const {
        return FileManagerLaunch::dolphin(nativeString(data + "/kio/servicemenus/cobaltwren.desktop"),
                                          nativeString("cobaltwren" + word.title), {nativeString(path)});
    }
    FileManagerLaunch::Outcome nemo(const Word& word, const QString& path) const {
        return FileManagerLaunch::nemo(nativeString(data + "/nemo/actions/cobaltwren-" + word.word + ".nemo_action"),
                                       {nativeString(path)});
    }
};

QString uriOf(const QString& path) {
    return QString::fromStdString(FileManagerLaunch::uriOf(nativeString(path)));
}

// The running application as far as the entries reach it: the single instance on a thread of its own (a file
// manager's launch below blocks this one until the entry ends), noting every request and every other message it is
// handed. connectTo() also hands the requests to an application on this thread.
class RunningInstance {
public:
    using Received = SingleInstance::Request;

    RunningInstance() {
        m_worker = new QObject;
        m_worker->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_worker,
            [this] {
                m_instance = new SingleInstance;
                m_primary = m_instance->start() == SingleInstance::Role::primary;
                QObject::connect(m_instance, &SingleInstance::requestReceived, m_worker,
                                 [this](const SingleInstance::Request& request) {
                                     QMutexLocker lock(&m_mutex);
                                     m_requests.append(request);
                                 });
                QObject::connect(m_instance, &SingleInstance::messageReceived, m_worker,
                                 [this](const QStringList& arguments) {
                                     QMutexLocker lock(&m_mutex);
                                     m_others.append(arguments);
                                 });
            },
            Qt::BlockingQueuedConnection);
        EXPECT_TRUE(m_primary);
    }
    ~RunningInstance() {
        QMetaObject::invokeMethod(
            m_worker,
            [this] {
                delete m_instance;
                delete m_worker;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    void connectTo(OstrevelApp& app) {
        QObject::connect(m_instance, &SingleInstance::requestReceived, &app, &OstrevelApp::handleFileManagerRequest);
    }

    // The requests handed over since the last call, in order.
    QList<Received> take() {
        QMutexLocker lock(&m_mutex);
        EXPECT_TRUE(m_others.isEmpty()) << qPrintable(m_others.join(' '));
        m_others.clear();
        return std::exchange(m_requests, {});
    }

private:
    QThread m_thread;
    QObject* m_worker = nullptr;
    SingleInstance* m_instance = nullptr;
    bool m_primary = false;
    QMutex m_mutex;
    QList<Received> m_requests;
    QStringList m_others;
};

// A name as the trace shows it: line breaks and tabs written out.
std::string traced(const QString& text) {
    QString shown = text;
    shown.replace('\n', "\\n").replace('\t', "\\t");
    return nativeString(shown.size() > 60 ? shown.left(40) + "..." : shown);
}

} // namespace

namespace {

// Names that a shell, a desktop entry's field codes or a URL would each read their own way, in a file and in a
// folder: each reaches the running application byte for byte, from the file manager named (a test for each: every
// request starts this program once).
void everyNameArrivesExactlyThrough(const std::string& only) {
    FakeDesktop desktop;
    RunningInstance instance;
    const auto report = FileManagerIntegration::install();
    ASSERT_TRUE(report.failures.isEmpty());
    ASSERT_EQ(report.present.size(), 3);

    const QString folder = TestEnvironment::scratch("drop zone");
    const QStringList names = {
        "report one.txt",
        "it's.txt",
        "say \"hi\".txt",
        "x\"y\".txt",
        "$HOME.txt",
        "`id` $(id).txt",
        "a%20b.txt",
        "%F.txt",
        "%f %U %%.txt",
        "50%off.txt",
        "%c%k%i.txt",
        "-rf.txt",
        "--help",
        "line\nbreak.txt",
        "ends in a line break\n",
        "tab\there.txt",
        "back\\slash.txt",
        "café é.txt",
        "日本.txt",
        "a&b=c?d#e+f;g.txt",
        "%2F%25 already-encoded",
        "'\"$`\\ all of them",
        QString(196, 'n') + ".txt",
    };
    const Players players;
    int turn = 0;
    for (const QString& name : names) {
        for (const QString& path : {folder + "/" + name, folder + "/" + name + "/inside.txt"}) {
            const Word& word = kWords[turn++ % 4];
            SCOPED_TRACE(traced(path.mid(folder.size() + 1)) + " (" + nativeString(word.word) + ")");
            const std::vector<std::pair<const char*, std::function<FileManagerLaunch::Outcome()>>> runs = {
                {"Nautilus", [&] { return players.nautilus(word, {uriOf(path)}); }},
                {"Dolphin", [&] { return players.dolphin(word, path); }},
                {"Nemo", [&] { return players.nemo(word, path); }},
            };
            for (const auto& [fileManager, run] : runs) {
                if (fileManager != only)
                    continue;
                instance.take();
                const auto outcome = run();
                // Nautilus itself starts no script at all for a selected item whose name holds "%c": GLib puts the
                // script's quoted name there, and the line no longer parses. Nothing any script could mend.
                if (fileManager == std::string("Nautilus") && QFileInfo(path).fileName().contains("%c")) {
                    EXPECT_FALSE(outcome.started);
                    EXPECT_TRUE(instance.take().isEmpty());
                    continue;
                }
                ASSERT_TRUE(outcome.started) << outcome.error;
                EXPECT_EQ(outcome.exitCode, 0);
                const auto requests = instance.take();
                ASSERT_EQ(requests.size(), 1);
                EXPECT_EQ(requests.first().word, word.word);
                EXPECT_EQ(requests.first().path, path.toUtf8());
                // The entry says which file manager made the request.
                EXPECT_EQ(requests.first().fileManager, fileManager);
            }
        }
    }
    EXPECT_TRUE(desktop.takeLinks().isEmpty());
}

} // namespace

TEST(FileManagerEntries, EveryNameArrivesExactlyThroughNautilus) {
    everyNameArrivesExactlyThrough("Nautilus");
}

TEST(FileManagerEntries, EveryNameArrivesExactlyThroughDolphin) {
    everyNameArrivesExactlyThrough("Dolphin");
}

TEST(FileManagerEntries, EveryNameArrivesExactlyThroughNemo) {
    everyNameArrivesExactlyThrough("Nemo");
}

// Nautilus shows its scripts for any selection: each local item becomes a request of its own, in the order listed,
// all of them with the same mark of their selection, which the next run does not share; an item that is no local file
// is passed over.
TEST(FileManagerEntries, NautilusHandsOverEachSelectedItemInOrder) {
    FakeDesktop desktop;
    RunningInstance instance;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    const QString folder = TestEnvironment::scratch("several");
    const QStringList paths = {folder + "/first 100%.txt", folder + "/second\nline", folder + "/third's"};
    const QStringList uris = {uriOf(paths[0]), "trash:///gone.txt", uriOf(paths[1]), "sftp://host/x.txt",
                              uriOf(paths[2])};

    const auto outcome = Players().nautilus(kWords[3], uris);
    ASSERT_TRUE(outcome.started) << outcome.error;
    const auto requests = instance.take();
    ASSERT_EQ(requests.size(), paths.size());
    const QString mark = requests.first().selection;
    EXPECT_TRUE(FileManagerRequests::isSelectionMark(mark)) << qPrintable(mark);
    EXPECT_EQ(mark.size(), 32);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(requests[i].word, "shred");
        EXPECT_EQ(requests[i].path, paths[i].toUtf8());
        EXPECT_EQ(requests[i].fileManager, "Nautilus");
        EXPECT_EQ(requests[i].selection, mark);
    }
    ASSERT_EQ(Players().nautilus(kWords[3], {uris.first()}).exitCode, 0);
    const auto again = instance.take();
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(FileManagerRequests::isSelectionMark(again.first().selection));
    EXPECT_NE(again.first().selection, mark);

    // A selection URI that is not a clean file URI hands nothing over.
    for (const QString& odd : {QString("file://host/x.txt"), QString("file:///bad%zz"), QString("file:///nul%00x"),
                               QString("file:///raw space"), QString("file:///back\\slash")}) {
        SCOPED_TRACE(nativeString(odd));
        ASSERT_TRUE(Players().nautilus(kWords[0], {odd}).started);
        EXPECT_TRUE(instance.take().isEmpty());
    }
}

// The names for which Nautilus starts no script, exactly as the README gives them: one such item stops the whole
// selection; the near misses go through.
TEST(FileManagerEntries, NautilusStartsNoScriptForAnOddPercentEndOrAnUnescapedPercentC) {
    FakeDesktop desktop;
    RunningInstance instance;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    const QString folder = TestEnvironment::scratch("percent");
    struct Case {
        QString name;
        bool started;
    };
    const std::vector<Case> cases = {
        {"50%", false}, {"x%%%", false}, {"%", false},    {"%c", false},   {"a%cb", false}, {"%%%c", false},
        {"x%%", true},  {"%%c", true},   {"a%b%", false}, {"it%'s", true}, {"x%k", true},   {"100% sure", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nativeString(c.name));
        const QStringList paths = {folder + "/plain.txt", folder + "/" + c.name};
        const auto outcome = Players().nautilus(kWords[0], {uriOf(paths[0]), uriOf(paths[1])});
        EXPECT_EQ(outcome.started, c.started) << outcome.error;
        EXPECT_EQ(instance.take().size(), c.started ? 2 : 0);
    }
}

// The players are as strict as the file managers: the first entries, played by them, go wrong exactly as they did
// in the real Nemo and Nautilus (so the test above would have caught them).
TEST(FileManagerEntries, ThePlayersReproduceWhatTheFirstEntriesGotWrong) {
    FakeDesktop desktop;
    RunningInstance instance;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    const QString helper = FileManagerIntegration::helperPath();
    const auto earlier = [&](const QString& source, const QByteArray& quotedHelper) {
        QByteArray text = TestEnvironment::readFile(":/filemanager/earlier/" + source);
        return text.replace("@HELPER@", quotedHelper).replace("@WORD@", "protect").replace("@TITLE@", "Protect");
    };
    const QString folder = TestEnvironment::scratch("first");
    const QString nemo = folder + "/cobaltwren-protect.nemo_action";
    TestEnvironment::writeFile(nemo, earlier("nemo.nemo_action", "\"" + QFile::encodeName(helper) + "\""));
    const QString nautilus = folder + "/Protect";
    TestEnvironment::writeFile(nautilus, earlier("nautilus-script", "'" + QFile::encodeName(helper) + "'"));
    QFile::setPermissions(nautilus, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    struct Case {
        const char* fileManager;
        QString name;
        QString arrives; // the name that reached the application; empty: nothing did
    };
    const std::vector<Case> cases = {
        {"Nemo", "x\"y\".txt", "xy.txt"},     {"Nemo", "back\\slash.txt", "backslash.txt"}, {"Nemo", "My Docs.txt", {}},
        {"Nautilus", "a%20b.txt", "a0b.txt"}, {"Nautilus", "50%off.txt", "50ff.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileManager) + " " + nativeString(c.name));
        const QString path = TestEnvironment::home() + "/" + c.name;
        const auto outcome =
            QLatin1String(c.fileManager) == QLatin1String("Nemo")
                ? FileManagerLaunch::nemo(nativeString(nemo), {nativeString(path)})
                : FileManagerLaunch::nautilus(nativeString(nautilus), nativeString(TestEnvironment::home()),
                                              {nativeString(uriOf(path))});
        ASSERT_TRUE(outcome.started) << outcome.error;
        const auto requests = instance.take();
        if (c.arrives.isEmpty()) {
            EXPECT_TRUE(requests.isEmpty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1);
        // The first Nautilus script put the name after the folder it was started in.
        EXPECT_EQ(QFileInfo(QString::fromUtf8(requests.first().path)).fileName(), c.arrives);
    }
}

// The entries as the file managers run them hand their requests over privately: the application acts on them
// without asking, and no link is opened.
TEST(FileManagerEntries, TheEntriesRequestsAreNotAskedAbout) {
    FakeDesktop desktop;
    RunningInstance instance;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    instance.connectTo(app);
    auto& ask = LinkRequestPrompt::shared();
    auto& notice = ConfirmationDialogManager::shared();
    const QString path = TestEnvironment::scratch("entries") + "/not protected.txt";
    const Players players;
    const std::vector<std::pair<const char*, std::function<FileManagerLaunch::Outcome()>>> runs = {
        {"Nautilus", [&] { return players.nautilus(kWords[1], {uriOf(path)}); }},
        {"Dolphin", [&] { return players.dolphin(kWords[1], path); }},
        {"Nemo", [&] { return players.nemo(kWords[1], path); }},
    };
    for (const auto& [fileManager, run] : runs) {
        SCOPED_TRACE(fileManager);
        const auto outcome = run();
        ASSERT_TRUE(outcome.started) << outcome.error;
        EXPECT_EQ(outcome.exitCode, 0);
        ASSERT_TRUE(eventually([&] { return ask.isPresented() || notice.isPresented(); }));
        EXPECT_FALSE(ask.isPresented());
        EXPECT_EQ(notice.message(),
                  QStringLiteral("“%1” is not protected by Cobaltwren.").arg(VisiblePath::shown(path)));
        notice.confirm();
        QTest::qWait(20);
    }
    EXPECT_TRUE(desktop.takeLinks().isEmpty());
}

// A selection of fifty in Nautilus is the user's own: every item reaches its sheet, one at a time and in order, and
// nothing is cut or blamed on other programs.
TEST(FileManagerEntries, AFiftyItemSelectionReachesFiftySheetsInOrder) {
    FakeDesktop desktop;
    RunningInstance instance;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    instance.connectTo(app);
    const QString folder = TestEnvironment::scratch("fifty");
    QStringList paths;
    QStringList uris;
    for (int i = 0; i < 50; ++i) {
        paths << folder + QStringLiteral("/item %1.txt").arg(i, 2, 10, QLatin1Char('0'));
        TestEnvironment::writeFile(paths.last(), "secret");
        uris << uriOf(paths.last());
    }
    QStringList notices;
    QObject::connect(&ConfirmationDialogManager::shared(), &ConfirmationDialogManager::isPresentedChanged, &app, [&] {
        auto& notice = ConfirmationDialogManager::shared();
        if (notice.isPresented())
            notices << notice.title() + ": " + notice.message();
    });

    const auto outcome = Players().nautilus(kWords[0], uris);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 0);
    auto& method = ProtectionMethodDialogManager::shared();
    QStringList sheets;
    QStringList expected;
    while (eventually([&] { return method.isPresented(); }, 2000)) {
        // Each sheet but the last can end the rest.
        sheets << method.title() + (method.showCancelAll() ? " (Cancel All)" : "");
        method.cancel();
    }
    for (const QString& path : paths)
        expected << "Protect " + VisiblePath::shown(path) + (path == paths.last() ? "" : " (Cancel All)");
    EXPECT_EQ(sheets, expected);
    EXPECT_TRUE(notices.isEmpty()) << qPrintable(notices.join('\n'));
    EXPECT_FALSE(LinkRequestPrompt::shared().isPresented());
    for (const QString& path : paths)
        EXPECT_EQ(TestEnvironment::readFile(path), "secret");

    // "Cancel All" on the first sheet ends the whole selection.
    ASSERT_EQ(Players().nautilus(kWords[0], uris.mid(0, 5)).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
    EXPECT_EQ(method.title(), "Protect " + VisiblePath::shown(paths.first()));
    method.cancelAll();
    EXPECT_FALSE(eventually([&] { return method.isPresented(); }, 500));
    EXPECT_EQ(app.waitingRequests(), 0);
    EXPECT_TRUE(notices.isEmpty()) << qPrintable(notices.join('\n'));
}

// The real Nautilus script hands a selection over one item at a time, each through a program of its own, while the
// application answers on: the user may end the selection on its first sheet long before its last item arrives. One
// "Cancel All" there, on the protection sheet or on the notice of a path that is not protected, ends the whole
// selection (of thirty, and of ten): the items that arrive after it bring no sheet, and nothing changes on disk.
TEST(FileManagerEntries, CancelAllEndsASelectionWhoseItemsAreStillArriving) {
    FakeDesktop desktop;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    // The running application's own instance, answering on the GUI thread as it does in the application.
    SingleInstance instance;
    ASSERT_EQ(instance.start(), SingleInstance::Role::primary);
    QObject::connect(&instance, &SingleInstance::requestReceived, &app, &OstrevelApp::handleFileManagerRequest);
    auto& method = ProtectionMethodDialogManager::shared();
    auto& notice = ConfirmationDialogManager::shared();
    int sheets = 0;
    QObject::connect(&method, &ProtectionMethodDialogManager::isPresentedChanged, &app,
                     [&] { sheets += method.isPresented() ? 1 : 0; });
    QObject::connect(&notice, &ConfirmationDialogManager::isPresentedChanged, &app,
                     [&] { sheets += notice.isPresented() ? 1 : 0; });

    struct Case {
        const char* what;
        Word word;
        std::function<bool()> cancelAllIsOffered;
        std::function<void()> cancelAll;
        QString firstSheet;
        qsizetype items;
    };
    const QString folder = TestEnvironment::scratch("thirty");
    QStringList paths;
    QStringList uris;
    for (int i = 0; i < 30; ++i) {
        paths << folder + QStringLiteral("/item %1.txt").arg(i, 2, 10, QLatin1Char('0'));
        TestEnvironment::writeFile(paths.last(), "secret");
        uris << uriOf(paths.last());
    }
    const std::vector<Case> cases = {
        {"the protection sheet", kWords[0], [&] { return method.isPresented() && method.showCancelAll(); },
         [&] { method.cancelAll(); }, "Protect " + VisiblePath::shown(paths.first()), 30},
        {"the notice of a path that is not protected", kWords[2],
         [&] { return notice.isPresented() && notice.showCancelAll(); }, [&] { notice.cancelAll(); },
         QStringLiteral("“%1” is not protected by Cobaltwren.").arg(VisiblePath::shown(paths.first())), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sheets = 0;
        const Players players;
        QFuture<FileManagerLaunch::Outcome> run =
            QtConcurrent::run([&] { return players.nautilus(c.word, uris.mid(0, c.items)); });
        // The first sheet, once the second item has come to wait behind it.
        ASSERT_TRUE(eventually(c.cancelAllIsOffered, 60000));
        EXPECT_EQ(method.isPresented() ? method.title() : notice.message(), c.firstSheet);
        EXPECT_EQ(sheets, 1);
        c.cancelAll();
        // The script starts the program once per item: long on a busy machine.
        ASSERT_TRUE(eventually([&] { return run.isFinished(); }, 900000));
        EXPECT_EQ(run.result().exitCode, 0);
        // Every item has been handed over by now: none of them waits, and no sheet follows.
        EXPECT_EQ(app.waitingRequests(), 0);
        EXPECT_FALSE(eventually([&] { return method.isPresented() || notice.isPresented(); }, 500));
        EXPECT_EQ(sheets, 1);
    }
    for (const QString& path : paths)
        EXPECT_EQ(TestEnvironment::readFile(path), "secret");

    // A selection made after it is a new one: its items are not dropped.
    ASSERT_EQ(Players().nautilus(kWords[0], {uris.first()}).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
    method.cancel();
}

// A name that holds U+FFFD beside a look-alike of its folder (a name whose undecodable byte Dolphin would hand over
// as U+FFFD). Nautilus and Nemo hand every name over exactly: the request goes on for that very file. Dolphin takes
// names as text: which of the two was meant cannot be told, and the request is refused in Dolphin's name.
TEST(FileManagerEntries, AnExactNameIsTakenAsItIsAndOnlyDolphinsLookAlikeIsRefused) {
    FakeDesktop desktop;
    RunningInstance instance;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    instance.connectTo(app);
    QList<QVariantMap> shreds;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &app,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == QLatin1String(NotificationCenter::handleFinderAction))
                             shreds << info;
                     });
    const QByteArray folder = QFile::encodeName(TestEnvironment::scratch("look-alikes"));
    const QString path = QFile::decodeName(folder) + QStringLiteral("/report\uFFFD.txt");
    TestEnvironment::writeFile(path, "the one shown");
    const std::string lookAlike = (folder + "/report\xe9.txt").toStdString();
    const int fd = ::open(lookAlike.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "look-alike", 10), 10);
    ::close(fd);

    auto& notice = ConfirmationDialogManager::shared();
    const Players players;
    const std::vector<std::pair<const char*, std::function<FileManagerLaunch::Outcome()>>> runs = {
        {"Nautilus", [&] { return players.nautilus(kWords[3], {uriOf(path)}); }},
        {"Nemo", [&] { return players.nemo(kWords[3], path); }},
        {"Dolphin", [&] { return players.dolphin(kWords[3], path); }},
    };
    for (const auto& [fileManager, run] : runs) {
        SCOPED_TRACE(fileManager);
        shreds.clear();
        ASSERT_EQ(run().exitCode, 0);
        if (fileManager != std::string("Dolphin")) {
            ASSERT_TRUE(eventually([&] { return shreds.size() == 1; }));
            EXPECT_EQ(shreds.first().value("path"), QVariant(path));
            EXPECT_FALSE(notice.isPresented());
            continue;
        }
        ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
        EXPECT_EQ(notice.title(), "Shred Failed");
        EXPECT_EQ(notice.message(), VisiblePath::quoted(path) +
                                        "\n\nDolphin may have changed this name, and more than one file matches it; "
                                        "choose the file with Protect New Item.");
        notice.confirm();
        EXPECT_FALSE(eventually([&] { return !shreds.isEmpty(); }, 300));
    }
    EXPECT_EQ(TestEnvironment::readFile(path), "the one shown");
}

// Another local user who watches every process's command line and environment while the entries run finds nothing
// secret: the token that earlier versions put into their links is gone with its file, and the request goes to the
// application over its private socket. The watcher does see the entries' own processes.
TEST(FileManagerEntries, AnotherUserWatchingTheProcessesFindsNoSecret) {
    const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (::geteuid() == 65534 || setpriv.isEmpty() || QProcess::execute(setpriv, asNobody + QStringList{"true"}) != 0)
        GTEST_SKIP() << "needs to run a process as another user (uid 65534) through setpriv: not permitted here";
    FakeDesktop desktop;
    RunningInstance instance;
    // The file an earlier version left, with its token.
    const QByteArray token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    TestEnvironment::writeFile(RequestToken::path(), token + "\n");
    QFile::setPermissions(RequestToken::path(), QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    EXPECT_FALSE(QFile::exists(RequestToken::path()));

    // Reads every /proc/<pid>/cmdline and environ it may (its own aside), over and over, until told to stop on its
    // input; the first line of its input is what it looks for, besides "token=". Another run's watcher (a second suite
    // on the machine) names the needles itself, and is passed by.
    const QString watcher = QStringLiteral(R"(
import os, select, sys
needles = [b"token=", sys.stdin.readline().strip().encode()]
seen, secrets = set(), set()
while not select.select([sys.stdin], [], [], 0)[0]:
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        for name in ("cmdline", "environ"):
            try:
                with open("/proc/%s/%s" % (pid, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if b"needles = [" in data:
                break  # a watcher of another run of this test
            if b"--file-manager-request" in data and name == "cmdline":
                seen.add(data.replace(b"\0", b" "))
            if any(n in data for n in needles):
                secrets.add(name + ": " + data.replace(b"\0", b" ").decode("utf-8", "replace"))
for line in sorted(secrets):
    print("SECRET " + line)
print("SAW %d" % len(seen))
)");
    QProcess other;
    other.start(setpriv, asNobody + QStringList{"/usr/bin/python3", "-c", watcher});
    ASSERT_TRUE(other.waitForStarted(10000));
    other.write(token + "\n");
    QTest::qWait(300);

    const QString path = TestEnvironment::scratch("watched") + "/tax return.pdf";
    const Players players;
    for (int round = 0; round < 3; ++round) {
        for (const Word& word : kWords) {
            EXPECT_EQ(players.nautilus(word, {uriOf(path)}).exitCode, 0);
            EXPECT_EQ(players.dolphin(word, path).exitCode, 0);
            EXPECT_EQ(players.nemo(word, path).exitCode, 0);
        }
    }
    other.write("stop\n");
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(60000));
    const QString report = QString::fromUtf8(other.readAllStandardOutput());
    EXPECT_FALSE(report.contains("SECRET")) << qPrintable(report);
    EXPECT_TRUE(report.contains(QRegularExpression("SAW [1-9]")))
        << qPrintable(report) << other.readAllStandardError().toStdString();
    EXPECT_EQ(instance.take().size(), 3 * 4 * 3);
    EXPECT_TRUE(desktop.takeLinks().isEmpty());
}

// Every local user can read every process's command line. While a selection of twenty is handed over from Nautilus,
// and an item each from Dolphin and Nemo, no process that the entries start has a path on its command line or in its
// environment: every program each process became is noted as it starts (a library preloaded into all of them). Only
// the file managers' own starts hold one, where they put it themselves (Nautilus its names and its variables, Dolphin
// and Nemo the path among the helper's arguments), and each of those processes drops it at once.
TEST(FileManagerEntries, NoPathIsOnTheCommandLineOfAnyProcessTheEntriesStart) {
    FakeDesktop desktop;
    RunningInstance instance;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    const QString folder = TestEnvironment::scratch("hidden plans");
    QStringList paths;
    QStringList uris;
    for (int i = 0; i < 20; ++i) {
        paths << folder + QStringLiteral("/tax-secret %1 \u00E9t\u00E9.txt").arg(i, 2, 10, QLatin1Char('0'));
        TestEnvironment::writeFile(paths.last(), "secret");
        uris << uriOf(paths.last());
    }
    const QString log = TestEnvironment::scratch("command lines");
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("LD_PRELOAD", COBALTWREN_COMMAND_LINE_LOG);
    qputenv("COBALTWREN_COMMAND_LINE_LOG", QFile::encodeName(log));
    // The sanitizer's runtime of this program, started by the helper, comes after the preloaded library.
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    const Players players;
    const auto nautilus = players.nautilus(kWords[0], uris);
    const auto dolphin = players.dolphin(kWords[1], paths[0]);
    const auto nemo = players.nemo(kWords[2], paths[1]);
    qunsetenv("LD_PRELOAD");
    qunsetenv("COBALTWREN_COMMAND_LINE_LOG");
    qputenv("ASAN_OPTIONS", asan);
    for (const auto& outcome : {nautilus, dolphin, nemo}) {
        ASSERT_TRUE(outcome.started) << outcome.error;
        EXPECT_EQ(outcome.exitCode, 0);
    }
    const auto requests = instance.take();
    ASSERT_EQ(requests.size(), 22);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(requests[i].path, paths[i].toUtf8());
    EXPECT_EQ(requests[20].path, paths[0].toUtf8());
    EXPECT_EQ(requests[21].path, paths[1].toUtf8());

    // A path shows by its names, as they are and percent-encoded.
    const QList<QByteArray> needles = {"tax-secret", "hidden plans", "hidden%20plans", "\xc3\xa9t\xc3\xa9", "%C3%A9t"};
    const qint64 test = QCoreApplication::applicationPid();
    const QStringList noted = QDir(log).entryList({"*.cmdline"}, QDir::Files, QDir::Name);
    // A process that a file manager starts (GLib's launcher first, for Nautilus) holds what it put there up to the
    // program of our entry it runs: the one place where it puts the selection.
    QMap<QString, int> entryStarted;
    for (const QString& name : noted) {
        const QStringList ids = name.chopped(8).split('-');
        ASSERT_EQ(ids.size(), 3) << qPrintable(name);
        // The shell running the entry's own file (the script or the helper).
        const QList<QByteArray> words = TestEnvironment::readFile(log + "/" + name).split('\0');
        if (ids[0].toLongLong() == test && !entryStarted.contains(ids[1]) && words.size() > 1 &&
            words[0].endsWith("/sh") && words[1].startsWith(QFile::encodeName(players.data)))
            entryStarted.insert(ids[1], ids[2].toInt());
    }
    EXPECT_EQ(entryStarted.size(), 3);
    int programs = 0;
    QStringList forced;
    for (const QString& name : noted) {
        const QStringList ids = name.chopped(8).split('-');
        const bool fileManagersStart = ids[0].toLongLong() == test && ids[2].toInt() <= entryStarted.value(ids[1], -1);
        const QByteArray commandLine = TestEnvironment::readFile(log + "/" + name);
        const QByteArray environment = TestEnvironment::readFile(log + "/" + name.chopped(8) + ".environ");
        const QByteArray shown = QByteArray(commandLine).replace('\0', ' ');
        programs += commandLine.contains("--file-manager-request") ? 1 : 0;
        for (const QByteArray& needle : needles) {
            if (fileManagersStart) {
                if (commandLine.contains(needle) || environment.contains(needle))
                    forced << QString::fromUtf8(shown.left(80));
                continue;
            }
            EXPECT_FALSE(commandLine.contains(needle)) << name.toStdString() << ": " << shown.constData();
            EXPECT_FALSE(environment.contains(needle)) << name.toStdString() << " (environment): " << shown.constData();
        }
    }
    // Cobaltwren's program ran once an item, and the file managers' own starts held the selection.
    EXPECT_EQ(programs, 22);
    forced.removeDuplicates();
    EXPECT_GE(forced.size(), 3) << qPrintable(forced.join('\n'));
}

// A name whose bytes are not UTF-8 (a lone \xff, Latin-1, an encoded surrogate) reaches the application byte for byte
// from every file manager, and is answered with a notice that names it in its visible form; no request acts on it,
// nor on the name of valid text that looks like it.
TEST(FileManagerEntries, ANameThatIsNotTextIsSaidAndNotActedOn) {
    FakeDesktop desktop;
    RunningInstance instance;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    QList<QVariantMap> shreds;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &app,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == QLatin1String(NotificationCenter::handleFinderAction))
                             shreds << info;
                     });
    const QByteArray folder = QFile::encodeName(TestEnvironment::scratch("not text"));
    // Names of valid text that the undecodable ones could be taken for.
    for (const QByteArray& name : {QByteArray("caf\xc3\xa9.txt"), QByteArray("\xef\xbf\xbd.txt")})
        TestEnvironment::writeFile(QFile::decodeName(folder + "/" + name), "look-alike");
    struct Case {
        QByteArray name;
        QString visible;
    };
    const std::vector<Case> cases = {
        {"\xff.txt", "\\xFF.txt"},
        {"caf\xe9.txt", "caf\\xE9.txt"},
        {"\xed\xa0\x80.txt", "\\xED\\xA0\\x80.txt"},
    };
    const QString data = PlatformPaths::applicationSupportDirectory();
    // Read and written by their bytes: Qt's file names are text.
    const auto content = [](const std::string& path) {
        char buffer[64] = {};
        const int fd = ::open(path.c_str(), O_RDONLY);
        const ssize_t got = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (fd >= 0)
            ::close(fd);
        return got < 0 ? std::string("(unreadable)") : std::string(buffer, size_t(got));
    };
    auto& notice = ConfirmationDialogManager::shared();
    int turn = 0;
    for (const Case& c : cases) {
        const std::string raw = (folder + "/" + c.name).toStdString();
        const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "secret", 6), 6);
        ::close(fd);
        for (const char* fileManager : {"Nautilus", "Dolphin", "Nemo"}) {
            const Word& word = kWords[turn++ % 4];
            SCOPED_TRACE(std::string(fileManager) + " " + c.name.toHex().toStdString() + " " + nativeString(word.word));
            FileManagerLaunch::Outcome outcome;
            if (fileManager == std::string("Nautilus"))
                outcome = FileManagerLaunch::nautilus(nativeString(data + "/nautilus/scripts/Cobaltwren/" + word.title),
                                                      folder.toStdString(), {FileManagerLaunch::uriOf(raw)});
            else if (fileManager == std::string("Dolphin"))
                outcome = FileManagerLaunch::dolphin(nativeString(data + "/kio/servicemenus/cobaltwren.desktop"),
                                                     nativeString("cobaltwren" + word.title), {raw});
            else
                outcome = FileManagerLaunch::nemo(
                    nativeString(data + "/nemo/actions/cobaltwren-" + word.word + ".nemo_action"), {raw});
            ASSERT_TRUE(outcome.started) << outcome.error;
            const auto requests = instance.take();
            ASSERT_EQ(requests.size(), 1);
            EXPECT_EQ(requests.first().path.toStdString(), raw);

            app.handleFileManagerRequest(requests.first());
            ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
            // What happened and what to do next, under a failure's sign.
            EXPECT_EQ(notice.message(),
                      QStringLiteral("“\u2068%1/%2\u2069” cannot be handled because its name is not valid text. "
                                     "Rename it in the file manager, then try again.")
                          .arg(VisiblePath::escaped(folder), c.visible));
            EXPECT_TRUE(notice.isFailure());
            EXPECT_FALSE(notice.showCancelButton());
            EXPECT_FALSE(LinkRequestPrompt::shared().isPresented());
            notice.confirm();
            QTest::qWait(20);
            EXPECT_FALSE(notice.isPresented());
            EXPECT_FALSE(LinkRequestPrompt::shared().isPresented());
            EXPECT_FALSE(ProtectionMethodDialogManager::shared().isPresented());
        }
        EXPECT_EQ(content(raw), "secret");
    }
    EXPECT_TRUE(shreds.isEmpty());
    for (const QByteArray& name : {QByteArray("caf\xc3\xa9.txt"), QByteArray("\xef\xbf\xbd.txt")})
        EXPECT_EQ(TestEnvironment::readFile(QFile::decodeName(folder + "/" + name)), "look-alike");
}

namespace {

// For the hand-over below: where the running application notes what it is handed, and the file whose appearance
// ends it.
const char* const kReceivedVariable = "COBALTWREN_HANDOVER_RECEIVED";
const char* const kQuitVariable = "COBALTWREN_HANDOVER_QUIT";
// The child body that this program, run by the entries' helper, starts as the instance when none runs.
const char* const kStartedInstanceVariable = "COBALTWREN_STARTED_INSTANCE";
const QString kRunningApp = QStringLiteral("LinkHandOverChild.RunningApp");

void note(const QByteArray& line) {
    QFile file(qEnvironmentVariable(kReceivedVariable));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(line + "\n");
}

} // namespace

// Started detached by the first entry's program as the running application: the single instance, noting where it runs
// and its environment, then each request it is handed, until told to quit.
CHILD_TEST(LinkHandOverChild, RunningApp) {
    SingleInstance instance;
    ASSERT_EQ(instance.start(), SingleInstance::Role::primary);
    QByteArray variables;
    for (char** variable = environ; *variable; ++variable)
        variables += QByteArray(*variable) + '\n';
    TestEnvironment::writeFile(qEnvironmentVariable(kReceivedVariable) + ".environment", variables);
    note("started in " + QFile::encodeName(QDir::currentPath()));
    QObject::connect(&instance, &SingleInstance::requestReceived,
                     [](const SingleInstance::Request& request) { note(request.word.toUtf8() + " " + request.path); });
    QObject::connect(&instance, &SingleInstance::messageReceived,
                     [](const QStringList& arguments) { note("other: " + arguments.join(' ').toUtf8()); });
    EXPECT_TRUE(eventually([] { return QFile::exists(qEnvironmentVariable(kQuitVariable)); }, 120000));
    note("quit");
}

// With no application running, a selection of five in Nautilus reaches one application, started by the first item's
// request with nothing on its command line, in order, and the script ends while that application runs on. The
// application runs in the root folder and no variable of it names the folder Nautilus showed (where the script
// started): it keeps no folder of the user's busy for its whole life.
TEST(FileManagerEntries, ASelectionReachesOneApplicationStartedByItsFirstItemInOrder) {
    FakeDesktop desktop;
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    const QString state = TestEnvironment::scratch("handover");
    const QString received = state + "/received";
    const QString quit = state + "/quit";
    const QMap<QByteArray, QByteArray> variables = {
        {TestEnvironment::rootVariable, QFile::encodeName(TestEnvironment::root())},
        {kReceivedVariable, QFile::encodeName(received)},
        {kQuitVariable, QFile::encodeName(quit)},
        {kStartedInstanceVariable, kRunningApp.toUtf8()},
    };
    for (auto it = variables.begin(); it != variables.end(); ++it)
        qputenv(it.key().constData(), it.value());

    const QString folder = TestEnvironment::scratch("five");
    QStringList paths;
    QStringList uris;
    for (const QString& name : {"one.txt", "two 2.txt", "three's", "four%.txt", "five"}) {
        paths << folder + "/" + name;
        uris << uriOf(paths.last());
    }
    const auto outcome = FileManagerLaunch::nautilus(
        nativeString(PlatformPaths::applicationSupportDirectory() + "/nautilus/scripts/Cobaltwren/" + kWords[1].title),
        nativeString(folder),
        {nativeString(uris[0]), nativeString(uris[1]), nativeString(uris[2]), nativeString(uris[3]),
         nativeString(uris[4])});
    const QByteArray whileRunning = TestEnvironment::readFile(received);
    TestEnvironment::writeFile(quit, "");
    // The application has seen the quit file and noted it, so no process of it outlives the test.
    const bool ended = eventually([&] { return TestEnvironment::readFile(received).endsWith("quit\n"); }, 30000);
    for (auto it = variables.begin(); it != variables.end(); ++it)
        qunsetenv(it.key().constData());

    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(desktop.takeLinks().isEmpty());
    // One application, started once in the root folder, was handed every request in order, and was still running when
    // the script ended.
    EXPECT_EQ(whileRunning, "started in /\nunlock " + QFile::encodeName(paths.join("\nunlock ")) + "\n");
    const QByteArray environment = TestEnvironment::readFile(received + ".environment");
    ASSERT_FALSE(environment.isEmpty());
    EXPECT_FALSE(environment.contains(QFile::encodeName(folder))) << environment.constData();
    EXPECT_FALSE(environment.contains("NAUTILUS_SCRIPT_")) << environment.constData();
    EXPECT_FALSE(environment.startsWith("OLDPWD=") || environment.contains("\nOLDPWD="));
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
    // The start also made the application the handler of the links its entries open.
    EXPECT_TRUE(QFile::exists(FileManagerIntegration::desktopEntryPath()));
    EXPECT_TRUE(TestEnvironment::readFile(FileManagerIntegration::mimeAppsPath())
                    .contains("\nx-scheme-handler/cobaltwren=cobaltwren.desktop\n"));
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
    // Nautilus is among the failed: the names it starts no script for are named once.
    EXPECT_EQ(dialog.message().count("ends in an odd number of \"%\" (such as \"50%\") or holds \"%c\""), 1)
        << qPrintable(dialog.message());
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
    ChildProcess::expectPassed(later);
    EXPECT_FALSE(QFile::exists(FileManagerIntegration::helperPath()));
}

// The menu entries and the helper they run are one pair. A helper of an earlier version changed by hand is kept, and it
// refuses what this version's entries pass: none of them is written, and the setup notice says plainly that the menus
// cannot work and what makes them work, once.
TEST(FileManagerActivation, AKeptHelperThatRefusesTheEntriesIsSaidPlainlyAndGetsNone) {
    FakeDesktop desktop;
    FastClock clock;
    ScopedClock scoped(clock);
    const QString helper = FileManagerIntegration::helperPath();
    const QByteArray kept = "#!/bin/sh\n# cobaltwren-entry-version: 4\nset -eu\n[ \"$#\" -eq 2 ] || exit 64\n"
                            "exec /usr/local/bin/my-cobaltwren --file-manager-request \"$1\" \"$2\"\n# mine\n";
    TestEnvironment::writeFile(helper, kept);

    OstrevelApp app;
    QSignalSpy finished(&app.appDelegate(), &AppDelegate::finderExtensionActivationFinished);
    app.launch();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }, 30000));
    auto& dialog = ConfirmationDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return dialog.isPresented(); }));
    EXPECT_EQ(dialog.title(), "File Manager Menu Setup");
    EXPECT_EQ(dialog.message(),
              "Cobaltwren's right-click menus in Nautilus, Dolphin and Nemo cannot work: the helper they run, " +
                  VisiblePath::quoted(helper) +
                  ", was changed by hand or is not Cobaltwren's, so Cobaltwren left it as it is, and it refuses what "
                  "those menus pass. To use the menus, remove that file and start Cobaltwren again.");
    dialog.confirm();
    EXPECT_EQ(TestEnvironment::readFile(helper), kept);
    for (const auto& manager : FileManagerIntegration::fileManagers()) {
        for (const QString& file : manager.files)
            EXPECT_FALSE(QFileInfo::exists(manager.folder + "/" + file)) << qPrintable(file);
    }

    const auto later =
        ChildProcess::run("FileManagerActivationChild.LaterLaunchShowsNoSecondDialog", {{kChildVariable, "1"}});
    EXPECT_TRUE(later.passed()) << qPrintable(later.describe());
    EXPECT_EQ(TestEnvironment::readFile(helper), kept);
}

// The helper is a link (the user's) to a file with this version's helper in it: the file managers run that helper
// through the link, so every menu is written, the link stays as it is, and there is nothing to tell.
TEST(FileManagerActivation, AHelperLinkedToThisVersionsHelperGetsEveryMenuAndNoNotice) {
    FakeDesktop desktop;
    FastClock clock;
    ScopedClock scoped(clock);
    const QString helper = FileManagerIntegration::helperPath();
    ASSERT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    const QByteArray current = TestEnvironment::readFile(helper);
    const QString elsewhere = TestEnvironment::scratch("my helpers") + "/cobaltwren-request";
    TestEnvironment::writeFile(elsewhere, current);
    ASSERT_TRUE(QFile::remove(helper));
    ASSERT_TRUE(QFile::link(elsewhere, helper));
    for (const auto& manager : FileManagerIntegration::fileManagers())
        for (const QString& file : manager.files)
            QFile::remove(manager.folder + "/" + file);

    OstrevelApp app;
    QSignalSpy finished(&app.appDelegate(), &AppDelegate::finderExtensionActivationFinished);
    app.launch();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }, 30000));
    QTest::qWait(50);
    EXPECT_FALSE(ConfirmationDialogManager::shared().isPresented())
        << qPrintable(ConfirmationDialogManager::shared().message());
    for (const auto& manager : FileManagerIntegration::fileManagers())
        for (const QString& file : manager.files)
            EXPECT_TRUE(QFileInfo::exists(manager.folder + "/" + file)) << qPrintable(file);
    EXPECT_TRUE(QFileInfo(helper).isSymLink());
    EXPECT_EQ(TestEnvironment::readFile(elsewhere), current);
}

// A helper of the fifth version changed by hand, beside the fourth version's Nautilus scripts: the scripts stay as they
// were for it (the new ones would pass what it refuses), the Dolphin and Nemo menus, which it takes, are written; the
// notice says just that, by file manager.
TEST(FileManagerActivation, AKeptHelperBesideEarlierMenusIsSaidMenuByMenu) {
    FakeDesktop desktop;
    FastClock clock;
    ScopedClock scoped(clock);
    const QString helper = FileManagerIntegration::helperPath();
    const auto quoted = [](const QString& path) { return "'" + QFile::encodeName(path).replace("'", "'\\''") + "'"; };
    const QByteArray kept = TestEnvironment::readFile(":/filemanager/earlier/cobaltwren-request-5")
                                .replace("@VERSION@", "5")
                                .replace("@PROGRAM@", quoted(QCoreApplication::applicationFilePath())) +
                            "# mine\n";
    TestEnvironment::writeFile(helper, kept);
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString scripts = PlatformPaths::applicationSupportDirectory() + "/nautilus/scripts/Cobaltwren/";
    for (const Word& word : kWords) {
        const QByteArray script = TestEnvironment::readFile(":/filemanager/earlier/nautilus-script-4")
                                      .replace("@HELPER@", quoted(helper))
                                      .replace("@WORD@", word.word.toUtf8())
                                      .replace("@TITLE@", word.title.toUtf8())
                                      .replace("@VERSION@", "4");
        TestEnvironment::writeFile(scripts + word.title, script);
    }

    OstrevelApp app;
    QSignalSpy finished(&app.appDelegate(), &AppDelegate::finderExtensionActivationFinished);
    app.launch();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }, 30000));
    auto& dialog = ConfirmationDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return dialog.isPresented(); }));
    EXPECT_EQ(dialog.message(),
              "The helper that Cobaltwren's right-click menus run, " + VisiblePath::quoted(helper) +
                  ", was changed by hand or is not Cobaltwren's, so Cobaltwren left it as it is, and left the menus in "
                  "Nautilus as they were for it. The menus in Dolphin and Nemo work with it and were brought up to "
                  "date. To get this version's menus, remove that file and start Cobaltwren again.");
    dialog.confirm();
    EXPECT_EQ(TestEnvironment::readFile(helper), kept);
    EXPECT_TRUE(TestEnvironment::readFile(scripts + "Shred").contains("# cobaltwren-entry-version: 4\n"));
    EXPECT_TRUE(TestEnvironment::readFile(PlatformPaths::applicationSupportDirectory() +
                                          "/nemo/actions/cobaltwren-protect.nemo_action")
                    .contains("# cobaltwren-entry-version: " +
                              QByteArray::number(FileManagerIntegration::entryVersion) + "\n"));
}

// An earlier version's entry changed by hand is kept, and so is a desktop entry of the user's that sends the links
// elsewhere: the setup notice says both once, and a later start in the same state says nothing.
TEST(FileManagerActivation, KeptEntriesAndLinksGoingElsewhereAreSaidOnce) {
    FakeDesktop desktop;
    FastClock clock;
    ScopedClock scoped(clock);
    const QString data = PlatformPaths::applicationSupportDirectory();
    const QString nemo = data + "/nemo/actions/cobaltwren-protect.nemo_action";
    const QByteArray edited = "# cobaltwren-entry-version: 2\n[Nemo Action]\nName=Lock it away\nExec=true %F\n";
    TestEnvironment::writeFile(nemo, edited);
    const QString handler = FileManagerIntegration::desktopEntryPath();
    TestEnvironment::writeFile(handler, "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/sh %u\n");

    OstrevelApp app;
    QSignalSpy finished(&app.appDelegate(), &AppDelegate::finderExtensionActivationFinished);
    app.launch();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }, 30000));
    auto& dialog = ConfirmationDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return dialog.isPresented(); }));
    EXPECT_EQ(dialog.title(), "File Manager Menu Setup");
    EXPECT_EQ(dialog.message(),
              "These menu entries were changed by hand, so Cobaltwren kept them: " + VisiblePath::quoted(nemo) +
                  ". They may not work with this version. To get the new ones, remove them and start Cobaltwren "
                  "again.\n\nCobaltwren links go to " +
                  VisiblePath::quoted(QStringLiteral("/bin/sh")) + ", as set in " + VisiblePath::quoted(handler) +
                  ", which Cobaltwren did not write and leaves as it is.");
    EXPECT_FALSE(dialog.showCancelButton());
    dialog.confirm();
    EXPECT_EQ(TestEnvironment::readFile(nemo), edited);

    const auto later =
        ChildProcess::run("FileManagerActivationChild.LaterLaunchShowsNoSecondDialog", {{kChildVariable, "1"}});
    EXPECT_TRUE(later.passed()) << qPrintable(later.describe());
    EXPECT_EQ(TestEnvironment::readFile(nemo), edited);
}
