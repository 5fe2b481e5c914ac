#pragma once

#include <QFont>
#include <QMarginsF>
#include <QString>

class QLabel;
class QWidget;

// The type scale. Sizes are device-independent pixels; every named font is the system font.
namespace Typography {

inline const QString displayFont = QStringLiteral("SF Pro Display");
inline const QString textFont = QStringLiteral("SF Pro Text");

inline constexpr qreal largeTitleSize = 28;
inline constexpr qreal titleSize = 22;
inline constexpr qreal title2Size = 20;
inline constexpr qreal title3Size = 18;
inline constexpr qreal headlineSize = 17;
inline constexpr qreal bodySize = 15;
inline constexpr qreal calloutSize = 14;
inline constexpr qreal subheadlineSize = 13;
inline constexpr qreal footnoteSize = 12;
inline constexpr qreal captionSize = 11;
inline constexpr qreal caption2Size = 10;

inline constexpr QFont::Weight ultraLight = QFont::Thin;
inline constexpr QFont::Weight thin = QFont::ExtraLight;
inline constexpr QFont::Weight light = QFont::Light;
inline constexpr QFont::Weight regular = QFont::Normal;
inline constexpr QFont::Weight medium = QFont::Medium;
inline constexpr QFont::Weight semibold = QFont::DemiBold;
inline constexpr QFont::Weight bold = QFont::Bold;
inline constexpr QFont::Weight heavy = QFont::ExtraBold;
inline constexpr QFont::Weight black = QFont::Black;

enum class Design { standard, serif, rounded, monospaced };

// Named fonts. The text-style fonts take this scale's sizes for their styles (large title 28, title 2 20,
// body 15, caption 11).
const QFont& titleXL();
const QFont& title();
const QFont& statValue();
const QFont& body();
const QFont& caption();
const QFont& modalTitle();
const QFont& sectionHeader();
const QFont& settingLabel();
const QFont& settingDescription();
const QFont& statusText();
const QFont& buttonText();
const QFont& captionText();
const QFont& settingTitle();

// The system font at `size` pixels (rounded to whole pixels) with that weight and design.
QFont scaledFont(qreal size, QFont::Weight weight = regular, Design design = Design::standard);
// The same at the smaller of `size` and `maxSize`.
QFont scaledFont(qreal size, QFont::Weight weight, Design design, qreal maxSize);

} // namespace Typography

// Text styles: each sets its font (and, for two of them, the secondary colour) on the label and returns it.
QLabel* settingLabelStyle(QLabel* label);
QLabel* settingDescriptionStyle(QLabel* label);
QLabel* sectionHeaderStyle(QLabel* label);
QLabel* modalTitleStyle(QLabel* label);
QLabel* statusTextStyle(QLabel* label);
QLabel* buttonTextStyle(QLabel* label);
QLabel* captionTextStyle(QLabel* label);

// The spacing scale, in device-independent pixels.
namespace Spacing {
inline constexpr qreal baseUnit = 4;
inline constexpr qreal xs = 4;
inline constexpr qreal sm = 8;
inline constexpr qreal md = 12;
inline constexpr qreal lg = 16;
inline constexpr qreal xl = 24;
inline constexpr qreal xxl = 32;
inline constexpr qreal xxxl = 48;
inline constexpr qreal modalPadding = 32;
inline constexpr qreal sectionSpacing = 24;
inline constexpr qreal rowSpacing = 16;
inline constexpr qreal componentSpacing = 8;
inline constexpr qreal controlSpacing = 12;
inline constexpr qreal minTouchTarget = 44;
} // namespace Spacing

// Insets as QMarginsF (left = leading, right = trailing).
namespace EdgeInsets {
QMarginsF all(qreal value);
QMarginsF symmetric(qreal horizontal, qreal vertical);
QMarginsF custom(qreal top, qreal leading, qreal bottom, qreal trailing);
} // namespace EdgeInsets

// Padding helpers: each adds the padding to the widget's contents margins and returns the widget.
QWidget* padding(QWidget* view, const QMarginsF& insets);
QWidget* paddingHorizontal(QWidget* view, qreal value);
QWidget* paddingVertical(QWidget* view, qreal value);
QWidget* modalContentPadding(QWidget* view);
QWidget* sectionSpacing(QWidget* view);
QWidget* rowSpacing(QWidget* view);
