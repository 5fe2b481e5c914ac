// What a screen reader and the keyboard meet: the accessibility tree of the main window, each settings tab, the tray
// popover and every kind of sheet (every focusable control named, with a role of its own), the list's rows, the
// filter pickers, the settings tabs; Space and Ctrl+A in selection mode; the focus ring in the popover.
#include "app/AppDelegate.h"
#include "app/MenuBarView.h"
#include "app/OstrevelApp.h"
#include "platform/desktop/Popover.h"
#include "platform/store/UbiquityContainer.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "services/FeedbackManager.h"
#include "services/OnboardingManager.h"
#include "support/SeededItems.h"
#include "support/SheetTestSupport.h"
#include "support/TestClock.h"
#include "ui/dashboard/BulkFilePickerView.h"
#include "ui/dashboard/BulkProgressView.h"
#include "ui/dashboard/DashboardStatCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemDetailView.h"
#include "ui/dashboard/ItemListView.h"
#include "ui/dashboard/RowSheets.h"
#include "ui/design/Colors.h"
#include "ui/design/PopPicker.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/PasswordInputDialog.h"
#include "ui/dialogs/SheetHost.h"
#include "ui/dialogs/ShredConfirmationDialog.h"
#include "ui/settings/PreferencesSectionType.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Handling one event can post others, such as a layout followed by a paint, so the queue is run
// five times. It does not wait for time to pass: a timer not yet due stays pending, and tests that
// depend on one use qWaitFor instead.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Hexadecimal, as Qt's header lists the roles: a button, 43, comes out as "2b".
QString roleName(QAccessible::Role role) {
    return QString::number(int(role), 16);
}

// Walks the tree under `root`; what a screen reader cannot use is written to `problems`.
void walk(QAccessibleInterface* node, const QString& path, QStringList& problems, int depth = 0) {
    // Ends at a missing or dead node, and at a depth above 60 so that a tree which leads back into
    // itself cannot recurse without end.
    if (!node || !node->isValid() || depth > 60)
        return;
    const QAccessible::State state = node->state();
    // Leaves out the whole branch, children included. A page or tab that is hidden is therefore
    // not checked, and a test has to show each one and walk again.
    if (state.invisible)
        return;
    const QString name = node->text(QAccessible::Name);
    const QObject* object = node->object();
    // The path grows by one step a level, with object name, class, role and name, so a reported
    // problem shows the route to a control that has no name to search for.
    const QString here = path + QLatin1Char('/') + (object ? object->objectName() : QString()) + QLatin1Char('(') +
                         (object ? QString::fromLatin1(object->metaObject()->className()) : QString()) +
                         QStringLiteral(", role 0x") + roleName(node->role()) + QStringLiteral(", \"") + name +
                         QStringLiteral("\")");
    // Tested whether or not the node takes the focus: in a window with several pickers this name
    // does not tell which one is meant.
    if (name == QLatin1String("Open picker"))
        problems << here + QStringLiteral(": named \"Open picker\"");
    // What a reader announces by its role alone says nothing: a scroll bar of what, a frame around what.
    if (node->role() == QAccessible::ScrollBar && name.trimmed().isEmpty())
        problems << here + QStringLiteral(": a scroll bar without a name");
    if (node->role() == QAccessible::Border && name.trimmed().isEmpty())
        problems << here + QStringLiteral(": an unnamed frame");
    // The two checks are separate, so a control with neither name nor role gives two entries.
    if (state.focusable) {
        if (name.trimmed().isEmpty())
            problems << here + QStringLiteral(": focusable without a name");
        // Client is what Qt's accessible interface reports for a plain QWidget, so a control with
        // that role has not been told what it is.
        const QAccessible::Role role = node->role();
        if (role == QAccessible::NoRole || role == QAccessible::Client)
            problems << here + QStringLiteral(": focusable without a role of its own");
    }
    // The children are visited even when this node had a problem, so one walk lists the problems
    // of the whole visible tree.
    for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i), here, problems, depth + 1);
}

// A root without an interface gives an empty list, the same as a tree without problems, so a
// caller must know beforehand that the root exists.
QStringList problemsUnder(QObject* root) {
    QStringList problems;
    walk(QAccessible::queryAccessibleInterface(root), QString(), problems);
    return problems;
}

// Uses EXPECT, so the test goes on to the next page or sheet after a failure; the message has one
// problem on each line.
void expectNoProblems(QObject* root) {
    const QStringList problems = problemsUnder(root);
    EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join(QLatin1Char('\n')));
}

// Every interface under `root` whose object is a T.
template <typename T> QList<QAccessibleInterface*> interfacesOf(QObject* root) {
    QList<QAccessibleInterface*> found;
    // A std::function, because a lambda held in `auto` cannot call itself by name. Unlike walk(),
    // this keeps invisible nodes. Parents come before their children and children in tree order,
    // which the comparison of the picker names relies on.
    std::function<void(QAccessibleInterface*, int)> visit = [&](QAccessibleInterface* node, int depth) {
        if (!node || !node->isValid() || depth > 60)
            return;
        // A node without a QObject fails the cast and is not collected, but its children are still
        // visited.
        if (qobject_cast<T*>(node->object()))
            found << node;
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i), depth + 1);
    };
    visit(QAccessible::queryAccessibleInterface(root), 0);
    return found;
}

// Starts the whole application on six seeded items for each test. The tests count on that number:
// "Protected Items: 6" and six selected after Ctrl+A.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        QList<ProtectedItem> items;
        // The flag alternates with the index, true for 0, 2 and 4 and false for 1, 3 and 5, so the
        // list holds three items of each kind.
        for (int i = 0; i < 6; ++i)
            items << SeededItems::make(QStringLiteral("report %1.pdf").arg(i), i % 2 == 0);
        // Seeded before the launch, so that the items are there when the application first reads
        // them.
        SeededItems::seed(items);
        app.launch();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
        // An exposed window may still have an empty list; the tests need rows that exist, so they
        // wait up to five seconds for the first one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list()->boundRows().isEmpty(); }, 5000));
        // Normally an assistive client switches this on. No reader is attached in a test, so it is
        // done by hand.
        QAccessible::setActive(true);
    }

    ItemListView* list() const { return app.dashboard()->itemList(); }

    // The order of these three members matters: the clock is put in place before the application
    // is built and, as members are destroyed in reverse, stays until the application is gone.
    FastClock clock;
    ScopedClock scoped{clock};
    OstrevelApp app;
};

} // namespace

TEST_F(AppTest, MainWindowNamesEveryFocusableControl) {
    // Selection mode is switched on in the second round and not switched off again. What follows
    // the loop relies on this: the list must be multi-selectable there and the rows must have
    // their check boxes.
    for (const bool selecting : {false, true}) {
        SCOPED_TRACE(selecting ? "selection mode" : "normal");
        if (selecting)
            app.dashboard()->toggleSelectionMode();
        settle();
        // Compared with an empty list and not just tested for emptiness, so that a failure prints
        // the entries.
        EXPECT_EQ(problemsUnder(app.mainWindow()), QStringList());
    }

    // The pickers are named by what they choose, as combo boxes whose value is the choice.
    QStringList pickers;
    for (QAccessibleInterface* picker : interfacesOf<PopPicker>(app.mainWindow())) {
        EXPECT_EQ(picker->role(), QAccessible::ComboBox);
        EXPECT_FALSE(picker->text(QAccessible::Value).isEmpty());
        pickers << picker->text(QAccessible::Name);
    }
    // Fixes the number and the order of the pickers as well as their names, so moving one in the
    // window changes this line too.
    EXPECT_EQ(pickers, (QStringList{"Status", "Auth", "Type", "Sort by"}));

    // The rows are the list's items, named by the item's name and state; selectable in selection mode.
    QAccessibleInterface* listNode = QAccessible::queryAccessibleInterface(list());
    // Asserted, because each check below goes through this node.
    ASSERT_NE(listNode, nullptr);
    EXPECT_EQ(listNode->role(), QAccessible::List);
    EXPECT_EQ(listNode->text(QAccessible::Name), "Protected items");
    // With no children the loop below would pass without checking a row.
    ASSERT_GT(listNode->childCount(), 0);
    EXPECT_TRUE(listNode->state().multiSelectable);
    for (int i = 0; i < listNode->childCount(); ++i) {
        QAccessibleInterface* rowNode = listNode->child(i);
        auto* row = qobject_cast<FinderRowView*>(rowNode->object());
        // The cast is needed to compare the node with its item; a child of the list that is not a
        // row ends the test here.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(rowNode->role(), QAccessible::ListItem);
        // An item named "report 1.pdf" that is not mounted must read "report 1.pdf, locked"; the
        // state is said in the name, not left to an icon.
        EXPECT_EQ(rowNode->text(QAccessible::Name),
                  row->item().originalName + (row->item().isMounted ? ", unlocked" : ", locked"));
        // Up and down must agree: the row's parent is the list itself, not a container widget
        // between them, and the list finds the row at the index it was fetched from.
        EXPECT_EQ(rowNode->parent()->object(), list());
        EXPECT_EQ(listNode->indexOfChild(rowNode), i);
        EXPECT_TRUE(rowNode->state().selectable);
        // Selection mode alone selects nothing. The end of the test selects the first row and
        // expects this state to change.
        EXPECT_FALSE(rowNode->state().selected);
        // In selection mode each row's check box names the item it selects.
        if (app.dashboard()->isInSelectionMode()) {
            // Looked for inside the row, as each row has a box of the same object name.
            auto* box = row->findChild<QAbstractButton*>(QStringLiteral("selectionCheckbox"));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name),
                      "Select " + row->item().originalName);
        }
        // What the keys do here, as they do it.
        EXPECT_EQ(rowNode->text(QAccessible::Description),
                  app.dashboard()->isInSelectionMode()
                      ? "Space selects or deselects it"
                      : "Return opens Item Details; double-click shows it in the file manager");
    }
    // The count tiles are figures with their captions, read as static text and passed over by Tab; the auto-lock
    // tile, which opens the settings, is a button.
    QStringList tiles;
    for (QAccessibleInterface* tile : interfacesOf<DashboardStatCard>(app.mainWindow())) {
        tiles << tile->text(QAccessible::Name);
        // The one tile that acts is told apart by its object name; role and focus are then
        // expected to follow from that one fact.
        const bool autoLock = tile->object()->objectName() == QLatin1String("autoLockCard");
        EXPECT_EQ(tile->role(), autoLock ? QAccessible::Button : QAccessible::StaticText) << qPrintable(tiles.last());
        EXPECT_EQ(tile->state().focusable, autoLock) << qPrintable(tiles.last());
    }
    // Four counts and the auto-lock tile.
    EXPECT_EQ(tiles.size(), 5);
    EXPECT_TRUE(tiles.contains("Protected Items: 6")) << qPrintable(tiles.join(", "));
    FinderRowView* first = qobject_cast<FinderRowView*>(listNode->child(0)->object());
    // Selected through the dashboard and not by a click, so this checks that the tree follows the
    // dashboard's state whatever changed it.
    app.dashboard()->toggleSelection(first->item().id);
    settle();
    EXPECT_TRUE(listNode->child(0)->state().selected);
}

TEST_F(AppTest, SpaceTogglesTheFocusedRowAndCtrlASelectsAll) {
    DashboardView* dashboard = app.dashboard();
    // Outside selection mode Space selects nothing.
    list()->setFocus(Qt::TabFocusReason);
    // The list passes the focus on to a row, so the row is taken from the application's focus
    // widget and not from the list.
    auto* row = qobject_cast<FinderRowView*>(QApplication::focusWidget());
    ASSERT_NE(row, nullptr) << "Tab onto the list gives a row the focus";
    QTest::keyClick(row, Qt::Key_Space);
    EXPECT_TRUE(dashboard->selectedItems().isEmpty());
    // Ctrl+A is held to the same rule as Space: outside selection mode it must leave the selection
    // empty.
    QTest::keyClick(row, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(dashboard->selectedItems().isEmpty());

    dashboard->toggleSelectionMode();
    settle();
    list()->setFocus(Qt::TabFocusReason);
    // Fetched again, since the focus after the change of mode need not be on the row from above.
    row = qobject_cast<FinderRowView*>(QApplication::focusWidget());
    ASSERT_NE(row, nullptr);
    // Kept as a value: the checks below compare items by id after the focus has moved on to
    // another row.
    const QString id = row->item().id;
    QTest::keyClick(row, Qt::Key_Space);
    settle();
    EXPECT_EQ(dashboard->selectedItems(), QSet<QString>{id});
    // Down moves the focus; Space there adds that row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    auto* next = qobject_cast<FinderRowView*>(QApplication::focusWidget());
    ASSERT_NE(next, nullptr);
    // If Down had stayed on the same item, the next Space would deselect it and the set below
    // would fail for a misleading reason.
    ASSERT_NE(next->item().id, id);
    QTest::keyClick(next, Qt::Key_Space);
    settle();
    EXPECT_EQ(dashboard->selectedItems(), (QSet<QString>{id, next->item().id}));
    // The second Space on the row takes it out again: the selection went from the first id to both
    // and is back to the first.
    QTest::keyClick(next, Qt::Key_Space);
    settle();
    EXPECT_EQ(dashboard->selectedItems(), QSet<QString>{id});

    // Starts from one selected item, so that the key must add the other five and not merely act on
    // an empty selection.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    settle();
    EXPECT_EQ(dashboard->selectedItems().size(), 6);
    // Again: still all (it selects, it does not toggle).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    settle();
    EXPECT_EQ(dashboard->selectedItems().size(), 6);
}

// The settings window where it is on the screen from the start, its tabs, and every button named by the words it
// shows (with a synced folder chosen, its button says "Change...").
TEST_F(AppTest, SettingsTabsArePageTabsOverNamedPages) {
    // Set before the settings open, so that the window is built with a folder already chosen.
    UbiquityContainer::setFolder(TestEnvironment::scratch(QStringLiteral("synced")));
    app.dashboard()->showPreferences();
    // The window may not exist yet when showPreferences() returns, so both its existence and its
    // visibility are waited for before the pointer is used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }, 5000));
    RefinedPreferencesModal* settings = app.settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(settings);
    // The tree gives positions on the screen while a widget counts from its parent, so the
    // window's own origin is mapped to global coordinates for the comparison.
    EXPECT_EQ(window->rect(), QRect(settings->mapToGlobal(QPoint(0, 0)), settings->size()));
    // geometry() leaves out the window frame, so this also holds the reported position to the
    // client area.
    EXPECT_EQ(window->rect().topLeft(), settings->geometry().topLeft());
    for (const PreferencesSectionType section : settings->availableSections()) {
        const QString title = PreferencesSection::title(section);
        SCOPED_TRACE(title.toStdString());
        settings->setSelectedSection(section);
        settle();
        // Checked once for each tab: walk() passes over hidden pages, so a single walk of the
        // window would see just the open one.
        expectNoProblems(settings);
        // Tab and page are found by names made from the section's key, "tab_" before it and
        // "Section" after it, so a changed key has to change in both widgets.
        auto* tab = settings->findChild<QAbstractButton*>(QStringLiteral("tab_") + PreferencesSection::key(section));
        ASSERT_NE(tab, nullptr);
        QAccessibleInterface* tabNode = QAccessible::queryAccessibleInterface(tab);
        EXPECT_EQ(tabNode->role(), QAccessible::PageTab);
        EXPECT_TRUE(tabNode->state().selected);
        // The open tab is told by `selected`; a checkable one would be announced as a switch that
        // can also be turned off.
        EXPECT_FALSE(tabNode->state().checkable);
        EXPECT_EQ(tabNode->parent()->role(), QAccessible::PageTabList);
        auto* page = settings->findChild<QWidget*>(PreferencesSection::key(section) + QStringLiteral("Section"));
        ASSERT_NE(page, nullptr);
        // A page titled "General" must be named "General settings", which keeps it apart from the
        // tab of the same title.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(page)->text(QAccessible::Name), title + " settings");
        for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
            // Hidden buttons are not met by a reader, and a button without text has no words to
            // compare; that it has some name was already checked by expectNoProblems().
            if (!button->isVisible() || button->text().isEmpty())
                continue;
            EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), button->text())
                << button->objectName().toStdString();
        }
    }
    // Gives false for a missing button as well, so a renamed one fails the expectation and does
    // not crash the test.
    const auto shows = [&](const char* name, const QString& text) {
        auto* button = settings->findChild<QAbstractButton*>(QString::fromLatin1(name));
        return button && button->text() == text;
    };
    EXPECT_TRUE(shows("masterPasswordButton", "Set Master Password"));
    EXPECT_TRUE(shows("chooseSyncedFolderButton", "Change..."));
    // Ends the window by its own way of closing before the fixture takes the application down.
    settings->handleCloseAttempt();
}

TEST_F(AppTest, PopoverIsInTheTreeAndShowsTheFocus) {
    AppDelegate& delegate = app.appDelegate();
    delegate.toggleMenu();
    Popover* popover = delegate.popover();
    // Asserted, since a hidden popover is skipped by walk() and would pass the checks below
    // unexamined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 2000));
    settle();
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    QAccessibleInterface* popoverNode = QAccessible::queryAccessibleInterface(popover);
    ASSERT_NE(popoverNode, nullptr);
    EXPECT_EQ(popoverNode->role(), QAccessible::Window);
    EXPECT_GE(application->indexOfChild(popoverNode), 0) << "the open popover is one of the application's windows";
    bool listed = false;
    // indexOfChild() and child() are separate functions of the interface and a reader may use
    // either, so the popover must be found both ways. Pointers can be compared because Qt keeps
    // one interface for an object.
    for (int i = 0; i < application->childCount(); ++i)
        listed = listed || application->child(i) == popoverNode;
    EXPECT_TRUE(listed);
    expectNoProblems(popover);
    auto* items = popover->findChild<QScrollArea*>(QStringLiteral("itemScrollArea"));
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(items)->text(QAccessible::Name), "Protected items");

    // The focused control shows the ring the main window uses; a click does not focus a button.
    for (const char* name : {"plusButton", "quitButton", "aboutButton", "preferencesButton"}) {
        SCOPED_TRACE(name);
        auto* button = popover->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        // Exactly TabFocus: StrongFocus would let a click take the focus too.
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
        // The popover may have opened with this button focused; the first picture must be taken
        // without a ring.
        button->clearFocus();
        // One pixel in from the left edge at half the height, where the ring passes and no symbol
        // or text gets in the way.
        const QColor unfocused = button->grab().toImage().pixelColor(1, button->height() / 2);
        button->setFocus(Qt::TabFocusReason);
        const QColor focused = button->grab().toImage().pixelColor(1, button->height() / 2);
        EXPECT_NE(unfocused.rgb(), focused.rgb());
        // The hue is compared and not the exact colour, because a smoothed edge blends with what
        // lies under it. With an indicator hue of 210, values from 199 to 221 pass.
        EXPECT_LT(std::abs(focused.hue() - Colors::focusIndicator().hue()), 12);
    }
    // The scroll area's ring is drawn by a separate overlay widget, so the test looks at that
    // widget and not at pixels.
    items->setFocus(Qt::TabFocusReason);
    settle();
    auto* ring = popover->findChild<QWidget*>(QStringLiteral("focusRingOverlay"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    // Both rectangles are in their parents' coordinates; they can match on the screen as long as
    // the two parents share an origin.
    EXPECT_EQ(ring->geometry(), items->geometry());
    // Moving the focus to a control that paints its own ring must hide the overlay, or two rings
    // would show.
    popover->findChild<QAbstractButton*>(QStringLiteral("quitButton"))->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_FALSE(ring->isVisible());
    popover->close();
}

TEST_F(AppTest, EverySheetNamesEveryFocusableControl) {
    ProtectedItem item = SeededItems::make(QStringLiteral("notes.txt"));
    // A label for the failure message, a function that opens the sheet and the object name under
    // which it is then looked for. Functions are stored, so no sheet opens until its turn comes.
    struct Case {
        const char* what;
        std::function<void()> open;
        QString sheet;
    };
    const std::vector<Case> cases = {
        {"error", [] { ErrorDialog::present("Permission denied while writing the file.", nullptr); }, "errorDialog"},
        {"row error", [] { SheetHost::present(new ErrorDialogSheet("No access.", nullptr, nullptr)); },
         "errorDialogSheet"},
        {"delete", [] { SheetHost::present(new DeleteConfirmationSheet("notes.txt", nullptr, nullptr)); },
         "deleteConfirmationSheet"},
        {"confirmation",
         [] {
             ConfirmationDialogManager::shared().show(
                 "Title", "Message", "OK", "Cancel", true, true, [] {}, [] {});
         },
         "confirmationDialog"},
        {"bulk", [] { BulkFilePickerView::present(); }, "bulkFilePickerSheet"},
        {"progress", [] { BulkProgressView::present("Unlocking notes.txt...", 0.4, [] {}); }, "bulkProgressSheet"},
        {"detail", [item] { ItemDetailView::present(item, {}); }, "itemDetailSheet"},
        {"shred",
         [] {
             ShredConfirmationDialog::present(
                 {"a.txt", "b.txt"}, [] {}, [] {});
         },
         "shredConfirmationDialog"},
        {"password",
         [] {
             PasswordInputDialogManager::shared().show(
                 "Set Protection", "Enter", true, [](const QString&) {}, [] {});
         },
         "passwordInputDialog"},
        {"method",
         [] {
             ProtectionMethodDialogManager::shared().show(
                 "Protect", [] {}, [] {}, [] {});
         },
         "protectionMethodDialog"},
        {"remove",
         [] {
             RemoveProtectionDialogManager::shared().show(
                 "notes.txt", [] {}, [] {});
         },
         "removeProtectionDialog"},
        {"master password",
         [] {
             MasterPasswordDialogManager::shared().show(
                 "Master Password", "Enter", [](const QString&) {}, [] {});
         },
         "masterPasswordDialog"},
        {"welcome", [] { OnboardingView::present(OnboardingManager::shared()); }, "onboardingView"},
        {"feedback", [] { FeedbackDialog::present(FeedbackManager::shared()); }, "feedbackDialog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        SheetDialog* sheet = shownSheet(c.sheet);
        // Ends the whole test: the rest of the round works on the sheet, and one that did not open
        // cannot be dismissed.
        ASSERT_NE(sheet, nullptr);
        // Typed text brings up the eye toggles, which take the focus.
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>())
            field->setText(QStringLiteral("Secret12"));
        // Lets the eye toggles brought up by the text appear before the tree is walked; hidden
        // ones would be skipped.
        settle();
        expectNoProblems(sheet);
        // Dismissed and settled before the next round, so that each sheet is opened on its own and
        // not on top of the last.
        sheet->dismiss();
        settle();
    }
}

// What a reader says of the dashboard's rows and statistics: a row's description names what Return and a double-click
// do (and Return does it); every statistics tile reads as one named element, "Title: value". The auto-lock tile, which
// opens its settings, is a button that takes the focus and shows it; the four counts are figures with their captions,
// read as text and passed over by Tab.
TEST_F(AppTest, RowsSayWhatTheKeysDoAndTheTilesReadAsWhatTheyAre) {
    DashboardView* dashboard = app.dashboard();
    list()->setFocus(Qt::TabFocusReason);
    auto* row = qobject_cast<FinderRowView*>(QApplication::focusWidget());
    ASSERT_NE(row, nullptr);
    // The dashboard is in its normal mode here, so the description is the one for Return and not
    // the one for Space.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Description),
              "Return opens Item Details; double-click shows it in the file manager");
    QTest::keyClick(row, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dashboard->showingItemDetails(); }, 2000));
    // The sheet is dismissed when it is there and the test goes on when it is not, as the tiles
    // below do not depend on it.
    if (SheetDialog* details = shownSheet("itemDetailSheet"))
        details->dismiss();
    settle();

    // A widget has the focus only in the active window, and the sheet may have taken that;
    // hasFocus() below would otherwise fail.
    app.mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow()));
    const QList<DashboardStatCard*> cards = app.mainWindow()->findChildren<DashboardStatCard*>();
    // Without this a window with no tiles would pass the loop.
    ASSERT_EQ(cards.size(), 5);
    for (DashboardStatCard* card : cards) {
        SCOPED_TRACE(card->objectName().toStdString());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(card);
        // Title "Protected Items" and value "6" read as "Protected Items: 6", one element and not
        // two labels.
        EXPECT_EQ(node->text(QAccessible::Name), card->title() + ": " + card->value());
        // Having a tap action decides which of two sets of rules applies: a tile without one is
        // text that Tab passes over.
        if (!card->hasTap()) {
            EXPECT_EQ(card->focusPolicy(), Qt::NoFocus);
            EXPECT_FALSE(node->state().focusable);
            EXPECT_EQ(node->role(), QAccessible::StaticText);
            continue;
        }
        // Just the Tab bit is tested, so a policy that also takes the focus by click passes.
        EXPECT_EQ(card->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        EXPECT_TRUE(node->state().focusable);
        // What takes the focus is a button, not a text to be read.
        EXPECT_EQ(node->role(), QAccessible::Button);
        // Taken before the focus is set. The pictures are compared whole, so it does not matter
        // how or where the tile shows its focus.
        const QImage unfocused = card->grab().toImage();
        card->setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_TRUE(card->hasFocus());
        EXPECT_NE(card->grab().toImage(), unfocused) << "the focus shows";
    }
    auto* autoLock = app.mainWindow()->findChild<DashboardStatCard*>("autoLockCard");
    ASSERT_NE(autoLock, nullptr);
    QAccessibleInterface* autoLockNode = QAccessible::queryAccessibleInterface(autoLock);
    EXPECT_EQ(autoLockNode->role(), QAccessible::Button);
    // A role of Button promises that it can be pressed; a reader does this through the action
    // interface, not with the mouse.
    EXPECT_TRUE(autoLockNode->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Walks the window once more with the details sheet gone and the focus having passed through a
    // tile.
    EXPECT_EQ(problemsUnder(app.mainWindow()), QStringList());
}

// States said in words, one control for one switch, no pictures in names: the password rules say which are met, each
// password field has one switch named by the field ("Show password", "Show confirm password"), the shred button's name
// is its words, and the error sheet's line is a
// separator, not a frame without a name.
TEST_F(AppTest, SheetsSayStatesInWordsWithOneControlPerSwitch) {
    // Fixes the answer for this test, so the rules show whatever the stored setting says. The
    // source is static, and is therefore set back to null further down, or later tests would keep
    // it.
    PasswordInputDialog::setEnforceStrongPasswordsSource([] { return true; });
    PasswordInputDialogManager::shared().show(
        "Set Protection", "Enter", true, [](const QString&) {}, [] {});
    SheetDialog* password = shownSheet("passwordInputDialog");
    ASSERT_NE(password, nullptr);
    // Eight lowercase letters: the length of 8 is just reached and the lowercase rule is met,
    // while uppercase letter and number are missing. That gives two rules of each state.
    for (QLineEdit* field : password->findChildren<QLineEdit*>())
        field->setText(QStringLiteral("abcdefgh"));
    // Confirming a password that breaks two rules must leave the sheet up with its rules visible;
    // the checks below read them from it.
    QTest::mouseClick(password->findChild<QAbstractButton*>("confirmButton"), Qt::LeftButton);
    settle();
    const QList<std::pair<const char*, const char*>> rules = {
        {"lengthRequirement", "At least 8 characters: met"},
        {"uppercaseRequirement", "Uppercase letter: not met"},
        {"lowercaseRequirement", "Lowercase letter: met"},
        {"digitRequirement", "Number: not met"},
    };
    for (const auto& [objectName, said] : rules) {
        auto* rule = password->findChild<QWidget*>(QString::fromLatin1(objectName));
        ASSERT_NE(rule, nullptr) << objectName;
        EXPECT_TRUE(rule->isVisible()) << objectName;
        // The words "met" and "not met" are part of the name, since a tick or a colour says
        // nothing to a reader.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(rule)->text(QAccessible::Name), said);
    }
    const QList<PasswordEntry*> entries = password->findChildren<PasswordEntry*>();
    ASSERT_EQ(entries.size(), 2);
    // An entry's object name ends in "Entry"; cutting those five letters gives the stem for its
    // eye button, so "passwordEntry" leads to "passwordEyeButton".
    for (PasswordEntry* entry : entries) {
        int switches = 0;
        // Counts over the visible tree of this entry alone, so the switch of the other field is
        // not mixed in.
        std::function<void(QAccessibleInterface*)> count = [&](QAccessibleInterface* node) {
            if (!node || node->state().invisible)
                return;
            // The expected name comes from the field's own, in lower case: a field "Confirm
            // Password" needs a switch "Show confirm password".
            switches += node->text(QAccessible::Name) == "Show " + entry->field()->accessibleName().toLower() ? 1 : 0;
            for (int i = 0; i < node->childCount(); ++i)
                count(node->child(i));
        };
        count(QAccessible::queryAccessibleInterface(entry));
        // None would mean a switch without its name; two would mean that a label or wrapper
        // repeats it and the reader says it twice.
        EXPECT_EQ(switches, 1) << entry->objectName().toStdString();
        // Each eye named by its field: the two switches are told apart.
        EXPECT_EQ(entry->findChild<QAbstractButton*>(entry->objectName().chopped(5) + "EyeButton")->accessibleName(),
                  entry->objectName() == "passwordEntry" ? "Show password" : "Show confirm password");
        // The eye carries the switch's name: no word stands beside it for a reader.
        QStringList words;
        // Gathers the name of each visible node, empty ones too, which do no harm to the search
        // below.
        std::function<void(QAccessibleInterface*)> collect = [&](QAccessibleInterface* node) {
            if (!node || node->state().invisible)
                return;
            words << node->text(QAccessible::Name);
            for (int i = 0; i < node->childCount(); ++i)
                collect(node->child(i));
        };
        collect(QAccessible::queryAccessibleInterface(entry));
        // On a string list contains() compares whole entries, so "Show password" passes and a lone
        // "Show" fails.
        EXPECT_FALSE(words.contains("Show")) << qPrintable(words.join(" | "));
        EXPECT_FALSE(words.contains("Hide")) << qPrintable(words.join(" | "));
    }
    password->dismiss();
    // Done after the sheet is dismissed and before the next one opens, so the shred and error
    // sheets run without the test's source.
    PasswordInputDialog::setEnforceStrongPasswordsSource(nullptr);
    settle();

    ShredConfirmationDialog::present(
        {"a.txt"}, [] {}, [] {});
    SheetDialog* shred = shownSheet("shredConfirmationDialog");
    ASSERT_NE(shred, nullptr);
    auto* shredButton = shred->findChild<QAbstractButton*>("shredButton");
    ASSERT_NE(shredButton, nullptr);
    const QString shredName = QAccessible::queryAccessibleInterface(shredButton)->text(QAccessible::Name);
    EXPECT_EQ(shredName, "Shred Permanently");
    // Adds nothing when the line above holds; when it fails, this tells whether a symbol stands in
    // front of the words.
    EXPECT_TRUE(shredName.at(0).isLetter());
    shred->dismiss();
    settle();

    ErrorDialog::present("The network connection was lost.", nullptr, ErrorKind::network);
    SheetDialog* error = shownSheet("errorDialog");
    ASSERT_NE(error, nullptr);
    auto* divider = error->findChild<QWidget*>("divider");
    ASSERT_NE(divider, nullptr);
    // walk() reports an unnamed frame but accepts other roles here, so the exact role is checked
    // on its own before the whole sheet is walked.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(divider)->role(), QAccessible::Separator);
    expectNoProblems(error);
    error->dismiss();
    settle();
}
