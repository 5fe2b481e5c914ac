#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// The desktop around the application: the file manager, the browser and the clipboard. The default talks to the
// file manager over D-Bus (org.freedesktop.FileManager1) and opens URLs through the desktop; tests install a double.
class DesktopServices {
public:
    virtual ~DesktopServices();

    // Shows the file manager with the item at `path` selected; opens its parent folder when that is not possible.
    virtual void revealItem(const QString& path) = 0;
    // Shows the folder at `path` in the file manager, with nothing selected.
    virtual void openFolder(const QString& path) = 0;
    virtual void openUrl(const QUrl& url) = 0;

    // Replaces the clipboard's content with `text` as plain text.
    static void copyToClipboard(const QString& text);

    static DesktopServices& shared();
    static void setShared(std::shared_ptr<DesktopServices> services);
};

class FreedesktopServices : public DesktopServices {
public:
    void revealItem(const QString& path) override;
    void openFolder(const QString& path) override;
    void openUrl(const QUrl& url) override;
};
