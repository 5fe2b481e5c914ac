/*
 * Paints small status widgets by hand: capsule badges, icon and text indicators, and plain dots.
 * None of them has child widgets, so each sizeHint adds up the same paddings, icon sizes and fonts
 * that the matching paintEvent later consumes, and the two must change together. Static lookup
 * functions turn a style or status into an icon, colours, a font or a spoken word. Those of
 * StatusIndicator also serve LegacyStatusBadge and StatusDot, so a change to its colours or words
 * reaches all three. The shared painting and measuring helpers come first, in the unnamed
 * namespace.
 */
#include "ui/design/StatusViews.h"

#include "ui/design/Colors.h"
#include "ui/design/Icons.h"
#include "ui/design/Typography.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

// The status views are single accessible elements with their own roles; QWidget alone would give them the
// generic client role.
QAccessibleInterface* statusViewAccessible(const QString&, QObject* object) {
    // The class name Qt passes in is ignored, as the casts identify the object by themselves.
    if (auto* badge = qobject_cast<StatusBadge*>(object))
        return new QAccessibleWidget(badge, QAccessible::StaticText);
    if (auto* indicator = qobject_cast<StatusIndicator*>(object)) {
        // The role is picked from the status at the moment the interface is created: an error is
        // exposed as static text, any other status as a client area.
        const bool isError = indicator->status() == StatusIndicator::StatusType::error;
        return new QAccessibleWidget(indicator, isError ? QAccessible::StaticText : QAccessible::Client);
    }
    if (auto* dot = qobject_cast<StatusDot*>(object))
        return new QAccessibleWidget(dot, QAccessible::Graphic);
    // Qt offers the factory objects of other classes as well. Null means "not mine" and lets Qt go
    // on to its other factories.
    return nullptr;
}

// The initialiser of the static local runs on the first call only, so every constructor can call
// this without keeping track of whether registration has happened.
void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&statusViewAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

// Created on first use rather than as a global, so no font is built before the application object
// exists. Measuring and painting share this one font, which keeps the text within the width
// computed for it.
const QFont& badgeFont() {
    static const QFont font = Typography::scaledFont(12, Typography::medium);
    return font;
}

constexpr qreal kBadgeIconSize = 12;
constexpr qreal kBadgeSpacing = 6;
constexpr qreal kBadgeHorizontalPadding = 10;
constexpr qreal kBadgeVerticalPadding = 6;
constexpr qreal kLegacyHorizontalPadding = 8;
constexpr qreal kLegacyVerticalPadding = 4;

// Rounds up because QSizeF::toSize() rounds to the nearest integer. An advance of 41.2 would
// otherwise end as 41 and leave the last glyph short of room; here it becomes 42.
qreal textWidth(const QFont& font, const QString& text) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

qreal lineHeight(const QFont& font) {
    return std::ceil(QFontMetricsF(font).height());
}

// Half the shorter side as radius makes the ends semicircles: 13.5 for a capsule of 88 by 27. A
// square rect comes out as a circle. The painter is left without a pen, so whatever draws next has
// to set its own, as paintIconAndText does.
void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    painter.drawRoundedRect(rect, radius, radius);
}

// Icon (optional) then text, left to right, vertically centred in `rect`.
void paintIconAndText(QPainter& painter, const QRectF& rect, const QString& iconName, qreal iconSize, qreal spacing,
                      const QFont& font, const QString& text, const QColor& color) {
    // x marks where the next item starts. An empty icon name leaves it at the left edge, so
    // neither the icon nor its spacing takes up room.
    qreal x = rect.left();
    if (!iconName.isEmpty()) {
        // Centred by its own height: in a rect 20 high, an icon of 16 starts 2 below the top.
        Icons::paint(painter, QRectF(x, rect.center().y() - iconSize / 2, iconSize, iconSize), iconName, color);
        x += iconSize + spacing;
    }
    painter.setFont(font);
    painter.setPen(color);
    // The text gets whatever width remains up to the right edge. The single line flag turns line
    // breaks into spaces, matching the one line of height that the size hints allow.
    painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

} // namespace

// ---- StatusBadge

StatusBadge::StatusBadge(BadgeStyle style, const QString& text, bool showIcon, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
    , m_text(text)
    , m_showIcon(showIcon) {
    // Registered first, so that an accessibility client's first query for this widget already
    // reaches the factory.
    installAccessibleFactory();
    setObjectName(QStringLiteral("statusBadge"));
    // A text of "Locked" is announced as "Locked status".
    setAccessibleName(text + QStringLiteral(" status"));
    // The capsule fills the whole widget, so a layout free to stretch the badge would stretch the
    // capsule too.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// This and the four functions after it differ only in the style, and all show the icon. The new
// badge belongs to the parent if one is given, otherwise to the caller until a layout or parent
// adopts it.
StatusBadge* StatusBadge::locked(const QString& text, QWidget* parent) {
    return new StatusBadge(BadgeStyle::locked, text, true, parent);
}
StatusBadge* StatusBadge::unlocked(const QString& text, QWidget* parent) {
    return new StatusBadge(BadgeStyle::unlocked, text, true, parent);
}
StatusBadge* StatusBadge::warning(const QString& text, QWidget* parent) {
    return new StatusBadge(BadgeStyle::warning, text, true, parent);
}
StatusBadge* StatusBadge::error(const QString& text, QWidget* parent) {
    return new StatusBadge(BadgeStyle::error, text, true, parent);
}
StatusBadge* StatusBadge::info(const QString& text, QWidget* parent) {
    return new StatusBadge(BadgeStyle::info, text, true, parent);
}

// With no default case, a compiler that checks enum switches can point out a style without a case.
// A new style needs an entry here, in foregroundColor and in capsuleFill. An empty name would drop
// the icon while sizeHint, which looks only at m_showIcon, still reserved its space.
QString StatusBadge::iconName(BadgeStyle style) {
    switch (style) {
    case BadgeStyle::locked:
        return QStringLiteral("lock.fill");
    case BadgeStyle::unlocked:
        return QStringLiteral("lock.open.fill");
    case BadgeStyle::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case BadgeStyle::error:
        return QStringLiteral("exclamationmark.octagon.fill");
    case BadgeStyle::info:
        return QStringLiteral("info.circle.fill");
    }
    return {};
}

// Colours both the icon and the text. Each value is meant to be read against the capsuleFill of
// the same style, so change them as a pair.
QColor StatusBadge::foregroundColor(BadgeStyle style) {
    switch (style) {
    case BadgeStyle::locked:
        return colorFromHex(QStringLiteral("#554DDD"));
    case BadgeStyle::unlocked:
        return colorFromHex(QStringLiteral("#27CD41"));
    case BadgeStyle::warning:
        return Colors::badgeWarning();
    case BadgeStyle::error:
        return StandardColors::red();
    case BadgeStyle::info:
        return StandardColors::blue();
    }
    return {};
}

// The error and info fills are their foreground colour at 0.18 opacity, so the surface behind the
// badge shows through and affects the result.
QColor StatusBadge::capsuleFill(BadgeStyle style) {
    switch (style) {
    case BadgeStyle::locked:
        return colorFromHex(QStringLiteral("#B6B2F7"));
    case BadgeStyle::unlocked:
        return colorFromHex(QStringLiteral("#2D4D41"));
    case BadgeStyle::warning:
        return Colors::badgeWarningBg();
    case BadgeStyle::error:
        return withOpacity(StandardColors::red(), 0.18);
    case BadgeStyle::info:
        return withOpacity(StandardColors::blue(), 0.18);
    }
    return {};
}

// A text 50 wide with an icon gives 20 + 18 + 50 = 88; without the icon it is 70. The height is 12
// plus the taller of icon and text line, so a line of 15 gives 27.
QSize StatusBadge::sizeHint() const {
    const qreal icon = m_showIcon ? kBadgeIconSize + kBadgeSpacing : 0;
    const qreal width = kBadgeHorizontalPadding * 2 + icon + textWidth(badgeFont(), m_text);
    const qreal height = kBadgeVerticalPadding * 2 + std::max(kBadgeIconSize, lineHeight(badgeFont()));
    return QSizeF(width, height).toSize();
}

void StatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    paintCapsule(painter, bounds, capsuleFill(m_style));
    // Takes off the same paddings that sizeHint added. In a badge 88 wide, the icon spans 10 to 22
    // and the text starts at 28, which leaves exactly its 50 before the right padding at 78.
    paintIconAndText(painter,
                     bounds.adjusted(kBadgeHorizontalPadding, kBadgeVerticalPadding, -kBadgeHorizontalPadding,
                                     -kBadgeVerticalPadding),
                     m_showIcon ? iconName(m_style) : QString(), kBadgeIconSize, kBadgeSpacing, badgeFont(), m_text,
                     foregroundColor(m_style));
}

// ---- StatusIndicator

StatusIndicator::StatusIndicator(StatusType status, const QString& text, bool showIcon, StatusSize size,
                                 QWidget* parent)
    : QWidget(parent)
    , m_status(status)
    , m_text(text)
    , m_showIcon(showIcon)
    , m_size(size) {
    installAccessibleFactory();
    setObjectName(QStringLiteral("statusIndicator"));
    // Colour and icon say nothing to a screen reader, so the kind of status is put before the
    // text, as in "Warning: Low space".
    setAccessibleName(spokenName(status) + QStringLiteral(": ") + text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The flag selects the status and the text together; the text for the other state is not kept.
StatusIndicator::StatusIndicator(bool isEnabled, const QString& enabledText, const QString& disabledText, bool showIcon,
                                 StatusSize size, QWidget* parent)
    : StatusIndicator(isEnabled ? StatusType::enabled : StatusType::disabled, isEnabled ? enabledText : disabledText,
                      showIcon, size, parent) {}

// This and the next four functions fix the status and pass the rest through. As with the badges, a
// result created without a parent is the caller's to place or delete.
StatusIndicator* StatusIndicator::enabledIndicator(const QString& text, bool showIcon, StatusSize size,
                                                   QWidget* parent) {
    return new StatusIndicator(StatusType::enabled, text, showIcon, size, parent);
}
StatusIndicator* StatusIndicator::disabledIndicator(const QString& text, bool showIcon, StatusSize size,
                                                    QWidget* parent) {
    return new StatusIndicator(StatusType::disabled, text, showIcon, size, parent);
}
StatusIndicator* StatusIndicator::warningIndicator(const QString& text, bool showIcon, StatusSize size,
                                                   QWidget* parent) {
    return new StatusIndicator(StatusType::warning, text, showIcon, size, parent);
}
StatusIndicator* StatusIndicator::infoIndicator(const QString& text, bool showIcon, StatusSize size, QWidget* parent) {
    return new StatusIndicator(StatusType::info, text, showIcon, size, parent);
}
StatusIndicator* StatusIndicator::errorIndicator(const QString& text, bool showIcon, StatusSize size, QWidget* parent) {
    return new StatusIndicator(StatusType::error, text, showIcon, size, parent);
}

// Used only when icons are shown. The result must not be empty for a valid status, or the text
// would move left into the space that sizeHint reserved for the icon.
QString StatusIndicator::iconName(StatusType status) {
    switch (status) {
    case StatusType::enabled:
        return QStringLiteral("checkmark.circle.fill");
    case StatusType::disabled:
        return QStringLiteral("circle");
    case StatusType::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case StatusType::info:
        return QStringLiteral("info.circle.fill");
    case StatusType::error:
        return QStringLiteral("xmark.circle.fill");
    }
    return {};
}

// An indicator uses this for its icon and text, LegacyStatusBadge as the capsule fill under white
// text, and StatusDot for the whole dot. A new shade has to work in all three roles.
QColor StatusIndicator::color(StatusType status) {
    switch (status) {
    case StatusType::enabled:
        return Colors::statusEnabled();
    case StatusType::disabled:
        return Colors::statusDisabled();
    case StatusType::warning:
        return Colors::statusWarning();
    case StatusType::info:
        return Colors::statusInfo();
    case StatusType::error:
        return Colors::statusError();
    }
    return {};
}

// Gives the kind of status in words, independent of the text on display. The accessible names of
// indicators, legacy badges and dots are built from it, and for a dot it is the entire name.
QString StatusIndicator::spokenName(StatusType status) {
    switch (status) {
    case StatusType::enabled:
        return QStringLiteral("Enabled");
    case StatusType::disabled:
        return QStringLiteral("Disabled");
    case StatusType::warning:
        return QStringLiteral("Warning");
    case StatusType::info:
        return QStringLiteral("Information");
    case StatusType::error:
        return QStringLiteral("Error");
    }
    return {};
}

// The final return covers a value outside the enum and matches the medium size, as does the one in
// font().
qreal StatusIndicator::iconSize(StatusSize size) {
    switch (size) {
    case StatusSize::small:
        return 12;
    case StatusSize::medium:
        return 16;
    case StatusSize::large:
        return 20;
    }
    return 16;
}

// The gap between icon and text; only the small size tightens it, and medium and large share 8.
qreal StatusIndicator::spacing(StatusSize size) {
    return size == StatusSize::small ? 4 : 8;
}

// sizeHint and paintEvent must both take the font from here, or the text would be measured in one
// font and drawn in another. LegacyStatusBadge relies on it in the same way.
const QFont& StatusIndicator::font(StatusSize size) {
    switch (size) {
    case StatusSize::small:
        return Typography::captionText();
    case StatusSize::medium:
        return Typography::statusText();
    case StatusSize::large:
        return Typography::settingDescription();
    }
    return Typography::statusText();
}

// There is no padding, unlike in the badges. A small indicator with a text 40 wide needs 12 + 4 +
// 40 = 56, or just 40 without the icon. The height is that of the taller part, and a hidden icon
// counts as 0.
QSize StatusIndicator::sizeHint() const {
    const qreal icon = m_showIcon ? iconSize(m_size) + spacing(m_size) : 0;
    const qreal height = std::max(m_showIcon ? iconSize(m_size) : 0, lineHeight(font(m_size)));
    return QSizeF(icon + textWidth(font(m_size), m_text), height).toSize();
}

void StatusIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole rect is used, because sizeHint added no padding to take off.
    paintIconAndText(painter, QRectF(rect()), m_showIcon ? iconName(m_status) : QString(), iconSize(m_size),
                     spacing(m_size), font(m_size), m_text, color(m_status));
}

// ---- LegacyStatusBadge

LegacyStatusBadge::LegacyStatusBadge(StatusIndicator::StatusType status, const QString& text,
                                     StatusIndicator::StatusSize size, QWidget* parent)
    : QWidget(parent)
    , m_status(status)
    , m_text(text)
    , m_size(size) {
    // The accessible factory is not installed here, since it has no case for this class; the name
    // set below is exposed through Qt's default interface.
    setObjectName(QStringLiteral("legacyStatusBadge"));
    setAccessibleName(StatusIndicator::spokenName(status) + QStringLiteral(": ") + text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LegacyStatusBadge::sizeHint() const {
    const QFont& font = StatusIndicator::font(m_size);
    return QSizeF(kLegacyHorizontalPadding * 2 + textWidth(font, m_text), kLegacyVerticalPadding * 2 + lineHeight(font))
        .toSize();
}

void LegacyStatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // The capsule goes first because the text is painted over it. The status colour is the fill
    // here, not the text colour as in StatusIndicator.
    paintCapsule(painter, bounds, StatusIndicator::color(m_status));
    // The empty icon name makes the helper start the text at the left padding, so the two zero
    // sizes are not used.
    paintIconAndText(painter,
                     bounds.adjusted(kLegacyHorizontalPadding, kLegacyVerticalPadding, -kLegacyHorizontalPadding,
                                     -kLegacyVerticalPadding),
                     QString(), 0, 0, StatusIndicator::font(m_size), m_text, StandardColors::white());
}

// ---- StatusDot

StatusDot::StatusDot(StatusIndicator::StatusType status, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_status(status)
    , m_diameter(size) {
    installAccessibleFactory();
    setObjectName(QStringLiteral("statusDot"));
    setAccessibleName(StatusIndicator::spokenName(status));
    // Widget sizes are whole pixels, so a fractional diameter is rounded, with halves going away
    // from zero: 7.5 gives a dot 8 wide.
    const int side = int(std::lround(size));
    setFixedSize(side, side);
}

// Repeats the constructor's rounding, so that the hint and the fixed size agree.
QSize StatusDot::sizeHint() const {
    const int side = int(std::lround(m_diameter));
    return QSize(side, side);
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(StatusIndicator::color(m_status));
    const QRectF bounds(rect());
    // The shorter side is the diameter and the circle is centred, so it stays round even in a rect
    // that is not square: in 10 by 8 it is 8 wide and starts at x = 1.
    const qreal side = std::min(bounds.width(), bounds.height());
    painter.drawEllipse(QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side));
}
