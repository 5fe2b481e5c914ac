// Sign-in, token requests and sign-out of the Google Drive client against loopback fakes answering as Google does.

#include "DriveFailures.h"
#include "SignInRun.h"
#include "engine/GoogleDriveManager.h"
#include "engine/KeychainManager.h"
#include "platform/desktop/DesktopServices.h"
#include "presenters/ErrorDialogManager.h"
#include "support/Await.h"
#include "support/DbusMock.h"
#include "support/FakeDesktopServices.h"
#include "support/LoopbackHttpServer.h"
#include "support/StoredSecrets.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Reply = LoopbackHttpServer::Reply;
using Request = LoopbackHttpServer::Request;

QByteArray tokenReply(const QString& access = "access-1", const QString& refresh = "refresh-1") {
    return QJsonDocument(QJsonObject{{"access_token", access},
                                     {"token_type", "Bearer"},
                                     {"expires_in", 3599},
                                     {"refresh_token", refresh}})
        .toJson(QJsonDocument::Compact);
}

QString stateOf(const QUrl& authorizationUrl) {
    return QUrlQuery(authorizationUrl).queryItemValue("state", QUrl::FullyDecoded);
}

QUrl redirectUriOf(const QUrl& authorizationUrl) {
    return QUrl(QUrlQuery(authorizationUrl).queryItemValue("redirect_uri", QUrl::FullyDecoded));
}

// A GET of `pathAndQuery` on the sign-in's listener, as a browser of this user sends it; the HTTP status, 0 for none.
int browse(const QUrl& authorizationUrl, const QString& pathAndQuery) {
    const QUrl target = redirectUriOf(authorizationUrl).resolved(QUrl(pathAndQuery));
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(target));
    eventually([&] { return reply->isFinished(); });
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

// The right redirect for the sign-in at `authorizationUrl`, with `code` in the service's encoding.
QString rightRedirect(const QUrl& authorizationUrl, const QString& code = "4%2F0right") {
    return "/?code=" + code + "&state=" + QString::fromLatin1(QUrl::toPercentEncoding(stateOf(authorizationUrl))) +
           "&scope=" + QString::fromLatin1(QUrl::toPercentEncoding(GoogleDriveManager::scope()));
}

// The client pointed at one local server for every service, a client configured, the browser a fake.
class GoogleSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        server.listen();
        pointAt(server.baseUrl());
        GoogleDriveManager::setClientConfigForTesting(GoogleDriveManager::ClientConfig{"client-1", "secret-1"});
        desktop = FakeDesktopServices::install();
        await(drive().untilLoaded());
    }

    static GoogleDriveManager& drive() { return GoogleDriveManager::shared(); }

    static void pointAt(const QUrl& token, const QUrl& others = {}) {
        const QUrl rest = others.isEmpty() ? token : others;
        GoogleDriveManager::setEndpointsForTesting({rest, token, rest, rest});
    }

    QList<Request> requestsTo(const QString& path) const {
        QList<Request> found;
        for (const auto& request : server.requests())
            if (request.path() == path)
                found << request;
        return found;
    }

    // Starts a sign-in and waits for the browser to be sent to the service.
    QUrl startSignIn(SignIn& signIn) {
        desktop->openedUrls.clear();
        runSignIn(signIn);
        EXPECT_TRUE(eventually([&] { return !desktop->openedUrls.isEmpty(); }));
        return desktop->openedUrls.value(0);
    }

    // Signed in through the fake, holding "access-1" and "refresh-1".
    void signIn() {
        server.setHandler([](const Request& request) {
            return request.path() == "/token" ? Reply::json(200, tokenReply()) : Reply::json(404, "{}");
        });
        SignIn signIn;
        const QUrl url = startSignIn(signIn);
        ASSERT_EQ(browse(url, rightRedirect(url)), 200);
        ASSERT_TRUE(eventually([&] { return signIn.done; }));
        ASSERT_EQ(messageOf(signIn.error), "");
        ASSERT_TRUE(drive().isAuthenticated());
        server.clearRequests();
    }

    LoopbackHttpServer server;
    std::shared_ptr<FakeDesktopServices> desktop;
};

// ---------------------------------------------------------------------------------------------------------------
// The loopback listener

// A browser asks for "/favicon.ico" next to the redirect, and any local program can send a forged redirect: each is
// answered 400 and the sign-in goes on until its own redirect comes.
TEST_F(GoogleSignIn, StrayRequestsAreRefusedAndTheRightRedirectStillSignsIn) {
    QString exchangedCode;
    server.setHandler([&](const Request& request) {
        exchangedCode = QUrlQuery(QString::fromUtf8(request.body)).queryItemValue("code", QUrl::FullyDecoded);
        return Reply::json(200, tokenReply());
    });
    SignIn signIn;
    const QUrl url = startSignIn(signIn);
    const QString state = QString::fromLatin1(QUrl::toPercentEncoding(stateOf(url)));
    struct Case {
        const char* name;
        QString pathAndQuery;
    };
    const QList<Case> strays = {
        {"favicon", "/favicon.ico"},
        {"forged state", "/?code=forged&state=forged"},
        {"no state", "/?code=forged"},
        {"state of another length", "/?code=forged&state=" + state + "x"},
        {"right state on another path", "/callback?code=forged&state=" + state},
        {"right state, path with a query of its own", "/favicon.ico?code=forged&state=" + state},
        {"forged error", "/?error=access_denied&state=forged"},
    };
    for (const auto& c : strays) {
        EXPECT_EQ(browse(url, c.pathAndQuery), 400) << c.name;
        EXPECT_FALSE(signIn.done) << c.name;
    }
    // A client of this user whose socket is IPv6 (the address IPv4-mapped) is served like any other.
    QTcpSocket mapped;
    mapped.connectToHost(QHostAddress("::ffff:127.0.0.1"), redirectUriOf(url).port());
    ASSERT_TRUE(mapped.waitForConnected(5000));
    mapped.write("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(
        eventually([&] { return mapped.bytesAvailable() > 0 || mapped.state() != QTcpSocket::ConnectedState; }));
    EXPECT_TRUE(mapped.readAll().startsWith("HTTP/1.1 400 ")) << "IPv4-mapped";
    EXPECT_TRUE(requestsTo("/token").isEmpty());
    EXPECT_TRUE(drive().isProcessing());

    EXPECT_EQ(browse(url, rightRedirect(url)), 200);
    ASSERT_TRUE(eventually([&] { return signIn.done; }));
    EXPECT_EQ(messageOf(signIn.error), "");
    EXPECT_EQ(exchangedCode, "4/0right");
    EXPECT_EQ(requestsTo("/token").size(), 1);
    EXPECT_TRUE(drive().isAuthenticated());
    EXPECT_FALSE(drive().isProcessing());
    // The listener has stopped: the port is not answered any more.
    EXPECT_EQ(browse(url, rightRedirect(url)), 0);
}

// Another local user can connect to the loopback port (and could read the state): the connection is dropped
// unanswered, and the sign-in takes only the redirect of this user's browser.
TEST_F(GoogleSignIn, AConnectionFromAnotherUserIsDroppedUnanswered) {
    const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
    if (::geteuid() == 65534 || QProcess::execute("setpriv", asNobody + QStringList{"true"}) != 0)
        GTEST_SKIP() << "needs to run a process as another user (uid 65534) through setpriv: not permitted here";
    QStringList exchangedCodes;
    server.setHandler([&](const Request& request) {
        exchangedCodes << QUrlQuery(QString::fromUtf8(request.body)).queryItemValue("code", QUrl::FullyDecoded);
        return Reply::json(200, tokenReply());
    });
    SignIn signIn;
    const QUrl url = startSignIn(signIn);

    // The other user sends the right state with a code of theirs.
    QProcess other;
    other.start("setpriv",
                asNobody + QStringList{"bash", "-c",
                                       "exec 3<>/dev/tcp/127.0.0.1/$0 || exit 3; printf 'GET %s "
                                       "HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' \"$1\" >&3; cat <&3",
                                       QString::number(redirectUriOf(url).port()), rightRedirect(url, "theirs")});
    // The listener runs on this thread: waited for without blocking it.
    ASSERT_TRUE(eventually([&] { return other.state() == QProcess::NotRunning; }));
    EXPECT_NE(other.exitCode(), 3) << "the other user could not connect at all: "
                                   << other.readAllStandardError().toStdString();
    EXPECT_EQ(other.readAllStandardOutput(), "");
    QTest::qWait(200);
    EXPECT_FALSE(signIn.done);
    EXPECT_TRUE(exchangedCodes.isEmpty());

    EXPECT_EQ(browse(url, rightRedirect(url, "ours")), 200);
    ASSERT_TRUE(eventually([&] { return signIn.done; }));
    EXPECT_EQ(messageOf(signIn.error), "");
    EXPECT_EQ(exchangedCodes, QStringList{"ours"});
}

// A sign-in whose token service cannot be reached fails as a network failure: the advice shown with it is the
// network's, whatever words the system's text holds ("Host ... not found" is no missing file).
TEST_F(GoogleSignIn, ATokenServiceOutOfReachGetsTheNetworkAdvice) {
    SignIn signIn;
    const QUrl url = startSignIn(signIn);
    pointAt(QUrl("http://oauth2.googleapis.invalid"), server.baseUrl());
    EXPECT_EQ(browse(url, rightRedirect(url)), 200);
    ASSERT_TRUE(eventually([&] { return signIn.done; }, 60000));
    const QString message = messageOf(signIn.error);
    EXPECT_TRUE(message.contains("not found")) << message.toStdString();
    EXPECT_EQ(errorKindOf(signIn.error), ErrorKind::network);
    ErrorDialogManager advice;
    advice.showErrorWithAutoTroubleshooting(message, "Error", errorKindOf(signIn.error));
    EXPECT_TRUE(advice.troubleshootingMessage().startsWith("Check your internet connection"))
        << advice.troubleshootingMessage().toStdString();
    EXPECT_FALSE(drive().isAuthenticated());
}

// ---------------------------------------------------------------------------------------------------------------
// Handing the address to the browser

bool onSomeCommandLine(const QByteArray& needle) {
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            return true;
    }
    return false;
}

// The target of a redirect page's refresh.
QUrl pageTarget(const QByteArray& page) {
    const QRegularExpression refresh(R"re(http-equiv="refresh" content="0;url=([^"]*)")re");
    const QRegularExpressionMatch match = refresh.match(QString::fromUtf8(page));
    return match.hasMatch() ? QUrl(match.captured(1).replace("&amp;", "&"), QUrl::StrictMode) : QUrl();
}

// A stand-in for xdg-open first on PATH: records its arguments and the page it was given, then stays a while so that
// its command line can be looked at.
class FakeXdgOpen {
public:
    FakeXdgOpen() {
        folder = TestEnvironment::scratch("xdg-open-bin");
        TestEnvironment::writeFile(folder + "/xdg-open",
                                   "#!/bin/sh\n"
                                   "cat \"$1\" > \"$(dirname \"$0\")/page.tmp\"\n"
                                   "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                                   "mv \"$(dirname \"$0\")/page.tmp\" \"$(dirname \"$0\")/page\"\n"
                                   "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n"
                                   "sleep 2\n");
        QFile::setPermissions(folder + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (folder + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
    }
    bool ran() const { return QFile::exists(folder + "/args"); }
    QStringList arguments() const {
        return QString::fromUtf8(TestEnvironment::readFile(folder + "/args")).split('\n', Qt::SkipEmptyParts);
    }
    QByteArray page() const { return TestEnvironment::readFile(folder + "/page"); }

    QString folder;
};

// Every local user can read every process's command line: the address (state, challenge, port) is on none of them.
// Without a desktop portal the browser gets a page of this user's by its path.
TEST_F(GoogleSignIn, TheAddressIsOnNoCommandLine) {
    FakeXdgOpen xdgOpen;
    DbusMock::Bus bus; // no portal on it
    ASSERT_TRUE(bus.isRunning());
    DesktopServices::setShared(std::make_shared<FreedesktopServices>(bus.connect("app")));
    server.setHandler([](const Request&) { return Reply::json(200, tokenReply()); });
    SignIn signIn;
    runSignIn(signIn);
    ASSERT_TRUE(eventually([&] { return xdgOpen.ran(); }));

    const QStringList arguments = xdgOpen.arguments();
    ASSERT_EQ(arguments.size(), 1);
    const QString page = arguments.first();
    EXPECT_EQ(QFileInfo(page).path(), QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(page).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    const QUrl url = pageTarget(xdgOpen.page());
    ASSERT_TRUE(url.isValid()) << xdgOpen.page().toStdString();
    EXPECT_EQ(url.path(), "/o/oauth2/v2/auth");
    const QString state = stateOf(url);
    ASSERT_GE(state.size(), 32);
    const QString challenge = QUrlQuery(url).queryItemValue("code_challenge");
    for (const QString& secret : {state, challenge, redirectUriOf(url).toString()})
        EXPECT_FALSE(onSomeCommandLine(secret.toUtf8())) << secret.toStdString();

    EXPECT_EQ(browse(url, rightRedirect(url)), 200);
    ASSERT_TRUE(eventually([&] { return signIn.done; }));
    EXPECT_EQ(messageOf(signIn.error), "");
    EXPECT_TRUE(drive().isAuthenticated());
    // The page goes with the sign-in.
    EXPECT_FALSE(QFileInfo::exists(page));
}

// ---------------------------------------------------------------------------------------------------------------
// Token replies

// A JSON token reply of exactly `size` bytes (padded inside a member the client does not read).
QByteArray paddedTokenReply(qsizetype size) {
    QByteArray reply = R"({"access_token":"access-1","token_type":"Bearer","expires_in":3599,"padding":"")";
    const QByteArray end = "\"}";
    reply.chop(1);
    reply += QByteArray(size - reply.size() - end.size(), 'x') + end;
    return reply;
}

TEST_F(GoogleSignIn, ATokenReplyOver4MiBFailsTheSignIn) {
    struct Case {
        const char* name;
        qsizetype size;
        QString failure;
    };
    const QList<Case> cases = {
        {"4 MiB", 4 << 20, ""},
        {"4 MiB + 1", (4 << 20) + 1, "Google's token service sent a reply larger than 4 MiB."},
        {"16 MiB", qsizetype(16) << 20, "Google's token service sent a reply larger than 4 MiB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        await(drive().signOut());
        const QByteArray body = paddedTokenReply(c.size);
        ASSERT_EQ(body.size(), c.size);
        server.setHandler([body](const Request&) { return Reply::json(200, body); });
        SignIn signIn;
        const QUrl url = startSignIn(signIn);
        EXPECT_EQ(browse(url, rightRedirect(url)), 200);
        ASSERT_TRUE(eventually([&] { return signIn.done; }, 60000));
        EXPECT_EQ(messageOf(signIn.error), c.failure);
        EXPECT_EQ(drive().isAuthenticated(), c.failure.isEmpty());
    }
}

TEST_F(GoogleSignIn, ARefreshReplyOver4MiBFailsTheRequestAndKeepsTheSignIn) {
    signIn();
    const QByteArray body = paddedTokenReply((4 << 20) + 1);
    server.setHandler([&](const Request& request) {
        return request.path() == "/token" ? Reply::json(200, body) : Reply::json(401, "{}");
    });
    EXPECT_EQ(failureOf(drive().listBackups()), "Google's token service sent a reply larger than 4 MiB.");
    EXPECT_TRUE(drive().isAuthenticated());
    EXPECT_EQ(await(KeychainManager().retrieveGoogleDriveToken()), "access-1");
}

// Stretches only the 10-minute deadline of a request (to `deadline`), so that a reply that keeps trickling within the
// other time-outs meets it.
class DeadlineClock : public Clock {
public:
    explicit DeadlineClock(std::chrono::milliseconds deadline)
        : m_deadline(deadline) {}
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override {
        return nominal == std::chrono::minutes(10) ? m_deadline : nominal;
    }

private:
    std::chrono::milliseconds m_deadline;
};

// An HTTP server whose every answer is a whole token reply sent one byte every 20 ms (about 6 s in all).
class TricklingServer {
public:
    TricklingServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                auto* timer = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                const QByteArray body = paddedTokenReply(300);
                ++unfinished;
                const QByteArray whole = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                         QByteArray::number(body.size()) + "\r\n\r\n" + body;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, timer] {
                    socket->readAll();
                    if (!timer->isActive())
                        timer->start(20);
                });
                QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent, whole] {
                    if (*sent == whole.size()) {
                        timer->stop();
                        return;
                    }
                    socket->write(whole.mid((*sent)++, 1));
                    if (*sent == whole.size())
                        --unfinished;
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    int connections = 0;
    int unfinished = 0; // answers not yet sent whole

private:
    QTcpServer m_server;
};

TEST_F(GoogleSignIn, ATokenReplyThatTricklesEndsAtTheDeadline) {
    TricklingServer trickling;
    pointAt(trickling.baseUrl(), server.baseUrl());
    DeadlineClock clock(std::chrono::milliseconds(1500));
    ScopedClock scoped(clock);
    SignIn signIn;
    const QUrl url = startSignIn(signIn);
    EXPECT_EQ(browse(url, rightRedirect(url)), 200);
    ASSERT_TRUE(eventually([&] { return signIn.done; }, 20000));
    EXPECT_EQ(messageOf(signIn.error), "Google's token service did not complete its reply within 10 minutes.");
    // Ended while the reply was still coming, however slowly a busy machine ran both.
    EXPECT_EQ(trickling.unfinished, 1);
    EXPECT_EQ(trickling.connections, 1);
    EXPECT_FALSE(drive().isAuthenticated());
}

// ---------------------------------------------------------------------------------------------------------------
// Sign-out

class GoogleSignOut : public GoogleSignIn {};

TEST_F(GoogleSignOut, TheGrantIsRevokedAtTheService) {
    signIn();
    server.setHandler([](const Request& request) {
        return request.path() == "/revoke" ? Reply::json(200, "{}") : Reply::json(404, "{}");
    });
    QSignalSpy changes(&drive(), &GoogleDriveManager::isAuthenticatedChanged);
    auto task = drive().signOut();
    // Nothing uses the grant from the moment of the sign-out.
    EXPECT_FALSE(drive().isAuthenticated());
    EXPECT_TRUE(await(std::move(task)));
    EXPECT_EQ(changes.count(), 1);
    const QList<Request> revocations = requestsTo("/revoke");
    ASSERT_EQ(revocations.size(), 1);
    EXPECT_EQ(revocations.first().method, "POST");
    EXPECT_EQ(revocations.first().header("Content-Type"), "application/x-www-form-urlencoded");
    // The refresh token ends the grant with every access token it gave.
    EXPECT_EQ(revocations.first().body, "token=refresh-1");
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(hasSecret(KeychainManager::googleDriveTokenAccount));
    EXPECT_FALSE(hasSecret(GoogleDriveManager::refreshTokenAccount));
    EXPECT_EQ(failureOf(drive().listBackups()), "Not authenticated with Google Drive");

    // Signed out already: nothing to revoke, nothing sent.
    server.clearRequests();
    EXPECT_TRUE(await(drive().signOut()));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GoogleSignOut, WithoutARefreshTokenTheAccessTokenIsRevoked) {
    LoopbackHttpServer revocations;
    revocations.listen();
    revocations.setHandler([](const Request&) { return Reply::json(200, "{}"); });
    pointAt(revocations.baseUrl(), server.baseUrl());
    drive().setAuthenticatedForTesting(true, "access-only");
    EXPECT_TRUE(await(drive().signOut()));
    ASSERT_EQ(revocations.requests().size(), 1);
    EXPECT_EQ(revocations.requests().first().path(), "/revoke");
    EXPECT_EQ(revocations.requests().first().body, "token=access-only");
}

// The sign-out is done whatever the service answers; only its 200 counts as revoked.
TEST_F(GoogleSignOut, AFailedRevocationStillSignsOut) {
    struct Case {
        const char* name;
        Reply answer;
        bool reachable = true;
    };
    const QList<Case> cases = {
        {"400 invalid_token", Reply::json(400, R"({"error":"invalid_token"})")},
        {"503", Reply::json(503, "{}")},
        {"too large", Reply::json(200, paddedTokenReply((4 << 20) + 1))},
        {"unreachable", Reply::json(200, "{}"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pointAt(server.baseUrl());
        signIn();
        server.setHandler(
            [&](const Request& request) { return request.path() == "/revoke" ? c.answer : Reply::json(404, "{}"); });
        if (!c.reachable)
            pointAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unusedPort())),
                    server.baseUrl());
        EXPECT_FALSE(await(drive().signOut()));
        EXPECT_FALSE(drive().isAuthenticated());
        EXPECT_FALSE(hasSecret(KeychainManager::googleDriveTokenAccount));
        EXPECT_FALSE(hasSecret(GoogleDriveManager::refreshTokenAccount));
        EXPECT_EQ(requestsTo("/revoke").size(), c.reachable ? 1 : 0);
    }
}

} // namespace
