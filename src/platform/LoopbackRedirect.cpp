#include "platform/LoopbackRedirect.h"

#include <QFile>
#include <QTcpSocket>
#include <QUrl>

#include <cstring>
#include <unistd.h>

namespace {

// A browser's request head is a few hundred bytes; one that is not complete by then is not a browser's.
constexpr qsizetype maxHead = 16 * 1024;

QByteArray answer(const QByteArray& statusLine, const QByteArray& body) {
    return "HTTP/1.1 " + statusLine +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

bool sameText(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    char16_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= char16_t(a.at(i).unicode() ^ b.at(i).unicode());
    return difference == 0;
}

// An address as /proc/net/tcp writes it: the bytes of the address as the kernel holds them, each 32-bit word in
// hexadecimal in this machine's byte order.
std::optional<QHostAddress> procAddress(const QByteArray& hex) {
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    quint8 bytes[16];
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        quint32 ipv4 = 0;
        for (int i = 0; i < 4; ++i)
            ipv4 = (ipv4 << 8) | bytes[i];
        return QHostAddress(ipv4);
    }
    return QHostAddress(bytes);
}

// "ADDRESS:PORT" of /proc/net/tcp.
bool sameEnd(const QByteArray& field, const QHostAddress& address, quint16 port) {
    const qsizetype colon = field.indexOf(':');
    if (colon < 0)
        return false;
    bool ok = false;
    if (field.mid(colon + 1).toUInt(&ok, 16) != port || !ok)
        return false;
    const std::optional<QHostAddress> parsed = procAddress(field.left(colon));
    return parsed && parsed->isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace

LoopbackRedirect::LoopbackRedirect(QString state, QObject* parent)
    : QObject(parent)
    , m_state(std::move(state)) {
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirect::accept);
}

bool LoopbackRedirect::listen() {
    return m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

QString LoopbackRedirect::redirectUri() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
}

std::optional<uid_t> LoopbackRedirect::connectionOwner(const QHostAddress& address, quint16 port,
                                                       const QHostAddress& remote, quint16 remotePort) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the column titles
        while (!file.atEnd()) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10 || !sameEnd(fields[1], address, port) || !sameEnd(fields[2], remote, remotePort))
                continue;
            bool uidOk = false;
            bool inodeOk = false;
            const uint uid = fields[7].toUInt(&uidOk);
            // An end no process holds any more (closing, or in TIME_WAIT) is listed with the uid 0 and no inode.
            if (!uidOk || fields[9].toULongLong(&inodeOk) == 0 || !inodeOk)
                return std::nullopt;
            return uid_t(uid);
        }
    }
    return std::nullopt;
}

void LoopbackRedirect::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Any local user can connect to a loopback port: only this user's browser may answer the sign-in.
        const std::optional<uid_t> owner =
            connectionOwner(socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
        if (!owner || *owner != ::geteuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void LoopbackRedirect::serve(QTcpSocket* socket) {
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
        *head += socket->read(maxHead + 1 - head->size());
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0 && head->size() <= maxHead)
            return;
        // Answered once: what follows on this connection is not read.
        disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);

        // "GET /?code=...&state=... HTTP/1.1"
        const QList<QByteArray> requestLine = head->left(head->indexOf("\r\n")).split(' ');
        bool isRedirect = false;
        QUrlQuery query;
        if (end >= 0 && requestLine.size() == 3 && requestLine[0] == "GET" && requestLine[1].startsWith('/')) {
            const QUrl target = QUrl::fromEncoded("http://127.0.0.1" + requestLine[1], QUrl::StrictMode);
            query = QUrlQuery(target.query(QUrl::FullyEncoded));
            isRedirect = target.isValid() && target.path() == QLatin1String("/") &&
                         sameText(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), m_state);
        }
        if (!isRedirect) {
            socket->write(answer("400 Bad Request", QByteArray()));
            socket->disconnectFromHost();
            return;
        }
        socket->write(answer("200 OK", "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Cobaltwren"
                                       "</title></head><body><p>Cobaltwren has the answer of the sign-in. You can "
                                       "close this page.</p></body></html>\n"));
        socket->disconnectFromHost();
        // The one redirect has come: nothing else is taken.
        m_server.close();
        emit received(query);
    });
}
