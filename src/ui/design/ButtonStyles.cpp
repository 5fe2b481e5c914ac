/*
 * Turns the button styles into one common description, a ButtonLook, and draws it through a single
 * shared proxy style. A buttonStyle() overload builds the look with ButtonLook::of(), and
 * applyLook() stores it on the button as a property and installs ButtonLookStyle. When Qt later
 * measures or paints the button, that style reads the look back and calls sizeForLabel() or
 * paint(). Styling a button again replaces its look, and buttons without one fall through to the
 * base style.
 */
#include "ui/design/ButtonStyles.h"

#include "ui/design/FocusRing.h"
#include "ui/design/Typography.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QToolButton>

#include <cmath>

namespace {

const char* const kLookProperty = "cobaltwrenButtonLook";

// A one-colour gradient, so that paint() has a single kind of fill to deal with.
LinearGradient solid(const QColor& color) {
    return LinearGradient::evenlySpaced({color}, UnitPoint::top, UnitPoint::bottom);
}

// The common base of the filled styles, which differ in fill, corner, hairline and side padding.
// While the fixed height is above zero it decides both the size and the label's place, and the
// vertical padding has no effect.
ButtonLook filledLook(const QColor& fill, qreal cornerRadius, bool hairline, qreal horizontalPadding) {
    ButtonLook look;
    look.fill = solid(fill);
    look.foreground = StandardColors::white();
    look.hairline = hairline;
    look.cornerRadius = cornerRadius;
    look.horizontalPadding = horizontalPadding;
    look.verticalPadding = 8;
    look.fixedHeight = ButtonLook::filledHeight;
    look.darkensWhenPressed = true;
    return look;
}

// Shifts every colour component of the premultiplied image by `amount`, leaving opacity alone.
void shiftBrightness(QImage& image, qreal amount) {
    for (int y = 0; y < image.height(); ++y) {
        // Reading a row as QRgb needs a 32-bit format, which the layer made in paint() has.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            // Premultiplied components run from 0 to alpha, so the shift is scaled by alpha too.
            // With an amount of -0.1 and alpha 200 the delta is -20: a component of 150 becomes
            // 130, and one of 10 stops at 0. Going above alpha would make the pixel invalid, hence
            // the upper bound.
            const int delta = int(std::lround(amount * alpha));
            const auto shift = [&](int c) { return std::clamp(c + delta, 0, alpha); };
            line[x] = qRgba(shift(qRed(pixel)), shift(qGreen(pixel)), shift(qBlue(pixel)), alpha);
        }
    }
}

// Centres icon, gap and text as one group and shortens the text to the room the icon leaves. In an
// area 100 wide, a 16 wide icon and the gap of 4 leave 80; text 50 wide makes a group of 70, which
// starts at 15, with the text at 35.
void paintLabel(QPainter& painter, const QRectF& area, const QString& text, const QIcon& icon, const QSize& iconSize,
                const QColor& color, bool iconOnly) {
    const QFontMetricsF metrics(painter.font());
    const bool hasIcon = !icon.isNull();
    const bool hasText = !iconOnly && !text.isEmpty();
    const qreal gap = hasIcon && hasText ? 4 : 0;
    const qreal iconWidth = hasIcon ? iconSize.width() : 0;
    const qreal available = std::max<qreal>(0, area.width() - iconWidth - gap);
    // Widths are fractional, so the extra half keeps a label that just fits from being elided over
    // a rounding difference.
    const QString shown =
        hasText ? metrics.elidedText(text, Qt::ElideRight, available + 0.5, Qt::TextShowMnemonic) : QString();
    // Measured with the same mnemonic flag as it is drawn with; otherwise an "&" that marks a
    // shortcut would count towards the width and push the label off centre.
    const qreal textWidth = hasText ? std::min(available, metrics.size(Qt::TextShowMnemonic, shown).width()) : 0;
    qreal x = area.center().x() - (iconWidth + gap + textWidth) / 2;
    if (hasIcon) {
        const QRectF iconRect(x, area.center().y() - iconSize.height() / 2.0, iconSize.width(), iconSize.height());
        icon.paint(&painter, iconRect.toAlignedRect());
        x += iconWidth + gap;
    }
    if (hasText) {
        painter.setPen(color);
        painter.drawText(QRectF(x, area.top(), textWidth + 1, area.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, shown);
    }
}

// Draws push and tool buttons that carry a look; every other widget is left to the base style. One instance
// serves the whole application: the look travels with each button as a property.
class ButtonLookStyle : public QProxyStyle {
public:
    // setStyle() does not take ownership, so the application object is made the owner and must
    // exist before the first call. The QPointer turns null when the style is deleted with it, and
    // a later call would then make a new one.
    static ButtonLookStyle* instance() {
        static QPointer<ButtonLookStyle> style;
        if (!style) {
            style = new ButtonLookStyle;
            style->setParent(QCoreApplication::instance());
        }
        return style;
    }

    // A button that was never styled has an invalid variant here, which does not convert, so the
    // callers leave it to the base style.
    static std::optional<ButtonLook> lookOf(const QWidget* widget) {
        if (!widget)
            return std::nullopt;
        const QVariant value = widget->property(kLookProperty);
        if (!value.canConvert<ButtonLook>())
            return std::nullopt;
        return value.value<ButtonLook>();
    }

    // CE_PushButton stands for the whole button, so the base style adds no bevel, label or focus
    // frame of its own to a button with a look.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto look = lookOf(widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButton || !look || !button) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const bool pressed = button->state & State_Sunken;
        const bool enabled = button->state & State_Enabled;
        look->paint(*painter, QRectF(button->rect), pressed, enabled, [&](QPainter& p, const QRectF& area) {
            paintLabel(p, area, button->text, button->icon, button->iconSize, look->foreground, false);
        });
        // Drawn straight on the widget after the layer, so neither the press nor the disabled fade
        // changes the ring.
        if (button->state & State_HasFocus)
            FocusRing::paint(*painter, QRectF(button->rect), look->cornerRadius);
    }

    // Tool buttons are drawn as a complex control, hence a second path to the same paint().
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto look = lookOf(widget);
        const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
        if (control != CC_ToolButton || !look || !tool) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const bool pressed = tool->state & State_Sunken;
        const bool enabled = tool->state & State_Enabled;
        // Just icon-only and text-only are told apart; any other arrangement is drawn with the
        // icon in front of the text, since paintLabel() lays out a single row.
        const bool iconOnly = tool->toolButtonStyle == Qt::ToolButtonIconOnly;
        const QIcon icon = tool->toolButtonStyle == Qt::ToolButtonTextOnly ? QIcon() : tool->icon;
        look->paint(*painter, QRectF(tool->rect), pressed, enabled, [&](QPainter& p, const QRectF& area) {
            paintLabel(p, area, tool->text, icon, tool->iconSize, look->foreground, iconOnly);
        });
        if (tool->state & State_HasFocus)
            FocusRing::paint(*painter, QRectF(tool->rect), look->cornerRadius);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override {
        // The look's padding replaces the base style's margins rather than adding to them, so that
        // the measured size matches what paint() insets.
        const auto look = lookOf(widget);
        if (look && (type == CT_PushButton || type == CT_ToolButton))
            return look->sizeForLabel(contentsSize);
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    }

private:
    ButtonLookStyle() = default;
};

QAbstractButton* applyLook(QAbstractButton* button, const ButtonLook& look) {
    // Stored before the style is installed, so that the first measuring through the new style
    // already finds the look.
    button->setProperty(kLookProperty, QVariant::fromValue(look));
    // Tab reaches the button, a click does not take the focus: the ring marks where the keyboard is, and a typed
    // field keeps its focus when a button beside it is clicked.
    if (button->focusPolicy() == Qt::StrongFocus)
        button->setFocusPolicy(Qt::TabFocus);
    // setFixedHeight() sets both the minimum and the maximum. A look without a fixed height
    // therefore resets both, or a button restyled from a filled look would stay locked at the old
    // height.
    if (look.fixedHeight > 0) {
        button->setFixedHeight(int(std::lround(look.fixedHeight)));
    } else {
        button->setMinimumHeight(0);
        button->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // Installing a style polishes the button again, so this is skipped when the shared one is
    // already in place.
    if (button->style() != ButtonLookStyle::instance())
        button->setStyle(ButtonLookStyle::instance());
    // A changed property alone makes Qt neither measure nor repaint, so both are asked for, which
    // matters when a button is restyled.
    button->updateGeometry();
    button->update();
    return button;
}

} // namespace

// The switch has no default, which lets a compiler warn about a new enumerator; the last return is
// reached just for a value outside the enum.
QColor ButtonStyleModifier::backgroundColor(ButtonStyleType style) {
    switch (style) {
    case ButtonStyleType::primary:
        return Colors::accent();
    case ButtonStyleType::secondary:
        return Colors::backgroundSecondary();
    case ButtonStyleType::destructive:
        return Colors::error();
    case ButtonStyleType::plain:
        return StandardColors::clear();
    }
    return StandardColors::clear();
}

// Goes in pairs with backgroundColor(): plain has a clear fill, so its accent colour moves to the
// label.
QColor ButtonStyleModifier::foregroundColor(ButtonStyleType style) {
    switch (style) {
    case ButtonStyleType::primary:
    case ButtonStyleType::destructive:
        return StandardColors::white();
    case ButtonStyleType::secondary:
        return Colors::text();
    case ButtonStyleType::plain:
        return Colors::accent();
    }
    return Colors::text();
}

// Sets the font as well, unlike the other overloads, which keep the one the caller chose.
QAbstractButton* ButtonStyleModifier::body(QAbstractButton* content) const {
    content->setFont(Typography::buttonText());
    return applyLook(content, ButtonLook::of(*this));
}

QAbstractButton* buttonStyle(QAbstractButton* button, ButtonStyleModifier::ButtonStyleType style) {
    return ButtonStyleModifier{style}.body(button);
}

QAbstractButton* buttonStyle(QAbstractButton* button, const PrimaryFilledButtonStyle& style) {
    return applyLook(button, ButtonLook::of(style));
}

QAbstractButton* buttonStyle(QAbstractButton* button, const ClearedButtonStyle& style) {
    return applyLook(button, ButtonLook::of(style));
}

QAbstractButton* buttonStyle(QAbstractButton* button, const CustomFilledButtonStyle& style) {
    return applyLook(button, ButtonLook::of(style));
}

QAbstractButton* buttonStyle(QAbstractButton* button, const FilledBtnStyle& style) {
    return applyLook(button, ButtonLook::of(style));
}

// Does not start from filledLook(): padding, height and press behaviour stay at ButtonLook's
// defaults.
ButtonLook ButtonLook::of(const ButtonStyleModifier& modifier) {
    ButtonLook look;
    look.fill = solid(ButtonStyleModifier::backgroundColor(modifier.style));
    look.foreground = ButtonStyleModifier::foregroundColor(modifier.style);
    look.cornerRadius = 8;
    return look;
}

ButtonLook ButtonLook::of(const PrimaryFilledButtonStyle& style) {
    // The solid fill is a fallback, replaced when the style brings a gradient.
    ButtonLook look = filledLook(style.fill, style.cornerRadius, true, 16);
    if (style.gradient)
        look.fill = *style.gradient;
    return look;
}

ButtonLook ButtonLook::of(const ClearedButtonStyle& style) {
    return filledLook(style.fill, style.cornerRadius, false, 16);
}

ButtonLook ButtonLook::of(const CustomFilledButtonStyle& style) {
    return filledLook(style.fill, style.cornerRadius, true, 16);
}

ButtonLook ButtonLook::of(const FilledBtnStyle& style) {
    // The narrow padding is for tight places: a label 40 wide makes a button of 52, where 16 a
    // side would make it 72.
    return filledLook(style.fill, style.cornerRadius, true, 6);
}

// A label 50 by 17 with padding 16 and a fixed height of 32 gives 82 by 32. Without a fixed
// height, vertical padding of 8 would make it 33 high. Rounding the padding up keeps the label
// from losing a fraction of its room.
QSize ButtonLook::sizeForLabel(const QSize& labelSize) const {
    const int width = labelSize.width() + int(std::ceil(2 * horizontalPadding));
    const int height =
        fixedHeight > 0 ? int(std::lround(fixedHeight)) : labelSize.height() + int(std::ceil(2 * verticalPadding));
    return QSize(width, height);
}

void ButtonLook::paint(QPainter& painter, const QRectF& rect, bool pressed, bool enabled,
                       const std::function<void(QPainter&, const QRectF&)>& paintLabel) const {
    // An empty rect would give a null image, which a painter cannot draw on.
    if (rect.isEmpty())
        return;
    // Everything is drawn into a layer first so that the press darkens fill, label and hairline together.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Sized in device pixels so that text stays sharp on dense screens: 100 by 32 at ratio 2 makes
    // 200 by 64 pixels. Setting the ratio on the image lets the drawing below keep using logical
    // units.
    QImage layer((rect.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // This painter ends with the block, before the layer's pixels are changed and the layer is
        // drawn.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // A new painter starts with the default font, and paintLabel() both measures and draws
        // with the painter's.
        p.setFont(painter.font());
        const QRectF shape(QPointF(0, 0), rect.size());
        QPainterPath outline;
        outline.addRoundedRect(shape, cornerRadius, cornerRadius);
        p.setClipPath(outline);
        p.fillPath(outline, QBrush(fill.resolved(shape)));
        const QRectF labelArea =
            shape.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
        // A label taller than the fixed height keeps its centre in the bar.
        const QRectF centred(labelArea.left(), shape.top(), labelArea.width(), shape.height());
        paintLabel(p, fixedHeight > 0 ? centred : labelArea);
        if (hairline) {
            // The line is centred on the outline and the clip cuts off its outer half, so about
            // half a unit remains inside the edge.
            p.setPen(QPen(withOpacity(StandardColors::white(), 0.12), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(outline);
        }
    }
    // Done before the fade, on the finished layer; a disabled button does not react to a press.
    if (pressed && darkensWhenPressed && enabled)
        shiftBrightness(layer, pressedBrightness);
    // Multiplied in rather than set, so an opacity the caller already had still counts. It is put
    // back at the end because the focus ring is drawn next with the same painter.
    const qreal opacity = painter.opacity();
    if (!enabled)
        painter.setOpacity(opacity * disabledOpacity);
    painter.drawImage(rect.topLeft(), layer);
    painter.setOpacity(opacity);
}
