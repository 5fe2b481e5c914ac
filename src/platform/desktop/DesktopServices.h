#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <memory>

// The desktop around the application: the file manager, the browser, the clipboard and the notification bubbles.
// The default talks to the file manager (org.freedesktop.FileManager1) and the notification server
// (org.freedesktop.Notifications) over D-Bus and opens URLs through the desktop; tests install a double.
class DesktopServices {
public:
    virtual ~DesktopServices();

    // Shows the file manager with the item at `path` selected; opens its parent folder when that is not possible.
    virtual void revealItem(const QString& path) = 0;
    // Shows the folder at `path` in the file manager, with nothing selected.
    virtual void openFolder(const QString& path) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    // Opens `url` in the browser without the address showing on any command line, which every local user can read:
    // the browser is handed a page that only this user can read, which leads on to the address. The page is removed
    // when the last copy of the returned hold goes. Throws PlatformError when the page cannot be written.
    virtual std::shared_ptr<void> openPrivateUrl(const QUrl& url) = 0;
    // Shows `text` in a desktop notification that needs no answer; nothing happens without a notification server.
    virtual void notify(const QString& text) = 0;

    // Replaces the clipboard's content with `text` as plain text.
    static void copyToClipboard(const QString& text);

    static DesktopServices& shared();
    static void setShared(std::shared_ptr<DesktopServices> services);
};

class FreedesktopServices : public DesktopServices {
public:
    // Notifications go over `bus` (the session bus unless a test gives its own).
    explicit FreedesktopServices(QDBusConnection bus = QDBusConnection::sessionBus());

    void revealItem(const QString& path) override;
    void openFolder(const QString& path) override;
    void openUrl(const QUrl& url) override;
    // The page goes to the desktop portal (OpenURI.OpenFile, by descriptor) where one answers, else to xdg-open by
    // its path.
    std::shared_ptr<void> openPrivateUrl(const QUrl& url) override;
    void notify(const QString& text) override;

private:
    QDBusConnection m_bus;
};
