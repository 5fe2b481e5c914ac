// Every fault point an item operation crosses is made to fail, or to kill the process, in turn. Then a fresh
// process, a real restart of the engine that reads the list from the settings file on disk, must find the item
// whole and its list entry telling the truth: the original at its path, or the placeholder there and a container
// that opens to exactly the original. The next lock or unlock must work, and nothing half-done may stay behind.
//
// Each step runs in a child process of this program (the child body CrashRestartChild.Run, registered only in a
// process started for it); the children share the parent's temporary home.
#include "engine/Container.h"
#include "engine/InFlightRecords.h"
#include "engine/MasterPasswordManager.h"
#include "platform/base/AppError.h"
#include "platform/base/FaultPoints.h"
#include "platform/fs/FolderTrees.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <sys/stat.h>

using namespace EngineFixture;

namespace {

// What the parent tells a child. An item is given as "<operation>|<file or folder>|<path>".
constexpr const char* kReportVariable = "CW_CRASH_REPORT";   // the file the child writes its findings to
constexpr const char* kCheckVariable = "CW_CRASH_CHECK";     // the item to check after the restart
constexpr const char* kExpectVariable = "CW_CRASH_EXPECT";   // the state its operation reported reaching
constexpr const char* kSetUpVariable = "CW_CRASH_SET_UP";    // items to set up, one a line
constexpr const char* kOperateVariable = "CW_CRASH_OPERATE"; // the item to run the operation on
constexpr const char* kJudgeVariable = "CW_CRASH_JUDGE";     // "1": the operation's report is judged against the disk
constexpr const char* kToldVariable = "CW_CRASH_TOLD";       // what the checked item's operation told the user
constexpr const char* kFaultVariable = "COBALTWREN_FAULT";
constexpr const char* kRefuseVariable = "COBALTWREN_REFUSE";
const QString kChildTest = QStringLiteral("CrashRestartChild.Run");

// The state an operation leaves when it succeeds.
QString endState(const QString& operation) {
    if (operation == "unlock")
        return QStringLiteral("unlocked");
    if (operation == "remove")
        return QStringLiteral("unprotected");
    return QStringLiteral("locked");
}

QString itemsFolder() {
    return TestEnvironment::home() + QStringLiteral("/items");
}

// The copy of what the item must hold, kept where the engine never looks.
QString referenceOf(const QString& itemPath) {
    return TestEnvironment::root() + QStringLiteral("/expected/") + QDir(itemsFolder()).relativeFilePath(itemPath);
}

// ----------------------------------------------------------------------------------------------------------------
// Item content

QByteArray binary(int size, int seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7) & 0xff);
    return bytes;
}

void writeWithMode(const QString& path, const QByteArray& data, mode_t mode) {
    TestEnvironment::writeFile(path, data);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// A file, or a folder with nested folders, an executable, a private file, a binary file and an empty folder.
void makeContent(const QString& path, bool folder) {
    int seed = 0;
    for (const QChar c : QFileInfo(path).fileName())
        seed = (seed * 31 + c.unicode()) % 251;
    if (!folder) {
        TestEnvironment::writeFile(path, "report\n" + binary(3000, seed));
        return;
    }
    writeWithMode(path + "/notes.txt", "notes of " + QFileInfo(path).fileName().toUtf8(), 0644);
    writeWithMode(path + "/bin/run.sh", "#!/bin/sh\necho run\n", 0755);
    writeWithMode(path + "/private.txt", "only mine", 0600);
    writeWithMode(path + "/deep/er/blob.bin", binary(5000, seed), 0644);
    QDir().mkpath(path + "/deep/empty");
}

// What a user changes in an unlocked item before it is locked again.
void editContent(const QString& path, bool folder) {
    if (!folder) {
        TestEnvironment::writeFile(path, "edited\n" + binary(2000, 3));
        return;
    }
    TestEnvironment::writeFile(path + "/notes.txt", "edited notes");
    writeWithMode(path + "/deep/added.txt", "added while unlocked", 0640);
}

struct Node {
    char kind = '?'; // f(ile), d(irectory), l(ink), s(pecial)
    int mode = 0;    // permission bits; 0 for a file item, whose bits the container does not keep
    QByteArray data;
    friend bool operator==(const Node&, const Node&) = default;
};
using Tree = QMap<QString, Node>;

// A file item as its bytes; a folder as relative path -> kind, permission bits and content, the folder itself
// included.
Tree treeOf(const QString& path) {
    Tree tree;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return tree;
    if (!S_ISDIR(st.st_mode)) {
        tree.insert(".", Node{S_ISREG(st.st_mode) ? 'f' : 's', 0, TestEnvironment::readFile(path)});
        return tree;
    }
    tree.insert(".", Node{'d', int(st.st_mode & 07777), {}});
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (::lstat(QFile::encodeName(entry).constData(), &st) != 0)
            continue;
        Node node{'s', int(st.st_mode & 07777), {}};
        if (S_ISREG(st.st_mode))
            node = Node{'f', node.mode, TestEnvironment::readFile(entry)};
        else if (S_ISDIR(st.st_mode))
            node.kind = 'd';
        else if (S_ISLNK(st.st_mode))
            node = Node{'l', 0, QFile::symLinkTarget(entry).toUtf8()};
        tree.insert(QDir(path).relativeFilePath(entry), node);
    }
    return tree;
}

QString differences(const Tree& expected, const Tree& actual) {
    if (actual.isEmpty())
        return QStringLiteral("nothing there");
    QStringList found;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()))
            found << it.key() + " missing";
        else if (actual[it.key()].kind != it->kind)
            found << it.key() + " has another kind";
        else if (actual[it.key()].mode != it->mode)
            found << it.key() +
                         QStringLiteral(" has mode %1, not %2").arg(actual[it.key()].mode, 0, 8).arg(it->mode, 0, 8);
        else if (actual[it.key()].data != it->data)
            found << it.key() + QStringLiteral(" has other content (%1 bytes, not %2)")
                                    .arg(actual[it.key()].data.size())
                                    .arg(it->data.size());
    }
    for (auto it = actual.begin(); it != actual.end(); ++it) {
        if (!expected.contains(it.key()))
            found << it.key() + " is extra";
    }
    return found.mid(0, 6).join("; ");
}

// ----------------------------------------------------------------------------------------------------------------
// The child's side

// Findings go to the report file line by line, flushed at once: a process killed later must not lose them.
class Report {
public:
    Report()
        : m_file(qEnvironmentVariable(kReportVariable)) {
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    void add(const QString& key, const QString& value) {
        QString line = key + '=' + value;
        m_file.write(line.replace('\n', QStringLiteral(" / ")).toUtf8() + '\n');
        m_file.flush();
    }
    void problem(const QString& text) { add(QStringLiteral("problem"), text); }

private:
    QFile m_file;
};

void startEngine() {
    engine();
    // The gate's first keychain read answers before any fault is armed (a failed read closes the gate).
    await(MasterPasswordManager::shared().waitUntilReady());
}

QString runOperation(const QString& operation, const QString& path) {
    if (operation == "protect")
        return run(engine().protectItem(path, kPassword, false), kPassword);
    const auto entry = entryAt(path);
    if (!entry)
        return QStringLiteral("(test) no list entry to operate on");
    if (operation == "lock")
        return run(engine().lockItem(*entry), kPassword);
    if (operation == "unlock")
        return run(engine().unlockItem(*entry), kPassword);
    if (operation == "remove")
        return run(engine().removeProtection(*entry), kPassword);
    return "(test) unknown operation " + operation;
}

// Puts the item in the state the operation starts from, and its expected content beside.
void setUp(const QString& operation, const QString& path, bool folder, Report& report) {
    for (const QString& target : {path, referenceOf(path)})
        makeContent(target, folder);
    if (operation == "protect")
        return;
    QString error = run(engine().protectItem(path, kPassword, false), kPassword);
    if (error.isEmpty() && operation == "lock") {
        error = runOperation("unlock", path);
        for (const QString& target : {path, referenceOf(path)})
            editContent(target, folder);
    }
    if (!error.isEmpty())
        report.add("setup-problem", QStringLiteral("%1 failed: %2").arg(path, error));
}

struct Opened {
    Tree tree;
    QString error;
};

Opened openContainer(const ProtectedItem& entry) {
    const QString password = storedPassword(entry.id);
    if (password.isEmpty())
        return {{}, QStringLiteral("no password is stored for it")};
    try {
        if (!entry.isFolder) {
            Tree tree;
            tree.insert(".", Node{'f', 0, Container::decryptContainer(entry.containerPath, password)});
            return {tree, {}};
        }
        const QString parent = TestEnvironment::root() + QStringLiteral("/opened");
        QDir().mkpath(parent);
        const auto staged =
            Container::decryptContainerToStaging(entry.containerPath, password, parent, Container::Content::folder);
        return {treeOf(staged.path()), {}};
    } catch (const AppError& error) {
        return {{}, error.message()};
    }
}

// The locked item: placeholder at its path, entry locked, container opening to `expected`.
void checkLocked(const QString& path, const Tree& expected, const QString& when, Report& report) {
    const auto entry = entryAt(path);
    if (!entry) {
        report.problem(when + ": the placeholder stands at the item's path, but the item has no list entry");
        return;
    }
    if (entry->isMounted)
        report.problem(when + ": the placeholder stands at the item's path, but its entry says unlocked");
    const Opened opened = openContainer(*entry);
    if (!opened.error.isEmpty())
        report.problem(when + ": the container " + entry->containerPath + " does not open: " + opened.error);
    else if (opened.tree != expected)
        report.problem(when + ": the container holds other content: " + differences(expected, opened.tree));
}

// The item in the clear at its path, its entry (if any) unlocked.
void checkPlaintext(const QString& path, const Tree& expected, const QString& when, Report& report) {
    const Tree actual = treeOf(path);
    if (actual != expected)
        report.problem(when + ": the item at its path is not the original: " + differences(expected, actual));
    const auto entry = entryAt(path);
    if (entry && !entry->isMounted)
        report.problem(when + ": the item is in the clear at its path, but its entry says locked");
    if (entry)
        return;
    const QString name = QFileInfo(path).fileName();
    const QStringList containers = QDir(PlatformPaths::documentsDirectory())
                                       .entryList({name + ".secured", name + " *.secured"}, QDir::Files | QDir::Hidden);
    if (!containers.isEmpty())
        report.problem(when + ": the item has no list entry, but its container is left: " + containers.join(", "));
}

// Staging folders, half-written files and moved-aside folders that the restart's clean-up should have removed.
// They are removed here once reported, so that the next round is judged on its own.
void checkLeftovers(const QString& path, Report& report) {
    static const QRegularExpression leftover(
        QStringLiteral("^(\\.cobaltwren-(staging|replaced|sealed)-.*|\\..+\\.cw-[0-9a-f]{12})$"));
    for (const QString& folder : {QFileInfo(path).absolutePath(), PlatformPaths::documentsDirectory()}) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (!leftover.match(entry.fileName()).hasMatch())
                continue;
            const QString what = entry.isDir()                                      ? QStringLiteral("a folder")
                                 : OstrevelManager::isPlaceholder(entry.filePath()) ? QStringLiteral("the placeholder")
                                                                                    : QStringLiteral("a file");
            report.problem(QStringLiteral("after the restart's clean-up, %1 (%2) is left in %3")
                               .arg(entry.fileName(), what,
                                    folder == QFileInfo(path).absolutePath() ? "the item's folder" : "Documents"));
            FolderTrees::removeTree(entry.filePath());
        }
    }
}

// The state the user was told an operation left: its end state on success; on failure, the state a report of a step
// done says ("... was locked, but ..."), else the state the operation started from.
QString reportedState(const QString& operation, const QString& error) {
    if (error.isEmpty())
        return endState(operation);
    if (error.contains(" was locked, but") || error.contains(" was protected, but"))
        return QStringLiteral("locked");
    if (error.contains(" was unlocked, but") || error.contains(" it is unlocked, but"))
        return QStringLiteral("unlocked");
    if (operation == "protect")
        return QStringLiteral("unprotected");
    return operation == "lock" ? QStringLiteral("unlocked") : QStringLiteral("locked");
}

// What stands beside the item in its own folder (each round's item has one), placeholders left aside apart: a copy
// of the plaintext anywhere but where the user left it, under a hidden name or a free one.
QStringList besideItem(const QString& path) {
    QStringList found;
    const QFileInfoList entries =
        QDir(QFileInfo(path).absolutePath())
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() != QFileInfo(path).fileName() && !OstrevelManager::isPlaceholder(entry.filePath()))
            found << entry.fileName();
    }
    return found;
}

// Whether `told` (an error and the notices of an operation) names `name`: by itself, or (a hidden leftover) by the
// start of its name.
bool names(const QString& told, const QString& name) {
    if (told.contains(name))
        return true;
    for (const QString& prefix : QStringList{".cobaltwren-sealed-", ".cobaltwren-replaced-"}) {
        if (name.startsWith(prefix) && told.contains(QStringLiteral("\u201c") + prefix + QStringLiteral("\u201d")))
            return true;
    }
    return false;
}

// Right after the operation, in the same process: the disk holds what the user was told. A success leaves the end
// state and no plain copy anywhere; a failure leaves the state it names (or the one the operation started from), and
// anything beside the item is named to the user.
void judgeReport(const QString& operation, const QString& path, const QString& error, const QString& told,
                 Report& report) {
    const Tree expected = treeOf(referenceOf(path));
    const QString state = reportedState(operation, error);
    const QString when = error.isEmpty() ? QStringLiteral("reported as a success")
                                         : QStringLiteral("reported as a failure leaving it %1").arg(state);
    const auto entry = entryAt(path);
    if (state == "locked") {
        if (!OstrevelManager::isPlaceholder(path))
            report.problem(when + ", but no placeholder stands at the item's path");
        else
            checkLocked(path, expected, when, report);
    } else {
        const Tree actual = treeOf(path);
        if (actual != expected)
            report.problem(when + ", but the item at its path is not the original: " + differences(expected, actual));
        if (state == "unlocked" && !(entry && entry->isMounted))
            report.problem(when + ", but its entry says otherwise");
        if (state == "unprotected" && entry)
            report.problem(when + ", but it still has a list entry");
    }
    for (const QString& name : besideItem(path)) {
        if (error.isEmpty() || !names(told, name))
            report.problem(when + ", but " + name + " is left beside it" + (error.isEmpty() ? "" : ", unnamed"));
    }
}

// The checks after a restart: the item is whole, the list agrees with the disk, nothing is left behind, and the
// next lock or unlock works.
void checkAfterRestart(const QString& path, const QString& expectState, Report& report) {
    const Tree expected = treeOf(referenceOf(path));
    const QString when = QStringLiteral("after the restart");
    int entries = 0;
    for (const auto& item : engine().protectedItems())
        entries += item.originalPath == path ? 1 : 0;
    if (entries > 1)
        report.problem(QStringLiteral("%1 list entries for the item").arg(entries));
    const auto entry = entryAt(path);
    if (entry && entry->isProcessing)
        report.problem("its list entry is still marked busy after the restart");

    QString state;
    if (OstrevelManager::isPlaceholder(path)) {
        state = "locked";
        if (!entry)
            report.problem(when + ": the placeholder stands at the item's path, but the item has no list entry");
        else if (entry->isMounted)
            report.problem(when + ": the placeholder stands at the item's path, but its entry says unlocked");
    } else if (!PlatformPaths::existsNoFollow(path)) {
        state = "missing";
        QString text = when + ": nothing stands at the item's path";
        if (entry)
            text += QStringLiteral(" (its entry says %1)").arg(entry->isMounted ? "unlocked" : "locked");
        report.problem(text);
    } else {
        // What stands at the path decides; a disagreeing entry is reported by checkPlaintext().
        state = entry ? "unlocked" : "unprotected";
        checkPlaintext(path, expected, when, report);
    }
    if (!expectState.isEmpty() && state != expectState)
        report.problem(QStringLiteral("the operation said it left the item %2, but after the restart it is %1")
                           .arg(state, expectState));

    // Nothing the user was not told of stands beside the item once the start has settled it.
    if (qEnvironmentVariable(kJudgeVariable) == "1") {
        for (const QString& name : besideItem(path)) {
            if (!names(qEnvironmentVariable(kToldVariable), name))
                report.problem(when + ": " + name + " stands beside the item, and the user was not told of it");
        }
    }
    checkLeftovers(path, report);

    if (!entry)
        return;
    if (state == "locked") {
        // The next unlock opens the container with the stored password: its content must be the original. (One
        // key derivation instead of two: they dominate the run time.)
        if (const QString error = runOperation("unlock", path); !error.isEmpty()) {
            report.problem("the next unlock fails: " + error);
            checkLocked(path, expected, "after the failed unlock", report);
        } else {
            checkPlaintext(path, expected, "after the next unlock (the container's content)", report);
        }
    } else if (state == "unlocked") {
        if (const QString error = runOperation("lock", path); !error.isEmpty())
            report.problem("the next lock fails: " + error);
        else if (!OstrevelManager::isPlaceholder(path))
            report.problem("after the next lock, no placeholder stands at the item's path");
        else
            checkLocked(path, expected, "after the next lock", report);
    }
}

} // namespace

// The body of every child process. One process is one start of the engine: it checks the item of the previous
// round, sets items up, then runs the operation of this round with the fault armed.
CHILD_TEST(CrashRestartChild, Run) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kReportVariable));
    // A refusing file system refuses from the start; the fault is armed only once the engine has started,
    // since its start-up crosses fault points too.
    const QByteArray fault = qgetenv(kFaultVariable);
    qunsetenv(kFaultVariable);
    FaultPoints::armFromEnvironment();

    struct Item {
        QString operation;
        bool folder = false;
        QString path;
    };
    const auto item = [](const QString& spec) {
        const QStringList parts = spec.split('|');
        return parts.size() == 3 ? Item{parts[0], parts[1] == "folder", parts[2]} : Item{};
    };
    Report report;
    startEngine();
    if (const Item checked = item(qEnvironmentVariable(kCheckVariable)); !checked.path.isEmpty()) {
        checkAfterRestart(checked.path, qEnvironmentVariable(kExpectVariable), report);
        report.add("checked", "1");
    }
    for (const QString& spec : qEnvironmentVariable(kSetUpVariable).split('\n', Qt::SkipEmptyParts)) {
        const Item made = item(spec);
        setUp(made.operation, made.path, made.folder, report);
    }
    if (const Item operated = item(qEnvironmentVariable(kOperateVariable)); !operated.path.isEmpty()) {
        QSignalSpy notices(&engine(), &OstrevelManager::restoredBeside);
        qputenv(kFaultVariable, fault);
        FaultPoints::armFromEnvironment();
        const QString error = runOperation(operated.operation, operated.path);
        report.add("hits", QString::number(FaultPoints::hits("*")));
        report.add("fired", FaultPoints::fired() ? "1" : "0");
        FaultPoints::disarmAll();
        QString told = error;
        for (const QList<QVariant>& notice : std::as_const(notices))
            told += '\n' + notice.at(1).toString();
        report.add("error", error);
        report.add("told", told);
        if (qEnvironmentVariable(kJudgeVariable) == "1")
            judgeReport(operated.operation, operated.path, error, told, report);
    }
    report.add("done", "1");
}

namespace {

// ----------------------------------------------------------------------------------------------------------------
// The parent's side

struct Findings {
    ChildProcess::Result process;
    QMultiMap<QString, QString> values;
    bool has(const QString& key) const { return values.contains(key); }
    QString value(const QString& key) const { return values.value(key); }
};

// Key derivations (300,000 small allocations in OpenSSL each) dominate the children's time, and ASan's quarantine
// and allocation stacks make them several times slower. The children look for lost data; the in-process tests look
// for memory errors in the same code with the full settings.
QString childSanitizerOptions() {
    QString options = qEnvironmentVariable("ASAN_OPTIONS");
    if (!options.isEmpty())
        options += ':';
    return options + QStringLiteral("quarantine_size_mb=0:malloc_context_size=0");
}

// An operation on one kind of item.
struct Line {
    QString operation;
    bool folder = false;
};

// One item's round: where it stands and what a restart must find.
struct Round {
    Line line;
    QString tag;
    QString label;
    QString fault;   // "*:<n>[:kill]", or "*:0" to only count
    QString expect;  // the end state the operation reported reaching, or empty
    QString outcome; // how the operation ended, for the failure messages
    QString told;    // what the operation told the user (its error and notices)
};

class Harness {
public:
    Harness(QList<Line> lines, QString refuse = {}, bool judge = false)
        : m_lines(std::move(lines))
        , m_refuse(std::move(refuse))
        , m_judge(judge) {}

    // For each line: the no-fault run (which counts the passes), then the fault at every `every`-th pass from
    // `first`, in each of `modes` ("fail", "kill"). Each child process checks the previous round's item after its
    // start-up, then runs the next round.
    void run(const QStringList& modes, int every = 1, int first = 1) {
        QList<Round> counting;
        QStringList setUp;
        for (const Line& line : m_lines) {
            counting.append({line, "none", label(line, "no fault"), "*:0", {}, {}});
            setUp << spec(counting.last());
        }
        QList<int> counts;
        const Round* previous = nullptr;
        for (Round& round : counting) {
            const Findings counted = step(previous, setUp, &round);
            // Without a good start there is nothing to judge (the failures are reported already).
            ASSERT_TRUE(counted.has("done") && !counted.has("setup-problem"));
            EXPECT_EQ(counted.value("error"), "") << round.label.toStdString();
            counts.append(counted.value("hits").toInt());
            // Far fewer passes than any of these operations makes would mean that the points are not armed.
            EXPECT_GE(counts.last(), 5) << round.label.toStdString();
            testing::Test::RecordProperty(name(round.line).toStdString() + "-passes", counts.last());
            setUp.clear();
            previous = &round;
        }

        QList<Round> rounds;
        for (int i = 0; i < m_lines.size(); ++i) {
            for (int n = first; n <= counts[i]; n += every) {
                for (const QString& mode : modes) {
                    rounds.append(
                        {m_lines[i],
                         QStringLiteral("%1-%2").arg(mode).arg(n),
                         label(m_lines[i], QStringLiteral("%1 at pass %2 of %3").arg(mode).arg(n).arg(counts[i])),
                         QStringLiteral("*:%1%2").arg(n).arg(mode == "kill" ? ":kill" : ""),
                         {},
                         {}});
                    setUp << spec(rounds.last());
                }
            }
        }
        const Findings madeRounds = step(previous, setUp, nullptr);
        ASSERT_TRUE(madeRounds.has("done") && !madeRounds.has("setup-problem"));
        previous = nullptr;
        for (Round& round : rounds) {
            step(previous, {}, &round);
            previous = &round;
        }
        if (previous)
            step(previous, {}, nullptr);
    }

private:
    static QString name(const Line& line) { return line.operation + (line.folder ? "-folder" : "-file"); }

    QString label(const Line& line, const QString& what) const {
        QString text = line.operation + (line.folder ? " folder" : " file");
        if (!m_refuse.isEmpty())
            text += " refusing " + m_refuse;
        return text + ", " + what;
    }

    // Every round's item has a folder of its own and a name of its own (so a container of its own in Documents).
    static QString spec(const Round& round) {
        const QString item = QStringLiteral("%1-%2").arg(name(round.line), round.tag);
        return round.line.operation + (round.line.folder ? "|folder|" : "|file|") + itemsFolder() + '/' + item + '/' +
               item + (round.line.folder ? "" : ".txt");
    }

    // One child process: the restart check of `check`, the set-up of `setUp`, then the operation of `operate`.
    // Reports what went wrong, and records the state `operate` reported reaching.
    Findings step(const Round* check, const QStringList& setUp, Round* operate) {
        const QString report = TestEnvironment::root() + QStringLiteral("/reports/%1.txt").arg(++m_children);
        QDir().mkpath(QFileInfo(report).absolutePath());
        QMap<QString, QString> variables{
            {kReportVariable, report},
            {kRefuseVariable, m_refuse},
            {kSetUpVariable, setUp.join('\n')},
            {"ASAN_OPTIONS", childSanitizerOptions()},
            {kJudgeVariable, m_judge ? "1" : "0"},
        };
        if (check) {
            variables.insert(kCheckVariable, spec(*check));
            variables.insert(kExpectVariable, check->expect);
            variables.insert(kToldVariable, check->told);
        }
        if (operate) {
            variables.insert(kOperateVariable, spec(*operate));
            variables.insert(kFaultVariable, operate->fault);
        }

        Findings findings;
        // The child that sets up every round's item protects (and for a lock, unlocks) each of them in one run: its
        // time grows with their number, and a loaded sanitizer build needs minutes for a whole table.
        findings.process = ChildProcess::run(kChildTest, variables,
                                             setUp.isEmpty() ? 60000 : qMax(360000, 60000 + 5000 * int(setUp.size())));
        QFile file(report);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const qsizetype eq = line.indexOf('=');
                if (eq > 0)
                    findings.values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
            }
        }

        // values() lists the latest first.
        const QString checked = check ? check->label + " (" + check->outcome + ")" : QString();
        for (const auto& [key, prefix] :
             {std::pair{"problem", checked}, std::pair{"setup-problem", QString("set-up")}}) {
            const QStringList problems = findings.values.values(key);
            for (auto it = problems.rbegin(); it != problems.rend(); ++it)
                ADD_FAILURE() << prefix.toStdString() << ": " << it->toStdString();
        }
        const bool killed = operate && operate->fault.endsWith(":kill") && findings.process.killed();
        const bool ended = killed || (findings.process.passed() && findings.has("done"));
        if (!ended || (check && !findings.has("checked"))) {
            QStringList parts;
            if (check)
                parts << "the restart after " + check->label;
            if (!setUp.isEmpty())
                parts << "the set-up";
            if (operate)
                parts << "the operation of " + operate->label;
            ADD_FAILURE() << "the child for " << parts.join(", then ").toStdString() << " "
                          << findings.process.describe().toStdString();
        }
        if (operate) {
            operate->outcome = findings.process.killed()           ? QStringLiteral("killed")
                               : !findings.has("done")             ? QStringLiteral("its process failed")
                               : findings.value("error").isEmpty() ? QStringLiteral("the operation succeeded")
                                                                   : "the operation failed: " + findings.value("error");
        }
        if (operate && findings.has("done")) {
            if (operate->fault.endsWith(":kill") && findings.value("fired") == "1")
                ADD_FAILURE() << operate->label.toStdString() << ": the armed point fired but did not kill";
            // A run that reports success must leave the item in the operation's end state, even when a fault
            // fired on the way; a run that crossed fewer points than the counting run simply ran to its end.
            if (findings.value("error").isEmpty())
                operate->expect = endState(operate->line.operation);
            // Judged, a failure too must leave what it said: at the next start the item is in that state.
            if (m_judge && !operate->fault.endsWith(":kill"))
                operate->expect = reportedState(operate->line.operation, findings.value("error"));
            operate->told = findings.value("told");
        }
        return findings;
    }

    QList<Line> m_lines;
    QString m_refuse; // "<point>=<errno>", or empty
    bool m_judge = false;
    int m_children = 0;
};

const char* const kOperations[] = {"protect", "lock", "unlock", "remove"};

std::string testName(const char* operation, bool folder) {
    std::string name = operation;
    name[0] = char(std::toupper(name[0]));
    return name + (folder ? "Folder" : "File");
}

// The fault makes the point fail (the engine handles the error), or kills the process there (a crash). The odd and
// the even passes are two tests: a folder's table is a long run of child processes on a busy machine.
class CrashRestart : public testing::TestWithParam<std::tuple<const char*, bool, const char*, int>> {};

} // namespace

// A fault that fails is also judged on what the operation said: a success leaves no plain copy anywhere, a failure
// leaves what it says, and the next start agrees.
TEST_P(CrashRestart, EveryFaultLeavesTheItemWholeAfterARestart) {
    const auto& [operation, folder, mode, firstPass] = GetParam();
    Harness({{operation, folder}}, {}, std::string_view(mode) == "fail").run({mode}, 2, firstPass);
}

INSTANTIATE_TEST_SUITE_P(Items, CrashRestart,
                         testing::Combine(testing::ValuesIn(kOperations), testing::Bool(),
                                          testing::Values("fail", "kill"), testing::Values(1, 2)),
                         [](const auto& info) {
                             std::string mode = std::get<2>(info.param);
                             mode[0] = char(std::toupper(mode[0]));
                             return testName(std::get<0>(info.param), std::get<1>(info.param)) + mode +
                                    (std::get<3>(info.param) == 1 ? "OddPasses" : "EvenPasses");
                         });

namespace {

struct Refusal {
    const char* point;
    const char* label;
    int errorNumber;
    const char* errorName;
};

// File systems that lack hard links, name exchange, no-replace renames or permission changes (vfat, exFAT, NFS,
// FUSE) answer with one of these.
const Refusal kRefusals[] = {
    {"durable.link", "Link", EPERM, "EPERM"},
    {"durable.link", "Link", EINVAL, "EINVAL"},
    {"durable.link", "Link", ENOSYS, "ENOSYS"},
    {"durable.rename-exchange", "Exchange", EPERM, "EPERM"},
    {"durable.rename-exchange", "Exchange", EINVAL, "EINVAL"},
    {"durable.rename-exchange", "Exchange", ENOSYS, "ENOSYS"},
    {"durable.rename-noreplace", "NoReplace", EPERM, "EPERM"},
    {"durable.rename-noreplace", "NoReplace", EINVAL, "EINVAL"},
    {"durable.rename-noreplace", "NoReplace", ENOSYS, "ENOSYS"},
    {"durable.fchmod", "Fchmod", EPERM, "EPERM"},
    {"durable.fchmod", "Fchmod", EINVAL, "EINVAL"},
    {"durable.fchmod", "Fchmod", ENOSYS, "ENOSYS"},
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.point << "=" << refusal.errorName;
}

// One refused call and one operation (its file and its folder) per test: the whole table is a long run of child
// processes on a busy machine.
class RefusingFileSystem : public testing::TestWithParam<std::tuple<Refusal, const char*>> {};

} // namespace

// The same loop on a file system that refuses one call throughout (set-up, operations and restarts), for every
// operation and kind of item, each report judged against the disk. To keep the time in bounds the fault goes at every
// ninth pass, each errno starting at another one, so that together they cover every third pass under each refused call.
TEST_P(RefusingFileSystem, FaultsLeaveEveryItemWhole) {
    const auto& [refusal, operation] = GetParam();
    QList<Line> lines;
    for (const bool folder : {false, true})
        lines.append({operation, folder});
    const int first = refusal.errorNumber == EPERM ? 1 : refusal.errorNumber == EINVAL ? 4 : 7;
    Harness(lines, QStringLiteral("%1=%2").arg(refusal.point).arg(refusal.errorNumber), true).run({"fail"}, 9, first);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RefusingFileSystem,
                         testing::Combine(testing::ValuesIn(kRefusals), testing::ValuesIn(kOperations)),
                         [](const auto& info) {
                             const Refusal& refusal = std::get<0>(info.param);
                             std::string operation = std::get<1>(info.param);
                             operation[0] = char(std::toupper(operation[0]));
                             return std::string(refusal.label) + refusal.errorName + operation;
                         });

// ----------------------------------------------------------------------------------------------------------------
// Bulk protect: the run saves the list once at its end, so a crash inside it leaves the items of the run in
// in-flight records only. After the restart each item must be fully protected or untouched, and the list must
// agree with the disk.

namespace {

constexpr const char* kBulkItemsVariable = "CW_CRASH_BULK_ITEMS";   // "<file or folder>|<path>", one a line
constexpr const char* kBulkKillVariable = "CW_CRASH_BULK_KILL";     // "<item>|<point>|<hit>", point "now" or a name
constexpr const char* kBulkExpectVariable = "CW_CRASH_BULK_EXPECT"; // the state of each item after the restart
const QString kBulkChildTest = QStringLiteral("CrashRestartBulkChild.Run");

struct BulkItem {
    bool folder = false;
    QString path;
};

QList<BulkItem> bulkItems() {
    QList<BulkItem> items;
    for (const QString& line : qEnvironmentVariable(kBulkItemsVariable).split('\n', Qt::SkipEmptyParts))
        items.append({line.section('|', 0, 0) == "folder", line.section('|', 1)});
    return items;
}

} // namespace

// One child runs the bulk protect and is killed in it; the next, a restart, checks every item.
CHILD_TEST(CrashRestartBulkChild, Run) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kReportVariable) || qEnvironmentVariableIsEmpty(kBulkItemsVariable));
    Report report;
    startEngine();
    const QList<BulkItem> items = bulkItems();

    if (const QStringList expected = qEnvironmentVariable(kBulkExpectVariable).split(','); expected.size() > 1) {
        const auto stored = SettingsStore(SettingsStore::shared().filePath()).dataValue(OstrevelManager::itemsKey);
        if (!stored || ItemList::decode(*stored) != std::optional(engine().protectedItems()))
            report.problem("after the restart, the stored list is not the list the engine shows");
        const QStringList records = QDir(InFlightRecords::folder()).entryList(QDir::Files | QDir::Hidden);
        if (!records.isEmpty())
            report.problem("after the restart, in-flight records are left: " + records.join(", "));
        for (int i = 0; i < items.size(); ++i)
            checkAfterRestart(items[i].path, expected.value(i), report);
        report.add("checked", "1");
        report.add("done", "1");
        return;
    }

    QStringList paths;
    for (const BulkItem& item : items) {
        for (const QString& target : {item.path, referenceOf(item.path)})
            makeContent(target, item.folder);
        paths << item.path;
    }
    const QStringList kill = qEnvironmentVariable(kBulkKillVariable).split('|');
    const QString killAt =
        "Protecting \u2068" + QFileInfo(paths.value(kill.value(0).toInt() - 1)).fileName() + "\u2069...";
    const auto progress = [&](const QString& message, double) {
        if (message != killAt)
            return;
        if (kill.value(1) == "now")
            ::kill(::getpid(), SIGKILL);
        FaultPoints::arm(kill.value(1), kill.value(2).toInt(), FaultPoints::Action::kill);
    };
    report.add("error", run(engine().bulkProtectItems(paths, kPassword, false, progress), kPassword));
    report.add("done", "1");
}

namespace {

struct BulkCrash {
    const char* name;
    const char* kill;   // at the report of the item numbered first: "now", or arm the point at the hit given
    const char* expect; // each item's state after the restart
};

// Items a.txt, b.txt and the folder c; b is the second item.
const BulkCrash kBulkCrashes[] = {
    {"AfterTheFirstItemsPlaceholder", "2|now|0", "locked,unprotected,unprotected"},
    {"DuringTheSecondItemsSeal", "2|crypto.update|1", "locked,unprotected,unprotected"},
    // The seal's file, the in-flight record, then the placeholder: b's container is named, its original stays.
    {"BeforeTheSecondItemsPlaceholder", "2|durable.open|3", "locked,unprotected,unprotected"},
    {"AfterTheLastItemBeforeTheListIsSaved", "3|settings.sync|1", "locked,locked,locked"},
};

void PrintTo(const BulkCrash& crash, std::ostream* out) {
    *out << crash.name;
}

class CrashRestartBulk : public testing::TestWithParam<BulkCrash> {};

} // namespace

TEST_P(CrashRestartBulk, EveryItemIsWholeAndListedAfterARestart) {
    const BulkCrash& crash = GetParam();
    const QString folder = itemsFolder() + "/bulk";
    const QString items =
        QStringList{"file|" + folder + "/a.txt", "file|" + folder + "/b.txt", "folder|" + folder + "/c"}.join('\n');
    const auto step = [&](const QString& tag, QMap<QString, QString> variables) {
        const QString report = TestEnvironment::root() + "/reports/bulk-" + tag + ".txt";
        QDir().mkpath(QFileInfo(report).absolutePath());
        variables.insert(kReportVariable, report);
        variables.insert(kBulkItemsVariable, items);
        variables.insert("ASAN_OPTIONS", childSanitizerOptions());
        const ChildProcess::Result process = ChildProcess::run(kBulkChildTest, variables);
        QFile file(report);
        file.open(QIODevice::ReadOnly);
        QMultiMap<QString, QString> values;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        for (const QString& problem : values.values("problem"))
            ADD_FAILURE() << tag.toStdString() << ": " << problem.toStdString();
        return std::pair{process, values};
    };

    const auto [killed, ran] = step("run", {{kBulkKillVariable, crash.kill}});
    EXPECT_TRUE(killed.killed()) << "the run was not killed: " << ran.value("error").toStdString() << "\n"
                                 << killed.describe().toStdString();
    const auto [restarted, checked] = step("check", {{kBulkExpectVariable, crash.expect}});
    EXPECT_TRUE(restarted.passed() && checked.contains("checked")) << restarted.describe().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Bulk, CrashRestartBulk, testing::ValuesIn(kBulkCrashes),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------------------------------------------
// A lock killed while it removes the swapped-out folder, with a program adding and changing files in it meanwhile:
// the restart finishes the removal by the running removal's rule. What the seal read goes; what came or changed
// since is kept beside the item and named to the user.

namespace {

constexpr const char* kRemovalStepVariable = "CW_CRASH_REMOVAL_STEP"; // "kill", then "restart"
const QString kRemovalChildTest = QStringLiteral("CrashRestartRemovalChild.Run");

// The restart after a lock cut short at or after its swap: the item at `path` locked, the start's `notice` of what it
// kept beside said once of it, and none of the app's hidden names left in `folder`.
void expectLockedAndToldAtTheRestart(const QString& path, const QString& folder, const QString& notice) {
    QSignalSpy told(&OstrevelManager::shared(), &OstrevelManager::restoredBeside);
    startEngine();
    const auto entry = entryAt(path);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(entry->isMounted);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.at(0).at(0).toString(), entry->id);
    EXPECT_EQ(told.at(0).at(1).toString(), notice);
    const QStringList own = QDir(folder).entryList({".cobaltwren-*"}, QDir::AllEntries | QDir::Hidden);
    EXPECT_TRUE(own.isEmpty()) << own.join(", ").toStdString();
}

QString removalItem() {
    return itemsFolder() + QStringLiteral("/removal/Book");
}

} // namespace

CHILD_TEST(CrashRestartRemovalChild, Run) {
    const QString path = removalItem();
    const QString folder = QFileInfo(path).absolutePath();
    if (qEnvironmentVariable(kRemovalStepVariable) == "kill") {
        startEngine();
        makeContent(path, true);
        const QString id = protect(path, kPassword).id;
        ASSERT_EQ(runOperation("unlock", path), "");
        editContent(path, true);
        // Once the removal has begun: a new file, a new folder with a file, and a sealed file written to.
        FaultPoints::armCallback("removal.sealed", 1, [&] {
            const QStringList sealed = QDir(folder).entryList({".cobaltwren-sealed-*"}, QDir::Dirs | QDir::Hidden);
            if (sealed.size() == 1) {
                const QString tree = folder + '/' + sealed.first();
                TestEnvironment::writeFile(tree + "/added.txt", "added during the removal");
                TestEnvironment::writeFile(tree + "/late/new.txt", "new folder, new file");
                QFile changed(tree + "/notes.txt");
                if (changed.open(QIODevice::WriteOnly | QIODevice::Append))
                    changed.write(" and a save during the removal");
            }
            ::kill(::getpid(), SIGKILL);
        });
        runOperation("lock", path);
        ADD_FAILURE() << "the lock was not killed in its removal";
        return;
    }

    // The restart: told once the start has kept the changes beside.
    ASSERT_NO_FATAL_FAILURE(expectLockedAndToldAtTheRestart(
        path, folder,
        "Cobaltwren was stopped while it removed the plain copy of \u201cBook\u201d, and files in it were added or "
        "changed meanwhile. The protected copy holds \u201cBook\u201d as it was locked; what changed was kept as "
        "\u201cBook 2\u201d."));
    const auto stored = SettingsStore(SettingsStore::shared().filePath()).dataValue(OstrevelManager::itemsKey);
    EXPECT_TRUE(stored && ItemList::decode(*stored) == std::optional(OstrevelManager::shared().protectedItems()));

    const QString kept = folder + "/Book 2";
    const QMap<QString, QByteArray> changes{
        {"added.txt", "added during the removal"},
        {"late/", {}},
        {"late/new.txt", "new folder, new file"},
        {"notes.txt", "edited notes and a save during the removal"},
    };
    EXPECT_EQ(snapshot(kept), changes);
    const QStringList records = QDir(InFlightRecords::Removals::folder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(records.isEmpty()) << records.join(", ").toStdString();

    // The container holds the item as it was locked.
    QDir().mkpath(referenceOf(path));
    makeContent(referenceOf(path), true);
    editContent(referenceOf(path), true);
    ASSERT_EQ(runOperation("unlock", path), "");
    EXPECT_EQ(treeOf(path), treeOf(referenceOf(path)));
}

TEST(CrashRestartRemoval, ChangesMadeDuringACutShortRemovalAreKeptBesideAtTheRestart) {
    const auto step = [](const char* which) {
        return ChildProcess::run(kRemovalChildTest,
                                 {{kRemovalStepVariable, which}, {"ASAN_OPTIONS", childSanitizerOptions()}});
    };
    const ChildProcess::Result killed = step("kill");
    ASSERT_TRUE(killed.killed()) << killed.describe().toStdString();
    const ChildProcess::Result restarted = step("restart");
    EXPECT_TRUE(restarted.passed()) << restarted.describe().toStdString();
}

// ----------------------------------------------------------------------------------------------------------------
// A lock or a protect killed right after the swap, and a save into the plaintext now under its hidden name (an editor
// that held it open): the restart keeps the changed copy beside the item, and says so once, naming the operation.

namespace {

constexpr const char* kSwapStepVariable = "CW_CRASH_SWAP_STEP";           // "kill", then "restart"
constexpr const char* kSwapOperationVariable = "CW_CRASH_SWAP_OPERATION"; // "lock" or "protect"
const QString kSwapChildTest = QStringLiteral("CrashRestartAfterTheSwapChild.Run");

QString swappedItem(const QString& operation) {
    return itemsFolder() + QStringLiteral("/swapped-%1/book.txt").arg(operation);
}

// At each folder sync, until the swap has put the plaintext under its hidden name: then the save, and the kill.
void saveIntoTheSwappedOutCopyThenKill(const QString& folder) {
    FaultPoints::armCallback("durable.syncdir", 1, [folder] {
        for (const QFileInfo& entry :
             QDir(folder).entryInfoList({".cobaltwren-replaced-*"}, QDir::Files | QDir::Hidden)) {
            if (OstrevelManager::isPlaceholder(entry.filePath()))
                continue;
            QFile saved(entry.filePath());
            if (saved.open(QIODevice::WriteOnly | QIODevice::Append))
                saved.write(" and a save after the swap");
            saved.close();
            ::kill(::getpid(), SIGKILL);
        }
        saveIntoTheSwappedOutCopyThenKill(folder);
    });
}

} // namespace

CHILD_TEST(CrashRestartAfterTheSwapChild, Run) {
    const QString operation = qEnvironmentVariable(kSwapOperationVariable);
    const QString path = swappedItem(operation);
    const QString folder = QFileInfo(path).absolutePath();
    if (qEnvironmentVariable(kSwapStepVariable) == "kill") {
        startEngine();
        if (operation == "lock") {
            TestEnvironment::writeFile(path, "first");
            protect(path, kPassword);
            ASSERT_EQ(runOperation("unlock", path), "");
        }
        TestEnvironment::writeFile(path, "edited");
        saveIntoTheSwappedOutCopyThenKill(folder);
        runOperation(operation, path);
        ADD_FAILURE() << "the " << operation.toStdString() << " was not killed after its swap";
        return;
    }

    const QString done = operation == "lock" ? QStringLiteral("locked") : QStringLiteral("protected");
    ASSERT_NO_FATAL_FAILURE(expectLockedAndToldAtTheRestart(
        path, folder,
        QStringLiteral("Cobaltwren was stopped while it %1 \u201cbook.txt\u201d, and \u201cbook.txt\u201d changed "
                       "meanwhile. The protected copy holds it as it was %1; the changed version was kept as "
                       "\u201cbook 2.txt\u201d.")
            .arg(done)));
    EXPECT_EQ(TestEnvironment::readFile(folder + "/book 2.txt"), "edited and a save after the swap");
    // The container holds the item as it was locked.
    ASSERT_EQ(runOperation("unlock", path), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "edited");
}

TEST(CrashRestartAfterTheSwap, AChangedCopyKeptBesideAtTheRestartIsAnnounced) {
    for (const QString operation : {QStringLiteral("lock"), QStringLiteral("protect")}) {
        SCOPED_TRACE(operation.toStdString());
        const auto step = [&](const char* which) {
            return ChildProcess::run(kSwapChildTest, {{kSwapStepVariable, which},
                                                      {kSwapOperationVariable, operation},
                                                      {"ASAN_OPTIONS", childSanitizerOptions()}});
        };
        const ChildProcess::Result killed = step("kill");
        ASSERT_TRUE(killed.killed()) << killed.describe().toStdString();
        const ChildProcess::Result restarted = step("restart");
        EXPECT_TRUE(restarted.passed()) << restarted.describe().toStdString();
    }
}
