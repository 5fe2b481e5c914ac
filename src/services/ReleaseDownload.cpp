/*
 * Vets a release address and opens it. open() parses the same trimmed text in the same strict mode
 * as isOpenable(), so the URL handed over is the one that passed the check; keep the two parses
 * alike.
 */
#include "services/ReleaseDownload.h"

#include "platform/desktop/DesktopServices.h"

#include <QUrl>

namespace ReleaseDownload {

bool isOpenable(const QString& downloadURL) {
    const QUrl url(downloadURL.trimmed(), QUrl::StrictMode);
    return url.isValid() && !url.isRelative() &&
           url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

bool open(const QString& downloadURL) {
    if (!isOpenable(downloadURL))
        return false;
    DesktopServices::shared().openUrl(QUrl(downloadURL.trimmed(), QUrl::StrictMode));
    return true;
}

} // namespace ReleaseDownload
