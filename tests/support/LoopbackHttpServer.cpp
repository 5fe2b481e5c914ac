/*
 * Answers real HTTP requests inside the test process, from the event loop, so a test must keep
 * that loop running while its client waits. Each request is recorded, then passed to the current
 * handler, whose reply goes out at once, after a delay, or not at all. TLS setup comes before
 * listening, and listening fixes the port that the base URL is built from.
 */
#include "support/LoopbackHttpServer.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

void answer(QHttpServerResponder& responder, const LoopbackHttpServer::Reply& reply) {
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    // Tells the client where the body ends: an empty 404 sends 0, so the client need not wait for
    // the connection to close.
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

} // namespace

class LoopbackHttpServer::Server : public QAbstractHttpServer {
public:
    Handler handler = [](const Request&) { return Reply{404, {}, {}, 0, false}; };
    QList<Request> requests;
    // Responders held for late or never-given answers; released with the server.
    std::vector<std::shared_ptr<QHttpServerResponder>> held;

protected:
    // The request is listed before the handler runs, so a handler that looks at the list finds its
    // own request last.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        Request recorded;
        recorded.method = methodName(request.method());
        recorded.url = request.url();
        recorded.headers = request.headers();
        recorded.body = request.body();
        requests.append(recorded);
        const Reply reply = handler(recorded);
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        // Checked before the delay, so a reply with both neverAnswer and a delay of 50 ms stays
        // unanswered.
        if (reply.neverAnswer) {
            held.push_back(responder);
        } else if (reply.delayMs > 0) {
            held.push_back(responder);
            // The client may give up and its socket be deleted before the timer fires; the guard
            // is then null and nothing is written. With the server as context, the timer also ends
            // with the server.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(reply.delayMs, this, [responder, reply, guard] {
                if (guard)
                    answer(*responder, reply);
            });
        } else {
            answer(*responder, reply);
        }
        // True marks the request as handled, even when its answer is late or never comes, so
        // missingHandler() is not called for it.
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}
};

QByteArray LoopbackHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

LoopbackHttpServer::LoopbackHttpServer()
    : m_server(std::make_unique<Server>()) {}

// Defined here, where Server is a complete type, as unique_ptr needs to delete it.
LoopbackHttpServer::~LoopbackHttpServer() = default;

// The server is not touched until openssl has run and both files are read, so a throw before that
// leaves it on plain HTTP. The files go with the temporary folder on return; the certificate and
// key are in memory by then. The key has no passphrase (-nodes), as none is given when it is read.
void LoopbackHttpServer::useTls() {
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   // Clients that follow the standard match an address against the certificate's IP entries only.
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   key, QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make a test certificate");
    QFile certFile(cert);
    QFile keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("test certificate unreadable");
    const QSslCertificate certificate(certFile.readAll(), QSsl::Pem);
    const QSslKey privateKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    m_server->sslSetup(certificate, privateKey);
    m_certificate = certificate;
    m_tls = true;
}

quint16 LoopbackHttpServer::listen() {
    // Port 0 lets the system pick a free one; a returned 0 means failure.
    m_port = m_server->listen(QHostAddress::LocalHost, 0);
    if (m_port == 0)
        throw std::runtime_error("loopback server could not listen");
    return m_port;
}

QUrl LoopbackHttpServer::baseUrl() const {
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port));
}

void LoopbackHttpServer::setHandler(Handler handler) {
    m_server->handler = std::move(handler);
}

const QList<LoopbackHttpServer::Request>& LoopbackHttpServer::requests() const {
    return m_server->requests;
}

void LoopbackHttpServer::clearRequests() {
    m_server->requests.clear();
}

quint16 LoopbackHttpServer::unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which the probe reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
