#include "platform/Popover.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The gap between the anchor and the popover, and the margin kept from the screen's edges.
constexpr int kGap = 4;
// How long after closing a click on the tray icon counts as the click that closed it.
constexpr qint64 kCloseClickWindowMs = 300;
} // namespace

Popover::Popover(QSize contentSize, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_contentSize(contentSize) {
    setObjectName(QStringLiteral("popover"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(contentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void Popover::setContentWidget(QWidget* content) {
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

QPoint Popover::placement(const QRect& anchor, const QPoint& cursor, const QSize& size, const QRect& screen) {
    const QRect area = anchor.isEmpty() ? QRect(cursor, QSize(1, 1)) : anchor;
    int x = area.center().x() - size.width() / 2;
    int y = area.bottom() + 1 + kGap;
    // A panel at the bottom of the screen: open upwards.
    if (y + size.height() > screen.bottom() + 1 && area.top() - kGap - size.height() >= screen.top())
        y = area.top() - kGap - size.height();
    x = std::clamp(x, screen.left() + kGap, std::max(screen.left() + kGap, screen.right() + 1 - kGap - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void Popover::showRelativeTo(const QRect& anchor) {
    const QPoint cursor = QCursor::pos();
    const QPoint reference = anchor.isEmpty() ? cursor : anchor.center();
    QScreen* screen = QGuiApplication::screenAt(reference);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
    move(placement(anchor, cursor, size(), available));
    show();
    raise();
    activateWindow();
}

bool Popover::closedJustNow() const {
    return m_sinceClose.isValid() && m_sinceClose.elapsed() < kCloseClickWindowMs;
}

void Popover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_lastGeometry = geometry();
    emit didShow();
}

void Popover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_sinceClose.start();
    emit didClose();
}

void Popover::paintEvent(QPaintEvent*) {
    // Transparent corners around the content, which paints its own rounded surface.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(rect(), Qt::transparent);
}
