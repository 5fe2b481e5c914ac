#pragma once

#include "ui/design/Colors.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

// A tile of the dashboard's statistics row: an icon, a large value and a caption on a dark rounded panel. It only shows
// what it is given. With a tap (`onTap`) it is a button: a click anywhere on the tile (the gear included) calls it, Tab
// reaches it, and it lifts a little under the pointer (scale 1.02, deeper shadow, 0.15 s). Without one it is a figure
// with its caption: no keyboard stop, no lift. It paints everything itself and reads to assistive technologies as one
// element, "Title: value": a button when it has a tap, else static text. The widget keeps a margin around the panel
// for the shadow and the lift. On a short window the tile is compact: the icon beside the value and the title, so it
// keeps its title where a whole tile would be cut.
class DashboardStatCard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY isHoveredChanged)

public:
    using Action = std::function<void()>;

    static constexpr int minimumCardWidth = 180;
    static constexpr int minimumCardHeight = 100;
    // Room around the panel for its shadow and its hover scale.
    static constexpr int shadowMargin = 8;

    DashboardStatCard(const QString& title, const QString& value, const QString& icon, const QColor& iconColor,
                      std::optional<LinearGradient> gradient, std::optional<QString> tooltip, bool showSettingsIcon,
                      Action onTap, Action onSettingsTap, QWidget* parent = nullptr);

    static DashboardStatCard* protectedItems(qint64 count, Action onTap = {});
    static DashboardStatCard* currentlyUnlocked(qint64 count, Action onTap = {});
    static DashboardStatCard* touchIDProtected(qint64 count, Action onTap = {});
    static DashboardStatCard* passwordProtected(qint64 count, Action onTap = {});
    static DashboardStatCard* autoLock(const QString& timeRemaining, Action onTap = {}, Action onSettingsTap = {});

    QString title() const { return m_title; }
    QString value() const { return m_value; }
    // The dashboard's redraw hands a tile its new value; `spokenValue`, when given, is what a reader says for it.
    void setValue(const QString& value, const QString& spokenValue = {});
    QString icon() const { return m_icon; }
    QColor iconColor() const { return m_iconColor; }
    bool showSettingsIcon() const { return m_showSettingsIcon; }
    bool hasTap() const { return bool(m_onTap); }
    // A click anywhere on the tile: `onTap`, when set.
    void tap();
    bool isCompact() const { return m_compact; }
    void setCompact(bool compact);
    // The widget's height, shadow margin included, whole or compact.
    static int heightFor(bool compact);
    bool isHovered() const { return m_isHovered; }
    // 0 at rest, 1 fully lifted; follows the hover state over 0.15 s.
    qreal hoverProgress() const { return m_hoverProgress; }
    // The panel inside the widget's margin, before the hover scale.
    QRect cardRect() const;
    // Where the gear sits (empty without one).
    QRectF gearRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void isHoveredChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovered(bool hovered);
    void updateAccessibleName();
    QSize cardSizeHint() const;

    QString m_title;
    QString m_value;
    QString m_spokenValue;
    QString m_icon;
    QColor m_iconColor;
    std::optional<LinearGradient> m_gradient;
    std::optional<QString> m_tooltip;
    bool m_showSettingsIcon;
    bool m_compact = false;
    Action m_onTap;
    Action m_onSettingsTap;
    bool m_isHovered = false;
    bool m_pressed = false;
    qreal m_hoverProgress = 0;
    QVariantAnimation* m_hoverAnimation;
};
