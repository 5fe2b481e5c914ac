/*
 * Draws the focus ring, either straight into a control's own painter or through an overlay laid
 * above the control. The overlay watches its target's events and copies geometry, visibility and
 * focus from it in follow(), then draws with the same paint() function.
 */
#include "ui/design/FocusRing.h"

#include "ui/design/Colors.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

class RingOverlay : public QWidget {
public:
    RingOverlay(QWidget* target, qreal cornerRadius)
        : QWidget(target->parentWidget())
        , m_target(target)
        , m_cornerRadius(cornerRadius) {
        setObjectName(QStringLiteral("focusRingOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        target->installEventFilter(this);
        // Catches a target that is already shown and focused, for which no event would come.
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_target) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            // A restacked target could cover the ring, so the overlay raises itself again. That
            // raise sends its event to the overlay and not to the target, so it does not loop.
            case QEvent::ZOrderChange:
                follow();
                break;
            default:
                break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        FocusRing::paint(painter, QRectF(rect()), m_cornerRadius);
    }

private:
    void follow() {
        if (!m_target)
            return;
        // Both widgets share a parent, so the target's geometry fits the overlay unchanged.
        setGeometry(m_target->geometry());
        setVisible(m_target->isVisible() && m_target->hasFocus());
        raise();
    }

    QPointer<QWidget> m_target;
    qreal m_cornerRadius;
};

} // namespace

namespace FocusRing {

void paint(QPainter& painter, const QRectF& bounds, qreal cornerRadius) {
    if (bounds.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so moving the path in by half of the width 2 keeps the ring
    // wholly inside the bounds. The radius shrinks alike: 8 becomes 7, and the ring's outer edge
    // still has 8.
    const qreal inset = lineWidth / 2;
    const qreal radius = std::max<qreal>(0, cornerRadius - inset);
    painter.setPen(QPen(Colors::focusIndicator(), lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

// A target without a parent gets no ring, as the overlay must be its sibling. The parent owns the
// overlay.
QWidget* attach(QWidget* target, qreal cornerRadius) {
    if (!target || !target->parentWidget())
        return nullptr;
    return new RingOverlay(target, cornerRadius);
}

} // namespace FocusRing
