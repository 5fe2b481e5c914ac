#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>

#include <memory>
#include <optional>

class QSystemTrayIcon;

// The application's icon in the desktop's tray (StatusNotifierItem or XEmbed). Without a tray host the item
// exists but shows nowhere; the application stays reachable through its windows and a second launch.
class StatusItem : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    // Whether the desktop shows tray icons at all.
    static bool isHostAvailable();
    // Tests stand in for the desktop's answer (the offscreen platform has no tray); nullopt asks the desktop again.
    static void setHostAvailableForTesting(std::optional<bool> available);

    void setImage(const QIcon& image);
    QIcon image() const;
    // Puts the icon in the tray.
    void show();
    // Takes the icon out of the tray for good.
    void remove();
    bool isVisible() const;
    // Where the icon sits on screen; empty when the host does not tell (StatusNotifierItem hosts).
    QRect geometry() const;

signals:
    // A click on the icon (the primary button, or the context button: the item has no menu).
    void clicked();

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
