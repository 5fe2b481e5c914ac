#pragma once

#include "services/LaunchAtLoginSettingsObserver.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class EnhancedLaunchAtLoginErrorHandler;
class LaunchAtLoginManager;
class QHBoxLayout;
class QLabel;
class QTimer;
class QVBoxLayout;

// What a status line or badge shows: its text, its symbol name and its colour.
struct LaunchAtLoginStatusLook {
    QString text;
    QString icon;
    QColor color;
    bool operator==(const LaunchAtLoginStatusLook&) const = default;
};

namespace LaunchAtLoginViews {
// The desktop's standard colour of a synchronization status.
QColor standardColor(StandardColorName name);
// The symbol as a pixmap; a name the bundled set lacks falls back to a close one ("gear" -> "gearshape.fill").
QPixmap symbol(const QString& name, qreal size, const QColor& color);
} // namespace LaunchAtLoginViews

// An indeterminate circular spinner, `diameter` across, in `tint`; turns only while shown.
class LaunchAtLoginSpinner : public QWidget {
    Q_OBJECT
public:
    // The desktop's regular circular spinner; the views draw it scaled down.
    static constexpr int regularDiameter = 20;
    static constexpr int scaledDiameter(qreal scale) { return int(regularDiameter * scale + 0.5); }

    LaunchAtLoginSpinner(int diameter, const QColor& tint, QWidget* parent = nullptr);
    void setTint(const QColor& tint);
    QColor tint() const { return m_tint; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    QColor m_tint;
    QTimer* m_timer;
    int m_angle = 0;
};

// The registration's status line; on request a detail block (synchronization state, last update), the error the
// handler holds with its suggestion and recovery actions, and the handler's success message.
class LaunchAtLoginStatusView : public QWidget {
    Q_OBJECT
public:
    LaunchAtLoginStatusView(LaunchAtLoginManager& manager, LaunchAtLoginSettingsObserver& observer,
                            EnhancedLaunchAtLoginErrorHandler& errorHandler, bool showDetailedStatus,
                            bool showRecoveryActions, QWidget* parent = nullptr);

    // The status line's rules, tested from the top: the handler's error, then the manager updating, then the
    // observer synchronizing (these two decide only the text), then the synchronization status.
    static LaunchAtLoginStatusLook statusLook(bool handlerHasError, bool isUpdating, bool isSyncing,
                                              SyncStatus syncStatus, bool isEnabled);
    LaunchAtLoginStatusLook currentLook() const;

private:
    void refresh();
    void rebuildActions();
    QWidget* makePanel(const QColor& color, QLayout* content);

    LaunchAtLoginManager& m_manager;
    LaunchAtLoginSettingsObserver& m_observer;
    EnhancedLaunchAtLoginErrorHandler& m_errorHandler;
    const bool m_showDetailedStatus;
    const bool m_showRecoveryActions;

    QLabel* m_statusIcon;
    LaunchAtLoginSpinner* m_statusSpinner;
    QLabel* m_statusText;
    QWidget* m_detail;
    QWidget* m_syncRow;
    QLabel* m_syncIcon;
    QLabel* m_syncText;
    QLabel* m_lastUpdated;
    QWidget* m_error;
    QLabel* m_errorDescription;
    QLabel* m_errorSuggestion;
    QWidget* m_actions;
    QHBoxLayout* m_actionsLayout;
    QWidget* m_success;
    QLabel* m_successText;

    // What the last redraw showed, so that a change of each is animated on its own.
    SyncStatus m_shownSyncStatus;
    std::optional<QString> m_shownError;
    std::optional<QString> m_shownSuccess;
};
