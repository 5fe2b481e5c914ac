// A protect killed once an item's placeholder stands, before the list holding the item done is saved; then a sync
// tool or a backup restore puts an older copy at the item's path. The restart must keep the container (the only copy
// of what was sealed) and list the item locked with a changed path: the older copy stays as it is, and the unlock
// puts the protected content beside it. A bulk protect saves the list as each item is done, so that a run cut short
// leaves every finished item settled.
#include "engine/InFlightRecords.h"
#include "engine/MasterPasswordManager.h"
#include "engine/StorageLayout.h"
#include "platform/fs/FolderTrees.h"
#include "platform/store/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace EngineFixture;

namespace {

constexpr const char* kReportVariable = "CW_CUT_REPORT";   // the file the child writes its problems to
constexpr const char* kItemsVariable = "CW_CUT_ITEMS";     // "<file or folder>|<path>", one a line
constexpr const char* kBulkVariable = "CW_CUT_BULK";       // "1": one bulk protect of every item
constexpr const char* kKillVariable = "CW_CUT_KILL";       // "placed|<n>" or "report|<n>" (items counted from 1)
constexpr const char* kChangedVariable = "CW_CUT_CHANGED"; // the restart: the item given an older copy
constexpr const char* kSettledVariable = "CW_CUT_SETTLED"; // the restart: the items the stored list holds done
const QString kChildTest = QStringLiteral("CutShortProtectChild.Run");

struct Item {
    bool folder = false;
    QString path;
};

QList<Item> items() {
    QList<Item> found;
    for (const QString& line : qEnvironmentVariable(kItemsVariable).split('\n', Qt::SkipEmptyParts))
        found.append({line.section('|', 0, 0) == "folder", line.section('|', 1)});
    return found;
}

// Where the test keeps what an item must hold, out of the engine's sight.
QString referenceOf(const QString& path, const QString& kind) {
    return TestEnvironment::root() + "/expected/" + kind + "/" + QFileInfo(path).fileName();
}

void makeContent(const QString& path, bool folder, const QByteArray& text) {
    if (!folder) {
        TestEnvironment::writeFile(path, text + QByteArray(3000, 'x'));
        return;
    }
    TestEnvironment::writeFile(path + "/notes.txt", text);
    TestEnvironment::writeFile(path + "/deep/blob.bin", QByteArray(5000, text.at(0)));
}

class Report {
public:
    Report()
        : m_file(qEnvironmentVariable(kReportVariable)) {
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    void problem(const QString& text) {
        m_file.write(text.toUtf8().replace('\n', " / ") + '\n');
        m_file.flush();
    }

private:
    QFile m_file;
};

QString contentOf(const ProtectedItem& entry) {
    try {
        if (!entry.isFolder)
            return QString::fromLatin1(
                Container::decryptContainer(entry.containerPath, storedPassword(entry.id)).toHex());
        const QString parent = TestEnvironment::root() + "/opened";
        QDir().mkpath(parent);
        const auto staged = Container::decryptContainerToStaging(entry.containerPath, storedPassword(entry.id), parent,
                                                                 Container::Content::folder);
        QStringList files;
        const auto tree = snapshot(staged.path());
        for (auto it = tree.begin(); it != tree.end(); ++it)
            files << it.key() + "=" + QString::fromLatin1(it->toHex());
        return files.join(',');
    } catch (const AppError& error) {
        return "(does not open: " + error.message() + ")";
    }
}

QString contentAt(const QString& path) {
    QStringList files;
    const auto tree = snapshot(path);
    if (QFileInfo(path).isFile())
        return QString::fromLatin1(tree.value(".").toHex());
    for (auto it = tree.begin(); it != tree.end(); ++it)
        files << it.key() + "=" + QString::fromLatin1(it->toHex());
    return files.join(',');
}

// The stored list as the restart finds it, before the engine settles it.
QList<ProtectedItem> storedList() {
    const auto bytes = SettingsStore(SettingsStore::shared().filePath()).dataValue(OstrevelManager::itemsKey);
    return bytes ? ItemList::decode(*bytes).value_or(QList<ProtectedItem>{}) : QList<ProtectedItem>{};
}

void checkRestart(const QList<Item>& all, Report& report) {
    const int changed = qEnvironmentVariableIntValue(kChangedVariable);
    const int settled = qEnvironmentVariableIntValue(kSettledVariable);
    const QList<ProtectedItem> stored = storedList();
    for (int i = 0; i < settled; ++i) {
        const bool done = std::any_of(stored.begin(), stored.end(), [&](const ProtectedItem& entry) {
            return entry.originalPath == all[i].path && !entry.isProcessing;
        });
        if (!done)
            report.problem(all[i].path + ": the run went past it, but the stored list does not hold it done");
    }

    engine();
    await(MasterPasswordManager::shared().waitUntilReady());
    if (storedList() != engine().protectedItems())
        report.problem("after the restart, the stored list is not the list the engine shows");
    if (const QStringList left = QDir(InFlightRecords::folder()).entryList(QDir::Files | QDir::Hidden); !left.isEmpty())
        report.problem("after the restart, in-flight records are left: " + left.join(", "));

    for (int i = 0; i < all.size(); ++i) {
        const Item& item = all[i];
        const auto entry = entryAt(item.path);
        const QString protectedContent = contentAt(referenceOf(item.path, "sealed"));
        if (i + 1 != changed) {
            if (OstrevelManager::isPlaceholder(item.path) && !(entry && !entry->isMounted))
                report.problem(item.path + ": its placeholder stands, but it is not listed locked");
            else if (OstrevelManager::isPlaceholder(item.path) && contentOf(*entry) != protectedContent)
                report.problem(item.path + ": its container does not hold what was sealed");
            else if (!OstrevelManager::isPlaceholder(item.path) && contentAt(item.path) != protectedContent)
                report.problem(item.path + ": the original is not at its path");
            continue;
        }
        if (!entry) {
            report.problem(item.path + ": the item whose path changed is no longer listed");
            continue;
        }
        if (entry->isMounted || entry->isProcessing)
            report.problem(item.path + ": the item whose path changed is not listed locked");
        if (!QFileInfo::exists(entry->containerPath)) {
            report.problem(item.path + ": the container was deleted");
            continue;
        }
        if (contentOf(*entry) != protectedContent)
            report.problem(item.path + ": the container does not hold what was sealed");
        const QString older = contentAt(referenceOf(item.path, "older"));
        if (contentAt(item.path) != older)
            report.problem(item.path + ": the older copy at the path was touched");

        const QString name = QFileInfo(item.path).fileName();
        const QString refused = run(engine().lockItem(*entry), kPassword);
        if (refused != QStringLiteral("\u201c%1\u201d was changed while it was locked, so Cobaltwren left it as it is. "
                                      "Unlock it to get the protected content back beside it.")
                           .arg(name))
            report.problem(item.path + ": the lock did not refuse as changed while locked: " + refused);
        if (const QString error = run(engine().unlockItem(*entry), kPassword); !error.isEmpty()) {
            report.problem(item.path + ": the unlock failed: " + error);
            continue;
        }
        const QString beside = QFileInfo(item.path).absolutePath() + "/" + StorageLayout::numberedName(name, 2);
        if (contentAt(beside) != protectedContent)
            report.problem(item.path + ": the unlock did not put the protected content beside the path");
        if (contentAt(item.path) != older)
            report.problem(item.path + ": the unlock touched the older copy at the path");
        const auto unlocked = listed(entry->id);
        if (!unlocked || !unlocked->isMounted || unlocked->originalPath != beside)
            report.problem(item.path + ": the entry does not follow the content beside the path");
    }
}

} // namespace

// One process protects (and is killed on the way); the next, started with kChangedVariable, checks the restart.
CHILD_TEST(CutShortProtectChild, Run) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kReportVariable) || qEnvironmentVariableIsEmpty(kItemsVariable));
    Report report;
    const QList<Item> all = items();
    if (!qEnvironmentVariableIsEmpty(kChangedVariable)) {
        checkRestart(all, report);
        return;
    }

    engine();
    await(MasterPasswordManager::shared().waitUntilReady());
    QStringList paths;
    for (const Item& item : all) {
        for (const QString& target : {item.path, referenceOf(item.path, "sealed")})
            makeContent(target, item.folder, "today's " + QFileInfo(item.path).fileName().toUtf8());
        paths << item.path;
    }
    const QString kill = qEnvironmentVariable(kKillVariable);
    const QString at = paths.value(kill.section('|', 1).toInt() - 1);
    // Once the item is done in memory, its placeholder standing, and before the list holding it done is saved.
    QObject::connect(&engine(), &OstrevelManager::protectedItemsChanged, [&] {
        const auto entry = entryAt(at);
        if (kill.startsWith("placed") && entry && !entry->isProcessing && OstrevelManager::isPlaceholder(at))
            ::kill(::getpid(), SIGKILL);
    });
    const auto progress = [&](const QString& message, double) {
        if (kill.startsWith("report") && message == "Protecting \u2068" + QFileInfo(at).fileName() + "\u2069...")
            ::kill(::getpid(), SIGKILL);
    };
    const QString error = qEnvironmentVariable(kBulkVariable) == "1"
                              ? run(engine().bulkProtectItems(paths, kPassword, false, progress), kPassword)
                              : run(engine().protectItem(paths.first(), kPassword, false), kPassword);
    report.problem("the protect was not killed: " + (error.isEmpty() ? QStringLiteral("it succeeded") : error));
}

namespace {

struct CutShort {
    const char* name;
    bool folder;
    bool bulk;
    int items;
    const char* kill;
    int changed; // the item given an older copy
    int settled; // the items the stored list must hold done before the restart
};

const CutShort kCases[] = {
    {"FileOnceItsPlaceholderStands", false, false, 1, "placed|1", 1, 0},
    {"FolderOnceItsPlaceholderStands", true, false, 1, "placed|1", 1, 0},
    {"BulkOnceTheFirstPlaceholderStands", false, true, 2, "placed|1", 1, 0},
    // The first item is done: it is settled in the list, whatever comes to its path after.
    {"BulkAtTheSecondItem", false, true, 2, "report|2", 1, 1},
    {"BulkOnceTheSecondPlaceholderStands", true, true, 2, "placed|2", 1, 1},
};

void PrintTo(const CutShort& c, std::ostream* out) {
    *out << c.name;
}

class CutShortProtect : public testing::TestWithParam<CutShort> {};

} // namespace

TEST_P(CutShortProtect, KeepsTheContainerWhenAnOlderCopyComesToThePath) {
    const CutShort& c = GetParam();
    QStringList specs;
    QList<Item> all;
    for (int i = 1; i <= c.items; ++i) {
        const QString path =
            TestEnvironment::home() + QStringLiteral("/items/item-%1%2").arg(i).arg(c.folder ? "" : ".txt");
        all.append({c.folder, path});
        specs << QString(c.folder ? "folder|" : "file|") + path;
    }
    const QString report = TestEnvironment::root() + "/cut-short-report.txt";
    const auto step = [&](QMap<QString, QString> variables) {
        variables.insert(kReportVariable, report);
        variables.insert(kItemsVariable, specs.join('\n'));
        return ChildProcess::run(kChildTest, variables, 180000);
    };

    const auto killed = step({{kBulkVariable, c.bulk ? "1" : "0"}, {kKillVariable, c.kill}});
    ASSERT_TRUE(killed.killed()) << killed.describe().toStdString();

    // A sync tool puts back yesterday's copy over whatever stands at the path.
    const Item& changed = all[c.changed - 1];
    FolderTrees::removeTree(changed.path);
    QFile::remove(changed.path);
    for (const QString& target : {changed.path, referenceOf(changed.path, "older")})
        makeContent(target, changed.folder, "yesterday's copy");

    const auto restarted =
        step({{kChangedVariable, QString::number(c.changed)}, {kSettledVariable, QString::number(c.settled)}});
    EXPECT_TRUE(restarted.passed()) << restarted.describe().toStdString();
    QFile file(report);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                ADD_FAILURE() << line.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Protects, CutShortProtect, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
