#pragma once

#include <QFlags>
#include <QPainterPath>
#include <QRectF>

class QWidget;

// A set of rectangle corners. Only the four lowest bits mean anything.
enum class RectCornerFlag : int {
    topLeft = 1,
    topRight = 2,
    bottomLeft = 4,
    bottomRight = 8,
    allCorners = 15,
};
Q_DECLARE_FLAGS(RectCorner, RectCornerFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(RectCorner)

// A rectangle outline that rounds only the chosen corners. The radius is not limited to half the shorter side;
// callers pass at most that.
struct RoundedCorner {
    qreal radius = 0;
    RectCorner corners = RectCornerFlag::allCorners;

    // Clockwise from the top edge (y grows downwards); a corner that is not chosen, or radius 0, stays square.
    QPainterPath path(const QRectF& rect) const;
};

// Clips the widget to a RoundedCorner of its own rectangle (kept in step with its size) and returns it. The clip is
// the widget's mask, so its edge is not antialiased; painted surfaces should clip with RoundedCorner::path instead.
QWidget* cornerRadius(QWidget* view, qreal radius, RectCorner corners);
