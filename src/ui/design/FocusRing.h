#pragma once

#include <QRectF>

class QPainter;

// The one visible mark of the keyboard focus, drawn by every focusable control of the dark views: a ring in
// `Colors::focusIndicator` just inside the control's bounds, following its rounded outline.
namespace FocusRing {

inline constexpr qreal lineWidth = 2;

// Paints the ring inside `bounds` (the control's outline with corner radius `cornerRadius`).
void paint(QPainter& painter, const QRectF& bounds, qreal cornerRadius);

} // namespace FocusRing
