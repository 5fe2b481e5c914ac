/*
 * Draws the bar by hand as two overlapping pills, the track and the fill.
 */
#include "ui/design/RoundedProgressBar.h"

#include <QPainter>

#include <algorithm>

RoundedProgressBar::RoundedProgressBar(const QColor& track, const QColor& fill, QWidget* parent)
    : QProgressBar(parent)
    , m_track(track)
    , m_fill(fill) {
    setRange(0, 1000);
    setTextVisible(false);
}

void RoundedProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_track);
    painter.drawRoundedRect(track, radius, radius);
    // An empty range counts as 0 instead of dividing by zero. After reset() the value lies below
    // the minimum, so the fraction is negative and no fill is drawn.
    const qreal fraction = maximum() > minimum() ? qreal(value() - minimum()) / (maximum() - minimum()) : 0;
    if (fraction > 0) {
        painter.setBrush(m_fill);
        // At 200 by 6, value 10 of 1000 gives 2, raised to 6.
        painter.drawRoundedRect(
            QRectF(track.topLeft(), QSizeF(std::max(track.width() * fraction, track.height()), track.height())), radius,
            radius);
    }
}
