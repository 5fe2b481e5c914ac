#pragma once

#include "ui/design/Colors.h"

#include <QColor>
#include <QMetaType>

#include <functional>
#include <optional>

class QAbstractButton;
class QPainter;

// The shared button chrome of the settings and dashboard views: padding 16 x 8, a fill and foreground by style,
// corner radius 8 and the button text font. Its height follows the label.
struct ButtonStyleModifier {
    enum class ButtonStyleType { primary, secondary, destructive, plain };
    ButtonStyleType style;

    static QColor backgroundColor(ButtonStyleType style);
    static QColor foregroundColor(ButtonStyleType style);
    QAbstractButton* body(QAbstractButton* content) const;
};

// The filled styles: white label on a rounded fill 32 high, darker by 0.04 while pressed, dimmed while disabled.
// They do not read `hoverBrightness`.
struct PrimaryFilledButtonStyle {
    QColor fill;
    // Replaces `fill` when set.
    std::optional<LinearGradient> gradient = std::nullopt;
    qreal cornerRadius = 8;
    qreal hoverBrightness = 0.06;
};

// As the primary style with a plain fill and no hairline.
struct ClearedButtonStyle {
    QColor fill;
    qreal cornerRadius = 8;
    qreal hoverBrightness = 0.06;
};

// As the primary style with a plain fill.
struct CustomFilledButtonStyle {
    QColor fill;
    qreal cornerRadius = 8;
    qreal hoverBrightness = 0.06;
};

// As CustomFilledButtonStyle with 6 instead of 16 on each side.
struct FilledBtnStyle {
    QColor fill;
    qreal cornerRadius = 8;
    qreal hoverBrightness = 0.06;
};

// Applies a style to the button (a QPushButton or QToolButton) and returns it. A styled button shows the focus ring
// while it has the focus; Tab reaches it, a click does not focus it.
QAbstractButton* buttonStyle(QAbstractButton* button, ButtonStyleModifier::ButtonStyleType style);
QAbstractButton* buttonStyle(QAbstractButton* button, const PrimaryFilledButtonStyle& style);
QAbstractButton* buttonStyle(QAbstractButton* button, const ClearedButtonStyle& style);
QAbstractButton* buttonStyle(QAbstractButton* button, const CustomFilledButtonStyle& style);
QAbstractButton* buttonStyle(QAbstractButton* button, const FilledBtnStyle& style);

// What a style draws, resolved: the painting shared by the styles and by controls drawn like buttons.
struct ButtonLook {
    LinearGradient fill;
    QColor foreground;
    bool hairline = false;
    qreal cornerRadius = 8;
    qreal horizontalPadding = 16;
    qreal verticalPadding = 8;
    // 0: the height follows the label.
    qreal fixedHeight = 0;
    bool darkensWhenPressed = false;
    // The brightness shift of a pressed filled button.
    static constexpr qreal pressedBrightness = -0.04;
    // The opacity of a disabled button, everything drawn together, so that it never reads as one that responds.
    static constexpr qreal disabledOpacity = 0.4;
    static constexpr qreal filledHeight = 32;

    static ButtonLook of(const ButtonStyleModifier& modifier);
    static ButtonLook of(const PrimaryFilledButtonStyle& style);
    static ButtonLook of(const ClearedButtonStyle& style);
    static ButtonLook of(const CustomFilledButtonStyle& style);
    static ButtonLook of(const FilledBtnStyle& style);

    // The outer size for a label of `labelSize`.
    QSize sizeForLabel(const QSize& labelSize) const;
    // Paints fill, label (through `paintLabel`, given the padded label area) and hairline, clipped to the
    // rounded rectangle, darkened as a whole when `pressed` and the look darkens, dimmed as a whole when not
    // `enabled`.
    void paint(QPainter& painter, const QRectF& rect, bool pressed, bool enabled,
               const std::function<void(QPainter&, const QRectF&)>& paintLabel) const;
    // As above, for a button that responds.
    void paint(QPainter& painter, const QRectF& rect, bool pressed,
               const std::function<void(QPainter&, const QRectF&)>& paintLabel) const {
        paint(painter, rect, pressed, true, paintLabel);
    }
};

Q_DECLARE_METATYPE(ButtonLook)
