#include "engine/InFlightRecords.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/SettingsStore.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "shredder/OstrevelShredder.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/LegacyItems.h"
#include "support/OverwrittenPaths.h"
#include "support/ProgressReports.h"
#include "support/TestPasswords.h"

#include <QMutex>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace EngineFixture;

namespace {

const QString kNotFound = QStringLiteral("The selected file or folder could not be found.");

// A locked item whose container is gone from Documents.
QString containerMissing(const QString& name) {
    return QStringLiteral("The container of \u201c%1\u201d is missing from Documents: \u201c%1.secured\u201d is no "
                          "longer there.")
        .arg(name);
}

ProtectedItem protectedFile(const QString& name, const QByteArray& content) {
    const QString path = TestEnvironment::home() + "/" + name;
    TestEnvironment::writeFile(path, content);
    return protect(path, kPassword);
}

void expectGone(const ProtectedItem& item) {
    EXPECT_FALSE(QFileInfo::exists(item.containerPath));
    EXPECT_FALSE(QFileInfo::exists(item.originalPath));
    EXPECT_FALSE(hasSecret(item.id));
    EXPECT_FALSE(hasSecret(item.id + "_touchid"));
    EXPECT_FALSE(entryAt(item.originalPath));
}

} // namespace

TEST(ShredOrchestration, LockedFileIsDestroyedWithItsReportsInOrder) {
    const ProtectedItem item = protectedFile("secret.txt", QByteArray(200000, 'x'));
    ASSERT_TRUE(hasSecret(item.id));
    auto& session = openSession(kMaster);
    Overwritten overwritten;
    Reports reports;

    EXPECT_EQ(run(engine().shredProtectedItem(item, reports.callback()), kPassword), "");

    const auto& list = reports.list;
    ASSERT_GE(list.size(), 6u);
    const std::vector<Report> head = {{"Authenticating with item protection...", 0.05},
                                      {"Unlocking item before shredding...", 0.1},
                                      {"Item unlocked, proceeding with shredding...", 0.2},
                                      {"Shredding protected data: \u2068secret.txt\u2069", 0.3}};
    for (size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(list[i].message, head[i].message) << i;
        EXPECT_DOUBLE_EQ(list[i].fraction, head[i].fraction) << i;
    }
    // The shredder's own reports, mapped into the data shred's span.
    for (size_t i = head.size(); i + 1 < list.size(); ++i) {
        EXPECT_GE(list[i].fraction, 0.325) << i;
        EXPECT_LE(list[i].fraction, 0.8) << i;
    }
    EXPECT_DOUBLE_EQ(list[head.size()].fraction, 0.3 + 0.5 * 0.1); // "Analyzing file" at 0.1
    EXPECT_EQ(list.back().message, "Item securely shredded: \u2068secret.txt\u2069");
    EXPECT_DOUBLE_EQ(list.back().fraction, 1.0);

    // Every pass went over the container; the placeholder was only removed.
    EXPECT_EQ(overwritten.paths, QStringList(OstrevelShredder::passes, item.containerPath));
    expectGone(item);
    EXPECT_FALSE(session.isAuthenticated());
}

// The master password a shred asks for says what it lets through: the shred of that item, by its name.
TEST(ShredOrchestration, TheMasterPasswordIsAskedForTheShredOfTheItemNamed) {
    const ProtectedItem item = protectedFile("tax \u0338return.txt", "plans");
    openSession(kMaster).resetAuthentication();
    auto& dialog = MasterPasswordDialogManager::shared();
    Running running;
    track(engine().shredProtectedItem(item, {}), running);
    ASSERT_TRUE(eventually([&] { return dialog.isPresented() || running.done; }));
    ASSERT_TRUE(dialog.isPresented());
    EXPECT_EQ(dialog.message(), "Enter your master password to shred \u201c\u2068tax \\u0338return.txt\u2069\u201d:");
    dialog.cancel();
    ASSERT_TRUE(eventually([&] { return running.done; }));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    EXPECT_TRUE(entryAt(item.originalPath));
}

TEST(ShredOrchestration, UnlockedItemHasItsPlaintextOverwritten) {
    ProtectedItem item = protectedFile("open.txt", "plaintext of the unlocked item");
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    // A stale snapshot: the engine takes the item's state from the disk.
    item.isMounted = false;
    Overwritten overwritten;
    Reports reports;

    EXPECT_EQ(run(engine().shredProtectedItem(item, reports.callback()), kPassword), "");

    EXPECT_EQ(overwritten.paths.count(item.originalPath), OstrevelShredder::passes);
    EXPECT_EQ(overwritten.paths.count(item.containerPath), OstrevelShredder::passes);
    EXPECT_FALSE(reports.has("Unlocking item before shredding..."));
    // The plaintext's own shred reports nothing: no report names its passes.
    EXPECT_FALSE(reports.has("Analyzing file: \u2068open.txt\u2069"));
    EXPECT_EQ(reports.list.back().message, "Item securely shredded: \u2068open.txt\u2069");
    expectGone(item);
}

// The container goes first and the plaintext after it: a plaintext the shredder would refuse (here a hard link of a
// file outside the item) refuses the whole shred before the container is touched.
TEST(ShredOrchestration, UnlockedPlaintextTheShredderRefusesLeavesTheItemWhole) {
    const QString folder = TestEnvironment::home() + "/open-folder";
    TestEnvironment::writeFile(folder + "/inner.txt", "inner plaintext");
    const ProtectedItem item = protect(folder, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    const QString outside = TestEnvironment::home() + "/outside.txt";
    TestEnvironment::writeFile(outside, "kept whole");
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(folder + "/linked").constData()), 0);
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    const auto plaintext = snapshot(folder);
    Overwritten overwritten;
    Reports reports;

    const QString error = run(engine().shredProtectedItem(item, reports.callback()), kPassword);

    EXPECT_EQ(error, "Cobaltwren will not shred \u201c\u2068" + folder +
                         "/linked\u2069\u201d: it has other names (hard links), which would lose their content too. "
                         "Nothing was shredded.");
    ASSERT_FALSE(reports.list.empty());
    EXPECT_EQ(reports.list.back().message, "Shredding failed: " + error);
    EXPECT_TRUE(overwritten.paths.isEmpty());
    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
    EXPECT_EQ(snapshot(folder), plaintext);
    EXPECT_EQ(TestEnvironment::readFile(outside), "kept whole");
    EXPECT_TRUE(hasSecret(item.id));
    const auto entry = entryAt(folder);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->isMounted);
}

TEST(ShredOrchestration, FailuresLeaveTheItemLockedAndListed) {
    struct Case {
        const char* name;
        std::function<void(const ProtectedItem&)> arrange;
        QString error;          // empty: only checked to be non-empty
        bool containerRemains;  // nothing was overwritten
        QString lastGoodReport; // the report before the failure report
    };
    const std::vector<Case> cases = {
        {"missing container",
         [](const ProtectedItem& item) { QFile::remove(item.containerPath); },
         containerMissing("f-missing-container.txt"),
         false,
         {}},
        {"container removal fails", [](const ProtectedItem&) { FaultPoints::arm("shred.unlink"); }, {}, false, {}},
        {"placeholder removal fails",
         [](const ProtectedItem&) { FaultPoints::arm("shred.placeholder"); },
         {},
         false,
         {}},
        {"wrong kind at the path",
         [](const ProtectedItem& item) {
             QFile::remove(item.originalPath);
             QDir().mkpath(item.originalPath);
         },
         {},
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProtectedItem item = protectedFile(QString("f-%1.txt").arg(c.name).replace(' ', '-'), "data");
        auto& session = openSession(kMaster);
        const QByteArray container = TestEnvironment::readFile(item.containerPath);
        Overwritten overwritten;
        c.arrange(item);
        const auto disarm = qScopeGuard([] { FaultPoints::disarmAll(); });
        Reports reports;

        const QString error = run(engine().shredProtectedItem(item, reports.callback()), kPassword);

        ASSERT_FALSE(error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error, c.error);
        }
        ASSERT_FALSE(reports.list.empty());
        EXPECT_EQ(reports.list.back().message, "Shredding failed: " + error);
        EXPECT_DOUBLE_EQ(reports.list.back().fraction, 0.0);
        if (!c.lastGoodReport.isEmpty()) {
            ASSERT_GE(reports.list.size(), 2u);
            EXPECT_EQ(reports.list[reports.list.size() - 2].message, c.lastGoodReport);
        }
        if (c.containerRemains) {
            EXPECT_TRUE(overwritten.paths.isEmpty());
            EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
        }
        const auto entry = entryAt(item.originalPath);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->isMounted);
        EXPECT_FALSE(entry->mountedPath);
        EXPECT_TRUE(hasSecret(item.id));
        EXPECT_TRUE(session.isAuthenticated()); // a failure leaves the session open
        FaultPoints::disarmAll();
        if (c.containerRemains)
            QDir(item.originalPath).removeRecursively();
    }
}

TEST(ShredOrchestration, CancelledSheetChangesNothing) {
    const ProtectedItem item = protectedFile("keep.txt", "keep me");
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    Reports reports;

    EXPECT_EQ(run(engine().shredProtectedItem(item, reports.callback()), std::nullopt), "");

    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    EXPECT_TRUE(hasSecret(item.id));
    EXPECT_TRUE(entryAt(item.originalPath));
}

TEST(ShredOrchestration, BulkCollectsTheFailureAndShredsTheOthers) {
    const QList<ProtectedItem> items = {protectedFile("a.txt", "a"), protectedFile("b.txt", "b"),
                                        protectedFile("c.txt", "c")};
    QFile::remove(items[1].containerPath);
    Reports reports;

    const QString error = run(engine().bulkShredProtectedItems(items, reports.callback()), kPassword);

    const QString line = "\u2068b.txt\u2069: " + containerMissing("b.txt");
    EXPECT_EQ(error, "Some items failed to shred:\n" + line);
    const auto& list = reports.list;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().message, "Completed 2 of 3 items. Errors:\n" + line);
    EXPECT_DOUBLE_EQ(list.back().fraction, 1.0);
    // Each item's reports carry its label and stay within its third.
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        const int n = list[i].message.endsWith("(1/3)") ? 1 : list[i].message.endsWith("(2/3)") ? 2 : 3;
        ASSERT_TRUE(list[i].message.endsWith(QString("(%1/3)").arg(n))) << list[i].message.toStdString();
        if (list[i].message.startsWith("Shredding failed")) {
            EXPECT_DOUBLE_EQ(list[i].fraction, (n - 1) / 3.0);
        }
        EXPECT_GE(list[i].fraction, (n - 1) / 3.0 - 1e-12);
        EXPECT_LE(list[i].fraction, n / 3.0 + 1e-12);
    }
    EXPECT_TRUE(reports.has("Shredding protected data: \u2068c.txt\u2069 (3/3)"));
    EXPECT_TRUE(reports.has("Item securely shredded: \u2068a.txt\u2069 (1/3)"));
    EXPECT_TRUE(reports.has("Shredding failed: " + containerMissing("b.txt") + " (2/3)"));
    expectGone(items[0]);
    expectGone(items[2]);
    EXPECT_TRUE(entryAt(items[1].originalPath));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(items[1].originalPath));
}

TEST(ShredOrchestration, UnprotectedItemsGoThroughTheShredder) {
    const QString file = TestEnvironment::home() + "/plain.txt";
    const QString folder = TestEnvironment::home() + "/plain-folder";
    TestEnvironment::writeFile(file, "plain");
    TestEnvironment::writeFile(folder + "/inner.txt", "inner");
    const QString missing = TestEnvironment::home() + "/missing.txt";
    Reports reports;

    const QString error = run(engine().shredUnprotectedItems({file, missing, folder}, reports.callback()));

    EXPECT_EQ(error, "Some items failed to shred:\n\u2068missing.txt\u2069: " + kNotFound);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(folder));
    ASSERT_FALSE(reports.list.empty());
    EXPECT_DOUBLE_EQ(reports.list.back().fraction, 1.0);
}

// With a master password set, a bulk shred asks it before the list and again after each shredded item (each shred
// ends the session); a declined gate skips that item only.
TEST(ShredOrchestration, BulkAsksTheMasterPasswordAfterEachShreddedItem) {
    struct Case {
        const char* name;
        QList<bool> answers;          // one per master-password sheet, in order
        QList<int> listedAtEachSheet; // how many of the three were still listed when each sheet came up
        QList<bool> shredded;
    };
    const std::vector<Case> cases = {
        {"every sheet answered", {true, true, true}, {3, 2, 1}, {true, true, true}},
        {"second item's sheet declined", {true, false, true}, {3, 2, 2}, {true, false, true}},
    };
    auto& masterPassword = MasterPasswordManager::shared();
    await(masterPassword.waitUntilReady());
    await(masterPassword.setMasterPassword(kMaster));
    auto& gate = MasterPasswordDialogManager::shared();
    auto& sheet = PasswordInputDialogManager::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ProtectedItem> items;
        for (const char* letter : {"x", "y", "z"}) {
            // Each protect ends the session it passed through.
            ASSERT_TRUE(await(masterPassword.authenticate(kMaster)));
            items << protectedFile(QString("%1-%2.txt").arg(c.name).arg(letter).replace(' ', '-'), letter);
        }
        masterPassword.resetAuthentication();
        const auto listed = [&] {
            int count = 0;
            for (const auto& item : items)
                count += entryAt(item.originalPath) ? 1 : 0;
            return count;
        };
        Reports reports;
        Running running;
        track(engine().bulkShredProtectedItems(items, reports.callback()), running);
        QList<int> listedAtEachSheet;
        while (!running.done) {
            ASSERT_TRUE(eventually([&] { return running.done || gate.isPresented() || sheet.isPresented(); }, 30000));
            if (gate.isPresented()) {
                const qsizetype index = listedAtEachSheet.size();
                listedAtEachSheet << listed();
                ASSERT_LT(index, c.answers.size());
                if (c.answers[index])
                    gate.authenticate(kMaster);
                else
                    gate.cancel();
                ASSERT_TRUE(eventually([&] { return !gate.isPresented(); }));
            } else if (sheet.isPresented()) {
                sheet.confirm(kPassword);
            }
        }

        EXPECT_EQ(messageOf(running.error), "");
        EXPECT_EQ(listedAtEachSheet, c.listedAtEachSheet);
        const int shredded = int(c.shredded.count(true));
        EXPECT_EQ(reports.list.back().message, QString("Successfully shredded %1 items").arg(shredded));
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (c.shredded[i]) {
                expectGone(items[i]);
            } else {
                EXPECT_TRUE(entryAt(items[i].originalPath));
                EXPECT_TRUE(OstrevelManager::isPlaceholder(items[i].originalPath));
                EXPECT_TRUE(QFileInfo::exists(items[i].containerPath));
                EXPECT_TRUE(hasSecret(items[i].id));
            }
        }
        EXPECT_FALSE(masterPassword.isAuthenticated());
    }
}

// A Touch ID item is asked for the finger, never for a password; a failed finger overwrites nothing.
TEST(ShredOrchestration, TouchIDItemsAskTheFinger) {
    struct Case {
        const char* name;
        BiometricAuthenticator::Outcome outcome;
        QString error;
    };
    const std::vector<Case> cases = {
        {"finger accepted", BiometricAuthenticator::Outcome::success, ""},
        {"finger refused", BiometricAuthenticator::Outcome::failed, "Authentication failed. Please try again."},
        {"prompt cancelled", BiometricAuthenticator::Outcome::cancelled, "Authentication failed. Please try again."},
    };
    auto fake = FakeBiometricAuthenticator::install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TestEnvironment::home() + "/" + QString(c.name).replace(' ', '-') + ".txt";
        TestEnvironment::writeFile(path, "touch");
        ASSERT_EQ(run(engine().protectItem(path, "", true)), "");
        const ProtectedItem item = *entryAt(path);
        ASSERT_TRUE(hasSecret(item.id + "_touchid"));
        const QByteArray container = TestEnvironment::readFile(item.containerPath);
        fake->outcome = c.outcome;
        fake->evaluations = 0;
        Overwritten overwritten;
        Reports reports;

        // A password sheet would be cancelled, and the item kept: the error check below would fail.
        EXPECT_EQ(run(engine().shredProtectedItem(item, reports.callback()), std::nullopt), c.error);

        EXPECT_EQ(fake->evaluations, 1);
        if (c.error.isEmpty()) {
            EXPECT_EQ(overwritten.paths, QStringList(OstrevelShredder::passes, item.containerPath));
            expectGone(item);
        } else {
            EXPECT_TRUE(overwritten.paths.isEmpty());
            EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
            EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
            EXPECT_TRUE(hasSecret(item.id));
            EXPECT_TRUE(hasSecret(item.id + "_touchid"));
            EXPECT_EQ(reports.list.back().message, "Shredding failed: " + c.error);
            EXPECT_DOUBLE_EQ(reports.list.back().fraction, 0.0);
        }
    }
}

// Legacy items keep their plaintext in the app's storage: that copy is what is overwritten. A legacy file is asked for
// its password; a legacy folder never had one and is not asked.
TEST(ShredOrchestration, LegacyItemsHaveTheirStorageCopyOverwritten) {
    const ProtectedItem file = LegacyItems::file("old.txt", "legacy file");
    const ProtectedItem folder = LegacyItems::folder("Old Folder", {{"a.txt", "legacy a"}, {"sub/.b", "legacy b"}});
    await(KeychainManager().storePassword(kPassword, file.id));
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode({file, folder}));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());
    ASSERT_EQ(engine().protectedItems().size(), 2);

    const struct {
        ProtectedItem item;
        std::optional<QString> answer; // nullopt: a password sheet would be cancelled and nothing shredded
        QStringList overwritten;
    } cases[] = {
        {file, kPassword, QStringList(OstrevelShredder::passes, file.containerPath)},
        {folder, std::nullopt,
         QStringList(OstrevelShredder::passes, folder.containerPath + "/a.txt") +
             QStringList(OstrevelShredder::passes, folder.containerPath + "/sub/.b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.originalName.toStdString());
        Overwritten overwritten;
        Reports reports;

        EXPECT_EQ(run(engine().shredProtectedItem(c.item, reports.callback()), c.answer), "");

        EXPECT_EQ(overwritten.paths, c.overwritten);
        EXPECT_EQ(reports.list.back().message, "Item securely shredded: \u2068" + c.item.originalName + "\u2069");
        EXPECT_EQ(reports.has("Authenticating with item protection..."), !c.item.isFolder);
        expectGone(c.item);
    }
    EXPECT_TRUE(engine().protectedItems().isEmpty());
}

namespace {

constexpr const char* kCutShortStep = "CW_SHRED_CUT_SHORT_STEP";

QString cutShortPath() {
    return TestEnvironment::home() + "/cut-short.txt";
}

} // namespace

// A shred killed half-way through the container (kill -9 at its second write): after a restart the item is listed
// as a shred cut short, every other operation says so, and a second shred destroys what is left.
TEST(ShredOrchestration, AShredCutShortIsShownSoAfterARestartAndShredsAgain) {
    const auto killed = ChildProcess::run("ShredCutShortChild.Run", {{kCutShortStep, "shred"}});
    ASSERT_TRUE(killed.killed()) << qPrintable(killed.describe());
    const auto checked = ChildProcess::run("ShredCutShortChild.Run", {{kCutShortStep, "restart"}});
    EXPECT_TRUE(checked.passed()) << qPrintable(checked.describe());
    EXPECT_TRUE(checked.output.contains("[  PASSED  ] 1 test")) << qPrintable(checked.describe());
}

// Runs only as a child of ShredOrchestration.AShredCutShortIsShownSoAfterARestartAndShredsAgain.
CHILD_TEST(ShredCutShortChild, Run) {
    const QString unfinished = "The shred of \"\u2068cut-short.txt\u2069\" did not finish; shred it again";
    if (qEnvironmentVariable(kCutShortStep) == "shred") {
        const ProtectedItem item = protectedFile("cut-short.txt", QByteArray(300000, 's'));
        openSession(kMaster);
        FaultPoints::arm("shred.write", 2, FaultPoints::Action::kill);
        run(engine().shredProtectedItem(item, {}), kPassword);
        ADD_FAILURE() << "the shred was not killed";
        return;
    }
    const auto entry = entryAt(cutShortPath());
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->shredUnfinished);
    EXPECT_FALSE(entry->isUnavailable);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(cutShortPath()));
    openSession(kMaster);
    EXPECT_EQ(run(engine().unlockItem(*entry), kPassword), unfinished);
    openSession(kMaster);
    EXPECT_EQ(run(engine().removeProtection(*entry), kPassword), unfinished);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(cutShortPath()));
    EXPECT_EQ(QDir(InFlightRecords::Shreds::folder()).entryList(QDir::Files), QStringList{entry->id + ".json"});

    // Shredded again, without the item's password: its secrets may be gone with the first shred.
    openSession(kMaster);
    EXPECT_EQ(run(engine().shredProtectedItem(*entry, {})), "");
    expectGone(*entry);
    EXPECT_TRUE(QDir(InFlightRecords::Shreds::folder()).entryList(QDir::Files).isEmpty());
    SettingsStore reread(SettingsStore::shared().filePath());
    const auto saved = ItemList::decode(reread.dataValue(OstrevelManager::itemsKey).value_or("[]"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->isEmpty());
}

// A shred that stops after part of the item is destroyed says what is gone, and the item shows so at once.
TEST(ShredOrchestration, AShredStoppedPartWayNamesWhatIsDestroyed) {
    const ProtectedItem item = protectedFile("part-way.txt", "part way");
    auto& session = openSession(kMaster);
    FaultPoints::arm("shred.placeholder");
    const auto disarm = qScopeGuard([] { FaultPoints::disarmAll(); });

    const QString error = run(engine().shredProtectedItem(item, {}), kPassword);

    EXPECT_EQ(error, "Could not remove \"" + VisiblePath::shown(item.originalPath) +
                         "\": Input/output error\nAlready destroyed: its "
                         "container \"" +
                         VisiblePath::shown(item.containerPath) +
                         "\".\nThe shred of \"\u2068part-way.txt\u2069\" did not finish; "
                         "shred it again");
    EXPECT_FALSE(QFileInfo::exists(item.containerPath));
    EXPECT_TRUE(current(item.id).shredUnfinished);
    EXPECT_TRUE(session.isAuthenticated());
    FaultPoints::disarmAll();
    EXPECT_EQ(run(engine().unlockItem(current(item.id)), kPassword),
              "The shred of \"\u2068part-way.txt\u2069\" did not finish; shred it again");
    EXPECT_EQ(run(engine().shredProtectedItem(current(item.id), {})), "");
    expectGone(item);
}

// A shred run again after one that stopped overwrites only the container object the first one started on, as its record
// names it: a file of the user's that came to stand in the container's place since (the container already gone, or
// half overwritten and then replaced) is refused and stays byte for byte; once it is moved away, the shred finishes.
TEST(ShredOrchestration, AShredRunAgainTakesOnlyTheObjectItStartedOn) {
    struct Case {
        const char* what;
        const char* fault;
        int hit;
    };
    const Case cases[] = {
        {"the container gone", "shred.placeholder", 1},
        {"the container's head overwritten", "shred.sync", 1},
    };
    QList<ProtectedItem> items;
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i)
        items.append(protectedFile(QString("again-%1.txt").arg(i), "sealed"));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Case& c = cases[i];
        const ProtectedItem& item = items[i];
        SCOPED_TRACE(c.what);
        openSession(kMaster);
        FaultPoints::arm(c.fault, c.hit);
        EXPECT_NE(run(engine().shredProtectedItem(current(item.id), {}), kPassword), "");
        FaultPoints::disarmAll();
        ASSERT_TRUE(current(item.id).shredUnfinished);

        const QString moved = TestEnvironment::home() + "/moved-away";
        QFile::remove(moved);
        if (QFileInfo::exists(item.containerPath))
            ASSERT_TRUE(QFile::rename(item.containerPath, moved));
        const QByteArray note = "the user's own note, saved under this name\n";
        TestEnvironment::writeFile(item.containerPath, note);

        openSession(kMaster);
        EXPECT_EQ(run(engine().shredProtectedItem(current(item.id), {})),
                  QStringLiteral("\u201c%1.secured\u201d in Documents is not the container of \u201c%1\u201d, so "
                                 "Cobaltwren will not open it, write over it or delete it as that item's. Put the "
                                 "container of \u201c%1\u201d back in its place, then try again.")
                      .arg(item.originalName));
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), note);
        EXPECT_TRUE(current(item.id).shredUnfinished);

        // The half-overwritten container put back, or the place left empty: the shred finishes.
        ASSERT_TRUE(QFile::remove(item.containerPath));
        if (QFileInfo::exists(moved))
            ASSERT_TRUE(QFile::rename(moved, item.containerPath));
        openSession(kMaster);
        EXPECT_EQ(run(engine().shredProtectedItem(current(item.id), {})), "");
        expectGone(item);
    }
}

// A part of the item counts as destroyed once the device took a pass over it (the pass's sync succeeded), and as maybe
// overwritten once an overwrite was written over it, even when its flush failed: from then on the item is shown cut
// short, its record kept, and the message says what may be gone. Shredded again, the item goes whole.
TEST(ShredOrchestration, WhatWasWrittenOverIsNamedEvenWhenItsFlushFailed) {
    struct Case {
        const char* name;
        bool unlocked;
        int syncHit;       // the pass through "shred.sync" that fails: three per part (container, then plaintext)
        QString destroyed; // what the message names as destroyed, "" for nothing
        QString maybeOverwritten; // what it names as maybe overwritten, "" for nothing
    };
    const Case cases[] = {
        {"the container's first pass", false, 1, "", "its container"},
        {"the container's second pass", false, 2, "its container", ""},
        {"the plaintext's first pass", true, 4, "its container", "its plain content"},
        {"the plaintext's second pass", true, 5, "its container, its plain content", ""},
    };
    // Protected and unlocked before the master password is set, which the shreds ask for.
    QList<ProtectedItem> items;
    for (const Case& c : cases) {
        const QString name = QString("sync-%1-%2.txt").arg(c.unlocked).arg(c.syncHit);
        items.append(protectedFile(name, "plaintext of " + name.toUtf8()));
        if (c.unlocked)
            ASSERT_EQ(run(engine().unlockItem(items.last()), kPassword), "");
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Case& c = cases[i];
        const ProtectedItem& item = items[i];
        const QString name = item.originalName;
        SCOPED_TRACE(c.name);
        openSession(kMaster);
        FaultPoints::arm("shred.sync", c.syncHit);
        const auto disarm = qScopeGuard([] { FaultPoints::disarmAll(); });

        const QString error = run(engine().shredProtectedItem(current(item.id), {}), kPassword);

        EXPECT_TRUE(FaultPoints::fired());
        FaultPoints::disarmAll();
        ASSERT_TRUE(error.startsWith("Could not save \u201c")) << error.toStdString();
        const auto entry = entryAt(item.originalPath);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(hasSecret(item.id));
        const auto named = [&](const QString& parts) {
            QStringList names;
            if (parts.contains("its container"))
                names.append("its container \"" + VisiblePath::shown(item.containerPath) + "\"");
            if (parts.contains("plain content"))
                names.append("its plain content \"" + VisiblePath::shown(item.originalPath) + "\"");
            return names.join(", ");
        };
        QString tail;
        if (!c.destroyed.isEmpty())
            tail += "\nAlready destroyed: " + named(c.destroyed) + ".";
        if (!c.maybeOverwritten.isEmpty())
            tail += "\nMay already be overwritten: " + named(c.maybeOverwritten) + ".";
        EXPECT_TRUE(
            error.endsWith(tail + "\nThe shred of \"" + VisiblePath::shown(name) + "\" did not finish; shred it again"))
            << error.toStdString();
        EXPECT_TRUE(entry->shredUnfinished);
        EXPECT_EQ(QDir(InFlightRecords::Shreds::folder()).entryList(QDir::Files).size(), 1);
        // Shredded again, it goes whole: the container whose head was overwritten is the object the record names.
        openSession(kMaster);
        EXPECT_EQ(run(engine().shredProtectedItem(current(item.id), {})), "");
        expectGone(item);
    }
}

// A plain folder whose shred stops in its second run of files names the files whose content is gone: the first
// run's, removed, and the second run's, overwritten under their names.
TEST(ShredOrchestration, APlainFolderStoppedPartWayNamesTheFilesGone) {
    const QString folder = TestEnvironment::home() + "/plain-part-way";
    for (const QString& name : {"a/1.txt", "a/2.txt", "b/1.txt", "b/2.txt"})
        TestEnvironment::writeFile(folder + "/" + name, "plain " + name.toUtf8());
    FaultPoints::arm("shred.rename", 3);
    const auto disarm = qScopeGuard([] { FaultPoints::disarmAll(); });

    const QString error = run(OstrevelShredder::shared().shredItemWithoutAuth(folder, {}));

    ASSERT_TRUE(error.contains("\nAlready destroyed (4 files): ")) << error.toStdString();
    for (const QString& name : {"a/1.txt", "a/2.txt", "b/1.txt", "b/2.txt"})
        EXPECT_TRUE(error.contains(folder + "/" + name)) << name.toStdString();
    const QStringList left =
        QDir(folder + "/" + QString(QFileInfo::exists(folder + "/a/1.txt") ? "a" : "b")).entryList(QDir::Files);
    EXPECT_EQ(left.size(), 2) << "the run that stopped keeps its files' names";
}
