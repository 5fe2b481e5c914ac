#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// One HTTP/1.1 POST whose body is produced while it is sent, through libcurl: the proxy variables (https_proxy,
// http_proxy, no_proxy) apply as everywhere else on the system, TLS is checked against the system's certificate
// authorities and the host name, and a server that answers before it has taken the whole body is heard. Blocking:
// call it off the GUI thread.
//
// The network access manager reads a streamed upload in 16 KiB pieces with a round trip between two threads for
// each, which caps an upload far below what the disk and the cipher give; here the producer's own pieces go to
// libcurl on the calling thread, and nothing is staged on disk or held in memory beyond one piece and libcurl's
// upload buffer.
namespace HttpUpload {

// Hands body bytes to the connection, in order.
using Write = std::function<void(const char* data, qint64 size)>;
// Writes the whole body, exactly Request::contentLength bytes, through `write`.
using Body = std::function<void(const Write& write)>;

struct Request {
    QUrl url; // http or https
    // Sent as given; Host and Content-Length are added.
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 contentLength = 0;
    // How long the transfer may make no progress (connecting, sending or waiting for the reply).
    std::chrono::milliseconds timeout{60000};
    // How long the whole exchange may wait on the connection, the time the body takes to make its pieces left out:
    // a server that keeps it alive a byte at a time would otherwise hold it for ever. None: no limit.
    std::optional<std::chrono::milliseconds> deadline;
};

// Sends the request and returns the status of the server's final reply (its body is not kept). Redirects are not
// followed: a 3xx comes back as it is.
// A 2xx comes back only when the body was made whole and every byte of it was sent; a server that answers 2xx before
// that (then closes) fails with PlatformError saying how much was sent. A refusal (3xx and above) heard before the
// body ended comes back as it is, and the rest of the body is not made. A reply that ends after an interim 1xx or
// inside its head fails; so does the deadline.
// A body that throws, or that writes more or fewer bytes than announced, drops the connection before the request is
// complete, so the server never takes a partial body for a whole one; its exception passes on unchanged (a wrong
// length: PlatformError). Transport failures, and a reply that is not HTTP: PlatformError with libcurl's text.
int post(const Request& request, const Body& body);

// Tests only: the certificate authorities (PEM) trusted instead of the system's; nullopt goes back to the system's.
void setCertificateAuthoritiesForTesting(std::optional<QByteArray> pem);

} // namespace HttpUpload
