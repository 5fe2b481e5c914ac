#pragma once

#include "engine/KeychainManager.h"
#include "platform/base/AppError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QThreadPool;

// A failure of the Google Drive client, each case with its fixed text.
class GoogleDriveError : public AppError {
public:
    enum class Kind {
        notAuthenticated,
        authenticationFailed,
        tokenExchangeFailed,
        uploadFailed,
        downloadFailed,
        listFailed,
        // Linux has no client built into the platform: the user brings one.
        clientNotConfigured
    };

    static GoogleDriveError notAuthenticated() { return GoogleDriveError(Kind::notAuthenticated); }
    static GoogleDriveError authenticationFailed() { return GoogleDriveError(Kind::authenticationFailed); }
    static GoogleDriveError tokenExchangeFailed() { return GoogleDriveError(Kind::tokenExchangeFailed); }
    static GoogleDriveError uploadFailed() { return GoogleDriveError(Kind::uploadFailed); }
    static GoogleDriveError downloadFailed() { return GoogleDriveError(Kind::downloadFailed); }
    static GoogleDriveError listFailed() { return GoogleDriveError(Kind::listFailed); }
    static GoogleDriveError clientNotConfigured() { return GoogleDriveError(Kind::clientNotConfigured); }

    Kind kind() const { return m_kind; }
    static QString describe(Kind kind);

private:
    explicit GoogleDriveError(Kind kind);
    Kind m_kind;
};

// A Drive file as listed.
struct GDriveFile {
    QString id;
    QString name;
    QString createdTime;
    // Carries the property this app sets on its uploads; files of older uploads do not.
    bool uploadedByApp = false;
};

// The Google Drive client: sign-in (authorization code with PKCE over a loopback redirect), and the list, download
// and upload of backup files. Lives on the GUI thread.
class GoogleDriveManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)

public:
    static constexpr const char* refreshTokenAccount = "google_drive_refresh_token";
    static constexpr const char* clientConfigFileName = "google.json";

    // The OAuth client of this installation: the user's google.json in the config folder when it names both, else
    // the build's settings (empty unless set when building).
    struct ClientConfig {
        QString clientId;
        QString clientSecret;
        bool isValid() const { return !clientId.isEmpty() && !clientSecret.isEmpty(); }
    };
    static ClientConfig loadClientConfig();
    // Where the user's client goes, as the user would type it ("~/.config/cobaltwren/google.json").
    static QString clientConfigPathForDisplay();

    // The services' base addresses (scheme, host, port); tests point them at a local server.
    struct Endpoints {
        QUrl authorization; // + "/o/oauth2/v2/auth"
        QUrl token;         // + "/token", and "/revoke"
        QUrl drive;         // + "/drive/v3/files"
        QUrl upload;        // + "/upload/drive/v3/files"
    };
    static Endpoints defaultEndpoints();

    static GoogleDriveManager& shared();
    ~GoogleDriveManager() override;

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isProcessing() const { return m_isProcessing; }

    // Completes once the token stored by an earlier session has been read (at creation).
    QCoro::Task<> untilLoaded();

    // Opens the browser at the sign-in page and waits for the loopback redirect, then exchanges the code.
    QCoro::Task<> authenticate();
    // Forgets both tokens (in memory at once, in the keychain when the returned task completes) and asks the service
    // to revoke the grant. True when the service confirmed the revocation (or nothing was held); the sign-out is done
    // either way.
    QCoro::Task<bool> signOut();

    // The user's own backups: files this user owns whose names hold ".backup", not in the trash.
    QCoro::Task<QList<GDriveFile>> listBackups();
    QCoro::Task<QByteArray> downloadBackup(QString fileId);
    // The download written to the file at `path` as it arrives (created, or truncated).
    QCoro::Task<> downloadBackupToFile(QString fileId, QString path);
    QCoro::Task<> uploadFile(QByteArray data, QString fileName, QString mimeType);
    // The upload of the file at `path`, streamed from the disk.
    QCoro::Task<> uploadFileFrom(QString path, QString fileName, QString mimeType);

    // Receives upload content in order.
    using UploadSink = std::function<void(const char* data, qint64 size)>;
    // Hands the content, exactly the announced length, to the sink. Runs off the GUI thread, once per attempt.
    using UploadSource = std::function<void(const UploadSink& sink)>;
    // The upload of `length` bytes made by `source` while they are sent. A source that throws, or gives another
    // length, ends the upload before the request is complete, so nothing is stored; its exception passes on.
    QCoro::Task<> uploadStream(QString fileName, QString mimeType, qint64 length, UploadSource source);

    // The scope asked for: per-file access only (the files this app made).
    static QString scope();

    // Tests only.
    void setAuthenticatedForTesting(bool authenticated, const QString& accessToken = QStringLiteral("test-token"));
    static void setEndpointsForTesting(const Endpoints& endpoints);
    static void setClientConfigForTesting(std::optional<ClientConfig> config);

signals:
    void isAuthenticatedChanged();
    void isProcessingChanged();
    // The stored token has been read (once, after creation).
    void tokenLoaded();

private:
    GoogleDriveManager();

    void setIsAuthenticated(bool value);
    void setIsProcessing(bool value);
    QCoro::Task<> loadStoredToken();
    // The sign-in `authenticate()` started as `generation`: the browser's page, its redirect, the code exchanged.
    QCoro::Task<> signIn(quint64 generation);
    QCoro::Task<> exchangeCodeForToken(QString code, QString verifier, QString redirectUri);
    struct TokenServiceReply {
        int status = 0;
        QByteArray body;
    };
    // Posts a form to the token service. A body past 4 MiB, or a reply not complete 10 minutes after the request,
    // fails with an error saying so, as does a transport failure; any HTTP status is returned with its body.
    QCoro::Task<TokenServiceReply> postToTokenService(QUrl url, QByteArray body);
    // Asks for a new access token with the refresh token. False when it cannot be had: a refused grant (401, or 400
    // "invalid_grant") or no refresh token signs out; a busy service, a malformed reply or a missing client keep the
    // sign-in for the next request. A transport failure passes on, the sign-in kept.
    QCoro::Task<bool> refreshAccessToken();
    QNetworkRequest driveRequest(const QUrl& url) const;
    // Sends a request built by `send` with the current token; a 401 refreshes the token once and sends it again.
    // Returns the finished reply (owned by the caller); nullptr when there is no token or the refresh failed.
    QCoro::Task<QNetworkReply*> sendAuthorized(std::function<QNetworkReply*(const QNetworkRequest&)> send, QUrl url);

    // Forgets both tokens in memory (overwritten) and tells the views.
    void forgetTokens();
    // Forgets both tokens, in memory at once and in the keychain when the task completes; nothing is sent.
    QCoro::Task<> discardTokens();

    KeychainManager m_keychain;
    QNetworkAccessManager* m_network = nullptr;
    // Uploads wait on the network for as long as it takes: they run here, never on the shared workers.
    QThreadPool* m_transfers = nullptr;
    bool m_isAuthenticated = false;
    bool m_isProcessing = false;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    bool m_loaded = false;
    // Set by anything that decides the connection before the stored token has been read, which then does not apply.
    bool m_decided = false;
    // The sign-in running, if any: a newer one ends it.
    quint64 m_signInGeneration = 0;
    std::function<void()> m_endPendingSignIn;
};
