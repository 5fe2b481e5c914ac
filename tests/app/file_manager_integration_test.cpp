// The file managers' context-menu entries in a temporary home: written only for the file managers found on PATH
// (fakes here, never run), never over a file that is there already, and never half-written.
#include "app/FileManagerIntegration.h"
#include "app/RequestToken.h"
#include "platform/base/FaultPoints.h"
#include "platform/store/PlatformPaths.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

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

// Every file under the user's data folder, with its mode and content (the desktop entry of the link handler, which
// the tests of its own look at, aside).
QMap<QString, QByteArray> dataFiles() {
    QMap<QString, QByteArray> files;
    const QString root = PlatformPaths::applicationSupportDirectory();
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == FileManagerIntegration::desktopEntryPath())
            continue;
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
            // All filled in (a URI's "@" may stand in a script, a placeholder may not).
            EXPECT_FALSE(QString::fromUtf8(TestEnvironment::readFile(path)).contains(QRegularExpression("@[A-Z]+@")))
                << qPrintable(relative);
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
        // The link handler's desktop entry, after every entry: without it other programs' links reach nothing.
        {"durable.write", 10, data + "/applications"},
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
        EXPECT_TRUE(QFile::exists(FileManagerIntegration::desktopEntryPath()));
    }
}

namespace {

// What the first builds wrote (before entries carried a version line), for a given helper path.
QByteArray firstNemoAction(const QString& helper) {
    return "[Nemo Action]\n"
           "Name=Cobaltwren: Protect\n"
           "Comment=Protect the selected item with Cobaltwren\n"
           "Icon-Name=cobaltwren\n"
           "Exec=\"" +
           QFile::encodeName(helper) +
           "\" protect '%F'\n"
           "Quote=single\n"
           "Selection=s\n"
           "Extensions=any;\n";
}

QByteArray firstNautilusScript(const QString& helper) {
    return "#!/bin/sh\n"
           "# Cobaltwren: Shred the selected item.\n"
           "# Nautilus passes the selection as arguments, local names relative to the folder it runs the script in.\n"
           "[ \"$#\" -eq 1 ] || exit 0\n"
           "case $1 in\n"
           "/*) item=$1 ;;\n"
           "*)\n"
           "    case $PWD in\n"
           "    /) item=/$1 ;;\n"
           "    *) item=$PWD/$1 ;;\n"
           "    esac\n"
           "    ;;\n"
           "esac\n"
           "exec '" +
           QFile::encodeName(helper) + "' shred \"$item\"\n";
}

QByteArray firstServiceMenu(const QString& helper) {
    QByteArray text = TestEnvironment::readFile(":/filemanager/earlier/cobaltwren-servicemenu.desktop");
    return text.replace("@HELPER@", "\"" + QFile::encodeName(helper) + "\"");
}

} // namespace

// Files of ours from an earlier build are brought up to date; every other file at one of our names stays as it is.
// A first build's file counts as ours only when every line is what it wrote, its helper line included.
TEST(FileManagerIntegration, ReplacesOlderFilesOfOursAndKeepsEveryOtherFile) {
    FakeFileManagers fakes({"nautilus", "dolphin", "nemo"});
    const QString data = PlatformPaths::applicationSupportDirectory();
    const QString nemo = data + "/nemo/actions/cobaltwren-protect.nemo_action";
    const QString nautilus = data + "/nautilus/scripts/Cobaltwren/Shred";
    const QString dolphin = data + "/kio/servicemenus/cobaltwren.desktop";
    const QString helper = FileManagerIntegration::helperPath();
    const QString version = QString::number(FileManagerIntegration::entryVersion);

    // The current files, for comparison.
    FileManagerIntegration::install();
    const auto current = dataFiles();
    ASSERT_TRUE(TestEnvironment::readFile(nemo).startsWith("# cobaltwren-entry-version: " + version.toUtf8() + "\n"));
    ASSERT_TRUE(
        TestEnvironment::readFile(nautilus).contains("\n# cobaltwren-entry-version: " + version.toUtf8() + "\n"));

    struct Case {
        const char* what;
        QString path;
        QByteArray content;
        bool replaced;
        bool kept = false; // an older file of ours changed by hand, reported
    };
    const QByteArray mine = "[Nemo Action]\nName=Mine\nExec=/usr/bin/true %F\n";
    const std::vector<Case> cases = {
        {"first build's action", nemo, firstNemoAction(helper), true},
        {"first build's action, data folder moved since", nemo, firstNemoAction("/old/place/cobaltwren-request"),
         false},
        {"first build's action, another program", nemo, firstNemoAction("/usr/local/bin/my-wrapper"), false},
        {"first build's script", nautilus, firstNautilusScript(helper), true},
        {"first build's script, its helper line edited", nautilus,
         firstNautilusScript(helper).replace("exec '" + QFile::encodeName(helper) + "' shred \"$item\"",
                                             "exec /usr/local/bin/my-wrapper --log unlock \"$item\""),
         false},
        {"first build's service menu", dolphin, firstServiceMenu(helper), true},
        {"first build's service menu, one action's line edited", dolphin,
         firstServiceMenu(helper).replace("\" lock %f", "\" --log lock %f"), false},
        {"our line, an older version, not as it wrote it", nemo, "# cobaltwren-entry-version: 2\n" + mine, false, true},
        {"our line after the shebang, an older version, not as it wrote it", nautilus,
         "#!/bin/sh\n# cobaltwren-entry-version: 2\nexit 0\n", false, true},
        {"our line, this version, edited", nemo, "# cobaltwren-entry-version: " + version.toUtf8() + "\n" + mine,
         false},
        {"our line, a later version", nemo, "# cobaltwren-entry-version: 99\n" + mine, false},
        {"the user's own", nemo, mine, false},
        {"an empty file that keeps the entry away", nautilus, "", false},
        {"first build's action with a line of the user's", nemo, firstNemoAction(helper) + "Dependencies=x;\n", false},
        {"our line further down than a header", nemo, "#\n#\n#\n#\n#\n# cobaltwren-entry-version: 1\n" + mine, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment::writeFile(c.path, c.content);
        QFile::setPermissions(c.path, QFile::ReadOwner | QFile::WriteOwner);
        const auto report = FileManagerIntegration::install();
        EXPECT_TRUE(report.failures.isEmpty());
        EXPECT_EQ(report.replaced, c.replaced ? QStringList{c.path} : QStringList{});
        EXPECT_EQ(report.written, report.replaced);
        EXPECT_EQ(report.kept, c.kept ? QStringList{c.path} : QStringList{});
        if (c.replaced) {
            // Exactly the current file, with its mode, and no temporary file left beside it.
            EXPECT_EQ(dataFiles(), current);
        } else {
            EXPECT_EQ(TestEnvironment::readFile(c.path), c.content);
            EXPECT_EQ(modeOf(c.path), 0600u);
        }
        QFile::remove(c.path);
        FileManagerIntegration::install();
    }

    // A link at our name is left alone, and so is what it points at.
    const QString target = TestEnvironment::scratch("elsewhere") + "/action";
    TestEnvironment::writeFile(target, firstNemoAction(helper));
    QFile::remove(nemo);
    ASSERT_TRUE(QFile::link(target, nemo));
    EXPECT_TRUE(FileManagerIntegration::install().replaced.isEmpty());
    EXPECT_EQ(QFileInfo(nemo).symLinkTarget(), target);
    EXPECT_EQ(TestEnvironment::readFile(target), firstNemoAction(helper));
}

// Replacing is as safe as writing: a failure at any step leaves the older file whole, and the next start completes
// the replacement; where the file system cannot swap names, a plain rename does it.
TEST(FileManagerIntegration, AFailedReplacementKeepsTheOlderFile) {
    FakeFileManagers fakes({"nemo"});
    const QString nemo = PlatformPaths::applicationSupportDirectory() + "/nemo/actions/cobaltwren-protect.nemo_action";
    FileManagerIntegration::install();
    const QByteArray current = TestEnvironment::readFile(nemo);
    const QByteArray older = firstNemoAction(FileManagerIntegration::helperPath());
    struct Case {
        const char* point;
        bool refused;     // a refusal of the file system rather than a failure
        bool reported;    // the run reports a failure
        bool replacedNow; // the current file stands after this run
    };
    const std::vector<Case> cases = {
        {"durable.write", false, true, false},
        {"durable.fsync", false, true, false},
        {"durable.exchange", false, true, false},
        // The swap is done; only its folder sync failed.
        {"durable.syncdir", false, true, true},
        // No swap on this file system: one more look, then a rename.
        {"durable.rename-exchange", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        TestEnvironment::writeFile(nemo, older);
        if (c.refused)
            FaultPoints::refuse(c.point, EINVAL);
        else
            FaultPoints::arm(c.point, 1);
        const auto report = FileManagerIntegration::install();
        FaultPoints::disarmAll();
        EXPECT_EQ(!report.failures.isEmpty(), c.reported);
        EXPECT_EQ(TestEnvironment::readFile(nemo), c.replacedNow ? current : older);
        // The next start completes what is missing.
        EXPECT_TRUE(FileManagerIntegration::install().failures.isEmpty());
        EXPECT_EQ(TestEnvironment::readFile(nemo), current);
        EXPECT_EQ(QDir(QFileInfo(nemo).path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }
}

namespace {

// The real xdg-mime's answer for cobaltwren: links, in the test's home and nothing of the system's.
QString queryDefaultHandler() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", "/usr/bin:/bin");
    const QString empty = TestEnvironment::scratch("no-system-dirs");
    environment.insert("XDG_DATA_DIRS", empty);
    environment.insert("XDG_CONFIG_DIRS", empty);
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        environment.remove(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/cobaltwren"});
    EXPECT_TRUE(process.waitForFinished(30000));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

// Started in a fresh home, the application makes itself the handler of the links its entries open; what the user set
// up (another default, other types, a desktop entry of their own, a mimeapps.list that is a link) stays as it is.
TEST(FileManagerIntegration, RegistersTheLinkHandlerAndKeepsTheUsersChoices) {
    FakeFileManagers fakes({"nemo"});
    const QString desktop = FileManagerIntegration::desktopEntryPath();
    const QString mimeApps = FileManagerIntegration::mimeAppsPath();
    ASSERT_EQ(desktop, TestEnvironment::home() + "/.local/share/applications/cobaltwren.desktop");
    ASSERT_EQ(mimeApps, TestEnvironment::home() + "/.config/mimeapps.list");
    const QByteArray ours = "x-scheme-handler/cobaltwren=cobaltwren.desktop\n";

    struct Case {
        const char* what;
        std::optional<QByteArray> before; // mimeapps.list; nothing: absent
        QByteArray after;
        QString handler; // as xdg-mime names it
    };
    const QByteArray other = "[Added Associations]\ntext/plain=gedit.desktop;\n";
    const std::vector<Case> cases = {
        {"a fresh home", std::nullopt, "[Default Applications]\n" + ours, "cobaltwren.desktop"},
        {"an empty list", "", "[Default Applications]\n" + ours, "cobaltwren.desktop"},
        {"other groups only, no line break at the end", other.chopped(1), other + "\n[Default Applications]\n" + ours,
         "cobaltwren.desktop"},
        {"defaults for other types", "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n" + other,
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n" + other, "cobaltwren.desktop"},
        {"another default the user set", "[Default Applications]\nx-scheme-handler/cobaltwren=mine.desktop\n",
         "[Default Applications]\nx-scheme-handler/cobaltwren=mine.desktop\n", "mine.desktop"},
        {"another default, written with spaces",
         "[Default Applications]\nx-scheme-handler/cobaltwren = mine.desktop\n",
         "[Default Applications]\nx-scheme-handler/cobaltwren = mine.desktop\n",
         {}},
    };
    // xdg-mime names a default only when its desktop entry's program is there.
    TestEnvironment::writeFile(QFileInfo(desktop).path() + "/mine.desktop",
                               "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/true %u\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(desktop);
        QFile::remove(mimeApps);
        if (c.before)
            TestEnvironment::writeFile(mimeApps, *c.before);
        EXPECT_TRUE(FileManagerIntegration::install().failures.isEmpty());
        EXPECT_EQ(TestEnvironment::readFile(mimeApps), c.after);
        if (!c.handler.isEmpty())
            EXPECT_EQ(queryDefaultHandler(), c.handler);
        // The entry runs this program with the link, and says which links it takes.
        const QByteArray entry = TestEnvironment::readFile(desktop);
        EXPECT_TRUE(entry.contains("\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) + " %u\n"))
            << entry.constData();
        EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/cobaltwren;\n")) << entry.constData();
        EXPECT_EQ(modeOf(desktop), 0644u);
        // A second start changes nothing.
        FileManagerIntegration::install();
        EXPECT_EQ(TestEnvironment::readFile(mimeApps), c.after);
        EXPECT_EQ(TestEnvironment::readFile(desktop), entry);
    }

    // A desktop entry of the user's own is kept; so is a mimeapps.list that is a link, and what it points at.
    QFile::remove(mimeApps);
    TestEnvironment::writeFile(desktop, "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/true %u\n");
    const QString target = TestEnvironment::scratch("dotfiles") + "/mimeapps.list";
    TestEnvironment::writeFile(target, "[Default Applications]\n");
    ASSERT_TRUE(QFile::link(target, mimeApps));
    EXPECT_TRUE(FileManagerIntegration::install().failures.isEmpty());
    EXPECT_EQ(TestEnvironment::readFile(desktop),
              "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/true %u\n");
    EXPECT_EQ(QFileInfo(mimeApps).symLinkTarget(), target);
    EXPECT_EQ(TestEnvironment::readFile(target), "[Default Applications]\n");
}

namespace {

// An entry's file exactly as the version `version` wrote it, from this test's own copy of what each version's
// source said (the helper's and the current entries' sources have changed since).
QByteArray helperOfVersion(int version) {
    const QByteArray head = "#!/bin/sh\n"
                            "# cobaltwren-entry-version: " +
                            QByteArray::number(version) +
                            "\n"
                            "# Hands one file-manager request to the running Cobaltwren: cobaltwren-request WORD PATH\n"
                            "# The path arrives as an argument and never passes through a shell string. Every byte of "
                            "it is percent-encoded,\n"
                            "# then the result once more (the application decodes twice), and the link goes to the "
                            "desktop's handler of\n";
    const QByteArray checks = "set -eu\n"
                              "[ \"$#\" -eq 2 ] || exit 64\n"
                              "case $1 in\n"
                              "protect | unlock | lock | shred) ;;\n"
                              "*) exit 64 ;;\n"
                              "esac\n"
                              "once=$(printf '%s' \"$2\" | od -An -v -tx1 | tr -d ' \\n' | sed 's/../%&/g')\n"
                              "twice=$(printf '%s' \"$once\" | sed 's/%/%25/g')\n";
    if (version == 2)
        return head + "# cobaltwren: links, which passes it on to the running application.\n" + checks +
               "exec xdg-open \"cobaltwren://$1?path=$twice\"\n";
    return head +
           "# cobaltwren: links, which passes it on to the running application. The link carries the token that only "
           "this user\n"
           "# can read, which tells the application that the request comes from its own menu entry; without it the "
           "application\n"
           "# asks before it acts.\n" +
           checks +
           "link=\"cobaltwren://$1?path=$twice\"\n"
           "token=\n"
           "{ IFS= read -r token <'" +
           QFile::encodeName(RequestToken::path()) +
           "'; } 2>/dev/null || :\n"
           "case $token in\n"
           "'' | *[!0-9a-f]*) ;;\n"
           "*) link=\"$link&token=$token\" ;;\n"
           "esac\n"
           "exec xdg-open \"$link\"\n";
}

// The fourth version's helper, naming `program`.
QByteArray helperOfVersionFour(const QString& program) {
    return "#!/bin/sh\n"
           "# cobaltwren-entry-version: 4\n"
           "# Hands one file-manager request to the running Cobaltwren: cobaltwren-request WORD PATH\n"
           "# The path arrives as an argument and never passes through a shell string. Cobaltwren's program hands the "
           "request\n"
           "# to the running application over its private socket, which only this user can reach, and starts the "
           "application\n"
           "# first when it is not running. No link carries the request and nothing secret is on any command line: "
           "the\n"
           "# application knows the request for the user's own menu action by the road it came.\n"
           "set -eu\n"
           "[ \"$#\" -eq 2 ] || exit 64\n"
           "case $1 in\n"
           "protect | unlock | lock | shred) ;;\n"
           "*) exit 64 ;;\n"
           "esac\n"
           "program='" +
           QFile::encodeName(program).replace("'", "'\\''") +
           "'\n"
           "exec \"$program\" --file-manager-request \"$1\" \"$2\"\n";
}

// The fourth version's Nautilus script "Shred", as it wrote it for `helper`: the selection's names handed to the helper
// among its arguments.
QByteArray fourthNautilusScript(const QString& helper) {
    QByteArray text = TestEnvironment::readFile(":/filemanager/earlier/nautilus-script-4");
    EXPECT_TRUE(text.contains("    @HELPER@ --from Nautilus --selection \"$selection\" @WORD@ \"${item%x}\"\n"));
    return text.replace("@HELPER@", "'" + QFile::encodeName(helper).replace("'", "'\\''") + "'")
        .replace("@WORD@", "shred")
        .replace("@TITLE@", "Shred")
        .replace("@VERSION@", "4");
}

// The fifth version's helper, naming `program`: the path among its arguments, handed on among the program's.
QByteArray helperOfVersionFive(const QString& program) {
    QByteArray text = TestEnvironment::readFile(":/filemanager/earlier/cobaltwren-request-5");
    EXPECT_TRUE(text.contains("set -- --file-manager-request \"$word\" \"$item\"\n"));
    return text.replace("@VERSION@", "5")
        .replace("@PROGRAM@", "'" + QFile::encodeName(program).replace("'", "'\\''") + "'");
}

// An earlier version's file as that version wrote it from its resource: the helper naming `program`, a menu entry
// naming `helper` (quoted for a shell, or for a desktop entry's Exec line) for `word`.
QByteArray earlierHelper(int version, const QString& program) {
    return TestEnvironment::readFile(QStringLiteral(":/filemanager/earlier/cobaltwren-request-%1").arg(version))
        .replace("@VERSION@", QByteArray::number(version))
        .replace("@PROGRAM@", "'" + QFile::encodeName(program).replace("'", "'\\''") + "'");
}

QByteArray earlierEntry(const QString& resource, int version, const QByteArray& helper, const char* word,
                        const char* title) {
    return TestEnvironment::readFile(":/filemanager/earlier/" + resource)
        .replace("@HELPER@", helper)
        .replace("@WORD@", word)
        .replace("@TITLE@", title)
        .replace("@VERSION@", QByteArray::number(version));
}

// The second and third versions' Nautilus script: the fourth one without the selection's mark and the file manager's
// name.
QByteArray nautilusScriptOfVersion(int version, const QByteArray& fourth) {
    QByteArray text = fourth;
    const auto replaced = [&text](const QByteArray& from, const QByteArray& to) {
        EXPECT_TRUE(text.contains(from)) << from.constData();
        text.replace(from, to);
    };
    replaced("# cobaltwren-entry-version: 4\n", "# cobaltwren-entry-version: " + QByteArray::number(version) + "\n");
    replaced(" Every item of one run carries the same random\n# mark, so that \"Cancel All\" in Cobaltwren also ends "
             "the items of the selection that are still to come.\n",
             "\n");
    replaced("selection=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n')\n", "");
    replaced(" --from Nautilus --selection \"$selection\" shred ", " shred ");
    return text;
}

QByteArray nemoActionOfVersion(int version, const QString& helper) {
    return "# cobaltwren-entry-version: " + QByteArray::number(version) +
           "\n"
           "[Nemo Action]\n"
           "Name=Cobaltwren: Protect\n"
           "Comment=Protect the selected item with Cobaltwren\n"
           "Icon-Name=cobaltwren\n"
           "Exec=\"" +
           QFile::encodeName(helper) +
           "\" protect %F\n"
           "Quote=single\n"
           "Selection=s\n"
           "Extensions=any;\n";
}

} // namespace

// Each earlier version's file, byte for byte as it wrote it, is replaced by the current one; one of an earlier
// version changed by hand (a line added, a name of the user's) is kept and reported; the request token that the
// third version's helper read is removed.
TEST(FileManagerIntegration, ReplacesEachEarlierVersionAsWrittenAndKeepsEditedOnes) {
    FakeFileManagers fakes({"nautilus", "nemo"});
    const QString data = PlatformPaths::applicationSupportDirectory();
    const QString helper = FileManagerIntegration::helperPath();
    const QString nemo = data + "/nemo/actions/cobaltwren-protect.nemo_action";
    const QString nautilus = data + "/nautilus/scripts/Cobaltwren/Shred";
    FileManagerIntegration::install();
    const auto current = dataFiles();
    const QByteArray fourthNautilus = fourthNautilusScript(helper);
    const QByteArray secondNautilus = nautilusScriptOfVersion(2, fourthNautilus);
    const QString otherProgram = TestEnvironment::scratch("other build") + "/cobaltwren's";
    TestEnvironment::writeFile(otherProgram, "#!/bin/sh\n");
    QFile::setPermissions(otherProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    struct Case {
        const char* what;
        QString path;
        QByteArray content;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"second version's helper", helper, helperOfVersion(2), true},
        {"third version's helper", helper, helperOfVersion(3), true},
        {"third version's helper with a line of the user's", helper, helperOfVersion(3) + "# mine\n", false},
        // The fourth refuses what the entries now pass, whichever program it names.
        {"fourth version's helper", helper, helperOfVersionFour(QCoreApplication::applicationFilePath()), true},
        {"fourth version's helper naming another program that runs", helper, helperOfVersionFour(otherProgram), true},
        {"fourth version's helper with a line of the user's", helper,
         helperOfVersionFour(QCoreApplication::applicationFilePath()) + "# mine\n", false},
        {"third version's action", nemo, nemoActionOfVersion(3, helper), true},
        {"second version's action", nemo, nemoActionOfVersion(2, helper), true},
        {"second version's action with the user's own name", nemo,
         nemoActionOfVersion(2, helper).replace("Name=Cobaltwren: Protect", "Name=Lock it away"), false},
        {"second version's script", nautilus, secondNautilus, true},
        {"second version's script with a line the user added", nautilus,
         QByteArray(secondNautilus).replace("done\n", "done\nnotify-send done\n"), false},
        {"third version's script", nautilus, nautilusScriptOfVersion(3, fourthNautilus), true},
        {"fourth version's script", nautilus, fourthNautilus, true},
        // The fifth refuses what the Nautilus scripts now pass (a path on standard input).
        {"fifth version's helper", helper, helperOfVersionFive(QCoreApplication::applicationFilePath()), true},
        {"fifth version's helper naming another program that runs", helper, helperOfVersionFive(otherProgram), true},
        // The sixth left Cobaltwren in the folder the file manager showed; the fifth entries are of the pair before.
        {"sixth version's helper", helper, earlierHelper(6, QCoreApplication::applicationFilePath()), true},
        {"sixth version's helper with a line of the user's", helper,
         earlierHelper(6, QCoreApplication::applicationFilePath()) + "# mine\n", false},
        {"fifth version's script", nautilus,
         earlierEntry("nautilus-script-5", 5, "'" + QFile::encodeName(helper).replace("'", "'\\''") + "'", "shred",
                      "Shred"),
         true},
        {"fifth version's action", nemo,
         earlierEntry("nemo-5.nemo_action", 5, "\"" + QFile::encodeName(helper) + "\"", "protect", "Protect"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment::writeFile(RequestToken::path(), QByteArray(RequestToken::length, 'f') + "\n");
        TestEnvironment::writeFile(c.path, c.content);
        QFile::setPermissions(c.path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const auto report = FileManagerIntegration::install();
        EXPECT_TRUE(report.failures.isEmpty());
        EXPECT_EQ(report.replaced, c.replaced ? QStringList{c.path} : QStringList{});
        EXPECT_EQ(report.kept, c.replaced ? QStringList{} : QStringList{c.path});
        if (c.replaced)
            EXPECT_EQ(dataFiles(), current);
        else
            EXPECT_EQ(TestEnvironment::readFile(c.path), c.content);
        EXPECT_FALSE(QFile::exists(RequestToken::path()));
        QFile::remove(c.path);
        FileManagerIntegration::install();
    }

    // The current helper hands the request to this program, and reads no token.
    const QByteArray written = TestEnvironment::readFile(helper);
    EXPECT_TRUE(written.contains(
        "\n# cobaltwren-entry-version: " + QByteArray::number(FileManagerIntegration::helperVersion) + "\n"));
    EXPECT_TRUE(written.contains("\nprogram='" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "'\n"))
        << written.constData();
    EXPECT_TRUE(written.contains("set -- --file-manager-request \"$word\"\n"));
    EXPECT_TRUE(written.contains("exec \"$program\" \"$@\" <<EOF\n$item\nEOF\n"));
    EXPECT_FALSE(written.contains("token"));
    EXPECT_FALSE(written.contains("xdg-open"));
    EXPECT_EQ(modeOf(helper), 0755u);
}

// A helper of this version names the program of the build that wrote it: when that program is gone it is written
// again for this one; one naming a program that still runs, or changed by hand, stays.
TEST(FileManagerIntegration, AHelperNamingAProgramThatIsGoneIsWrittenForThisOne) {
    FakeFileManagers fakes({"nemo"});
    const QString helper = FileManagerIntegration::helperPath();
    FileManagerIntegration::install();
    const QByteArray current = TestEnvironment::readFile(helper);
    const QByteArray ours = "program='" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "'";
    ASSERT_TRUE(current.contains(ours));
    const QString gone = TestEnvironment::scratch("old build") + "/cobaltwren";
    const QString runnable = TestEnvironment::scratch("other build") + "/cobaltwren's";
    TestEnvironment::writeFile(runnable, "#!/bin/sh\n");
    QFile::setPermissions(runnable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString notRunnable = TestEnvironment::scratch("other build") + "/not a program";
    TestEnvironment::writeFile(notRunnable, "text");
    const auto naming = [&](const QString& program) {
        return QByteArray(current).replace(ours, "program='" + QFile::encodeName(program).replace("'", "'\\''") + "'");
    };
    struct Case {
        const char* what;
        QByteArray content;
        bool rewritten;
    };
    const std::vector<Case> cases = {
        {"a program that is gone", naming(gone), true},
        {"a file that cannot be run", naming(notRunnable), true},
        {"another program that runs", naming(runnable), false},
        {"a program that is gone, a line changed by hand", naming(gone) + "# mine\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment::writeFile(helper, c.content);
        const auto report = FileManagerIntegration::install();
        EXPECT_EQ(report.replaced, c.rewritten ? QStringList{helper} : QStringList{});
        EXPECT_TRUE(report.kept.isEmpty());
        EXPECT_EQ(TestEnvironment::readFile(helper), c.rewritten ? current : c.content);
    }
}

// The desktop entry the application writes carries its key. One of ours whose program is gone is written again for
// this program (the earlier form without the key too); one the user wrote stays, and the report says where the
// links go.
TEST(FileManagerIntegration, AStaleDesktopEntryOfOursIsRewrittenAndTheUsersIsKept) {
    FakeFileManagers fakes({"nemo"});
    const QString desktop = FileManagerIntegration::desktopEntryPath();
    FileManagerIntegration::install();
    const QByteArray current = TestEnvironment::readFile(desktop);
    const QByteArray exec = "\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) + " %u\n";
    ASSERT_TRUE(current.contains(exec)) << current.constData();
    ASSERT_TRUE(current.endsWith(QByteArray("\n") + FileManagerIntegration::writtenKey + "\n"));
    const QString gone = TestEnvironment::scratch("removed-build") + "/cobaltwren";
    const auto withExec = [&](QByteArray entry, const QByteArray& program) {
        return entry.replace(exec, "\nExec=" + program + " %u\n");
    };
    const QByteArray earlierForm =
        withExec(current, QFile::encodeName(gone)).replace(QByteArray(FileManagerIntegration::writtenKey) + "\n", "");
    const QByteArray users = "[Desktop Entry]\nType=Application\nName=Mine\nExec=" + QFile::encodeName(gone) +
                             " %u\nMimeType=x-scheme-handler/cobaltwren;\n";
    struct Case {
        const char* what;
        QByteArray content;
        bool rewritten;
        QString linkProgram; // reported as where the links go; empty: not reported
    };
    const std::vector<Case> cases = {
        {"ours, its program gone", withExec(current, QFile::encodeName(gone)), true, {}},
        {"ours in the earlier form, its program gone", earlierForm, true, {}},
        {"ours, a program quoted and gone", withExec(current, "\"" + QFile::encodeName(gone) + "\""), true, {}},
        {"ours, another program that runs", withExec(current, "/bin/sh"), false, {}},
        {"the earlier form with a line of the user's", earlierForm + "Keywords=mine;\n", false, gone},
        {"the user's own, its program gone", users, false, gone},
        {"the user's own, another program", QByteArray(users).replace(QFile::encodeName(gone), "/bin/sh"), false,
         "/bin/sh"},
        {"the user's own, this program",
         QByteArray(users).replace(QFile::encodeName(gone), QFile::encodeName(QCoreApplication::applicationFilePath())),
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment::writeFile(desktop, c.content);
        const auto report = FileManagerIntegration::install();
        EXPECT_TRUE(report.failures.isEmpty());
        EXPECT_EQ(TestEnvironment::readFile(desktop), c.rewritten ? current : c.content);
        EXPECT_EQ(report.replaced, c.rewritten ? QStringList{desktop} : QStringList{});
        EXPECT_EQ(report.linkProgram, c.linkProgram);
        EXPECT_EQ(report.linkHandler, c.linkProgram.isEmpty() ? QString() : desktop);
        EXPECT_EQ(modeOf(desktop), 0644u);
    }
}

// The menu entries and the helper they run are one pair: where the helper on disk is kept (changed by hand, or not
// Cobaltwren's) and refuses what this version's entries pass, those are not written and older ones of ours stay as
// they are; the report names the file managers whose menus then cannot work. Entries that the kept helper takes are
// brought up to date as usual.
TEST(FileManagerIntegration, EntriesAreNeverWrittenForAHelperThatRefusesThem) {
    FakeFileManagers fakes({"nautilus", "nemo"});
    const QString data = PlatformPaths::applicationSupportDirectory();
    const QString helper = FileManagerIntegration::helperPath();
    const QStringList nautilus = {
        data + "/nautilus/scripts/Cobaltwren/Protect", data + "/nautilus/scripts/Cobaltwren/Unlock",
        data + "/nautilus/scripts/Cobaltwren/Lock", data + "/nautilus/scripts/Cobaltwren/Shred"};
    QStringList nemo;
    for (const char* word : {"protect", "unlock", "lock", "shred"})
        nemo << data + "/nemo/actions/cobaltwren-" + word + ".nemo_action";
    FileManagerIntegration::install();
    const auto current = dataFiles();
    const QString program = QCoreApplication::applicationFilePath();
    // What the fourth version wrote for each entry.
    const auto fourth = [&](const QString& path) {
        const bool script = path.startsWith(data + "/nautilus");
        const QString word = script ? QFileInfo(path).fileName().toLower()
                                    : QFileInfo(path).fileName().section('-', 1).section('.', 0, 0);
        QByteArray text = TestEnvironment::readFile(script ? ":/filemanager/earlier/nautilus-script-4"
                                                           : ":/filemanager/earlier/nemo-4.nemo_action");
        const QByteArray quoted =
            script ? "'" + QFile::encodeName(helper) + "'" : "\"" + QFile::encodeName(helper) + "\"";
        QString title = word;
        title[0] = title[0].toUpper();
        return text.replace("@HELPER@", quoted)
            .replace("@WORD@", word.toUtf8())
            .replace("@TITLE@", title.toUtf8())
            .replace("@VERSION@", "4");
    };
    const auto writeFourth = [&](const QStringList& paths) {
        for (const QString& path : paths)
            TestEnvironment::writeFile(path, fourth(path));
    };
    enum class Entries { current, fourth, none };
    struct Case {
        const char* what;
        QByteArray helperContent;
        Entries entries; // what stands at the entries' names before the start
        QStringList notWorking;
        Entries nautilusAfter;
        Entries nemoAfter;
    };
    const std::vector<Case> cases = {
        // The state the last version left: its entries pass --from, which the kept fourth helper refuses.
        {"the fourth helper changed by hand, the fourth entries",
         helperOfVersionFour(program) + "# mine\n",
         Entries::fourth,
         {"Nautilus", "Nemo"},
         Entries::fourth,
         Entries::fourth},
        {"the fourth helper changed by hand, this version's entries",
         helperOfVersionFour(program) + "# mine\n",
         Entries::current,
         {"Nautilus", "Nemo"},
         Entries::current,
         Entries::current},
        // The fifth takes the options but not a path on standard input: only the Nautilus scripts stay behind.
        {"the fifth helper changed by hand, the fourth entries",
         helperOfVersionFive(program) + "# mine\n",
         Entries::fourth,
         {},
         Entries::fourth,
         Entries::current},
        {"the fifth helper changed by hand, no entries",
         helperOfVersionFive(program) + "# mine\n",
         Entries::none,
         {"Nautilus"},
         Entries::none,
         Entries::current},
        {"a helper of the user's own, no entries",
         "#!/bin/sh\nexec my-wrapper \"$@\"\n",
         Entries::none,
         {"Nautilus", "Nemo"},
         Entries::none,
         Entries::none},
        // A helper of this version changed by hand takes what this version's entries pass.
        {"this version's helper changed by hand, the fourth entries",
         TestEnvironment::readFile(helper) + "# mine\n",
         Entries::fourth,
         {},
         Entries::current,
         Entries::current},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(data).removeRecursively();
        FileManagerIntegration::install();
        TestEnvironment::writeFile(helper, c.helperContent);
        for (const QString& path : nautilus + nemo) {
            if (c.entries == Entries::none)
                QFile::remove(path);
            else if (c.entries == Entries::fourth)
                writeFourth({path});
        }
        const auto report = FileManagerIntegration::install();
        EXPECT_TRUE(report.failures.isEmpty());
        EXPECT_EQ(TestEnvironment::readFile(helper), c.helperContent);
        EXPECT_EQ(report.notWorking, c.notWorking);
        const auto expectEntries = [&](const QStringList& paths, Entries after) {
            for (const QString& path : paths) {
                SCOPED_TRACE(path.toStdString());
                const QString relative = QDir(data).relativeFilePath(path);
                if (after == Entries::none)
                    EXPECT_FALSE(QFileInfo::exists(path));
                else if (after == Entries::fourth)
                    EXPECT_EQ(TestEnvironment::readFile(path), fourth(path));
                else
                    EXPECT_EQ(QByteArray::number(modeOf(path), 8) + ":" + TestEnvironment::readFile(path),
                              current.value(relative));
                // Whatever was held back is said.
                EXPECT_EQ(report.heldBack.contains(path), after != Entries::current);
            }
        };
        expectEntries(nautilus, c.nautilusAfter);
        expectEntries(nemo, c.nemoAfter);
    }
}
