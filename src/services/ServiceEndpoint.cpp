/*
 * Decides whether an endpoint's address may be used and carries out a single web request. A caller
 * first asks acceptedUrl() for the URL, builds a request from it and then awaits sendWebRequest().
 * The outcome is either a WebReply or a thrown PlatformError.
 */
#include "services/ServiceEndpoint.h"

#include "platform/base/AppError.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

std::optional<QUrl> ServiceEndpoint::acceptedUrl() const {
    const QUrl url(address, QUrl::StrictMode);
    if (address.trimmed().isEmpty() || !url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    // Only the test's own server, never a name that could resolve elsewhere.
    if (allowLoopbackHttp && scheme == QLatin1String("http") && QHostAddress(url.host()) == QHostAddress::LocalHost)
        return url;
    return std::nullopt;
}

QCoro::Task<WebReply> sendWebRequest(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
                                     QByteArray body, std::chrono::milliseconds timeout) {
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    QNetworkReply* reply = method == "GET" ? network.get(request) : network.sendCustomRequest(request, method, body);
    // The reply can be destroyed while the coroutine is suspended, for instance along with its
    // network manager. The guard then turns null, whereas the raw pointer would dangle.
    QPointer<QNetworkReply> guard(reply);
    const bool finished = co_await qCoro(reply).waitForFinished(timeout);
    if (!guard)
        throw PlatformError(QStringLiteral("The request was cancelled."));
    // From here on each way out, thrown or returned, releases the reply. deleteLater() defers that
    // to the event loop, as Qt asks for replies.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (!finished) {
        reply->abort();
        throw PlatformError(QStringLiteral("The request timed out."));
    }
    // The status is looked at before error(), because Qt also reports an error for HTTP answers
    // such as 404, and those must come back as replies.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // No HTTP answer at all: the transport failed.
        if (reply->error() != QNetworkReply::NoError)
            throw PlatformError(reply->errorString(), ErrorKind::network);
        co_return WebReply{};
    }
    co_return WebReply{status.toInt(), reply->readAll()};
}
