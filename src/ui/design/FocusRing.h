#pragma once

#include <QRectF>

class QPainter;
class QWidget;

// The one visible mark of the keyboard focus, drawn by every focusable control of the dark views: a ring in
// `Colors::focusIndicator` just inside the control's bounds, following its rounded outline.
namespace FocusRing {

inline constexpr qreal lineWidth = 2;

// Paints the ring inside `bounds` (the control's outline with corner radius `cornerRadius`).
void paint(QPainter& painter, const QRectF& bounds, qreal cornerRadius);

// Shows the ring over `target` while it has the keyboard focus, for a control whose own painting cannot (a scroll
// area, covered by its viewport): a sibling laid over it that takes no input. Returns that sibling.
QWidget* attach(QWidget* target, qreal cornerRadius);

} // namespace FocusRing
