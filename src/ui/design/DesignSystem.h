#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QPropertyAnimation;
class QVariantAnimation;

// The non-colour tokens of the look: corner radii, shadows, animations and layout sizes.
namespace DesignSystem {

namespace CornerRadius {
inline constexpr qreal small = 4;
inline constexpr qreal medium = 8;
inline constexpr qreal large = 12;
inline constexpr qreal extraLarge = 16;
inline constexpr qreal modal = 18;
} // namespace CornerRadius

// A drop shadow: colour, blur radius and offset.
struct ShadowToken {
    QColor color;
    qreal radius;
    qreal x;
    qreal y;
};

namespace Shadow {
const ShadowToken& small();
const ShadowToken& medium();
const ShadowToken& large();
const ShadowToken& modal();
} // namespace Shadow

// An animation curve: ease-in-out over a duration, or a damped spring.
struct AnimationToken {
    enum class Kind { easeInOut, spring };
    Kind kind;
    qreal duration;        // seconds (ease-in-out)
    qreal response;        // seconds (spring: the period of the undamped oscillation)
    qreal dampingFraction; // spring
    qreal blendDuration;   // spring

    // Ease-in-out over `seconds`.
    static AnimationToken easeInOut(qreal seconds) { return {Kind::easeInOut, seconds, 0, 0, 0}; }

    // The time the curve runs: its duration, or until a spring has settled within 0.1 %.
    int durationMs() const;
    QEasingCurve easingCurve() const;
    void applyTo(QVariantAnimation* animation) const;
};

namespace Animation {
const AnimationToken& quick();
const AnimationToken& standard();
const AnimationToken& slow();
const AnimationToken& spring();
} // namespace Animation

namespace Layout {
inline constexpr qreal modalWidth = 600;
inline constexpr qreal modalMaxHeight = 700;
inline constexpr qreal sectionMaxWidth = 500;
inline constexpr qreal buttonHeight = 36;
inline constexpr qreal toggleSize = 24;
} // namespace Layout

} // namespace DesignSystem

// Gives the widget a drop shadow painted outside its bounds (the blur radius of the token is a
// Gaussian-like radius, drawn with twice that QGraphicsDropShadowEffect blur). Returns the widget.
QWidget* applyShadow(QWidget* view, const DesignSystem::ShadowToken& shadow);

// A widget that paints a rounded, filled (and optionally outlined) surface behind its content. The wrappers
// below are built from it; its content sits in its layout.
class RoundedSurface : public QWidget {
    Q_OBJECT
public:
    explicit RoundedSurface(QWidget* parent = nullptr);

    void setFill(const QColor& fill);
    QColor fill() const { return m_fill; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }
    // An outline of that colour and width, centred on the edge; width 0 draws none.
    void setStroke(const QColor& color, qreal width);
    // The surface is the visible box of `field` (a frameless text field inside it): it shows the focus ring while
    // the field has the focus.
    void showFocusRingOf(QWidget* field);
    bool showsFocusRing() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor m_fill;
    qreal m_cornerRadius = 0;
    QColor m_strokeColor;
    qreal m_strokeWidth = 0;
    QPointer<QWidget> m_focusField;
};

// A card: `backgroundSecondary` surface, rounded, a faint `border` outline and optionally the medium shadow.
struct CardModifier {
    qreal cornerRadius;
    bool shadow;

    // Wraps `content` (taking ownership) and returns the card.
    RoundedSurface* body(QWidget* content) const;
};

// The content stacked vertically, leading-aligned, with `spacing` between and `padding` around.
struct SectionModifier {
    qreal spacing;
    qreal padding;

    QWidget* body(const QList<QWidget*>& content) const;
};

RoundedSurface* cardStyle(QWidget* content, qreal cornerRadius, bool shadow);
QWidget* sectionStyle(const QList<QWidget*>& content, qreal spacing, qreal padding);
// The modal look: `modalBackground`, corner radius 18, the modal shadow, 600 wide and at most 700 high.
RoundedSurface* modalContainer(QWidget* content);

// Animates `property` of `target` to `value` with the standard (ease-in-out 0.3 s) or the spring curve.
// The animation belongs to the target and deletes itself when it ends.
QPropertyAnimation* standardAnimation(QObject* target, const QByteArray& property, const QVariant& value);
QPropertyAnimation* springAnimation(QObject* target, const QByteArray& property, const QVariant& value);

// `transform(view)` when `condition` holds, else `view` unchanged.
template <typename View, typename Transform>
auto conditionalModifier(View* view, bool condition, Transform transform) -> decltype(transform(view)) {
    if (condition)
        return transform(view);
    return view;
}
