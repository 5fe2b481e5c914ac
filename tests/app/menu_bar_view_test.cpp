#include "app/AboutSheet.h"
#include "app/AppDelegate.h"
#include "app/LaunchContextManager.h"
#include "app/MenuBarView.h"
#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "engine/MasterPasswordManager.h"
#include "engine/StorageLayout.h"
#include "platform/desktop/Popover.h"
#include "platform/desktop/StatusItem.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "platform/store/UbiquityContainer.h"
#include "presenters/ErrorDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/ScreenWithWindowManager.h"
#include "support/StandInContainer.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"
#include "ui/dashboard/EnhancedToolbar.h"
#include "ui/design/Colors.h"
#include "ui/design/Icons.h"
#include "ui/design/ScrollBars.h"
#include "ui/dialogs/ErrorDialog.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

// Stored items the engine loads when it is created (their files exist, so none is dropped as missing).
ProtectedItem storedItem(const QString& name, bool unlocked, bool folder = false) {
    ProtectedItem item;
    item.id = newItemId();
    item.originalName = name;
    item.originalPath = TestEnvironment::home() + QStringLiteral("/items/") + name;
    item.containerPath = PlatformPaths::documentsDirectory() + QLatin1Char('/') + name + QStringLiteral(".secured");
    item.originalBackupPath = item.containerPath;
    // The container is where the list says, as protect leaves it.
    TestEnvironment::writeFile(item.containerPath, standInContainer("stored container"));
    item.isFolder = folder;
    item.isMounted = unlocked;
    if (unlocked)
        item.mountedPath = item.originalPath;
    TestEnvironment::writeFile(item.originalPath, unlocked ? QByteArray("plain") : StorageLayout::placeholderText());
    return item;
}

void storeItems(const QList<ProtectedItem>& items) {
    SettingsStore::shared().setValue(QLatin1String(OstrevelManager::itemsKey), ItemList::encode(items));
    ASSERT_EQ(SettingsStore::shared().sync(), "");
}

QString textOf(const QWidget& root, const QString& name) {
    const auto* label = root.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

QList<MenuBarItemRow*> rowsOf(const QWidget& view) {
    return view.findChildren<MenuBarItemRow*>();
}

MenuBarItemRow* rowFor(const QWidget& view, const QString& id) {
    for (auto* row : view.findChildren<MenuBarItemRow*>())
        if (row->item().id == id && row->isVisible())
            return row;
    return nullptr;
}

// The rows of the last rebuild (replaced rows are deleted later).
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(MenuBarView, WithoutItemsShowsTheEmptyPanel) {
    MenuBarView view;
    view.show();
    EXPECT_EQ(view.width(), 280);
    EXPECT_EQ(textOf(view, "titleLabel"), "Cobaltwren");
    EXPECT_EQ(textOf(view, "countLabel"), "0 items");
    EXPECT_EQ(textOf(view, "emptyLabel"), "No protected items");
    EXPECT_TRUE(view.findChild<QWidget*>("emptyPanel")->isVisible());
    EXPECT_FALSE(view.findChild<QWidget*>("countsBar")->isVisible());
    EXPECT_FALSE(view.findChild<QScrollArea*>("itemScrollArea")->isVisible());
    for (const char* button : {"plusButton", "quitButton", "aboutButton", "preferencesButton"})
        EXPECT_NE(view.findChild<QAbstractButton*>(button), nullptr) << button;
    EXPECT_EQ(view.findChild<QAbstractButton*>("quitButton")->accessibleName(), "Quit");
    EXPECT_EQ(view.findChild<QAbstractButton*>("aboutButton")->accessibleName(), "About Cobaltwren");
}

TEST(MenuBarView, CountsAndRowsFollowTheEngine) {
    const QList<ProtectedItem> items = {
        storedItem("a.txt", true),  storedItem("Photos", true, true), storedItem("c.txt", true),
        storedItem("d.txt", false), storedItem("Taxes", false, true),
    };
    storeItems(items);

    // Built, the view does not touch the engine; shown, it takes it.
    MenuBarView view;
    EXPECT_EQ(textOf(view, "countLabel"), "0 items");
    view.show();
    EXPECT_EQ(textOf(view, "countLabel"), "5 items");
    EXPECT_EQ(textOf(view, "activeCountLabel"), "3 Unlocked");
    EXPECT_EQ(textOf(view, "securedCountLabel"), "2 Locked");
    EXPECT_TRUE(view.findChild<QWidget*>("countsBar")->isVisible());
    EXPECT_FALSE(view.findChild<QWidget*>("emptyPanel")->isVisible());
    auto* scroll = view.findChild<QScrollArea*>("itemScrollArea");
    EXPECT_TRUE(scroll->isVisible());
    EXPECT_LE(scroll->height(), 300);

    settle();
    const QList<MenuBarItemRow*> rows = rowsOf(view);
    ASSERT_EQ(rows.size(), 5);
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(items[i].originalName.toStdString());
        EXPECT_EQ(rows[i]->item().id, items[i].id); // in the engine's order
        // The main window's words and its form of the path.
        EXPECT_EQ(textOf(*rows[i], "stateBadge"), items[i].isMounted ? "Unlocked" : "Locked");
        EXPECT_EQ(rows[i]->findChild<QWidget*>("itemPath")->accessibleName(), "~/items");
        EXPECT_EQ(rows[i]->findChild<QLabel*>("itemIcon")->property("symbol").toString(),
                  items[i].isFolder ? "folder.fill" : "doc.fill");
    }

    // One item: no singular form.
    engine().removeProtectedItem(items[0].id);
    engine().removeProtectedItem(items[1].id);
    engine().removeProtectedItem(items[2].id);
    engine().removeProtectedItem(items[3].id);
    EXPECT_EQ(textOf(view, "countLabel"), "1 items");
    EXPECT_EQ(textOf(view, "activeCountLabel"), "0 Unlocked");
    EXPECT_EQ(textOf(view, "securedCountLabel"), "1 Locked");
}

// Items that cannot be reached now (Documents renamed away) are neither unlocked nor locked: the counts say how many
// are unavailable, as their rows do, and go back to the items' states once Documents is back.
TEST(MenuBarView, CountsSayWhatTheRowsSayOfUnavailableItems) {
    const QList<ProtectedItem> items = {storedItem("a.txt", true), storedItem("b.txt", true),
                                        storedItem("c.txt", false)};
    storeItems(items);
    MenuBarView view;
    view.show();
    ASSERT_TRUE(eventually([&] { return engine().isSettled(); }));
    EXPECT_EQ(textOf(view, "activeCountLabel"), "2 Unlocked");
    EXPECT_EQ(textOf(view, "securedCountLabel"), "1 Locked");
    EXPECT_FALSE(view.findChild<QWidget*>("unavailableCountGroup")->isVisibleTo(&view));

    const QString documents = PlatformPaths::documentsDirectory();
    const QString away = documents + ".away";
    ASSERT_TRUE(QDir().rename(documents, away));
    await(engine().refreshAvailability());
    settle();
    for (MenuBarItemRow* row : rowsOf(view))
        EXPECT_EQ(textOf(*row, "stateBadge"), "Unavailable");
    EXPECT_EQ(textOf(view, "countLabel"), "3 items");
    EXPECT_EQ(textOf(view, "activeCountLabel"), "0 Unlocked");
    EXPECT_EQ(textOf(view, "securedCountLabel"), "0 Locked");
    EXPECT_TRUE(view.findChild<QWidget*>("unavailableCountGroup")->isVisibleTo(&view));
    EXPECT_EQ(textOf(view, "unavailableCountLabel"), "3 Unavailable");

    ASSERT_TRUE(QDir().rename(away, documents));
    await(engine().refreshAvailability());
    EXPECT_EQ(textOf(view, "activeCountLabel"), "2 Unlocked");
    EXPECT_EQ(textOf(view, "securedCountLabel"), "1 Locked");
    EXPECT_FALSE(view.findChild<QWidget*>("unavailableCountGroup")->isVisibleTo(&view));
}

// The container of a locked item gone from Documents: the click's error says where a backup of it is, and its "Recover
// Files" brings the main window forward with the settings on Recover Files.
TEST(MenuBarView, TheErrorOfAMissingContainerLeadsToItsBackup) {
    FastClock clock;
    ScopedClock scoped(clock);
    const QString path = TestEnvironment::home() + QStringLiteral("/Projects.txt");
    TestEnvironment::writeFile(path, "plans");
    const ProtectedItem item = protect(path, kPassword);
    const QString synced = TestEnvironment::scratch("Synced");
    UbiquityContainer::setFolder(synced);
    TestEnvironment::writeFile(synced + "/Documents/CobaltWrenBackups/" + item.id + ".backup", "sealed");
    ASSERT_TRUE(QFile::remove(item.containerPath));
    MenuBarView view;
    view.show();
    ASSERT_TRUE(eventually([&] { return rowFor(view, item.id); }));

    QVariantMap posted;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                     [&](const QString& name, const QVariantMap& userInfo) {
                         if (name == "ShowPreferences")
                             posted = userInfo;
                     });
    QTest::mouseClick(rowFor(view, item.id), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view.showingError(); }));
    ErrorDialog* error = view.errorDialog();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->findChild<QLabel*>("troubleshootingMessageLabel")
                    ->text()
                    .startsWith("A recovery backup of \u201cProjects.txt\u201d is in the synced folder"));
    auto* recover = error->findChild<QPushButton*>("errorActionButton");
    ASSERT_NE(recover, nullptr);
    ASSERT_TRUE(recover->isVisible());
    EXPECT_EQ(recover->text(), "Recover Files");
    QTest::mouseClick(recover, Qt::LeftButton);
    EXPECT_FALSE(view.showingError());
    ASSERT_TRUE(eventually([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted.value("recoverFiles"), QVariant(true));
    EXPECT_TRUE(LaunchContextManager::shared().shouldShowMainWindow());
}

TEST(MenuBarView, ClicksUnlockAndLockThroughTheEngine) {
    const QString path = TestEnvironment::home() + QStringLiteral("/report.txt");
    TestEnvironment::writeFile(path, "quarterly numbers");
    const ProtectedItem item = protect(path, kPassword);

    MenuBarView view;
    view.show();
    auto& sheet = PasswordInputDialogManager::shared();

    QTest::mouseClick(rowFor(view, item.id), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    EXPECT_EQ(sheet.title(), "Password Required");
    sheet.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return current(item.id).isMounted && !current(item.id).isProcessing; }));
    EXPECT_EQ(TestEnvironment::readFile(path), "quarterly numbers");
    ASSERT_TRUE(eventually([&] { return rowFor(view, item.id) && rowFor(view, item.id)->item().isMounted; }));
    EXPECT_EQ(textOf(view, "activeCountLabel"), "1 Unlocked");

    QTest::mouseClick(rowFor(view, item.id), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !current(item.id).isMounted && !current(item.id).isProcessing; }));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(textOf(view, "securedCountLabel"), "1 Locked");
    EXPECT_FALSE(view.showingError());
}

// The row's shade eases in as the pointer enters and out as it leaves, over 0.1 s.
TEST(MenuBarView, RowHoverShadeEasesInAndOut) {
    const ProtectedItem item = storedItem("shade.txt", false);
    storeItems({item});
    MenuBarView view;
    view.show();
    ASSERT_TRUE(eventually([&] { return rowFor(view, item.id) != nullptr; }));
    MenuBarItemRow* row = rowFor(view, item.id);
    EXPECT_EQ(row->hoverLevel(), 0.0);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isHovered());
    EXPECT_LT(row->hoverLevel(), 1.0) << "eases in, not at once";
    auto* fade = row->findChild<QVariantAnimation*>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 100);
    ASSERT_TRUE(eventually([&] { return row->hoverLevel() == 1.0; }, 2000));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovered());
    EXPECT_GT(row->hoverLevel(), 0.0) << "eases out, not at once";
    ASSERT_TRUE(eventually([&] { return row->hoverLevel() == 0.0; }, 2000));
}

TEST(MenuBarView, ADoubleClickStartsOneOperation) {
    const QString path = TestEnvironment::home() + QStringLiteral("/once.txt");
    TestEnvironment::writeFile(path, "once");
    const ProtectedItem item = protect(path, kPassword);

    MenuBarView view;
    view.show();
    auto& sheet = PasswordInputDialogManager::shared();
    QSignalSpy raised(&sheet, &PasswordInputDialogManager::isPresentedChanged);

    MenuBarItemRow* row = rowFor(view, item.id);
    QTest::mouseDClick(row, Qt::LeftButton);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    // Clicks while the sheet is up start nothing either (on the row rebuilt for the busy item, once it shows).
    MenuBarItemRow* busyRow = nullptr;
    ASSERT_TRUE(eventually([&] { return (busyRow = rowFor(view, item.id)) != nullptr; }));
    QTest::mouseClick(busyRow, Qt::LeftButton);
    sheet.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return current(item.id).isMounted && !current(item.id).isProcessing; }));
    QTest::qWait(50);
    EXPECT_EQ(raised.size(), 2); // up once, down once
    EXPECT_FALSE(view.showingError());
    EXPECT_EQ(TestEnvironment::readFile(path), "once");
}

TEST(MenuBarView, AFailureShowsTheEnginesMessageInTheErrorDialog) {
    // A locked item whose password the keyring does not hold: the engine cannot check the typed one.
    const ProtectedItem item = storedItem("orphan.txt", false);
    storeItems({item});

    MenuBarView view;
    view.show();
    QTest::mouseClick(rowFor(view, item.id), Qt::LeftButton);
    auto& sheet = PasswordInputDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    sheet.confirm(QStringLiteral("anything"));

    ASSERT_TRUE(eventually([&] { return view.showingError(); }));
    EXPECT_EQ(view.errorMessage(), "Authentication failed. Please try again.");
    ErrorDialog* dialog = view.errorDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->manager()->errorTitle(), "Error");
    EXPECT_EQ(dialog->manager()->errorMessage(), "Authentication failed. Please try again.");
    EXPECT_EQ(textOf(*dialog, "errorMessageLabel"), "Authentication failed. Please try again.");
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_FALSE(current(item.id).isProcessing);

    QTest::mouseClick(dialog->findChild<QAbstractButton*>("okButton"), Qt::LeftButton);
    EXPECT_FALSE(view.showingError());
}

// By keyboard: Tab onto the list highlights a row and shows the focus there, Up and Down move the highlight (and stop
// at the ends), Return acts on the highlighted row as a click does, and the highlight stays on its item when the rows
// are made again.
TEST(MenuBarView, UpDownMoveTheHighlightedRowAndReturnActsOnIt) {
    QList<ProtectedItem> items;
    for (const QString name : {"first.txt", "keys.txt", "third.txt"}) {
        const QString path = TestEnvironment::home() + QLatin1Char('/') + name;
        TestEnvironment::writeFile(path, "by keyboard");
        items << protect(path, kPassword);
    }
    const ProtectedItem item = items[1];

    MenuBarView view;
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_EQ(rowsOf(view).size(), 3);
    EXPECT_EQ(view.currentRow(), nullptr);

    auto* list = view.findChild<QScrollArea*>("itemScrollArea");
    list->setFocus(Qt::TabFocusReason);
    MenuBarItemRow* first = view.currentRow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->showsFocus());
    const QColor ring = first->grab().toImage().pixelColor(1, first->height() / 2);
    EXPECT_LT(std::abs(ring.hue() - Colors::focusIndicator().hue()), 12);
    QAccessible::setActive(true);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(first);
    EXPECT_EQ(node->role(), QAccessible::ListItem);
    EXPECT_TRUE(node->state().focused);
    EXPECT_TRUE(node->state().selected);

    // Up at the top stays there; Down walks to the last row and stops.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(view.currentRow(), first);
    QStringList visited{first->item().id};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(list, Qt::Key_Down);
        visited << view.currentRow()->item().id;
    }
    EXPECT_EQ(QSet<QString>(visited.begin(), visited.end()).size(), 3);
    EXPECT_EQ(visited[2], visited[3]) << "Down at the last row stays there";
    EXPECT_FALSE(first->showsFocus());
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(view.currentRow()->item().id, visited[1]);

    // Return on the protected item's row asks its password, as a click does.
    while (view.currentRow()->item().id != item.id)
        QTest::keyClick(list, view.currentRow()->item().id == visited[2] ? Qt::Key_Up : Qt::Key_Down);
    auto& sheet = PasswordInputDialogManager::shared();
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
    EXPECT_EQ(sheet.title(), "Password Required");
    sheet.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return current(item.id).isMounted && !current(item.id).isProcessing; }));
    ASSERT_TRUE(eventually([&] { return rowFor(view, item.id) && rowFor(view, item.id)->item().isMounted; }));
    settle();
    ASSERT_NE(view.currentRow(), nullptr);
    EXPECT_EQ(view.currentRow()->item().id, item.id);

    // The focus elsewhere: the highlight no longer shows the focus.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    list->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(view.currentRow()->showsFocus());
    view.findChild<QAbstractButton*>("quitButton")->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(view.currentRow()->showsFocus());
}

TEST(MenuBarView, ACancelledGateShowsNothing) {
    await(MasterPasswordManager::shared().setMasterPassword(kMaster));
    const QString path = TestEnvironment::home() + QStringLiteral("/gate.txt");
    TestEnvironment::writeFile(path, "gate");
    auto& gate = MasterPasswordDialogManager::shared();
    // Protecting passes the gate too.
    Running protecting;
    track(engine().protectItem(path, kPassword, false), protecting);
    ASSERT_TRUE(eventually([&] { return gate.isPresented(); }));
    gate.authenticate(kMaster);
    ASSERT_TRUE(eventually([&] { return protecting.done; }));
    ASSERT_FALSE(protecting.error);
    const ProtectedItem item = *entryAt(path);

    MenuBarView view;
    view.show();
    QTest::mouseClick(rowFor(view, item.id), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return gate.isPresented(); }));
    gate.cancel();
    QTest::qWait(50);
    EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
    EXPECT_FALSE(view.showingError());
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
}

TEST(MenuBarView, PreferencesBringsTheMainWindowThenPostsShowPreferences) {
    FastClock clock;
    ScopedClock scoped(clock);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltwren"));
    MenuBarView view;
    view.show();

    QStringList events;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                     [&](const QString& name, const QVariantMap& userInfo) {
                         events << name + (window.isVisible() ? " after the window" : " without the window");
                         EXPECT_TRUE(userInfo.isEmpty());
                     });
    QTest::mouseClick(view.findChild<QAbstractButton*>("preferencesButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{"ShowPreferences after the window"});
    EXPECT_TRUE(LaunchContextManager::shared().shouldShowMainWindow());

    // About shows what it is about: the name, the version and what the application does; it posts nothing.
    window.hide();
    events.clear();
    QTest::mouseClick(view.findChild<QAbstractButton*>("aboutButton"), Qt::LeftButton);
    AboutSheet* about = view.aboutSheet();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), "About Cobaltwren");
    EXPECT_EQ(textOf(*about, "aboutTitle"), "Cobaltwren");
    EXPECT_EQ(textOf(*about, "aboutVersion"), "Version " + EnhancedToolbar::appVersion());
    EXPECT_EQ(textOf(*about, "aboutSummary"), AboutSheet::summaryText());
    EXPECT_FALSE(AboutSheet::summaryText().isEmpty());
    // A second press brings the same one forward.
    QTest::mouseClick(view.findChild<QAbstractButton*>("aboutButton"), Qt::LeftButton);
    EXPECT_EQ(view.aboutSheet(), about);
    QTest::mouseClick(about->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    EXPECT_TRUE(about->isDismissed());
    QTest::qWait(20);
    EXPECT_TRUE(events.isEmpty());
}

TEST(MenuBarView, PreferencesWithoutAMainWindowStillPosts) {
    FastClock clock;
    ScopedClock scoped(clock);
    MenuBarView view;
    view.show();
    QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
    QTest::mouseClick(view.findChild<QAbstractButton*>("preferencesButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return posted.size() == 1; }));
    EXPECT_EQ(posted.at(0).at(0).toString(), "ShowPreferences");
}

// ---------------------------------------------------------------------------------------------------------------
// The view in the tray popover, as the application shows it.

namespace {

// The popover's bottom edge and the footer's, in the popover's coordinates.
struct PopoverFit {
    int height = 0;
    int footerBottom = 0;
};

PopoverFit fitOf(Popover& popover) {
    auto* quit = popover.findChild<QAbstractButton*>(QStringLiteral("quitButton"));
    const QWidget* footer = quit ? quit->parentWidget() : nullptr;
    PopoverFit fit;
    fit.height = popover.height();
    if (footer)
        fit.footerBottom = footer->mapTo(&popover, QPoint(0, footer->height())).y();
    return fit;
}

// Launches the application without its window (the window coming forward would close the popover), as at login.
void launchInTheTray(OstrevelApp& app) {
    LaunchContextManager::shared().setShouldShowMainWindow(false);
    app.launch();
    ASSERT_FALSE(app.mainWindow()->isVisible());
}

// Launches the application in the tray and opens the popover from the tray icon.
void openPopover(OstrevelApp& app) {
    launchInTheTray(app);
    app.appDelegate().toggleMenu();
}

// The popover's height with `count` stored items, opened from the tray icon.
PopoverFit popoverWith(int count) {
    QList<ProtectedItem> items;
    for (int i = 0; i < count; ++i)
        items << storedItem(QStringLiteral("item %1.txt").arg(i), i % 2 == 0);
    storeItems(items);
    OstrevelApp app;
    openPopover(app);
    Popover* popover = app.appDelegate().popover();
    EXPECT_TRUE(popover->isShown());
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf(*popover, "countLabel"), QStringLiteral("%1 items").arg(count));
    return fitOf(*popover);
}

} // namespace

TEST(MenuBarPopover, EmptyItHasNoSpaceBelowTheFooter) {
    const PopoverFit fit = popoverWith(0);
    EXPECT_EQ(fit.footerBottom, fit.height);
    EXPECT_LT(fit.height, 300);
    EXPECT_GT(fit.height, 150);
}

// With nothing to list, the popover still takes the keys and the reader's focus: on the panel that says so, not left
// on the window underneath.
TEST(MenuBarPopover, EmptyItTakesTheFocusOnThePanelThatSaysSo) {
    OstrevelApp app;
    openPopover(app);
    Popover* popover = app.appDelegate().popover();
    ASSERT_TRUE(popover->isShown());
    auto* empty = popover->findChild<QWidget*>(QStringLiteral("emptyPanel"));
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(empty->isVisible());
    EXPECT_TRUE(eventually([&] { return popover->focusWidget() == empty; }));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(empty);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::StaticText);
    EXPECT_EQ(node->text(QAccessible::Name), "No protected items");
    EXPECT_TRUE(node->state().focusable);
}

TEST(MenuBarPopover, WithOneItemItHasNoSpaceBelowTheFooter) {
    const PopoverFit fit = popoverWith(1);
    EXPECT_EQ(fit.footerBottom, fit.height);
    EXPECT_LT(fit.height, AppDelegate::popoverHeight);
}

TEST(MenuBarPopover, WithManyItemsItStopsAtItsMaximumAndTheListScrolls) {
    const PopoverFit fit = popoverWith(12);
    EXPECT_EQ(fit.height, AppDelegate::popoverHeight);
    EXPECT_EQ(fit.footerBottom, fit.height);
}

TEST(MenuBarPopover, ItsListScrollsWithTheDesignSystemsBars) {
    QList<ProtectedItem> items;
    for (int i = 0; i < 12; ++i)
        items << storedItem(QStringLiteral("item %1.txt").arg(i), false);
    storeItems(items);
    OstrevelApp app;
    openPopover(app);
    auto* scroll = app.appDelegate().popover()->findChild<QScrollArea*>("itemScrollArea");
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(eventually([&] { return scroll->verticalScrollBar()->isVisible(); }));
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(scroll->height(), 300);
    EXPECT_EQ(scroll->verticalScrollBar()->styleSheet(), ScrollBars::darkPanelStyleSheet(Colors::bgBody()));
}

TEST(MenuBarPopover, ClosesWhenAboutOrTheMainWindowComesForward) {
    FastClock clock;
    ScopedClock scoped(clock);
    OstrevelApp app;
    launchInTheTray(app);
    QMainWindow* window = app.mainWindow();
    auto& delegate = app.appDelegate();

    // About: its window where the popover was, which closes.
    delegate.toggleMenu();
    ASSERT_TRUE(delegate.popover()->isShown());
    const QRect popoverPlace = delegate.popover()->frameGeometry();
    QTest::mouseClick(delegate.popover()->findChild<QAbstractButton*>("aboutButton"), Qt::LeftButton);
    AboutSheet* about = delegate.menuBarView()->aboutSheet();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(popoverPlace.intersects(about->frameGeometry()));
    EXPECT_TRUE(eventually([&] { return !delegate.popover()->isShown(); }));
    EXPECT_FALSE(window->isVisible());
    QTest::keyClick(about, Qt::Key_Escape);
    EXPECT_TRUE(about->isDismissed());

    // Preferences too.
    QTest::qWait(350); // past the moment in which a click on the icon counts as the click that closed it
    delegate.toggleMenu();
    ASSERT_TRUE(delegate.popover()->isShown());
    QTest::mouseClick(delegate.popover()->findChild<QAbstractButton*>("preferencesButton"), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return !delegate.popover()->isShown(); }));

    // And the main window activated by the user.
    QTest::qWait(350);
    delegate.toggleMenu();
    ASSERT_TRUE(delegate.popover()->isShown());
    window->activateWindow();
    EXPECT_TRUE(eventually([&] { return !delegate.popover()->isShown(); }));
}

TEST(MenuBarPopover, AnErrorAppearsWhereThePopoverWas) {
    const ProtectedItem item = storedItem("orphan.txt", false);
    storeItems({item});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QPoint cursor; // the popover opens there: the test's tray host tells no icon geometry
        bool fromBelow;
    };
    const Case cases[] = {
        {"icon at the top right", QPoint(screen.right() - 10, screen.top() + 5), false},
        {"icon at the bottom right", QPoint(screen.right() - 10, screen.bottom() - 5), true},
    };
    OstrevelApp app;
    launchInTheTray(app);
    auto& delegate = app.appDelegate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCursor::setPos(c.cursor);
        QTest::qWait(350);
        delegate.toggleMenu();
        Popover* popover = delegate.popover();
        ASSERT_TRUE(popover->isShown());
        const QRect where = popover->geometry();

        MenuBarView* view = delegate.menuBarView();
        QTest::mouseClick(rowFor(*view, item.id), Qt::LeftButton);
        auto& sheet = PasswordInputDialogManager::shared();
        ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
        sheet.confirm(QStringLiteral("anything"));
        ASSERT_TRUE(eventually([&] { return view->showingError() && view->errorDialog(); }));
        ErrorDialog* dialog = view->errorDialog();
        ASSERT_TRUE(eventually([&] { return dialog->isVisible(); }));
        // Its frame, once the window manager has framed it.
        const QRect expected = Popover::placementBeside(where, dialog->frameGeometry().size(), screen);
        EXPECT_TRUE(eventually([&] { return dialog->frameGeometry() == expected; }));
        const QRect error = dialog->frameGeometry();

        // The popover has made way for it.
        EXPECT_FALSE(popover->isShown());
        // Over the popover's place, on the side of its icon, centred on it as far as the screen allows, and whole.
        EXPECT_TRUE(screen.contains(error));
        EXPECT_TRUE(error.intersects(where));
        if (c.fromBelow)
            EXPECT_EQ(error.bottom(), where.bottom());
        else
            EXPECT_EQ(error.top(), where.top());
        EXPECT_EQ(error.right(), screen.right() - 4);

        QTest::mouseClick(dialog->findChild<QAbstractButton*>("okButton"), Qt::LeftButton);
        EXPECT_FALSE(view->showingError());
    }
}

// Run on a display with a tray host: the popover opened as a user opens it, by a click on the tray icon, then keys
// sent to the X server.
CHILD_TEST(TrayPopoverOnAScreen, OpenedFromTheTrayIconItTakesTheKeys) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    storeItems({storedItem("first.txt", false), storedItem("second.txt", true), storedItem("third.txt", false)});
    QAccessible::setActive(true);
    ASSERT_TRUE(eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) << "no tray host";
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    StatusItem* icon = app.appDelegate().statusItem();
    ASSERT_NE(icon, nullptr);
    // The application's own image is not built into the tests: one of the set stands in.
    if (icon->image().isNull()) {
        icon->setImage(Icons::icon(QStringLiteral("lock.shield.fill"), Colors::primary()));
        icon->show();
    }
    ASSERT_TRUE(eventually([&] { return icon->isVisible() && !icon->geometry().isEmpty(); }, 10000))
        << "shown " << icon->isVisible() << ", at " << icon->geometry().x() << "," << icon->geometry().y() << " "
        << icon->geometry().width() << "x" << icon->geometry().height();
    // The main window has the window system's focus, as it has when the user turns to the tray.
    app.mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow()));

    // A tray host that is still embedding the icon drops a click: click again until the icon reports one (a click
    // more would close the popover the first one opened).
    bool clicked = false;
    QObject::connect(icon, &StatusItem::clicked, icon, [&] { clicked = true; });
    for (int attempt = 0; attempt < 4 && !clicked; ++attempt) {
        const QPoint centre = icon->geometry().center();
        ASSERT_TRUE(
            xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}));
        eventually([&] { return clicked; }, 15000);
    }
    ASSERT_TRUE(clicked) << "the tray icon never reported a click";
    Popover* popover = app.appDelegate().popover();
    ASSERT_TRUE(eventually([&] { return popover->isShown(); }, 30000));
    MenuBarView* view = app.appDelegate().menuBarView();
    ASSERT_TRUE(eventually([&] { return rowsOf(*view).size() == 3 && view->currentRow(); }, 30000));
    const QList<MenuBarItemRow*> rows = rowsOf(*view);
    // The keys are the popover's, and so is the reader's focus: on the first row, highlighted.
    EXPECT_EQ(view->currentRow(), rows[0]);
    EXPECT_TRUE(rows[0]->showsFocus());
    EXPECT_TRUE(popover->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(rows[0])->state().focused);
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    QAccessibleInterface* focused = application->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(qobject_cast<QWidget*>(focused->object()) &&
                popover->isAncestorOf(qobject_cast<QWidget*>(focused->object())));

    // Down and Up, typed on the keyboard, move the highlight; the reader follows it.
    ASSERT_TRUE(xdotool({"key", "Down"}));
    ASSERT_TRUE(eventually([&] { return view->currentRow() == rows[1]; }, 30000)) << "Down did not reach the popover";
    EXPECT_TRUE(rows[1]->showsFocus());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(rows[1])->state().focused);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(rows[0])->state().focused);
    ASSERT_TRUE(xdotool({"key", "Up"}));
    ASSERT_TRUE(eventually([&] { return view->currentRow() == rows[0]; }, 30000));
    EXPECT_TRUE(popover->isShown());
}

// The tray popover by the keyboard, as a user meets it: under a real tray host (trayer) where one can be started.
TEST(TrayPopover, OpenedFromTheTrayIconItTakesTheKeys) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    ScreenWithWindowManager screen(QStringLiteral("1280x720"), true);
    ASSERT_FALSE(screen.display.isEmpty()) << "Xvfb did not start";
    if (!screen.trayStarted)
        GTEST_SKIP() << "no tray host can be started here (trayer is not installed)";
    const auto result = ChildProcess::run(QStringLiteral("TrayPopoverOnAScreen.OpenedFromTheTrayIconItTakesTheKeys"),
                                          screen.childVariables(), 240000);
    EXPECT_TRUE(result.passed()) << qPrintable(result.describe());
}

// With items out of reach the counts need a line more: every count is whole, however many items there are (the
// popover has one width on every screen), and an unavailable row's dot is the grey of its badge and of its count,
// not the green of an unlocked item.
class MenuBarCounts : public testing::TestWithParam<int> {};

TEST_P(MenuBarCounts, AreWholeAndTheDotsSayWhatTheBadgesSay) {
    const int unavailable = GetParam();
    QList<ProtectedItem> items;
    for (int i = 0; i < unavailable; ++i)
        items << storedItem(QStringLiteral("item-%1.txt").arg(i), i % 2 == 0);
    storeItems(items);
    const QString documents = PlatformPaths::documentsDirectory();
    ASSERT_TRUE(QDir().rename(documents, documents + ".away"));
    MenuBarView view;
    view.show();
    ASSERT_TRUE(eventually([&] { return engine().isSettled(); }));
    await(engine().refreshAvailability());
    settle();
    ASSERT_EQ(textOf(view, "unavailableCountLabel"), QStringLiteral("%1 Unavailable").arg(unavailable));
    QApplication::processEvents();
    for (const char* name : {"activeCountLabel", "securedCountLabel", "unavailableCountLabel"}) {
        SCOPED_TRACE(name);
        auto* label = view.findChild<QLabel*>(QLatin1String(name));
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(label->isVisibleTo(&view));
        // As wide as its words, and inside the view.
        EXPECT_GE(label->width(), label->sizeHint().width());
        const QRect shown(label->mapTo(&view, QPoint(0, 0)), label->size());
        EXPECT_TRUE(view.rect().contains(shown)) << shown.x() << "+" << shown.width() << " in " << view.width();
    }
    int dots = 0;
    for (MenuBarItemRow* row : rowsOf(view)) {
        auto* dot = row->findChild<QWidget*>("stateDot");
        ASSERT_NE(dot, nullptr);
        const QImage image = dot->grab().toImage();
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_EQ(middle.rgb(), Colors::textSecondary().rgb()) << qPrintable(row->item().originalName);
        ++dots;
    }
    EXPECT_EQ(dots, unavailable);
    ASSERT_TRUE(QDir().rename(documents + ".away", documents));
}

INSTANTIATE_TEST_SUITE_P(ThreeAndSixteenUnavailable, MenuBarCounts, testing::Values(3, 16));
