#include "engine/Container.h"
#include "engine/InFlightRecords.h"
#include "engine/KeychainManager.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "support/EngineFixture.h"
#include "support/ProgressReports.h"
#include "support/TestPasswords.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

// Protected items named `names` in HOME, unlocked when `unlocked`.
QList<ProtectedItem> protectedFiles(const QStringList& names, bool unlocked) {
    QList<ProtectedItem> items;
    for (const QString& name : names) {
        const QString path = TestEnvironment::home() + "/" + name;
        TestEnvironment::writeFile(path, name.toUtf8());
        ProtectedItem item = protect(path, kPassword);
        if (unlocked) {
            EXPECT_EQ(run(engine().unlockItem(item), kPassword), "");
            item = current(item.id);
        }
        items << item;
    }
    return items;
}

} // namespace

TEST(BulkOperations, LockReportsEachItemAndCollectsTheFailures) {
    const QList<ProtectedItem> items = protectedFiles({"a.txt", "b.txt", "c.txt"}, true);
    auto& session = openSession(kMaster);
    // b's plaintext gave way to a placeholder behind the engine's back: the disk says b is locked already.
    TestEnvironment::writeFile(items[1].originalPath, StorageLayout::placeholderText());
    Reports reports;
    const QString error = run(engine().bulkLockItems(items, reports.callback()));
    reports.expect({{"Locking \u2068a.txt\u2069...", 0.0},
                    {"Locking \u2068b.txt\u2069...", 1.0 / 3},
                    {"Locking \u2068c.txt\u2069...", 2.0 / 3},
                    {"Completed 2 of 3 items", 1.0}});
    const QStringList lines = error.split('\n');
    ASSERT_EQ(lines.size(), 2) << error.toStdString();
    EXPECT_EQ(lines[0], "Some items failed to lock:");
    EXPECT_EQ(lines[1], "\u2068b.txt\u2069: \"\u2068b.txt\u2069\" is already locked.");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(items[0].originalPath));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(items[2].originalPath));
    EXPECT_FALSE(current(items[0].id).isMounted);
    EXPECT_FALSE(current(items[2].id).isMounted);
    EXPECT_TRUE(session.isAuthenticated()); // a run with failures leaves the session open
}

TEST(BulkOperations, UnlockAndRemoveMatchEachItemToItsGrant) {
    QList<ProtectedItem> items = protectedFiles({"a.txt", "b.txt", "c.txt", "d.txt"}, false);
    auto& session = openSession(kMaster);

    Reports unlocking;
    EXPECT_EQ(run(engine().bulkUnlockItems(items, unlocking.callback()), kPassword), "");
    unlocking.expect({{"Requesting file access for 4 items...", 0.0},
                      {"Unlocking \u2068a.txt\u2069...", 0.1},
                      {"Unlocking \u2068b.txt\u2069...", 0.325},
                      {"Unlocking \u2068c.txt\u2069...", 0.55},
                      {"Unlocking \u2068d.txt\u2069...", 0.775},
                      {"Completed 4 of 4 items", 1.0}});
    for (const auto& item : items) {
        EXPECT_EQ(TestEnvironment::readFile(item.originalPath), item.originalName.toUtf8());
        EXPECT_TRUE(current(item.id).isMounted);
    }
    EXPECT_FALSE(session.isAuthenticated()); // a run without failures ends the session
    EXPECT_TRUE(eventually([] { return !engine().isProcessing(); }));

    // The second item's grant is refused: its line holds its name twice, the others are removed.
    openSession(kMaster);
    for (auto& item : items)
        item = current(item.id);
    FaultPoints::arm("fileaccess.refuse", 2);
    Reports removing;
    EXPECT_EQ(run(engine().bulkRemoveProtection(items, removing.callback())),
              "Some items failed to remove protection:\n\u2068b.txt\u2069: File access not granted for "
              "\u2068b.txt\u2069");
    FaultPoints::disarmAll();
    EXPECT_EQ(removing.list.back().message, "Completed 3 of 4 items");
    EXPECT_EQ(removing.list.at(2).message, "Removing protection from \u2068b.txt\u2069...");
    for (const auto& item : items) {
        const bool kept = item.originalName == "b.txt";
        EXPECT_EQ(entryAt(item.originalPath).has_value(), kept) << item.originalName.toStdString();
        EXPECT_EQ(QFileInfo::exists(item.containerPath), kept);
        EXPECT_EQ(TestEnvironment::readFile(item.originalPath), item.originalName.toUtf8());
    }
    EXPECT_TRUE(session.isAuthenticated());
}

TEST(BulkOperations, ProtectSkipsWhatIsNotGrantedAndListsWhatFails) {
    const QString home = TestEnvironment::home();
    struct Case {
        const char* what;
        QStringList files;     // written first
        QStringList requested; // handed to the run
        std::vector<Report> reports;
        QString error;
        QStringList protectedNames;
        bool sessionEnds;
    };
    const std::vector<Case> cases = {
        {"two of five granted (the others' folders are gone)",
         {"p1.txt", "p2.txt"},
         {"gone/x.txt", "p1.txt", "gone/y.txt", "p2.txt", "gone/z.txt"},
         {{"Requesting file access...", 0.0},
          {"Protecting \u2068p1.txt\u2069...", 0.0},
          {"Protecting \u2068p2.txt\u2069...", 0.5},
          {"Completed 2 of 2 items", 1.0}},
         "",
         {"p1.txt", "p2.txt"},
         true},
        {"none granted",
         {},
         {"gone/x.txt"},
         {{"Requesting file access...", 0.0}, {"Completed 0 of 0 items", 1.0}},
         "",
         {},
         true},
        {"one body failing",
         {"q1.txt", "q3.txt"},
         {"q1.txt", "q2.txt", "q3.txt"},
         {{"Requesting file access...", 0.0},
          {"Protecting \u2068q1.txt\u2069...", 0.0},
          {"Protecting \u2068q2.txt\u2069...", 1.0 / 3},
          {"Protecting \u2068q3.txt\u2069...", 2.0 / 3},
          {"Completed 2 of 3 items", 1.0}},
         "Some items failed to protect:\n\u2068q2.txt\u2069: The selected file or folder could not be found.",
         {"q1.txt", "q3.txt"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& session = openSession(kMaster);
        for (const QString& name : c.files)
            TestEnvironment::writeFile(home + "/" + name, name.toUtf8());
        QStringList paths;
        for (const QString& name : c.requested)
            paths << home + "/" + name;
        Reports reports;
        EXPECT_EQ(run(engine().bulkProtectItems(paths, kPassword, false, reports.callback())), c.error);
        reports.expect(c.reports);
        for (const QString& name : c.files) {
            const bool isProtected = c.protectedNames.contains(name);
            EXPECT_EQ(OstrevelManager::isPlaceholder(home + "/" + name), isProtected) << name.toStdString();
            EXPECT_EQ(entryAt(home + "/" + name).has_value(), isProtected);
        }
        EXPECT_EQ(session.isAuthenticated(), !c.sessionEnds);
        EXPECT_TRUE(eventually([] { return !engine().isProcessing(); }));
    }
}

// A bulk protect saves the list as each item is done, so that a run cut short leaves every finished item settled on
// disk, and the views see each item as it is protected; each item's in-flight record goes once the list holding it
// is on disk.
TEST(BulkOperations, ProtectSettlesEachItemAsItGoes) {
    const QString home = TestEnvironment::home();
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        paths << home + QStringLiteral("/many-%1.txt").arg(i);
        if (i != 5) // one item fails half-way through the run
            TestEnvironment::writeFile(paths.last(), paths.last().toUtf8());
    }
    openSession(kMaster);
    FaultPoints::arm("settings.sync", 0);
    std::vector<qsizetype> shown; // entries listed, and of those done, when each item's report is made
    const auto progress = [&](const QString& message, double) {
        if (!message.startsWith("Protecting "))
            return;
        qsizetype done = 0;
        for (const auto& item : engine().protectedItems())
            done += item.isProcessing ? 0 : 1;
        EXPECT_EQ(done, engine().protectedItems().size());
        shown.push_back(done);
        const auto stored = SettingsStore(SettingsStore::shared().filePath()).dataValue(OstrevelManager::itemsKey);
        EXPECT_EQ(stored ? ItemList::decode(*stored) : std::optional(QList<ProtectedItem>{}),
                  std::optional(engine().protectedItems()))
            << message.toStdString();
        EXPECT_EQ(QDir(InFlightRecords::folder()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    };
    EXPECT_EQ(run(engine().bulkProtectItems(paths, kPassword, false, progress)),
              "Some items failed to protect:\n\u2068many-5.txt\u2069: The selected file or folder could not be found.");
    EXPECT_EQ(FaultPoints::hits("settings.sync"), 7);
    FaultPoints::disarmAll();

    EXPECT_EQ(shown, (std::vector<qsizetype>{0, 1, 2, 3, 4, 5, 5, 6}));
    const auto stored = SettingsStore(SettingsStore::shared().filePath()).dataValue(OstrevelManager::itemsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(ItemList::decode(*stored), std::optional(engine().protectedItems()));
    EXPECT_EQ(engine().protectedItems().size(), 7);
    for (const auto& item : engine().protectedItems()) {
        EXPECT_FALSE(item.isProcessing);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
        EXPECT_TRUE(QFileInfo::exists(item.containerPath));
    }
    EXPECT_EQ(QDir(InFlightRecords::folder()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST(BulkOperations, EmptyListAndCancelledGate) {
    auto& session = openSession(kMaster);
    Reports empty;
    EXPECT_EQ(run(engine().bulkLockItems({}, empty.callback())), "");
    empty.expect({{"Completed 0 of 0 items", 1.0}});
    EXPECT_FALSE(session.isAuthenticated());
    EXPECT_TRUE(eventually([] { return !engine().isProcessing(); })); // lowered after the run has returned

    // The gate's dialog is cancelled: no report, the busy flag never raised, nothing protected.
    const QString path = TestEnvironment::home() + "/gated.txt";
    TestEnvironment::writeFile(path, "data");
    QSignalSpy busy(&engine(), &OstrevelManager::isProcessingChanged);
    Reports cancelled;
    Running running;
    track(engine().bulkProtectItems({path}, kPassword, false, cancelled.callback()), running);
    auto& dialog = MasterPasswordDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return dialog.isPresented(); }));
    dialog.cancel();
    ASSERT_TRUE(eventually([&] { return running.done; }));
    EXPECT_EQ(messageOf(running.error), "");
    EXPECT_TRUE(cancelled.list.empty());
    EXPECT_EQ(busy.size(), 0);
    EXPECT_EQ(TestEnvironment::readFile(path), "data");
    EXPECT_FALSE(entryAt(path).has_value());
}

// A stop asked for while an item is in hand takes effect before the next one: that item is done whole, the others
// are not touched, and the error says how far the run went. A stop asked for before a run is not that run's.
TEST(BulkOperations, AStopEndsTheRunAfterTheItemInHand) {
    enum class Action { protect, unlock, lock, remove };
    struct Case {
        Action action;
        const char* firstReport;
        const char* result;
    };
    const std::vector<Case> cases = {
        {Action::protect, "Protecting \u2068p-a.txt\u2069...",
         "Protected 1 of 3 items; the rest were left as they were."},
        {Action::unlock, "Unlocking \u2068u-a.txt\u2069...", "Unlocked 1 of 3 items; the rest were left as they were."},
        {Action::lock, "Locking \u2068l-a.txt\u2069...", "Locked 1 of 3 items; the rest were left as they were."},
        {Action::remove, "Removing protection from \u2068r-a.txt\u2069...",
         "Removed protection from 1 of 3 items; the rest were left as they were."},
    };
    // Every case's items are made before the master password exists: its session is the runs' only gate.
    struct Prepared {
        QStringList names;
        QStringList paths;
        QList<ProtectedItem> items;
    };
    std::vector<Prepared> prepared;
    for (const Case& c : cases) {
        const char prefix = "pulr"[int(c.action)];
        Prepared p;
        p.names = QStringList{QString("%1-a.txt").arg(prefix), QString("%1-b.txt").arg(prefix),
                              QString("%1-c.txt").arg(prefix)};
        if (c.action == Action::protect) {
            for (const QString& name : p.names) {
                p.paths << TestEnvironment::home() + "/" + name;
                TestEnvironment::writeFile(p.paths.last(), name.toUtf8());
            }
        } else {
            p.items = protectedFiles(p.names, c.action == Action::lock);
        }
        prepared.push_back(p);
    }
    const QList<ProtectedItem> next = protectedFiles({"next-a.txt", "next-b.txt"}, true);
    auto& session = openSession(kMaster);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const QStringList& names = prepared[k].names;
        const QStringList& paths = prepared[k].paths;
        const QList<ProtectedItem>& items = prepared[k].items;
        SCOPED_TRACE(c.firstReport);
        if (!session.isAuthenticated()) {
            ASSERT_TRUE(await(session.authenticate(kMaster)));
        }
        const auto before = engine().protectedItems();

        // The user's stop arrives while the first item is being handled.
        Reports reports;
        const auto report = reports.callback();
        const OstrevelManager::BulkProgress progress = [&](const QString& message, double fraction) {
            report(message, fraction);
            if (message == c.firstReport)
                engine().requestBulkStop();
        };
        QCoro::Task<> task = [&]() -> QCoro::Task<> {
            switch (c.action) {
            case Action::protect:
                return engine().bulkProtectItems(paths, kPassword, false, progress);
            case Action::unlock:
                return engine().bulkUnlockItems(items, progress);
            case Action::lock:
                return engine().bulkLockItems(items, progress);
            case Action::remove:
                break;
            }
            return engine().bulkRemoveProtection(items, progress);
        }();
        EXPECT_EQ(run(std::move(task), kPassword), c.result);
        EXPECT_TRUE(reports.has(c.firstReport));
        EXPECT_TRUE(reports.has("Completed 1 of 3 items"));
        ASSERT_TRUE(eventually([] { return !engine().isProcessing(); }));

        switch (c.action) {
        case Action::protect:
            EXPECT_TRUE(OstrevelManager::isPlaceholder(paths[0]));
            for (int i = 1; i < 3; ++i) {
                EXPECT_EQ(TestEnvironment::readFile(paths[i]), names[i].toUtf8()) << i;
                EXPECT_FALSE(entryAt(paths[i]).has_value()) << i;
            }
            break;
        case Action::unlock:
        case Action::remove:
            EXPECT_EQ(TestEnvironment::readFile(items[0].originalPath), names[0].toUtf8());
            EXPECT_EQ(entryAt(items[0].originalPath).has_value(), c.action == Action::unlock);
            break;
        case Action::lock:
            EXPECT_TRUE(OstrevelManager::isPlaceholder(items[0].originalPath));
            break;
        }
        // The others stand as they were, on the disk and in the list.
        for (int i = 1; i < items.size(); ++i) {
            EXPECT_EQ(entryAt(items[i].originalPath), std::optional<ProtectedItem>(items[i])) << i;
            EXPECT_EQ(OstrevelManager::isPlaceholder(items[i].originalPath), c.action != Action::lock) << i;
        }
        EXPECT_EQ(engine().protectedItems().size(),
                  before.size() + (c.action == Action::protect ? 1 : 0) - (c.action == Action::remove ? 1 : 0));
    }

    // Asked for between runs: the next run goes to its end.
    if (!session.isAuthenticated()) {
        ASSERT_TRUE(await(session.authenticate(kMaster)));
    }
    engine().requestBulkStop();
    EXPECT_EQ(run(engine().bulkLockItems(next, {})), "");
    for (const auto& item : next)
        EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
}

namespace {

// Locked items in HOME sealed with the passwords given by name, written as protect leaves them (the container, the
// placeholder, the password in the keychain, the list) before the engine first loads: many items, made quickly.
QList<ProtectedItem> sealedItems(const QList<std::pair<QString, QString>>& namesAndPasswords) {
    QList<ProtectedItem> items;
    QDir().mkpath(PlatformPaths::documentsDirectory());
    KeychainManager keychain;
    for (const auto& [name, password] : namesAndPasswords) {
        ProtectedItem item;
        item.id = newItemId();
        item.originalName = name;
        item.originalPath = TestEnvironment::home() + "/" + name;
        item.containerPath = PlatformPaths::documentsDirectory() + "/" + name + ".cwc";
        item.originalBackupPath = item.containerPath;
        TestEnvironment::writeFile(item.containerPath, Container::encryptContainerData(name.toUtf8(), password));
        TestEnvironment::writeFile(item.originalPath, StorageLayout::placeholderText());
        await(keychain.storePassword(password, item.id));
        items << item;
    }
    return items;
}

void seedList(const QList<ProtectedItem>& items) {
    SettingsStore::shared().setValue(QLatin1String(OstrevelManager::itemsKey), ItemList::encode(items));
    SettingsStore::shared().sync();
}

QStringList numbered(const QString& prefix, int from, int count) {
    QStringList names;
    for (int i = from; i < from + count; ++i)
        names << QString("%1-%2.txt").arg(prefix).arg(i, 2, 10, QChar('0'));
    return names;
}

// A bulk unlock driven as a user would: each password sheet is answered by `password(name)` (nullopt: Cancel), and
// the question after a Cancel by `stop`. Returns the run's error message and counts the sheets shown.
struct DrivenRun {
    QString error;
    QStringList asked;    // the item names the password sheet asked for, in order
    QStringList question; // the question's title, message and buttons, when it came
};

DrivenRun driveBulkUnlock(const QList<ProtectedItem>& items,
                          const std::function<std::optional<QString>(const QString&)>& password, bool stop) {
    auto& sheet = PasswordInputDialogManager::shared();
    auto& confirmation = ConfirmationDialogManager::shared();
    DrivenRun driven;
    Running running;
    track(engine().bulkUnlockItems(items, {}), running);
    while (!running.done) {
        eventually([&] { return running.done || sheet.isPresented() || confirmation.isPresented(); }, 30000);
        if (sheet.isPresented()) {
            // The name between the quotes, without the marks that isolate it.
            QString name = sheet.message().section('\'', 1, 1);
            name.remove(QChar(0x2068)).remove(QChar(0x2069));
            driven.asked << name;
            if (const auto typed = password(name))
                sheet.confirm(*typed);
            else
                sheet.cancel();
        } else if (confirmation.isPresented()) {
            driven.question = {confirmation.title(), confirmation.message(), confirmation.confirmTitle(),
                               confirmation.cancelTitle()};
            if (stop)
                confirmation.confirm();
            else
                confirmation.cancel();
        }
    }
    driven.error = messageOf(running.error);
    return driven;
}

} // namespace

// Items protected together with one password are unlocked with one entry of it: the password that opened an item is
// tried first on the next ones, and kept for the run only.
TEST(BulkOperations, UnlockAsksOnceForItemsThatShareAPassword) {
    const QString other = QStringLiteral("Other-pass-2");
    QList<std::pair<QString, QString>> sealed;
    for (const QString& name : numbered("one", 1, 40))
        sealed.append({name, kPassword});
    for (int i = 1; i <= 4; ++i)
        sealed.append({QString("mixed-%1.txt").arg(i), i % 2 ? kPassword : other});
    const QList<ProtectedItem> all = sealedItems(sealed);
    seedList(all);
    const QList<ProtectedItem> items = all.mid(0, 40);
    const QList<ProtectedItem> mixed = all.mid(40);
    auto& session = openSession(kMaster);

    const DrivenRun driven = driveBulkUnlock(
        items, [](const QString&) { return std::optional<QString>(kPassword); }, true);
    EXPECT_EQ(driven.error, "");
    EXPECT_EQ(driven.asked, QStringList({"one-01.txt"}));
    for (const auto& item : items) {
        EXPECT_EQ(TestEnvironment::readFile(item.originalPath), item.originalName.toUtf8());
        EXPECT_TRUE(current(item.id).isMounted);
    }
    EXPECT_FALSE(session.isAuthenticated());

    // Two passwords in turns: each is asked for once. The next run starts without them.
    openSession(kMaster);
    const auto answer = [&](const QString& name) {
        return std::optional<QString>(name.mid(6, 1).toInt() % 2 ? kPassword : other);
    };
    const DrivenRun first = driveBulkUnlock(mixed.mid(0, 3), answer, true);
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.asked, QStringList({"mixed-1.txt", "mixed-2.txt"}));
    openSession(kMaster);
    const DrivenRun next = driveBulkUnlock(mixed.mid(3), answer, true);
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(next.asked, QStringList({"mixed-4.txt"}));
    for (const auto& item : mixed)
        EXPECT_EQ(TestEnvironment::readFile(item.originalPath), item.originalName.toUtf8());
}

// Cancel on an item's password sheet asks whether to stop the run: Stop leaves the rest as they were, Skip This Item
// goes on with the next items. Either way the run ends with a summary of how far it went.
namespace {

struct CancelledPassword {
    const char* what;
    bool stop;
    QString result;
    int unlocked; // the first items, those before the one cancelled
    bool laterUnlocked;
};

void PrintTo(const CancelledPassword& c, std::ostream* out) {
    *out << c.what;
}

// The stop and the skip are two tests: each is a run of forty unlocks, long on a busy machine.
class CancelledPasswordInABulkUnlock : public testing::TestWithParam<CancelledPassword> {};

} // namespace

TEST_P(CancelledPasswordInABulkUnlock, AsksWhetherToStopAndTheRunSaysHowFarItWent) {
    const QString other = QStringLiteral("Other-pass-2");
    const CancelledPassword& c = GetParam();
    // Twelve items, one with another password, and 27 more with the first.
    QList<std::pair<QString, QString>> sealed;
    for (int i = 1; i <= 40; ++i)
        sealed.append({QString("%1-%2.txt").arg(c.what).arg(i, 2, 10, QChar('0')), i == 13 ? other : kPassword});
    const QList<ProtectedItem> items = sealedItems(sealed);
    seedList(items);
    openSession(kMaster);

    const DrivenRun driven = driveBulkUnlock(
        items,
        [&](const QString& name) {
            return name.endsWith("-13.txt") ? std::nullopt : std::optional<QString>(kPassword);
        },
        c.stop);
    EXPECT_EQ(driven.error, c.result);
    EXPECT_EQ(driven.asked, QStringList({items[0].originalName, items[12].originalName}));
    EXPECT_EQ(driven.question,
              QStringList({"Stop unlocking the other items?",
                           QString::fromUtf8("\u201C%1\u201D stays locked. Items unlocked so far stay unlocked.")
                               .arg(items[12].originalName),
                           "Stop", "Skip This Item"}));
    ASSERT_TRUE(eventually([] { return !engine().isProcessing(); }));
    for (int i = 0; i < items.size(); ++i) {
        const bool unlocked = i < c.unlocked || (i > 12 && c.laterUnlocked);
        EXPECT_EQ(current(items[i].id).isMounted, unlocked) << i;
        if (unlocked)
            EXPECT_EQ(TestEnvironment::readFile(items[i].originalPath), items[i].originalName.toUtf8()) << i;
        else
            EXPECT_TRUE(OstrevelManager::isPlaceholder(items[i].originalPath)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BulkOperations, CancelledPasswordInABulkUnlock,
    testing::Values(CancelledPassword{"stop", true, "Unlocked 12 of 40 items; the rest were left as they were.", 12,
                                      false},
                    CancelledPassword{"skip", false, "Unlocked 39 of 40 items; 1 was skipped.", 12, true}),
    [](const auto& info) { return std::string(info.param.what) == "stop" ? "Stop" : "Skip"; });
