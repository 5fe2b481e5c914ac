/*
 * Builds a rectangle outline with the chosen corners rounded and can clip a widget to it through
 * the widget's mask. cornerRadius looks among the widget's children for a CornerMask and gives it
 * the new shape, or creates one if there is none. That object watches the widget's events and sets
 * the mask anew at each resize.
 */
#include "ui/design/RoundedCorner.h"

#include <QEvent>
#include <QPolygonF>
#include <QRegion>
#include <QWidget>

QPainterPath RoundedCorner::path(const QRectF& rect) const {
    const auto radiusOf = [this](RectCornerFlag corner) { return corners.testFlag(corner) ? radius : 0.0; };
    const qreal topLeft = radiusOf(RectCornerFlag::topLeft);
    const qreal topRight = radiusOf(RectCornerFlag::topRight);
    const qreal bottomLeft = radiusOf(RectCornerFlag::bottomLeft);
    const qreal bottomRight = radiusOf(RectCornerFlag::bottomRight);

    // Qt's arcTo measures angles counter-clockwise (y up): a clockwise turn on screen is a negative sweep.
    QPainterPath path;
    path.moveTo(rect.left() + topLeft, rect.top());
    path.lineTo(rect.right() - topRight, rect.top());
    // For a rectangle 100 by 40 at the origin and radius 8, the top edge ends at x = 92; the arc's
    // box is 16 wide from x = 84, and the sweep from 90 to 0 degrees ends at (100, 8).
    if (topRight > 0)
        path.arcTo(QRectF(rect.right() - 2 * topRight, rect.top(), 2 * topRight, 2 * topRight), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - bottomRight);
    if (bottomRight > 0)
        path.arcTo(
            QRectF(rect.right() - 2 * bottomRight, rect.bottom() - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight),
            0, -90);
    path.lineTo(rect.left() + bottomLeft, rect.bottom());
    if (bottomLeft > 0)
        path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft), 270, -90);
    path.lineTo(rect.left(), rect.top() + topLeft);
    if (topLeft > 0)
        path.arcTo(QRectF(rect.left(), rect.top(), 2 * topLeft, 2 * topLeft), 180, -90);
    path.closeSubpath();
    path.setFillRule(Qt::WindingFill);
    return path;
}

namespace {

// Keeps the mask of the watched widget in step with its size.
class CornerMask : public QObject {
public:
    CornerMask(QWidget* view, RoundedCorner shape)
        : QObject(view)
        , m_shape(shape) {
        setObjectName(QStringLiteral("cornerMask"));
        view->installEventFilter(this);
        apply(view);
    }

    void setShape(RoundedCorner shape, QWidget* view) {
        m_shape = shape;
        apply(view);
    }

protected:
    // The widget already has its new size when Resize arrives. Returning false lets it handle the
    // event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            apply(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void apply(QWidget* view) {
        const QPolygonF outline = m_shape.path(QRectF(view->rect())).toFillPolygon();
        view->setMask(QRegion(outline.toPolygon(), Qt::WindingFill));
    }

    RoundedCorner m_shape;
};

} // namespace

QWidget* cornerRadius(QWidget* view, qreal radius, RectCorner corners) {
    for (QObject* child : view->children()) {
        // CornerMask has no Q_OBJECT macro, so qobject_cast cannot be used for it.
        if (auto* existing = dynamic_cast<CornerMask*>(child)) {
            existing->setShape({radius, corners}, view);
            return view;
        }
    }
    // Not leaked: the constructor makes the view its parent.
    new CornerMask(view, {radius, corners});
    return view;
}
