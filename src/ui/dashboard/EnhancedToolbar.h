#pragma once

#include "ui/design/BodyFilledButtonStyle.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QShortcut;
class UpdateManager;

// The bar across the top of the main window: logo, name, version capsule, the "Update available" badge while the
// update checker knows of a newer release, the tagline, and the window's three commands. Each command calls the
// action it was given and changes nothing of its own; Ctrl+N and Ctrl+, are the first and the settings command's keys.
// A last button asks for About (aboutRequested): the window reaches it without a tray.
class EnhancedToolbar : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    using BodyFilledButtonStyle = ::BodyFilledButtonStyle;

    // `onBulkProtect` unset: no Bulk Protect button at all. `updateManager` null: the shared update checker (a test
    // hands in one of its own); the toolbar never starts a check.
    EnhancedToolbar(const QString& title, Action onProtectNewItem, Action onBulkProtect, Action onShowPreferences,
                    UpdateManager* updateManager = nullptr, QWidget* parent = nullptr);

    // The application's version, "1.0" when it has none.
    static QString appVersion();

    QAbstractButton* protectNewItemButton() const;
    // Null when the toolbar has no Bulk Protect.
    QAbstractButton* bulkProtectButton() const;
    QAbstractButton* preferencesButton() const;
    QAbstractButton* aboutButton() const;
    QAbstractButton* updateBadge() const;
    QShortcut* protectShortcut() const { return m_protectShortcut; }
    QShortcut* preferencesShortcut() const { return m_preferencesShortcut; }

    // The badge's click: opens the waiting release's download address (https only); nothing otherwise.
    void openUpdate();

signals:
    void aboutRequested();

private:
    void refreshUpdateBadge();

    Action m_onProtectNewItem;
    Action m_onBulkProtect;
    Action m_onShowPreferences;
    UpdateManager* m_updateManager;
    QPushButton* m_protectButton;
    QPushButton* m_bulkButton = nullptr;
    QPushButton* m_preferencesButton;
    QPushButton* m_aboutButton;
    QAbstractButton* m_updateBadge;
    QShortcut* m_protectShortcut;
    QShortcut* m_preferencesShortcut;
};
