// Launch at login above the back end: the error texts and their mapping, the manager's states, the settings
// observer's "who wins" rules and the facade's start-up trace, over a back end whose calls end when the test says.

#include "launch_at_login_support.h"

#include "platform/base/Clock.h"
#include "platform/store/SettingsStore.h"
#include "services/LaunchAtLoginManager.h"
#include "services/LaunchAtLoginPublishing.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "services/LaunchAtLoginSettingsObserver.h"
#include "support/Await.h"
#include "support/TestClock.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// A clock whose present the test moves.
class SteppedClock : public Clock {
public:
    // A fixed start in UTC keeps the expected lastUpdated values independent of the machine's time
    // and zone.
    QDateTime current = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    // Time stands still until a test assigns `current`, so a state's date can be compared exactly.
    QDateTime now() const override { return current; }
};

const QString startAtLogin = QStringLiteral("startAtLogin");

// An absent key reads as false, the same as a stored false.
bool preference() {
    return SettingsStore::shared().boolValue(startAtLogin, false);
}

// Once an observer exists, this write also reaches it as a preference change and can start a call
// to the back end, so tests follow it with a wait.
void setPreference(bool value) {
    SettingsStore::shared().setValue(startAtLogin, value);
}

// Runs the event loop until the back end has had no new call for a while and nothing synchronizes.
void settle(
    const ScriptedLoginItems& backEnd, const std::function<bool()>& idle = [] { return true; }) {
    // No list has a size of -1, so the body runs at least once and even a quiet back end is
    // watched for one full wait.
    qsizetype seen = -1;
    // Example: with one call recorded on entry, the first pass notes 1 and waits. If a second call
    // arrived meanwhile, 1 != 2 starts another pass, and only a pass without new calls and with
    // `idle` true ends the loop. There is no time limit, so held calls that keep `idle` false must
    // be released first.
    while (seen != backEnd.calls.size() || !idle()) {
        seen = backEnd.calls.size();
        // 40 ms is well above the 1 ms an unheld call of the back end takes, so a follow-up call
        // normally shows up within one wait.
        QTest::qWait(40);
    }
}

using Kind = LaunchAtLoginError::Kind;
using SystemStatus = LaunchAtLoginState::SystemStatus;

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Errors

TEST(LaunchAtLoginError, TextsOfEveryCase) {
    // Shared by the two cases that carry a refused change, registration and unregistration.
    const QString again = "Try again in a few moments. If the problem persists, restart the app.";
    const struct {
        LaunchAtLoginError error;
        const char* description;
        QString suggestion;
    } cases[] = {
        {LaunchAtLoginError::registrationFailed("x"), "Failed to register app for launch at login: x", again},
        {LaunchAtLoginError::unregistrationFailed("y"), "Failed to unregister app from launch at login: y", again},
        {LaunchAtLoginError::unknownError("z"), "Unknown error occurred: z",
         "Please try again. If the problem persists, contact support."},
        {LaunchAtLoginError::permissionDenied(), "Permission denied for launch at login registration",
         "Check that your autostart folder (usually ~/.config/autostart) can be written to, so the app has the "
         "necessary permissions."},
        {LaunchAtLoginError::systemUnavailable(), "Launch at login system is unavailable",
         "This feature requires a desktop that starts autostart entries. Please update your system if possible."},
    };
    // errorDescription() and message() must give the same text, so callers may show either one.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(c.error.message(), c.description);
        EXPECT_EQ(c.error.recoverySuggestion(), c.suggestion);
    }
}

// Both parts count: the same case with "a" and "b" differs, and so do two cases that share the
// text "a". Later tests rely on this when they compare whole errors instead of only their kind.
TEST(LaunchAtLoginError, EqualByCaseAndText) {
    EXPECT_EQ(LaunchAtLoginError::registrationFailed("a"), LaunchAtLoginError::registrationFailed("a"));
    EXPECT_NE(LaunchAtLoginError::registrationFailed("a"), LaunchAtLoginError::registrationFailed("b"));
    EXPECT_NE(LaunchAtLoginError::registrationFailed("a"), LaunchAtLoginError::unregistrationFailed("a"));
    EXPECT_EQ(LaunchAtLoginError::permissionDenied(), LaunchAtLoginError::permissionDenied());
    EXPECT_NE(LaunchAtLoginError::permissionDenied(), LaunchAtLoginError::systemUnavailable());
}

// The rows pin what decides the result. Codes -2, -1, 1001 and 1002 map the same under an
// arbitrary domain, while code 5 depends on it: registrationFailed with a prefixed text in the
// service management domain, unknownError with the bare text elsewhere.
TEST(LaunchAtLoginError, MapErrorTable) {
    const QString domain = LaunchAtLoginErrors::serviceManagementDomain;
    const struct {
        PlatformErrorInfo error;
        LaunchAtLoginError expected;
    } cases[] = {
        {{-2, "any", "d"}, LaunchAtLoginError::systemUnavailable()},
        {{-1, "any", "d"}, LaunchAtLoginError::permissionDenied()},
        {{1000, domain, "d"}, LaunchAtLoginError::permissionDenied()},
        {{1001, "any", "d"}, LaunchAtLoginError::registrationFailed("Service management error: d")},
        {{1002, "any", "d"}, LaunchAtLoginError::unregistrationFailed("Service management error: d")},
        {{1002, domain, "d"}, LaunchAtLoginError::unregistrationFailed("Service management error: d")},
        {{5, domain, "d"}, LaunchAtLoginError::registrationFailed("Service management error: d")},
        {{5, "com.example.other", "d"}, LaunchAtLoginError::unknownError("d")},
        {{0, "", "no code"}, LaunchAtLoginError::unknownError("no code")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.code);
        const LaunchAtLoginError mapped = LaunchAtLoginErrors::mapError(c.error);
        EXPECT_EQ(mapped, c.expected) << mapped.message().toStdString();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Back ends and factory

TEST(LaunchAtLoginBackEnds, FactoryAndConfiguration) {
    // A missing identifier and an empty one are different input: nullopt selects the application's
    // own identifier, an empty string the "com.unknown.app" fallback. The cast yields null for any
    // other service type, so the assertion below checks the type before the pointer is used.
    const auto named =
        std::dynamic_pointer_cast<ModernLaunchAtLoginService>(LaunchAtLoginServiceFactory::createService(std::nullopt));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->bundleIdentifier(), "com.dorvanti.cobaltwren");
    const auto empty =
        std::dynamic_pointer_cast<ModernLaunchAtLoginService>(LaunchAtLoginServiceFactory::createService(QString()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bundleIdentifier(), "com.unknown.app");

    // The path is compared with that of the running test binary, because the configuration
    // describes the current process.
    const LaunchAtLoginConfiguration configuration = LaunchAtLoginConfiguration::current();
    EXPECT_EQ(configuration.bundleIdentifier, "com.dorvanti.cobaltwren");
    EXPECT_EQ(configuration.executablePath, QCoreApplication::applicationFilePath());
    EXPECT_EQ(configuration.launchArguments, QStringList({"--login-item"}));
    EXPECT_TRUE(configuration.environmentVariables.isEmpty());
}

TEST(LaunchAtLoginBackEnds, LegacyRefusesEveryChange) {
    LegacyLaunchAtLoginService legacy("x");
    // Both methods have the same signature, so one loop can call either through a member pointer.
    for (auto change : {&LegacyLaunchAtLoginService::registerItem, &LegacyLaunchAtLoginService::unregisterItem}) {
        try {
            await((legacy.*change)());
            // Reached only if the change did not throw; FAIL records the failure and leaves the
            // test at once.
            FAIL() << "changed";
        } catch (const LaunchAtLoginError& error) {
            EXPECT_EQ(error, LaunchAtLoginError::systemUnavailable());
        }
    }
    // Unlike the changes, asking for the status is no error here: it answers false without
    // throwing.
    EXPECT_FALSE(await(legacy.isRegistered()));
}

// ---------------------------------------------------------------------------------------------------------------
// Manager

struct LaunchManagerFixture : ::testing::Test {
    // Must stay declared before `scoped`, which is built from it and, members being destroyed in
    // reverse order, goes away first.
    SteppedClock clock;
    ScopedClock scoped{clock};
    // The test and the manager share this object, so a test can change the registration behind the
    // manager's back and read the recorded calls.
    std::shared_ptr<ScriptedLoginItems> backEnd = std::make_shared<ScriptedLoginItems>();
};

// The manager starts from a default state, disabled with status `unknown` and stamped with the
// clock's present. Only an explicit check or change reaches the back end.
TEST_F(LaunchManagerFixture, CreationAsksNothing) {
    LaunchAtLoginManager manager(std::nullopt, backEnd);
    EXPECT_TRUE(backEnd->calls.isEmpty());
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_FALSE(manager.isUpdating());
    EXPECT_TRUE(manager.isSystemSupported());
    EXPECT_FALSE(manager.lastError());
    EXPECT_EQ(manager.currentState(), (LaunchAtLoginState{false, clock.current, SystemStatus::unknown, {}}));
    EXPECT_EQ(manager.bundleIdentifier(), "com.dorvanti.cobaltwren");
}

// The back end's exception travels through setLaunchAtLogin to the caller and is recorded on the
// way, so both the caller and later readers of lastError see it.
TEST_F(LaunchManagerFixture, AFailedEnableKeepsTheStateAndRecordsTheError) {
    LaunchAtLoginManager manager(std::nullopt, backEnd);
    backEnd->failRegister = true;
    QList<bool> updating;
    // Connected before the change, so the list holds both edges: true when the work starts and
    // false when it ends, even though it ends by an exception.
    QObject::connect(&manager, &LaunchAtLoginManager::isUpdatingChanged, [&](bool value) { updating << value; });
    try {
        await(manager.setLaunchAtLogin(true));
        FAIL() << "no error";
    } catch (const LaunchAtLoginError& error) {
        EXPECT_EQ(error, LaunchAtLoginError::registrationFailed("the desktop refused"));
    }
    EXPECT_EQ(updating, QList<bool>({true, false}));
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_FALSE(manager.isUpdating());
    EXPECT_EQ(manager.lastError(), LaunchAtLoginError::registrationFailed("the desktop refused"));
    EXPECT_EQ(manager.currentState().errorState, manager.lastError());
    // The snapshot's status stays `updating` after a failure although isUpdating() is false again.
    // The two are separate, so the status can't be used to tell whether work is running.
    EXPECT_EQ(manager.currentState().systemStatus, SystemStatus::updating);

    // clearError forgets lastError; the snapshot keeps the error.
    manager.clearError();
    EXPECT_FALSE(manager.lastError());
    EXPECT_EQ(manager.currentState().errorState, LaunchAtLoginError::registrationFailed("the desktop refused"));
}

TEST_F(LaunchManagerFixture, ChecksFollowTheSystem) {
    LaunchAtLoginManager manager(std::nullopt, backEnd);
    // Set directly on the back end, which sends no notice; the manager learns of it only through
    // the check.
    backEnd->registered = true;
    EXPECT_TRUE(await(manager.checkCurrentStatus()));
    EXPECT_TRUE(manager.isEnabled());
    EXPECT_EQ(manager.currentState().systemStatus, SystemStatus::synchronized);

    // Removed outside the application.
    backEnd->registered = false;
    EXPECT_FALSE(await(manager.checkCurrentStatus()));
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_EQ(manager.currentState().systemStatus, SystemStatus::synchronized);

    // A change leaves `synchronized`; an equal check then moves only the date.
    await(manager.setLaunchAtLogin(true));
    backEnd->failUnregister = true;
    EXPECT_THROW(await(manager.setLaunchAtLogin(false)), LaunchAtLoginError);
    // At this point the enable has succeeded and the disable has failed, so the back end is still
    // registered and isEnabled() is still true. The next check therefore finds agreement, while
    // the status is `updating` and the error is set.
    const LaunchAtLoginState before = manager.currentState();
    EXPECT_EQ(before.systemStatus, SystemStatus::updating);
    // Moving the clock by 60 seconds makes the refreshed date visible; with a standing clock it
    // would equal the old one.
    clock.current = clock.current.addSecs(60);
    EXPECT_TRUE(await(manager.checkCurrentStatus()));
    LaunchAtLoginState after = manager.currentState();
    EXPECT_EQ(after.lastUpdated, before.lastUpdated.addSecs(60));
    // With the date put back, one comparison covers the rest of the state: an agreeing check
    // neither returns the status to `synchronized` nor drops the recorded error.
    after.lastUpdated = before.lastUpdated;
    EXPECT_EQ(after, before);
    // Five requests gave five calls, so a change brings no extra check with it.
    EXPECT_EQ(backEnd->calls, QStringList({"check", "check", "register", "unregister", "check"}));
}

TEST_F(LaunchManagerFixture, PublishesEveryAssignmentAndTheCurrentValueToANewSubscriber) {
    LaunchAtLoginManager manager(std::nullopt, backEnd);
    QObject context;
    QList<bool> seen;
    // subscribe() delivers the current value at once and then passes on each signal, so the list
    // already holds one entry before any check.
    subscribe(&manager, &LaunchAtLoginManager::isEnabledChanged, &LaunchAtLoginManager::isEnabled, &context,
              [&](bool value) { seen << value; });
    EXPECT_EQ(seen, QList<bool>({false}));
    await(manager.checkCurrentStatus());
    await(manager.checkCurrentStatus());
    // One initial value and two checks make three entries, all false. The signal reports
    // assignments, not differences, so a receiver must cope with repeated values.
    EXPECT_EQ(seen, QList<bool>({false, false, false}));
}

// The self-test works on the back end without updating the manager's own state: afterwards the
// registration is gone, yet isEnabled() still says true until the next check. Its failure is
// reported by the result alone, with no exception and no lastError.
TEST_F(LaunchManagerFixture, SelfTestLeavesTheApplicationUnregistered) {
    LaunchAtLoginManager manager(std::nullopt, backEnd);
    backEnd->registered = true;
    await(manager.checkCurrentStatus());
    EXPECT_TRUE(await(manager.testLaunchAtLogin()));
    EXPECT_FALSE(backEnd->registered);
    EXPECT_TRUE(manager.isEnabled());
    backEnd->failRegister = true;
    EXPECT_FALSE(await(manager.testLaunchAtLogin()));
    EXPECT_FALSE(manager.lastError());
}

// ---------------------------------------------------------------------------------------------------------------
// Settings observer

struct LaunchObserverFixture : ::testing::Test {
    std::shared_ptr<ScriptedLoginItems> backEnd = std::make_shared<ScriptedLoginItems>();
    std::unique_ptr<LaunchAtLoginManager> manager;
    // Declared after the manager it is built on, so it is destroyed first.
    std::unique_ptr<LaunchAtLoginSettingsObserver> observer;

    // Preference and registration as given, the observer created and its initial work done.
    void start(bool preferenceValue, bool registeredValue) {
        // Both sides are set before the observer exists, so its initial synchronization reads them
        // as starting values and not as a change.
        setPreference(preferenceValue);
        backEnd->registered = registeredValue;
        manager = std::make_unique<LaunchAtLoginManager>(std::nullopt, backEnd);
        observer = std::make_unique<LaunchAtLoginSettingsObserver>(*manager);
        settle(*backEnd, [this] { return !observer->isSyncing() && !manager->isUpdating(); });
        // Empties only the list of calls. The counters keep the initial work, which the first two
        // tests below read.
        backEnd->calls.clear();
    }
    void idle() {
        settle(*backEnd, [this] { return !observer->isSyncing() && !manager->isUpdating(); });
    }
    // Releasing comes first: a call still held would keep the observer or manager busy, and idle()
    // would wait without end. Both objects are dereferenced here, so each test of this fixture has
    // to call start().
    void TearDown() override {
        backEnd->releaseAll();
        idle();
    }
};

// The initial synchronization needs one check to see that both sides are false, and then leaves
// the registration alone. A forced one would change it regardless.
TEST_F(LaunchObserverFixture, AnUnforcedSynchronizationOfAgreeingSettingsOnlyChecks) {
    start(false, false);
    EXPECT_EQ(observer->syncStatus(), SyncStatus::synchronized);
    EXPECT_EQ(backEnd->checkCalls, 1);
    EXPECT_EQ(backEnd->registerCalls + backEnd->unregisterCalls, 0);
}

TEST_F(LaunchObserverFixture, AnUnforcedSynchronizationAppliesADifferingPreference) {
    start(true, false);
    EXPECT_TRUE(backEnd->registered);
    EXPECT_EQ(backEnd->registerCalls, 1);
    EXPECT_EQ(observer->syncStatus(), SyncStatus::synchronized);
    EXPECT_TRUE(preference());
}

TEST_F(LaunchObserverFixture, WhoWins) {
    start(false, false);

    // The preference changes and differs: the registration follows.
    setPreference(true);
    idle();
    EXPECT_TRUE(backEnd->registered);
    // Only "register" appears: a preference change is compared with what the manager already
    // knows, without asking the system first.
    EXPECT_EQ(backEnd->calls, QStringList({"register"}));
    EXPECT_EQ(observer->syncStatus(), SyncStatus::synchronized);

    // A preference write equal to the registration does nothing, not even a status change.
    backEnd->calls.clear();
    QList<SyncStatus> statuses;
    QObject::connect(observer.get(), &LaunchAtLoginSettingsObserver::syncStatusChanged,
                     [&](SyncStatus status) { statuses << status; });
    setPreference(true);
    idle();
    EXPECT_TRUE(backEnd->calls.isEmpty());
    EXPECT_TRUE(statuses.isEmpty());

    // The registration changes outside the application: the preference follows it.
    statuses.clear();
    backEnd->calls.clear();
    // The observer can't see this assignment. It reacts only once the manager's check below finds
    // the difference.
    backEnd->registered = false;
    EXPECT_FALSE(await(manager->checkCurrentStatus()));
    idle();
    EXPECT_FALSE(preference());
    // The status passes through `outOfSync` while the preference still differs and reaches
    // `synchronized` once it has been rewritten.
    EXPECT_EQ(statuses, QList<SyncStatus>({SyncStatus::outOfSync, SyncStatus::synchronized}));
    // Writing the preference back starts no change of the registration, because the two are equal
    // by then. Without that rule the two sides could keep setting each other off.
    EXPECT_EQ(backEnd->calls, QStringList({"check"}));

    // A forced synchronization changes the registration even when it agrees.
    backEnd->calls.clear();
    await(observer->forceSynchronization());
    // Preference and registration are both false here, and the forced run still unregisters after
    // its check.
    EXPECT_EQ(backEnd->calls, QStringList({"check", "unregister"}));
    EXPECT_EQ(observer->syncStatus(), SyncStatus::synchronized);
}

TEST_F(LaunchObserverFixture, APreferenceChangeDuringASynchronizationIsMarkedButNotApplied) {
    start(false, false);
    backEnd->hold = true;
    // The task runs up to its first held call right away, so isSyncing() is already true on the
    // next line and the preference has been read as false.
    auto sync = observer->forceSynchronization();
    EXPECT_TRUE(observer->isSyncing());
    setPreference(true);
    QTest::qWait(30);
    EXPECT_EQ(observer->syncStatus(), SyncStatus::outOfSync);
    // This also turns `hold` off, so the unregister call that follows the check isn't held in its
    // turn.
    backEnd->releaseAll();
    // A task can only be moved, not copied, so it is handed over to be awaited.
    await(std::move(sync));
    idle();
    // The running synchronization applied the preference it read first.
    EXPECT_EQ(backEnd->calls, QStringList({"check", "unregister"}));
    EXPECT_FALSE(backEnd->registered);
    EXPECT_EQ(observer->syncStatus(), SyncStatus::synchronized);
}

TEST_F(LaunchObserverFixture, AFailedChangeKeepsThePreference) {
    start(false, false);
    backEnd->failRegister = true;
    setPreference(true);
    idle();
    // The user's wish survives the failure. Rolling it back would leave later launches nothing to
    // retry.
    EXPECT_TRUE(preference());
    EXPECT_EQ(observer->syncStatus(), SyncStatus::error);
    EXPECT_EQ(observer->lastSyncError(), LaunchAtLoginError::registrationFailed("the desktop refused"));
    EXPECT_FALSE(observer->isSyncing());
    observer->clearSyncError();
    EXPECT_FALSE(observer->lastSyncError());
}

// ---------------------------------------------------------------------------------------------------------------
// Facade

struct LaunchFacadeFixture : ::testing::Test {
    std::shared_ptr<ScriptedLoginItems> backEnd = std::make_shared<ScriptedLoginItems>();
    // Empty until a test creates it, which is why TearDown tests the pointer before waiting.
    std::unique_ptr<LaunchAtLoginServiceManager> facade;

    // The application delegate's start-up task: create the facade, then await its forced synchronization.
    void launch() {
        facade = std::make_unique<LaunchAtLoginServiceManager>(backEnd);
        // Creating the facade starts a status check of its own on a later turn of the event loop,
        // so two pieces of work may overlap here. idle() then waits for whatever outlasts the
        // forced one.
        await(facade->forceSynchronization());
        idle();
    }
    void idle() {
        settle(*backEnd, [this] { return !facade->isSyncing(); });
    }
    void TearDown() override {
        backEnd->releaseAll();
        if (facade)
            idle();
    }
};

// The expectations run before the event loop gets a turn, so they see the state straight from
// construction: disabled, status `unknown`, nothing running and nothing asked of the back end.
TEST_F(LaunchFacadeFixture, MirrorsRightAfterCreationAndNoSystemCall) {
    facade = std::make_unique<LaunchAtLoginServiceManager>(backEnd);
    EXPECT_FALSE(facade->isEnabled());
    EXPECT_EQ(facade->syncStatus(), SyncStatus::unknown);
    EXPECT_FALSE(facade->lastError());
    EXPECT_FALSE(facade->isSyncing());
    EXPECT_TRUE(facade->isSystemSupported());
    EXPECT_TRUE(facade->checkSystemSupport());
    EXPECT_TRUE(backEnd->calls.isEmpty());
}

// Covers the eight combinations of preference, registration and whether a change succeeds. A
// successful launch makes the registration follow the preference; a failed one leaves both as they
// were.
TEST_F(LaunchFacadeFixture, StartUpTrace) {
    const struct {
        bool p;
        bool r;
        bool changeSucceeds;
    } cases[] = {
        {false, false, true},  {false, true, true},  {true, false, true},  {true, true, true},
        {false, false, false}, {false, true, false}, {true, false, false}, {true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "P " << c.p << " R " << c.r << " succeeds " << c.changeSucceeds);
        // A fresh back end for each row starts the call counters at zero.
        backEnd = std::make_shared<ScriptedLoginItems>();
        backEnd->registered = c.r;
        // Both directions fail together, since which one is called depends on the row's
        // preference.
        backEnd->failRegister = backEnd->failUnregister = !c.changeSucceeds;
        setPreference(c.p);
        launch();

        // Example: preference true, registration false and a failing change leave the registration
        // at false, keep the preference at true and end in `error` with registrationFailed. If the
        // change succeeds, the registration becomes true.
        const bool registration = c.changeSucceeds ? c.p : c.r;
        EXPECT_EQ(backEnd->registered, registration);
        EXPECT_EQ(facade->isEnabled(), registration);
        // A failed change leaves the preference as it was, so the next launch tries again.
        EXPECT_EQ(preference(), c.p);
        EXPECT_EQ(facade->syncStatus(), c.changeSucceeds ? SyncStatus::synchronized : SyncStatus::error);
        if (c.changeSucceeds)
            EXPECT_FALSE(facade->lastError());
        else
            EXPECT_EQ(facade->lastError(), c.p ? LaunchAtLoginError::registrationFailed("the desktop refused")
                                               : LaunchAtLoginError::unregistrationFailed("the desktop refused"));
        // At least one change call is expected even when both sides agree, because the start-up
        // synchronization is forced.
        EXPECT_GE(backEnd->registerCalls + backEnd->unregisterCalls, 1);
        // Calls go only towards the preference: with it true, unregister must never be called, and
        // with it false, register must not.
        EXPECT_EQ(c.p ? backEnd->unregisterCalls : backEnd->registerCalls, 0);
        // The number of checks is bounded to 2 or 3 instead of fixed, as the overlap of the two
        // start-up tasks isn't controlled here.
        EXPECT_GE(backEnd->checkCalls, 2);
        EXPECT_LE(backEnd->checkCalls, 3);
        // The old facade has to go before the next row writes its preference, or its observer
        // would react to that write.
        facade.reset();
    }
}

TEST_F(LaunchFacadeFixture, AFailedStartUpRegistrationIsTriedAgainAtTheNextLaunch) {
    setPreference(true);
    backEnd->failRegister = true;
    launch();
    EXPECT_TRUE(preference());
    EXPECT_FALSE(backEnd->registered);

    // Stands for the end of the first run. The preference in the store and the back end carry
    // over, the facade's state does not.
    facade.reset();
    backEnd->failRegister = false;
    launch();
    EXPECT_TRUE(preference());
    EXPECT_TRUE(backEnd->registered);
    EXPECT_EQ(facade->syncStatus(), SyncStatus::synchronized);
}

TEST_F(LaunchFacadeFixture, ALateStatusAnswerRunsTheSecondSynchronizationInFull) {
    setPreference(true);
    backEnd->hold = true;
    facade = std::make_unique<LaunchAtLoginServiceManager>(backEnd);
    auto sync = facade->forceSynchronization();
    // Both checks are held now, the facade's own and the one of the forced synchronization.
    ASSERT_TRUE(eventually([&] { return backEnd->pending() == 2; }));
    EXPECT_EQ(backEnd->calls, QStringList({"check", "check"}));
    // The delegate's check answers first and its registration ends; only then does the facade's own check answer.
    backEnd->releaseOne();
    // The released check lets its synchronization go on to register. The queue then holds the
    // facade's check at index 0 and the registration at index 1, with three calls made in all.
    ASSERT_TRUE(eventually([&] { return backEnd->pending() == 2 && backEnd->calls.size() == 3; }));
    EXPECT_EQ(backEnd->calls.last(), "register");
    // Index 1 ends the newer registration while the older check stays held; releaseOne() would
    // pick the wrong one.
    backEnd->release(1);
    ASSERT_TRUE(eventually([&] { return !facade->observer().isSyncing(); }));
    backEnd->releaseAll();
    await(std::move(sync));
    idle();
    // The two checks made at the start and one from the second synchronization make 3. That
    // synchronization also registers once more although the registration is already in place,
    // giving 2.
    EXPECT_EQ(backEnd->checkCalls, 3);
    EXPECT_EQ(backEnd->registerCalls, 2);
    EXPECT_TRUE(preference());
    EXPECT_EQ(facade->syncStatus(), SyncStatus::synchronized);
}

TEST_F(LaunchFacadeFixture, LastErrorPrefersTheManagers) {
    setPreference(false);
    launch();
    backEnd->failRegister = true;
    // The facade passes the back end's error on to its caller as well as recording it.
    EXPECT_THROW(await(facade->setLaunchAtLogin(true)), LaunchAtLoginError);
    const auto refused = LaunchAtLoginError::registrationFailed("the desktop refused");
    EXPECT_EQ(facade->lastError(), refused);
    // The observer's copy gone, the manager's still stands.
    facade->observer().clearSyncError();
    // The manager and the observer keep separate errors, so clearing the observer's does not empty
    // the facade's.
    EXPECT_EQ(facade->lastError(), refused);
    facade->clearError();
    EXPECT_FALSE(facade->lastError());
    // Nothing was stored by the failed change.
    EXPECT_FALSE(preference());
    EXPECT_FALSE(facade->isEnabled());
}

// The facade counts as syncing while the manager updates or the observer synchronizes. Each half
// of the test keeps one of them busy and the other idle.
TEST_F(LaunchFacadeFixture, SyncingWhileEitherWorks) {
    setPreference(false);
    launch();
    QList<bool> seen;
    QObject::connect(facade.get(), &LaunchAtLoginServiceManager::isSyncingChanged, [&](bool value) { seen << value; });

    // The manager changes the registration, the observer idle.
    backEnd->hold = true;
    // With the call held, the manager stays busy for as long as the test needs to look at both
    // flags.
    auto change = facade->setLaunchAtLogin(true);
    EXPECT_TRUE(facade->isSyncing());
    EXPECT_FALSE(facade->observer().isSyncing());
    backEnd->releaseAll();
    await(std::move(change));
    EXPECT_FALSE(facade->isSyncing());
    idle();

    // The observer synchronizes, the manager idle while it checks.
    backEnd->hold = true;
    auto sync = facade->forceSynchronization();
    EXPECT_TRUE(facade->isSyncing());
    EXPECT_FALSE(facade->manager().isUpdating());
    // The change made above was written into the preference, so the synchronization registers again.
    backEnd->failRegister = true;
    // The held check goes on first and the registration after it, so the failure had to be
    // switched on before this release.
    backEnd->releaseAll();
    await(std::move(sync));
    idle();
    // A failed change ends idle too.
    EXPECT_EQ(facade->syncStatus(), SyncStatus::error);
    EXPECT_FALSE(facade->isSyncing());
    // Only the last reported value matters here: listeners must end on false even when the work
    // failed.
    EXPECT_EQ(seen.last(), false);
}
