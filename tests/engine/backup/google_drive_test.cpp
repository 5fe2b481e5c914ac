#include "DriveFailures.h"
#include "FakeDrive.h"
#include "SignInRun.h"
#include "engine/GoogleDriveManager.h"
#include "engine/KeychainManager.h"
#include "platform/base/Background.h"
#include "platform/net/HttpUpload.h"
#include "support/Await.h"
#include "support/ConnectProxy.h"
#include "support/FakeDesktopServices.h"
#include "support/HeapBytes.h"
#include "support/LoopbackHttpServer.h"
#include "support/RawHttpServer.h"
#include "support/StoredSecrets.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>

namespace {

using Reply = LoopbackHttpServer::Reply;
using Request = LoopbackHttpServer::Request;

// Ten minutes and more take a six-hundredth (ten minutes one second); shorter durations, such as the minute without
// progress, stay as they are, so that a busy machine never trips them.
class DeadlineClock : public Clock {
public:
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override {
        return nominal >= std::chrono::minutes(10) ? nominal / 600 : nominal;
    }
};

// Answers each request (read whole, body included) as a server sends a long reply: its head, then a body made as the
// network takes it and never held whole, or else one byte at a time at a steady pace for as long as the client stays.
class StreamingServer {
public:
    struct Plan {
        QByteArray head; // status line, headers and the blank line
        qint64 bodySize = 0;
        std::chrono::milliseconds trickle{0};
    };

    explicit StreamingServer(Plan plan)
        : m_plan(std::move(plan)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                auto answered = std::make_shared<bool>(false);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, answered] {
                    if (*answered) {
                        socket->readAll();
                        return;
                    }
                    *request += socket->readAll();
                    const qsizetype end = request->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = request->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const qint64 length =
                        at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    if (request->size() < end + 4 + length)
                        return;
                    *answered = true;
                    ++requests;
                    answer(socket);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    int requests = 0;
    qint64 sent = 0; // body bytes handed to the network

private:
    void answer(QTcpSocket* socket) {
        socket->write(m_plan.head);
        if (m_plan.trickle.count() > 0) {
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
                socket->write("x", 1);
                ++sent;
            });
            timer->start(m_plan.trickle);
            return;
        }
        auto left = std::make_shared<qint64>(m_plan.bodySize);
        const auto pump = [this, socket, left] {
            static const QByteArray piece(1 << 20, 'x');
            while (*left > 0 && socket->bytesToWrite() < piece.size()) {
                const qint64 n = std::min<qint64>(*left, piece.size());
                socket->write(piece.constData(), n);
                *left -= n;
                sent += n;
            }
            if (*left == 0 && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }

    Plan m_plan;
    QTcpServer m_server;
};

template <typename T> QCoro::Task<> runTo(QCoro::Task<T> task, QString& failure, bool& done) {
    try {
        co_await task;
    } catch (const AppError& error) {
        failure = error.message();
    }
    done = true;
}

// The client pointed at one local server for all four services, with a client configured.
class Drive : public ::testing::Test {
protected:
    void SetUp() override {
        server.listen();
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()});
        GoogleDriveManager::setClientConfigForTesting(GoogleDriveManager::ClientConfig{"client-1", "secret-1"});
        desktop = FakeDesktopServices::install();
        await(drive().untilLoaded());
    }

    void TearDown() override { HttpUpload::setCertificateAuthoritiesForTesting(std::nullopt); }

    static GoogleDriveManager& drive() { return GoogleDriveManager::shared(); }

    // Uploads go to `secure`, a TLS server the upload trusts (until the test ends) that answers each with a new
    // file's id; the client is signed in.
    void uploadOverTls(LoopbackHttpServer& secure) {
        secure.useTls();
        secure.listen();
        secure.setHandler([](const Request&) { return Reply::json(200, R"({"id": "new"})"); });
        HttpUpload::setCertificateAuthoritiesForTesting(secure.certificate().toPem());
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), server.baseUrl(), secure.baseUrl()});
        drive().setAuthenticatedForTesting(true);
    }

    QList<Request> requestsTo(const QString& path) const {
        QList<Request> found;
        for (const auto& request : server.requests()) {
            if (request.path() == path)
                found << request;
        }
        return found;
    }

    LoopbackHttpServer server;
    std::shared_ptr<FakeDesktopServices> desktop;
};

// ---------------------------------------------------------------------------------------------------------------
// Sign-in

// Opens the loopback redirect as the browser would, with `query` after the "?".
void redirect(const QUrl& authorizationUrl, const QString& query) {
    QUrl target(QUrlQuery(authorizationUrl).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    target.setQuery(query);
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(target));
    eventually([&] { return reply->isFinished(); });
    delete reply;
}

const QString kNotInTheCorrectFormat =
    QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");

QString tokenReply(bool withTokenType = true) {
    QJsonObject object{{"access_token", "access-1"}, {"expires_in", 3599}, {"refresh_token", "refresh-1"}};
    if (withTokenType)
        object.insert("token_type", "Bearer");
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

// The service's codes start with "4/", and its redirect writes the slash as "%2F": the exchange sends the code
// encoded once, as the service gave it.
const QString kServiceCode = QStringLiteral("4/0AeaYSHBx-Qm_9zT");
const QString kServiceCodeInRedirect = QStringLiteral("4%2F0AeaYSHBx-Qm_9zT");

TEST_F(Drive, SignInTakesTheCodeFromTheLoopbackRedirectWithStateAndPkce) {
    QString sentVerifier;
    server.setHandler([&](const Request& request) {
        const QUrlQuery form(QString::fromUtf8(request.body));
        sentVerifier = form.queryItemValue("code_verifier", QUrl::FullyDecoded);
        const bool ok = request.method == "POST" && form.queryItemValue("client_secret") == "secret-1" &&
                        form.queryItemValue("client_id") == "client-1" &&
                        form.queryItemValue("code", QUrl::FullyDecoded) == kServiceCode &&
                        request.body.contains("code=" + kServiceCodeInRedirect.toLatin1() + "&") &&
                        form.queryItemValue("grant_type") == "authorization_code" && !sentVerifier.isEmpty();
        return ok ? Reply::json(200, tokenReply().toUtf8()) : Reply::json(400, "{}");
    });
    QSignalSpy changes(&drive(), &GoogleDriveManager::isAuthenticatedChanged);
    SignIn signIn;
    runSignIn(signIn);
    EXPECT_TRUE(drive().isProcessing());
    ASSERT_TRUE(eventually([&] { return !desktop->openedUrls.isEmpty(); }));
    const QUrl url = desktop->openedUrls.first();
    const QUrlQuery query(url);
    EXPECT_EQ(url.path(), "/o/oauth2/v2/auth");
    EXPECT_EQ(query.queryItemValue("client_id"), "client-1");
    EXPECT_EQ(query.queryItemValue("response_type"), "code");
    EXPECT_EQ(query.queryItemValue("scope", QUrl::FullyDecoded), GoogleDriveManager::scope());
    EXPECT_EQ(query.queryItemValue("access_type"), "offline");
    EXPECT_EQ(query.queryItemValue("prompt"), "consent");
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    const QString redirectUri = query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    EXPECT_TRUE(redirectUri.startsWith("http://127.0.0.1:")) << redirectUri.toStdString();
    const QString state = query.queryItemValue("state", QUrl::FullyDecoded);
    EXPECT_GE(state.size(), 32);

    redirect(url, "code=" + kServiceCodeInRedirect + "&state=" + QUrl::toPercentEncoding(state) +
                      "&scope=" + QUrl::toPercentEncoding(GoogleDriveManager::scope()));
    ASSERT_TRUE(eventually([&] { return signIn.done; }));
    EXPECT_EQ(messageOf(signIn.error), "");
    // The challenge in the address is the hash of the verifier sent with the code.
    const QByteArray expectedChallenge = QCryptographicHash::hash(sentVerifier.toLatin1(), QCryptographicHash::Sha256)
                                             .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    EXPECT_EQ(query.queryItemValue("code_challenge").toLatin1(), expectedChallenge);
    const QUrlQuery form(QString::fromUtf8(requestsTo("/token").value(0).body));
    EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), redirectUri);
    EXPECT_TRUE(drive().isAuthenticated());
    EXPECT_FALSE(drive().isProcessing());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(await(KeychainManager().retrieveGoogleDriveToken()), "access-1");
    EXPECT_EQ(await(KeychainManager().retrievePassword(GoogleDriveManager::refreshTokenAccount)), "refresh-1");
}

TEST_F(Drive, FailedSignInsLeaveTheClientSignedOut) {
    struct Case {
        const char* name;
        QString callback; // "%1" is the state of the address
        Reply tokenAnswer;
        QString failure;
        bool exchanges;
    };
    const QList<Case> cases = {
        {"error callback", "error=access_denied&state=%1", Reply::json(200, tokenReply().toUtf8()),
         "Google Drive authentication failed", false},
        {"empty code", "code=&state=%1", Reply::json(200, tokenReply().toUtf8()), "Google Drive authentication failed",
         false},
        {"no token_type", "code=code-1&state=%1", Reply::json(200, tokenReply(false).toUtf8()),
         "The data couldn’t be read because it is missing.", true},
        {"refused exchange", "code=code-1&state=%1", Reply::json(400, "{\"error\":\"invalid_grant\"}"),
         "Failed to exchange authorization code for token", true},
        {"201 exchange", "code=code-1&state=%1", Reply::json(201, tokenReply().toUtf8()),
         "Failed to exchange authorization code for token", true},
        // A token goes into a header of every later request: one that would add lines is refused whole.
        {"CR/LF in the token", "code=code-1&state=%1",
         Reply::json(200, R"({"access_token":"a\r\nX-Injected: 1","token_type":"Bearer","expires_in":3599})"),
         kNotInTheCorrectFormat, true},
        {"NUL in the refresh token", "code=code-1&state=%1",
         Reply::json(200, R"({"access_token":"a","token_type":"Bearer","expires_in":3599,"refresh_token":"r\u0000"})"),
         kNotInTheCorrectFormat, true},
        {"expires_in past 64 bits", "code=code-1&state=%1",
         Reply::json(200, R"({"access_token":"a","token_type":"Bearer","expires_in":9223372036854775808})"),
         kNotInTheCorrectFormat, true},
        {"expires_in far out of range", "code=code-1&state=%1",
         Reply::json(200, R"({"access_token":"a","token_type":"Bearer","expires_in":1e300})"), kNotInTheCorrectFormat,
         true},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        desktop->openedUrls.clear();
        server.setHandler([&](const Request&) { return c.tokenAnswer; });
        SignIn signIn;
        runSignIn(signIn);
        ASSERT_TRUE(eventually([&] { return !desktop->openedUrls.isEmpty(); })) << c.name;
        const QUrl url = desktop->openedUrls.first();
        const QString state = QUrlQuery(url).queryItemValue("state", QUrl::FullyDecoded);
        redirect(url, c.callback.arg(QString::fromLatin1(QUrl::toPercentEncoding(state))));
        ASSERT_TRUE(eventually([&] { return signIn.done; })) << c.name;
        EXPECT_EQ(messageOf(signIn.error), c.failure) << c.name;
        EXPECT_EQ(requestsTo("/token").size(), c.exchanges ? 1 : 0) << c.name;
        EXPECT_FALSE(drive().isAuthenticated()) << c.name;
        EXPECT_FALSE(drive().isProcessing()) << c.name;
    }
    EXPECT_FALSE(hasSecret(KeychainManager::googleDriveTokenAccount));
    EXPECT_FALSE(hasSecret(GoogleDriveManager::refreshTokenAccount));
}

TEST_F(Drive, WithoutAClientSignInSaysWhereOneGoesAndOpensNothing) {
    GoogleDriveManager::setClientConfigForTesting(GoogleDriveManager::ClientConfig{"", ""});
    // The file's place from "~", in the one visible form of a path.
    EXPECT_EQ(failureOf(drive().authenticate()),
              "No Google client is configured. Save your Google OAuth client (CLIENT_ID and CLIENT_SECRET) in "
              "\u2068~/.config/cobaltwren/google.json\u2069, then connect again.");
    EXPECT_TRUE(desktop->openedUrls.isEmpty());
    EXPECT_FALSE(drive().isProcessing());
}

TEST_F(Drive, TheUsersConfigFileReplacesTheBuildsClient) {
    GoogleDriveManager::setClientConfigForTesting(std::nullopt);
    TestEnvironment::writeFile(TestEnvironment::home() + "/.config/cobaltwren/google.json",
                               R"({"CLIENT_ID": "mine", "CLIENT_SECRET": "s3cret"})");
    const auto config = GoogleDriveManager::loadClientConfig();
    EXPECT_EQ(config.clientId, "mine");
    EXPECT_EQ(config.clientSecret, "s3cret");
    // Half a config is no config: both come from the build.
    TestEnvironment::writeFile(TestEnvironment::home() + "/.config/cobaltwren/google.json", R"({"CLIENT_ID": "mine"})");
    EXPECT_NE(GoogleDriveManager::loadClientConfig().clientId, "mine");
}

TEST_F(Drive, ASignInWithoutRedirectEndsAfterFiveMinutesOrAtTheNextSignIn) {
    FastClock clock;
    ScopedClock scoped(clock);
    EXPECT_EQ(failureOf(drive().authenticate()), "Google Drive authentication failed");
    EXPECT_FALSE(drive().isProcessing());

    Clock::setInstance(nullptr);
    SignIn first;
    runSignIn(first);
    ASSERT_TRUE(eventually([&] { return desktop->openedUrls.size() == 2; }));
    SignIn second;
    runSignIn(second);
    ASSERT_TRUE(eventually([&] { return first.done; }));
    EXPECT_EQ(messageOf(first.error), "Google Drive authentication failed");
    EXPECT_FALSE(second.done);
    EXPECT_TRUE(drive().isProcessing()); // the newer sign-in still runs
}

// ---------------------------------------------------------------------------------------------------------------
// Drive requests

TEST_F(Drive, WithoutATokenNothingIsSent) {
    EXPECT_FALSE(drive().isAuthenticated());
    EXPECT_EQ(failureOf(drive().listBackups()), "Not authenticated with Google Drive");
    EXPECT_EQ(failureOf(drive().downloadBackup("id")), "Not authenticated with Google Drive");
    EXPECT_EQ(failureOf(drive().uploadFile("data", "x.backup", "application/octet-stream")),
              "Not authenticated with Google Drive");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Drive, OnlyStatus200IsSuccess) {
    drive().setAuthenticatedForTesting(true, "token-1");
    for (const int status : {201, 204, 500}) {
        // A 204 carries no body.
        server.setHandler([&](const Request&) { return Reply::json(status, status == 204 ? "" : R"({"files": []})"); });
        EXPECT_EQ(failureOf(drive().listBackups()), "Failed to list files from Google Drive") << status;
        EXPECT_EQ(failureOf(drive().downloadBackup("id")), "Failed to download file from Google Drive") << status;
        EXPECT_EQ(failureOf(drive().uploadFile("data", "x.backup", "application/octet-stream")),
                  "Failed to upload file to Google Drive")
            << status;
    }
    // A list without "files", or an entry without "createdTime", is a failed list.
    for (const QByteArray& body : {QByteArray("{}"), QByteArray(R"({"files": [{"id": "1", "name": "a.backup"}]})")}) {
        server.setHandler([&](const Request&) { return Reply::json(200, body); });
        EXPECT_EQ(failureOf(drive().listBackups()), "Failed to list files from Google Drive") << body.constData();
    }
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
}

TEST_F(Drive, TheUploadBodyIsTheMultipartLayoutByteForByte) {
    drive().setAuthenticatedForTesting(true);
    server.setHandler([](const Request&) { return Reply::json(200, R"({"id": "new"})"); });
    for (const QByteArray& content : {QByteArray(), QByteArray("\x00\x01payload\r\n--", 13)}) {
        server.clearRequests();
        ASSERT_EQ(failureOf(drive().uploadFile(content, "ID.backup", "application/octet-stream")), "");
        ASSERT_EQ(server.requests().size(), 1);
        const Request request = server.requests().first();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path(), "/upload/drive/v3/files");
        EXPECT_EQ(request.query().toString(), "uploadType=multipart");
        const QByteArray contentType = request.header("Content-Type");
        ASSERT_TRUE(contentType.startsWith("multipart/related; boundary="));
        const QByteArray boundary = contentType.mid(int(strlen("multipart/related; boundary=")));
        EXPECT_EQ(boundary.size(), 36);
        EXPECT_EQ(boundary, boundary.toUpper());
        // The app property marks the file as this app's backup.
        const QByteArray metadata = R"({"appProperties":{"cobaltwren":"backup"},"name":"ID.backup"})";
        const QByteArray expected = "--" + boundary + "\r\nContent-Type: application/json\r\n\r\n" + metadata +
                                    "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n" +
                                    content + "\r\n--" + boundary + "--\r\n";
        EXPECT_EQ(request.body, expected);
        EXPECT_EQ(request.body.size() - metadata.size() - QByteArray("application/octet-stream").size() -
                      content.size(),
                  178);
    }
}

// The content is made while it is sent: a source that fails, or gives another length than announced, leaves the
// request incomplete, so the service never takes part of it for a whole file.
TEST_F(Drive, AStreamedUploadReachesTheServiceWholeOrNotAtAll) {
    drive().setAuthenticatedForTesting(true);
    server.setHandler([](const Request&) { return Reply::json(200, R"({"id": "new"})"); });
    // Several pieces, so that part of the body is on the wire when the source stops.
    const QByteArray piece(300 << 10, 'x');
    const qint64 announced = 4 * piece.size();
    const auto upload = [&](int pieces, int failAt) {
        return drive().uploadStream("x.backup", "application/octet-stream", announced,
                                    [&piece, pieces, failAt](const GoogleDriveManager::UploadSink& sink) {
                                        for (int i = 0; i < pieces; ++i) {
                                            if (i == failAt)
                                                throw PlatformError("The disk went away");
                                            sink(piece.constData(), piece.size());
                                        }
                                    });
    };
    struct Case {
        const char* name;
        int pieces;
        int failAt;
        QString error;
    };
    const Case cases[] = {
        {"the source fails part way", 4, 2, "The disk went away"},
        {"the source gives less", 3, -1, "Failed to upload file to Google Drive"},
        {"the source gives more", 5, -1, "Failed to upload file to Google Drive"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(upload(c.pieces, c.failAt)), c.error) << c.name;

    // Then a whole one: it alone reaches the service.
    ASSERT_EQ(failureOf(upload(4, -1)), "");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(FakeDrive::uploadedContent(server.requests().first().body), piece.repeated(4));
}

// The service is reached over TLS: a large body goes through the encrypting socket whole.
TEST_F(Drive, AnUploadToATrustedTlsServerArrivesWhole) {
    LoopbackHttpServer secure;
    uploadOverTls(secure);
    QByteArray content(6 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + (i >> 13));
    EXPECT_EQ(failureOf(drive().uploadFile(content, "x.backup", "application/octet-stream")), "");
    ASSERT_EQ(secure.requests().size(), 1);
    EXPECT_TRUE(FakeDrive::uploadedContent(secure.requests().first().body) == content);
}

// An upload may wait on the network for minutes: meanwhile the shared workers (sealing, locking) stay free.
TEST_F(Drive, AnUploadWaitingOnTheNetworkLeavesTheSharedWorkersFree) {
    drive().setAuthenticatedForTesting(true);
    auto silent = std::make_unique<LoopbackHttpServer>();
    silent->listen();
    silent->setHandler([](const Request&) {
        Reply reply;
        reply.neverAnswer = true;
        return reply;
    });
    GoogleDriveManager::setEndpointsForTesting(
        {server.baseUrl(), server.baseUrl(), server.baseUrl(), silent->baseUrl()});
    const int workers = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    bool uploaded = false;
    const auto upload = [&]() -> QCoro::Task<> {
        try {
            co_await drive().uploadFile("data", "x.backup", "application/octet-stream");
        } catch (const AppError&) {
        }
        uploaded = true;
    };
    upload();
    ASSERT_TRUE(eventually([&] { return silent->requests().size() == 1; }));
    const auto shared = [] { return 7; };
    EXPECT_EQ(await(offThread(shared)), 7);
    EXPECT_FALSE(uploaded);
    silent.reset(); // the connection closes: the upload ends
    EXPECT_TRUE(eventually([&] { return uploaded; }));
    QThreadPool::globalInstance()->setMaxThreadCount(workers);
}

TEST_F(Drive, AnUploadFailsOnARefusedSilentOrUntrustedServer) {
    FastClock clock; // the 60 s without progress become 60 ms
    ScopedClock scoped(clock);
    drive().setAuthenticatedForTesting(true);
    LoopbackHttpServer silent;
    silent.listen();
    silent.setHandler([](const Request&) {
        Reply reply;
        reply.neverAnswer = true;
        return reply;
    });
    LoopbackHttpServer untrusted;
    untrusted.useTls();
    untrusted.listen();
    untrusted.setHandler([](const Request&) { return Reply::json(200, R"({"id": "new"})"); });
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unusedPort()));
    for (const QUrl& base : {refused, silent.baseUrl(), untrusted.baseUrl()}) {
        GoogleDriveManager::setEndpointsForTesting({server.baseUrl(), server.baseUrl(), server.baseUrl(), base});
        EXPECT_NE(failureOf(drive().uploadFile("data", "x.backup", "application/octet-stream")), "")
            << base.toString().toStdString();
    }
    EXPECT_EQ(silent.requests().size(), 1);
    EXPECT_TRUE(untrusted.requests().isEmpty());
}

// An upload taken whole and answered with a status line that is not well formed is no backup, though libcurl reads a
// 200 in each of these; the same answer with a well-formed line is.
TEST_F(Drive, AnUploadAnsweredWithAMalformedStatusLineFails) {
    drive().setAuthenticatedForTesting(true);
    for (const QByteArray& statusLine : {QByteArray("HTTP/; 500"), QByteArray("HTTP/x 404"), QByteArray("HTTP/; 210"),
                                         QByteArray("HTTP/1.1 200 OK")}) {
        RawHttpServer uploads([&](int) {
            return RawHttpServer::Answer{
                statusLine + "\r\nContent-Length: 13\r\nConnection: close\r\n\r\n{\"id\": \"new\"}", false, -1, true};
        });
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), server.baseUrl(), uploads.baseUrl()});
        const QString failure = failureOf(drive().uploadFile("data", "x.backup", "application/octet-stream"));
        EXPECT_EQ(failure.isEmpty(), statusLine.startsWith("HTTP/1.1")) << statusLine.constData();
        ASSERT_EQ(uploads.exchanges().size(), 1);
        EXPECT_TRUE(uploads.exchanges().first().complete());
    }
}

TEST_F(Drive, TheListingFollowsEveryPageAndLeavesTrashedFilesOut) {
    drive().setAuthenticatedForTesting(true);
    server.setHandler([](const Request& request) {
        const QUrlQuery query = request.query();
        if (query.queryItemValue("pageToken").isEmpty())
            return Reply::json(200, R"({"nextPageToken": "page 2", "files": [
                {"id": "a", "name": "A.backup", "createdTime": "2026-01-01T00:00:00Z"}]})");
        return Reply::json(200, R"({"files": [
                {"id": "b", "name": "B.backup", "createdTime": "2026-01-02T00:00:00Z", "size": "3"}]})");
    });
    const QList<GDriveFile> files = await(drive().listBackups());
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].id, "a");
    EXPECT_EQ(files[1].name, "B.backup");
    EXPECT_EQ(files[1].createdTime, "2026-01-02T00:00:00Z");
    ASSERT_EQ(server.requests().size(), 2);
    const QUrlQuery first = server.requests()[0].query();
    EXPECT_EQ(first.queryItemValue("q", QUrl::FullyDecoded),
              "name contains '.backup' and trashed = false and 'me' in owners");
    EXPECT_EQ(first.queryItemValue("fields", QUrl::FullyDecoded),
              "nextPageToken,files(id,name,createdTime,appProperties)");
    EXPECT_EQ(first.queryItemValue("pageSize"), "1000");
    EXPECT_EQ(server.requests()[1].query().queryItemValue("pageToken", QUrl::FullyDecoded), "page 2");
}

// The request line as sent: QHttpServer's parsed address does not keep every escape, so this server reads the
// raw request target.
class RawTargetServer {
public:
    RawTargetServer() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                buffer += socket->readAll();
                if (!buffer.contains("\r\n\r\n"))
                    return;
                targets << buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
                buffer.clear();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nbackup bytes");
            });
        });
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())); }

    QTcpServer server;
    QByteArray buffer;
    QByteArrayList targets;
};

TEST_F(Drive, AFileIdIsOnePathSegmentOfTheDownload) {
    RawTargetServer raw;
    GoogleDriveManager::setEndpointsForTesting({server.baseUrl(), server.baseUrl(), raw.baseUrl(), server.baseUrl()});
    drive().setAuthenticatedForTesting(true);
    for (const QString& id : {QString("a/b?c=d#e"), QString("x/../.."), QString("plain-ID_1")}) {
        raw.targets.clear();
        EXPECT_EQ(await(drive().downloadBackup(id)), "backup bytes");
        ASSERT_EQ(raw.targets.size(), 1);
        const QByteArray target = raw.targets.first();
        ASSERT_TRUE(target.startsWith("/drive/v3/files/")) << target.constData();
        ASSERT_TRUE(target.endsWith("?alt=media")) << target.constData();
        const QByteArray segment = target.mid(16, target.size() - 16 - 10);
        EXPECT_FALSE(segment.contains('/') || segment.contains('?') || segment.contains('#') || segment == "..")
            << target.constData();
        EXPECT_EQ(QUrl::fromPercentEncoding(segment), id);
    }
    // Ids that would be path steps name no file: nothing is sent.
    raw.targets.clear();
    for (const QString& id : {QString(), QString("."), QString("..")})
        EXPECT_EQ(failureOf(drive().downloadBackup(id)), "Failed to download file from Google Drive");
    EXPECT_TRUE(raw.targets.isEmpty());
    // The streamed download writes the same bytes.
    const QString file = TestEnvironment::scratch("dl") + "/b";
    await(drive().downloadBackupToFile("x", file));
    EXPECT_EQ(TestEnvironment::readFile(file), "backup bytes");
}

TEST_F(Drive, ARefusedTokenIsRefreshedOnceAndARefusedRefreshSignsOut) {
    // Signed in properly, so that a refresh token is held.
    server.setHandler([](const Request& request) {
        if (request.path() == "/token")
            return Reply::json(200, tokenReply().toUtf8());
        return Reply::json(404, "{}");
    });
    SignIn signIn;
    runSignIn(signIn);
    ASSERT_TRUE(eventually([&] { return !desktop->openedUrls.isEmpty(); }));
    const QUrl url = desktop->openedUrls.first();
    redirect(url,
             "code=c&state=" + QUrl::toPercentEncoding(QUrlQuery(url).queryItemValue("state", QUrl::FullyDecoded)));
    ASSERT_TRUE(eventually([&] { return signIn.done; }));
    ASSERT_TRUE(drive().isAuthenticated());

    server.clearRequests();
    server.setHandler([](const Request& request) {
        if (request.path() == "/token") {
            const QUrlQuery form(QString::fromUtf8(request.body));
            if (form.queryItemValue("grant_type") == "refresh_token" &&
                form.queryItemValue("refresh_token") == "refresh-1")
                return Reply::json(200, R"({"access_token": "access-2", "token_type": "Bearer", "expires_in": 3599})");
            return Reply::json(400, "{}");
        }
        if (request.header("Authorization") != "Bearer access-2")
            return Reply::json(401, "{}");
        return Reply::json(200, R"({"files": []})");
    });
    EXPECT_TRUE(await(drive().listBackups()).isEmpty());
    ASSERT_EQ(server.requests().size(), 3); // refused, refreshed, retried
    EXPECT_EQ(await(KeychainManager().retrieveGoogleDriveToken()), "access-2");

    // An upload refused the same way is made and sent again with the new token.
    server.clearRequests();
    server.setHandler([](const Request& request) {
        if (request.path() == "/token")
            return Reply::json(200, R"({"access_token": "access-3", "token_type": "Bearer", "expires_in": 3599})");
        if (request.header("Authorization") != "Bearer access-3")
            return Reply::json(401, "{}");
        return Reply::json(200, R"({"id": "new"})");
    });
    std::atomic<int> made = 0;
    await(drive().uploadStream("x.backup", "application/octet-stream", 3,
                               [&made](const GoogleDriveManager::UploadSink& sink) {
                                   ++made;
                                   sink("abc", 3);
                               }));
    EXPECT_EQ(made, 2);
    ASSERT_EQ(server.requests().size(), 3); // refused, refreshed, retried
    EXPECT_EQ(FakeDrive::uploadedContent(server.requests().last().body), "abc");

    // Now the service refuses the token and the refresh: signed out, the operation fails with its own error.
    server.setHandler([](const Request&) { return Reply::json(401, "{}"); });
    QSignalSpy changes(&drive(), &GoogleDriveManager::isAuthenticatedChanged);
    EXPECT_EQ(failureOf(drive().uploadFile("x", "x.backup", "application/octet-stream")),
              "Failed to upload file to Google Drive");
    EXPECT_FALSE(drive().isAuthenticated());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(hasSecret(KeychainManager::googleDriveTokenAccount));
    EXPECT_FALSE(hasSecret(GoogleDriveManager::refreshTokenAccount));
}

// Signs in through the fake as a user would, so that "access-1" and the refresh token "refresh-1" are held.
void signInThroughTheFake(LoopbackHttpServer& server, FakeDesktopServices& desktop) {
    server.setHandler([](const Request& request) {
        if (request.path() == "/token")
            return Reply::json(200, tokenReply().toUtf8());
        return Reply::json(404, "{}");
    });
    desktop.openedUrls.clear();
    SignIn signIn;
    runSignIn(signIn);
    ASSERT_TRUE(eventually([&] { return !desktop.openedUrls.isEmpty(); }));
    const QUrl url = desktop.openedUrls.first();
    redirect(url, "code=" + kServiceCodeInRedirect +
                      "&state=" + QUrl::toPercentEncoding(QUrlQuery(url).queryItemValue("state", QUrl::FullyDecoded)));
    ASSERT_TRUE(eventually([&] { return signIn.done; }));
    ASSERT_EQ(messageOf(signIn.error), "");
    ASSERT_TRUE(GoogleDriveManager::shared().isAuthenticated());
    server.clearRequests();
}

// Only the service's refusal of the grant ends the sign-in; a busy service, an unusable reply or a network failure
// fail the one request, and the next one refreshes again.
TEST_F(Drive, ARefreshThatFailsSignsOutOnlyWhenTheGrantIsRefused) {
    struct Case {
        const char* name;
        Reply tokenAnswer;
        bool signsOut;
        bool serviceReachable = true;
    };
    const QList<Case> cases = {
        {"503", Reply::json(503, R"({"error":"backend_error"})"), false},
        {"429", Reply::json(429, R"({"error":"rate_limit_exceeded"})"), false},
        {"400, another error", Reply::json(400, R"({"error":"invalid_request"})"), false},
        {"200 with a CR/LF token",
         Reply::json(200, R"({"access_token":"a\r\nX-Injected: 1","token_type":"Bearer","expires_in":3599})"), false},
        {"no service", Reply::json(200, "{}"), false, false},
        {"400 invalid_grant",
         Reply::json(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"),
         true},
        {"401", Reply::json(401, R"({"error":"unauthorized_client"})"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signInThroughTheFake(server, *desktop);
        const QUrl unreachable(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unusedPort()));
        GoogleDriveManager::setEndpointsForTesting({server.baseUrl(),
                                                    c.serviceReachable ? server.baseUrl() : unreachable,
                                                    server.baseUrl(), server.baseUrl()});
        server.setHandler([&](const Request& request) {
            return request.path() == "/token" ? c.tokenAnswer : Reply::json(401, R"({"error":{"code":401}})");
        });
        const QString failure = failureOf(drive().listBackups());
        if (c.serviceReachable)
            EXPECT_EQ(failure, "Failed to list files from Google Drive");
        else
            EXPECT_NE(failure, "");
        EXPECT_EQ(drive().isAuthenticated(), !c.signsOut);
        EXPECT_EQ(hasSecret(GoogleDriveManager::refreshTokenAccount), !c.signsOut);
        EXPECT_EQ(hasSecret(KeychainManager::googleDriveTokenAccount), !c.signsOut);
        if (!c.signsOut) { // nothing of an unusable reply is kept
            EXPECT_EQ(await(KeychainManager().retrieveGoogleDriveToken()), "access-1");
        }
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()});
    }

    // A 503, then the service is back: the next request refreshes and goes through.
    signInThroughTheFake(server, *desktop);
    int refreshes = 0;
    server.setHandler([&](const Request& request) {
        if (request.path() == "/token")
            return ++refreshes == 1
                       ? Reply::json(503, "{}")
                       : Reply::json(200, R"({"access_token":"access-2","token_type":"Bearer","expires_in":3599})");
        return request.header("Authorization") == "Bearer access-2" ? Reply::json(200, R"({"files": []})")
                                                                    : Reply::json(401, "{}");
    });
    EXPECT_EQ(failureOf(drive().listBackups()), "Failed to list files from Google Drive");
    EXPECT_TRUE(drive().isAuthenticated());
    EXPECT_EQ(failureOf(drive().listBackups()), "");
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(await(KeychainManager().retrieveGoogleDriveToken()), "access-2");
    EXPECT_EQ(await(KeychainManager().retrievePassword(GoogleDriveManager::refreshTokenAccount)), "refresh-1");
}

// A redirect to another scheme, host or port is not followed by a request that carries a secret (the bearer token,
// the refresh token); one to the same origin still is.
TEST_F(Drive, ASecretNeverFollowsARedirectToAnotherOrigin) {
    LoopbackHttpServer elsewhere;
    elsewhere.listen();
    elsewhere.setHandler([](const Request&) { return Reply::json(200, R"({"files": [], "id": "x"})"); });
    signInThroughTheFake(server, *desktop);
    const auto away = [&](const QString& path) {
        Reply reply = Reply::json(307, "{}");
        reply.headers.append({QByteArray("Location"), (elsewhere.baseUrl().toString() + path).toLatin1()});
        return reply;
    };
    struct Case {
        const char* name;
        std::function<Reply(const Request&)> answer;
        std::function<QString()> failure; // the operation's failure
    };
    const QList<Case> cases = {
        {"listing", [&](const Request&) { return away("/drive/v3/files"); },
         [] { return failureOf(drive().listBackups()); }},
        {"download", [&](const Request&) { return away("/drive/v3/files/a?alt=media"); },
         [] { return failureOf(drive().downloadBackup("a")); }},
        {"upload", [&](const Request&) { return away("/upload/drive/v3/files?uploadType=multipart"); },
         [] { return failureOf(drive().uploadFile("data", "x.backup", "application/octet-stream")); }},
        {"refresh",
         [&](const Request& request) { return request.path() == "/token" ? away("/token") : Reply::json(401, "{}"); },
         [] { return failureOf(drive().listBackups()); }},
    };
    for (const auto& c : cases) {
        server.setHandler(c.answer);
        EXPECT_NE(c.failure(), "") << c.name;
        EXPECT_TRUE(drive().isAuthenticated()) << c.name;
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // The same origin is followed, the token with it.
    server.clearRequests();
    server.setHandler([](const Request& request) {
        if (request.path() == "/drive/v3/moved")
            return Reply::json(200, R"({"files": [{"id": "a", "name": "A.backup", "createdTime": "t"}]})");
        Reply reply = Reply::json(307, "{}");
        reply.headers.append({QByteArray("Location"), QByteArray("/drive/v3/moved")});
        return reply;
    });
    EXPECT_EQ(await(drive().listBackups()).size(), 1);
    // Only the listing's requests, its last two: a request of the cases above may still reach the server after it was
    // cleared.
    QList<Request> listing;
    for (const Request& request : server.requests())
        if (request.path().startsWith("/drive/v3/"))
            listing.append(request);
    ASSERT_GE(listing.size(), 2);
    EXPECT_EQ(listing.at(listing.size() - 2).path(), "/drive/v3/files");
    EXPECT_EQ(listing.last().path(), "/drive/v3/moved");
    EXPECT_EQ(listing.last().header("Authorization"), "Bearer access-1");
}

// The upload service refuses an expired token as soon as it has the head, leaving the body unread: the answer is
// heard, the token refreshed, and the upload made and sent again, whole.
TEST_F(Drive, AnUploadRefusedRightAfterItsHeadIsRefreshedAndSentAgainWhole) {
    signInThroughTheFake(server, *desktop);
    server.setHandler([](const Request& request) {
        if (request.path() == "/token")
            return Reply::json(200, R"({"access_token":"access-2","token_type":"Bearer","expires_in":3599})");
        return Reply::json(404, "{}");
    });
    RawHttpServer uploads([](int connection) {
        if (connection == 0)
            return RawHttpServer::Answer{
                RawHttpServer::reply(401, "WWW-Authenticate: Bearer realm=\"https://accounts.google.com/\", "
                                          "error=\"invalid_token\"\r\n"),
                true};
        return RawHttpServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"id\": \"new\"}"};
    });
    GoogleDriveManager::setEndpointsForTesting(
        {server.baseUrl(), server.baseUrl(), server.baseUrl(), uploads.baseUrl()});
    // Larger than what the network holds between the two ends, so the body is still being sent when the answer comes.
    QByteArray content(16 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 13 + (i >> 11));
    EXPECT_EQ(failureOf(drive().uploadFile(content, "x.backup", "application/octet-stream")), "");
    const QList<RawHttpServer::Exchange> exchanges = uploads.exchanges();
    ASSERT_EQ(exchanges.size(), 2);
    EXPECT_EQ(exchanges[0].header("Authorization"), "Bearer access-1");
    EXPECT_FALSE(exchanges[0].complete());
    EXPECT_EQ(exchanges[1].header("Authorization"), "Bearer access-2");
    EXPECT_TRUE(exchanges[1].complete());
    EXPECT_TRUE(FakeDrive::uploadedContent(exchanges[1].body) == content);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(server.requests().first().body)).queryItemValue("grant_type"),
              "refresh_token");
    EXPECT_EQ(await(KeychainManager().retrieveGoogleDriveToken()), "access-2");
}

// The proxy variables apply to the upload as libcurl reads them: through the proxy's tunnel, unless no_proxy names
// the host.
TEST_F(Drive, AnUploadGoesThroughTheProxyUnlessNoProxyCoversTheHost) {
    LoopbackHttpServer secure;
    uploadOverTls(secure);
    ConnectProxy proxy;
    for (const char* name : {"HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
        qunsetenv(name);
    qputenv("https_proxy", proxy.address().toLatin1());

    EXPECT_EQ(failureOf(drive().uploadFile("through", "x.backup", "application/octet-stream")), "");
    EXPECT_EQ(proxy.requestLines,
              QByteArrayList{"CONNECT 127.0.0.1:" + QByteArray::number(secure.port()) + " HTTP/1.1"});

    qputenv("no_proxy", "127.0.0.1");
    EXPECT_EQ(failureOf(drive().uploadFile("direct", "x.backup", "application/octet-stream")), "");
    EXPECT_EQ(proxy.requestLines.size(), 1);

    ASSERT_EQ(secure.requests().size(), 2);
    EXPECT_EQ(FakeDrive::uploadedContent(secure.requests()[0].body), "through");
    EXPECT_EQ(FakeDrive::uploadedContent(secure.requests()[1].body), "direct");
    qunsetenv("https_proxy");
    qunsetenv("no_proxy");
}

// A listing page is held in memory, so its reply is capped: a 100 MiB one fails with a clear error before it fills
// the memory, whether it announces its length or runs to the connection's end.
TEST_F(Drive, AnOversizedListingReplyFailsWithoutFillingTheMemory) {
    drive().setAuthenticatedForTesting(true);
    const QByteArray heads[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
    };
    for (const QByteArray& head : heads) {
        StreamingServer huge({head, 100 << 20});
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), huge.baseUrl(), server.baseUrl()});
        const qint64 before = liveHeapBytes();
        qint64 peak = before;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, liveHeapBytes()); });
        sample.start(1);
        QString failure;
        bool done = false;
        runTo(drive().listBackups(), failure, done);
        ASSERT_TRUE(eventually([&] { return done; }, 60000)) << head.constData();
        peak = std::max(peak, liveHeapBytes());
        EXPECT_EQ(failure.toStdString(), "The reply from Google Drive is larger than 4 MiB, so it was not read.")
            << head.constData();
        EXPECT_LT(peak - before, qint64(64) << 20) << head.constData();
        EXPECT_LT(huge.sent, qint64(100) << 20) << head.constData();
    }
}

// A reply that keeps coming a byte at a time never stalls long enough for the time-out without progress: the
// listing, the download and the upload each end at their deadline of ten minutes (one second on this clock).
TEST_F(Drive, AReplyThatTricklesEndsAtTheRequestsDeadline) {
    DeadlineClock clock;
    ScopedClock scoped(clock);
    drive().setAuthenticatedForTesting(true);
    const QString tooSlow = "Google Drive did not finish answering within 10 minutes.";
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> run;
        QString failure;
    };
    const QString file = TestEnvironment::scratch("dl") + "/backup";
    const auto list = []() -> QCoro::Task<> { co_await drive().listBackups(); };
    const Case cases[] = {
        {"listing", list, tooSlow},
        {"download", [&] { return drive().downloadBackupToFile("file-1", file); }, tooSlow},
        {"upload", [] { return drive().uploadFile("data", "x.backup", "application/octet-stream"); },
         "The upload did not finish within its time limit."},
    };
    for (const Case& c : cases) {
        StreamingServer trickling(
            {"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", 0, std::chrono::milliseconds(20)});
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), trickling.baseUrl(), trickling.baseUrl()});
        QElapsedTimer elapsed;
        elapsed.start();
        QString failure;
        bool done = false;
        runTo(c.run(), failure, done);
        ASSERT_TRUE(eventually([&] { return done; }, 20000)) << c.name;
        EXPECT_EQ(failure.toStdString(), c.failure.toStdString()) << c.name;
        EXPECT_GE(elapsed.elapsed(), 900) << c.name;
        EXPECT_GT(trickling.sent, 10) << c.name; // it did keep coming
        EXPECT_EQ(trickling.requests, 1) << c.name;
    }
}

TEST(DriveStart, AStoredTokenConnectsAtStartAndSignOutForgetsIt) {
    LoopbackHttpServer server; // the revocation's
    server.listen();
    GoogleDriveManager::setEndpointsForTesting(
        {server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()});
    await(KeychainManager().storeGoogleDriveToken("stored"));
    auto& drive = GoogleDriveManager::shared();
    await(drive.untilLoaded());
    EXPECT_TRUE(drive.isAuthenticated());
    await(drive.signOut());
    EXPECT_FALSE(drive.isAuthenticated());
    EXPECT_FALSE(hasSecret(KeychainManager::googleDriveTokenAccount));
}

} // namespace

// Shrinks every nominal duration to a thousandth, and that `scale` times over.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(int scale)
        : m_scale(scale) {}
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override {
        return nominal * m_scale / 1000;
    }

private:
    int m_scale;
};

// A download that stalls after its head is ended by the time-out with the status of a whole reply: it fails, and the
// part that came is never taken for the backup. The silence must outlast the head's way to the client: on a busy
// machine the server may not even have answered within 60 ms, so the silence doubles until it has.
TEST_F(Drive, ADownloadCutShortAfterItsHeadFails) {
    drive().setAuthenticatedForTesting(true);
    bool answeredFirst = false;
    for (int scale = 1; !answeredFirst && scale <= 1024; scale *= 2) {
        SCOPED_TRACE(scale);
        RawHttpServer stalling(
            [](int) { return RawHttpServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part"}; });
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), stalling.baseUrl(), server.baseUrl()});
        ScaledClock clock(scale); // the 60 s without progress become 60 ms, 120 ms, ...
        ScopedClock scoped(clock);

        EXPECT_NE(failureOf(drive().downloadBackup("file-1")), "");
        // The server answers as soon as it has the request's head.
        const QList<RawHttpServer::Exchange> exchanges = stalling.exchanges();
        answeredFirst = exchanges.size() == 1 && !exchanges.first().head.isEmpty();
    }
    EXPECT_TRUE(answeredFirst) << "the server never answered before the client gave up";
}
