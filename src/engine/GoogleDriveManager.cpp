#include "engine/GoogleDriveManager.h"

#include "BuildSettings.h"
#include "engine/Crypto.h"
#include "engine/Questions.h"
#include "platform/base/Background.h"
#include "platform/base/Clock.h"
#include "platform/base/ExitOrder.h"
#include "platform/base/OneShot.h"
#include "platform/base/VisiblePath.h"
#include "platform/net/HttpUpload.h"
#include "platform/net/LoopbackRedirect.h"
#include "platform/store/PlatformPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuth2AuthorizationCodeFlow>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace {

// The pieces a file is read in for its upload.
constexpr qint64 uploadPiece = 1 << 20;

std::optional<GoogleDriveManager::Endpoints>& endpointsOverride() {
    static std::optional<GoogleDriveManager::Endpoints> endpoints;
    return endpoints;
}

std::optional<GoogleDriveManager::ClientConfig>& clientConfigOverride() {
    static std::optional<GoogleDriveManager::ClientConfig> config;
    return config;
}

GoogleDriveManager::Endpoints endpoints() {
    return endpointsOverride().value_or(GoogleDriveManager::defaultEndpoints());
}

QUrl withPath(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = url.path();
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// application/x-www-form-urlencoded, every reserved character escaped.
QByteArray formBody(const QList<QPair<QString, QString>>& pairs) {
    QByteArrayList parts;
    for (const auto& [name, value] : pairs)
        parts << QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    return parts.join('&');
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply)
            reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// The HTTP status, or the transport failure as it stands when there is none. A reply whose transfer failed after its
// head (a time-out, a dropped connection) carries the status of a whole one: its body is cut short, so it fails too.
int statusOf(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
        throw PlatformError(reply->errorString(), ErrorKind::network);
    return status.toInt();
}

// The texts a strict JSON decoder gives for a missing member and for a member of the wrong type.
[[noreturn]] void failDecoding(bool missing) {
    throw PlatformError(missing ? QStringLiteral("The data couldn’t be read because it is missing.")
                                : QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
}

QString requiredString(const QJsonObject& object, const QString& key) {
    if (!object.contains(key))
        failDecoding(true);
    if (!object.value(key).isString())
        failDecoding(false);
    return object.value(key).toString();
}

// An integral number that fits 64 bits: 3599 and 3599.0 pass; 2.5, "3599" and 2^63 do not.
void requireInteger(const QJsonObject& object, const QString& key) {
    if (!object.contains(key))
        failDecoding(true);
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
        failDecoding(false);
}

QJsonObject parseObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        failDecoding(false);
    return document.object();
}

// A token goes into a header line of every later request: one holding a control character (CR, LF, NUL...) would
// add lines of its own.
bool isUsableToken(const QString& token) {
    return std::none_of(token.cbegin(), token.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// Overwrites a secret before letting it go, where this is its only copy (a shared one is still in use elsewhere).
void wipe(QString& secret) {
    if (secret.isDetached())
        ::explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

void wipe(QByteArray& secret) {
    if (secret.isDetached())
        ::explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

// The service's token replies are a few kilobytes.
constexpr qsizetype maxTokenReply = 4 << 20;

// The loopback listener may be the sender whose signal is resuming the sign-in when the sign-in ends.
struct LaterDeleter {
    void operator()(QObject* object) const {
        if (object)
            object->deleteLater();
    }
};

struct TokenReply {
    QString accessToken;
    std::optional<QString> refreshToken;
};

// A token reply as the service writes it; anything else fails as the decoder's error, and nothing of it is kept.
TokenReply readTokenReply(const QByteArray& body) {
    const QJsonObject object = parseObject(body);
    TokenReply reply;
    reply.accessToken = requiredString(object, QStringLiteral("access_token"));
    requiredString(object, QStringLiteral("token_type"));
    requireInteger(object, QStringLiteral("expires_in"));
    if (object.value(QStringLiteral("refresh_token")).isString())
        reply.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    if (!isUsableToken(reply.accessToken) || (reply.refreshToken && !isUsableToken(*reply.refreshToken)))
        failDecoding(false);
    return reply;
}

// The service's refusal of the grant itself, as opposed to a failure of this one request.
bool isRefusedGrant(int status, const QByteArray& body) {
    if (status == 401)
        return true;
    if (status != 400)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.object().value(QStringLiteral("error")).toString() == QLatin1String("invalid_grant");
}

// The flow builds the authorization address (state, scope, our parameters); the redirect and the exchange are ours,
// so that the state, PKCE and the Part's errors are checked in one place.
class SignInFlow : public QOAuth2AuthorizationCodeFlow {
public:
    using QOAuth2AuthorizationCodeFlow::buildAuthenticateUrl;
};

// What ties a sign-in together: a random state ties the redirect to it; PKCE ties the code to this process.
struct SignInKeys {
    QString state;
    QString verifier;
    QString challenge;
};

SignInKeys newSignInKeys() {
    SignInKeys keys;
    keys.state = base64Url(Crypto::generateRandomData(32));
    keys.verifier = base64Url(Crypto::generateRandomData(32));
    keys.challenge = base64Url(QCryptographicHash::hash(keys.verifier.toLatin1(), QCryptographicHash::Sha256));
    return keys;
}

// Sets `flow` up for this sign-in and gives the address of its sign-in page.
QUrl authorizationUrlOf(SignInFlow& flow, const GoogleDriveManager::ClientConfig& config, const SignInKeys& keys,
                        const QString& redirectUri) {
    flow.setAuthorizationUrl(withPath(endpoints().authorization, QStringLiteral("/o/oauth2/v2/auth")));
    flow.setClientIdentifier(config.clientId);
    flow.setScope(GoogleDriveManager::scope());
    flow.setState(keys.state);
    flow.setModifyParametersFunction([redirectUri, challenge = keys.challenge](
                                         QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
        if (stage != QAbstractOAuth::Stage::RequestingAuthorization)
            return;
        parameters->replace(QStringLiteral("redirect_uri"), redirectUri);
        parameters->replace(QStringLiteral("access_type"), QStringLiteral("offline"));
        // Without it the service hands out a refresh token only at the first consent.
        parameters->replace(QStringLiteral("prompt"), QStringLiteral("consent"));
        parameters->replace(QStringLiteral("code_challenge"), challenge);
        parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    });
    return flow.buildAuthenticateUrl();
}

// The authorization code the redirect brought; a refusal or a redirect without one fails the sign-in.
QString codeOf(const QUrlQuery& values) {
    if (values.hasQueryItem(QStringLiteral("error")))
        throw GoogleDriveError::authenticationFailed();
    const QString code = values.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty())
        throw GoogleDriveError::authenticationFailed();
    return code;
}

} // namespace

GoogleDriveError::GoogleDriveError(Kind kind)
    : AppError(describe(kind), kind == Kind::clientNotConfigured ? ErrorKind::unknown
                               : kind == Kind::uploadFailed || kind == Kind::downloadFailed || kind == Kind::listFailed
                                   ? ErrorKind::network
                                   : ErrorKind::authentication)
    , m_kind(kind) {}

QString GoogleDriveError::describe(Kind kind) {
    switch (kind) {
    case Kind::notAuthenticated:
        return QStringLiteral("Not authenticated with Google Drive");
    case Kind::authenticationFailed:
        return QStringLiteral("Google Drive authentication failed");
    case Kind::tokenExchangeFailed:
        return QStringLiteral("Failed to exchange authorization code for token");
    case Kind::uploadFailed:
        return QStringLiteral("Failed to upload file to Google Drive");
    case Kind::downloadFailed:
        return QStringLiteral("Failed to download file from Google Drive");
    case Kind::listFailed:
        return QStringLiteral("Failed to list files from Google Drive");
    case Kind::clientNotConfigured:
        return QStringLiteral("No Google client is configured. Save your Google OAuth client (CLIENT_ID and "
                              "CLIENT_SECRET) in %1, then connect again.")
            .arg(VisiblePath::shown(GoogleDriveManager::clientConfigPathForDisplay()));
    }
    return {};
}

GoogleDriveManager::ClientConfig GoogleDriveManager::loadClientConfig() {
    if (clientConfigOverride())
        return *clientConfigOverride();
    // The user's own client replaces the build's, both values together.
    QFile file(PlatformPaths::configDirectory() + QLatin1Char('/') + QString::fromLatin1(clientConfigFileName));
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024));
        const QJsonObject object = document.object();
        ClientConfig config{object.value(QStringLiteral("CLIENT_ID")).toString(),
                            object.value(QStringLiteral("CLIENT_SECRET")).toString()};
        if (config.isValid())
            return config;
    }
    return {QString::fromUtf8(BuildSettings::googleClientId), QString::fromUtf8(BuildSettings::googleClientSecret)};
}

QString GoogleDriveManager::clientConfigPathForDisplay() {
    return PlatformPaths::fromHome(PlatformPaths::configDirectory() + QLatin1Char('/') +
                                   QString::fromLatin1(clientConfigFileName));
}

GoogleDriveManager::Endpoints GoogleDriveManager::defaultEndpoints() {
    return {QUrl(QStringLiteral("https://accounts.google.com")), QUrl(QStringLiteral("https://oauth2.googleapis.com")),
            QUrl(QStringLiteral("https://www.googleapis.com")), QUrl(QStringLiteral("https://www.googleapis.com"))};
}

void GoogleDriveManager::setEndpointsForTesting(const Endpoints& endpoints) {
    endpointsOverride() = endpoints;
}

void GoogleDriveManager::setClientConfigForTesting(std::optional<ClientConfig> config) {
    clientConfigOverride() = std::move(config);
}

// The files this app uploaded are all it lists and reads: the per-file scope covers the upload, the listing and the
// download, and shows the app nothing else of the user's drive.
QString GoogleDriveManager::scope() {
    return QStringLiteral("https://www.googleapis.com/auth/drive.file");
}

GoogleDriveManager& GoogleDriveManager::shared() {
    static GoogleDriveManager* instance = new GoogleDriveManager();
    return *instance;
}

GoogleDriveManager::GoogleDriveManager()
    : m_network(new QNetworkAccessManager(this))
    , m_transfers(new QThreadPool(this)) {
    // Every request here carries a secret (a bearer token, a code, a refresh token) that Qt would pass on to wherever
    // a redirect points: only the same scheme, host and port are followed.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    m_transfers->setMaxThreadCount(4);
    deleteWithApplication(m_network);
    loadStoredToken();
}

GoogleDriveManager::~GoogleDriveManager() = default;

void GoogleDriveManager::setIsAuthenticated(bool value) {
    if (m_isAuthenticated == value)
        return;
    m_isAuthenticated = value;
    emit isAuthenticatedChanged();
}

void GoogleDriveManager::setIsProcessing(bool value) {
    if (m_isProcessing == value)
        return;
    m_isProcessing = value;
    emit isProcessingChanged();
}

void GoogleDriveManager::setAuthenticatedForTesting(bool authenticated, const QString& accessToken) {
    m_decided = true;
    if (authenticated)
        m_accessToken = accessToken;
    else
        m_accessToken.reset();
    setIsAuthenticated(authenticated);
}

QCoro::Task<> GoogleDriveManager::loadStoredToken() {
    QString access;
    std::optional<QString> refresh;
    bool found = false;
    try {
        access = co_await m_keychain.retrieveGoogleDriveToken();
        found = true;
    } catch (...) {
    }
    if (found) {
        try {
            const QString account = QString::fromLatin1(refreshTokenAccount);
            refresh = co_await m_keychain.retrievePassword(account);
        } catch (...) {
        }
    }
    // A token that cannot go into a header is no sign-in.
    found = found && isUsableToken(access);
    if (!m_decided) {
        if (found) {
            m_accessToken = std::move(access);
            m_refreshToken = std::move(refresh);
        }
        setIsAuthenticated(found);
    }
    wipe(access);
    if (refresh)
        wipe(*refresh);
    m_loaded = true;
    emit tokenLoaded();
}

QCoro::Task<> GoogleDriveManager::untilLoaded() {
    if (!m_loaded)
        co_await qCoro(this, &GoogleDriveManager::tokenLoaded);
}

void GoogleDriveManager::forgetTokens() {
    m_decided = true;
    if (m_accessToken)
        wipe(*m_accessToken);
    if (m_refreshToken)
        wipe(*m_refreshToken);
    m_accessToken.reset();
    m_refreshToken.reset();
    setIsAuthenticated(false);
}

QCoro::Task<> GoogleDriveManager::discardTokens() {
    forgetTokens();
    try {
        co_await m_keychain.removeGoogleDriveToken();
    } catch (...) {
    }
    try {
        // The refresh token is a plain secret under its own account (no Touch ID key goes with it).
        const QString account = QString::fromLatin1(refreshTokenAccount);
        co_await m_keychain.removeCredentials(account);
    } catch (...) {
    }
}

QCoro::Task<bool> GoogleDriveManager::signOut() {
    // The grant goes back to the service: the refresh token ends it with every access token it gave, else the access
    // token ends itself. It is taken out of the client first, so nothing sent from now on carries it, and the stored
    // copies go before the service is asked, so that a sign-out cut short still leaves nothing behind.
    std::optional<QString> grant =
        m_refreshToken ? std::exchange(m_refreshToken, std::nullopt) : std::exchange(m_accessToken, std::nullopt);
    co_await discardTokens();
    if (!grant)
        co_return true;
    bool revoked = false;
    try {
        // Built before the request: GCC 12 cannot take a braced list inside a co_await expression.
        const QByteArray form = formBody({{QStringLiteral("token"), *grant}});
        TokenServiceReply reply =
            co_await postToTokenService(withPath(endpoints().token, QStringLiteral("/revoke")), form);
        wipe(reply.body);
        revoked = reply.status == 200;
    } catch (...) {
    }
    wipe(*grant);
    co_return revoked;
}

QCoro::Task<GoogleDriveManager::TokenServiceReply> GoogleDriveManager::postToTokenService(QUrl url, QByteArray body) {
    QNetworkRequest request(url);
    request.setTransferTimeout(int(Clock::instance().duration(std::chrono::seconds(60)).count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    ReplyPtr reply(m_network->post(request, body));
    QNetworkReply* const pending = reply.get();
    // Read as it comes, so that no more than the cap is ever held.
    pending->setReadBufferSize(64 * 1024);
    auto received = std::make_shared<QByteArray>();
    auto failure = std::make_shared<QString>();
    const auto take = [pending, received, failure] {
        const QByteArray chunk = pending->readAll();
        if (!failure->isEmpty())
            return;
        if (received->size() + chunk.size() > maxTokenReply) {
            *failure = QStringLiteral("Google's token service sent a reply larger than 4 MiB.");
            pending->abort();
            return;
        }
        *received += chunk;
    };
    connect(pending, &QNetworkReply::readyRead, pending, take);
    // The time-out above counts only silence: a reply that trickles in is ended here.
    auto* deadline = new QTimer(pending);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, pending, [pending, failure] {
        if (failure->isEmpty())
            *failure = QStringLiteral("Google's token service did not complete its reply within 10 minutes.");
        pending->abort();
    });
    deadline->start(Clock::instance().duration(std::chrono::minutes(10)));
    co_await pending;
    deadline->stop();
    if (failure->isEmpty())
        take();
    if (!failure->isEmpty()) {
        wipe(*received);
        throw PlatformError(*failure, ErrorKind::network);
    }
    const int status = statusOf(pending);
    co_return TokenServiceReply{status, std::move(*received)};
}

// ---------------------------------------------------------------------------------------------------------------
// Sign-in

QCoro::Task<> GoogleDriveManager::authenticate() {
    // A newer sign-in ends the one waiting for its redirect.
    if (m_endPendingSignIn)
        std::exchange(m_endPendingSignIn, nullptr)();
    const quint64 generation = ++m_signInGeneration;
    setIsProcessing(true);
    std::exception_ptr failure;
    try {
        co_await signIn(generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation == m_signInGeneration)
        setIsProcessing(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> GoogleDriveManager::signIn(quint64 generation) {
    const ClientConfig config = loadClientConfig();
    if (!config.isValid())
        throw GoogleDriveError::clientNotConfigured();
    const SignInKeys keys = newSignInKeys();

    // The redirect comes to a listener on the loopback address only, from this user's processes only; it waits
    // through stray requests (a browser's "/favicon.ico", a forged state) for the one of this sign-in.
    const std::unique_ptr<LoopbackRedirect, LaterDeleter> listener(new LoopbackRedirect(keys.state));
    if (!listener->listen())
        throw GoogleDriveError::authenticationFailed();
    const QString redirectUri = listener->redirectUri();

    SignInFlow flow;
    const QUrl authorizationUrl = authorizationUrlOf(flow, config, keys, redirectUri);

    OneShot<QUrlQuery> callback;
    connect(listener.get(), &LoopbackRedirect::received, listener.get(),
            [callback](const QUrlQuery& query) { callback.fulfil(query); });
    m_endPendingSignIn = [callback] { callback.fail(GoogleDriveError::authenticationFailed()); };
    // The browser never tells that it was closed: a sign-in without a redirect ends after five minutes.
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &timeout,
            [callback] { callback.fail(GoogleDriveError::authenticationFailed()); });
    timeout.start(Clock::instance().duration(std::chrono::minutes(5)));

    QUrlQuery values;
    std::shared_ptr<void> page;
    try {
        // The address holds the state and the port: it never goes on a command line, which every local user
        // can read.
        page = Questions::shared().openSignInPage(authorizationUrl);
        values = co_await callback.wait();
    } catch (...) {
        if (generation == m_signInGeneration)
            m_endPendingSignIn = nullptr;
        throw;
    }
    m_endPendingSignIn = nullptr;
    page.reset();

    const QString code = codeOf(values);
    co_await exchangeCodeForToken(code, keys.verifier, redirectUri);
}

QCoro::Task<> GoogleDriveManager::exchangeCodeForToken(QString code, QString verifier, QString redirectUri) {
    const ClientConfig config = loadClientConfig();
    const QByteArray form = formBody({{QStringLiteral("client_id"), config.clientId},
                                      {QStringLiteral("client_secret"), config.clientSecret},
                                      {QStringLiteral("redirect_uri"), redirectUri},
                                      {QStringLiteral("code"), code},
                                      {QStringLiteral("code_verifier"), verifier},
                                      {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}});
    TokenServiceReply reply = co_await postToTokenService(withPath(endpoints().token, QStringLiteral("/token")), form);
    if (reply.status != 200) {
        wipe(reply.body);
        throw GoogleDriveError::tokenExchangeFailed();
    }
    TokenReply tokens;
    try {
        tokens = readTokenReply(reply.body);
    } catch (...) {
        wipe(reply.body);
        throw;
    }
    wipe(reply.body);

    // The client's copies are the only ones kept.
    m_decided = true;
    m_accessToken = std::move(tokens.accessToken);
    m_refreshToken = std::move(tokens.refreshToken);
    co_await m_keychain.storeGoogleDriveToken(m_accessToken.value_or(QString()));
    if (m_refreshToken)
        co_await m_keychain.storePassword(*m_refreshToken, QString::fromLatin1(refreshTokenAccount));
    setIsAuthenticated(true);
}

QCoro::Task<bool> GoogleDriveManager::refreshAccessToken() {
    // Refused, and nothing to renew it with: only a new sign-in helps. The service has refused the grant already,
    // so there is nothing to revoke.
    if (!m_refreshToken) {
        co_await discardTokens();
        co_return false;
    }
    // The client may come back (google.json restored): the sign-in is kept for then.
    const ClientConfig config = loadClientConfig();
    if (!config.isValid())
        co_return false;
    // A transport failure is not a refusal: the sign-in stays, the operation fails with it.
    const QByteArray form = formBody({{QStringLiteral("client_id"), config.clientId},
                                      {QStringLiteral("client_secret"), config.clientSecret},
                                      {QStringLiteral("refresh_token"), m_refreshToken.value_or(QString())},
                                      {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}});
    TokenServiceReply reply = co_await postToTokenService(withPath(endpoints().token, QStringLiteral("/token")), form);
    if (isRefusedGrant(reply.status, reply.body)) {
        wipe(reply.body);
        co_await discardTokens();
        co_return false;
    }
    // A busy or failing service (5xx, 429), or a reply that cannot be used, fails this request only.
    if (reply.status != 200) {
        wipe(reply.body);
        co_return false;
    }
    std::optional<QString> accessToken;
    try {
        accessToken = readTokenReply(reply.body).accessToken;
    } catch (const AppError&) {
    }
    wipe(reply.body);
    if (!accessToken)
        co_return false;
    if (m_accessToken)
        wipe(*m_accessToken);
    m_accessToken = std::move(accessToken);
    try {
        co_await m_keychain.storeGoogleDriveToken(m_accessToken.value_or(QString()));
    } catch (...) {
        // The new token works in memory; the stored one is refreshed again after a restart.
    }
    co_return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Drive

namespace {

// The app property every upload carries, so that the listing tells this app's backups from other files.
const QString appPropertyKey = QStringLiteral("cobaltwren");
const QString appPropertyValue = QStringLiteral("backup");

// What one Drive exchange may take. A listing's page is small; a transfer gets time in proportion to its size.
constexpr qint64 listingReplyCap = 4 << 20;
constexpr std::chrono::minutes requestDeadline{10};
// The slowest transfer still given time: each byte adds its share of a second at this rate to the deadline.
constexpr qint64 slowestTransferRate = 64 << 10;

// The nominal time a transfer of `bytes` may take.
std::chrono::milliseconds transferDeadline(qint64 bytes) {
    return std::chrono::milliseconds(requestDeadline) + std::chrono::milliseconds(bytes * 1000 / slowestTransferRate);
}

// A reply read as it arrives, under its limits; a reply that passes one is ended at once.
struct BoundedRead {
    // Receives the body as it comes; without it, the body is kept in `body` up to `cap` bytes.
    std::function<void(const QByteArray&)> consume;
    qint64 cap = -1;
    // Transfers: the deadline grows with the bytes received.
    bool proportional = false;

    QByteArray body;
    qint64 received = 0;
    std::chrono::milliseconds deadline{requestDeadline};
    enum class Breach { none, tooLarge, tooSlow } breach = Breach::none;

    // The reply's end when a limit was passed.
    void check() const {
        if (breach == Breach::tooLarge)
            throw PlatformError(QStringLiteral("The reply from Google Drive is larger than %1 MiB, so it was not read.")
                                    .arg(cap >> 20));
        if (breach == Breach::tooSlow) {
            const auto minutes = std::max<qint64>(1, std::chrono::round<std::chrono::minutes>(deadline).count());
            throw PlatformError(
                QStringLiteral("Google Drive did not finish answering within %1 minutes.").arg(minutes));
        }
    }
};

// Reads `reply` under the limits of `read`, which starts afresh for it.
QNetworkReply* readBounded(QNetworkReply* reply, const std::shared_ptr<BoundedRead>& read) {
    read->body.clear();
    read->received = 0;
    read->deadline = read->proportional ? transferDeadline(0) : std::chrono::milliseconds(requestDeadline);
    read->breach = BoundedRead::Breach::none;
    // Only a small buffer is ever held: what arrives is taken at once, and the network waits while it is.
    reply->setReadBufferSize(1 << 20);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QElapsedTimer started;
    started.start();
    const auto arm = [timer, read, started] {
        const qint64 left = Clock::instance().duration(read->deadline).count() - started.elapsed();
        timer->start(int(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max())));
    };
    const auto end = [reply, read](BoundedRead::Breach breach) {
        if (read->breach != BoundedRead::Breach::none)
            return;
        read->breach = breach;
        reply->abort();
    };
    QObject::connect(timer, &QTimer::timeout, reply, [end] { end(BoundedRead::Breach::tooSlow); });
    const auto take = [reply, read, arm, end] {
        // An ended reply (a breach, a time-out) has nothing more to give.
        if (read->breach != BoundedRead::Breach::none || !reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        read->received += chunk.size();
        if (read->consume) {
            read->consume(chunk);
        } else if (read->body.size() + chunk.size() > read->cap) {
            end(BoundedRead::Breach::tooLarge);
            return;
        } else {
            read->body += chunk;
        }
        if (read->proportional && !chunk.isEmpty()) {
            read->deadline = transferDeadline(read->received);
            arm();
        }
    };
    // A body announced larger than the cap is not waited for.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, read, end] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!read->consume && length.isValid() && length.toLongLong() > read->cap)
            end(BoundedRead::Breach::tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // Connected before the caller awaits the reply: the rest is read before the caller sees it finished.
    QObject::connect(reply, &QNetworkReply::finished, reply, [timer, take] {
        take();
        timer->stop();
    });
    arm();
    return reply;
}

} // namespace

QNetworkRequest GoogleDriveManager::driveRequest(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setTransferTimeout(int(Clock::instance().duration(std::chrono::seconds(60)).count()));
    request.setRawHeader("Authorization", "Bearer " + m_accessToken.value_or(QString()).toUtf8());
    return request;
}

QCoro::Task<QNetworkReply*>
GoogleDriveManager::sendAuthorized(std::function<QNetworkReply*(const QNetworkRequest&)> send, QUrl url) {
    if (!m_accessToken)
        throw GoogleDriveError::notAuthenticated();
    ReplyPtr reply(send(driveRequest(url)));
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() == 401) {
        reply.reset();
        if (!co_await refreshAccessToken())
            co_return nullptr;
        reply.reset(send(driveRequest(url)));
        co_await reply.get();
    }
    co_return reply.release();
}

QCoro::Task<QList<GDriveFile>> GoogleDriveManager::listBackups() {
    QList<GDriveFile> files;
    QString pageToken;
    QSet<QString> seenTokens;
    do {
        QUrl url = withPath(endpoints().drive, QStringLiteral("/drive/v3/files"));
        // Files others share with the user are theirs, whatever they are named: only the user's own are listed.
        QList<QPair<QString, QString>> query = {
            {QStringLiteral("q"), QStringLiteral("name contains '.backup' and trashed = false and 'me' in owners")},
            {QStringLiteral("fields"), QStringLiteral("nextPageToken,files(id,name,createdTime,appProperties)")},
            {QStringLiteral("pageSize"), QStringLiteral("1000")}};
        if (!pageToken.isEmpty())
            query.append({QStringLiteral("pageToken"), pageToken});
        url.setQuery(QString::fromLatin1(formBody(query)), QUrl::StrictMode);

        auto read = std::make_shared<BoundedRead>();
        read->cap = listingReplyCap;
        const std::function<QNetworkReply*(const QNetworkRequest&)> get = [this, read](const QNetworkRequest& r) {
            return readBounded(m_network->get(r), read);
        };
        ReplyPtr reply(co_await sendAuthorized(get, url));
        if (reply)
            read->check();
        if (!reply || statusOf(reply.get()) != 200)
            throw GoogleDriveError::listFailed();
        QJsonObject object;
        try {
            object = parseObject(read->body);
        } catch (const AppError&) {
            throw GoogleDriveError::listFailed();
        }
        if (!object.value(QStringLiteral("files")).isArray())
            throw GoogleDriveError::listFailed();
        for (const QJsonValue& value : object.value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            GDriveFile file;
            try {
                file = {requiredString(entry, QStringLiteral("id")), requiredString(entry, QStringLiteral("name")),
                        requiredString(entry, QStringLiteral("createdTime"))};
            } catch (const AppError&) {
                throw GoogleDriveError::listFailed();
            }
            file.uploadedByApp =
                entry.value(QStringLiteral("appProperties")).toObject().value(appPropertyKey).toString() ==
                appPropertyValue;
            files.append(file);
        }
        const QJsonValue next = object.value(QStringLiteral("nextPageToken"));
        pageToken = next.isString() ? next.toString() : QString();
        // A service that hands back a token it gave before would keep the listing going for ever.
        if (!pageToken.isEmpty() && seenTokens.contains(pageToken))
            throw GoogleDriveError::listFailed();
        seenTokens.insert(pageToken);
    } while (!pageToken.isEmpty());
    co_return files;
}

namespace {

// The download address with the id as one path segment, whatever characters it holds. An id that cannot be one
// segment ("", "." and "..", which addresses keep as path steps) names no file.
QUrl downloadUrl(const QString& fileId) {
    if (fileId.isEmpty() || fileId == QLatin1String(".") || fileId == QLatin1String(".."))
        throw GoogleDriveError::downloadFailed();
    const QByteArray segment = QUrl::toPercentEncoding(fileId, QByteArray(), QByteArrayLiteral("."));
    QByteArray base = withPath(endpoints().drive, QStringLiteral("/drive/v3/files/")).toEncoded();
    return QUrl::fromEncoded(base + segment + "?alt=media", QUrl::StrictMode);
}

} // namespace

QCoro::Task<QByteArray> GoogleDriveManager::downloadBackup(QString fileId) {
    if (!m_accessToken)
        throw GoogleDriveError::notAuthenticated();
    auto read = std::make_shared<BoundedRead>();
    read->proportional = true;
    auto body = std::make_shared<QByteArray>();
    read->consume = [body](const QByteArray& chunk) { *body += chunk; };
    const std::function<QNetworkReply*(const QNetworkRequest&)> get = [this, read, body](const QNetworkRequest& r) {
        body->clear();
        return readBounded(m_network->get(r), read);
    };
    const QUrl url = downloadUrl(fileId);
    ReplyPtr reply(co_await sendAuthorized(get, url));
    if (reply)
        read->check();
    if (!reply || statusOf(reply.get()) != 200)
        throw GoogleDriveError::downloadFailed();
    co_return *body;
}

QCoro::Task<> GoogleDriveManager::downloadBackupToFile(QString fileId, QString path) {
    if (!m_accessToken)
        throw GoogleDriveError::notAuthenticated();
    auto file = std::make_shared<QFile>(path);
    auto writeFailed = std::make_shared<bool>(false);
    // Written as it arrives, so only a small buffer is ever held; a retried request starts the file again.
    auto read = std::make_shared<BoundedRead>();
    read->proportional = true;
    read->consume = [file, writeFailed](const QByteArray& chunk) {
        if (!*writeFailed && file->write(chunk) != chunk.size())
            *writeFailed = true;
    };
    const auto send = [this, file, writeFailed, read](const QNetworkRequest& request) {
        file->close();
        *writeFailed = !file->open(QIODevice::WriteOnly | QIODevice::Truncate);
        return readBounded(m_network->get(request), read);
    };
    const QUrl url = downloadUrl(fileId);
    const std::function<QNetworkReply*(const QNetworkRequest&)> sender = send;
    ReplyPtr reply(co_await sendAuthorized(sender, url));
    if (reply)
        read->check();
    if (!reply || statusOf(reply.get()) != 200)
        throw GoogleDriveError::downloadFailed();
    if (*writeFailed || !file->flush())
        throw PlatformError(
            QStringLiteral("Could not save %1: %2").arg(VisiblePath::quoted(path), file->errorString()));
    file->close();
}

QCoro::Task<> GoogleDriveManager::uploadFile(QByteArray data, QString fileName, QString mimeType) {
    const qint64 size = data.size();
    const UploadSource source = [data](const UploadSink& sink) { sink(data.constData(), data.size()); };
    co_await uploadStream(fileName, mimeType, size, source);
}

QCoro::Task<> GoogleDriveManager::uploadFileFrom(QString path, QString fileName, QString mimeType) {
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        throw PlatformError(
            QStringLiteral("Could not read %1: %2").arg(VisiblePath::quoted(path), probe.errorString()));
    const qint64 size = probe.size();
    probe.close();
    const UploadSource read = [path](const UploadSink& sink) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw PlatformError(
                QStringLiteral("Could not read %1: %2").arg(VisiblePath::quoted(path), file.errorString()));
        QByteArray buffer(uploadPiece, Qt::Uninitialized);
        for (;;) {
            const qint64 n = file.read(buffer.data(), buffer.size());
            if (n < 0)
                throw PlatformError(
                    QStringLiteral("Could not read %1: %2").arg(VisiblePath::quoted(path), file.errorString()));
            if (n == 0)
                break;
            sink(buffer.constData(), n);
        }
    };
    co_await uploadStream(fileName, mimeType, size, read);
}

QCoro::Task<> GoogleDriveManager::uploadStream(QString fileName, QString mimeType, qint64 length, UploadSource source) {
    if (!m_accessToken)
        throw GoogleDriveError::notAuthenticated();
    const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    const QByteArray metadata =
        QJsonDocument(QJsonObject{{QStringLiteral("name"), fileName},
                                  {QStringLiteral("appProperties"), QJsonObject{{appPropertyKey, appPropertyValue}}}})
            .toJson(QJsonDocument::Compact);
    const QByteArray head = "--" + boundary + "\r\n" + "Content-Type: application/json\r\n\r\n" + metadata + "\r\n--" +
                            boundary + "\r\n" + "Content-Type: " + mimeType.toUtf8() + "\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";

    QUrl url = withPath(endpoints().upload, QStringLiteral("/upload/drive/v3/files"));
    url.setQuery(QStringLiteral("uploadType=multipart"));
    HttpUpload::Request request;
    request.url = url;
    request.contentLength = head.size() + length + tail.size();
    request.timeout = Clock::instance().duration(std::chrono::seconds(60));
    request.deadline = Clock::instance().duration(transferDeadline(request.contentLength));
    const auto authorize = [&] {
        request.headers = {{"Authorization", "Bearer " + m_accessToken.value_or(QString()).toUtf8()},
                           {"Content-Type", "multipart/related; boundary=" + boundary}};
    };
    // The multipart closes only after the source has given all it announced, so a short or failed source leaves
    // the request incomplete.
    const auto attempt = [&] {
        return HttpUpload::post(request, [&](const HttpUpload::Write& write) {
            write(head.constData(), head.size());
            qint64 given = 0;
            source([&](const char* data, qint64 size) {
                given += size;
                if (given > length)
                    throw GoogleDriveError::uploadFailed();
                write(data, size);
            });
            if (given != length)
                throw GoogleDriveError::uploadFailed();
            write(tail.constData(), tail.size());
        });
    };
    authorize();
    int status = co_await offThreadOn(m_transfers, attempt);
    if (status == 401) {
        if (!co_await refreshAccessToken())
            throw GoogleDriveError::uploadFailed();
        authorize();
        status = co_await offThreadOn(m_transfers, attempt);
    }
    if (status != 200)
        throw GoogleDriveError::uploadFailed();
}
