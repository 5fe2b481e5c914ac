#include "DashboardWindowTest.h"
#include "engine/MasterPasswordManager.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/UbiquityContainer.h"
#include "presenters/ErrorDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "support/EngineFixture.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeFileDialogs.h"
#include "support/TestPasswords.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemDetailView.h"
#include "ui/dashboard/StatusRow.h"
#include "ui/design/Colors.h"
#include "ui/design/StatusViews.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/RemoveProtectionDialog.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>
#include <functional>

using namespace EngineFixture;

namespace {

class ItemDetailTest : public DashboardWindowTest {
protected:
    void show() { showDashboard(true); }

    // A real file protected under the item password.
    ProtectedItem protectedFile(const QString& name, const QByteArray& content = "content") {
        const QString path = TestEnvironment::home() + "/work/" + name;
        TestEnvironment::writeFile(path, content);
        return protect(path, kPassword);
    }

    ItemDetailView* openDetails(const ProtectedItem& item) {
        dashboard->showItemDetails(item.id);
        return qobject_cast<ItemDetailView*>(waitForSheet("itemDetailSheet"));
    }

    static QString rowValue(QWidget* sheet, const QString& name) {
        auto* row = sheet->findChild<StatusRow*>(name);
        return row ? row->value() : QString();
    }

    static QPushButton* button(QWidget* sheet, const QString& name) { return sheet->findChild<QPushButton*>(name); }

    // Answers the item's password sheet once it comes up.
    static void answerItemPassword(const std::optional<QString>& password) {
        auto& sheet = PasswordInputDialogManager::shared();
        ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
        if (password)
            sheet.confirm(*password);
        else
            sheet.cancel();
    }

    // No action of the item runs and the sheet, if up, shows the engine's settled entry.
    bool idle(const QString& id) const {
        return eventually([&] {
            auto* sheet = dashboard->itemDetailSheet();
            return !dashboard->isBusy(id) && (!sheet || !sheet->item().isProcessing);
        });
    }

    // The error sheet that came up over the detail sheet, and its message.
    static QString shownError() {
        SheetDialog* sheet = waitForSheet("errorDialog");
        return sheet ? labelText(sheet, "errorMessageLabel") : QString();
    }
};

} // namespace

TEST_F(ItemDetailTest, OpensFromTheRowMenuAndFromReturnWithTheItemsFacts) {
    const ProtectedItem item = protectedFile("Quarterly report.pdf");
    show();
    FinderRowView* row = dashboard->rowFor(item.id);
    ASSERT_NE(row, nullptr);

    // The menu's last entry, after a divider.
    std::unique_ptr<QMenu> menu(row->buildContextMenu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions.last()->text(), "Item Details");
    EXPECT_TRUE(actions.at(actions.size() - 2)->isSeparator());
    QSignalSpy changes(dashboard, &DashboardView::itemDetailsChanged);
    actions.last()->trigger();
    auto* sheet = qobject_cast<ItemDetailView*>(waitForSheet("itemDetailSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(dashboard->selectedItem().has_value());
    EXPECT_EQ(dashboard->selectedItem()->id, item.id);
    EXPECT_TRUE(dashboard->showingItemDetails());
    EXPECT_EQ(sheet->size(), QSize(ItemDetailView::sheetWidth, ItemDetailView::sheetHeight));
    EXPECT_EQ(labelText(sheet, "titleLabel"), "Item Details");
    EXPECT_EQ(labelText(sheet, "nameLabel"), "Quarterly report.pdf");
    // The path as the rows show theirs, from "~".
    EXPECT_EQ(labelText(sheet, "pathLabel"), "~/work/Quarterly report.pdf");
    auto* icon = sheet->findChild<SymbolView*>("itemIcon");
    EXPECT_EQ(icon->symbolName(), "doc.fill");
    EXPECT_EQ(icon->color(), StandardColors::orange());
    EXPECT_EQ(rowValue(sheet, "statusRow"), "Locked");
    EXPECT_EQ(rowValue(sheet, "typeRow"), "File");
    EXPECT_EQ(rowValue(sheet, "authenticationRow"), "Password");
    EXPECT_EQ(sheet->findChild<StatusRow*>("statusRow")->accessibleName(), "Status: Locked");
    EXPECT_EQ(button(sheet, "lockButton")->text(), "Unlock Item");
    // One name for the removal, as the row's button and the sheet it opens call it; no letter of it is a shortcut.
    EXPECT_EQ(button(sheet, "removeProtectionButton")->text(), "Remove Protection");
    EXPECT_TRUE(button(sheet, "removeProtectionButton")->shortcut().isEmpty());
    press(sheet, "removeProtectionButton");
    {
        SheetDialog* confirmation = waitForSheet("removeProtectionDialog");
        ASSERT_NE(confirmation, nullptr);
        auto* confirm = confirmation->findChild<QPushButton*>("removeButton");
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->text(), "Remove Protection");
        QTest::keyClick(confirmation, Qt::Key_Escape);
    }

    // "Done" closes it and lowers the flag.
    press(sheet, "doneButton");
    EXPECT_FALSE(dashboard->showingItemDetails());
    EXPECT_TRUE(openSheets().isEmpty());

    // Return on the focused row opens it as well; in selection mode it does not.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    row = dashboard->rowFor(item.id);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_NE(waitForSheet("itemDetailSheet"), nullptr);
    QTest::keyClick(SheetTest::openSheet("itemDetailSheet"), Qt::Key_Escape);
    EXPECT_FALSE(dashboard->showingItemDetails());
    EXPECT_EQ(changes.size(), 4);

    dashboard->toggleSelectionMode();
    QCoreApplication::processEvents();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    row = dashboard->rowFor(item.id);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::qWait(50);
    EXPECT_FALSE(dashboard->showingItemDetails());
}

TEST_F(ItemDetailTest, LockAndUnlockFollowTheEngineWithOneCallPerDoublePress) {
    const ProtectedItem item = protectedFile("ledger.txt", "ledger");
    show();
    ItemDetailView* sheet = openDetails(item);
    ASSERT_NE(sheet, nullptr);
    QSignalSpy prompts(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);

    // Two presses while the first unlock runs: one engine call, one prompt.
    QTest::mouseClick(button(sheet, "lockButton"), Qt::LeftButton);
    QTest::mouseClick(button(sheet, "lockButton"), Qt::LeftButton);
    answerItemPassword(kPassword);
    ASSERT_TRUE(eventually([&] { return entryAt(item.originalPath)->isMounted; }));
    ASSERT_TRUE(idle(item.id));
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.size(), 2); // up and down once
    EXPECT_EQ(TestEnvironment::readFile(item.originalPath), "ledger");
    EXPECT_EQ(rowValue(sheet, "statusRow"), "Unlocked");
    EXPECT_EQ(button(sheet, "lockButton")->text(), "Lock Item");
    EXPECT_EQ(sheet->findChild<SymbolView*>("itemIcon")->color(), StandardColors::green());
    EXPECT_TRUE(dashboard->showingItemDetails());

    // Its own lock: the button reads "Unlock Item" and the status "Locked".
    QTest::mouseClick(button(sheet, "lockButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !entryAt(item.originalPath)->isMounted; }));
    ASSERT_TRUE(idle(item.id));
    QCoreApplication::processEvents();
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    EXPECT_EQ(rowValue(sheet, "statusRow"), "Locked");
    EXPECT_EQ(button(sheet, "lockButton")->text(), "Unlock Item");

    // An unlock made elsewhere through the engine shows in the open sheet.
    EXPECT_EQ(run(engine().unlockItem(*entryAt(item.originalPath)), kPassword), "");
    ASSERT_TRUE(eventually([&] { return rowValue(sheet, "statusRow") == "Unlocked"; }));
    EXPECT_EQ(button(sheet, "lockButton")->text(), "Lock Item");
    EXPECT_FALSE(sheet->showingError());
    press(sheet, "doneButton");
}

TEST_F(ItemDetailTest, FailuresShowOverTheSheetAndACancelledGateDoesNothing) {
    const ProtectedItem item = protectedFile("vault.txt");
    show();
    ItemDetailView* sheet = openDetails(item);
    ASSERT_NE(sheet, nullptr);

    // Three wrong passwords: the engine's message over the sheet; OK returns to the sheet. (A cancelled item prompt
    // is no error for the engine: it ends the unlock quietly.)
    QTest::mouseClick(button(sheet, "lockButton"), Qt::LeftButton);
    for (int attempt = 0; attempt < 3; ++attempt)
        answerItemPassword(QStringLiteral("Wrong-pass-1"));
    EXPECT_EQ(shownError(), "Authentication failed. Please try again.");
    EXPECT_TRUE(sheet->showingError());
    EXPECT_EQ(sheet->errorMessage(), "Authentication failed. Please try again.");
    EXPECT_EQ(SheetHost::hostWindow(), sheet->errorSheet()); // the error is the frontmost sheet
    press(sheet->errorSheet(), "okButton");
    EXPECT_FALSE(sheet->showingError());
    EXPECT_EQ(openSheets(), QList<SheetDialog*>{sheet});
    ASSERT_TRUE(idle(item.id));
    EXPECT_FALSE(dashboard->showingError()); // the sheet's errors stay on the sheet
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));

    // With a master password, a cancelled gate: no prompt, no message, nothing changed.
    auto& master = MasterPasswordManager::shared();
    await(master.waitUntilReady());
    await(master.setMasterPassword(kMaster));
    master.resetAuthentication();
    QSignalSpy prompts(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);
    QTest::mouseClick(button(sheet, "lockButton"), Qt::LeftButton);
    press(waitForSheet("masterPasswordDialog"), "cancelButton");
    ASSERT_TRUE(idle(item.id));
    QTest::qWait(50);
    EXPECT_EQ(prompts.size(), 0);
    EXPECT_FALSE(sheet->showingError());
    EXPECT_TRUE(dashboard->showingItemDetails());
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    press(sheet, "doneButton");
}

TEST_F(ItemDetailTest, RemovalAsksFirstRestoresAndClosesOrStaysOpenOnFailure) {
    const ProtectedItem item = protectedFile("Bob's <b>notes %1.txt", "Bob's words");
    show();
    ItemDetailView* sheet = openDetails(item);
    ASSERT_NE(sheet, nullptr);

    // The row's own confirmation sheet, over this one, names the item exactly as it is; Cancel does nothing.
    QTest::mouseClick(button(sheet, "removeProtectionButton"), Qt::LeftButton);
    SheetDialog* confirmation = waitForSheet("removeProtectionDialog");
    ASSERT_NE(confirmation, nullptr);
    EXPECT_TRUE(sheet->showingRemoveConfirmation());
    EXPECT_EQ(confirmation->parentWidget(), sheet);
    EXPECT_EQ(confirmation->windowTitle(), "Remove Protection");
    EXPECT_EQ(labelText(confirmation, "titleLabel"), "Remove Protection");
    EXPECT_EQ(labelText(confirmation, "messageLabel"), RemoveProtectionDialog::message(item.originalName));
    EXPECT_TRUE(labelText(confirmation, "messageLabel").contains("\u2068Bob's <b>notes %1.txt\u2069"));
    press(confirmation, "cancelButton");
    EXPECT_FALSE(sheet->showingRemoveConfirmation());
    QTest::qWait(50);
    EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());

    // A failed removal leaves the sheet open behind its error.
    QTest::mouseClick(button(sheet, "removeProtectionButton"), Qt::LeftButton);
    press(waitForSheet("removeProtectionDialog"), "removeButton");
    for (int attempt = 0; attempt < 3; ++attempt)
        answerItemPassword(QStringLiteral("Wrong-pass-1"));
    EXPECT_EQ(shownError(), "Authentication failed. Please try again.");
    press(sheet->errorSheet(), "okButton");
    ASSERT_TRUE(idle(item.id));
    EXPECT_TRUE(dashboard->showingItemDetails());
    EXPECT_TRUE(entryAt(item.originalPath).has_value());

    // A confirmed removal restores the item and closes the sheet.
    QPointer<ItemDetailView> watched(sheet);
    QTest::mouseClick(button(sheet, "removeProtectionButton"), Qt::LeftButton);
    press(waitForSheet("removeProtectionDialog"), "removeButton");
    answerItemPassword(kPassword);
    ASSERT_TRUE(eventually([&] { return !entryAt(item.originalPath).has_value(); }));
    ASSERT_TRUE(eventually([&] { return !dashboard->showingItemDetails(); }));
    EXPECT_EQ(TestEnvironment::readFile(item.originalPath), "Bob's words");
    EXPECT_TRUE(!watched || watched->isDismissed());
    EXPECT_FALSE(dashboard->showingError());
}

TEST_F(ItemDetailTest, TheSheetClosesWhenItsItemLeavesTheList) {
    const ProtectedItem kept = protectedFile("kept.txt");
    const ProtectedItem leaving = protectedFile("leaving.txt", "leaving");
    show();
    ItemDetailView* sheet = openDetails(leaving);
    ASSERT_NE(sheet, nullptr);

    // Another item's change leaves it alone; its own removal elsewhere closes it.
    EXPECT_EQ(run(engine().unlockItem(kept), kPassword), "");
    QCoreApplication::processEvents();
    EXPECT_TRUE(dashboard->showingItemDetails());
    EXPECT_EQ(labelText(sheet, "nameLabel"), "leaving.txt");
    EXPECT_EQ(run(engine().removeProtection(leaving), kPassword), "");
    ASSERT_TRUE(eventually([&] { return !dashboard->showingItemDetails(); }));
    EXPECT_TRUE(openSheets().isEmpty());
    EXPECT_EQ(TestEnvironment::readFile(leaving.originalPath), "leaving");
}

// An item whose row says "Unavailable" (its container gone from Documents) says the same here, and why, and offers
// neither an unlock nor a restore that could only fail; a backup of it in the synced folder is offered as the way
// back, through Recover Files. Once the container is back, so are the actions.
TEST_F(ItemDetailTest, AnUnavailableItemSaysSoAndOffersOnlyWhatCanWork) {
    const ProtectedItem item = protectedFile("Projects.txt", "plans");
    const QString container = item.containerPath;
    const QString kept = TestEnvironment::scratch("kept") + "/container";
    ASSERT_TRUE(QFile::rename(container, kept));
    await(engine().refreshAvailability());
    ASSERT_TRUE(entryAt(item.originalPath)->isUnavailable);
    show();
    ASSERT_EQ(dashboard->rowFor(item.id)->findChild<StatusBadge*>("statusBadge")->text(), "Unavailable");

    struct Case {
        const char* what;
        bool backedUp;
    };
    for (const Case c : {Case{"no backup", false}, Case{"a synced-folder backup", true}}) {
        SCOPED_TRACE(c.what);
        if (c.backedUp) {
            const QString synced = TestEnvironment::scratch("Synced");
            UbiquityContainer::setFolder(synced);
            TestEnvironment::writeFile(synced + "/Documents/CobaltWrenBackups/" + item.id + ".backup", "sealed");
        }
        ItemDetailView* sheet = openDetails(item);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(rowValue(sheet, "statusRow"), "Unavailable");
        EXPECT_EQ(sheet->findChild<StatusRow*>("statusRow")->accessibleName(), "Status: Unavailable");
        // In the colour of the row's badge.
        EXPECT_EQ(sheet->findChild<StatusRow*>("statusRow")->color(),
                  StatusBadge::foregroundColor(StatusBadge::BadgeStyle::warning));
        for (const char* action : {"lockButton", "removeProtectionButton"})
            EXPECT_FALSE(button(sheet, action)->isVisibleTo(sheet)) << action;
        // Why, in the engine's own words, as its refusal says it.
        const QString why = OstrevelManager::unavailableText(*entryAt(item.originalPath),
                                                             OstrevelManager::Availability::containerMissing);
        const QString note = labelText(sheet, "unavailableNote");
        EXPECT_TRUE(note.startsWith(why)) << qPrintable(note);
        EXPECT_EQ(note.contains("A recovery backup of \u201cProjects.txt\u201d is in the synced folder"), c.backedUp)
            << qPrintable(note);
        auto* recover = button(sheet, "recoverFilesButton");
        EXPECT_EQ(recover->isVisibleTo(sheet), c.backedUp);
        // Nothing reaches the engine from here: no password is asked for.
        sheet->toggleLock();
        sheet->showRemoveConfirmation();
        QTest::qWait(50);
        EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
        EXPECT_EQ(openSheet("removeProtectionDialog"), nullptr);
        if (!c.backedUp) {
            press(sheet, "doneButton");
            continue;
        }
        // Recover Files: the sheet closes and the window's settings are asked for on Recover Files.
        QSignalSpy recoverFiles(dashboard, &DashboardView::recoverFilesRequested);
        press(sheet, "recoverFilesButton");
        EXPECT_EQ(recoverFiles.size(), 1);
        EXPECT_FALSE(dashboard->showingItemDetails());
    }

    // The container back: the item is as the disk has it, and so are its actions.
    ASSERT_TRUE(QFile::rename(kept, container));
    await(engine().refreshAvailability());
    ItemDetailView* sheet = openDetails(item);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(rowValue(sheet, "statusRow"), "Locked");
    EXPECT_TRUE(button(sheet, "lockButton")->isVisibleTo(sheet));
    EXPECT_TRUE(button(sheet, "removeProtectionButton")->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->findChild<QLabel*>("unavailableNote")->isVisibleTo(sheet));
    EXPECT_FALSE(button(sheet, "recoverFilesButton")->isVisibleTo(sheet));
    press(sheet, "doneButton");
}

// The note of an item out of reach says why and what to do next, in the words the row's refusal advises with (its
// Documents folder away: put it back), and every word of it shows: the sheet grows with its note, within the screen.
TEST_F(ItemDetailTest, TheNoteOfAnUnavailableItemSaysTheNextStepAndShowsWhole) {
    const ProtectedItem item = protectedFile("Projects.txt", "plans");
    show();
    const QString documents = PlatformPaths::documentsDirectory();
    struct Case {
        const char* what;
        std::function<void()> makeUnavailable;
        std::function<void()> undo;
        QString next;
    };
    const QString kept = TestEnvironment::scratch("kept") + "/container";
    const QString synced = TestEnvironment::scratch("Synced");
    const std::vector<Case> cases = {
        {"its Documents folder away", [&] { ASSERT_TRUE(QDir().rename(documents, documents + "-away")); },
         [&] { ASSERT_TRUE(QDir().rename(documents + "-away", documents)); },
         ErrorDialogManager::adviceFor(ErrorKind::folder)},
        {"its container gone, a backup in the synced folder",
         [&] {
             ASSERT_TRUE(QFile::rename(item.containerPath, kept));
             UbiquityContainer::setFolder(synced);
             TestEnvironment::writeFile(synced + "/Documents/CobaltWrenBackups/" + item.id + ".backup", "sealed");
         },
         [&] { ASSERT_TRUE(QFile::rename(kept, item.containerPath)); },
         "with your master password, into a folder you "
         "choose."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.makeUnavailable();
        await(engine().refreshAvailability());
        ItemDetailView* sheet = openDetails(item);
        ASSERT_NE(sheet, nullptr);
        auto* note = sheet->findChild<QLabel*>("unavailableNote");
        ASSERT_NE(note, nullptr);
        ASSERT_TRUE(note->isVisibleTo(sheet));
        EXPECT_TRUE(note->text().endsWith(c.next)) << qPrintable(note->text());
        // Laid out whole: as high as its words need at its width, inside the sheet, the sheet inside the screen.
        EXPECT_GE(note->height(), note->heightForWidth(note->width())) << qPrintable(note->text());
        EXPECT_LE(note->mapTo(sheet, QPoint(0, note->height())).y(), sheet->height());
        EXPECT_LE(sheet->height(), sheet->availableSheetHeight());
        EXPECT_EQ(sheet->width(), ItemDetailView::sheetWidth);
        press(sheet, "doneButton");
        c.undo();
        await(engine().refreshAvailability());
    }
}
