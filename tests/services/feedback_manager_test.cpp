/*
 * Checks how launches, usage time and prompts are recorded, when the feedback prompt rises, and
 * what a submission sends or refuses to send. The fixture ties a settable clock, one settings file
 * and a loopback HTTP server to the managers under test. Constructing a manager counts a launch
 * and starts a session, so tests that need particular counters write them into the store after
 * construction. Submissions are awaited, which turns their outcome into a plain return or a thrown
 * error. The closing test leaves the fixture and runs the built application twice, reading its
 * counters from the settings file.
 */
#include "platform/base/AppError.h"
#include "platform/store/SettingsStore.h"
#include "services/FeedbackManager.h"
#include "services/StoredDate.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Six characters replace six, so the value stays 64 bytes long. The mixed start makes a reordered
// or cut header differ from it.
const QByteArray kSecret = QByteArray(64, 'a').replace(0, 6, "0123ab");

// What resetFeedbackSettings has to remove. FeedbackSessionStart is absent because a reset keeps
// the running session, which the reset test checks separately.
const QStringList kResetKeys = {QStringLiteral("FeedbackDismissed"), QStringLiteral("FeedbackLastPrompt"),
                                QStringLiteral("FeedbackAppUsageCount"), QStringLiteral("FeedbackTotalUsageTime"),
                                QStringLiteral("FeedbackFirstLaunch")};

// Far more than the loopback server takes on a busy machine: only the time-out case waits one out.
constexpr std::chrono::milliseconds kAnswerTime = 120s;

// Shared set-up for the manager tests. The store handed to the manager is the fixture's own, so a
// test can plant a value before a call and read the result after it without going through the
// manager.
class FeedbackManagerTest : public ::testing::Test {
protected:
    // The handler reads the reply member at the time of each request, so a test changes the answer
    // by assigning to reply and needs no new handler. Listening starts here because makeManager
    // asks the server for its base address.
    void SetUp() override {
        server.setHandler([this](const LoopbackHttpServer::Request&) { return reply; });
        server.listen();
    }

    // Without arguments the manager talks to the loopback server, with the long time-out and plain
    // http allowed. Each call counts a launch and stores a session start, so counters set before
    // it would be changed by it.
    std::unique_ptr<FeedbackManager> makeManager(std::optional<ServiceEndpoint> endpoint = std::nullopt,
                                                 QByteArray secret = kSecret) {
        return std::make_unique<FeedbackManager>(
            endpoint.value_or(ServiceEndpoint{server.baseUrl().toString(), kAnswerTime, true}), secret, store);
    }

    // Whether the prompt rises once its delay has passed (the clock shrinks 2.0 s to 2 ms): a marker timer of the
    // same delay, started after the check, fires after the prompt's, however late a busy machine runs both.
    static bool promptRises(FeedbackManager& manager) {
        bool passed = false;
        // As the timer's context object it is destroyed before passed, which cancels a timer still
        // pending when the wait gives up. The lambda therefore cannot write to a variable that is
        // gone.
        QObject marker;
        QTimer::singleShot(2ms, &marker, [&] { passed = true; });
        // The flag is read after the marker has fired, so a false result means the prompt had its
        // chance. Call this straight after the check, before anything else runs the event loop.
        return eventually([&] { return passed; }) && manager.shouldShowFeedback();
    }

    SettableClock clock;
    // Declared after clock, so it is destroyed first and the clock outlives its installation.
    ScopedClock clockGuard{clock};
    QString storePath = TestEnvironment::home() + QStringLiteral("/feedback.conf");
    SettingsStore store{storePath};
    LoopbackHttpServer server;
    LoopbackHttpServer::Reply reply = LoopbackHttpServer::Reply::json(200, "{}");
};

TEST_F(FeedbackManagerTest, EachManagerCountsOneLaunchAndKeepsTheFirstLaunchDate) {
    const QDateTime first = clock.current;
    for (int launch = 1; launch <= 3; ++launch) {
        // A fresh store on the same file each time, as a new process would have.
        SettingsStore fresh(storePath);
        // An empty endpoint is enough, as nothing is submitted here.
        FeedbackManager manager(ServiceEndpoint{}, kSecret, fresh);
        // The clock moves after each construction, so the three launches fall at 0, 3600 and 7200
        // seconds.
        clock.advance(3600);
    }
    SettingsStore reread(storePath);
    EXPECT_EQ(reread.intValue(QStringLiteral("FeedbackAppUsageCount")), 3);
    EXPECT_EQ(StoredDate::read(reread, QStringLiteral("FeedbackFirstLaunch")), first);
    // Unlike the first launch date, the session start is overwritten by each launch: the third one
    // came two hours after the first.
    EXPECT_EQ(StoredDate::read(reread, QStringLiteral("FeedbackSessionStart")), first.addSecs(2 * 3600));
}

// Neither repeated access to the shared instance nor an extra startSession adds a launch. The
// expected 1 needs shared settings in which no earlier launch was counted.
TEST_F(FeedbackManagerTest, SharedInstanceCountsOncePerProcess) {
    FeedbackManager::shared();
    FeedbackManager::shared().startSession();
    EXPECT_EQ(&FeedbackManager::shared(), &FeedbackManager::shared());
    EXPECT_EQ(SettingsStore::shared().intValue(QStringLiteral("FeedbackAppUsageCount")), 1);
}

// The first case sits exactly on the limits: 5 launches, 300 seconds of use, no earlier prompt and
// no dismissal. The others show that both limits must be met, that plenty of one does not make up
// for the other, and that a dismissal outweighs both.
TEST_F(FeedbackManagerTest, EligibilityRules) {
    struct Case {
        const char* name;
        qint64 count;
        double total;
        // With no value, no last prompt date is stored at all, which is the state before the first
        // prompt.
        std::optional<qint64> promptAgeSeconds;
        bool dismissed;
        bool rises;
    };
    const QList<Case> cases = {
        {"thresholds met", 5, 300.0, std::nullopt, false, true},
        {"one launch short", 4, 5000.0, std::nullopt, false, false},
        {"a tenth of a second short", 50, 299.9, std::nullopt, false, false},
        {"last prompt exactly a week ago", 5, 300.0, 604800, false, true},
        {"last prompt a second under a week ago", 5, 300.0, 604799, false, false},
        {"dismissed for good", 50, 5000.0, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& key : kResetKeys)
            store.remove(key);
        // A new manager per case starts with its prompt down, so a prompt raised by the previous
        // case cannot leak into this one. Its own launch count is then overwritten by the case's
        // numbers.
        auto manager = makeManager();
        store.setValue(QStringLiteral("FeedbackAppUsageCount"), c.count);
        store.setValue(QStringLiteral("FeedbackTotalUsageTime"), c.total);
        if (c.promptAgeSeconds)
            StoredDate::write(store, QStringLiteral("FeedbackLastPrompt"), clock.current.addSecs(-*c.promptAgeSeconds));
        if (c.dismissed)
            store.setValue(QStringLiteral("FeedbackDismissed"), true);
        // Taken after the case's date is written and possibly empty. A check that raises nothing
        // must leave exactly this value behind.
        const auto lastPrompt = StoredDate::read(store, QStringLiteral("FeedbackLastPrompt"));

        // Drops delays asked for earlier, so the list compared below holds those of this check
        // alone.
        clock.requested.clear();
        manager->checkFeedbackEligibility();
        EXPECT_FALSE(manager->shouldShowFeedback()) << "never at once";
        EXPECT_EQ(promptRises(*manager), c.rises);
        if (c.rises) {
            // One delay of two nominal seconds, as asked of the clock before it was shortened.
            EXPECT_EQ(clock.requested, QList<std::chrono::milliseconds>{2000ms});
        } else {
            EXPECT_EQ(StoredDate::read(store, QStringLiteral("FeedbackLastPrompt")), lastPrompt);
        }
    }
}

// The date belongs to the moment the prompt appears, not to the check that scheduled it.
TEST_F(FeedbackManagerTest, PromptDateIsStoredWhenThePromptRises) {
    auto manager = makeManager();
    store.setValue(QStringLiteral("FeedbackAppUsageCount"), 5);
    store.setValue(QStringLiteral("FeedbackTotalUsageTime"), 300.0);
    manager->checkFeedbackEligibility();
    EXPECT_FALSE(store.contains(QStringLiteral("FeedbackLastPrompt")));
    // The event loop has not run since the check, so the prompt's timer cannot have fired yet.
    // Moving the clock two seconds now makes the time of the check and the time of the rise
    // differ.
    clock.advance(2);
    ASSERT_TRUE(promptRises(*manager));
    EXPECT_EQ(StoredDate::read(store, QStringLiteral("FeedbackLastPrompt")), clock.current);

    // Within the week a second check raises nothing.
    manager->setShouldShowFeedback(false);
    // The flag had to be lowered first, since promptRises reads it and would otherwise report the
    // earlier prompt. The stored date is now zero seconds old, far below the 604800 that allow
    // another.
    manager->checkFeedbackEligibility();
    EXPECT_FALSE(promptRises(*manager));
}

TEST_F(FeedbackManagerTest, EndSessionAddsTheSessionsTimeOnly) {
    auto manager = makeManager();
    store.setValue(QStringLiteral("FeedbackTotalUsageTime"), 10.5);
    // 120 seconds of session on top of the stored 10.5 give 130.5.
    clock.advance(120);
    manager->endSession();
    EXPECT_DOUBLE_EQ(*store.doubleValue(QStringLiteral("FeedbackTotalUsageTime")), 130.5);
    EXPECT_TRUE(store.contains(QStringLiteral("FeedbackSessionStart"))) << "the start is kept";

    // A clock set back during the session adds nothing.
    manager->startSession();
    // The end now lies 3600 seconds before the start. Adding that difference would take the total
    // below zero, so it has to stay at 130.5.
    clock.advance(-3600);
    manager->endSession();
    EXPECT_DOUBLE_EQ(*store.doubleValue(QStringLiteral("FeedbackTotalUsageTime")), 130.5);

    // No session start: nothing changes.
    store.remove(QStringLiteral("FeedbackSessionStart"));
    // A large step, so that time counted from some assumed start would show clearly in the total.
    clock.advance(100000);
    manager->endSession();
    EXPECT_DOUBLE_EQ(*store.doubleValue(QStringLiteral("FeedbackTotalUsageTime")), 130.5);
}

TEST_F(FeedbackManagerTest, EndSessionRunsTheEligibilityCheck) {
    auto manager = makeManager();
    store.setValue(QStringLiteral("FeedbackAppUsageCount"), 5);
    store.setValue(QStringLiteral("FeedbackTotalUsageTime"), 299.0);
    // 299 stored seconds and 1 of this session just reach 300. The prompt rises only if endSession
    // stores the new total before it runs the check.
    clock.advance(1);
    manager->endSession();
    EXPECT_TRUE(promptRises(*manager));
}

TEST_F(FeedbackManagerTest, ResetForgetsTheHistoryButNotTheSessionOrARaisedPrompt) {
    auto manager = makeManager();
    store.setValue(QStringLiteral("FeedbackAppUsageCount"), 5);
    store.setValue(QStringLiteral("FeedbackTotalUsageTime"), 300.0);
    manager->checkFeedbackEligibility();
    ASSERT_TRUE(promptRises(*manager));
    manager->dismissFeedbackPermanently();
    EXPECT_EQ(store.boolValue(QStringLiteral("FeedbackDismissed")), true);
    // Raised again by hand, so the reset below meets a raised prompt whatever the dismissal did to
    // the flag.
    manager->setShouldShowFeedback(true);

    manager->resetFeedbackSettings();
    for (const QString& key : kResetKeys)
        EXPECT_FALSE(store.contains(key)) << key.toStdString();
    EXPECT_TRUE(store.contains(QStringLiteral("FeedbackSessionStart")));
    EXPECT_TRUE(manager->shouldShowFeedback());

    // Reset on an empty history is harmless.
    manager->resetFeedbackSettings();
    EXPECT_TRUE(store.contains(QStringLiteral("FeedbackSessionStart")));
}

TEST_F(FeedbackManagerTest, SubmissionSendsOneCompactRecord) {
    // The version is global to the process and goes into the record, so it is cleared again at the
    // end of the test.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3.4"));
    auto manager = makeManager();
    store.setValue(QStringLiteral("FeedbackTotalUsageTime"), 42.5);
    manager->setShouldShowFeedback(true);
    QSignalSpy submitting(manager.get(), &FeedbackManager::isSubmittingFeedbackChanged);

    struct Case {
        const char* name;
        QString comment;
        std::optional<QString> email;
    };
    const QList<Case> cases = {
        {"with e-mail", QStringLiteral("Great app.\nThanks"), QStringLiteral("me@example.com")},
        {"without e-mail, empty comment", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        await(manager->submitFeedback(4, c.comment, c.email));
        // Has to be an assertion that stops the test, because the next line takes the first
        // request.
        ASSERT_EQ(server.requests().size(), 1);
        const auto& request = server.requests()[0];
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.path(), QStringLiteral("/api/feedback"));
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(request.header("X-API-Secret"), kSecret);
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // Serializing the parsed object again in compact form must give the same bytes, so extra
        // white space or a different key order would fail.
        EXPECT_EQ(request.body, QJsonDocument(body).toJson(QJsonDocument::Compact)) << "compact";
        QStringList expectedKeys = {"rating",     "comment",        "appVersion", "systemVersion",
                                    "usageCount", "totalUsageTime", "timestamp"};
        // Without an address the key is left out altogether, not sent as null or as an empty
        // string.
        if (c.email)
            expectedKeys << QStringLiteral("email");
        QStringList keys = body.keys();
        keys.sort();
        expectedKeys.sort();
        EXPECT_EQ(keys, expectedKeys);
        EXPECT_EQ(body.value("rating").toInt(), 4);
        EXPECT_EQ(body.value("comment").toString(), c.comment);
        if (c.email) {
            EXPECT_EQ(body.value("email").toString(), *c.email);
        }
        EXPECT_EQ(body.value("appVersion").toString(), QStringLiteral("2.3.4"));
        EXPECT_FALSE(body.value("systemVersion").toString().isEmpty());
        // The one launch is the construction of this test's manager.
        EXPECT_EQ(body.value("usageCount").toInt(), 1);
        EXPECT_DOUBLE_EQ(body.value("totalUsageTime").toDouble(), 42.5);
        // Comes from the test clock, which this test does not move, and is written in UTC with
        // whole seconds.
        EXPECT_EQ(body.value("timestamp").toString(), QStringLiteral("2025-03-01T12:34:56Z"));
    }
    EXPECT_FALSE(manager->shouldShowFeedback());
    EXPECT_FALSE(manager->isSubmittingFeedback());
    // Two submissions, each switching the flag on and off again.
    EXPECT_EQ(submitting.count(), 4);
    // Sending touches no counter.
    EXPECT_EQ(store.intValue(QStringLiteral("FeedbackAppUsageCount")), 1);
    QCoreApplication::setApplicationVersion(QString());
}

TEST_F(FeedbackManagerTest, OnlyStatus200Succeeds) {
    auto manager = makeManager();
    // 201 and 204 count as success in HTTP, yet here they fail like 400 and 500.
    for (int status : {201, 204, 400, 500}) {
        SCOPED_TRACE(status);
        reply = LoopbackHttpServer::Reply::json(status, "{}");
        manager->setShouldShowFeedback(true);
        try {
            await(manager->submitFeedback(5, QStringLiteral("x"), std::nullopt));
            // Reached only when the submission returns normally, so a missing error cannot pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const FeedbackError& error) {
            EXPECT_EQ(error.kind(), FeedbackError::Kind::submissionFailed);
            EXPECT_EQ(error.message(), QStringLiteral("Failed to submit feedback. Please try again."));
        }
        EXPECT_FALSE(manager->isSubmittingFeedback());
        // A failed submission leaves the prompt up, whereas a successful one takes it down.
        EXPECT_TRUE(manager->shouldShowFeedback());
    }
}

TEST_F(FeedbackManagerTest, AddressesAndSecretsThatSendNothing) {
    struct Case {
        const char* name;
        ServiceEndpoint endpoint;
        QByteArray secret;
    };
    // The endpoint's last value allows plain http, but only towards this machine: the loopback
    // server works with it in the other tests, while the remote host is refused here despite it.
    const QList<Case> cases = {
        {"no address", ServiceEndpoint{QString(), 5s, true}, kSecret},
        {"plain http of the build", ServiceEndpoint{server.baseUrl().toString(), 5s, false}, kSecret},
        {"plain http elsewhere", ServiceEndpoint{QStringLiteral("http://feedback.example"), 5s, true}, kSecret},
        {"no secret", ServiceEndpoint{server.baseUrl().toString(), 5s, true}, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager(c.endpoint, c.secret);
        try {
            await(manager->submitFeedback(5, QString(), std::nullopt));
            ADD_FAILURE() << "no error";
        } catch (const FeedbackError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid feedback URL"));
        }
        EXPECT_FALSE(manager->isSubmittingFeedback());
    }
    // Three of the cases would reach the live server or fail differently if let through; an empty
    // list after the loop shows that the refusal came before any request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(FeedbackManagerTest, TransportFailuresPassThrough) {
    struct Case {
        const char* name;
        ServiceEndpoint endpoint;
        bool neverAnswer;
        // A fragment of the transport's message, compared without regard to case, since the full
        // wording is not fixed here.
        QString mentions;
    };
    // The refused case has the long time-out, so its error cannot be a time-out in disguise. The
    // other has 200 ms against a server that holds its answer back.
    const QList<Case> cases = {
        {"refused",
         ServiceEndpoint{QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unusedPort()), kAnswerTime,
                         true},
         false, QStringLiteral("refused")},
        {"time-out", ServiceEndpoint{server.baseUrl().toString(), 200ms, true}, true, QStringLiteral("timed out")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply.neverAnswer = c.neverAnswer;
        auto manager = makeManager(c.endpoint);
        try {
            await(manager->submitFeedback(5, QString(), std::nullopt));
            ADD_FAILURE() << "no error";
        } catch (const FeedbackError&) {
            // FeedbackError is caught first, so a failure wrapped in it is reported here and the
            // text check below sees the transport's own error.
            ADD_FAILURE() << "the transport's own error was expected";
        } catch (const AppError& error) {
            EXPECT_TRUE(error.message().contains(c.mentions, Qt::CaseInsensitive)) << error.message().toStdString();
        }
        EXPECT_FALSE(manager->isSubmittingFeedback());
    }
}

TEST_F(FeedbackManagerTest, SelfSignedCertificateIsRefused) {
    LoopbackHttpServer tls;
    tls.useTls();
    tls.setHandler([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Reply::json(200, "{}"); });
    tls.listen();
    // Plain http is not allowed here, so the attempt has to go through TLS.
    auto manager = makeManager(ServiceEndpoint{tls.baseUrl().toString(), kAnswerTime, false});
    EXPECT_THROW(await(manager->submitFeedback(5, QString(), std::nullopt)), AppError);
    // The connection ends at the certificate, before the request and its secret header are sent.
    // Had it been accepted, the 200 answer would have made the submission succeed.
    EXPECT_TRUE(tls.requests().isEmpty());
}

// Qt keeps raw headers on a redirect: the secret follows one to the same origin only.
TEST_F(FeedbackManagerTest, TheSecretNeverFollowsARedirectToAnotherOrigin) {
    LoopbackHttpServer elsewhere;
    elsewhere.setHandler([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Reply::json(200, "{}"); });
    elsewhere.listen();
    auto manager = makeManager();
    // A 307 asks the client to repeat the same method and body at the new place, so following it
    // would carry the whole record along.
    reply = LoopbackHttpServer::Reply::json(307, "{}");
    // Both servers run on this machine but on different ports, and a different port is already
    // another origin.
    reply.headers.append({QByteArray("Location"), (elsewhere.baseUrl().toString() + "/api/feedback").toLatin1()});
    EXPECT_THROW(await(manager->submitFeedback(5, QStringLiteral("x"), std::nullopt)), AppError);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    // Refused for the redirect, not given up before the server had the request.
    ASSERT_EQ(server.requests().size(), 1);

    server.clearRequests();
    // Now the redirect stays on the same server: the location is a bare path, and the moved path
    // answers 200 so that the chain ends.
    server.setHandler([](const LoopbackHttpServer::Request& request) {
        if (request.path() == "/api/feedback-moved")
            return LoopbackHttpServer::Reply::json(200, "{}");
        auto moved = LoopbackHttpServer::Reply::json(307, "{}");
        moved.headers.append({QByteArray("Location"), QByteArray("/api/feedback-moved")});
        return moved;
    });
    await(manager->submitFeedback(5, QStringLiteral("x"), std::nullopt));
    // Followed once, with the secret. On a busy machine Qt may send the first request again on a new connection.
    const QList<LoopbackHttpServer::Request> requests = server.requests();
    ASSERT_GE(requests.size(), 2);
    // Leaves out the last request. With three requests, 0 and 1 must be for the first path and 2
    // for the moved one.
    for (qsizetype i = 0; i + 1 < requests.size(); ++i)
        EXPECT_EQ(requests[i].path(), QStringLiteral("/api/feedback"));
    EXPECT_EQ(requests.last().path(), QStringLiteral("/api/feedback-moved"));
    EXPECT_EQ(requests.last().header("X-API-Secret"), kSecret);
}

// The application itself: two runs, each ended by SIGTERM, add up their usage time and count two launches.
TEST(FeedbackUsageAcrossRuns, TwoRunsEndedByTermAddUp) {
    const QString app = QCoreApplication::applicationDirPath() + QStringLiteral("/../cobaltwren");
    ASSERT_TRUE(QFile::exists(app)) << "build the cobaltwren target first: " << app.toStdString();
    const QString settingsPath = SettingsStore::shared().filePath();
    // Opens the file anew on each call, so the polling below sees what the other process has
    // written.
    const auto stored = [&](const char* key) { return QSettings(settingsPath, QSettings::IniFormat).value(key); };

    double lastTotal = 0;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        // Started before the process, so the measured time covers the whole run and can serve as
        // an upper limit for its session.
        QElapsedTimer wall;
        wall.start();
        process.start(app, {});
        ASSERT_TRUE(process.waitForStarted(30000));
        // Up once the launch is counted; then used for a moment.
        ASSERT_TRUE(QTest::qWaitFor([&] { return stored("FeedbackAppUsageCount").toInt() == run; }, 60000));
        QTest::qWait(1200);
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(60000));
        // A process killed by the signal itself would report a crash exit. A normal one means it
        // caught SIGTERM and shut down in order, which is when the session's time is stored.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // The session runs from the launch's start-up step to the end: more than nothing, less than the run.
        const double total = stored("FeedbackTotalUsageTime").toDouble();
        EXPECT_GT(total, lastTotal);
        // The second run starts from the first run's total, so only the increase is held against
        // this run's wall time, converted from milliseconds.
        EXPECT_LE(total, lastTotal + wall.elapsed() / 1000.0);
        lastTotal = total;
    }
    EXPECT_EQ(stored("FeedbackAppUsageCount").toInt(), 2);
}

} // namespace
