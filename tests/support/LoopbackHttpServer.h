#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

// A real HTTP server on 127.0.0.1 for the clients' tests (Drive, feedback, update feed). Every request is recorded
// in arrival order; the test's handler decides each answer. Plain HTTP by default; `useTls()` serves HTTPS with a
// fresh self-signed certificate, which a verifying client must refuse.
class LoopbackHttpServer {
public:
    struct Request {
        QByteArray method; // "GET", "POST", ...
        QUrl url;          // as received (path and query)
        QString path() const { return url.path(); }
        QUrlQuery query() const { return QUrlQuery(url); }
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray& name) const; // case-insensitive, first match, empty when absent
        QByteArray body;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // Content-Length is added
        int delayMs = 0;                              // answer this much later (time-out tests)
        bool neverAnswer = false;                     // keep the connection open without an answer
        static Reply json(int status, const QByteArray& body) {
            Reply r;
            r.status = status;
            r.body = body;
            r.headers = {{"Content-Type", "application/json"}};
            return r;
        }
    };

    using Handler = std::function<Reply(const Request&)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Call before listen(). Throws std::runtime_error when no certificate can be made.
    void useTls();
    // The self-signed certificate served after useTls() (a test that trusts it adds it to the default authorities).
    QSslCertificate certificate() const { return m_certificate; }
    // Starts listening on 127.0.0.1 at a free port; returns the port.
    quint16 listen();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https), no trailing slash.
    QUrl baseUrl() const;

    // The default handler answers 404 with an empty body.
    void setHandler(Handler handler);
    const QList<Request>& requests() const;
    void clearRequests();

    // A port on 127.0.0.1 where nothing listens (for refused-connection tests).
    static quint16 unusedPort();

private:
    class Server;
    std::unique_ptr<Server> m_server;
    quint16 m_port = 0;
    bool m_tls = false;
    QSslCertificate m_certificate;
};
