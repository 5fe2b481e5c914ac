/*
 * Draws a faint ring with a brighter quarter arc that a timer turns; the show and hide events
 * start and stop that timer, so a hidden spinner causes no wakeups.
 */
#include "ui/dashboard/BusyIndicator.h"

#include "ui/design/Colors.h"

#include <QPainter>
#include <QTimer>

BusyIndicator::BusyIndicator(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this)) {
    setFixedSize(32, 32);
    setAccessibleName(QStringLiteral("Working"));
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 50 ms make one turn in 0.6 s.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn at 0.8 of the frame.
    const QRectF ring = QRectF(rect()).adjusted(8, 8, -8, -8);
    painter.setPen(QPen(withOpacity(Colors::textSecondary(), 0.25), 2));
    painter.drawEllipse(ring);
    painter.setPen(QPen(Colors::textSecondary(), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns it
    // clockwise.
    painter.drawArc(ring, -m_angle * 16, 90 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
}
