/*
 * Draws a round icon button and runs the given callback on a click. The press and release handlers
 * set m_isPressed and then pass the event to QAbstractButton, which decides whether it was a
 * click. Painting reads that flag through labelScale().
 */
#include "ui/dashboard/ActionButton.h"

#include "ui/design/Colors.h"
#include "ui/design/Icons.h"

#include <QMouseEvent>
#include <QPainter>

ActionButton::ActionButton(const QString& icon, const QColor& color, const QString& helpText,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_color(color) {
    setFixedSize(44, 44);
    setToolTip(helpText);
    setAccessibleName(helpText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The connection owns the callback; an empty one is skipped, because calling an empty
    // std::function throws.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void ActionButton::setIcon(const QString& icon, const QString& helpText) {
    m_icon = icon;
    setToolTip(helpText);
    setAccessibleName(helpText);
    update();
}

void ActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // With the origin at the centre, scaling shrinks the drawing towards its middle, not towards
    // the top left corner.
    painter.translate(centre);
    painter.scale(labelScale(), labelScale());
    const QRectF ring(-16, -16, 32, 32);
    painter.setPen(QPen(withOpacity(m_color, isEnabled() ? 0.3 : 0.12), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring.adjusted(0.5, 0.5, -0.5, -0.5));
    Icons::paint(painter, QRectF(-8, -8, 16, 16), m_icon, isEnabled() ? m_color : withOpacity(m_color, 0.4));
}

// The centre is (22, 22), so the corner (0, 0) gives 484 + 484 = 968, above 484, and misses.
bool ActionButton::hitButton(const QPoint& pos) const {
    const QPointF offset = QPointF(pos) - QRectF(rect()).center();
    return offset.x() * offset.x() + offset.y() * offset.y() <= 22.0 * 22.0;
}

void ActionButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && hitButton(event->position().toPoint())) {
        m_isPressed = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

// There is no hit test here, so a release outside the circle still ends the pressed look.
void ActionButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_isPressed) {
        m_isPressed = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}
