#pragma once

#include "platform/DesktopServices.h"

#include <QStringList>
#include <QUrl>

// Stands in for the file manager and the browser, which build machines do not have: records each request.
class FakeDesktopServices : public DesktopServices {
public:
    QStringList revealed;
    QStringList openedFolders;
    QList<QUrl> openedUrls;

    void revealItem(const QString& path) override { revealed << path; }
    void openFolder(const QString& path) override { openedFolders << path; }
    void openUrl(const QUrl& url) override { openedUrls << url; }

    static std::shared_ptr<FakeDesktopServices> install() {
        auto fake = std::make_shared<FakeDesktopServices>();
        DesktopServices::setShared(fake);
        return fake;
    }
};
