/*
 * Measures, paints and handles input for a statistics tile that acts as a button when it has a tap
 * callback and as plain text otherwise. The free functions compute content sizes from the fonts,
 * and the size hints, gearRect() and paintEvent() build on them, so the layout must change in step
 * in each place. Clicks, keys and the accessibility press all end in tap(). Hover goes through
 * setHovered() to an animation, whose progress paintEvent() turns into scale and shadow.
 */
#include "ui/dashboard/DashboardStatCard.h"

#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/design/Typography.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kPadding = 20;
// A compact tile: less padding above and below, the icon beside the value and the title below both, so that the tile is
// no wider than a whole one (beside the title too, the row of compact tiles would outgrow the window's width).
constexpr int kCompactPadding = 10;
// Between the icon and the value beside it.
constexpr int kCompactGap = 12;
constexpr int kIconSize = 24;
constexpr int kGearSize = 12;
constexpr int kRowSpacing = 8;
constexpr int kTextSpacing = 2;
constexpr qreal kCornerRadius = 12;
constexpr qreal kHoverScale = 1.02;

QFont valueFont() {
    return Typography::scaledFont(20, QFont::Bold);
}

const QFont& titleFont() {
    return Typography::body();
}

// The value above the title.
int textsHeight() {
    return QFontMetrics(valueFont()).height() + kTextSpacing + QFontMetrics(titleFont()).height();
}

// The first row: the icon (and the gear); compact, the icon beside the value.
int firstRowHeight(bool compact) {
    // In the compact form the taller of icon and value sets the row, so a large scaled font cannot
    // spill into the title.
    return compact ? std::max(kIconSize, QFontMetrics(valueFont()).height()) : kIconSize;
}

// Icon row, value and title stacked; compact, the icon and the value in a row above the title.
int contentHeight(bool compact) {
    return compact ? firstRowHeight(true) + kTextSpacing + QFontMetrics(titleFont()).height()
                   : kIconSize + kRowSpacing + textsHeight();
}

// The width of a tile's content: compact, the icon, the value and the gear in a row, or the title below them.
int contentWidth(bool compact, const QString& value, const QString& title, bool gear) {
    const int valueWidth = QFontMetrics(valueFont()).horizontalAdvance(value);
    const int titleWidth = QFontMetrics(titleFont()).horizontalAdvance(title);
    // The gear costs its 12 pixels and a gap of 8, the same 20 that paintEvent() takes off the
    // compact value's width.
    const int gearWidth = gear ? 8 + kGearSize : 0;
    // With a value 60 wide, a title 130 wide and a gear, the compact row needs 24 + 12 + 60 + 20 =
    // 116, so the title decides and the result is 130. In the whole form the gear shares the
    // icon's row and does not compete with the value.
    return compact ? std::max(kIconSize + kCompactGap + valueWidth + gearWidth, titleWidth)
                   : std::max(kIconSize + gearWidth, std::max(valueWidth, titleWidth));
}

// One element for assistive technologies. A tile with a tap is a button: it takes the focus as buttons do and has the
// press action. One without is what it shows, a figure with its caption: static text, read in the reading order and
// never a stop of the keyboard.
class StatCardAccessible : public QAccessibleWidget {
public:
    explicit StatCardAccessible(DashboardStatCard* card)
        : QAccessibleWidget(card, card->hasTap() ? QAccessible::Button : QAccessible::StaticText) {}

    // The cast holds because statCardAccessible() creates this interface for DashboardStatCard
    // objects only.
    DashboardStatCard* card() const { return static_cast<DashboardStatCard*>(widget()); }

    QAccessible::Role role() const override { return card()->hasTap() ? QAccessible::Button : QAccessible::StaticText; }
    // The icon, value, title and gear are painted, not widgets, so there is nothing below the tile
    // to report.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override { return card()->hasTap() ? QStringList{pressAction()} : QStringList(); }
    void doAction(const QString& actionName) override {
        // Other action names are ignored, and tap() itself does nothing on a tile without a
        // callback.
        if (actionName == pressAction())
            card()->tap();
    }
};

QAccessibleInterface* statCardAccessible(const QString& className, QObject* object) {
    // The match is by the class's name as Qt's meta-object gives it, so renaming the class or
    // moving it into a namespace means changing this string too; otherwise the tile falls back to
    // Qt's default interface.
    if (className == QLatin1String("DashboardStatCard") && object && object->isWidgetType())
        return new StatCardAccessible(static_cast<DashboardStatCard*>(object));
    // A null result tells Qt that this factory does not handle the object, so it can look further.
    return nullptr;
}

// The icon's shape filled with the gradient.
QImage gradientSymbol(const QString& symbol, const LinearGradient& gradient, qreal ratio) {
    // The image is made in device pixels: a ratio of 2 gives 48, and 2.04 (the same screen at full
    // hover scale) gives 49.
    const int pixels = int(std::lround(kIconSize * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the masking below relies on zero alpha outside the
    // symbol.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    Icons::paint(painter, QRectF(0, 0, pixels, pixels), symbol, Qt::white);
    // SourceIn keeps the gradient only where something is already painted, weighted by its alpha.
    // The white of the symbol is lost; it serves purely as a mask.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), gradient.resolved(QRectF(image.rect())));
    painter.end();
    // Set after painting, so the drawing above works in plain pixels, while the caller draws the
    // image at about 24 logical pixels.
    image.setDevicePixelRatio(ratio);
    return image;
}

// A soft shadow under a rounded rectangle: layers of the shape, each a little larger and fainter, building up to
// `color` under the shape itself.
void paintShadow(QPainter& painter, const QRectF& shape, const QColor& color, qreal blur, qreal offsetY) {
    // At least one layer, so a blur of 0 does not divide the alpha by zero.
    const int layers = std::max(1, int(std::ceil(blur)));
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / layers);
    painter.setPen(Qt::NoPen);
    painter.setBrush(layer);
    for (int i = layers; i >= 1; --i) {
        // The layers run from half the blur outside the shape to almost half inside it. A blur of
        // 6 gives six layers whose growth goes from 3 down to -2, each with a sixth of the
        // colour's alpha.
        const qreal grow = blur * qreal(i) / layers - blur / 2;
        const QRectF rect = shape.translated(0, offsetY).adjusted(-grow, -grow, grow, grow);
        // The corner radius follows the growth, which keeps the layers' corners concentric; it is
        // held at 0 for layers shrunk by more than the radius.
        const qreal radius = std::max<qreal>(0, kCornerRadius + grow);
        painter.drawRoundedRect(rect, radius, radius);
    }
}

} // namespace

DashboardStatCard::DashboardStatCard(const QString& title, const QString& value, const QString& icon,
                                     const QColor& iconColor, std::optional<LinearGradient> gradient,
                                     std::optional<QString> tooltip, bool showSettingsIcon, Action onTap,
                                     Action onSettingsTap, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_value(value)
    , m_icon(icon)
    , m_iconColor(iconColor)
    , m_gradient(std::move(gradient))
    , m_tooltip(std::move(tooltip))
    , m_showSettingsIcon(showSettingsIcon)
    , m_onTap(std::move(onTap))
    , m_onSettingsTap(std::move(onSettingsTap))
    , m_hoverAnimation(new QVariantAnimation(this)) {
    // A local static runs its initialiser once, so the factory is installed with the first tile
    // and not again for each one.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(statCardAccessible);
        return true;
    }();
    (void)factoryInstalled;

    // Tiles share out the row's spare width, but their height stays at the hint, which
    // setCompact() changes.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only a tile that does something answers the pointer and the keyboard: Tab reaches it, Return or Space taps it,
    // and it lifts under the pointer. The others are read where they stand.
    setFocusPolicy(m_onTap ? Qt::TabFocus : Qt::NoFocus);
    if (m_onTap) {
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
    }
    if (m_tooltip)
        setToolTip(*m_tooltip);
    m_hoverAnimation->setDuration(150);
    m_hoverAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each animation step is copied into m_hoverProgress, which paintEvent() reads and from which
    // setHovered() starts the next run.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& progress) {
        m_hoverProgress = progress.toReal();
        update();
    });
    updateAccessibleName();
}

// Like the other factory functions, this returns a tile without a parent, so the caller must put
// it into a layout or otherwise own it.
DashboardStatCard* DashboardStatCard::protectedItems(qint64 count, Action onTap) {
    auto* card = new DashboardStatCard(QStringLiteral("Protected Items"), QString::number(count),
                                       QStringLiteral("lock.shield.fill"), Colors::primary(), Colors::primaryGradient(),
                                       std::nullopt, false, std::move(onTap), {});
    card->setObjectName(QStringLiteral("protectedItemsCard"));
    return card;
}

DashboardStatCard* DashboardStatCard::currentlyUnlocked(qint64 count, Action onTap) {
    // Without a gradient, paintEvent() fills the icon with the plain icon colour.
    auto* card = new DashboardStatCard(QStringLiteral("Currently Unlocked"), QString::number(count),
                                       QStringLiteral("lock.open.fill"), Colors::error(), std::nullopt, std::nullopt,
                                       false, std::move(onTap), {});
    card->setObjectName(QStringLiteral("currentlyUnlockedCard"));
    return card;
}

DashboardStatCard* DashboardStatCard::touchIDProtected(qint64 count, Action onTap) {
    auto* card = new DashboardStatCard(QStringLiteral("Locked with Fingerprint"), QString::number(count),
                                       QStringLiteral("touchid"), Colors::success(), std::nullopt, std::nullopt, false,
                                       std::move(onTap), {});
    card->setObjectName(QStringLiteral("touchIDProtectedCard"));
    return card;
}

DashboardStatCard* DashboardStatCard::passwordProtected(qint64 count, Action onTap) {
    auto* card = new DashboardStatCard(QStringLiteral("Locked with Password"), QString::number(count),
                                       QStringLiteral("key.fill"), Colors::primaryAccent(), std::nullopt, std::nullopt,
                                       false, std::move(onTap), {});
    card->setObjectName(QStringLiteral("passwordProtectedCard"));
    return card;
}

// The time arrives as finished text, and this is the one factory that turns the gear on.
DashboardStatCard* DashboardStatCard::autoLock(const QString& timeRemaining, Action onTap, Action onSettingsTap) {
    auto* card = new DashboardStatCard(QStringLiteral("Auto-lock"), timeRemaining, QStringLiteral("clock.fill"),
                                       StandardColors::orange(), std::nullopt, std::nullopt, true, std::move(onTap),
                                       std::move(onSettingsTap));
    card->setObjectName(QStringLiteral("autoLockCard"));
    return card;
}

void DashboardStatCard::setValue(const QString& value, const QString& spokenValue) {
    // Both texts are compared, since the spoken one may change while the shown one stays. Leaving
    // out spokenValue clears an earlier one, and the reader goes back to the shown value.
    if (value == m_value && spokenValue == m_spokenValue)
        return;
    m_value = value;
    m_spokenValue = spokenValue;
    updateAccessibleName();
    // The value's width is part of the size hints, so the layout has to ask for them again.
    updateGeometry();
    update();
}

void DashboardStatCard::tap() {
    if (m_onTap)
        m_onTap();
}

void DashboardStatCard::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    // The height hint and the painted arrangement both depend on the form, so the layout and the
    // picture are refreshed together.
    updateGeometry();
    update();
}

int DashboardStatCard::heightFor(bool compact) {
    const int padding = compact ? kCompactPadding : kPadding;
    const int card = contentHeight(compact) + 2 * padding;
    // Only the whole form has a minimum height. With contents of 74 and 42, a whole tile takes 74
    // + 40 = 114, plus 16 of margin, 130 in all; a compact one takes 42 + 20 + 16 = 78.
    return (compact ? card : std::max(minimumCardHeight, card)) + 2 * shadowMargin;
}

void DashboardStatCard::updateAccessibleName() {
    setAccessibleName(m_title + QStringLiteral(": ") + (m_spokenValue.isEmpty() ? m_value : m_spokenValue));
}

QSize DashboardStatCard::cardSizeHint() const {
    return QSize(
        std::max(minimumCardWidth, contentWidth(m_compact, m_value, m_title, m_showSettingsIcon) + 2 * kPadding),
        heightFor(m_compact) - 2 * shadowMargin);
}

QSize DashboardStatCard::sizeHint() const {
    return cardSizeHint() + QSize(2 * shadowMargin, 2 * shadowMargin);
}

QSize DashboardStatCard::minimumSizeHint() const {
    // As wide as the wider of its two forms: the row of tiles, and so the window's minimum width, is the same whether
    // the tiles are compact or not, and a row turned compact never needs more than the window has.
    QSize least = sizeHint();
    // Both forms are measured whichever is in use, but the height stays that of the current one.
    // With short texts the minimum width is 180 + 16 = 196.
    const int widest = std::max(contentWidth(true, m_value, m_title, m_showSettingsIcon),
                                contentWidth(false, m_value, m_title, m_showSettingsIcon));
    least.setWidth(std::max(least.width(), std::max(minimumCardWidth, widest + 2 * kPadding) + 2 * shadowMargin));
    return least;
}

QRect DashboardStatCard::cardRect() const {
    return rect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

QRectF DashboardStatCard::gearRect() const {
    if (!m_showSettingsIcon)
        return {};
    const QRect card = cardRect();
    const qreal top = card.top() + (card.height() - contentHeight(m_compact)) / 2.0;
    // QRect::right() is the last pixel inside, hence the + 1. In a widget 196 wide the panel ends
    // at 188, so the gear spans 156 to 168, leaving the padding of 20. Vertically it is centred on
    // the first row, as the icon is.
    return QRectF(card.right() + 1 - kPadding - kGearSize, top + (firstRowHeight(m_compact) - kGearSize) / 2.0,
                  kGearSize, kGearSize);
}

bool DashboardStatCard::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The gear's tooltip is tested first, so it wins over the tile's own. Four extra pixels on
        // each side make the 12-pixel gear a 20-pixel target.
        if (m_showSettingsIcon && gearRect().adjusted(-4, -4, 4, 4).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Auto-lock settings"), this,
                               gearRect().toAlignedRect());
            return true;
        }
        if (!m_tooltip) {
            // A tip left over from the gear is taken down when the pointer rests elsewhere on the
            // tile. Ignoring the event lets Qt offer it to the parent.
            QToolTip::hideText();
            event->ignore();
            return true;
        }
    }
    return QWidget::event(event);
}

void DashboardStatCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF card = cardRect();
    const qreal t = m_hoverProgress;
    const qreal scale = 1.0 + (kHoverScale - 1.0) * t;
    // Moving the origin to the panel's centre and back makes the scale grow it evenly: a panel 180
    // wide gains 1.8 pixels on each side at full lift. Everything painted below is scaled with it,
    // while hit tests use the unscaled rectangles.
    painter.translate(card.center());
    painter.scale(scale, scale);
    painter.translate(-card.center());

    QColor shadow = StandardColors::black();
    // From rest to full lift the shadow's opacity goes from 0.25 to 0.35 and its blur from 6 to 8.
    shadow.setAlphaF(0.25 + 0.10 * t);
    paintShadow(painter, card, shadow, 6 + 2 * t, 2);

    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, Colors::bgPanel());
    painter.setPen(QPen(withOpacity(StandardColors::white(), 0.08), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);

    // Content: the icon row above the value and the title, centred in any extra height; compact, the icon at the
    // left of the value, the title below both.
    const QFontMetricsF value(valueFont());
    const QFontMetricsF title(titleFont());
    qreal left = card.left() + kPadding;
    qreal width = card.width() - 2 * kPadding;
    // Must match the top in gearRect(), or the gear would drift from the icon's row. A panel 100
    // high with content 74 high starts 13 pixels down.
    const qreal top = card.top() + (card.height() - contentHeight(m_compact)) / 2;

    const LinearGradient fill =
        m_gradient ? *m_gradient : LinearGradient::evenlySpaced({m_iconColor}, UnitPoint::top, UnitPoint::bottom);
    const qreal row = firstRowHeight(m_compact);
    // The hover scale goes into the image's ratio, so the icon is rendered at the size it covers
    // on screen and stays sharp during the lift.
    painter.drawImage(QPointF(left, top + (row - kIconSize) / 2),
                      gradientSymbol(m_icon, fill, devicePixelRatioF() * scale));
    if (m_showSettingsIcon)
        Icons::paint(painter, gearRect(), QStringLiteral("gearshape.fill"), withOpacity(Colors::textSecondary(), 0.7));
    // The first line of text in the whole form; the compact branch replaces it with the title's
    // position.
    qreal y = top + kIconSize + kRowSpacing;
    painter.setFont(valueFont());
    painter.setPen(Colors::textPrimary());
    if (m_compact) {
        const qreal valueLeft = left + kIconSize + kCompactGap;
        // In a panel 180 wide with a gear, the value gets 140 - 24 - 12 - 20 = 84 pixels, which
        // keeps its box clear of the gear.
        const qreal valueWidth = width - kIconSize - kCompactGap - (m_showSettingsIcon ? 8 + kGearSize : 0);
        painter.drawText(QRectF(valueLeft, top + (row - value.height()) / 2, valueWidth, value.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_value);
        y = top + row + kTextSpacing;
    } else {
        painter.drawText(QRectF(left, y, width, value.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         m_value);
        y += value.height() + kTextSpacing;
    }
    painter.setFont(titleFont());
    painter.setPen(Colors::textSecondary());
    painter.drawText(QRectF(left, y, width, title.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_title);
    // Painted last, so the ring lies over the panel and its border.
    if (hasFocus())
        FocusRing::paint(painter, card, kCornerRadius);
}

void DashboardStatCard::keyPressEvent(QKeyEvent* event) {
    // Enter on the keypad carries the keypad modifier, so that one is masked out. With Shift, Ctrl
    // or another modifier the key is not a press and goes to the base.
    const bool press =
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space);
    if (press && hasTap()) {
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DashboardStatCard::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus ring depends on hasFocus(), so gaining or losing the focus needs a repaint.
    update();
}

void DashboardStatCard::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void DashboardStatCard::setHovered(bool hovered) {
    // A tile without a tap does not enter the hovered state. An unchanged state returns early too,
    // so the signal marks real changes.
    if (m_isHovered == hovered || (hovered && !hasTap()))
        return;
    m_isHovered = hovered;
    m_hoverAnimation->stop();
    // Starting from the current progress avoids a jump when the pointer turns back midway: leaving
    // at 0.4 runs from 0.4 to 0, again over the full 150 ms.
    m_hoverAnimation->setStartValue(m_hoverProgress);
    m_hoverAnimation->setEndValue(hovered ? 1.0 : 0.0);
    m_hoverAnimation->start();
    emit isHoveredChanged();
}

void DashboardStatCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void DashboardStatCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void DashboardStatCard::mousePressEvent(QMouseEvent* event) {
    // Pressing another button clears the flag, so the left release that follows does not count as
    // a click.
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void DashboardStatCard::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall on the panel, not in the shadow margin, so dragging off the tile
    // before letting go abandons the click.
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && cardRect().contains(event->position().toPoint());
    // Cleared before tap(), so events handled inside the callback do not find a press still
    // pending.
    m_pressed = false;
    if (click)
        tap();
    QWidget::mouseReleaseEvent(event);
}
