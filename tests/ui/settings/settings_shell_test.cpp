/*
 * Opens the settings window over a shown main window, drives it with simulated clicks and keys,
 * and checks its tabs, sections, sheets, announcements and ways of closing. Tests start from
 * openSettings(), which sets the fixture's presented flag, and close through handleCloseAttempt()
 * or a user gesture, which makes the window's callback clear it. Selection and closing are checked
 * at once, while showing, fading, sheets and deletion need the event loop and are polled with
 * eventually() or waitForSheet(). The announcement test also collects accessibility alerts in a
 * file-level list, because Qt's update handler is a plain function.
 */
#include "presenters/MasterPasswordDialogManager.h"
#include "settings_test_support.h"
#include "ui/settings/PreferencesSectionType.h"

#include <QAccessible>
#include <QAccessibleEvent>

namespace {

// Outlives a single test, so a test that reads it has to clear it first.
QStringList captured;

// Reads the announcement from the object's "text" property; an object without one adds an empty
// string.
void captureAlerts(QAccessibleEvent* event) {
    if (event->type() == QAccessible::Alert && event->object())
        captured << event->object()->property("text").toString();
}

} // namespace

using SettingsShell = SettingsWindowTest;

// The synced folder is chosen and Google Drive connected on the Backup tab itself: it is listed with neither.
TEST_F(SettingsShell, TheBackupTabIsListedWhateverTheServices) {
    struct Case {
        bool iCloud;
        bool drive;
        QStringList tabs;
    };
    const QStringList withBackup{"tab_general", "tab_security", "tab_backup", "tab_feedback"};
    // All four on/off combinations expect the same list, so a tab that depended on either service
    // would fail in at least one row.
    const QList<Case> cases{
        {false, false, withBackup}, {false, true, withBackup}, {true, false, withBackup}, {true, true, withBackup}};
    for (const Case& c : cases) {
        // Both services are set before the window is built, so each round covers construction in
        // that state rather than a later update.
        setICloudAvailable(c.iCloud);
        setDriveConnected(c.drive);
        auto* modal = openSettings();
        EXPECT_EQ(tabNames(modal), c.tabs) << c.iCloud << c.drive;
        EXPECT_EQ(checkedTab(modal), "tab_general");
        modal->handleCloseAttempt();
        // No wait here: the callback has to run inside handleCloseAttempt(), before the next round
        // sets the flag again.
        EXPECT_FALSE(presented);
    }
}

TEST_F(SettingsShell, OpensOnGeneralAsA580WideCardOverTheMainWindow) {
    auto* modal = openSettings();
    // Qt reports a child as visible only when its ancestors are, so the section checks below would
    // fail before the window is up.
    ASSERT_TRUE(eventually([&] { return modal->isVisible(); }));
    EXPECT_EQ(modal->parentWidget(), &window);
    EXPECT_TRUE(modal->isModal());
    EXPECT_TRUE(modal->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(modal->card()->width(), RefinedPreferencesModal::modalWidth);
    EXPECT_EQ(modal->selectedSection(), PreferencesSectionType::general);
    EXPECT_TRUE(child(modal, "generalSection")->isVisible());
    EXPECT_FALSE(child(modal, "securitySection")->isVisible());
    // The slots later views fill, each with a layout.
    for (const char* slot : {"backupSectionSlot", "feedbackSectionSlot", "generalSupportSlot"}) {
        QWidget* found = child(modal, slot);
        // child() records a failure but still returns null, so this assertion is what stops the
        // layout() call below from using a null pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_NE(found->layout(), nullptr) << slot;
    }
    auto* tab = child<QAbstractButton>(modal, "tab_security");
    EXPECT_EQ(tab->accessibleName(), "Security settings");
    EXPECT_EQ(tab->toolTip(), "Switch to Security settings");
    QTest::mouseClick(tab, Qt::LeftButton);
    EXPECT_EQ(checkedTab(modal), "tab_security");
    EXPECT_TRUE(child(modal, "securitySection")->isVisible());
    EXPECT_FALSE(child(modal, "generalSection")->isVisible());
    modal->handleCloseAttempt();
}

TEST_F(SettingsShell, DriveGoneWhileOnBackupKeepsTheTabAndTheSection) {
    // Drive is the only service here, so dropping it later leaves none at all while the Backup tab
    // is selected.
    setICloudAvailable(false);
    setDriveConnected(true);
    auto* modal = openSettings();
    QTest::mouseClick(child<QAbstractButton>(modal, "tab_backup"), Qt::LeftButton);
    ASSERT_EQ(modal->selectedSection(), PreferencesSectionType::backup);

    // The same open window is read again after this, so the checks cover a live change and not a
    // fresh construction.
    setDriveConnected(false);
    EXPECT_EQ(tabNames(modal), (QStringList{"tab_general", "tab_security", "tab_backup", "tab_feedback"}));
    EXPECT_EQ(checkedTab(modal), "tab_backup");
    EXPECT_TRUE(child(modal, "backupSection")->isVisible());
    // The kept tab must also still be one the user can leave, with the sections swapping as usual.
    QTest::mouseClick(child<QAbstractButton>(modal, "tab_security"), Qt::LeftButton);
    EXPECT_TRUE(child(modal, "securitySection")->isVisible());
    EXPECT_FALSE(child(modal, "backupSection")->isVisible());
    modal->handleCloseAttempt();
}

TEST_F(SettingsShell, EscCloseButtonAndBackdropCloseButAClickInTheCardDoesNot) {
    enum class Way { escape, closeButton, backdrop };
    for (Way way : {Way::escape, Way::closeButton, Way::backdrop}) {
        // Closing may delete the window, so a QPointer is held: it turns null then, where a raw
        // pointer would dangle. Each way of closing needs its own new window.
        QPointer<RefinedPreferencesModal> modal = openSettings();
        ASSERT_TRUE(eventually([&] { return modal->isVisible(); }));
        // A click inside the card is not a close request.
        QTest::mouseClick(modal->card(), Qt::LeftButton, {}, QPoint(40, 40));
        // Stops the test if the click closed and deleted the window, since the next line
        // dereferences it.
        ASSERT_TRUE(modal);
        EXPECT_FALSE(modal->isDismissed());
        EXPECT_TRUE(presented);

        switch (way) {
        case Way::escape:
            QTest::keyClick(modal, Qt::Key_Escape);
            break;
        case Way::closeButton:
            QTest::mouseClick(child<QAbstractButton>(modal, "closeButton"), Qt::LeftButton);
            break;
        case Way::backdrop:
            // The point is in the window's own coordinates, near its top left corner and outside
            // the card; the earlier (40, 40) was relative to the card.
            QTest::mouseClick(modal, Qt::LeftButton, {}, QPoint(4, 4));
            break;
        }
        EXPECT_FALSE(presented) << int(way);
        // Either outcome counts as closed: already deleted, or dismissed and still waiting for
        // deletion. The number printed is 0 for escape, 1 for the close button and 2 for the
        // backdrop.
        EXPECT_TRUE(!modal || modal->isDismissed()) << int(way);
    }
}

TEST_F(SettingsShell, AFailureShowsOneErrorSheetOverTheWindowAndOkClosesOnlyThat) {
    auto* modal = openSettings();
    modal->reportError(QStringLiteral("Something failed"));
    // Message and flag are set within reportError(), while the sheet itself has to be waited for.
    EXPECT_EQ(modal->errorMessage(), "Something failed");
    EXPECT_TRUE(modal->showingError());
    auto* sheet = waitForSheet("errorDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), modal);
    EXPECT_EQ(sheet->windowTitle(), "Error");
    EXPECT_EQ(labelText(sheet, "errorMessageLabel"), "Something failed");
    press(sheet, "okButton");
    EXPECT_FALSE(modal->showingError());
    EXPECT_TRUE(modal->isVisible());
    EXPECT_FALSE(modal->isDismissed());
    // OK ends the showing state but leaves the last message in place, so showingError() and not
    // the text tells whether an error is up.
    EXPECT_EQ(modal->errorMessage(), "Something failed");
    modal->handleCloseAttempt();
}

TEST_F(SettingsShell, ASharedSheetRaisedWhileOpenSitsOverTheWindow) {
    auto* modal = openSettings();
    ASSERT_TRUE(eventually([&] { return modal->isVisible(); }));
    bool cancelled = false;
    // No parent is passed, so the manager has to find the open settings window by itself; that is
    // why the window must be visible first.
    MasterPasswordDialogManager::shared().show(
        "Master Password Required", "Enter", [](const QString&) {}, [&] { cancelled = true; });
    auto* sheet = waitForSheet("masterPasswordDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), modal);
    MasterPasswordDialogManager::shared().cancel();
    // The flag is read without waiting, so cancel() must run the callback before it returns. The
    // callback refers to a local variable and must not run after the test ends.
    EXPECT_TRUE(cancelled);
    modal->handleCloseAttempt();
}

TEST_F(SettingsShell, AnnouncesOpeningAfterTheDelaysAndClosingAtOnce) {
    captured.clear();
    QAccessible::installUpdateHandler(captureAlerts);
    QAccessible::setActive(true);
    auto* modal = openSettings();
    QStringList announced;
    // Connecting after the window is open is early enough, because the opening announcement comes
    // from a delayed timer.
    QObject::connect(modal, &RefinedPreferencesModal::announced, [&](const QString& text) { announced << text; });
    ASSERT_TRUE(eventually([&] { return announced.contains("Settings modal opened"); }));
    // The card took the focus first.
    EXPECT_TRUE(modal->card()->hasFocus() || QApplication::focusWidget() == modal->card());
    modal->handleCloseAttempt();
    // Comparing the whole list shows that opening was announced once and that closing was
    // announced before handleCloseAttempt() returned.
    EXPECT_EQ(announced, (QStringList{"Settings modal opened", "Settings modal closed"}));
    // Assistive technology hears them as alerts; Qt delivers those only where a platform accessibility bridge is
    // active (not on the offscreen platform).
    if (QAccessible::isActive()) {
        EXPECT_TRUE(captured.contains("Settings modal opened"));
        EXPECT_TRUE(captured.contains("Settings modal closed"));
    }
    // Unhooks the handler so that alerts raised by later tests don't land in captured.
    QAccessible::installUpdateHandler(nullptr);
}

TEST_F(SettingsShell, ClosingBeforeTheOpeningTimersFireIsHarmless) {
    QPointer<RefinedPreferencesModal> modal = openSettings();
    QStringList announced;
    QObject::connect(modal, &RefinedPreferencesModal::announced, [&](const QString& text) { announced << text; });
    modal->handleCloseAttempt();
    // Waits a fixed time instead of polling, because the point is that something does not happen:
    // an opening timer that survived the close would add its text to the list here.
    QTest::qWait(50);
    EXPECT_EQ(announced, (QStringList{"Settings modal closed"}));
    // Deletion happens later through the event loop, so the null pointer is polled for.
    EXPECT_TRUE(eventually([&] { return modal.isNull(); }));
}

TEST_F(SettingsShell, TheCardAndANewTabAreFinalAtOnceAndOnlyTheirPaintingAnimates) {
    auto* modal = openSettings();
    ASSERT_TRUE(eventually([&] { return modal->isVisible(); }));
    // The card comes in as an overlay painted over its final place; the card under it takes clicks all along.
    auto* entrance = modal->findChild<QWidget*>("cardEntrance");
    ASSERT_NE(entrance, nullptr);
    EXPECT_TRUE(entrance->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(entrance->geometry(), modal->card()->geometry());
    EXPECT_EQ(modal->card()->width(), RefinedPreferencesModal::modalWidth);
    EXPECT_TRUE(eventually([&] { return modal->findChild<QWidget*>("cardEntrance") == nullptr; }));

    child<QAbstractButton>(modal, "tab_security")->click();
    EXPECT_EQ(checkedTab(modal), "tab_security");
    auto* section = child(modal, "securitySection");
    EXPECT_TRUE(section->isVisible());
    EXPECT_FALSE(child(modal, "generalSection")->isVisible());
    // The fade ends fully opaque: nothing is left drawn through an effect.
    EXPECT_NE(section->graphicsEffect(), nullptr);
    EXPECT_TRUE(eventually([&] { return section->graphicsEffect() == nullptr; }));

    // Closing while a tab fades in is harmless.
    QPointer<RefinedPreferencesModal> closing = modal;
    // Starts a new fade and closes before the event loop can advance it; the window must still be
    // deleted.
    child<QAbstractButton>(modal, "tab_general")->click();
    modal->handleCloseAttempt();
    EXPECT_TRUE(eventually([&] { return closing.isNull(); }));
}
