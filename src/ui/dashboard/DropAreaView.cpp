#include "ui/dashboard/DropAreaView.h"

#include "ui/design/AccessibleRole.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The local paths a drag carries, in order, each once. Qt gives a folder's URL without a trailing separator only
// sometimes: the path is cleaned so the same item is always the same path.
QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    QSet<QString> seen;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        paths << path;
    }
    return paths;
}

// The drop area to a reader: its name and description carry its words. Scrolled out of its window's view (a short
// window gives the room to the list), it is not on the screen, and a reader passes over it as it does over anything
// hidden.
class DropAreaAccessible : public QAccessibleWidget {
public:
    explicit DropAreaAccessible(QWidget* area)
        : QAccessibleWidget(area, QAccessible::Client) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->isVisible() && widget()->visibleRegion().isEmpty())
            state.offscreen = true;
        return state;
    }
};

QAccessibleInterface* dropAreaFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("DropAreaView"))
        if (auto* area = qobject_cast<DropAreaView*>(object))
            return new DropAreaAccessible(area);
    return nullptr;
}

} // namespace

// The zone itself: a rounded panel with a dashed outline, 96 high (a compact band: the list needs the height).
class DropAreaView::Zone : public QWidget {
public:
    Zone() {
        setObjectName(QStringLiteral("dropZone"));
        setFixedHeight(zoneHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half the line so the whole stroke is inside the zone.
        const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath outline;
        outline.addRoundedRect(shape, 12, 12);
        painter.fillPath(outline, Colors::bgPanel());
        QPen pen(withOpacity(Colors::textSecondary(), 0.3), 2, Qt::CustomDashLine, Qt::FlatCap);
        // Dash lengths are in units of the line width: 8 drawn, 8 open.
        pen.setDashPattern({4, 4});
        painter.setPen(pen);
        painter.drawPath(outline);
    }
};

DropAreaView::DropAreaView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("dropArea"));
    static const bool accessible = [] {
        QAccessible::installFactory(&dropAreaFactory);
        return true;
    }();
    (void)accessible;
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Drop area"));
    setAccessibleDescription(QStringLiteral("Drop files or folders here to protect them"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 12, 24, 12);
    m_zone = new Zone;
    outer->addWidget(m_zone);

    auto* content = new QVBoxLayout(m_zone);
    content->setContentsMargins(24, 16, 24, 16);
    content->setSpacing(8);
    content->addStretch(1);
    m_symbol = new SymbolView(QStringLiteral("tray.and.arrow.down.fill"), 32, Colors::textSecondary());
    m_symbol->setObjectName(QStringLiteral("dropSymbol"));
    content->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_text = new QLabel(QStringLiteral("Drag & Drop files or folders here to protect"));
    m_text->setObjectName(QStringLiteral("dropText"));
    m_text->setFont(Typography::body());
    m_text->setAlignment(Qt::AlignHCenter);
    content->addWidget(m_text, 0, Qt::AlignHCenter);
    content->addStretch(1);
    // The area's own name and description say what these show: a reader does not read them a second time.
    AccessibleRole::hide(m_symbol);
    AccessibleRole::hide(m_text);

    setTargeted(false);
}

QColor DropAreaView::contentColor() const {
    return m_isTargeted ? palette().color(QPalette::Highlight) : Colors::textSecondary();
}

void DropAreaView::setTargeted(bool targeted) {
    m_isTargeted = targeted;
    const QColor color = contentColor();
    m_symbol->setSymbol(m_symbol->symbolName(), color);
    foregroundColor(m_text, color);
}

void DropAreaView::dragEnterEvent(QDragEnterEvent* event) {
    if (localPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void DropAreaView::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void DropAreaView::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void DropAreaView::dropEvent(QDropEvent* event) {
    setTargeted(false);
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit dropped(paths);
}

DropAreaView::Decision DropAreaView::decide(const QStringList& paths, const Eligibility& canProtectItem) {
    Decision decision;
    if (paths.isEmpty())
        return decision;
    if (paths.size() == 1) {
        const OstrevelManager::Eligibility answer = canProtectItem(paths.first());
        if (answer.canProtect) {
            decision.kind = Decision::Kind::protectOne;
            decision.paths = paths;
        } else {
            decision.kind = Decision::Kind::showError;
            decision.errorMessage = answer.errorMessage && !answer.errorMessage->isEmpty()
                                        ? *answer.errorMessage
                                        : QStringLiteral("Cannot protect this file");
        }
        return decision;
    }
    for (const QString& path : paths) {
        if (canProtectItem(path).canProtect)
            decision.paths << path;
    }
    if (decision.paths.isEmpty()) {
        decision.kind = Decision::Kind::showError;
        decision.errorMessage = QStringLiteral("None of the selected items can be protected");
    } else {
        decision.kind = Decision::Kind::protectBulk;
    }
    return decision;
}

DropAreaView::Decision DropAreaView::decide(const QStringList& paths) {
    return decide(paths, [](const QString& path) { return OstrevelManager::shared().canProtectItem(path); });
}
