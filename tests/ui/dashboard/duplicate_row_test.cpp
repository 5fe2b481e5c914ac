/*
 * Drives the duplicate action of a dashboard row through real widgets, from the row's button or
 * context menu, through the password sheet, to the engine's result on disk. Each test protects a
 * file, puts a row for it in the window and triggers the action, then polls, because the sheets
 * and the engine's work finish later in the event loop. Success must yield a second protected
 * entry with the same password, a missing container must surface in the row's error sheet, and
 * cancelling must leave no trace.
 */
#include "engine/MasterPasswordManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/ActionButton.h"
#include "ui/dashboard/FinderRowView.h"

#include <QMenu>

using namespace EngineFixture;

namespace {

class DuplicateRowTest : public WindowTest {
protected:
    // The window takes ownership of the row through setCentralWidget, so no test deletes it. A
    // later call replaces the earlier row, so a pointer from a previous call must not be used
    // again.
    FinderRowView* makeRow(const ProtectedItem& item) {
        FinderRowView::Actions actions;
        actions.onShred = [](std::optional<PathObjects>) {};
        auto* row = new FinderRowView(item, actions, false, false);
        window.setCentralWidget(row);
        window.show();
        row->show();
        return row;
    }

    static ProtectedItem protectedFile(const QString& name) {
        const QString path = TestEnvironment::home() + "/work/" + name;
        TestEnvironment::writeFile(path, "content of " + name.toUtf8());
        return protect(path, kPassword);
    }

    // The button shows while the pointer is over the row.
    static void clickDuplicateButton(FinderRowView* row) {
        // An ASSERT here returns from this helper only, not from the calling test, which runs on
        // to its own wait for a sheet.
        hover(row, {10, 10});
        auto* button = row->findChild<ActionButton*>("duplicateButton");
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static void chooseDuplicateInMenu(FinderRowView* row) {
        // The menu is destroyed when the helper returns, so the action has to be triggered while
        // this pointer is in scope.
        std::unique_ptr<QMenu> menu(row->buildContextMenu());
        QAction* action = menuAction(menu.get(), "Duplicate as Encrypted Copy");
        ASSERT_NE(action, nullptr) << "no duplicate item in the menu";
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
    }
};

} // namespace

TEST_F(DuplicateRowTest, ButtonAndMenuItemMakeAnEncryptedCopy) {
    struct Case {
        const char* name;
        QString item;
        std::function<void(FinderRowView*)> choose;
        QString copy;
    };
    const std::vector<Case> cases = {
        {"button", "button.txt", clickDuplicateButton, "button Copy.txt"},
        {"menu", "menu.txt", chooseDuplicateInMenu, "menu Copy.txt"},
    };
    // The cases share one home folder and engine, so each uses its own file name. The copy's
    // suffix goes before the extension: button.txt becomes button Copy.txt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProtectedItem item = protectedFile(c.item);
        auto* row = makeRow(item);
        c.choose(row);
        auto& sheet = PasswordInputDialogManager::shared();
        ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
        sheet.confirm(kPassword);

        // Waiting for the entry alone is not enough: the engine must also be idle before the
        // results are checked.
        const QString copyPath = TestEnvironment::home() + "/work/" + c.copy;
        // Two key derivations and a seal: slow under a loaded sanitizer build.
        ASSERT_TRUE(eventually([&] { return entryAt(copyPath).has_value() && !engine().isProcessing(); }, 60000));
        EXPECT_TRUE(OstrevelManager::isPlaceholder(copyPath));
        EXPECT_EQ(storedPassword(entryAt(copyPath)->id), kPassword);
        EXPECT_FALSE(row->showingErrorSheet());
        EXPECT_TRUE(openSheets().isEmpty());
    }
}

TEST_F(DuplicateRowTest, EngineErrorsShowInTheRowsErrorSheet) {
    const ProtectedItem item = protectedFile("lost.txt");
    // The container goes only after protection has succeeded, so the entry still exists and the
    // failure arises when duplicating.
    QFile::remove(item.containerPath);
    auto* row = makeRow(item);

    chooseDuplicateInMenu(row);

    SheetDialog* error = waitForSheet("errorDialogSheet");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(row->showingErrorSheet());
    EXPECT_EQ(row->errorMessage(), "The container of \u201clost.txt\u201d is missing from Documents: "
                                   "\u201clost.txt.secured\u201d is no longer there.");
    // The failed attempt neither adds an entry nor drops the one whose container is gone.
    EXPECT_EQ(engine().protectedItems().size(), 1);
    press(error, "okButton");
    EXPECT_TRUE(eventually([&] { return !row->showingErrorSheet(); }));
}

// A declined master password or item password is no error: the row shows nothing and nothing is written.
TEST_F(DuplicateRowTest, DeclinedSheetsShowNothing) {
    const ProtectedItem item = protectedFile("quiet.txt");
    auto* row = makeRow(item);
    // Taken after protecting the file, so it reflects the settled folder. Hidden entries are
    // included so that a leftover dot file would also break the comparison at the end.
    const QStringList before = QDir(TestEnvironment::home() + "/work").entryList(QDir::AllEntries | QDir::Hidden);

    clickDuplicateButton(row);
    auto& sheet = PasswordInputDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    sheet.cancel();
    ASSERT_TRUE(eventually([] { return !engine().isProcessing(); }));

    // The master password is set only after the first half, so the first click leads to the item
    // password sheet and the second to the master password gate. Authentication is reset last,
    // right before that click.
    auto& masterPassword = MasterPasswordManager::shared();
    await(masterPassword.waitUntilReady());
    await(masterPassword.setMasterPassword(kMaster));
    masterPassword.resetAuthentication();
    clickDuplicateButton(row);
    auto& gate = MasterPasswordDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return gate.isPresented(); }));
    gate.cancel();
    // There is no event to poll for when nothing should happen, so the event loop runs briefly to
    // let a late error sheet appear.
    QTest::qWait(100);

    EXPECT_FALSE(row->showingErrorSheet());
    EXPECT_TRUE(openSheets().isEmpty());
    EXPECT_EQ(QDir(TestEnvironment::home() + "/work").entryList(QDir::AllEntries | QDir::Hidden), before);
    EXPECT_EQ(engine().protectedItems().size(), 1);
}
