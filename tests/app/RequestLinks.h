#pragma once

#include "platform/RequestToken.h"

#include <QString>
#include <QUrl>

// Links as the file-manager entries' helper makes them: the path percent-encoded, then once more; with the request
// token only that helper can read (made here when missing), or without it, as anyone else could send one.
namespace RequestLinks {

inline QString withoutToken(const QString& word, const QString& path) {
    return QStringLiteral("cobaltwren://") + word + QStringLiteral("?path=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(QUrl::toPercentEncoding(path))));
}

inline QString withToken(const QString& word, const QString& path) {
    RequestToken::ensure();
    return withoutToken(word, path) + QStringLiteral("&token=") + QString::fromLatin1(*RequestToken::read());
}

} // namespace RequestLinks
