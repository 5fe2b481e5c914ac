#include "platform/AppError.h"
#include "platform/Background.h"
#include "platform/HttpUpload.h"
#include "support/Await.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// A server on 127.0.0.1 that reads a request's head and body, then answers with the bytes given.
class ScriptedServer {
public:
    explicit ScriptedServer(QByteArray answer)
        : m_answer(std::move(answer)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            ++connections;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                received += socket->readAll();
                const qsizetype end = received.indexOf("\r\n\r\n");
                if (end < 0 || answered)
                    return;
                const QByteArray head = received.left(end).toLower();
                const qsizetype at = head.indexOf("content-length: ") + 16;
                const qint64 length = head.mid(at, head.indexOf("\r\n", at) - at).toLongLong();
                if (received.size() - end - 4 >= length) {
                    answered = true;
                    socket->write(m_answer);
                    socket->disconnectFromHost();
                }
            });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/up?x=1").arg(m_server.serverPort())); }

    int connections = 0;
    bool answered = false;
    QByteArray received;

private:
    QTcpServer m_server;
    QByteArray m_answer;
};

QString failureOf(const std::function<int()>& post, int* status = nullptr) {
    try {
        const int result = await(offThread(post));
        if (status)
            *status = result;
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

HttpUpload::Body bodyOf(const QByteArray& bytes) {
    return [bytes](const HttpUpload::Write& write) { write(bytes.constData(), bytes.size()); };
}

TEST(HttpUpload, TheRequestIsSentAsAnnouncedAndTheFinalStatusReturned) {
    struct Case {
        const char* name;
        QByteArray answer;
        int status;
        QString error;
    };
    const Case cases[] = {
        {"a final reply", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, ""},
        {"an interim reply first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n\r\n", 201, ""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 0, "The server's reply could not be read"},
        {"no answer before closing", "", 0, "The remote host closed the connection"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.answer);
        HttpUpload::Request request;
        request.url = server.url();
        request.headers = {{"Authorization", "Bearer t"}};
        request.contentLength = 5;
        int status = 0;
        EXPECT_EQ(failureOf([&] { return HttpUpload::post(request, bodyOf("hello")); }, &status), c.error) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        const QByteArray expected =
            "POST /up?x=1 HTTP/1.1\r\nHost: " + server.url().authority().toLatin1() +
            "\r\nAuthorization: Bearer t\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        EXPECT_EQ(server.received, expected) << c.name;
    }
}

// A header value comes from the network (a token): one that would add lines to the request is not sent at all.
TEST(HttpUpload, AHeaderThatWouldAddLinesIsRefusedBeforeConnecting) {
    ScriptedServer server("HTTP/1.1 200 OK\r\n\r\n");
    for (const QByteArray& value : {QByteArray("t\r\nX-Evil: 1"), QByteArray("t\nx"), QByteArray("t\0x", 3)}) {
        HttpUpload::Request request;
        request.url = server.url();
        request.headers = {{"Authorization", "Bearer " + value}};
        request.contentLength = 5;
        EXPECT_EQ(failureOf([&] { return HttpUpload::post(request, bodyOf("hello")); }),
                  "The request holds a header that cannot be sent");
    }
    EXPECT_EQ(server.connections, 0);
}

} // namespace
