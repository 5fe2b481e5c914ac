// Roads on which one sheet's action raises the next, walked through the real application: its main window, dashboard,
// settings window and sheet host. The sheet raised last must stay up once the first one is gone, and do its work.
#include "app/OstrevelApp.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "platform/store/UbiquityContainer.h"
#include "presenters/PasswordInputDialogManager.h"
#include "support/EngineFixture.h"
#include "support/FakeFileDialogs.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dialogs/PasswordInputDialog.h"
#include "ui/dialogs/SheetDialog.h"
#include "ui/settings/FakeAlerts.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace EngineFixture;

namespace {

// The launched application with the file chooser and the alerts answered in code.
class AppSheetsTest : public ::testing::Test {
public:
    // The onboarding flag, the file chooser and the alerts are in place before launch(), so the
    // application meets them from its first step. A fatal failure here keeps the test body from
    // running; TearDown() still runs.
    void SetUp() override {
        SettingsStore::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
        files = FakeFileDialogs::install();
        alerts = FakeAlerts::install();
        app.launch();
        ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
        engine();
    }

    // Runs before the fixture's members are destroyed, so a road that stopped halfway leaves no
    // sheet open while the application is torn down.
    void TearDown() override {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* sheet = qobject_cast<SheetDialog*>(widget))
                sheet->dismiss();
        }
    }

    // The one open sheet of that name, once it is up.
    static SheetDialog* waitForSheet(const QString& name) {
        // Looks through the whole application's widgets, so a sheet is found whatever its parent.
        // After 30 seconds the test is marked failed but goes on with null, which press(), type()
        // and label() each take without a crash.
        SheetDialog* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                found = nullptr;
                for (QWidget* widget : QApplication::allWidgets()) {
                    auto* sheet = qobject_cast<SheetDialog*>(widget);
                    // A dismissed sheet can stay among the widgets until the event loop deletes
                    // it. Without the isDismissed() check, a road that opens the same sheet twice
                    // could be given the old one.
                    if (sheet && sheet->objectName() == name && sheet->isVisible() && !sheet->isDismissed())
                        found = sheet;
                }
                return found != nullptr;
            },
            30000);
        EXPECT_NE(found, nullptr) << qPrintable(name);
        return found;
    }

    // The sheet raised by another one's action outlives that one: still up after the event loop has run (and
    // deleted the sheet that raised it).
    static void expectStaysUp(QPointer<SheetDialog> sheet) {
        // The QPointer turns null when the sheet is deleted, where a plain pointer would dangle. A
        // fatal failure leaves only this function, so a caller that needs the sheet afterwards has
        // to check it again.
        ASSERT_FALSE(sheet.isNull());
        QTest::qWait(50);
        ASSERT_FALSE(sheet.isNull()) << "deleted with the sheet that raised it";
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(sheet->isDismissed());
    }

    // Searches only below the given parent, so one name can serve in two places: "shredButton" is
    // both a button of the row and one of the shred dialog. The wait covers a button that is shown
    // or enabled only after an earlier step.
    static void press(QWidget* parent, const QString& name) {
        ASSERT_NE(parent, nullptr) << qPrintable(name);
        auto* button = parent->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << qPrintable(name);
        ASSERT_TRUE(eventually([&] { return button->isVisible() && button->isEnabled(); })) << qPrintable(name);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The keys go straight to the field, whichever widget has the focus, and add to any text
    // already in it; nothing is cleared first.
    static void type(QWidget* sheet, const QString& field, const QString& text) {
        ASSERT_NE(sheet, nullptr);
        auto* edit = sheet->findChild<QLineEdit*>(field);
        ASSERT_NE(edit, nullptr) << qPrintable(field);
        QTest::keyClicks(edit, text);
    }

    // A missing sheet or label gives an empty string, so a comparison with the expected text fails
    // instead of crashing.
    static QString label(QWidget* sheet, const QString& name) {
        auto* found = sheet ? sheet->findChild<QLabel*>(name) : nullptr;
        return found ? found->text() : QString();
    }

    // Returns null when the window was never made, which callers must check. The tab's button is
    // found by its name: "security" presses "tab_security".
    RefinedPreferencesModal* openSettingsOn(const QString& tab) {
        app.dashboard()->showPreferences();
        EXPECT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
        RefinedPreferencesModal* settings = app.settingsWindow();
        if (settings)
            press(settings, QStringLiteral("tab_") + tab);
        return settings;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // application goes while the fakes and the clock still exist, and the scoped clock goes before
    // the clock it refers to.
    FastClock clock;
    ScopedClock scopedClock{clock};
    std::shared_ptr<FakeFileDialogs> files;
    std::shared_ptr<FakeAlerts> alerts;
    OstrevelApp app;
};

// Declared ahead because the two types need each other: a Road's walk takes the test, and the test
// takes Road as its parameter.
class ChainedSheetsTest;

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Road {
    const char* name;
    std::function<void(ChainedSheetsTest&)> walk;
};

// GoogleTest finds this by the type of its argument and shows the road's name where it would
// otherwise print the bytes of the struct.
void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ChainedSheetsTest : public AppSheetsTest, public ::testing::WithParamInterface<Road> {};

// Each walk is a plain lambda and no member of the fixture, so it reaches the helpers through "t"
// and needs them public. A failed ASSERT in it ends that walk alone.
const std::vector<Road> kRoads = {
    {"RowTrashThenSecureDeleteThenShredConfirmation",
     [](ChainedSheetsTest& t) {
         const QString path = TestEnvironment::scratch("items") + "/doomed.txt";
         TestEnvironment::writeFile(path, "doomed");
         const ProtectedItem item = protect(path, kPassword);
         FinderRowView* row = nullptr;
         ASSERT_TRUE(eventually([&] { return (row = t.app.dashboard()->rowFor(item.id)) != nullptr; }));
         // No real pointer moves over the row, so its entering is sent by hand before the row's
         // button is pressed.
         QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)));
         QApplication::sendEvent(row, &enter);
         t.press(row, "shredButton");
         t.press(t.waitForSheet("deleteConfirmationSheet"), "secureDeleteButton");
         QPointer<SheetDialog> shred = t.waitForSheet("shredConfirmationDialog");
         t.expectStaysUp(shred);
         ASSERT_FALSE(shred.isNull());
         // The closing of the first sheet must not have cleared what the second is to act on: one
         // row was pressed, so one item is still held.
         EXPECT_EQ(t.app.dashboard()->protectedItemsToShred().size(), 1);
         t.press(shred, "acknowledgementButton");
         t.type(shred, "phraseField", "shred permanently");
         t.press(shred, "shredButton");
         answerPasswordSheetsUntil([&] { return !entryAt(path).has_value(); }, kPassword);
         EXPECT_FALSE(QFileInfo::exists(path));
         EXPECT_FALSE(QFileInfo::exists(item.containerPath));
     }},
    {"BulkPickerThenMethodThenPassword",
     [](ChainedSheetsTest& t) {
         const QString path = TestEnvironment::home() + "/bulk.txt";
         TestEnvironment::writeFile(path, "bulk");
         t.press(t.app.dashboard(), "bulkProtectButton");
         SheetDialog* picker = t.waitForSheet("bulkFilePickerSheet");
         t.press(picker, "selectFilesButton");
         t.files->choose({path});
         t.press(picker, "protectItemsButton");
         QPointer<SheetDialog> method = t.waitForSheet("protectionMethodDialog");
         t.expectStaysUp(method);
         t.press(method, "passwordProtectionButton");
         QPointer<SheetDialog> password = t.waitForSheet("passwordInputDialog");
         t.expectStaysUp(password);
         t.type(password, "passwordField", kPassword);
         t.type(password, "confirmPasswordField", kPassword);
         t.press(password, "confirmButton");
         // Waits for both the entry and the end of the bulk run, since the entry alone would not
         // show that the run is over.
         ASSERT_TRUE(
             eventually([&] { return entryAt(path).has_value() && !t.app.dashboard()->isBulkRunning(); }, 30000));
         EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
     }},
    {"PasswordThenError",
     [](ChainedSheetsTest& t) {
         const QString path = TestEnvironment::home() + "/gone.txt";
         TestEnvironment::writeFile(path, "gone");
         t.press(t.app.dashboard(), "protectNewItemButton");
         ASSERT_TRUE(t.files->isOpen());
         t.files->choose({path});
         t.press(t.waitForSheet("protectionMethodDialog"), "passwordProtectionButton");
         SheetDialog* password = t.waitForSheet("passwordInputDialog");
         t.type(password, "passwordField", kPassword);
         t.type(password, "confirmPasswordField", kPassword);
         // The item goes away while the password is typed: the protect fails and says so.
         ASSERT_TRUE(QFile::remove(path));
         t.press(password, "confirmButton");
         QPointer<SheetDialog> error = t.waitForSheet("errorDialog");
         t.expectStaysUp(error);
         // Checks only that there is some text; label() also gives an empty string for a missing
         // label, so that fails here too.
         EXPECT_FALSE(t.label(error, "errorMessageLabel").isEmpty());
         t.press(error, "okButton");
         EXPECT_FALSE(t.app.dashboard()->showingError());
     }},
    {"SettingsSetPasswordThenError",
     [](ChainedSheetsTest& t) {
         RefinedPreferencesModal* settings = t.openSettingsOn("security");
         ASSERT_NE(settings, nullptr);
         t.press(settings, "masterPasswordButton");
         SheetDialog* master = t.waitForSheet("masterPasswordDialog");
         // Four lowercase letters break the rule on length and lack an uppercase letter and a
         // number. Both fields get the same text, so a mismatch cannot be the cause of the error.
         t.type(master, "passwordField", "weak");
         t.type(master, "confirmPasswordField", "weak");
         t.press(master, "authenticateButton");
         QPointer<SheetDialog> error = t.waitForSheet("errorDialog");
         t.expectStaysUp(error);
         EXPECT_EQ(t.label(error, "errorMessageLabel"),
                   "Password must be at least 8 characters with uppercase, lowercase, and numbers");
         // A Qt parent deletes its children, so an error sheet owned by the password sheet would
         // go with it. It has to belong to the settings window, which stays.
         EXPECT_EQ(error->parentWidget(), settings);
         t.press(error, "okButton");
         EXPECT_TRUE(settings->isVisible());
         EXPECT_FALSE(MasterPasswordManager::shared().hasMasterPassword());
     }},
    {"RecoveryThenPasswordThenAlert",
     [](ChainedSheetsTest& t) {
         // The folder and the backup setting come before the session and the protect, so the item
         // is protected with the backup already on and the recovery below can find it.
         UbiquityContainer::setFolder(TestEnvironment::scratch("icloud"));
         SettingsStore::shared().setValue("enableiCloudBackup", true);
         openSession(kMaster);
         const QString path = TestEnvironment::scratch("items") + "/kept.txt";
         TestEnvironment::writeFile(path, "kept");
         protect(path, kPassword);
         RefinedPreferencesModal* settings = t.openSettingsOn("backup");
         ASSERT_NE(settings, nullptr);

         // A wrong password: the recovery sheet closes and the error sheet stays.
         t.press(settings, "chooseSourceButton");
         t.press(t.waitForSheet("recoverySourceSheet"), "syncedFolderSourceButton");
         SheetDialog* recovery = t.waitForSheet("recoveryDialog");
         t.type(recovery, "masterPasswordField", "wrong");
         t.press(recovery, "recoverButton");
         QPointer<SheetDialog> error = t.waitForSheet("errorDialog");
         t.expectStaysUp(error);
         EXPECT_EQ(t.label(error, "errorMessageLabel"), "Invalid master password");
         t.press(error, "okButton");

         // The right one: the destination, then the result.
         t.press(settings, "chooseSourceButton");
         t.press(t.waitForSheet("recoverySourceSheet"), "syncedFolderSourceButton");
         // The pointer from the first attempt belongs to a sheet that has closed, so the new sheet
         // must be fetched before anything is typed.
         recovery = t.waitForSheet("recoveryDialog");
         t.type(recovery, "masterPasswordField", kMaster);
         t.press(recovery, "recoverButton");
         ASSERT_TRUE(eventually([&] { return t.files->isOpen(); }, 30000));
         const QString folder = TestEnvironment::scratch("recovered");
         t.files->choose({folder});
         // The result in the app's own sheet: the item and the folder it went into, from "~".
         SheetDialog* result = t.waitForSheet("recoveryResultSheet");
         ASSERT_NE(result, nullptr);
         EXPECT_EQ(t.label(result, "titleLabel"), "Recovery Complete");
         // The two characters around the folder are Unicode's first strong isolate and its closing
         // mark: they keep the path's writing direction from reordering the sentence. One item was
         // protected, hence "1 item".
         EXPECT_EQ(t.label(result, "messageLabel"),
                   "Recovered 1 item into \u2068" + PlatformPaths::fromHome(folder) + "\u2069:");
         t.press(result, "closeButton");
         EXPECT_TRUE(t.alerts->shown.isEmpty());
         EXPECT_EQ(TestEnvironment::readFile(folder + "/kept.txt"), "kept");
         EXPECT_TRUE(settings->isVisible());
     }},
};

} // namespace

TEST_P(ChainedSheetsTest, TheSheetRaisedLastStaysUpAndDoesItsWork) {
    GetParam().walk(*this);
}

// Names each test after its road, for example
// "Roads/ChainedSheetsTest.TheSheetRaisedLastStaysUpAndDoesItsWork/PasswordThenError", so one road
// can be run alone by a filter.
INSTANTIATE_TEST_SUITE_P(Roads, ChainedSheetsTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The password sheet reads the user's "enforceStrongPasswords" through the reader the application installs.
TEST_F(AppSheetsTest, ThePasswordSheetFollowsTheStrongPasswordSetting) {
    struct Case {
        std::optional<bool> setting;
        bool weakAccepted;
    };
    // An absent setting counts as on: the one-letter password passes only where the setting is
    // stored as false.
    for (const Case& c : {Case{false, true}, Case{true, false}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.setting ? (*c.setting ? "on" : "off") : "absent");
        if (c.setting)
            SettingsStore::shared().setValue("enforceStrongPasswords", *c.setting);
        else
            SettingsStore::shared().remove("enforceStrongPasswords");
        EXPECT_EQ(PasswordInputDialog::enforceStrongPasswords(), !c.weakAccepted);
        QStringList accepted;
        // The callback holds a reference to this round's list, so the sheet must be finished with
        // before the round ends: by its acceptance, or by the cancel() below.
        PasswordInputDialogManager::shared().show(
            "Set Protection", "Enter a password to protect this item:", true,
            [&](const QString& password) { accepted << password; }, [] {});
        SheetDialog* sheet = waitForSheet("passwordInputDialog");
        type(sheet, "passwordField", "a");
        type(sheet, "confirmPasswordField", "a");
        press(sheet, "confirmButton");
        // Read straight after the click with no wait, so the callback has to run within the click
        // itself.
        EXPECT_EQ(accepted, c.weakAccepted ? QStringList{"a"} : QStringList{});
        if (!c.weakAccepted) {
            EXPECT_TRUE(sheet->findChild<QWidget*>("requirementsBlock")->isVisibleTo(sheet));
            // A refused password leaves the sheet open; without this the next round's
            // waitForSheet() could find the old sheet under the same name.
            PasswordInputDialogManager::shared().cancel();
        }
    }
}
