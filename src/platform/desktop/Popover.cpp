#include "platform/desktop/Popover.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {
// The gap between the anchor and the popover, and the margin kept from the screen's edges.
constexpr int kGap = 4;
// How long after closing a click on the tray icon counts as the click that closed it.
constexpr qint64 kCloseClickWindowMs = 300;
// By then the window manager has framed a window that was just shown.
constexpr int kFramedAfterMs = 150;

QScreen* screenAround(const QPoint& point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen ? screen : QGuiApplication::primaryScreen();
}

// `rect` moved (not resized) so that it lies inside `area` less the margin; its top-left corner inside when it is
// larger than the area.
QRect keptInside(QRect rect, const QRect& area) {
    const int x =
        std::clamp(rect.x(), area.left() + kGap, std::max(area.left() + kGap, area.right() + 1 - kGap - rect.width()));
    const int y =
        std::clamp(rect.y(), area.top() + kGap, std::max(area.top() + kGap, area.bottom() + 1 - kGap - rect.height()));
    rect.moveTo(x, y);
    return rect;
}
// The application as assistive technology sees it: Qt leaves popups out of its windows, so every popup that is open
// (the tray's popover, a row's context menu, a picker's list of options) is added to them; its controls and items are
// reachable like those of any other window.
class ApplicationWithPopovers : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(popovers().size()); }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QWidget*> open = popovers();
        index -= windows;
        return index < open.size() ? QAccessible::queryAccessibleInterface(open.at(index)) : nullptr;
    }

    // An open popover has the keys (it grabs them), though the window system's focus stays on the window under it:
    // a reader's focus is in the popover.
    QAccessibleInterface* focusChild() const override {
        for (QWidget* popover : popovers()) {
            if (QWidget* focused = popover->focusWidget())
                return QAccessible::queryAccessibleInterface(focused);
        }
        return QAccessibleApplication::focusChild();
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const int index = QAccessibleApplication::indexOfChild(child); index >= 0)
            return index;
        const int popover = child ? int(popovers().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
        return popover < 0 ? -1 : QAccessibleApplication::childCount() + popover;
    }

private:
    static QList<QWidget*> popovers() {
        QList<QWidget*> open;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && (qobject_cast<Popover*>(widget) || widget->windowType() == Qt::Popup))
                open << widget;
        }
        return open;
    }
};

QAccessibleInterface* applicationFactory(const QString& key, QObject* object) {
    if (object && object == qApp && key == QLatin1String(object->metaObject()->className()))
        return new ApplicationWithPopovers;
    // A popover is a window of the application, not a filler at its top.
    if (key == QLatin1String("Popover"))
        if (auto* popover = qobject_cast<Popover*>(object))
            return new QAccessibleWidget(popover, QAccessible::Window);
    return nullptr;
}

} // namespace

void Popover::exposePopupsToAccessibility() {
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    QAccessible::installFactory(&applicationFactory);
    // An application object asked about before now has Qt's own interface: it is made again through the factory.
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(qApp);
    if (current && !dynamic_cast<ApplicationWithPopovers*>(current))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

Popover::Popover(QSize maximumSize, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_maximumSize(maximumSize) {
    setObjectName(QStringLiteral("popover"));
    exposePopupsToAccessibility();
    setAccessibleName(QGuiApplication::applicationDisplayName());
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(maximumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The popover sizes itself (fitToContent), within its maximum.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // Transient: another window of the application taking the focus (the main window brought forward by About or
    // Preferences, a sheet, an error) ends it, as a click outside does.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &Popover::closeWhenAnotherWindowComesForward);
}

void Popover::setContentWidget(QWidget* content) {
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        layout()->addWidget(content);
    fitToContent();
}

QRect Popover::availableGeometry() const {
    const QPoint reference = m_anchor.isEmpty() ? (m_cursor.isNull() ? QCursor::pos() : m_cursor) : m_anchor.center();
    QScreen* screen = screenAround(reference);
    return screen ? screen->availableGeometry() : QRect();
}

void Popover::fitToContent() {
    const int width = m_maximumSize.width();
    int height = m_maximumSize.height();
    if (QLayout* box = layout(); box && m_content) {
        box->activate();
        height = box->hasHeightForWidth() ? box->totalHeightForWidth(width) : box->totalSizeHint().height();
    }
    // Never taller than the screen: the content scrolls instead.
    int most = m_maximumSize.height();
    const QRect screen = availableGeometry();
    if (!screen.isEmpty())
        most = std::min(most, screen.height() - 2 * kGap);
    height = std::clamp(height, 1, std::max(1, most));
    if (size() == QSize(width, height))
        return;
    setFixedSize(width, height);
    // Open, it grows and shrinks from the edge at its anchor.
    if (isVisible()) {
        move(placement(m_anchor, m_cursor, size(), screen));
        m_lastGeometry = geometry();
    }
}

bool Popover::event(QEvent* event) {
    // The content's layout has been activated by now: follow its new height.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitToContent();
    return handled;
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

QRect Popover::placementBeside(const QRect& popover, const QSize& size, const QRect& screen) {
    // A popover in the lower half of the screen hangs above a bottom panel: the window grows upwards from there.
    const bool fromBelow = popover.center().y() > screen.center().y();
    const int x = popover.left() + (popover.width() - size.width()) / 2;
    const int y = fromBelow ? popover.bottom() + 1 - size.height() : popover.top();
    return keptInside(QRect(QPoint(x, y), size), screen);
}

QRect Popover::placementForWindow(const QSize& size) const {
    if (m_lastGeometry.isValid()) {
        QScreen* screen = screenAround(m_lastGeometry.center());
        const QRect area = screen ? screen->availableGeometry() : m_lastGeometry;
        return placementBeside(m_lastGeometry, size, area);
    }
    QScreen* screen = screenAround(QCursor::pos());
    QRect place(QPoint(0, 0), size);
    if (screen) {
        place.moveCenter(screen->availableGeometry().center());
        place = keptInside(place, screen->availableGeometry());
    }
    return place;
}

void Popover::placeWindow(QWidget* window) const {
    if (!window)
        return;
    const QPoint placed = placementForWindow(window->size()).topLeft();
    window->move(placed);
    // The frame's size is known only once the window is on screen and decorated.
    QPointer<QWidget> target(window);
    QPointer<const Popover> self(this);
    QTimer::singleShot(kFramedAfterMs, window, [target, self, placed] {
        if (!target || !self || !target->isVisible() || target->pos() != placed)
            return; // gone, or already moved by the user
        const QRect frame = target->frameGeometry();
        if (frame.size() == target->size())
            return; // no frame
        const QPoint framed = self->placementForWindow(frame.size()).topLeft();
        if (framed != frame.topLeft())
            target->move(framed);
    });
}

void Popover::showRelativeTo(const QRect& anchor) {
    m_anchor = anchor;
    m_cursor = QCursor::pos();
    fitToContent();
    move(placement(anchor, m_cursor, size(), availableGeometry()));
    show();
    raise();
    activateWindow();
}

bool Popover::closedJustNow() const {
    return m_sinceClose.isValid() && m_sinceClose.elapsed() < kCloseClickWindowMs;
}

void Popover::closeWhenAnotherWindowComesForward(QWindow* focused) {
    if (!isVisible() || !focused || focused == windowHandle())
        return;
    // A menu or a tool tip of its own leaves it open, and so does the tray icon's own window.
    if (focused->type() == Qt::Popup || focused->type() == Qt::ToolTip ||
        focused->flags().testFlag(Qt::BypassWindowManagerHint))
        return;
    close();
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
