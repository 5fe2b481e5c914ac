/*
 * Accepts clients on a loopback port and serves them from socket signals, so the event loop of its
 * thread must run for bytes to move. Each client first fills a buffer until a blank line ends the
 * request head; after that a second socket to the named target is opened and the two are copied to
 * each other.
 */
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

// A small HTTP proxy on 127.0.0.1 that knows only CONNECT: it records each request line, opens the tunnel and
// relays the bytes both ways, as a corporate proxy does for https.
class ConnectProxy {
public:
    ConnectProxy() {
        // No port is given, so the system picks a free one and address() reports it.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    // "http://127.0.0.1:<port>", as https_proxy takes it.
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // The first line of every request that came, in order ("CONNECT 127.0.0.1:4433 HTTP/1.1").
    QByteArrayList requestLines;

private:
    void accept() {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            auto head = std::make_shared<QByteArray>();
            // The mutable lambda keeps its own copy, which lasts between calls: null while the
            // head is being read, set once the tunnel is requested.
            QPointer<QTcpSocket> upstream;
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, head, upstream]() mutable {
                if (upstream) {
                    upstream->write(client->readAll());
                    return;
                }
                *head += client->readAll();
                // The head may arrive in several pieces, so wait for the blank line.
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray line = head->left(head->indexOf("\r\n"));
                requestLines << line;
                const QByteArrayList words = line.split(' ');
                if (words.value(0) != "CONNECT") {
                    client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                    client->disconnectFromHost();
                    return;
                }
                const QUrl target(QStringLiteral("//") + QString::fromLatin1(words.value(1)));
                upstream = new QTcpSocket(client);
                // Bytes after the four of the blank line already belong to the tunnel.
                const QByteArray early = head->mid(end + 4);
                QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    if (!early.isEmpty())
                        upstream->write(early);
                });
                QObject::connect(upstream, &QTcpSocket::readyRead, client,
                                 [client, upstream] { client->write(upstream->readAll()); });
                QObject::connect(upstream, &QTcpSocket::disconnected, client,
                                 [client] { client->disconnectFromHost(); });
                QObject::connect(client, &QTcpSocket::disconnected, upstream,
                                 [upstream] { upstream->disconnectFromHost(); });
                upstream->connectToHost(target.host(), quint16(target.port()));
            });
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    }

    // Declared last, so destroyed first: its client sockets go while requestLines still exists.
    QTcpServer m_server;
};
