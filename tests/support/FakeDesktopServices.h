#pragma once

#include "platform/desktop/DesktopServices.h"

#include <QStringList>
#include <QUrl>

// Stands in for the file manager, the browser and the notification server, which build machines do not have:
// records each request.
class FakeDesktopServices : public DesktopServices {
public:
    QStringList revealed;
    QStringList openedFolders;
    QList<QUrl> openedUrls;
    QStringList notifications;

    void revealItem(const QString& path) override { revealed << path; }
    void openFolder(const QString& path) override { openedFolders << path; }
    void openUrl(const QUrl& url) override { openedUrls << url; }
    std::shared_ptr<void> openPrivateUrl(const QUrl& url) override {
        openedUrls << url;
        return nullptr;
    }
    void notify(const QString& text) override { notifications << text; }

    static std::shared_ptr<FakeDesktopServices> install() {
        auto fake = std::make_shared<FakeDesktopServices>();
        DesktopServices::setShared(fake);
        return fake;
    }
};
