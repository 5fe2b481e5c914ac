#include "platform/HttpUpload.h"

#include "platform/AppError.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace HttpUpload {

namespace {

// What the socket may hold unsent before the producer waits: enough to keep the connection busy while the next
// piece is made.
constexpr qint64 sendAhead = 1 << 20;
constexpr qint64 maximumReplyHead = 64 << 10;

[[noreturn]] void failTransport(const QAbstractSocket& socket) {
    throw PlatformError(socket.errorString());
}

[[noreturn]] void failReply() {
    throw PlatformError(QStringLiteral("The server's reply could not be read"));
}

bool isHeaderSafe(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// The status of the first final reply in `buffer` ("HTTP/1.x NNN ..."), skipping interim 1xx replies; absent while
// its head is incomplete.
std::optional<int> finalStatus(QByteArray& buffer) {
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer.size() > maximumReplyHead)
                failReply();
            return std::nullopt;
        }
        const QByteArray statusLine = buffer.left(buffer.indexOf("\r\n"));
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ')
            failReply();
        bool ok = false;
        const int status = statusLine.mid(9, 3).toInt(&ok);
        if (!ok || status < 100 || status > 999 || (statusLine.size() > 12 && statusLine[12] != ' '))
            failReply();
        if (status >= 200)
            return status;
        buffer.remove(0, end + 4);
    }
}

// Reads until the final reply's head has come.
int readStatus(QTcpSocket& socket, int timeout) {
    QByteArray buffer;
    for (;;) {
        buffer += socket.readAll();
        if (const auto status = finalStatus(buffer))
            return *status;
        if (!socket.waitForReadyRead(timeout)) {
            buffer += socket.readAll();
            if (const auto status = finalStatus(buffer))
                return *status;
            if (!buffer.isEmpty())
                failReply();
            failTransport(socket);
        }
    }
}

// A reply the server sent before it stopped taking the request, if its head is all there.
std::optional<int> earlyStatus(QTcpSocket& socket) {
    QByteArray buffer = socket.readAll();
    try {
        return finalStatus(buffer);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

// Thrown out of the body when the connection fails, so that the body stops; not seen by callers.
struct ConnectionFailed {};

} // namespace

int post(const Request& request, const Body& body) {
    const QUrl& url = request.url;
    const bool tls = url.scheme() == QLatin1String("https");
    if (!tls && url.scheme() != QLatin1String("http"))
        throw PlatformError(QStringLiteral("Unsupported URL scheme \"%1\"").arg(url.scheme()));
    for (const auto& [name, value] : request.headers) {
        // A value from the network (a token) must not add lines to the request.
        if (!isHeaderSafe(name) || !isHeaderSafe(value) || name.isEmpty() || name.contains(':'))
            throw PlatformError(QStringLiteral("The request holds a header that cannot be sent"));
    }
    const int timeout = int(std::clamp<qint64>(request.timeout.count(), 1, std::numeric_limits<int>::max()));

    std::unique_ptr<QTcpSocket> socket;
    if (tls) {
        auto ssl = std::make_unique<QSslSocket>();
        ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
        if (!ssl->waitForEncrypted(timeout))
            failTransport(*ssl);
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        // Unbuffered: pieces go straight to the kernel, the socket buffers only what it could not take at once.
        socket->connectToHost(url.host(), quint16(url.port(80)), QIODevice::ReadWrite | QIODevice::Unbuffered);
        if (!socket->waitForConnected(timeout))
            failTransport(*socket);
    }

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: " +
                      url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const auto& [name, value] : request.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(request.contentLength) + "\r\nConnection: close\r\n\r\n";

    // Over TLS the socket moves what it encrypted to a buffer of its own, which counts as well: else a slow network
    // would let the whole body pile up in memory.
    auto* ssl = tls ? static_cast<QSslSocket*>(socket.get()) : nullptr;
    const auto unsent = [&] { return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0); };
    const auto send = [&](const char* data, qint64 size) {
        while (size > 0) {
            const qint64 n = socket->write(data, size);
            if (n < 0)
                throw ConnectionFailed{};
            data += n;
            size -= n;
            while (unsent() > sendAhead) {
                if (!socket->waitForBytesWritten(timeout))
                    throw ConnectionFailed{};
            }
        }
    };

    qint64 sent = 0;
    try {
        send(head.constData(), head.size());
        body([&](const char* data, qint64 size) {
            if (size < 0 || size > request.contentLength - sent)
                throw PlatformError(QStringLiteral("The content to upload changed while it was sent"));
            sent += size;
            send(data, size);
        });
        if (sent != request.contentLength)
            throw PlatformError(QStringLiteral("The content to upload changed while it was sent"));
        while (unsent() > 0) {
            if (!socket->waitForBytesWritten(timeout))
                throw ConnectionFailed{};
        }
    } catch (const ConnectionFailed&) {
        if (const auto status = earlyStatus(*socket))
            return *status;
        failTransport(*socket);
    } catch (...) {
        // The server sees the connection end short of the announced length and keeps nothing.
        socket->abort();
        throw;
    }
    const int status = readStatus(*socket, timeout);
    socket->abort();
    return status;
}

} // namespace HttpUpload
