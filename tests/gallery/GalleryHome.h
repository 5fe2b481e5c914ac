#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A throw-away home for a gallery run: HOME and the XDG folders point into it before anything reads them, so the
// gallery never touches the user's own items, settings or keychain.
class GalleryHome {
public:
    GalleryHome() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString path = m_home.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower();
            QDir().mkpath(path);
            qputenv(name, QFile::encodeName(name == QByteArray("HOME") ? m_home.path() : path));
        }
    }

private:
    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/cobaltwren-gallery-XXXXXX")};
};
