/*
 * Turns the shared look into widgets and running animations. Tokens are function-local statics
 * handed out by reference: applyShadow() makes a graphics effect from a shadow token, and
 * AnimationToken::applyTo() gives a Qt animation its duration and easing curve. Cards and modals
 * both start as a RoundedSurface from wrap(), which is then filled, rounded and styled.
 * RoundedSurface keeps its look in fields that the setters store and paintEvent() reads, so a
 * change shows at the next repaint.
 */
#include "ui/design/DesignSystem.h"

#include "ui/design/Colors.h"
#include "ui/design/FocusRing.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace DesignSystem {

namespace Shadow {
// Built on the first call and then kept, so the colour is read once and a later change of
// Colors::modalShadow() would not reach it. The numbers are radius, x and y: this shadow falls 2
// straight down.
const ShadowToken& small() {
    static const ShadowToken token{Colors::modalShadow(), 4, 0, 2};
    return token;
}
const ShadowToken& medium() {
    static const ShadowToken token{Colors::modalShadow(), 8, 0, 4};
    return token;
}
const ShadowToken& large() {
    static const ShadowToken token{Colors::modalShadow(), 16, 0, 8};
    return token;
}
const ShadowToken& modal() {
    static const ShadowToken token{Colors::modalShadow(), 24, 0, 8};
    return token;
}
} // namespace Shadow

namespace {

constexpr qreal kPi = 3.14159265358979323846;

// The one spring of the system: response 0.5 s, damping fraction 0.8. QEasingCurve takes a plain function.
constexpr qreal kSpringResponse = 0.5;
constexpr qreal kSpringDamping = 0.8;

qreal springSettleTime(qreal response, qreal damping) {
    const qreal omega = 2 * kPi / response;
    return std::log(1000.0) / (damping * omega);
}

// Position of a damped spring released at rest from 0 towards 1, with progress 0 to 1 spread over
// the settle time. The formula needs a damping below 1, since at 1 omegaD is 0 and divides the
// sine term. The curve peaks at about 1.015 near progress 0.61, so an animated value briefly
// passes its end value.
qreal springProgress(qreal progress) {
    // Just before the end the formula still gives about 1.0007; pinning it to 1 makes the last
    // value exact.
    if (progress >= 1)
        return 1;
    const qreal omega = 2 * kPi / kSpringResponse;
    const qreal zeta = kSpringDamping;
    const qreal omegaD = omega * std::sqrt(1 - zeta * zeta);
    const qreal t = progress * springSettleTime(kSpringResponse, kSpringDamping);
    // The factor of the sine cancels the slope of the envelope at t = 0, so the motion starts
    // without a jump in speed.
    return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
}

} // namespace

int AnimationToken::durationMs() const {
    const qreal seconds = kind == Kind::spring ? springSettleTime(response, dampingFraction) : duration;
    // Rounded to whole milliseconds: the spring's 0.6871 s becomes 687.
    return int(std::lround(seconds * 1000));
}

QEasingCurve AnimationToken::easingCurve() const {
    if (kind == Kind::easeInOut) {
        // The standard ease-in-out timing curve, control points (0.42, 0) and (0.58, 1).
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return curve;
    }
    // The custom function receives nothing but the progress, so its shape comes from the spring
    // constants above and not from the fields of this token. Animation::spring() is built from the
    // same constants, which keeps its duration and shape in step.
    QEasingCurve curve;
    curve.setCustomType(&springProgress);
    return curve;
}

void AnimationToken::applyTo(QVariantAnimation* animation) const {
    animation->setDuration(durationMs());
    animation->setEasingCurve(easingCurve());
}

namespace Animation {
const AnimationToken& quick() {
    static const AnimationToken token{AnimationToken::Kind::easeInOut, 0.2, 0, 0, 0};
    return token;
}
const AnimationToken& standard() {
    static const AnimationToken token{AnimationToken::Kind::easeInOut, 0.3, 0, 0, 0};
    return token;
}
const AnimationToken& slow() {
    static const AnimationToken token{AnimationToken::Kind::easeInOut, 0.5, 0, 0, 0};
    return token;
}
const AnimationToken& spring() {
    static const AnimationToken token{AnimationToken::Kind::spring, 0, kSpringResponse, kSpringDamping, 0};
    return token;
}
} // namespace Animation

} // namespace DesignSystem

QWidget* applyShadow(QWidget* view, const DesignSystem::ShadowToken& shadow) {
    auto* effect = new QGraphicsDropShadowEffect(view);
    effect->setColor(shadow.color);
    effect->setBlurRadius(2 * shadow.radius);
    effect->setOffset(shadow.x, shadow.y);
    // The view takes ownership and holds one effect at a time, so a second call replaces the
    // earlier shadow or any other effect.
    view->setGraphicsEffect(effect);
    return view;
}

RoundedSurface::RoundedSurface(QWidget* parent)
    : QWidget(parent) {
    // Qt then leaves the background unfilled, and the corners outside the rounded shape show what
    // lies behind.
    setAttribute(Qt::WA_NoSystemBackground);
}

void RoundedSurface::setFill(const QColor& fill) {
    m_fill = fill;
    update();
}

void RoundedSurface::setCornerRadius(qreal radius) {
    m_cornerRadius = radius;
    update();
}

void RoundedSurface::setStroke(const QColor& color, qreal width) {
    m_strokeColor = color;
    m_strokeWidth = width;
    update();
}

// Null ends the watching. The filter leaves the former field first, as one surface follows one
// field; the QPointer turns null if the field is deleted.
void RoundedSurface::showFocusRingOf(QWidget* field) {
    if (m_focusField)
        m_focusField->removeEventFilter(this);
    m_focusField = field;
    if (m_focusField)
        m_focusField->installEventFilter(this);
    update();
}

bool RoundedSurface::showsFocusRing() const {
    return m_focusField && m_focusField->hasFocus();
}

bool RoundedSurface::eventFilter(QObject* watched, QEvent* event) {
    // Schedules a repaint without storing the state: paintEvent() asks showsFocusRing() for the
    // focus as it is by then.
    if (watched == m_focusField && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

// Fill, outline and ring are drawn in this order, so the ring stays on top. The shape is the whole
// widget, so the outer half of the outline is clipped: a card's 0.5 leaves 0.25 inside.
void RoundedSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(shape, m_cornerRadius, m_cornerRadius);
    if (m_strokeWidth > 0) {
        painter.setPen(QPen(m_strokeColor, m_strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(shape, m_cornerRadius, m_cornerRadius);
    }
    if (showsFocusRing())
        FocusRing::paint(painter, shape, m_cornerRadius);
}

namespace {

// The surface has no parent yet, so the caller must place or delete it. Adding the content to the
// layout makes it a child of the surface; null content gives an empty surface.
RoundedSurface* wrap(QWidget* content) {
    auto* surface = new RoundedSurface;
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    return surface;
}

} // namespace

RoundedSurface* CardModifier::body(QWidget* content) const {
    RoundedSurface* card = wrap(content);
    card->setObjectName(QStringLiteral("card"));
    card->setFill(Colors::backgroundSecondary());
    card->setCornerRadius(cornerRadius);
    card->setStroke(withOpacity(Colors::border(), 0.3), 0.5);
    if (shadow)
        applyShadow(card, DesignSystem::Shadow::medium());
    return card;
}

QWidget* SectionModifier::body(const QList<QWidget*>& content) const {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("section"));
    auto* layout = new QVBoxLayout(section);
    const int inset = int(std::lround(padding));
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(int(std::lround(spacing)));
    // The alignment keeps a widget at its preferred width instead of stretching it across the
    // section.
    for (QWidget* widget : content)
        layout->addWidget(widget, 0, Qt::AlignLeft);
    return section;
}

RoundedSurface* cardStyle(QWidget* content, qreal cornerRadius, bool shadow) {
    return CardModifier{cornerRadius, shadow}.body(content);
}

QWidget* sectionStyle(const QList<QWidget*>& content, qreal spacing, qreal padding) {
    return SectionModifier{spacing, padding}.body(content);
}

RoundedSurface* modalContainer(QWidget* content) {
    RoundedSurface* modal = wrap(content);
    // The height limit wins over taller content, which is cut.
    modal->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    modal->setObjectName(QStringLiteral("modalContainer"));
    modal->setFill(Colors::modalBackground());
    modal->setCornerRadius(DesignSystem::CornerRadius::modal);
    applyShadow(modal, DesignSystem::Shadow::modal());
    modal->setFixedWidth(int(DesignSystem::Layout::modalWidth));
    modal->setMaximumHeight(int(DesignSystem::Layout::modalMaxHeight));
    return modal;
}

namespace {

// No start value is set, so the animation begins at the property's current value. With
// DeleteWhenStopped the returned pointer dangles once the animation ends; a caller that keeps it
// needs a QPointer.
QPropertyAnimation* animate(QObject* target, const QByteArray& property, const QVariant& value,
                            const DesignSystem::AnimationToken& token) {
    auto* animation = new QPropertyAnimation(target, property, target);
    token.applyTo(animation);
    animation->setEndValue(value);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

} // namespace

QPropertyAnimation* standardAnimation(QObject* target, const QByteArray& property, const QVariant& value) {
    return animate(target, property, value, DesignSystem::Animation::standard());
}

QPropertyAnimation* springAnimation(QObject* target, const QByteArray& property, const QVariant& value) {
    return animate(target, property, value, DesignSystem::Animation::spring());
}
