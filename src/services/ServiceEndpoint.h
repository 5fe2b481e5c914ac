#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Where a web client of ours sends its requests, and how long it waits for an answer. The shipped clients talk
// https only, with certificate checks on; a test may let plain http reach its own server on 127.0.0.1.
struct ServiceEndpoint {
    QString address;
    std::chrono::milliseconds timeout{60000};
    bool allowLoopbackHttp = false;

    // The address as a URL when it may be used: an absolute https URL with a host, or (when allowed) an http URL
    // on 127.0.0.1. Anything else gives nullopt, and nothing is sent.
    std::optional<QUrl> acceptedUrl() const;
};

class QNetworkAccessManager;
class QNetworkRequest;

// What came back: `status` 0 when the answer was not an HTTP response.
struct WebReply {
    int status = 0;
    QByteArray body;
};

// Sends one request (GET without a body, else `method` with `body`) and waits for the answer without blocking the
// GUI thread, at most `timeout`. A failure of the transport (refused, unreachable, certificate, time-out) is thrown as
// a PlatformError with the network's own description; any HTTP status comes back as a reply.
QCoro::Task<WebReply> sendWebRequest(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
                                     QByteArray body, std::chrono::milliseconds timeout);
