#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>

// One HTTP/1.1 POST whose body is produced while it is sent, over a connection of its own (TLS for https, checked
// against the system's certificate authorities and the host name). Blocking: call it off the GUI thread.
//
// The network access manager reads a streamed upload in 16 KiB pieces with a round trip between two threads for
// each, which caps an upload far below what the disk and the cipher give; here the body goes to the socket in the
// producer's own large pieces, and nothing is staged on disk or held in memory beyond the socket's send buffer.
namespace HttpUpload {

// Hands body bytes to the connection, in order.
using Write = std::function<void(const char* data, qint64 size)>;
// Writes the whole body, exactly Request::contentLength bytes, through `write`.
using Body = std::function<void(const Write& write)>;

struct Request {
    QUrl url; // http or https
    // Sent as given, after Host; Content-Length and "Connection: close" are added.
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 contentLength = 0;
    // How long the connection may make no progress (connecting, sending or waiting for the reply).
    std::chrono::milliseconds timeout{60000};
};

// Sends the request and returns the status of the server's final reply (its body is not read).
// A body that throws, or that writes more or fewer bytes than announced, drops the connection before the request is
// complete, so the server never takes a partial body for a whole one; its exception passes on unchanged (a wrong
// length: PlatformError). Transport failures and a reply that is not HTTP: PlatformError with the socket's text.
// A server that answers before taking the whole body has its answer returned.
int post(const Request& request, const Body& body);

} // namespace HttpUpload
