#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>

// An HTTP server on 127.0.0.1 that sees a request as the socket does, for what QHttpServer cannot show: the raw
// head, a body that ends short, and an answer sent right after the head while the body is left unread (as the Drive
// upload service answers a refused token). One exchange per connection.
class RawHttpServer {
public:
    struct Exchange {
        QByteArray head; // request line and headers, without the blank line
        QByteArray body; // what came of the body
        qint64 announced = -1;
        bool complete() const { return announced >= 0 && body.size() == announced; }
        QByteArray header(const QByteArray& name) const {
            for (const QByteArray& line : head.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }
    };
    // The answer to one connection, and whether it goes out as soon as the head has come (the body then unread), or
    // once `afterBody` bytes of the body have come; `close` ends the connection right after it.
    struct Answer {
        QByteArray bytes;
        bool afterHead = false;
        qint64 afterBody = -1;
        bool close = false;
    };

    // `answer` is asked once per connection, with its number (0, 1, ...).
    explicit RawHttpServer(std::function<Answer(int connection)> answer)
        : m_answer(std::move(answer)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    // Every connection's exchange so far, in the order they came.
    QList<Exchange> exchanges() const {
        QList<Exchange> all;
        for (const auto& exchange : m_exchanges)
            all << *exchange;
        return all;
    }

    static QByteArray reply(int status, const QByteArray& extraHeaders = {}) {
        return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n" + extraHeaders +
               "Content-Length: 0\r\nConnection: close\r\n\r\n";
    }

private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            const Answer answer = m_answer(m_connections++);
            auto exchange = std::make_shared<Exchange>();
            m_exchanges << exchange;
            // A small buffer: a body left unread stays in the network, as with a server that does not take it.
            socket->setReadBufferSize(64 << 10);
            auto buffer = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer, exchange, buffer, answered] {
                if (*answered && answer.afterHead)
                    return; // the body is not read
                *buffer += socket->readAll();
                if (exchange->announced < 0) {
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    exchange->head = buffer->left(end);
                    buffer->remove(0, end + 4);
                    exchange->announced = exchange->header("Content-Length").toLongLong();
                    if (answer.afterHead) {
                        *answered = true;
                        send(socket, answer);
                        return;
                    }
                }
                if (*answered)
                    return;
                const qint64 wanted = answer.afterBody >= 0 ? answer.afterBody : exchange->announced;
                exchange->body += buffer->left(wanted - exchange->body.size());
                buffer->clear();
                if (exchange->body.size() >= wanted) {
                    *answered = true;
                    send(socket, answer);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    static void send(QTcpSocket* socket, const Answer& answer) {
        socket->write(answer.bytes);
        if (answer.close) {
            socket->flush();
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    std::function<Answer(int)> m_answer;
    int m_connections = 0;
    QList<std::shared_ptr<Exchange>> m_exchanges;
};
