/*
 * Tests the widgets behind the dashboard's bulk operations, from picking or dropping items through
 * selecting them to following a run. Widgets are driven by clicks, keys and drag events, and their
 * parts are looked up by object name, so renaming a part breaks tests here. Closed sheets go away
 * by deferred deletion, so tests that check their release flush those events by hand before
 * looking at a guarded pointer. Picker and drop tests write scratch files and protect some through
 * the engine, so refusals come from its own eligibility check; the picker's chooser is answered by
 * a fake.
 */
#include "platform/base/VisiblePath.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "support/EngineFixture.h"
#include "support/FakeFileDialogs.h"
#include "support/SheetTestSupport.h"
#include "support/TestPasswords.h"
#include "ui/dashboard/BulkFilePickerView.h"
#include "ui/dashboard/BulkOperationsToolbar.h"
#include "ui/dashboard/BulkProgressView.h"
#include "ui/dashboard/DropAreaView.h"
#include "ui/dashboard/SelectionHeader.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/DialogParts.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

#include <functional>
#include <vector>

using namespace EngineFixture;

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Bulk progress sheet

using BulkProgressTest = SheetTest;

// Rounding would claim progress that has not been made: 0.999 is 99.9 percent and must read 99,
// and 0.0099 is 0.99 percent and must read 0. Only a full 1.0 may show 100.
TEST_F(BulkProgressTest, PercentTruncatesTowardZero) {
    struct Case {
        double progress;
        QString text;
    };
    const std::vector<Case> cases = {
        {0.0, "0% Complete"},  {1.0 / 3.0, "33% Complete"}, {0.999, "99% Complete"},
        {0.5, "50% Complete"}, {1.0, "100% Complete"},      {0.0099, "0% Complete"},
    };
    // One sheet serves all the cases, so progress also goes down between them (1.0 is followed by
    // 0.0099) and the label must follow. The static percentText and the label are both checked, so
    // the two cannot drift apart.
    auto* sheet = BulkProgressView::present("Requesting file access...", 0, [] {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(BulkProgressView::percentText(c.progress), c.text);
        sheet->setProgress(c.progress);
        EXPECT_EQ(text(sheet, "percentLabel"), c.text);
    }
    sheet->dismiss();
}

// The sheet is 400 x 200 whatever it shows, and shows the latest message as written.
TEST_F(BulkProgressTest, KeepsItsSizeAndShowsTheLatestMessage) {
    // Starts with an empty message, so the size is first measured with nothing to show and then
    // compared with the same sheet holding a very long text.
    auto* sheet = BulkProgressView::present("", 0, [] {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->size(), QSize(400, 200));
    EXPECT_EQ(text(sheet, "titleLabel"), "Bulk Operation");
    // The repeated part alone is 20 times 17, or 340 characters, enough to push a sheet wider or
    // taller if its size followed the text. The "<b>" would be swallowed as markup by a label that
    // guesses its format, hence the check for Qt::PlainText below.
    const QString longMessage = "Protecting " + QString("a very long name ").repeated(20) + "<b>.txt...";
    sheet->setMessage(longMessage);
    sheet->setProgress(0.25);
    // Lets pending layout work run before the size is read again; without it a late resize would
    // go unnoticed.
    QApplication::processEvents();
    EXPECT_EQ(text(sheet, "messageLabel"), longMessage);
    EXPECT_EQ(part<QLabel>(sheet, "messageLabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->size(), QSize(400, 200));
    sheet->dismiss();
}

// Cancel, Esc and the close button only hide the sheet: the host hears it once; the sheet takes later reports
// without complaint until the host lets it go.
TEST_F(BulkProgressTest, CancelEscAndCloseOnlyHideTheSheet) {
    struct Case {
        const char* name;
        std::function<void(BulkProgressView*)> gesture;
    };
    const std::vector<Case> cases = {
        {"Cancel", [](BulkProgressView* sheet) { click(sheet, "cancelButton"); }},
        {"Esc", [](BulkProgressView* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
        {"close button", [](BulkProgressView* sheet) { sheet->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int cancels = 0;
        // A QPointer turns null when the sheet is destroyed, which lets the test both guard its
        // later calls and prove the deletion. The callback counts instead of setting a flag, so a
        // second call would show.
        QPointer<BulkProgressView> sheet = BulkProgressView::present("Locking a...", 0.1, [&] { ++cancels; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        c.gesture(sheet);
        EXPECT_EQ(cancels, 1);
        EXPECT_TRUE(openSheets().isEmpty());
        // The run's later reports reach a closed sheet harmlessly.
        if (sheet) {
            sheet->setMessage("Locking b...");
            sheet->setProgress(0.6);
            EXPECT_EQ(sheet->progress(), 0.6);
        }
        // Deferred deletions wait for the event loop, which does not run here, so they are
        // delivered explicitly. The cancel count is read once more afterwards, because destroying
        // the sheet must not report a second cancel.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull());
        EXPECT_EQ(cancels, 1);
    }
}

// The host lowering its flag closes the sheet without calling back.
TEST_F(BulkProgressTest, DismissByTheHostCallsNothing) {
    int cancels = 0;
    auto* sheet = BulkProgressView::present("Completed 2 of 2 items", 1.0, [&] { ++cancels; });
    sheet->dismiss();
    // Flushes the deletion first, so the count covers the sheet's destruction as well as its
    // dismissal.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(cancels, 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Bulk operations toolbar and selection header

ProtectedItem item(const QString& id, bool mounted) {
    ProtectedItem result;
    // Name and path are derived from the id: "A" gives "A.txt" and "/home/u/A.txt". No file is
    // written, as the toolbar tests only need the record, and chiefly its isMounted flag.
    result.id = id;
    result.originalName = id + ".txt";
    result.originalPath = "/home/u/" + result.originalName;
    result.isMounted = mounted;
    return result;
}

// Hosts a toolbar whose actions append a word to a shared list, so a test can check which actions
// ran and in what order. There is no SetUp: each test calls build() itself, because the shred
// action is optional and has to be settled before the toolbar is constructed.
class BulkToolbarTest : public ::testing::Test {
protected:
    BulkOperationsToolbar* build(bool withShred = true) {
        // Without withShred the onBulkShred member is left unset, which is how a host says it
        // offers no shredding; the button must then stay away even with items selected.
        BulkOperationsToolbar::Actions actions;
        actions.onBulkUnlock = [this] { calls << "unlock"; };
        actions.onBulkLock = [this] { calls << "lock"; };
        actions.onBulkRemove = [this] { calls << "remove"; };
        if (withShred)
            actions.onBulkShred = [this] { calls << "shred"; };
        actions.onClearSelection = [this] { calls << "clear"; };
        toolbar = new BulkOperationsToolbar(actions, &window);
        window.resize(1200, 60);
        window.show();
        return toolbar;
    }

    // Finds a button whether it is visible or not, and gives null when there is none of that name.
    // Callers that use the result directly rely on the button existing.
    QPushButton* button(const QString& name) const { return toolbar->findChild<QPushButton*>(name); }
    // The text of a shown button, "" when hidden or missing.
    QString shown(const QString& name) const {
        // isVisibleTo asks whether the button would show if the toolbar did, so the answer does
        // not depend on the window having reached the screen.
        QPushButton* b = button(name);
        return b && b->isVisibleTo(toolbar) ? b->text() : QString();
    }

    // Owns the toolbar as its parent; the raw pointer below is only a handle to the one built
    // last.
    QWidget window;
    BulkOperationsToolbar* toolbar = nullptr;
    QStringList calls;
};

// Unlock counts the locked items and Lock the unlocked ones of the listed selection; Remove and Shred count every
// selected id, hidden ones included. A button with nothing to count is not shown.
TEST_F(BulkToolbarTest, ButtonsCountTheSelection) {
    // The selected count and the listed items are separate inputs, since a selection can hold ids
    // that the current list does not show. In the first case 5 are selected but 3 listed: A and C
    // are not mounted, giving "Unlock (2)", B is mounted, giving "Lock (1)", and Remove and Shred
    // use the 5.
    struct Case {
        const char* name;
        int selectedCount;
        QList<ProtectedItem> items;
        bool withShred;
        // The expected button texts; an empty one means the button must not be shown, matching
        // what shown() returns.
        QString unlock, lock, remove, shred;
    };
    const std::vector<Case> cases = {
        {"two locked, one unlocked, two hidden",
         5,
         {item("A", false), item("B", true), item("C", false)},
         true,
         "Unlock (2)",
         "Lock (1)",
         "Remove (5)",
         "Shred (5)"},
        {"only unlocked", 2, {item("A", true), item("B", true)}, true, "", "Lock (2)", "Remove (2)", "Shred (2)"},
        {"only locked", 1, {item("A", false)}, true, "Unlock (1)", "", "Remove (1)", "Shred (1)"},
        {"no shred action", 1, {item("A", false)}, false, "Unlock (1)", "", "Remove (1)", ""},
        {"only hidden items", 3, {}, true, "", "", "Remove (3)", "Shred (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new toolbar for each case, because whether shredding is offered is fixed at
        // construction.
        build(c.withShred)->setSelection(c.selectedCount, c.items);
        EXPECT_EQ(toolbar->findChild<QLabel*>("selectionCountLabel")->text(),
                  QString("%1 selected").arg(c.selectedCount));
        EXPECT_EQ(shown("bulkUnlockButton"), c.unlock);
        EXPECT_EQ(shown("bulkLockButton"), c.lock);
        EXPECT_EQ(shown("bulkRemoveButton"), c.remove);
        EXPECT_EQ(shown("bulkShredButton"), c.shred);
        EXPECT_EQ(shown("clearSelectionButton"), "Clear");
        // Hidden buttons are included, so these four must exist in every case and keep their
        // accessible name in step with their text. The shred button is left out of this loop.
        for (const char* name : {"bulkUnlockButton", "bulkLockButton", "bulkRemoveButton", "clearSelectionButton"})
            EXPECT_EQ(button(name)->accessibleName(), button(name)->text()) << name;
        // The window would otherwise keep the old toolbar as a child next to the one built for the
        // next case.
        delete toolbar;
    }
}

TEST_F(BulkToolbarTest, ButtonsRunTheirActionsAndOnlyClearWhileARunIsOn) {
    // One locked and one unlocked item are needed for both Unlock and Lock to appear, so that all
    // five buttons can be clicked.
    build()->setSelection(3, {item("A", false), item("B", true)});
    const QStringList order = {"bulkUnlockButton", "bulkLockButton", "bulkRemoveButton", "bulkShredButton",
                               "clearSelectionButton"};
    for (const QString& name : order)
        QTest::mouseClick(button(name), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList({"unlock", "lock", "remove", "shred", "clear"}));

    // Drops the words recorded so far, so the next comparison sees only clicks made during the
    // run.
    calls.clear();
    toolbar->setBulkRunning(true);
    // A new selection while the run is on keeps the buttons off.
    toolbar->setSelection(2, {item("A", false), item("B", true)});
    // Each button is clicked as well as asked for its state: a disabled button swallows the click,
    // so only "clear" may reach the list.
    for (const QString& name : order) {
        EXPECT_EQ(button(name)->isEnabled(), name == "clearSelectionButton") << qPrintable(name);
        QTest::mouseClick(button(name), Qt::LeftButton);
    }
    EXPECT_EQ(calls, QStringList({"clear"}));

    calls.clear();
    // Ending the run must give the buttons back without another setSelection call.
    toolbar->setBulkRunning(false);
    QTest::mouseClick(button("bulkRemoveButton"), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList({"remove"}));
}

// The plural stays even for a count of 1, so the expected title is "Remove Protection from 1
// Items". Only the title depends on the count; the other texts and flags are the same for both.
TEST(BulkRemoveConfirmationTest, TitleKeepsItemsForOne) {
    for (const auto& [count, title] : std::vector<std::pair<int, QString>>{{1, "Remove Protection from 1 Items"},
                                                                           {3, "Remove Protection from 3 Items"}}) {
        const BulkRemoveConfirmation texts = BulkRemoveConfirmation::forCount(count);
        EXPECT_EQ(texts.title, title);
        EXPECT_EQ(texts.message, "This will restore all selected items to their original locations and remove them "
                                 "from Cobaltwren's protection. Your original files will NOT be deleted.");
        EXPECT_EQ(texts.confirmTitle, "Remove Protection");
        EXPECT_EQ(texts.cancelTitle, "Cancel");
        EXPECT_TRUE(texts.isDestructive);
        EXPECT_TRUE(texts.showCancelButton);
    }
}

// "Select All"/"Deselect All" is decided by the counts alone.
TEST(SelectionHeaderTest, SelectAllGoesByCounts) {
    const QStringList listed = {"A", "B", "C"};
    // The title depends on how many are selected, not on which. With A, B and the hidden H, 3
    // selected against 3 listed gives "Deselect All" although C is not selected, and the result is
    // empty. With H alone, 1 against 3 gives "Select All", and the result is exactly the listed
    // ids, so H drops out of the selection.
    struct Case {
        const char* name;
        QSet<QString> selected;
        QString title;
        QSet<QString> after;
    };
    const std::vector<Case> cases = {
        {"none selected", {}, "Select All", {"A", "B", "C"}},
        {"one hidden id selected", {"H"}, "Select All", {"A", "B", "C"}},
        {"two listed selected", {"A", "B"}, "Select All", {"A", "B", "C"}},
        {"three selected, one hidden", {"A", "B", "H"}, "Deselect All", {}},
        {"all listed selected", {"A", "B", "C"}, "Deselect All", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelectionHeader::selectAllTitle(int(c.selected.size()), int(listed.size())), c.title);
        EXPECT_EQ(SelectionHeader::selectAllResult(c.selected, listed), c.after);
    }
}

// The header reports wishes by signal, and the test plays the host by passing the new state back
// through setState.
TEST(SelectionHeaderTest, ShowsTheModeAndAsksForChanges) {
    QWidget window;
    auto* header = new SelectionHeader(&window);
    window.show();
    auto* mode = header->findChild<QPushButton*>("selectionModeButton");
    auto* selectAll = header->findChild<QPushButton*>("selectAllButton");
    QSignalSpy toggled(header, &SelectionHeader::selectionModeToggled);
    QSignalSpy selectAllClicks(header, &SelectionHeader::selectAllClicked);

    // Outside selection mode the select-all button stays hidden, even though 2 of 3 items count as
    // selected.
    header->setState(false, 2, 3);
    EXPECT_EQ(mode->text(), "Select");
    EXPECT_FALSE(selectAll->isVisibleTo(header));
    QTest::mouseClick(mode, Qt::LeftButton);
    ASSERT_EQ(toggled.count(), 1);
    // The signal carries the mode being asked for, so it is true while the mode is off. takeFirst
    // also empties the spy, which lets the later check expect a count of 1 again.
    EXPECT_TRUE(toggled.takeFirst().at(0).toBool());

    header->setState(true, 3, 3);
    EXPECT_EQ(mode->text(), "Done");
    EXPECT_EQ(mode->accessibleName(), "Done");
    ASSERT_TRUE(selectAll->isVisibleTo(header));
    EXPECT_EQ(selectAll->text(), "Deselect All");
    QTest::mouseClick(selectAll, Qt::LeftButton);
    EXPECT_EQ(selectAllClicks.count(), 1);
    QTest::mouseClick(mode, Qt::LeftButton);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.takeFirst().at(0).toBool());
}

// ---------------------------------------------------------------------------------------------------------------
// Bulk file picker

// The picker over a shown window, with the chooser answered in code and, in the home folder, two plain files, a
// folder and a file that is already protected.
class BulkPickerTest : public SheetTest {
protected:
    // The order matters: the fake chooser is in place before the picker can open one, and
    // guarded.txt has to exist before it can be protected. The picker comes last and must be
    // exposed before tests send it input.
    void SetUp() override {
        SheetTest::SetUp();
        files = FakeFileDialogs::install();
        TestEnvironment::writeFile(a, "a");
        TestEnvironment::writeFile(b, "b");
        TestEnvironment::writeFile(folder + "/inside.txt", "i");
        TestEnvironment::writeFile(guarded, "g");
        protect(guarded, kPassword);
        picker = BulkFilePickerView::present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    }

    // Unwinds from the inside out, so that a test that failed halfway leaves nothing open: first a
    // chooser still waiting for an answer, then the picker, then the base fixture. The picker
    // pointer is null if the test already closed it and its deletion has run.
    void TearDown() override {
        if (files->isOpen())
            files->cancel();
        if (picker)
            picker->dismiss();
        SheetTest::TearDown();
    }

    // Goes through the button instead of handing paths to the picker directly, so the opening of
    // the chooser is tested on each pick. A failed ASSERT here only leaves this helper; the
    // calling test carries on.
    void pick(const QStringList& paths) {
        click(picker, "selectFilesButton");
        ASSERT_TRUE(files->isOpen());
        files->choose(paths);
    }

    struct Row {
        QString name;
        QString symbol;
    };
    // Reads the list back from the row widgets, so it reflects what is displayed and not just what
    // selectedPaths() reports. The name comes from the label's accessible name, and tests rely on
    // child order being list order.
    QList<Row> rows() const {
        QList<Row> result;
        for (auto* row : picker->findChildren<QWidget*>("selectedItemRow")) {
            // findChildren also returns hidden widgets, and a hidden row does not count as listed.
            if (!row->isVisibleTo(picker))
                continue;
            result << Row{row->findChild<QLabel*>("itemName")->accessibleName(),
                          row->findChild<SymbolView*>("itemIcon")->symbolName()};
        }
        return result;
    }
    QStringList names() const {
        QStringList result;
        for (const Row& row : rows())
            result << row.name;
        return result;
    }

    // Has to be declared before the paths below, since members are initialised in declaration
    // order and each of those is built from it.
    const QString base = TestEnvironment::scratch("bulk");
    const QString a = base + "/a.txt";
    const QString b = base + "/b.txt";
    const QString folder = base + "/Photos";
    const QString guarded = base + "/guarded.txt";
    std::shared_ptr<FakeFileDialogs> files;
    // Becomes null once the closed picker is deleted; tests use that both to prove the release and
    // to decide whether a new one is needed.
    QPointer<BulkFilePickerView> picker;
};

TEST_F(BulkPickerTest, ListsEachPickedItemOnceAndLeavesOutRefusedOnes) {
    // With nothing picked, the list panel and the row of buttons stay hidden.
    EXPECT_FALSE(shown(picker, "selectedItemsPanel"));
    EXPECT_FALSE(shown(picker, "pickerButtonRow"));

    pick({a, folder});
    ASSERT_EQ(files->requests.size(), 1);
    EXPECT_TRUE(files->requests.first().allowFiles);
    EXPECT_TRUE(files->requests.first().allowFolders);
    EXPECT_TRUE(files->requests.first().allowsMultipleSelection);
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows().at(0).symbol, "doc.fill");
    EXPECT_EQ(rows().at(1).symbol, "folder.fill");

    // a.txt again, b.txt new, the protected file left out and named, a cancelled pick changes nothing.
    pick({a, guarded, b});
    // Only the refused file is mentioned. The repeated a.txt is skipped without a word, as it is
    // already in the list.
    EXPECT_EQ(picker->leftOutText(), QString::fromUtf8("\u201Cguarded.txt\u201D is already protected."));
    files->cancel();
    EXPECT_EQ(picker->leftOutText(), QString::fromUtf8("\u201Cguarded.txt\u201D is already protected."));
    pick({});
    // Order of arrival is kept across picks: a.txt and Photos from the first, then b.txt, the only
    // new item of the second.
    EXPECT_EQ(names(), QStringList({"a.txt", "Photos", "b.txt"}));
    EXPECT_EQ(picker->selectedPaths(), QStringList({a, folder, b}));
    EXPECT_EQ(text(picker, "selectedItemsHeading"), "Selected Items (3)");
    // Said within the picker, not by a sheet over it.
    EXPECT_EQ(openSheets(), QList<SheetDialog*>{picker.data()});
}

// A pick shorter in the list than in the chooser says which items were left out and why, until the next pick.
TEST_F(BulkPickerTest, APickSaysWhatItLeftOutAndWhy) {
    // Protected as a whole folder, to show that a refused folder is reported just like a refused
    // file.
    const QString project = base + "/Project";
    TestEnvironment::writeFile(project + "/plan.txt", "plan");
    protect(project, kPassword);
    const QString c = base + "/c.txt";
    TestEnvironment::writeFile(c, "c");
    const QString link = base + "/shortcut";
    ASSERT_TRUE(QFile::link(a, link));

    // Five picked and one refused leaves four in the list, in the order they were picked.
    pick({a, b, folder, project, c});
    EXPECT_EQ(text(picker, "selectedItemsHeading"), "Selected Items (4)");
    EXPECT_EQ(names(), QStringList({"a.txt", "b.txt", "Photos", "c.txt"}));
    auto* label = part<QLabel>(picker, "leftOutLabel");
    EXPECT_TRUE(label->isVisibleTo(picker));
    EXPECT_EQ(label->text(), QString::fromUtf8("\u201CProject\u201D is already protected."));
    // The label must be at least as tall as its text needs at its current width, otherwise a
    // wrapped reason would be cut off.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));

    // Each item left out has its own line with its reason; nothing new is listed.
    pick({guarded, link, a});
    const QStringList lines = picker->leftOutText().split('\n');
    // Three paths were picked, but a.txt is a duplicate, not a refusal, so two lines remain. This
    // has to be an ASSERT because both lines are indexed next.
    ASSERT_EQ(lines.size(), 2) << picker->leftOutText().toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8("\u201Cguarded.txt\u201D is already protected."));
    // The reason for the link must be the engine's own wording. Should the engine give none,
    // value_or yields an empty string, and the check for "shortcut" below keeps that from passing.
    EXPECT_EQ(lines[1], engine().canProtectItem(link).errorMessage.value_or(QString()));
    EXPECT_TRUE(lines[1].contains("shortcut")) << lines[1].toStdString();
    EXPECT_EQ(text(picker, "selectedItemsHeading"), "Selected Items (4)");

    // A pick that leaves nothing out says nothing.
    TestEnvironment::writeFile(base + "/d.txt", "d");
    pick({base + "/d.txt"});
    EXPECT_EQ(picker->leftOutText(), "");
    EXPECT_FALSE(label->isVisibleTo(picker));
    EXPECT_EQ(text(picker, "selectedItemsHeading"), "Selected Items (5)");
}

TEST_F(BulkPickerTest, RemoveAndClearAllEmptyTheList) {
    pick({a, b});
    ASSERT_EQ(rows().size(), 2);
    // Rows share object names, so the remove button is looked up inside the first row, that of
    // a.txt, and not in the picker as a whole.
    QWidget* first = picker->findChildren<QWidget*>("selectedItemRow").first();
    QTest::mouseClick(first->findChild<QPushButton*>("removeItemButton"), Qt::LeftButton);
    EXPECT_EQ(names(), QStringList({"b.txt"}));
    EXPECT_EQ(part<QPushButton>(picker, "protectItemsButton")->text(), "Protect 1 Items");

    // Emptying the list must bring the picker back to its opening state, with the panel and the
    // button row hidden again.
    click(picker, "clearAllButton");
    EXPECT_TRUE(picker->selectedPaths().isEmpty());
    EXPECT_FALSE(shown(picker, "selectedItemsPanel"));
    EXPECT_FALSE(shown(picker, "pickerButtonRow"));
    // The same item can be picked again.
    pick({b});
    EXPECT_EQ(names(), QStringList({"b.txt"}));
}

// Protect hands over the list and closes; the sheet the host raises next is hosted by the window and stays up.
// A name with a direction override and a line break: its remove button is read with the name as the row shows it,
// escaped, not with the characters that would turn or break what a reader says.
TEST_F(BulkPickerTest, TheRemoveButtonOfAHostileNameReadsItEscaped) {
    // U+202E makes the text after it display from right to left, so "fdp.exe" would look like
    // "exe.pdf" and the program would pass for a document. The line break could likewise split
    // what is read out.
    const QString hostile = base + QString::fromUtf8("/invoice\u202Efdp.exe\nsecond line");
    TestEnvironment::writeFile(hostile, "h");
    pick({hostile});
    ASSERT_EQ(rows().size(), 1);
    auto* remove = picker->findChild<QPushButton*>("removeItemButton");
    ASSERT_NE(remove, nullptr);
    // Asks the accessibility interface, which is what a screen reader gets, and not the widget's
    // own property.
    const QString name = QAccessible::queryAccessibleInterface(remove)->text(QAccessible::Name);
    EXPECT_EQ(name, "Remove " + VisiblePath::escaped(QFileInfo(hostile).fileName()));
    // These two checks do not depend on VisiblePath::escaped, so the test still fails if the
    // escaping itself lets either character through.
    EXPECT_FALSE(name.contains(QChar(0x202E)));
    EXPECT_FALSE(name.contains('\n'));
}

TEST_F(BulkPickerTest, ProtectHandsOverTheListAndCloses) {
    pick({b, folder});
    QSignalSpy closed(picker.data(), &BulkFilePickerView::closed);
    QStringList handed;
    // Runs while the signal is being emitted. The picker must be hidden by then, because the host
    // raises its next sheet from this very handler.
    QObject::connect(picker.data(), &BulkFilePickerView::filesSelected, [&](const QStringList& paths) {
        handed = paths;
        EXPECT_FALSE(picker->isVisible());
        ProtectionMethodDialogManager::shared().show(
            "Protect 2 Items", [] {}, [] {}, [] {});
    });
    ASSERT_EQ(part<QPushButton>(picker, "protectItemsButton")->text(), "Protect 2 Items");
    click(picker, "protectItemsButton");
    EXPECT_EQ(handed, QStringList({b, folder}));
    EXPECT_EQ(closed.count(), 1);

    // Completes the picker's deletion before the new dialog is examined. Had the dialog been made
    // a child of the picker, it would have been destroyed along with it; its parent must be the
    // window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(picker.isNull());
    SheetDialog* method = openSheet("protectionMethodDialog");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->parentWidget(), &window);
    // The manager is a shared object, so its dialog is closed here and not left open behind the
    // test.
    ProtectionMethodDialogManager::shared().cancel();
}

// Return presses the focused button: on "Select Files & Folders" it opens the chooser, also once Protect (the
// sheet's main button) responds.
TEST_F(BulkPickerTest, ReturnOnTheFocusedChooserButtonOpensTheChooser) {
    // Keyboard focus only takes effect in the active window, so the picker has to be active before
    // setFocus and the key press.
    QApplication::setActiveWindow(picker);
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker));
    auto* select = part<QPushButton>(picker, "selectFilesButton");
    // The first round picks a.txt, which enables Protect. The second is the delicate one: Protect
    // could now take the Return key, yet the focused chooser button must get it. That round
    // cancels the chooser, and the list has to survive.
    for (const QStringList& chosen : {QStringList{a}, QStringList{}}) {
        select->setFocus(Qt::TabFocusReason);
        QTest::keyClick(select, Qt::Key_Return);
        ASSERT_TRUE(files->isOpen());
        if (chosen.isEmpty())
            files->cancel();
        else
            files->choose(chosen);
        ASSERT_TRUE(part<QPushButton>(picker, "protectItemsButton")->isEnabled());
    }
    // Two requests mean each Return opened the chooser exactly once. The picker still being open
    // shows that Protect was not pressed instead.
    EXPECT_EQ(files->requests.size(), 2);
    EXPECT_EQ(picker->selectedPaths(), QStringList{a});
    EXPECT_EQ(openSheets(), QList<SheetDialog*>{picker.data()});
}

TEST_F(BulkPickerTest, CancelEscAndCloseDiscardTheList) {
    struct Case {
        const char* name;
        std::function<void(BulkFilePickerView*)> gesture;
    };
    const std::vector<Case> cases = {
        {"Cancel", [](BulkFilePickerView* sheet) { click(sheet, "cancelButton"); }},
        {"Esc", [](BulkFilePickerView* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
        {"close button", [](BulkFilePickerView* sheet) { sheet->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first round uses the picker from SetUp. Each round ends with its picker deleted, so
        // the following ones present a new one, while the fake chooser stays installed.
        if (!picker)
            picker = BulkFilePickerView::present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
        pick({a});
        // The spies belong to this round's picker. Every way out must report closed once and never
        // filesSelected, even though a file had been picked.
        QSignalSpy closed(picker.data(), &BulkFilePickerView::closed);
        QSignalSpy selected(picker.data(), &BulkFilePickerView::filesSelected);
        c.gesture(picker);
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(selected.count(), 0);
        EXPECT_TRUE(openSheets().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(picker.isNull());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Drop area

// A drop area in a shown window; drags are delivered as the window system would deliver them.
class DropAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(1200, 200);
        area = new DropAreaView(&window);
        // Placed by hand, without a layout, so that the point (600, 80) used by the drag events
        // lies close to the middle of the area.
        area->setGeometry(0, 0, 1200, 162);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The caller owns the result: drag events only point to their data and do not delete it.
    // Callers therefore hold it in a unique_ptr that outlives the events.
    static QMimeData* mime(const QList<QUrl>& urls) {
        auto* data = new QMimeData;
        data->setUrls(urls);
        return data;
    }

    static QList<QUrl> local(const QStringList& paths) {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        return urls;
    }

    // Returns whether the view accepted the drag. sendEvent delivers at once, so the answer and
    // the highlight can be read right afterwards.
    bool enter(QMimeData* data) {
        QDragEnterEvent event(QPoint(600, 80), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
        return event.isAccepted();
    }

    void leave() {
        QDragLeaveEvent event;
        QApplication::sendEvent(area, &event);
    }

    // Enters, then drops; returns the paths handed to the host (empty when nothing was).
    QStringList drop(const QList<QUrl>& urls) {
        std::unique_ptr<QMimeData> data(mime(urls));
        QSignalSpy dropped(area, &DropAreaView::dropped);
        enter(data.get());
        QDropEvent event(QPointF(600, 80), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
        // One drop may produce no signal or a single one, however many addresses it carries.
        EXPECT_LE(dropped.count(), 1);
        return dropped.isEmpty() ? QStringList() : dropped.first().at(0).toStringList();
    }

    QColor symbolColor() const { return area->findChild<SymbolView*>("dropSymbol")->color(); }
    QColor textColor() const { return area->findChild<QLabel*>("dropText")->palette().color(QPalette::WindowText); }

    QWidget window;
    DropAreaView* area = nullptr;
};

TEST_F(DropAreaTest, HighlightsWhileLocalFilesHover) {
    const QColor accent = area->palette().color(QPalette::Highlight);
    const QColor rest = Colors::textSecondary();
    // If both colours were the same, the comparisons below would pass without any highlight, so
    // the test stops here in that case.
    ASSERT_NE(accent, rest);
    EXPECT_EQ(area->findChild<QLabel*>("dropText")->text(), "Drag & Drop files or folders here to protect");
    EXPECT_EQ(symbolColor(), rest);

    // Only web addresses: not taken, no highlight.
    std::unique_ptr<QMimeData> web(mime({QUrl("https://example.com/a.txt")}));
    EXPECT_FALSE(enter(web.get()));
    EXPECT_FALSE(area->isTargeted());

    // The test does not create this file: a local address is enough for the highlight, and
    // eligibility is only decided after the drop.
    std::unique_ptr<QMimeData> files(mime(local({"/tmp/a.txt"})));
    EXPECT_TRUE(enter(files.get()));
    EXPECT_TRUE(area->isTargeted());
    EXPECT_EQ(symbolColor(), accent);
    EXPECT_EQ(textColor(), accent);
    leave();
    EXPECT_FALSE(area->isTargeted());
    EXPECT_EQ(symbolColor(), rest);
    EXPECT_EQ(textColor(), rest);

    // A drop ends the hover without a leave event, so the view has to clear the highlight itself.
    drop(local({"/tmp/a.txt"}));
    EXPECT_FALSE(area->isTargeted());
    EXPECT_EQ(symbolColor(), rest);
}

// Local paths reach the host in order, each once, without a trailing separator; other addresses are left out.
TEST_F(DropAreaTest, HandsOverTheLocalPaths) {
    // Four addresses become two paths: the slash after Photos goes, the web address is left out,
    // and the second a.txt is dropped as a repeat.
    const QList<QUrl> urls = {QUrl::fromLocalFile("/data/Photos/"), QUrl("https://example.com/x"),
                              QUrl::fromLocalFile("/data/a.txt"), QUrl::fromLocalFile("/data/a.txt")};
    EXPECT_EQ(drop(urls), QStringList({"/data/Photos", "/data/a.txt"}));
    // With no local address left, nothing reaches the host.
    EXPECT_EQ(drop({QUrl("https://example.com/x")}), QStringList());
}

// What a drop of real items asks of the dashboard, decided with the engine's own check.
TEST_F(DropAreaTest, DecidesWhatADropDoes) {
    // These files really exist, apart from missing.txt, which is deliberately never written so
    // that the check has something absent to refuse.
    const QString base = TestEnvironment::scratch("drop");
    const QString guarded = base + "/guarded.txt";
    const QString other = base + "/other.txt";
    const QString plain = base + "/plain.txt";
    const QString missing = base + "/missing.txt";
    TestEnvironment::writeFile(guarded, "g");
    TestEnvironment::writeFile(other, "o");
    TestEnvironment::writeFile(plain, "p");
    protect(guarded, kPassword);
    protect(other, kPassword);

    using Kind = DropAreaView::Decision::Kind;
    // The kind follows the number of items dropped, not the number that remain. Three dropped with
    // only plain.txt eligible is still protectBulk with one path, whereas plain.txt alone is
    // protectOne. A single refused item shows its own reason, while several refused ones share a
    // general message.
    struct Case {
        const char* name;
        QStringList dropped;
        Kind kind;
        QStringList paths;
        QString error;
    };
    const std::vector<Case> cases = {
        {"one plain file", {plain}, Kind::protectOne, {plain}, ""},
        {"one protected file", {guarded}, Kind::showError, {}, "Item is already protected"},
        {"three, one eligible", {guarded, plain, missing}, Kind::protectBulk, {plain}, ""},
        {"two refused", {guarded, other}, Kind::showError, {}, "None of the selected items can be protected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList paths = drop(local(c.dropped));
        // The view hands over protected and missing items too; leaving them out is the job of
        // decide(). The paths must be complete here for the decision below to mean anything.
        ASSERT_EQ(paths, c.dropped);
        const DropAreaView::Decision decision = DropAreaView::decide(paths);
        EXPECT_EQ(decision.kind, c.kind);
        EXPECT_EQ(decision.paths, c.paths);
        EXPECT_EQ(decision.errorMessage, c.error);
    }
}

TEST(DropDecisionTest, SingleRefusalWithoutAReasonHasTheFallbackText) {
    // Stands in for the engine's check: it refuses every path and gives no message, so the text
    // must come from decide() itself.
    const auto refusedSilently = [](const QString&) { return OstrevelManager::Eligibility{false, std::nullopt}; };
    const DropAreaView::Decision decision = DropAreaView::decide({"/x/a.txt"}, refusedSilently);
    EXPECT_EQ(decision.kind, DropAreaView::Decision::Kind::showError);
    EXPECT_EQ(decision.errorMessage, "Cannot protect this file");
    // An empty list is neither an error nor a refusal, so it leads to nothing even with a check
    // that refuses everything.
    EXPECT_EQ(DropAreaView::decide({}, refusedSilently).kind, DropAreaView::Decision::Kind::nothing);
}

} // namespace
