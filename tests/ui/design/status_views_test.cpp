/*
 * Pins down how the status widgets look and what they tell a screen reader. Tables of cases tie
 * badge styles and status types to their icon names, colours and spoken names, and roleOf() and
 * spokenText() read the role and name back through Qt's accessibility interface. Layout is checked
 * through size hints, often as the difference between two of them so that the text's own width
 * cancels out. Drawing is checked by grabbing a widget at its proper size and comparing pixels.
 */
#include "ui/design/Colors.h"
#include "ui/design/StatusViews.h"
#include "ui/design/Typography.h"

#include <QAccessible>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Gives NoRole when the widget has no accessible interface, so that a missing one shows up as a
// failed comparison and not as a crash.
QAccessible::Role roleOf(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->role() : QAccessible::NoRole;
}

// Reads the name the way a screen reader gets it. An accessible interface may answer differently
// from the accessibleName property, which is why some tests check both. Without an interface the
// result is empty.
QString spokenText(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

} // namespace

TEST(StatusBadge, StylesTextsAndAccessibility) {
    using Style = StatusBadge::BadgeStyle;
    // One row covers both sides of a style: make builds a badge through its named factory, and the
    // other fields are compared with the static lookups for that style.
    struct Case {
        std::function<StatusBadge*(const QString&)> make;
        Style style;
        const char* icon;
        QColor foreground;
        QColor fill;
    };
    const QList<Case> cases = {
        {[](const QString& t) { return StatusBadge::locked(t); }, Style::locked, "lock.fill", QColor(85, 77, 221),
         QColor(182, 178, 247)},
        {[](const QString& t) { return StatusBadge::unlocked(t); }, Style::unlocked, "lock.open.fill",
         QColor(39, 205, 65), QColor(45, 77, 65)},
        {[](const QString& t) { return StatusBadge::warning(t); }, Style::warning, "exclamationmark.triangle.fill",
         Colors::badgeWarning(), Colors::badgeWarningBg()},
        {[](const QString& t) { return StatusBadge::error(t); }, Style::error, "exclamationmark.octagon.fill",
         StandardColors::red(), withOpacity(StandardColors::red(), 0.18)},
        {[](const QString& t) { return StatusBadge::info(t); }, Style::info, "info.circle.fill", StandardColors::blue(),
         withOpacity(StandardColors::blue(), 0.18)},
    };
    for (const auto& c : cases) {
        // The factory returns a bare pointer and was given no parent, so the test owns the badge
        // and deletes it through unique_ptr.
        std::unique_ptr<StatusBadge> badge(c.make(QStringLiteral("Locked")));
        EXPECT_EQ(badge->badgeStyle(), c.style);
        EXPECT_TRUE(badge->showIcon());
        EXPECT_EQ(badge->text(), QStringLiteral("Locked"));
        EXPECT_EQ(StatusBadge::iconName(c.style), QLatin1String(c.icon));
        // rgba64() compares 16 bits per channel with alpha included, so an opacity such as 0.18 is
        // checked more finely than 8-bit values would allow.
        EXPECT_EQ(StatusBadge::foregroundColor(c.style).rgba64(), c.foreground.rgba64()) << c.icon;
        EXPECT_EQ(StatusBadge::capsuleFill(c.style).rgba64(), c.fill.rgba64()) << c.icon;
        EXPECT_EQ(badge->accessibleName(), QStringLiteral("Locked status"));
        EXPECT_EQ(spokenText(badge.get()), QStringLiteral("Locked status"));
        EXPECT_EQ(roleOf(badge.get()), QAccessible::StaticText);
    }
}

TEST(StatusBadge, DrawsItsCapsuleAndDropsTheIconGap) {
    std::unique_ptr<StatusBadge> locked(StatusBadge::locked(QStringLiteral("Locked")));
    // The widget is not in a layout, so it has to be given its hinted size before the grab; the
    // pixels sampled below depend on it.
    locked->resize(locked->sizeHint());
    const QImage image = locked->grab().toImage();
    // Top middle of the capsule, above the text.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 2).rgb(), QColor(182, 178, 247).rgb());
    // A corner lies outside the capsule.
    EXPECT_NE(image.pixelColor(0, 0).rgb(), QColor(182, 178, 247).rgb());

    StatusBadge withoutIcon(StatusBadge::BadgeStyle::locked, QStringLiteral("Locked"), false);
    // 12 for the icon and 6 for the gap beside it. If the gap stayed behind without the icon, the
    // difference would be only 12.
    EXPECT_EQ(locked->sizeHint().width() - withoutIcon.sizeHint().width(), 12 + 6);
    EXPECT_EQ(withoutIcon.sizeHint().height(), locked->sizeHint().height());
}

TEST(StatusIndicator, SpokenNamesColoursAndTraits) {
    using Type = StatusIndicator::StatusType;
    struct Case {
        Type status;
        const char* spoken;
        const char* icon;
        QColor color;
        QAccessible::Role role;
    };
    // The error case alone expects StaticText; the other four expect Client, the role Qt reports
    // for a plain widget.
    const QList<Case> cases = {
        {Type::enabled, "Enabled: Auto-lock", "checkmark.circle.fill", Colors::success(), QAccessible::Client},
        {Type::disabled, "Disabled: Auto-lock", "circle", withOpacity(Colors::textSecondary(), 0.6),
         QAccessible::Client},
        {Type::warning, "Warning: Auto-lock", "exclamationmark.triangle.fill", Colors::warning(), QAccessible::Client},
        {Type::info, "Information: Auto-lock", "info.circle.fill", Colors::info(), QAccessible::Client},
        {Type::error, "Error: Auto-lock", "xmark.circle.fill", Colors::error(), QAccessible::StaticText},
    };
    for (const auto& c : cases) {
        StatusIndicator indicator(c.status, QStringLiteral("Auto-lock"), true, StatusIndicator::StatusSize::medium);
        EXPECT_EQ(indicator.accessibleName(), QLatin1String(c.spoken));
        EXPECT_EQ(spokenText(&indicator), QLatin1String(c.spoken));
        EXPECT_EQ(roleOf(&indicator), c.role) << c.spoken;
        EXPECT_EQ(StatusIndicator::iconName(c.status), QLatin1String(c.icon));
        EXPECT_EQ(StatusIndicator::color(c.status).rgba64(), c.color.rgba64()) << c.spoken;
    }

    // This constructor chooses by its first argument: false selects the disabled status and the
    // second text. The spoken prefix follows the status, hence "Disabled: Off".
    StatusIndicator off(false, QStringLiteral("On"), QStringLiteral("Off"), true, StatusIndicator::StatusSize::small);
    EXPECT_EQ(off.status(), Type::disabled);
    EXPECT_EQ(off.text(), QStringLiteral("Off"));
    EXPECT_EQ(off.accessibleName(), QStringLiteral("Disabled: Off"));
    std::unique_ptr<StatusIndicator> info(
        StatusIndicator::infoIndicator(QStringLiteral("Synced"), false, StatusIndicator::StatusSize::large));
    EXPECT_EQ(info->accessibleName(), QStringLiteral("Information: Synced"));
}

TEST(StatusIndicator, SizesSetIconSpacingAndFont) {
    using Size = StatusIndicator::StatusSize;
    struct Case {
        Size size;
        int iconSize, spacing, fontPixels;
    };
    for (const auto& c : {Case{Size::small, 12, 4, 11}, Case{Size::medium, 16, 8, 12}, Case{Size::large, 20, 8, 13}}) {
        StatusIndicator withIcon(StatusIndicator::StatusType::enabled, QStringLiteral("Enabled"), true, c.size);
        StatusIndicator textOnly(StatusIndicator::StatusType::enabled, QStringLiteral("Enabled"), false, c.size);
        // The text is the same in both widgets, so its font-dependent width cancels out and icon
        // plus spacing remain: 12 + 4 = 16 for small, 16 + 8 = 24 for medium and 20 + 8 = 28 for
        // large.
        EXPECT_EQ(withIcon.sizeHint().width() - textOnly.sizeHint().width(), c.iconSize + c.spacing);
        EXPECT_EQ(StatusIndicator::font(c.size).pixelSize(), c.fontPixels);
        // Only a lower bound, since a line of text may be taller than the icon.
        EXPECT_GE(withIcon.sizeHint().height(), c.iconSize);
    }

    // The icon and the text are drawn in the status colour.
    StatusIndicator error(StatusIndicator::StatusType::error, QStringLiteral("Failed"), true, Size::large);
    error.resize(error.sizeHint());
    const QImage image = error.grab().toImage();
    bool sawStatusColour = false;
    // Searches the first 20 columns, the width of a large icon, and stops at the first exact
    // match. Antialiased edges blend with the background, so one pixel at full strength is enough.
    for (int y = 0; y < image.height() && !sawStatusColour; ++y)
        for (int x = 0; x < 20 && !sawStatusColour; ++x)
            sawStatusColour = image.pixelColor(x, y).rgb() == Colors::error().rgb();
    EXPECT_TRUE(sawStatusColour);
}

TEST(LegacyStatusBadgeAndDot, LabelsAndShapes) {
    LegacyStatusBadge legacy(StatusIndicator::StatusType::warning, QStringLiteral("Low"),
                             StatusIndicator::StatusSize::small);
    EXPECT_EQ(legacy.accessibleName(), QStringLiteral("Warning: Low"));
    const QFontMetricsF metrics(Typography::captionText());
    // The advance is rounded up before the 16 is added, so a fractional width does not cost the
    // text its last pixel: 20.3 would give 21 + 16 = 37.
    EXPECT_EQ(legacy.sizeHint().width(), int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Low")))) + 16);
    legacy.resize(legacy.sizeHint());
    EXPECT_EQ(legacy.grab().toImage().pixelColor(legacy.width() / 2, 1).rgb(), Colors::warning().rgb());

    StatusDot dot(StatusIndicator::StatusType::info, 10);
    // No resize() comes before this, because the dot takes its size from the constructor and can
    // be grabbed as it is.
    EXPECT_EQ(dot.size(), QSize(10, 10));
    EXPECT_EQ(spokenText(&dot), QStringLiteral("Information"));
    EXPECT_EQ(roleOf(&dot), QAccessible::Graphic);
    const QImage image = dot.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 5).rgb(), Colors::info().rgb());
    // The middle of the corner pixel is about 6.4 from the centre of the dot, beyond its radius of
    // 5, so a filled square would fail here.
    EXPECT_NE(image.pixelColor(0, 0).rgb(), Colors::info().rgb());
}
