/*
 * Drives dashboard rows and their sheets with hovering, clicks, keys and menu actions, then checks
 * what is shown and which callbacks ran. Row tests take an item, usually from sample(), and pass
 * it to makeRow(), which puts the row in the window and connects it to the fixture's Calls
 * counters; controls are then found by object name. The dialog managers are shared by the whole
 * process, so a test closes the dialogs it opens there before it ends. Tests that wait for a timed
 * notice install a RecordingClock before building the row. Only the Trash test works on items
 * protected by the engine.
 */
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "support/EngineFixture.h"
#include "support/FakeDesktopServices.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/ActionButton.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/RowSheets.h"
#include "ui/design/StatusViews.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>

using namespace EngineFixture;

namespace {

// Makes an item that exists in memory only: nothing is written at its path and the engine does not
// know it. A test that needs a file there writes it itself. The fresh id keeps two samples of the
// same name apart.
ProtectedItem sample(const QString& name, bool mounted = false, bool touchID = false, bool folder = false) {
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = name;
    item.originalPath = TestEnvironment::home() + "/work/" + name;
    item.isMounted = mounted;
    item.useTouchID = touchID;
    item.isFolder = folder;
    return item;
}

// Counts every callback the dashboard would receive.
struct Calls {
    int toggle = 0, remove = 0, reveal = 0, shred = 0, select = 0;
    // The objects handed over with the last remove and shred.
    std::optional<PathObjects> removeShown, shredShown;

    // The callbacks capture this, so the Calls object has to stay in place and outlive the row's
    // use of them. Without withShred, onShred stays empty, and the row then offers no shred
    // control.
    FinderRowView::Actions actions(bool withShred = true) {
        FinderRowView::Actions a;
        a.onToggleLock = [this] { ++toggle; };
        a.onRemove = [this](std::optional<PathObjects> shown) {
            // Counted even when no objects come along, so a test has to check the count and the
            // optional separately.
            ++remove;
            removeShown = std::move(shown);
        };
        a.onRevealInFinder = [this] { ++reveal; };
        if (withShred)
            a.onShred = [this](std::optional<PathObjects> shown) {
                ++shred;
                shredShown = std::move(shown);
            };
        a.onSelectionToggle = [this] { ++select; };
        return a;
    }
};

// Remembers the nominal durations asked for, and runs them a thousand times faster.
class RecordingClock : public FastClock {
public:
    // Mutable because duration() is const. It holds the unscaled times: a notice meant for 2000 ms
    // is listed as 2000 although the test waits about 2 ms for it.
    mutable QList<std::chrono::milliseconds> asked;
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override {
        asked << nominal;
        return FastClock::duration(nominal);
    }
};

class RowTest : public WindowTest {
protected:
    FinderRowView* makeRow(const ProtectedItem& item, bool withShred = true, bool selectionMode = false,
                           bool selected = false) {
        auto* row = new FinderRowView(item, calls.actions(withShred), selectionMode, selected);
        // The window takes ownership of the row and drops the one it held before, so a pointer
        // from an earlier makeRow() must not be used after this.
        window.setCentralWidget(row);
        window.show();
        row->show();
        return row;
    }

    static QStringList menuTexts(QMenu* menu) {
        QStringList texts;
        // Dividers are written as "---", so comparing the list also checks where they stand.
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return texts;
    }

    // Lists the buttons whether visible or not, so a missing name means the button does not exist,
    // not that it is hidden.
    static QStringList buttonNames(FinderRowView* row) {
        QStringList names;
        for (auto* button : row->findChildren<ActionButton*>())
            names << button->objectName();
        return names;
    }

    Calls calls;
};

} // namespace

TEST(RowText, KindIconTable) {
    struct Case {
        QString name;
        bool folder;
        QString icon;
    };
    // The extension is compared without regard to case, and a folder gets its own icon whatever
    // its name. "image" within the name is enough for the photo icon, as in "my-image-list.csv",
    // while "photo.jpeg" has neither that word nor a listed extension and gets the plain document.
    const std::vector<Case> cases = {
        {"notes.TXT", false, "doc.text.fill"}, {"letter.rtf", false, "doc.text.fill"},
        {"scan.PDF", false, "doc.fill"},       {"my-image-list.csv", false, "photo.fill"},
        {"holiday.jpg", false, "photo.fill"},  {"shot.png", false, "photo.fill"},
        {"photo.jpeg", false, "doc.fill"},     {"anim.gif", false, "doc.fill"},
        {"archive", false, "doc.fill"},        {"notes.txt", true, "folder.fill"},
        {"image-folder", true, "folder.fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(FinderRowView::iconName(sample(c.name, false, false, c.folder)), c.icon);
    }
}

TEST(RowText, ShortenedPathTable) {
    struct Case {
        QString path;
        QString home;
        QString shown;
    };
    // What is shown is the folder that holds the item, with the home folder as "~". The first long
    // path still has 43 characters as "~/Documents/Projects/Reports/Quarterly/2024", more than the
    // 40 allowed, so only its last two parts stay behind the ellipsis. A slash at the end of the
    // home path makes no difference.
    const std::vector<Case> cases = {
        {"/home/alice/notes.txt", "/home/alice", "~"},
        {"/home/alice/Documents/a.txt", "/home/alice/", "~/Documents"},
        // The home folder counts only as a whole path component.
        {"/home/alice/Documents/a.txt", "/home/al", "/home/alice/Documents"},
        {"/srv/home/alice/x/a.txt", "/home/alice", "/srv/home/alice/x"},
        {"/top.txt", "/home/alice", "/"},
        {"/home/alice/Documents/Projects/Reports/Quarterly/2024/q.pdf", "/home/alice", "~/…/Quarterly/2024"},
        {"/Volumes/Archive/Projects/Alpha/Deliverables/Final/f.doc", "/home/alice", "/…/Deliverables/Final"},
        // Exactly 40 characters: whole. 41 with four parts: shortened.
        {"/aaaaaaaaa/bbbbbbbbb/ccccccccc/ddddddddd/f", "/home/alice", "/aaaaaaaaa/bbbbbbbbb/ccccccccc/ddddddddd"},
        {"/aaaaaaaaa/bbbbbbbbb/ccccccccc/dddddddddd/f", "/home/alice", "/…/ccccccccc/dddddddddd"},
        // Long, but fewer than four parts.
        {"/Volumes/An Extremely Long External Volume Name Here/f", "/home/alice",
         "/Volumes/An Extremely Long External Volume Name Here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(FinderRowView::shortenedPath(c.path, c.home), c.shown);
    }
}

TEST_F(RowTest, HoverShowsTheActionsForTheItemsState) {
    struct Case {
        bool mounted, touchID;
        QString icon, help, badge;
    };
    // A locked item's icon tells how it will be unlocked, by touch or by key. An unlocked item
    // shows the lock even with touch turned on, because locking is the action on offer.
    const std::vector<Case> cases = {
        {false, true, "touchid", "Unlock Item", "Locked"},
        {false, false, "key.fill", "Unlock Item", "Locked"},
        {true, true, "lock.fill", "Lock Item", "Unlocked"},
    };
    for (const auto& c : cases) {
        auto* row = makeRow(sample("f.txt", c.mounted, c.touchID));
        auto* buttons = row->findChild<QWidget*>("actionButtons");
        EXPECT_FALSE(buttons->isVisible());
        hover(row, {10, 10});
        EXPECT_TRUE(row->isHovered());
        EXPECT_TRUE(buttons->isVisible());
        auto* toggle = row->findChild<ActionButton*>("toggleLockButton");
        EXPECT_EQ(toggle->icon(), c.icon);
        EXPECT_EQ(toggle->helpText(), c.help);
        EXPECT_EQ(row->findChild<StatusBadge*>("statusBadge")->text(), c.badge);
        // The whole list in its order, so a button added, dropped or moved has to be entered here
        // too.
        EXPECT_EQ(buttonNames(row), QStringList({"toggleLockButton", "revealButton", "copyPathButton",
                                                 "duplicateButton", "removeButton", "shredButton"}));
        QTest::mouseClick(toggle, Qt::LeftButton);
        // Sent straight to the row and handled before sendEvent() returns, so the buttons can be
        // checked on the next line without waiting.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
        EXPECT_FALSE(buttons->isVisible());
    }
    // One click in each of the three cases; the rows differ but report to the same counters.
    EXPECT_EQ(calls.toggle, 3);
}

TEST_F(RowTest, ProcessingShowsASpinnerAndNoActions) {
    ProtectedItem item = sample("busy.txt");
    item.isProcessing = true;
    auto* row = makeRow(item);
    // Hovering a busy row must not bring up its actions, while the status badge stays.
    hover(row, {10, 10});
    EXPECT_TRUE(row->findChild<QWidget*>("busyIndicator")->isVisible());
    EXPECT_FALSE(row->findChild<QWidget*>("actionButtons")->isVisible());
    EXPECT_TRUE(row->findChild<StatusBadge*>("statusBadge")->isVisible());
    item.isProcessing = false;
    // No second hover is sent: the row remembers that the pointer is over it, so the actions
    // appear as soon as processing ends.
    row->update(item, false, false);
    EXPECT_FALSE(row->findChild<QWidget*>("busyIndicator")->isVisible());
    EXPECT_TRUE(row->findChild<QWidget*>("actionButtons")->isVisible());
}

// The list reuses a row scrolled out of view for another item: it shows that item, calls that item's callbacks, and
// none of the former item's hover or notice is left; the shred controls follow the new callbacks.
TEST_F(RowTest, ARecycledRowStartsAfresh) {
    RecordingClock clock;
    // Declared after clock and therefore destroyed before it, so the clock it refers to is still
    // alive when it goes.
    ScopedClock scoped(clock);
    auto* row = makeRow(sample("first.txt", true));
    hover(row, {10, 10});
    // Hover alone does not tie the row to its item, so a row under the pointer may still be
    // reused.
    EXPECT_FALSE(row->holdsState());
    // An open context menu acts on this item: the row stays with it until the menu closes.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10), row->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(row, &menuEvent);
    auto* menu = row->findChild<QMenu*>("rowContextMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(row->holdsState());
    menu->close();
    // The release may come only once the event loop has run, hence the wait instead of a direct
    // check.
    EXPECT_TRUE(eventually([&] { return !row->holdsState(); }));
    row->copyPathToClipboard();
    EXPECT_TRUE(row->holdsState()); // the notice stays with its item
    EXPECT_TRUE(eventually([&] { return !row->holdsState(); }));

    // A second set of counters shows whose callbacks the row calls after the rebind.
    Calls other;
    const ProtectedItem next = sample("second.pdf", false, true);
    row->rebind(next, other.actions(false), false, false);
    EXPECT_FALSE(row->isHovered());
    EXPECT_FALSE(row->findChild<QWidget*>("actionButtons")->isVisible());
    EXPECT_EQ(row->accessibleName(), "second.pdf, locked");
    EXPECT_EQ(row->findChild<StatusBadge*>("statusBadge")->text(), "Locked");
    // The lookup finds hidden children as well, so the button has to be gone from the row by the
    // time rebind() returns; hiding it is not enough.
    EXPECT_EQ(row->findChild<ActionButton*>("shredButton"), nullptr);
    // The rebind cleared the hover, so the row has to be hovered again before its buttons can be
    // clicked.
    hover(row, {10, 10});
    EXPECT_EQ(row->findChild<ActionButton*>("toggleLockButton")->icon(), "touchid");
    QTest::mouseClick(row->findChild<ActionButton*>("toggleLockButton"), Qt::LeftButton);
    EXPECT_EQ(other.toggle, 1);
    EXPECT_EQ(calls.toggle, 0);

    // Brings the shred button back in last place. It also connects the row to the fixture's
    // counters again, as other is destroyed at the end of this test, before the fixture.
    row->rebind(sample("third.txt"), calls.actions(true), false, false);
    hover(row, {10, 10});
    EXPECT_EQ(buttonNames(row).last(), "shredButton");
}

// Shredding can be reached in two ways that differ in who asks: the menu action calls onShred at
// once with no objects, while the hover button opens the row's own sheet and passes on the objects
// recorded there. The count goes from 1 after the menu, through a cancel that leaves it, to 2
// after the confirmed sheet.
TEST_F(RowTest, ContextMenuAndShredControls) {
    auto* row = makeRow(sample("m.txt", true));
    // The menu belongs to the caller here, and its actions can be triggered without opening it.
    std::unique_ptr<QMenu> menu(row->buildContextMenu());
    EXPECT_EQ(menuTexts(menu.get()),
              QStringList({"Show in File Manager", "Copy Path", "Duplicate as Encrypted Copy", "---", "Lock Item",
                           "Remove Protection", "---", "🗑️ Secure Shred"}));
    menuAction(menu.get(), "Lock Item")->trigger();
    EXPECT_EQ(calls.toggle, 1);
    // The menu's shred goes straight to the dashboard, without the row's sheet.
    menuAction(menu.get(), "🗑️ Secure Shred")->trigger();
    EXPECT_EQ(calls.shred, 1);
    EXPECT_FALSE(calls.shredShown); // the dashboard's sheet is the first the user sees
    EXPECT_TRUE(openSheets().isEmpty());

    // The hover button asks first; Cancel leaves the shred uncalled, Secure Shred calls it. One name for the act: the
    // window, its heading and its button all say "Secure Shred", as the row's button and menu do.
    hover(row, {10, 10});
    QTest::mouseClick(row->findChild<ActionButton*>("shredButton"), Qt::LeftButton);
    SheetDialog* sheet = waitForSheet("deleteConfirmationSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), "Secure Shred");
    EXPECT_EQ(labelText(sheet, "titleLabel"), "Secure Shred \"\u2068m.txt\u2069\"?");
    EXPECT_EQ(sheet->findChild<QPushButton*>("secureDeleteButton")->text(), "Secure Shred");
    EXPECT_EQ(sheet->width(), DeleteConfirmationSheet::sheetWidth);
    EXPECT_TRUE(row->showingDeleteConfirmation());
    press(sheet, "cancelButton");
    EXPECT_FALSE(row->showingDeleteConfirmation());
    // Still the one call made from the menu.
    EXPECT_EQ(calls.shred, 1);
    QTest::mouseClick(row->findChild<ActionButton*>("shredButton"), Qt::LeftButton);
    press(waitForSheet("deleteConfirmationSheet"), "secureDeleteButton");
    EXPECT_EQ(calls.shred, 2);
    // The objects its path named as the row's sheet opened go with the shred.
    ASSERT_TRUE(calls.shredShown);
    EXPECT_EQ(calls.shredShown->path(), row->item().originalPath);
    // Waits until the closed sheet is gone, so that the next waitForSheet() cannot pick up the old
    // one under the same name.
    EXPECT_TRUE(eventually([&] { return openSheets().isEmpty(); }));
    // The sheet opens with the keyboard on Cancel: Return there cancels.
    QTest::mouseClick(row->findChild<ActionButton*>("shredButton"), Qt::LeftButton);
    sheet = waitForSheet("deleteConfirmationSheet");
    ASSERT_NE(sheet, nullptr);
    // A widget has keyboard focus only in the active window, so the sheet is activated and waited
    // for before focusWidget() is read.
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "cancelButton");
    // The key goes to whichever widget has the focus, not to a button picked by name, so this
    // tests the sheet's opening focus as well.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(row->showingDeleteConfirmation());
    EXPECT_EQ(calls.shred, 2);
    EXPECT_TRUE(eventually([&] { return openSheets().isEmpty(); }));

    // Without a shred action: no sixth button, no divider and no shred item.
    auto* plain = makeRow(sample("p.txt"), false);
    // Hovered so that the row is in the state in which it would offer its buttons.
    hover(plain, {10, 10});
    EXPECT_EQ(plain->findChild<ActionButton*>("shredButton"), nullptr);
    std::unique_ptr<QMenu> plainMenu(plain->buildContextMenu());
    EXPECT_EQ(menuTexts(plainMenu.get()),
              QStringList({"Show in File Manager", "Copy Path", "Duplicate as Encrypted Copy", "---", "Unlock Item",
                           "Remove Protection"}));
}

// Unlike shredding, removing asks first from both the button and the menu, and both use the same
// shared dialog. onRemove runs only after the confirmation, with the objects found at the item's
// path.
TEST_F(RowTest, RemoveAsksFirst) {
    auto* row = makeRow(sample("r.txt"));
    hover(row, {10, 10});
    QTest::mouseClick(row->findChild<ActionButton*>("removeButton"), Qt::LeftButton);
    press(waitForSheet("removeProtectionDialog"), "cancelButton");
    EXPECT_FALSE(row->showingRemoveConfirmation());
    EXPECT_EQ(calls.remove, 0);

    std::unique_ptr<QMenu> menu(row->buildContextMenu());
    menuAction(menu.get(), "Remove Protection")->trigger();
    EXPECT_TRUE(row->showingRemoveConfirmation());
    // The manager is shared between rows, so the name shows that the question is about this one.
    EXPECT_EQ(RemoveProtectionDialogManager::shared().itemName(), "r.txt");
    press(waitForSheet("removeProtectionDialog"), "removeButton");
    EXPECT_FALSE(row->showingRemoveConfirmation());
    EXPECT_EQ(calls.remove, 1);
    ASSERT_TRUE(calls.removeShown);
    EXPECT_EQ(calls.removeShown->path(), row->item().originalPath);
}

TEST_F(RowTest, ClicksDependOnSelectionMode) {
    auto* row = makeRow(sample("c.txt"));
    // Outside selection mode a single click does nothing and a double click reveals the item. In
    // selection mode a click toggles the selection, and a double click no longer reveals.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, 30));
    EXPECT_EQ(calls.select, 0);
    QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(200, 30));
    EXPECT_EQ(calls.reveal, 1);
    EXPECT_FALSE(row->findChild<QWidget*>("selectionCheckbox")->isVisible());

    // Changes the mode of the existing row without building a new one; the checkbox found next is
    // used again after the later update.
    row->update(row->item(), true, false);
    auto* checkbox = row->findChild<QAbstractButton*>("selectionCheckbox");
    EXPECT_TRUE(checkbox->isVisible());
    EXPECT_FALSE(checkbox->isChecked());
    // Named by its item, ticked or not: a reader going down the rows hears which one each box selects.
    EXPECT_EQ(checkbox->accessibleName(), "Select c.txt");
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, 30));
    EXPECT_EQ(calls.select, 1);
    // The checkbox takes its own click: one toggle, not two.
    QTest::mouseClick(checkbox, Qt::LeftButton);
    EXPECT_EQ(calls.select, 2);
    QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(200, 30));
    // The one reveal from before selection mode; the double click just sent added none.
    EXPECT_EQ(calls.reveal, 1);
    // The test's callback only counts and selects nothing, so the selected state has to be passed
    // in, as the dashboard would do.
    row->update(row->item(), true, true);
    EXPECT_TRUE(checkbox->isChecked());
    EXPECT_EQ(checkbox->accessibleName(), "Select c.txt");
}

TEST_F(RowTest, CopyPathPutsTheWholePathOnTheClipboardAndShowsTheNotice) {
    RecordingClock clock;
    ScopedClock scoped(clock);
    ProtectedItem item = sample("deep.txt");
    // Deep enough for the row to show a shortened path, so the clipboard check proves that the
    // full path is copied, not the displayed text.
    item.originalPath = TestEnvironment::home() + "/Documents/Projects/Reports/Quarterly/2024/deep.txt";
    auto* row = makeRow(item);
    std::unique_ptr<QMenu> menu(row->buildContextMenu());
    menuAction(menu.get(), "Copy Path")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), item.originalPath);
    EXPECT_TRUE(row->showingCopySuccess());
    EXPECT_TRUE(row->findChild<QWidget*>("copyNotice")->isVisible());
    // The notice is meant to stay for two seconds. The list is searched, not compared, because
    // other durations may have been asked for too.
    EXPECT_TRUE(clock.asked.contains(std::chrono::milliseconds(2000)));
    EXPECT_TRUE(eventually([&] { return !row->showingCopySuccess(); }));
    EXPECT_FALSE(row->findChild<QWidget*>("copyNotice")->isVisible());
}

TEST_F(RowTest, RevealSelectsTheItemOrOpensItsFolder) {
    // Installed before the first reveal, so the requests are recorded in the fake, where the test
    // reads them.
    auto desktop = FakeDesktopServices::install();
    const ProtectedItem unlocked = sample("open.txt", true);
    TestEnvironment::writeFile(unlocked.originalPath, "x");
    makeRow(unlocked)->revealInFinder();
    const ProtectedItem locked = sample("locked.txt");
    TestEnvironment::writeFile(locked.originalPath, "placeholder");
    makeRow(locked)->revealInFinder();
    // No file is written for this one. With nothing to select, the row falls back to opening the
    // folder that would hold it.
    const ProtectedItem gone = sample("gone.txt");
    makeRow(gone)->revealInFinder();
    // The placeholder of a locked item counts as present, so it is selected just like an unlocked
    // file.
    EXPECT_EQ(desktop->revealed, QStringList({unlocked.originalPath, locked.originalPath}));
    EXPECT_EQ(desktop->openedFolders, QStringList({TestEnvironment::home() + "/work"}));
}

TEST_F(RowTest, TroubleshootingAdviceHasOnlyAnOKButton) {
    auto* row = makeRow(sample("e.txt"));
    row->showTroubleshootingInfo();
    // The advice goes through the shared confirmation manager, so its title, text and buttons are
    // read there, not from the sheet.
    auto& confirmation = ConfirmationDialogManager::shared();
    SheetDialog* sheet = waitForSheet("confirmationDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(confirmation.title(), "Troubleshooting Permission Issues");
    // Only the opening and the end are fixed here; the numbered steps between them can change
    // without breaking the test.
    EXPECT_TRUE(confirmation.message().startsWith(
        "If you're getting permission errors when trying to remove protection:\n\n1. Make sure"));
    EXPECT_TRUE(confirmation.message().endsWith(
        "properly mounted\n\nThe app needs write access to restore your original file to its location."));
    EXPECT_FALSE(confirmation.showCancelButton());
    EXPECT_EQ(confirmation.confirmTitle(), "OK");
    // Also leaves the shared manager free for the next test.
    press(sheet, "confirmButton");
    EXPECT_FALSE(confirmation.isPresented());
}

TEST(RowSheets, PermissionTestIsCaseSensitive) {
    struct Case {
        QString message;
        bool permission;
    };
    // Lower-case "permission" or "access" makes a message a permission problem. "Permission
    // denied" has only the capitalised word and does not count, whereas "File access not granted
    // for x" does.
    const std::vector<Case> cases = {
        {"Permission denied", false},
        {"Access denied", false},
        {"no permission to write", true},
        {"File access not granted for x", true},
        {"", false},
        {"The selected file or folder could not be found.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(ErrorDialogSheet::showsPermissionProblem(c.message), c.permission);
        ErrorDialogSheet sheet(
            c.message, [] {}, [] {});
        // Without a permission problem the tip and the button are not created at all; a hidden
        // widget would still be found here.
        EXPECT_EQ(sheet.findChild<QWidget*>("tipLabel") != nullptr, c.permission);
        EXPECT_EQ(sheet.findChild<QWidget*>("showTroubleshootingButton") != nullptr, c.permission);
    }
}

TEST_F(WindowTest, ErrorSheetClosesBeforeItCallsBack) {
    window.show();
    QStringList order;
    // Declared apart from its assignment because the OK callback reads it by reference when it
    // runs. QPointer turns null if the sheet is deleted, which the callback counts as closed.
    QPointer<ErrorDialogSheet> sheet;
    sheet = new ErrorDialogSheet(
        "no access to the folder",
        [&] { order << (sheet && !sheet->isDismissed() ? "ok while open" : "ok after close"); },
        [&] { order << "troubleshoot"; });
    SheetHost::present(sheet);
    press(sheet, "showTroubleshootingButton");
    // Asking for troubleshooting leaves the error sheet open, so OK can still be pressed
    // afterwards.
    EXPECT_FALSE(sheet->isDismissed());
    press(sheet, "okButton");
    // A callback that opens another sheet would otherwise do so while this one is still up.
    EXPECT_EQ(order, QStringList({"troubleshoot", "ok after close"}));
    EXPECT_TRUE(!sheet || sheet->isDismissed());

    // A long name wraps: the delete sheet keeps its width and grows.
    QPointer<DeleteConfirmationSheet> shortSheet = new DeleteConfirmationSheet(
        "a", [] {}, [] {});
    SheetHost::present(shortSheet);
    const int shortHeight = shortSheet->height();
    // 120 letters without a space followed by ordinary words: neither part may widen the sheet, so
    // the extra text has to go into its height.
    QPointer<DeleteConfirmationSheet> longSheet = new DeleteConfirmationSheet(
        QString(120, 'n') + " with words to wrap over several lines", [] {}, [] {});
    SheetHost::present(longSheet);
    EXPECT_EQ(longSheet->width(), DeleteConfirmationSheet::sheetWidth);
    EXPECT_GT(longSheet->height(), shortHeight);
    // Esc is Cancel.
    int cancelled = 0;
    QPointer<DeleteConfirmationSheet> escaped = new DeleteConfirmationSheet(
        "e", [] {}, [&] { ++cancelled; });
    SheetHost::present(escaped);
    escaped->reject();
    // Exactly one call: closing the sheet must not report the cancel a second time.
    EXPECT_EQ(cancelled, 1);
}

TEST(ActionButtonTest, PressShrinksUntilReleaseWherever) {
    int clicked = 0;
    ActionButton button("key.fill", Qt::blue, "Unlock Item", [&] { ++clicked; });
    button.show();
    EXPECT_EQ(button.size(), QSize(44, 44));
    EXPECT_EQ(button.toolTip(), "Unlock Item");
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(22, 22));
    // Read right after the press with no event loop run between, so the scale has to change at
    // once and not through an animation.
    EXPECT_EQ(button.labelScale(), 0.95);
    QTest::mouseMove(&button, QPoint(300, 300));
    // Dragging off the button keeps it pressed; only the release restores its size, and a release
    // outside does not count as a click.
    EXPECT_EQ(button.labelScale(), 0.95);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(button.labelScale(), 1.0);
    EXPECT_EQ(clicked, 0);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(22, 22));
    EXPECT_EQ(clicked, 1);
    // The corners are outside the round hit area.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    // The point (1, 1) is about 29.7 pixels from the centre at (22, 22), beyond the 22 pixel
    // radius of a circle filling the button, so the count stays at 1.
    EXPECT_EQ(clicked, 1);
}

// The move to the Trash on real items: an unlocked file goes as it is; a locked one is restored first. Either way
// the content ends in the Trash and the item leaves the list.
TEST_F(RowTest, MoveToTrashKeepsTheContentReachable) {
    // The home Trash of the freedesktop layout keeps the trashed files themselves in this folder,
    // under the user's data directory.
    const QString trashFiles = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    const QString unlockedPath = TestEnvironment::home() + "/work/open.txt";
    TestEnvironment::writeFile(unlockedPath, "open content");
    ProtectedItem unlocked = protect(unlockedPath, kPassword);
    ASSERT_EQ(run(engine().unlockItem(unlocked), kPassword), "");
    // The copy returned by protect() dates from before the unlock and still describes a locked
    // item; the row has to be built from the current entry.
    unlocked = *entryAt(unlockedPath);
    makeRow(unlocked)->moveToTrash();
    // The entry leaves the list some time after moveToTrash() returns, so this has to wait; the
    // file checks below rely on it.
    EXPECT_TRUE(eventually([&] { return !entryAt(unlockedPath).has_value(); }));
    EXPECT_FALSE(QFileInfo::exists(unlockedPath));
    EXPECT_EQ(TestEnvironment::readFile(trashFiles + "/open.txt"), "open content");
    EXPECT_TRUE(QFileInfo::exists(unlocked.containerPath)); // the engine is not asked

    const QString lockedPath = TestEnvironment::home() + "/work/locked.txt";
    TestEnvironment::writeFile(lockedPath, "locked content");
    const ProtectedItem locked = protect(lockedPath, kPassword);
    auto* row = makeRow(locked);
    row->moveToTrash();
    auto& sheet = PasswordInputDialogManager::shared();
    // Restoring a locked file needs its password, so the move pauses at the shared password dialog
    // until the test answers it.
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    sheet.confirm(kPassword);
    // Waits for both ends of the work, the entry dropped and the restored file moved away, because
    // either could come first.
    EXPECT_TRUE(eventually([&] { return !entryAt(lockedPath).has_value() && !QFileInfo::exists(lockedPath); }));
    EXPECT_EQ(TestEnvironment::readFile(trashFiles + "/locked.txt"), "locked content");
    EXPECT_FALSE(row->showingErrorSheet());

    // A cancelled password leaves the item protected and says it could not be found (nothing came back).
    const QString keptPath = TestEnvironment::home() + "/work/kept.txt";
    TestEnvironment::writeFile(keptPath, "kept");
    const ProtectedItem kept = protect(keptPath, kPassword);
    auto* keptRow = makeRow(kept);
    keptRow->moveToTrash();
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    sheet.cancel();
    SheetDialog* error = waitForSheet("errorDialogSheet");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(keptRow->errorMessage(),
              "The file '\u2068kept.txt\u2069' could not be found. It may have been moved or deleted.");
    // The placeholder is still in its place and the entry still listed, so a cancelled move has
    // changed nothing.
    EXPECT_TRUE(OstrevelManager::isPlaceholder(keptPath));
    EXPECT_TRUE(entryAt(keptPath).has_value());
    press(error, "okButton");
}

TEST_F(RowTest, LongNameAndPathGiveWayWithTheWholeTextInTheirTooltips) {
    const QString name =
        QStringLiteral("Quarterly revenue reconciliation for the Northwind account, final v3 signed.docx");
    // Guards the test's own data: a shorter name might fit the narrow window, and nothing would be
    // cut.
    ASSERT_EQ(name.size(), 80);
    ProtectedItem item = sample(name);
    item.originalPath = TestEnvironment::home() +
                        "/Clients/Northwind/Contracts and Agreements for Northwind Traders/Signed Copies Archive "
                        "2019-2024/" +
                        name;
    // The middle folders are already replaced, but the two kept parts are still long, so in a
    // narrow window the label has to cut this text a second time.
    const QString parent = "~/…/Contracts and Agreements for Northwind Traders/Signed Copies Archive 2019-2024";
    auto* row = makeRow(item);
    auto* nameLabel = row->findChild<QLabel*>("nameLabel");
    auto* pathLabel = row->findChild<QLabel*>("pathLabel");
    ASSERT_NE(nameLabel, nullptr);
    ASSERT_NE(pathLabel, nullptr);

    // Narrow, and hovered: the action buttons take their room.
    hover(row, {10, 10});
    // Little more than the smallest size the window allows, so both texts have to be cut while the
    // row can still be laid out.
    window.resize(window.minimumSizeHint().width() + 160, 300);
    QApplication::processEvents();
    // The name gives way in its middle: its start and its type stay.
    const QString shownName = nameLabel->text();
    const qsizetype cut = shownName.indexOf("…");
    // Without an ellipsis past the first character, the comparisons of the two halves below would
    // mean nothing.
    ASSERT_GT(cut, 0) << qPrintable(shownName) << " " << nameLabel->width();
    EXPECT_TRUE(name.startsWith(shownName.left(cut))) << qPrintable(shownName);
    EXPECT_TRUE(name.endsWith(shownName.mid(cut + 1))) << qPrintable(shownName);
    EXPECT_TRUE(shownName.endsWith(".docx")) << qPrintable(shownName);
    EXPECT_EQ(nameLabel->toolTip(), name);
    EXPECT_EQ(nameLabel->accessibleName(), name);
    const QString shownPath = pathLabel->text();
    // Searched from the end because the shortened path has an ellipsis of its own at index 2; one
    // beyond index 3 can only come from the label's cut.
    const qsizetype dots = shownPath.lastIndexOf("…");
    EXPECT_GT(dots, 3) << qPrintable(shownPath); // past the shortened path's own "~/…/"
    EXPECT_TRUE(shownPath.startsWith("~/…/")) << qPrintable(shownPath);
    // The text after the cut has to be the true end of the path, so the innermost folder stays
    // readable.
    EXPECT_TRUE(parent.endsWith(shownPath.mid(dots + 1))) << qPrintable(shownPath);
    EXPECT_EQ(pathLabel->toolTip(), parent);
    // Whole glyphs only, clear of the trailing group.
    for (QLabel* label : {nameLabel, pathLabel}) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_LT(label->geometry().right(), row->findChild<QWidget*>("statusBadge")->geometry().left());
    }

    // With room, both lines are whole and need no tooltip.
    window.resize(1600, 300);
    QApplication::processEvents();
    EXPECT_EQ(nameLabel->text(), name);
    EXPECT_EQ(pathLabel->text(), parent);
    // Emptied again after the widening: the tooltips set while the row was narrow must not stay
    // behind.
    EXPECT_TRUE(nameLabel->toolTip().isEmpty());
    EXPECT_TRUE(pathLabel->toolTip().isEmpty());
}

// A name that would reorder or break what a screen reader reads is given to it in its visible form, in the row's own
// name and in its labels'.
TEST_F(RowTest, AHostileNameIsSpokenInItsVisibleForm) {
    // The name holds a right-to-left override, a line break and an invisible word joiner. In the
    // expected form they are spelled out as backslash sequences in plain characters.
    auto* row = makeRow(sample(QStringLiteral("invoice\u202Efdp\nsh\u2060.txt")));
    QApplication::processEvents();
    const QString visible = QStringLiteral("invoice\\u202Efdp\\nsh\\u2060.txt");
    EXPECT_EQ(row->accessibleName(), visible + ", locked");
    EXPECT_EQ(row->findChild<QLabel*>("nameLabel")->accessibleName(), visible);
    for (const QString& name : {row->accessibleName(), row->findChild<QLabel*>("nameLabel")->accessibleName(),
                                row->findChild<QLabel*>("pathLabel")->accessibleName()}) {
        // The last two are the isolation marks that displayed sentences put around a name; spoken
        // names have to be free of them as well.
        for (const char16_t hidden : {u'\u202E', u'\u2060', u'\n', u'\u2068', u'\u2069'})
            EXPECT_FALSE(name.contains(QChar(hidden))) << name.toStdString();
    }
}
