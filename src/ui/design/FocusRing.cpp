#include "ui/design/FocusRing.h"

#include "ui/design/Colors.h"

#include <QPainter>

#include <algorithm>

namespace FocusRing {

void paint(QPainter& painter, const QRectF& bounds, qreal cornerRadius) {
    if (bounds.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = lineWidth / 2;
    const qreal radius = std::max<qreal>(0, cornerRadius - inset);
    painter.setPen(QPen(Colors::focusIndicator(), lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

} // namespace FocusRing
