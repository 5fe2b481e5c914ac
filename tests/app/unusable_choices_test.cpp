/*
 * Starts the real application against a fake fingerprint reader and fake desktop services, opens
 * its sheets and settings window, and checks that a choice which cannot work is disabled and
 * explained. A test sets the reader's state first, then opens the window through the app or its
 * dashboard, waits for the reader's answer, and only then looks up the controls by object name.
 * Each window is closed and waited for before the next one opens, since the lookups would
 * otherwise find the old one.
 */
#include "app/OstrevelApp.h"
#include "engine/OstrevelError.h"
#include "platform/store/SettingsStore.h"
#include "services/SupportManager.h"
#include "services/UpdateManager.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/FakeDesktopServices.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/ProtectionMethodDialog.h"
#include "ui/dialogs/SheetDialog.h"
#include "ui/settings/PreferencesKit.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace EngineFixture;

namespace {

// Looks through every widget of the application, so the caller needs no parent. A sheet that is
// dismissed counts as gone even while its widget is still visible, which is what the waits for
// closing depend on.
SheetDialog* openSheet(const QString& objectName) {
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* sheet = qobject_cast<SheetDialog*>(widget);
        if (sheet && sheet->objectName() == objectName && sheet->isVisible() && !sheet->isDismissed())
            return sheet;
    }
    return nullptr;
}

// The wait's own result is dropped because the condition stores the sheet as it tests for it: on a
// timeout the last lookup has left null here. Callers therefore have to check for null before they
// use the sheet.
SheetDialog* waitForSheet(const QString& objectName) {
    SheetDialog* sheet = nullptr;
    (void)eventually([&] { return (sheet = openSheet(objectName)) != nullptr; });
    return sheet;
}

// The running app, a fingerprint reader that answers as the test says, and no mail client.
class UnusableChoicesTest : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp(), so that a test can first write files or set
    // the reader. A failed ASSERT_TRUE leaves only this function; the test that called it goes on.
    void launch() {
        app = std::make_unique<OstrevelApp>();
        app->launch();
        ASSERT_TRUE(eventually([&] { return app->mainWindow() && app->mainWindow()->isVisible(); }));
    }
    // Runs before the fixture's members are destroyed, so the app still exists when the shared
    // services are reset.
    void TearDown() override { DesktopServices::setShared(nullptr); }

    // The settings window on the tab with this key ("general", "security", ...).
    RefinedPreferencesModal* settingsOn(const QString& tab) {
        app->dashboard()->showPreferences();
        // EXPECT_TRUE is used because an ASSERT macro returns nothing and cannot stand in a
        // function with a return value. A window that never came is handed on as null instead, and
        // the callers assert on that.
        EXPECT_TRUE(eventually([&] { return app->settingsWindow() && app->settingsWindow()->isVisible(); }));
        RefinedPreferencesModal* settings = app->settingsWindow();
        if (!settings)
            return nullptr;
        if (auto* button = settings->findChild<QAbstractButton*>(QStringLiteral("tab_") + tab))
            button->click();
        // Lets the events posted by the tab change run, so that the caller finds the tab's
        // controls in their settled state.
        QApplication::processEvents();
        return settings;
    }
    // Waits until the app has let go of the window, not just hidden it; otherwise the next
    // settingsOn() could be given the window that is on its way out.
    void closeSettings() {
        app->dashboard()->setShowingSettings(false);
        EXPECT_TRUE(eventually([&] { return app->settingsWindow() == nullptr; }));
    }

    // Both fakes are installed while the fixture is constructed, hence before launch() creates the
    // app. Members are destroyed in reverse order, so the app goes first and the fakes outlive it.
    std::shared_ptr<FakeBiometricAuthenticator> reader = FakeBiometricAuthenticator::install();
    std::shared_ptr<FakeDesktopServices> desktop = FakeDesktopServices::install();
    std::unique_ptr<OstrevelApp> app;
};

// With the reader's answer known, the fingerprint choice is offered only when it can work; otherwise it stays in view,
// disabled, and says why. Password protection is offered either way.
TEST_F(UnusableChoicesTest, FingerprintChoiceFollowsTheReader) {
    const QString path = TestEnvironment::home() + QStringLiteral("/plan.txt");
    TestEnvironment::writeFile(path, "plan");
    launch();
    for (const bool usable : {false, true}) {
        SCOPED_TRACE(usable ? "a reader with a finger" : "no reader or no finger");
        reader->available = usable;
        // The count is taken before the sheet is asked for. Taken later, it could already include
        // the answer meant for this sheet, and the wait below would never see it grow.
        const int answers = reader->answers;
        app->handleRequest(QStringLiteral("protect"), path);
        SheetDialog* sheet = waitForSheet(QStringLiteral("protectionMethodDialog"));
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(eventually([&] { return reader->answers > answers; }));
        // The reader having answered does not mean that the sheet has taken the answer in; pending
        // events are run before the rows are read.
        QApplication::processEvents();
        auto* fingerprint = sheet->findChild<ChoiceRow*>(QStringLiteral("touchIDProtectionButton"));
        auto* password = sheet->findChild<ChoiceRow*>(QStringLiteral("passwordProtectionButton"));
        ASSERT_NE(fingerprint, nullptr);
        ASSERT_NE(password, nullptr);
        EXPECT_TRUE(fingerprint->isVisibleTo(sheet));
        EXPECT_EQ(fingerprint->isEnabled(), usable);
        EXPECT_TRUE(password->isEnabled());
        if (usable) {
            EXPECT_EQ(fingerprint->description(), QStringLiteral("Secure with biometric authentication"));
        } else {
            EXPECT_EQ(fingerprint->description(), ProtectionMethodDialog::fingerprintUnavailableReason());
            EXPECT_TRUE(fingerprint->description().contains(QStringLiteral("no fingerprint reader was found")));
            EXPECT_EQ(fingerprint->accessibleDescription(), fingerprint->description());
            // The reason wraps and shows whole: the row is as tall as its lines.
            auto* reason = fingerprint->findChild<QLabel*>(QStringLiteral("rowDescription"));
            ASSERT_NE(reason, nullptr);
            // At least two font heights means the reason really wraps: with a font 17 pixels high
            // the label must ask for 34 or more. The next check then compares that need with the
            // height it was given.
            EXPECT_GE(reason->heightForWidth(reason->width()), 2 * QFontMetrics(reason->font()).height());
            EXPECT_GE(reason->height(), reason->heightForWidth(reason->width())) << "cut off";
            EXPECT_TRUE(fingerprint->rect().contains(reason->geometry()));
            // The row's rectangle is moved into the sheet's coordinates first, since contains()
            // compares plain numbers and the row's own rectangle starts at 0, 0.
            EXPECT_TRUE(sheet->rect().contains(QRect(fingerprint->mapTo(sheet, QPoint(0, 0)), fingerprint->size())));
            // A click on the disabled row chooses nothing.
            QTest::mouseClick(fingerprint, Qt::LeftButton);
            // Gives a click that was wrongly accepted the chance to close the sheet before it is
            // looked up again.
            QApplication::processEvents();
            EXPECT_EQ(openSheet(QStringLiteral("protectionMethodDialog")), sheet);
        }
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
        // The second pass opens a sheet with the same object name, so this one has to be gone or
        // waitForSheet() would return it.
        ASSERT_TRUE(eventually([&] { return openSheet(QStringLiteral("protectionMethodDialog")) == nullptr; }));
    }
    // Both passes end with Cancel, so the file must still hold its plain text.
    EXPECT_EQ(TestEnvironment::readFile(path), "plan");
}

// Unset, "Fingerprint for unlocking" is shown on only while a reader can be used; a stored choice stands either way.
// Without a usable reader the switch cannot be turned on (one that is on can be turned off), and the row says why.
TEST_F(UnusableChoicesTest, FingerprintSettingDefaultFollowsTheReader) {
    launch();
    struct Case {
        const char* what;
        bool usable;
        std::optional<bool> stored;
        bool shown;
        bool enabled;
    };
    // In each row `shown` is the stored value or, when unset, `usable`; `enabled` is true when the
    // reader is usable or the switch is on. For "on, no reader" that gives on and enabled, for
    // "off, no reader" off and disabled.
    const QList<Case> cases = {
        {"unset, no reader", false, std::nullopt, false, false},
        {"unset, a reader", true, std::nullopt, true, true},
        {"on, no reader", false, true, true, true},
        {"off, a reader", true, false, false, true},
        {"off, no reader", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader->available = c.usable;
        // The cases share one settings store, so "unset" needs the key removed: the value written
        // by the case before would otherwise still be there.
        if (c.stored)
            SettingsStore::shared().setValue(QStringLiteral("enableTouchID"), *c.stored);
        else
            SettingsStore::shared().remove(QStringLiteral("enableTouchID"));
        const int answers = reader->answers;
        RefinedPreferencesModal* settings = settingsOn(QStringLiteral("security"));
        ASSERT_NE(settings, nullptr);
        auto* toggle = settings->findChild<PreferencesToggle*>(QStringLiteral("enableTouchID"));
        ASSERT_NE(toggle, nullptr);
        ASSERT_TRUE(eventually([&] { return reader->answers > answers; }));
        QApplication::processEvents();
        EXPECT_EQ(toggle->isChecked(), c.shown);
        EXPECT_EQ(toggle->isEnabled(), c.enabled);
        EXPECT_EQ(settings->findChild<QWidget*>(QStringLiteral("touchIDRow"))
                      ->findChild<QLabel*>(QStringLiteral("rowDescription"))
                      ->text(),
                  c.usable ? QStringLiteral("Use your fingerprint to unlock protected files and folders")
                           : ProtectionMethodDialog::fingerprintUnavailableReason());
        // Compares optionals, so an unset key must still be unset: showing the default as on must
        // not store it as a choice.
        EXPECT_EQ(SettingsStore::shared().boolValue(QStringLiteral("enableTouchID")), c.stored) << "nothing written";
        // An empty optional does not equal true, so only "on, no reader" gets in here. The first
        // click turns the switch off and thereby disables it; the second must leave the stored
        // false alone.
        if (c.stored == true && !c.usable) {
            // Turned off, it cannot be turned on again.
            QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->switchRect().center());
            EXPECT_EQ(SettingsStore::shared().boolValue(QStringLiteral("enableTouchID")), false);
            EXPECT_FALSE(toggle->isEnabled());
            QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->switchRect().center());
            EXPECT_EQ(SettingsStore::shared().boolValue(QStringLiteral("enableTouchID")), false);
        }
        closeSettings();
    }
}

// A bulk failure whose lines share one cause shows the cause once, with the count.
TEST_F(UnusableChoicesTest, ABulkFailureWithOneCauseShowsItOnce) {
    reader->available = false;
    const QString folder = TestEnvironment::scratch(QStringLiteral("twelve"));
    QStringList paths;
    for (int i = 1; i <= 12; ++i) {
        // A name may hold ": " itself, as the cause does.
        paths << folder + (i == 1 ? QStringLiteral("/note 1: draft.txt") : QStringLiteral("/note %1.txt").arg(i));
        TestEnvironment::writeFile(paths.last(), "note");
    }
    launch();
    const QString message = run(engine().bulkProtectItems(paths, QString(), true, [](const QString&, double) {}));
    // One heading and twelve item lines are joined by twelve line breaks. This shows that the
    // engine reports each file by itself and that the shortening checked below is the dialog's
    // work.
    ASSERT_EQ(message.count(QLatin1Char('\n')), 12) << message.toStdString();
    app->dashboard()->showError(message);
    SheetDialog* sheet = waitForSheet(QStringLiteral("errorDialog"));
    ASSERT_NE(sheet, nullptr);
    auto* shown = sheet->findChild<QLabel*>(QStringLiteral("errorMessageLabel"));
    ASSERT_NE(shown, nullptr);
    // The cause has to be told apart from the name even for "note 1: draft.txt". Cut at the first
    // ": ", that line would seem to have a cause of its own, and the count would be 11 rather than
    // 12.
    EXPECT_EQ(shown->text(), QStringLiteral("Some items failed to protect:\n12 items: ") +
                                 OstrevelError::touchIDNotAvailable().message());
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return openSheet(QStringLiteral("errorDialog")) == nullptr; }));
}

// This build names no support address and no update feed: the rows say so, plainly, and offer nothing that does
// nothing.
TEST_F(UnusableChoicesTest, SupportAndUpdateRowsWithoutAnAddress) {
    // The texts expected below hold only for a build without these two settings, so the test stops
    // here if either is present.
    ASSERT_FALSE(SupportManager::shared().hasSupportAddress()) << "the test build names no support address";
    ASSERT_FALSE(UpdateManager::shared().isConfigured()) << "the test build names no update feed";
    launch();
    RefinedPreferencesModal* settings = settingsOn(QStringLiteral("general"));
    ASSERT_NE(settings, nullptr);
    auto* report = settings->findChild<QAbstractButton*>(QStringLiteral("reportIssueButton"));
    auto* check = settings->findChild<QAbstractButton*>(QStringLiteral("checkForUpdatesButton"));
    auto* description = settings->findChild<QLabel*>(QStringLiteral("contactSupportDescription"));
    auto* updateLine = settings->findChild<QLabel*>(QStringLiteral("updateErrorLine"));
    ASSERT_TRUE(report && check && description && updateLine);
    EXPECT_EQ(description->text(), QStringLiteral("No support address is set up in this build."));
    EXPECT_FALSE(report->isEnabled());
    // Clicks the disabled button all the same: no address may reach the desktop services.
    QTest::mouseClick(report, Qt::LeftButton);
    EXPECT_TRUE(desktop->openedUrls.isEmpty());

    // Not a failure: said in the row's own colour, with no check to press.
    EXPECT_TRUE(updateLine->isVisibleTo(settings));
    EXPECT_EQ(updateLine->text(), QStringLiteral("Update checks are not set up."));
    EXPECT_NE(updateLine->palette().color(QPalette::WindowText), Colors::error());
    EXPECT_FALSE(check->isEnabled());
    // The manager must hold no error either, so the line on screen does not come from a check that
    // failed.
    EXPECT_FALSE(UpdateManager::shared().checkError());
    closeSettings();
}

} // namespace
