// Every message the engine builds about an item names it in its one visible form: a name that turns the text around,
// breaks a line, draws a slash or hides a mark on a blank reads as its escapes in the progress of a bulk run or a
// shred, in a bulk run's report of failures, in a refusal and in a recovery's report, never as itself.
#include "engine/RecoveryReport.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "support/EngineFixture.h"
#include "support/ProgressReports.h"
#include "support/TestPasswords.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace EngineFixture;

namespace {

struct HostileName {
    const char* what;
    QString name;
};

const std::vector<HostileName>& hostileNames() {
    static const std::vector<HostileName> names = {
        {"a right-to-left override", QStringLiteral("evil\u202Etxt.exe")},
        {"a line break", QStringLiteral("two\nlines.txt")},
        {"a division slash", QStringLiteral("x\u2215y.txt")},
        {"a solidus overlay after a space", QStringLiteral("tax \u0338return.txt")},
    };
    return names;
}

// Nothing of `name`'s tricks reaches `message`: neither the name as it is nor any of the characters it hides behind.
void expectNoTrick(const QString& message, const QString& name) {
    EXPECT_FALSE(message.contains(name)) << qPrintable(VisiblePath::escaped(message));
    for (const char16_t trick : {u'\u202E', u'\u2215'})
        EXPECT_FALSE(message.contains(QChar(trick))) << qPrintable(VisiblePath::escaped(message));
    EXPECT_FALSE(message.contains(QStringLiteral(" \u0338"))) << qPrintable(VisiblePath::escaped(message));
}

// Every message holds no trick of `name`, and `naming` of them name it in its visible form.
void expectShown(const QStringList& messages, const QString& name, qsizetype naming) {
    qsizetype named = 0;
    for (const QString& message : messages) {
        expectNoTrick(message, name);
        named += message.contains(VisiblePath::escaped(name)) ? 1 : 0;
    }
    EXPECT_GE(named, naming) << qPrintable(VisiblePath::escaped(messages.join(QStringLiteral(" | "))));
}

QStringList messagesOf(const Reports& reports) {
    QStringList messages;
    for (const Report& report : reports.list)
        messages << report.message;
    return messages;
}

QString fileNamed(const QString& name, const QByteArray& content = "secret") {
    const QString path = TestEnvironment::scratch(QStringLiteral("hostile")) + QLatin1Char('/') + name;
    TestEnvironment::writeFile(path, content);
    return path;
}

} // namespace

// A bulk protect, lock, unlock and removal of each name: every progress report names the item it works on, and the
// report of the lock refused (the item is locked already) names it in its line.
TEST(HostileNames, BulkRunsShowEachNameInItsVisibleForm) {
    for (const HostileName& hostile : hostileNames()) {
        SCOPED_TRACE(hostile.what);
        const QString path = fileNamed(hostile.name);
        Reports protecting;
        ASSERT_EQ(run(engine().bulkProtectItems(QStringList{path}, kPassword, false, protecting.callback())), "");
        expectShown(messagesOf(protecting), hostile.name, 1);
        const ProtectedItem item = *entryAt(path);

        Reports locking;
        const QString refused = run(engine().bulkLockItems({item}, locking.callback()));
        ASSERT_FALSE(refused.isEmpty());
        // The line names the item, and so does its refusal.
        expectShown({refused}, hostile.name, 1);
        EXPECT_GE(refused.count(VisiblePath::escaped(hostile.name)), 2) << qPrintable(VisiblePath::escaped(refused));
        expectShown(messagesOf(locking), hostile.name, 1);

        Reports unlocking;
        ASSERT_EQ(run(engine().bulkUnlockItems({item}, unlocking.callback()), kPassword), "");
        expectShown(messagesOf(unlocking), hostile.name, 1);

        Reports removing;
        ASSERT_EQ(run(engine().bulkRemoveProtection({current(item.id)}, removing.callback())), "");
        expectShown(messagesOf(removing), hostile.name, 1);
        EXPECT_EQ(TestEnvironment::readFile(path), "secret");
    }
}

// A shred of a protected item and of an unprotected file: each step names the file it works on; a bulk shred refused
// for an item whose placeholder was replaced names the item in its line.
TEST(HostileNames, ShredsShowEachNameInItsVisibleForm) {
    for (const HostileName& hostile : hostileNames()) {
        SCOPED_TRACE(hostile.what);
        const ProtectedItem item = protect(fileNamed(hostile.name), kPassword);
        Reports shredding;
        ASSERT_EQ(run(engine().shredProtectedItem(item, shredding.callback()), kPassword), "");
        expectShown(messagesOf(shredding), hostile.name, 2);

        const QString plain = fileNamed(QStringLiteral("plain ") + hostile.name);
        Reports plainShred;
        ASSERT_EQ(run(engine().shredUnprotectedItems(QStringList{plain}, plainShred.callback())), "");
        expectShown(messagesOf(plainShred), QStringLiteral("plain ") + hostile.name, 2);

        // What stands at the locked item's path now is not its placeholder: refused, and said item by item.
        const QString path = fileNamed(hostile.name, "a file put back");
        const ProtectedItem replaced = protect(path, kPassword);
        TestEnvironment::writeFile(path + QStringLiteral(".new"), "the user's own");
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::rename(path + QStringLiteral(".new"), path));
        Reports refusedShred;
        const QString refused = run(engine().bulkShredProtectedItems({replaced}, refusedShred.callback()), kPassword);
        ASSERT_FALSE(refused.isEmpty());
        expectShown({refused}, hostile.name, 1);
        expectShown(messagesOf(refusedShred), hostile.name, 1);
        EXPECT_EQ(TestEnvironment::readFile(path), "the user's own");
    }
}

// Refusals of an item (locked already, out of reach with its Documents folder away) and a recovery's report of
// backups it could only copy name each item in its visible form.
TEST(HostileNames, RefusalsAndReportsShowEachNameInItsVisibleForm) {
    QList<ProtectedItem> items;
    for (const HostileName& hostile : hostileNames()) {
        SCOPED_TRACE(hostile.what);
        const ProtectedItem item = protect(fileNamed(hostile.name), kPassword);
        items << item;
        expectShown({run(engine().lockItem(item))}, hostile.name, 1);

        RecoveryReport report;
        report.folder = TestEnvironment::scratch(QStringLiteral("recovered"));
        report.recovered << report.folder + QLatin1Char('/') + hostile.name;
        report.copiedUnchanged << report.folder + QLatin1Char('/') + hostile.name + QStringLiteral(".backup");
        expectShown({report.summary()}, hostile.name, 1);
    }
    const QString documents = PlatformPaths::documentsDirectory();
    ASSERT_TRUE(QDir().rename(documents, documents + QStringLiteral("-away")));
    await(engine().refreshAvailability());
    for (qsizetype i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(hostileNames()[size_t(i)].what);
        const QString refused = run(engine().unlockItem(current(items[i].id)), kPassword);
        expectShown({refused}, hostileNames()[size_t(i)].name, 1);
        // The folder that is missing, from "~" as the rows show paths.
        EXPECT_TRUE(refused.contains(QStringLiteral("\u201c~/Documents\u201d"))) << qPrintable(refused);
    }
    ASSERT_TRUE(QDir().rename(documents + QStringLiteral("-away"), documents));
}
