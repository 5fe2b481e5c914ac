#pragma once

#include "app/OstrevelApp.h"

#include <QFile>
#include <QString>
#include <QUrl>

// Requests as they reach the application: links as the earlier file-manager helper made them (the path
// percent-encoded, then once more), which any program or web page can send; and the requests that the entries'
// helper hands over privately, the user's own menu action.
namespace RequestLinks {

inline QString withoutToken(const QString& word, const QString& path) {
    return QStringLiteral("cobaltwren://") + word + QStringLiteral("?path=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(QUrl::toPercentEncoding(path))));
}

// The request of the file-manager entries for `path`, handed to `app` as the single instance hands it over; from
// the file manager named (none: an entry of an earlier version, which does not say).
inline void fromOwnEntries(OstrevelApp& app, const QString& word, const QString& path,
                           const QString& fileManager = QString()) {
    app.handleFileManagerRequest({word, QFile::encodeName(path), fileManager, QString()});
}

} // namespace RequestLinks
