/*
 * Checks, through the launched app, the text a locked file holds at its path and the word on the
 * password sheet's confirm button. Files are protected through the engine before the app starts,
 * so the items already exist when the window comes up. An action then starts from a button in the
 * item's row, or for shredding from the engine itself, and the sheet it raises is answered.
 * Results are read back from the engine's item state and from the disk, after polling, since the
 * work finishes later.
 */
#include "app/OstrevelApp.h"
#include "engine/StorageLayout.h"
#include "presenters/PasswordInputDialogManager.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dialogs/SheetDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace EngineFixture;

namespace {

const QByteArray kEarlierText = "This file is protected by Ostrevel. Use the app to unlock it.";
const QByteArray kCurrentText = "This file is protected by Cobaltwren. Use the app to unlock it.";

// Null while no such sheet is up, so callers poll. A dismissed sheet is passed over even if still
// visible; otherwise an earlier sheet of the same name could be answered in place of the new one.
SheetDialog* openSheet(const QString& objectName) {
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* sheet = qobject_cast<SheetDialog*>(widget);
        if (sheet && sheet->objectName() == objectName && sheet->isVisible() && !sheet->isDismissed())
            return sheet;
    }
    return nullptr;
}

// The running app with its list in view.
class PlaceholderTextTest : public ::testing::Test {
protected:
    // Separate from the fixture's set-up so that a test can prepare its files first. It returns
    // nothing because ASSERT_TRUE needs a void function.
    void launch() {
        app = std::make_unique<OstrevelApp>();
        app->launch();
        ASSERT_TRUE(eventually([&] { return app->mainWindow() && app->mainWindow()->isVisible(); }));
    }

    // The search narrows the list to the item's name, then the row is looked up by id. It may
    // return null after the 30 second wait, so callers check it, and the search text stays set
    // afterwards.
    FinderRowView* rowOf(const ProtectedItem& item) {
        DashboardView* dashboard = app->dashboard();
        dashboard->setSearchText(item.originalName);
        EXPECT_TRUE(eventually([&] { return dashboard->rowFor(item.id) != nullptr; }, 30000));
        return dashboard->rowFor(item.id);
    }

    // Clicks the row's control, then answers the password sheet it raises with the item's password; returns the
    // sheet's button text.
    QString answerPasswordSheet(const std::function<void()>& start) {
        // This has to return without waiting for the password, as the sheet is looked for only
        // afterwards.
        start();
        SheetDialog* sheet = nullptr;
        EXPECT_TRUE(eventually([&] { return (sheet = openSheet(QStringLiteral("passwordInputDialog"))) != nullptr; }));
        if (!sheet)
            return {};
        auto* button = sheet->findChild<QAbstractButton*>(QStringLiteral("confirmButton"));
        QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("passwordField")), kPassword);
        // Read before the click, which can take the sheet and its button away.
        const QString text = button->text();
        QTest::mouseClick(button, Qt::LeftButton);
        return text;
    }

    std::unique_ptr<OstrevelApp> app;
};

// An item locked by an earlier version holds the earlier text at its path: the app takes it for locked at start,
// and unlocks it. Protect and lock then leave the new text.
TEST_F(PlaceholderTextTest, AnEarlierPlaceholderUnlocksAndANewOneSaysCobaltwren) {
    const QString path = TestEnvironment::home() + QStringLiteral("/letter.txt");
    TestEnvironment::writeFile(path, "dear reader");
    const ProtectedItem item = protect(path, kPassword);
    EXPECT_EQ(TestEnvironment::readFile(path), kCurrentText) << "protect writes the new text";
    // As an earlier version left it.
    TestEnvironment::writeFile(path, kEarlierText);

    // Launched only after the file was overwritten, so that start-up meets the earlier text.
    launch();
    FinderRowView* row = rowOf(item);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(current(item.id).isMounted) << "the earlier text is a placeholder at start-up";

    auto* toggle = row->findChild<QAbstractButton*>(QStringLiteral("toggleLockButton"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(answerPasswordSheet([&] { toggle->click(); }), QStringLiteral("Unlock"));
    // Waits for the end of processing as well as the mount, because the file's content is read
    // next.
    ASSERT_TRUE(eventually([&] { return current(item.id).isMounted && !current(item.id).isProcessing; }, 30000));
    EXPECT_EQ(TestEnvironment::readFile(path), "dear reader");

    // Locked again from the row: the new text.
    row = rowOf(item);
    ASSERT_NE(row, nullptr);
    // No password is given for locking; the wait below runs with no sheet answered.
    row->findChild<QAbstractButton*>(QStringLiteral("toggleLockButton"))->click();
    ASSERT_TRUE(eventually([&] { return !current(item.id).isMounted && !current(item.id).isProcessing; }, 30000));
    EXPECT_EQ(TestEnvironment::readFile(path), kCurrentText);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
}

// The password sheets of duplicate and shred name what the password is for.
TEST_F(PlaceholderTextTest, PasswordSheetsNameTheirAction) {
    const QString copied = TestEnvironment::home() + QStringLiteral("/copied.txt");
    const QString shredded = TestEnvironment::home() + QStringLiteral("/shredded.txt");
    TestEnvironment::writeFile(copied, "copy me");
    TestEnvironment::writeFile(shredded, "shred me");
    const ProtectedItem copiedItem = protect(copied, kPassword);
    const ProtectedItem shreddedItem = protect(shredded, kPassword);
    launch();

    FinderRowView* row = rowOf(copiedItem);
    ASSERT_NE(row, nullptr);
    auto* duplicate = row->findChild<QAbstractButton*>(QStringLiteral("duplicateButton"));
    ASSERT_NE(duplicate, nullptr);
    EXPECT_EQ(answerPasswordSheet([&] { duplicate->click(); }), QStringLiteral("Duplicate"));
    // Two protected items and the copy make 3. The engine must also be idle before shredding
    // starts.
    ASSERT_TRUE(eventually([&] { return engine().protectedItems().size() == 3 && !engine().isProcessing(); }, 30000));

    Running running;
    // Shredding starts from the engine, not from a row. The item is fetched anew by id, and its
    // outcome lands in `running`, which is checked once the sheet is answered.
    EXPECT_EQ(answerPasswordSheet([&] {
                  track(engine().shredProtectedItem(current(shreddedItem.id), [](const QString&, double) {}), running);
              }),
              QStringLiteral("Shred"));
    ASSERT_TRUE(eventually([&] { return running.done; }, 30000));
    EXPECT_FALSE(running.error) << messageOf(running.error).toStdString();
    EXPECT_FALSE(QFileInfo::exists(shredded));

    // Unlock keeps its word.
    row = rowOf(copiedItem);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(
        answerPasswordSheet([&] { row->findChild<QAbstractButton*>(QStringLiteral("toggleLockButton"))->click(); }),
        QStringLiteral("Unlock"));
    ASSERT_TRUE(eventually([&] { return current(copiedItem.id).isMounted; }, 30000));
}

} // namespace
