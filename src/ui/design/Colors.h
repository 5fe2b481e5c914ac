#pragma once

#include <QColor>
#include <QGradientStops>
#include <QLinearGradient>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPalette;
class QWidget;

// A linear gradient whose start and end are unit points of the filled area ((0, 0) top-leading, (1, 1)
// bottom-trailing), resolved against a rectangle when painted.
struct LinearGradient {
    QGradientStops stops;
    QPointF startPoint;
    QPointF endPoint;

    // Colours evenly spaced from 0 to 1.
    static LinearGradient evenlySpaced(const QList<QColor>& colors, QPointF startPoint, QPointF endPoint);
    QLinearGradient resolved(const QRectF& rect) const;

    bool operator==(const LinearGradient&) const = default;
};

namespace UnitPoint {
inline constexpr QPointF topLeading{0, 0};
inline constexpr QPointF top{0.5, 0};
inline constexpr QPointF leading{0, 0.5};
inline constexpr QPointF trailing{1, 0.5};
inline constexpr QPointF bottom{0.5, 1};
inline constexpr QPointF bottomTrailing{1, 1};
} // namespace UnitPoint

// A colour from hexadecimal text: RGB (3 digits), RRGGBB (6) or AARRGGBB (8). Never fails: any other length
// gives red 1/255, green 1/255, blue 0 at opacity 1/255.
QColor colorFromHex(const QString& hex);

// The colour with its opacity multiplied by `opacity`.
QColor withOpacity(const QColor& color, qreal opacity);
QColor shadowOpacity(const QColor& color, qreal opacity);
QColor overlayOpacity(const QColor& color, qreal opacity);
QColor backgroundOpacity(const QColor& color, qreal opacity);
// Every colour component shifted by `amount` (-1...1), clamped; opacity unchanged.
QColor brightness(const QColor& color, qreal amount);

// The standard colours. Green, orange, red and blue are fixed sRGB values (the dark-appearance system
// colours, matching the dark brand palette); `primary` and `secondary` follow the application palette.
namespace StandardColors {
QColor green();
QColor orange();
QColor red();
QColor blue();
QColor black();
QColor white();
QColor clear();
// The primary label colour (QPalette::WindowText).
QColor primary();
// The secondary label colour: the primary label colour at half opacity.
QColor secondary();
} // namespace StandardColors

// Every colour of the application's views.
namespace Colors {

// Brand, surfaces and text.
QColor primary();
QColor primaryAccent();
const LinearGradient& primaryGradient();
const LinearGradient& primaryGradientHorizontal();
const LinearGradient& primaryGradientVertical();
QColor bgBody();
QColor bgPanel();
QColor textPrimary();
QColor textSecondary();
QColor cta();
QColor selection();
QColor cardBackground();
QColor windowBackground();
QColor borderSubtle();

// Badges and icons.
QColor badgeLocked();
QColor badgeLockedBg();
QColor badgeUnlocked();
QColor badgeUnlockedBg();
QColor badgeWarning();
QColor badgeWarningBg();
QColor disabled();
QColor iconMuted();
QColor iconStrong();
QColor accent();

// Colours that follow the application palette (its appearance).
QColor background();          // QPalette::Window
QColor backgroundSecondary(); // QPalette::Base
QColor backgroundTertiary();  // QPalette::Base at 0.5
QColor text();                // QPalette::WindowText
QColor textTertiary();        // QPalette::WindowText at 0.25

// Status.
QColor success();
QColor warning();
QColor error();
QColor info();
QColor statusEnabled();
QColor statusDisabled();
QColor statusWarning();
QColor statusError();
QColor statusInfo();

// Interaction, borders and modals.
QColor hover(); // QPalette::Highlight at 0.1
QColor focus();
// The visible keyboard-focus ring: white, which stands out on the dark surfaces and on every fill (the brand colour
// included), where `focus` would vanish on a brand-coloured button.
QColor focusIndicator();
QColor border(); // separator: QPalette::WindowText at 0.1
QColor divider();
QColor modalBackground();
QColor modalOverlay();
QColor modalShadow();

// High contrast.
QColor focusRingHighContrast();
QColor borderHighContrast();
QColor textHighContrast();
QColor backgroundHighContrast();

// The dark appearance as a Qt palette, for the application (QApplication::setPalette): the design is dark only, so
// the colours above that follow the application palette, and Qt's own dialogs, are the dark ones whatever the
// desktop's theme.
QPalette darkPalette();

// Selectors.
QColor statusColor(bool isEnabled);
QColor validationColor(bool isValid);
// `color` does not influence the result.
QColor accessibleTextColor(const QColor& color, bool highContrast);
QColor accessibleBorderColor(bool highContrast);
QColor accessibleFocusColor(bool highContrast);

} // namespace Colors

// View helpers. Each changes `view` and returns it.

// Sets the colour that texts and icons of the widget are drawn in (WindowText, Text and ButtonText).
QWidget* foregroundColor(QWidget* view, const QColor& color);
QWidget* statusColor(QWidget* view, bool isEnabled);
QWidget* validationColor(QWidget* view, bool isValid);
// `background` is not consulted.
QWidget* accessibleTextColor(QWidget* view, const QColor& background, bool highContrast);
// Turns on hover tracking; the hover layer is fully transparent, so the look does not change.
QWidget* hoverEffect(QWidget* view);
// The focus rings are fully transparent layers: the look does not change.
QWidget* focusRing(QWidget* view);
QWidget* accessibleFocusRing(QWidget* view, bool highContrast);
// A visible rounded outline over the widget: `borderHighContrast` 2 wide, else `border` 1 wide.
QWidget* accessibleBorder(QWidget* view, bool highContrast, qreal cornerRadius);
