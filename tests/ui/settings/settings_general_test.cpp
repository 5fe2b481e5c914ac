/*
 * Tests the General section in an open settings window, together with the shared store and
 * managers behind it. Changes are made from both ends: a flip or a step must reach the store and
 * the manager, and a write to either must redraw the widgets. The fixture opens the window before
 * each test and closes it afterwards, and widgets are looked up by object name. Registration at
 * login finishes on the event loop and is waited for, whereas most other effects are checked
 * straight after the call.
 */
#include "platform/store/PlatformPaths.h"
#include "services/AutoLockManager.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "services/SmartAutoLockManager.h"
#include "services/SmartAutoLockRules.h"
#include "settings_test_support.h"
#include "ui/settings/GeneralSettingsView.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QStandardPaths>

namespace {

// On Linux the generic config location is XDG_CONFIG_HOME, or ~/.config when that is unset. Its
// autostart subfolder is where desktop sessions look for programs to start.
QString autostartFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString autostartEntry() {
    return autostartFolder() + QStringLiteral("/cobaltwren.desktop");
}

} // namespace

class SettingsGeneral : public SettingsWindowTest {
protected:
    // The base set-up runs before the window opens and the base tear-down after it closes, so the
    // window lives entirely within what the base prepares. A failed ASSERT here makes GoogleTest
    // skip the test body, though TearDown still runs.
    void SetUp() override {
        SettingsWindowTest::SetUp();
        modal = openSettings();
        ASSERT_TRUE(eventually([&] { return modal->isVisible(); }));
    }
    void TearDown() override {
        if (modal)
            modal->handleCloseAttempt();
        SettingsWindowTest::TearDown();
    }

    PreferencesToggle* toggle(const QString& name) { return child<PreferencesToggle>(modal, name); }
    // The facade applies the stored setting once after it is created; a flip before that races it.
    static void waitForStartupSync() {
        // Both conditions must hold at the same moment. A timeout records a failure but returns
        // only from this helper, so the calling test carries on.
        auto& facade = LaunchAtLoginServiceManager::shared();
        ASSERT_TRUE(eventually([&] { return facade.syncStatus() == SyncStatus::synchronized && !facade.isSyncing(); }));
    }
    QSpinBox* stepper() { return child<QSpinBox>(modal, "autoLockMinutesStepper"); }
    QString minutesText() { return child<QLabel>(modal, "autoLockMinutesLabel")->text(); }

    // A QPointer turns null when the window is destroyed, which is what the check in TearDown
    // relies on.
    QPointer<RefinedPreferencesModal> modal;
};

TEST_F(SettingsGeneral, LaunchSwitchRegistersThenRecordsTheSetting) {
    auto* launch = toggle("startAtLogin");
    waitForStartupSync();
    EXPECT_FALSE(launch->isChecked());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(launch)->text(QAccessible::Value), "Off");
    EXPECT_EQ(launch->accessibleName(), "Launch at login");

    flip(launch);
    ASSERT_TRUE(eventually([&] { return SettingsStore::shared().boolValue("startAtLogin") == true; }));
    // Checked without a further wait: the key is written only after registration has succeeded, so
    // the entry must exist by the time the key reads true.
    EXPECT_TRUE(QFile::exists(autostartEntry()));
    EXPECT_TRUE(eventually([&] { return launch->isChecked(); }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(launch)->text(QAccessible::Value), "On");
}

TEST_F(SettingsGeneral, LaunchFailureShowsTheErrorAndLeavesKeyAndSwitch) {
    waitForStartupSync();
    // A file where the autostart folder belongs: the entry cannot be written.
    QDir().mkpath(QFileInfo(autostartFolder()).path());
    TestEnvironment::writeFile(autostartFolder(), "not a folder");

    // The starting value is captured rather than assumed, so the later comparison catches any
    // write made by the failed attempt.
    const auto before = SettingsStore::shared().boolValue("startAtLogin");
    flip(toggle("startAtLogin"));
    auto* sheet = waitForSheet("errorDialog");
    ASSERT_NE(sheet, nullptr);
    // Just the opening of the message is fixed here; the text after the colon is left open and
    // printed if the check fails.
    EXPECT_TRUE(labelText(sheet, "errorMessageLabel").startsWith("Failed to register app for launch at login: "))
        << qPrintable(labelText(sheet, "errorMessageLabel"));
    EXPECT_TRUE(modal->errorMessage().startsWith("Failed to register app for launch at login: "));
    EXPECT_EQ(SettingsStore::shared().boolValue("startAtLogin"), before);
    EXPECT_FALSE(toggle("startAtLogin")->isChecked());
    press(sheet, "okButton");
}

TEST_F(SettingsGeneral, MinutesShowTheMinutesInForceAndWriteOnlyOnAStep) {
    // The minutes row is shown only while auto lock is on.
    AutoLockManager::shared().setAutoLockEnabled(true);
    struct Case {
        std::optional<qint64> stored;
        int shown;
        QString text;
    };
    // An absent value and 0 both fall back to 5, 500 is capped at 120, and 1 takes the singular
    // "minute". 1 and 60 lie within the range and are shown as stored.
    const QList<Case> cases{
        {std::nullopt, 5, "Lock after 5 minutes of inactivity"},
        {0, 5, "Lock after 5 minutes of inactivity"},
        {1, 1, "Lock after 1 minute of inactivity"},
        {60, 60, "Lock after 60 minutes of inactivity"},
        {500, 120, "Lock after 120 minutes of inactivity"},
    };
    for (const Case& c : cases) {
        if (c.stored)
            SettingsStore::shared().setValue("autoLockMinutes", *c.stored);
        else
            SettingsStore::shared().remove("autoLockMinutes");
        // The store write has to redraw the open tab before it returns, as nothing waits between
        // the two.
        EXPECT_EQ(stepper()->value(), c.shown) << c.shown;
        EXPECT_EQ(minutesText(), c.text);
        // Showing wrote nothing: the stored value (or its absence) is as it was.
        EXPECT_EQ(SettingsStore::shared().intValue("autoLockMinutes"), c.stored);
    }
}

TEST_F(SettingsGeneral, StepperStopsAtOneAndAtOneHundredTwenty) {
    AutoLockManager::shared().setAutoLockEnabled(true);
    SettingsStore::shared().setValue("autoLockMinutes", 2);
    stepper()->stepDown();
    EXPECT_EQ(SettingsStore::shared().intValue("autoLockMinutes"), 1);
    EXPECT_EQ(AutoLockManager::shared().autoLockMinutes(), 1);
    EXPECT_EQ(minutesText(), "Lock after 1 minute of inactivity");
    // The second step down has nowhere to go: 2 became 1, and 1 stays 1 in both the stepper and
    // the store.
    stepper()->stepDown();
    EXPECT_EQ(stepper()->value(), 1);
    EXPECT_EQ(SettingsStore::shared().intValue("autoLockMinutes"), 1);

    SettingsStore::shared().setValue("autoLockMinutes", 119);
    // 119 goes to 120 on the first step, and the second is stopped at the upper end.
    stepper()->stepUp();
    stepper()->stepUp();
    EXPECT_EQ(stepper()->value(), 120);
    EXPECT_EQ(SettingsStore::shared().intValue("autoLockMinutes"), 120);
    EXPECT_EQ(AutoLockManager::shared().autoLockMinutes(), 120);
}

TEST_F(SettingsGeneral, RowsFollowTheirSwitches) {
    auto* minutesRow = child(modal, "autoLockMinutesRow");
    auto* rules = child(modal, "smartAutoLockRules");
    EXPECT_FALSE(minutesRow->isVisible());
    EXPECT_FALSE(rules->isVisible());
    // The description and the sleep switch show while both main switches are off, so neither
    // depends on them.
    EXPECT_TRUE(child(modal, "smartAutoLockDescription")->isVisible());
    EXPECT_TRUE(toggle("lockOnSleepToggle")->isVisible());

    flip(toggle("autoLockToggle"));
    EXPECT_TRUE(AutoLockManager::shared().isAutoLockEnabled());
    EXPECT_EQ(SettingsStore::shared().boolValue("isAutoLockEnabled"), true);
    EXPECT_TRUE(minutesRow->isVisible());
    flip(toggle("smartAutoLockToggle"));
    EXPECT_TRUE(SmartAutoLockManager::shared().isEnabled());
    EXPECT_TRUE(rules->isVisible());

    // Switching off again must hide the rows; showing them once is not enough.
    flip(toggle("autoLockToggle"));
    flip(toggle("smartAutoLockToggle"));
    EXPECT_FALSE(minutesRow->isVisible());
    EXPECT_FALSE(rules->isVisible());
}

TEST_F(SettingsGeneral, ARuleRowChangesOnlyItsFieldOfTheStoredRules) {
    SmartAutoLockManager::shared().setEnabled(true);
    struct Case {
        const char* toggle;
        // A pointer to member lets one loop read and flip a different rule in each round.
        bool SmartAutoLockRules::*field;
    };
    const QList<Case> cases{{"lockOnUserSwitch", &SmartAutoLockRules::lockOnUserSwitch},
                            {"lockOnSystemLock", &SmartAutoLockRules::lockOnSystemLock},
                            {"lockOnScreenSaver", &SmartAutoLockRules::lockOnScreenSaver}};
    // These three fields have no row among the cases and are set to recognisable values. A row
    // that saved a fresh set of rules instead of editing the current one would lose the 17 or the
    // "keep" and fail the comparison below.
    SmartAutoLockRules custom;
    custom.idleThresholdMinutes = 17;
    custom.exceptions = {QStringLiteral("keep")};
    custom.enhancedIdleDetection = false;
    SmartAutoLockManager::shared().updateRules(custom);
    for (const Case& c : cases) {
        // Read afresh in each round, so the flips of earlier rounds are part of what must survive.
        const SmartAutoLockRules before = SmartAutoLockManager::shared().rules();
        EXPECT_EQ(toggle(c.toggle)->isChecked(), before.*c.field) << c.toggle;
        flip(toggle(c.toggle));
        // The rules are decoded from the stored bytes and not taken from the manager, which proves
        // that the change was saved.
        const auto stored = SmartAutoLockRules::decode(*SettingsStore::shared().dataValue("smartAutoLockRules"));
        ASSERT_TRUE(stored.has_value());
        SmartAutoLockRules expected = before;
        expected.*c.field = !(before.*c.field);
        EXPECT_EQ(*stored, expected) << c.toggle;
        EXPECT_EQ(toggle(c.toggle)->isChecked(), expected.*c.field);
    }
}

TEST_F(SettingsGeneral, SleepSwitchWorksWithAutoLockOff) {
    // The test means something only while auto lock is off, so this starting state is asserted.
    ASSERT_FALSE(AutoLockManager::shared().isAutoLockEnabled());
    auto* sleep = toggle("lockOnSleepToggle");
    EXPECT_FALSE(sleep->isChecked());
    flip(sleep);
    EXPECT_EQ(SettingsStore::shared().boolValue("lockOnSleep"), true);
    EXPECT_TRUE(AutoLockManager::shared().lockOnSleep());
    // A write from elsewhere redraws the switch.
    SettingsStore::shared().setValue("lockOnSleep", false);
    EXPECT_FALSE(sleep->isChecked());
}

// The knob rests where the value is, however the value changed: a click, the keyboard, or a change made elsewhere
// that the tab redraws from.
TEST_F(SettingsGeneral, EveryKnobFollowsItsValue) {
    // The rule rows are visible only while smart auto lock is on, and one of the cases clicks such
    // a row.
    SmartAutoLockManager::shared().setEnabled(true);
    struct Case {
        // Each case pairs a switch with a way to read the real value and a way to change it
        // without touching the widget.
        const char* toggle;
        std::function<bool()> stored;
        std::function<void(bool)> changeElsewhere;
    };
    const std::vector<Case> cases = {
        {"autoLockToggle", [] { return AutoLockManager::shared().isAutoLockEnabled(); },
         [](bool on) { AutoLockManager::shared().setAutoLockEnabled(on); }},
        {"smartAutoLockToggle", [] { return SmartAutoLockManager::shared().isEnabled(); },
         [](bool on) { SmartAutoLockManager::shared().setEnabled(on); }},
        {"lockOnSystemLock", [] { return SmartAutoLockManager::shared().rules().lockOnSystemLock; },
         [](bool on) {
             // updateRules() takes a complete set, so the current rules are copied and a single
             // field is changed.
             SmartAutoLockRules rules = SmartAutoLockManager::shared().rules();
             rules.lockOnSystemLock = on;
             SmartAutoLockManager::shared().updateRules(rules);
         }},
        {"lockOnSleepToggle", [] { return SettingsStore::shared().boolValue(AutoLockManager::lockOnSleepKey, false); },
         [](bool on) { SettingsStore::shared().setValue(AutoLockManager::lockOnSleepKey, on); }},
    };
    // While the knob slides its offset is somewhere between the ends, so it is read only once the
    // slide is over.
    const auto settled = [](PreferencesToggle* toggle) {
        EXPECT_TRUE(eventually([&] { return !toggle->isSliding(); }, 2000));
        return toggle->knobOffset();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toggle);
        // The local variable hides the fixture's method of the same name, hence the explicit this.
        PreferencesToggle* toggle = this->toggle(c.toggle);
        ASSERT_NE(toggle, nullptr);
        const bool start = c.stored();

        flip(toggle);
        EXPECT_EQ(c.stored(), !start);
        EXPECT_EQ(toggle->isChecked(), !start);
        // For a switch that starts off, the knob goes to 15 on the click, -15 on the key, 15 on
        // the outside change and -15 on the last one.
        EXPECT_EQ(settled(toggle), !start ? 15 : -15);

        toggle->setFocus(Qt::TabFocusReason);
        // A key press has no position, so the rule that only the switch area takes mouse clicks
        // does not come into play.
        QTest::keyClick(toggle, Qt::Key_Space);
        EXPECT_EQ(c.stored(), start);
        EXPECT_EQ(settled(toggle), start ? 15 : -15);

        c.changeElsewhere(!start);
        EXPECT_EQ(toggle->isChecked(), !start);
        EXPECT_EQ(settled(toggle), !start ? 15 : -15);
        // Ending on the starting value matters to later cases: smart auto lock is on again before
        // its rule row is tried.
        c.changeElsewhere(start);
        EXPECT_EQ(settled(toggle), start ? 15 : -15);
    }
}
