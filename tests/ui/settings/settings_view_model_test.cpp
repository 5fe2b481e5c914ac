/*
 * Checks the settings view model against the shared settings store, a fake fingerprint reader and
 * shortened time. A setter has its setting's own rule judged at once, while a delayed full pass,
 * counted by fullPassCount(), also fills the dependency entries such as "autoLock", "security" and
 * "accessibility". Tests that read those entries note the count, change values and settle() on the
 * next count first. Saving, resetting and discarding are checked by comparing the model with the
 * store, so several tests write or remove keys before they build a model.
 */
#include "platform/store/SettingsStore.h"
#include "support/Await.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/TestClock.h"
#include "ui/settings/SettingsViewModel.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kMinutes = QStringLiteral("autoLockMinutes");
const QString kSleep = QStringLiteral("lockOnSleep");

// A model over the application's settings with the fingerprint reader as `touchID` says, and time shortened.
class ViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { fake = FakeBiometricAuthenticator::install(); }
    // Takes the fake out of its global place so that it does not stay the shared authenticator
    // after the test.
    void TearDown() override { BiometricAuthenticator::setShared(nullptr); }

    std::unique_ptr<SettingsViewModel> makeModel(bool touchID = true) {
        // Availability is set before the model is built, because the model asks the reader while
        // loading. A change made afterwards is picked up through refreshSystemCapabilities().
        fake->available = touchID;
        return std::make_unique<SettingsViewModel>();
    }

    // Accepts more passes than asked for, so an extra one does not fail here. The assertion leaves
    // only this helper: after a timeout the calling test carries on with its own checks.
    static void settle(SettingsViewModel& model, int passes) {
        ASSERT_TRUE(eventually([&] { return model.fullPassCount() >= passes; }));
    }

    // Declared before scoped, which is built from it; members are destroyed in reverse order, so
    // the clock outlives its user.
    FastClock clock;
    ScopedClock scoped{clock};
    std::shared_ptr<FakeBiometricAuthenticator> fake;
    SettingsStore& store = SettingsStore::shared();
};

} // namespace

TEST_F(ViewModelTest, AutoLockMinutesAgainstLockOnSleep) {
    struct Case {
        qint64 minutes;
        bool sleep;
        QStringList minuteMessages;
        ValidationStatus status;
        // Whether the dependency entry "autoLock" has something to say, as opposed to the messages
        // on the minutes themselves.
        bool longNote;
    };
    const QString atLeastOne = "Auto-lock time must be at least 1 minute";
    const QString atMost = "Auto-lock time cannot exceed 120 minutes";
    const QString recommend = "For better security, consider setting auto-lock to at least 5 minutes";
    // The rows sit on both sides of each limit. At 0 both the minimum error and the recommendation
    // appear, and the error decides the status; at 4 only the recommendation is left, and at 5
    // nothing. The long-time note needs more than 60 minutes and lock on sleep turned off: 61 with
    // it off has the note, 60 with it off and 61 with it on do not.
    const QList<Case> cases{
        {0, true, {atLeastOne, recommend}, ValidationStatus::error, false},
        {1, true, {recommend}, ValidationStatus::warning, false},
        {4, false, {recommend}, ValidationStatus::warning, false},
        {5, true, {}, ValidationStatus::valid, false},
        {60, false, {}, ValidationStatus::valid, false},
        {61, false, {}, ValidationStatus::valid, true},
        {61, true, {}, ValidationStatus::valid, false},
        {120, false, {}, ValidationStatus::valid, true},
        {121, true, {atMost}, ValidationStatus::error, false},
        {121, false, {atMost}, ValidationStatus::error, true},
    };
    auto model = makeModel();
    // Lets the pass started by construction finish first, so that it can't be mistaken for the one
    // the first row waits for.
    settle(*model, 1);
    for (const Case& c : cases) {
        const int passes = model->fullPassCount();
        model->setAutoLockMinutes(c.minutes);
        model->setLockOnSleep(c.sleep);
        settle(*model, passes + 1);
        EXPECT_EQ(model->getValidationMessages(kMinutes), c.minuteMessages) << c.minutes << c.sleep;
        EXPECT_EQ(model->getValidationStatus(kMinutes), c.status) << c.minutes << c.sleep;
        // Turning lock on sleep off brings a warning of its own, whatever the minutes are.
        EXPECT_EQ(model->getValidationStatus(kSleep), c.sleep ? ValidationStatus::valid : ValidationStatus::warning);
        EXPECT_EQ(model->getValidationStatus("autoLock") != ValidationStatus::valid, c.longNote)
            << c.minutes << c.sleep;
        // Warnings leave the settings valid as a whole: 4 minutes passes with its recommendation,
        // while 0 and 121 do not.
        EXPECT_EQ(model->allSettingsValid(), c.status != ValidationStatus::error);
    }
}

TEST_F(ViewModelTest, AppearanceModesAreExactAndAnInvalidOneBlocksTheSave) {
    struct Case {
        QString mode;
        bool valid;
    };
    auto model = makeModel();
    // Matching is case-sensitive, so "System" fails where "system" passes. The valid rows come
    // first, which leaves "dark" in the store while the three invalid ones are tried.
    for (const Case& c : QList<Case>{
             {"system", true}, {"light", true}, {"dark", true}, {"System", false}, {"", false}, {"auto", false}}) {
        model->setAppearanceMode(c.mode);
        const ValidationResult result = model->validateSetting("appearanceMode");
        EXPECT_EQ(result.isValid, c.valid) << qPrintable(c.mode);
        EXPECT_EQ(model->getValidationMessages("appearanceMode"),
                  c.valid ? QStringList{} : QStringList{"Invalid appearance mode selected"});
        model->saveSettings();
        if (c.valid)
            EXPECT_EQ(store.stringValue("appearanceMode"), c.mode);
        else
            EXPECT_NE(store.stringValue("appearanceMode"), c.mode);
        // A refused save keeps the flag set, so the rejected edit still counts as unsaved.
        EXPECT_EQ(model->hasUnsavedChanges(), !c.valid);
    }
}

TEST_F(ViewModelTest, TouchIDRuleFollowsTheReader) {
    struct Case {
        bool available;
        bool enabled;
        QStringList messages;
        bool saves;
    };
    const QList<Case> cases{
        {false,
         true,
         {"No fingerprint reader was found, or no finger is enrolled: enroll one in your desktop's settings or with "
          "fprintd-enroll"},
         false},
        {false, false, {}, true},
        {true, true, {}, true},
        {true, false, {"Fingerprint unlocking provides convenient and secure authentication"}, true},
    };
    for (const Case& c : cases) {
        // Without this, a value saved by the row before would make a refused save look like a
        // successful one.
        store.remove("enableTouchID");
        auto model = makeModel(c.available);
        EXPECT_EQ(model->touchIDAvailable(), c.available);
        model->setEnableTouchID(c.enabled);
        EXPECT_EQ(model->getValidationMessages("enableTouchID"), c.messages) << c.available << c.enabled;
        model->saveSettings();
        // Asks whether the key exists, not what it holds, so a saved false counts. Only the error
        // row, enabled with no reader, blocks the save; the recommendation in the last row does
        // not.
        EXPECT_EQ(store.boolValue("enableTouchID").has_value(), c.saves) << c.available << c.enabled;
    }
    // A reader that comes later is asked again.
    store.remove("enableTouchID");
    auto model = makeModel(false);
    // The key is absent and the status is already an error, so a missing value is treated as
    // enabled.
    EXPECT_EQ(model->getValidationStatus("enableTouchID"), ValidationStatus::error);
    fake->available = true;
    // Asks the reader again and judges the rule anew, clearing the error without any change to the
    // setting.
    model->refreshSystemCapabilities();
    EXPECT_TRUE(model->touchIDAvailable());
    EXPECT_EQ(model->getValidationStatus("enableTouchID"), ValidationStatus::valid);
}

// The reader answers after loading and the first full pass: the Touch ID rule waits for its answer, so a reader that
// is there leaves no "not available" error behind, and one that is not still gets it.
TEST_F(ViewModelTest, TouchIDRuleWaitsForALateReader) {
    const QString notAvailable = QStringLiteral("No fingerprint reader was found, or no finger is enrolled: enroll one "
                                                "in your desktop's settings or with fprintd-enroll");
    const QString note = QStringLiteral("Fingerprint unlocking provides convenient and secure authentication");
    struct Case {
        bool available;
        bool enabled;
        QStringList messages;
    };
    const QList<Case> cases{
        {true, true, {}},
        {false, true, {notAvailable}},
        {true, false, {note}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "available " << c.available << ", enabled " << c.enabled);
        // Written to the store and not through the setter, so that the value is in place when the
        // model loads.
        store.setValue("enableTouchID", c.enabled);
        // Must come before the model is built, or the reader could answer during loading.
        fake->holdAnswers = true;
        // The fake is shared by all rows and its count keeps growing, so each row compares with
        // its own starting value.
        const int answers = fake->answers;
        auto model = makeModel(c.available);
        settle(*model, 1);
        // Proves that the full pass finished while the answer was still held back; otherwise the
        // next check would show nothing.
        ASSERT_EQ(fake->answers, answers);
        EXPECT_EQ(model->getValidationMessages("enableTouchID"), QStringList()) << "judged before the answer";
        fake->releaseAnswers();
        ASSERT_TRUE(eventually([&] { return fake->answers > answers; }));
        EXPECT_EQ(model->getValidationMessages("enableTouchID"), c.messages);
        EXPECT_EQ(model->touchIDAvailable(), c.available);
        // A later full pass keeps the same judgement.
        const int passes = model->fullPassCount();
        // Lock on sleep is one of the settings that start a full pass, so this forces one without
        // touching the fingerprint setting.
        model->setLockOnSleep(true);
        settle(*model, passes + 1);
        EXPECT_EQ(model->getValidationMessages("enableTouchID"), c.messages);
        // Only the missing reader makes the settings invalid; the row with the recommendation
        // stays valid.
        EXPECT_EQ(model->allSettingsValid(), c.messages != QStringList{notAvailable});
    }
}

TEST_F(ViewModelTest, ABurstOfChangesYieldsOneFullPass) {
    auto model = makeModel();
    settle(*model, 1);
    // Gives a stray second pass time to show up before the count is taken as the baseline.
    QTest::qWait(20);
    const int passes = model->fullPassCount();
    EXPECT_EQ(passes, 1);
    // Ten values, 6 to 15, and the password setting below make eleven changes, yet the count may
    // only go from 1 to 2.
    for (int minutes = 6; minutes < 16; ++minutes)
        model->setAutoLockMinutes(minutes);
    model->setEnforceStrongPasswords(false);
    settle(*model, passes + 1);
    // settle() returns as soon as the count is reached, so this wait is what would reveal a pass
    // too many.
    QTest::qWait(20);
    EXPECT_EQ(model->fullPassCount(), passes + 1);
    // Settings outside the four start no pass; a per-setting rule leaves the dependency entries alone.
    model->setHideMenuBarIcon(true);
    QTest::qWait(20);
    EXPECT_EQ(model->fullPassCount(), passes + 1);
    // The icon's own rule has run, but "accessibility" belongs to the full pass and keeps its old
    // status until the next one, started below by lock on sleep.
    EXPECT_EQ(model->getValidationStatus("hideMenuBarIcon"), ValidationStatus::warning);
    EXPECT_EQ(model->getValidationStatus("accessibility"), ValidationStatus::valid);
    model->setLockOnSleep(true);
    settle(*model, passes + 2);
    EXPECT_EQ(model->getValidationStatus("accessibility"), ValidationStatus::warning);
}

TEST_F(ViewModelTest, UnsavedFlagResetAndDiscard) {
    // Both stored values differ from the defaults, 5 and true, so a reset and a discard give
    // results that can be told apart.
    store.setValue("autoLockMinutes", 30);
    store.setValue("enforceStrongPasswords", false);
    auto model = makeModel();
    // Loading stored values must not count as editing them.
    EXPECT_FALSE(model->hasUnsavedChanges());
    EXPECT_EQ(model->autoLockMinutes(), 30);
    // The same value still counts as a change.
    model->setAutoLockMinutes(30);
    EXPECT_TRUE(model->hasUnsavedChanges());

    model->resetToDefaults();
    EXPECT_TRUE(model->hasUnsavedChanges());
    EXPECT_EQ(model->autoLockMinutes(), 5);
    EXPECT_TRUE(model->enforceStrongPasswords());
    // A reset changes only the model: it shows 5 while the store keeps 30 until a save.
    EXPECT_EQ(store.intValue("autoLockMinutes"), 30);
    EXPECT_EQ(store.boolValue("enforceStrongPasswords"), false);

    // Goes back to the stored values, not to those before the reset, and clears the flag.
    model->discardChanges();
    EXPECT_FALSE(model->hasUnsavedChanges());
    EXPECT_EQ(model->autoLockMinutes(), 30);
    EXPECT_FALSE(model->enforceStrongPasswords());
}

TEST_F(ViewModelTest, NoStoredLockOnSleepShowsTrueAndASaveWritesIt) {
    store.remove("lockOnSleep");
    auto model = makeModel();
    EXPECT_TRUE(model->lockOnSleep());
    model->saveSettings();
    // The value was never edited, yet the save writes it: an absent key gives an empty optional,
    // which does not equal true.
    EXPECT_EQ(store.boolValue("lockOnSleep"), true);
    EXPECT_FALSE(model->hasUnsavedChanges());
}

TEST_F(ViewModelTest, ValidateSettingOnADependencyIdentifierRunsNoRule) {
    // With both protections off the full pass leaves the "security" warning. The absent reader
    // adds no error, because fingerprint unlocking is disabled.
    store.setValue("enableTouchID", false);
    store.setValue("enforceStrongPasswords", false);
    auto model = makeModel(false);
    // The "security" entry is filled by the full pass, so it has to be finished before the entry
    // is asked for.
    settle(*model, 1);
    const ValidationResult security = model->validateSetting("security");
    ASSERT_EQ(security.warnings.size(), 1);
    EXPECT_EQ(security.warnings.at(0).message,
              "Consider enabling either fingerprint unlocking or strong password enforcement for better security");
    // A warning counts as an issue but does not make the result invalid.
    EXPECT_TRUE(security.isValid);
    EXPECT_TRUE(security.hasIssues());
    // Equality ignores the id.
    SettingValidationWarning copy = security.warnings.at(0);
    // A fresh id makes the copies differ in that field alone, so the comparison shows that the id
    // is left out.
    copy.id = QUuid::createUuid();
    EXPECT_EQ(copy, security.warnings.at(0));
    EXPECT_EQ(statusType(ValidationStatus::warning), StatusIndicator::StatusType::warning);
    EXPECT_EQ(Validation::iconName(ValidationSeverity::info), "info.circle.fill");
}
