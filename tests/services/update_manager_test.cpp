/*
 * Runs the update check against a loopback HTTP server, then covers the ordering of versions and
 * the opening of download links. The server answers with whatever reply holds when a request
 * arrives, so a test sets the answer first and then awaits performUpdateCheck(). Time comes from a
 * settable clock and the check date lives in a settings store; the managers of one test share
 * both, so a second manager acts as the next launch. The application version is process-wide and
 * starts at 1.9.0, below the 1.10.0 of the default reply.
 */
#include "platform/store/SettingsStore.h"
#include "services/ReleaseDownload.h"
#include "services/StoredDate.h"
#include "services/UpdateManager.h"
#include "support/Await.h"
#include "support/FakeDesktopServices.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The prerelease value is pasted in as raw JSON, so a caller can send the wrong type: "\"false\""
// yields a string instead of a boolean. The version fills both places marked %1, the field and the
// download address.
QByteArray feed(const QString& version, const QByteArray& prerelease = "false") {
    return QStringLiteral(R"({"app":{"version":"%1","download_url":"https://example.com/cw-%1.tar.gz",)"
                          R"("release_notes":"Fixes","published_at":"2025-02-01T00:00:00Z","is_prerelease":)")
               .arg(version)
               .toUtf8() +
           prerelease + "}}";
}

class UpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.9.0"));
        // The handler reads the member at each request instead of copying it now, so a reply
        // changed later in a test takes effect from the next request.
        server.setHandler([this](const LoopbackHttpServer::Request&) { return reply; });
        server.listen();
    }
    void TearDown() override { QCoreApplication::setApplicationVersion(QString()); }

    std::unique_ptr<UpdateManager> makeManager(QString address = QString()) {
        // Only a null address selects the fixture's feed; an empty one that is not null is passed
        // on unchanged.
        if (address.isNull())
            address = server.baseUrl().toString() + QStringLiteral("/feed.json");
        // The last field admits the plain http address of the loopback server. With false the same
        // address is refused, as RefusedAddressesSendNothing checks.
        return std::make_unique<UpdateManager>(ServiceEndpoint{address, 5s, true}, store);
    }
    void answer(int status, const QByteArray& body) { reply = LoopbackHttpServer::Reply::json(status, body); }

    SettableClock clock;
    // Built from the clock, so it must be declared after it; members are destroyed in reverse
    // order and the guard goes first.
    ScopedClock clockGuard{clock};
    // Managers are locals of the tests, so they are gone before the store is destroyed.
    SettingsStore store{TestEnvironment::home() + QStringLiteral("/update.conf")};
    LoopbackHttpServer server;
    LoopbackHttpServer::Reply reply = LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("1.10.0")));
};

TEST_F(UpdateManagerTest, NewerReleaseIsPublishedAndTheCheckStamped) {
    auto manager = makeManager();
    // The spy has to exist before the check, or the single change from false to true would be
    // missed.
    QSignalSpy badge(manager.get(), &UpdateManager::hasUpdateAvailableChanged);
    await(manager->performUpdateCheck(false));

    ASSERT_TRUE(manager->availableUpdate());
    EXPECT_EQ(manager->availableUpdate()->version, QStringLiteral("1.10.0"));
    EXPECT_EQ(manager->availableUpdate()->downloadURL, QStringLiteral("https://example.com/cw-1.10.0.tar.gz"));
    EXPECT_EQ(manager->availableUpdate()->releaseNotes, QStringLiteral("Fixes"));
    EXPECT_EQ(manager->availableUpdate()->publishedAt, QStringLiteral("2025-02-01T00:00:00Z"));
    EXPECT_FALSE(manager->availableUpdate()->isPrerelease);
    EXPECT_TRUE(manager->hasUpdateAvailable());
    EXPECT_EQ(badge.count(), 1);
    EXPECT_FALSE(manager->checkError());
    EXPECT_FALSE(manager->isCheckingForUpdates());
    EXPECT_EQ(manager->lastCheckDate(), clock.current);
    // The date is checked in the store as well as in the manager, since only the stored one
    // survives to the next launch.
    EXPECT_EQ(StoredDate::read(store, QStringLiteral("LastUpdateCheck")), clock.current);

    // The request: a GET of the feed with our user agent.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, QByteArray("GET"));
    EXPECT_EQ(server.requests()[0].path(), QStringLiteral("/feed.json"));
    EXPECT_EQ(server.requests()[0].header("User-Agent"), QByteArray("CobaltWren/1.9.0"));

    // A later manager (the next launch) reads the stored date.
    EXPECT_EQ(makeManager()->lastCheckDate(), clock.current);
}

TEST_F(UpdateManagerTest, SameVersionClearsTheReleaseAndStampsTheCheck) {
    auto manager = makeManager();
    await(manager->performUpdateCheck(false));
    ASSERT_TRUE(manager->hasUpdateAvailable());

    // The feed still offers 1.10.0, but now that is the running version, so the release found by
    // the first check has to go.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.10.0"));
    // Without this step both checks would bear the same time, and a missing second stamp would not
    // show.
    clock.advance(60);
    await(manager->performUpdateCheck(false));
    EXPECT_FALSE(manager->availableUpdate());
    EXPECT_FALSE(manager->hasUpdateAvailable());
    EXPECT_EQ(manager->lastCheckDate(), clock.current);
    EXPECT_FALSE(manager->checkError());
}

TEST_F(UpdateManagerTest, WithoutAnApplicationVersionTheCheckSpeaksAsOneZeroZero) {
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(UpdateManager::currentVersion(), QStringLiteral("1.0.0"));
    auto manager = makeManager();
    await(manager->performUpdateCheck(false));
    ASSERT_EQ(server.requests().size(), 1);
    // The fallback version has to reach the request header too, not just currentVersion().
    EXPECT_EQ(server.requests()[0].header("User-Agent"), QByteArray("CobaltWren/1.0.0"));
}

// A failed check reports why and leaves the earlier result and the check date as they were.
TEST_F(UpdateManagerTest, FailedChecksKeepTheEarlierResult) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString error; // exact text, or empty: a decoder's message naming `mentions`
        QString mentions;
    };
    // The first three cases fail by status, and 404 has a text of its own. The other five arrive
    // with status 200 and must be rejected by the decoder. Their versions are above 1.10.0, so a
    // body accepted by mistake would replace the earlier release and fail the version check below.
    const QList<Case> cases = {
        {"404", 404, "{}", QStringLiteral("Update information not found. Please check the gist URL."), {}},
        {"500", 500, "{}", QStringLiteral("Network error while checking for updates"), {}},
        {"302 without a place", 302, "", QStringLiteral("Network error while checking for updates"), {}},
        {"not JSON", 200, "<html>oops</html>", {}, QStringLiteral("JSON")},
        {"no app", 200, R"({"version":"9.0.0"})", {}, QStringLiteral("app")},
        {"no is_prerelease",
         200,
         R"({"app":{"version":"9.0.0","download_url":"https://x.example/a","release_notes":"","published_at":""}})",
         {},
         QStringLiteral("is_prerelease")},
        {"is_prerelease as a string",
         200,
         feed(QStringLiteral("9.0.0"), "\"false\""),
         {},
         QStringLiteral("is_prerelease")},
        {"version as a number",
         200,
         R"({"app":{"version":9,"download_url":"https://x.example/a","release_notes":"","published_at":"",)"
         R"("is_prerelease":false}})",
         {},
         QStringLiteral("version")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new manager, but the clock and the store carry over from the case
        // before. The good check that follows overwrites the stored date, so every case starts
        // from a known state.
        auto manager = makeManager();
        answer(200, feed(QStringLiteral("1.10.0")));
        await(manager->performUpdateCheck(false));
        // Kept before the clock moves on by an hour, so that a stamp written by the failed check
        // would differ from it.
        const QDateTime firstCheck = clock.current;
        ASSERT_TRUE(manager->hasUpdateAvailable());

        clock.advance(3600);
        answer(c.status, c.body);
        await(manager->performUpdateCheck(false));
        ASSERT_TRUE(manager->checkError());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(*manager->checkError(), c.error);
        } else {
            EXPECT_TRUE(manager->checkError()->contains(c.mentions)) << manager->checkError()->toStdString();
            // The message must name the offending field, so the general parse error text is not
            // enough.
            EXPECT_NE(*manager->checkError(), UpdateError::parseError().message());
        }
        EXPECT_TRUE(manager->hasUpdateAvailable());
        EXPECT_EQ(manager->availableUpdate()->version, QStringLiteral("1.10.0"));
        EXPECT_EQ(manager->lastCheckDate(), firstCheck);
        EXPECT_EQ(StoredDate::read(store, QStringLiteral("LastUpdateCheck")), firstCheck);
        EXPECT_FALSE(manager->isCheckingForUpdates());

        // The next check clears the error at its start.
        answer(200, feed(QStringLiteral("1.10.0")));
        await(manager->performUpdateCheck(false));
        EXPECT_FALSE(manager->checkError());
    }
}

TEST_F(UpdateManagerTest, CheckingIsPublishedBeforeTheResult) {
    auto manager = makeManager();
    // The delay holds the answer back, leaving time to observe the state between the start of the
    // check and its result.
    reply.delayMs = 200;
    bool sawChecking = false;
    QObject::connect(manager.get(), &UpdateManager::isCheckingForUpdatesChanged, manager.get(), [&] {
        // The signal comes again when the flag drops; the "or" keeps what was seen the first time.
        sawChecking = sawChecking || (manager->isCheckingForUpdates() && !manager->availableUpdate());
    });
    // The check begins with the call, not with the await: the flag is already set on the next
    // line, before any answer can be handled.
    auto task = manager->performUpdateCheck(false);
    EXPECT_TRUE(manager->isCheckingForUpdates());
    EXPECT_FALSE(manager->availableUpdate());
    await(std::move(task));
    EXPECT_TRUE(sawChecking);
    EXPECT_FALSE(manager->isCheckingForUpdates());
    EXPECT_TRUE(manager->availableUpdate());
}

// The launch check skips only when the last successful check is 0 to under 24 hours old.
TEST_F(UpdateManagerTest, BackgroundCheckRunsOncePerDay) {
    struct Case {
        const char* name;
        std::optional<qint64> ageSeconds; // of the stored check; nullopt: none stored
        bool background;
        bool runs;
    };
    // The limits are tested at their edges: 0 seconds is still skipped, while 24 * 3600 = 86400
    // seconds already runs. A date in the future runs as well, otherwise a clock set back would
    // silence the check until that date had passed. A manual check ignores the age.
    const QList<Case> cases = {
        {"never checked", std::nullopt, true, true},
        {"23 hours ago", 23 * 3600, true, false},
        {"just now", 0, true, false},
        {"24 hours ago", 24 * 3600, true, true},
        {"an hour in the future (clock set back)", -3600, true, true},
        {"manual, an hour ago", 3600, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the date stored for the previous case or stamped by its check; "never checked"
        // depends on there being none.
        store.remove(QStringLiteral("LastUpdateCheck"));
        if (c.ageSeconds)
            StoredDate::write(store, QStringLiteral("LastUpdateCheck"), clock.current.addSecs(-*c.ageSeconds));
        server.clearRequests();
        auto manager = makeManager();
        QSignalSpy checking(manager.get(), &UpdateManager::isCheckingForUpdatesChanged);
        await(manager->performUpdateCheck(c.background));
        EXPECT_EQ(server.requests().size(), c.runs ? 1 : 0);
        // A check that runs changes the flag twice, on and off. A skipped one must not change it
        // at all, so nothing flickers at launch.
        EXPECT_EQ(checking.count(), c.runs ? 2 : 0);
        // The manager is new and holds no release yet, so it can have an update only if this check
        // ran.
        EXPECT_EQ(manager->hasUpdateAvailable(), c.runs);
    }
}

// Only https, or the test's own server when the test allows it: the feed never travels in clear.
TEST_F(UpdateManagerTest, RefusedAddressesSendNothing) {
    const QString plain = server.baseUrl().toString() + QStringLiteral("/feed.json");
    // All but the fifth entry are refused although the last field grants the exception. The fifth
    // is the address of the running server, which would answer, and is refused only because the
    // field is false. The last host merely starts with "localhost", so comparing the beginning of
    // the name would wrongly admit it.
    const QList<ServiceEndpoint> endpoints = {
        {QStringLiteral("not a url"), 5s, true},
        {QStringLiteral("/feed.json"), 5s, true},
        {QStringLiteral("file:///etc/passwd"), 5s, true},
        {QStringLiteral("ftp://127.0.0.1/feed.json"), 5s, true},
        {plain, 5s, false},
        {QStringLiteral("http://localhost.example/feed.json"), 5s, true},
    };
    for (const ServiceEndpoint& endpoint : endpoints) {
        SCOPED_TRACE(endpoint.address.toStdString());
        UpdateManager manager(endpoint, store);
        await(manager.performUpdateCheck(false));
        // Stops the test when there is no error, because the next line dereferences it.
        ASSERT_TRUE(manager.checkError());
        EXPECT_EQ(*manager.checkError(), QStringLiteral("Invalid update URL"));
        EXPECT_FALSE(manager.lastCheckDate());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// A build without a feed has nothing to check: no check runs, in the background or asked for, and none fails.
TEST_F(UpdateManagerTest, UnsetFeedIsNoFailure) {
    for (const QString& address : {QString(), QStringLiteral(" ")}) {
        UpdateManager manager(ServiceEndpoint{address, 5s, true}, store);
        EXPECT_FALSE(manager.isConfigured());
        QSignalSpy checking(&manager, &UpdateManager::isCheckingForUpdatesChanged);
        // Both kinds of check run on the same manager, and the spy's count of 0 after the loop
        // covers them together.
        for (const bool background : {true, false}) {
            await(manager.performUpdateCheck(background));
            EXPECT_FALSE(manager.checkError()) << manager.checkError()->toStdString();
            EXPECT_FALSE(manager.lastCheckDate());
        }
        EXPECT_EQ(checking.count(), 0);
    }
    // An address that is malformed but not blank counts as configured: its check then reports an
    // error instead of quietly doing nothing.
    EXPECT_TRUE(UpdateManager(ServiceEndpoint{QStringLiteral("not a url"), 5s, true}, store).isConfigured());
}

TEST_F(UpdateManagerTest, SelfSignedCertificateIsRefused) {
    // A server apart from the fixture's, since this one speaks TLS. Its feed offers 9.0.0, which
    // would show up as an available update if the certificate were accepted.
    LoopbackHttpServer tls;
    tls.useTls();
    tls.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Reply::json(200, feed(QStringLiteral("9.0.0")));
    });
    tls.listen();
    ASSERT_EQ(tls.baseUrl().scheme(), QStringLiteral("https"));
    UpdateManager manager(ServiceEndpoint{tls.baseUrl().toString() + QStringLiteral("/feed.json"), 5s, false}, store);
    await(manager.performUpdateCheck(false));
    ASSERT_TRUE(manager.checkError());
    EXPECT_FALSE(manager.availableUpdate());
    EXPECT_FALSE(manager.lastCheckDate());
    // The handshake fails before any HTTP is sent, so the server never sees a request.
    EXPECT_TRUE(tls.requests().isEmpty());
}

TEST_F(UpdateManagerTest, RefusedConnectionAndTimeOutReportTheTransportError) {
    // Nothing listens on the chosen port, so the connection itself fails, well within the five
    // seconds.
    UpdateManager refused(
        ServiceEndpoint{QStringLiteral("http://127.0.0.1:%1/feed.json").arg(LoopbackHttpServer::unusedPort()), 5s,
                        true},
        store);
    await(refused.performUpdateCheck(false));
    ASSERT_TRUE(refused.checkError());
    // The text comes from the transport, so only the telling word is looked for, in any case.
    EXPECT_TRUE(refused.checkError()->contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << refused.checkError()->toStdString();

    reply.neverAnswer = true;
    // The server never answers, so the limit of 200 ms is what ends this check. The flag must drop
    // afterwards, or the manager would seem busy for good.
    UpdateManager slow(ServiceEndpoint{server.baseUrl().toString() + QStringLiteral("/feed.json"), 200ms, true}, store);
    await(slow.performUpdateCheck(false));
    ASSERT_TRUE(slow.checkError());
    EXPECT_EQ(*slow.checkError(), QStringLiteral("The request timed out."));
    EXPECT_FALSE(slow.isCheckingForUpdates());
}

TEST(VersionComparison, DigitRunsCompareAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Where one version is the start of the other, the longer one is greater, which places "2.0.0"
    // above "2.0" and also "1.0.0-beta" above "1.0.0". Leading zeros do not count, so "1.02"
    // equals "1.2". The run of twenty nines is larger than a 64-bit integer can hold, so digit
    // runs must not be compared through a conversion to one.
    const Case cases[] = {
        {"1.10.0", "1.9.3", 1},
        {"1.2.0", "1.2.0", 0},
        {"2.0.0", "2.0", 1},
        {"2.0", "2.0.0", -1},
        {"1.9.0", "1.10.0", -1},
        {"10.0", "9.99", 1},
        {"1.0.0-beta", "1.0.0", 1},
        {"1.02", "1.2", 0},
        {"1.0.10", "1.0.9", 1},
        {"0.1.0", "0.1.0", 0},
        {"99999999999999999999.0", "1.0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int order = UpdateManager::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1: a result of 7
        // gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), c.order);
    }
}

TEST(ReleaseDownloadTest, OnlyHttpsAddressesWithAHostOpen) {
    auto desktop = FakeDesktopServices::install();
    struct Case {
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/cobaltwren-1.10.0.tar.gz", true},
        {"HTTPS://example.com/download", true},
        {"http://example.com/cobaltwren.tar.gz", false},
        {"file:///etc/passwd", false},
        {"cobaltwren://shred?path=/home/user/file", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"//example.com/x", false},
        {"not a url at all", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        desktop->openedUrls.clear();
        EXPECT_EQ(ReleaseDownload::open(QString::fromUtf8(c.address)), c.opens);
        // The return value alone would not show that a refused address stayed away from the
        // desktop, so the recorded URLs are counted too. The assertion also guards the index
        // below.
        ASSERT_EQ(desktop->openedUrls.size(), c.opens ? 1 : 0);
        if (c.opens) {
            EXPECT_EQ(desktop->openedUrls[0].scheme().toLower(), QStringLiteral("https"));
        }
    }
    // There is no fixture here to take the fake out, so the test does it itself.
    DesktopServices::setShared(nullptr);
}

} // namespace
