/*
 * Builds the fonts, label styles and insets that widgets share. Each named font is made by
 * scaledFont on its first call and then kept, and the label styles hand those kept fonts to a
 * label. The padding helpers turn the spacing scale into insets and add them to a widget's
 * margins. Since the fonts start from the application's or the system's font, the QGuiApplication
 * must exist, with its font chosen, before a named font is first asked for.
 */
#include "ui/design/Typography.h"

#include "ui/design/Colors.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>

#include <cmath>

namespace Typography {

namespace {

QFont fixed(qreal size, QFont::Weight weight) {
    return scaledFont(size, weight, Design::standard);
}

} // namespace

// The static is built once and lives until the program ends, so callers may hold the reference. A
// later change of the application font does not reach it. The other named fonts work the same way.
const QFont& titleXL() {
    static const QFont font = fixed(largeTitleSize, semibold);
    return font;
}
const QFont& title() {
    static const QFont font = fixed(title2Size, semibold);
    return font;
}
const QFont& statValue() {
    static const QFont font = fixed(title2Size, bold);
    return font;
}
const QFont& body() {
    static const QFont font = fixed(bodySize, regular);
    return font;
}
const QFont& caption() {
    static const QFont font = fixed(captionSize, regular);
    return font;
}
const QFont& modalTitle() {
    static const QFont font = fixed(20, bold);
    return font;
}
const QFont& sectionHeader() {
    static const QFont font = fixed(17, semibold);
    return font;
}
const QFont& settingLabel() {
    static const QFont font = fixed(15, medium);
    return font;
}
const QFont& settingDescription() {
    static const QFont font = fixed(13, regular);
    return font;
}
const QFont& statusText() {
    static const QFont font = fixed(12, medium);
    return font;
}
const QFont& buttonText() {
    static const QFont font = fixed(15, semibold);
    return font;
}
const QFont& captionText() {
    static const QFont font = fixed(11, regular);
    return font;
}
const QFont& settingTitle() {
    static const QFont font = fixed(17, semibold);
    return font;
}

// The size is rounded and then held to at least 1, because Qt refuses a pixel size of zero or
// less: 14.5 gives 15, and 0.3 rounds to 0 and becomes 1.
QFont scaledFont(qreal size, QFont::Weight weight, Design design) {
    QFont font =
        design == Design::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    if (design == Design::serif) {
        font.setFamilies({QStringLiteral("serif")});
        // The hint steers Qt's font matching to a serif face when no family called "serif" is
        // found.
        font.setStyleHint(QFont::Serif);
    }
    // No rounded system face exists here: `rounded` uses the standard face.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    // Weight and slant are set outright, so a bold or italic base font does not show through.
    font.setWeight(weight);
    font.setItalic(false);
    return font;
}

// The cap applies before rounding: size 20 with maxSize 17.4 gives 17 pixels.
QFont scaledFont(qreal size, QFont::Weight weight, Design design, qreal maxSize) {
    return scaledFont(std::min(size, maxSize), weight, design);
}

} // namespace Typography

namespace {

QLabel* styled(QLabel* label, const QFont& font) {
    label->setFont(font);
    return label;
}

QLabel* styledSecondary(QLabel* label, const QFont& font) {
    foregroundColor(label, StandardColors::secondary());
    return styled(label, font);
}

} // namespace

QLabel* settingLabelStyle(QLabel* label) {
    return styled(label, Typography::settingLabel());
}
QLabel* settingDescriptionStyle(QLabel* label) {
    return styledSecondary(label, Typography::settingDescription());
}
QLabel* sectionHeaderStyle(QLabel* label) {
    return styled(label, Typography::sectionHeader());
}
QLabel* modalTitleStyle(QLabel* label) {
    return styled(label, Typography::modalTitle());
}
QLabel* statusTextStyle(QLabel* label) {
    return styled(label, Typography::statusText());
}
QLabel* buttonTextStyle(QLabel* label) {
    return styled(label, Typography::buttonText());
}
QLabel* captionTextStyle(QLabel* label) {
    return styledSecondary(label, Typography::captionText());
}

namespace EdgeInsets {

QMarginsF all(qreal value) {
    return QMarginsF(value, value, value, value);
}
QMarginsF symmetric(qreal horizontal, qreal vertical) {
    return QMarginsF(horizontal, vertical, horizontal, vertical);
}
// QMarginsF takes left, top, right, bottom, so the arguments are reordered: custom(1, 2, 3, 4)
// becomes QMarginsF(2, 1, 4, 3).
QMarginsF custom(qreal top, qreal leading, qreal bottom, qreal trailing) {
    return QMarginsF(leading, top, trailing, bottom);
}

} // namespace EdgeInsets

// Adds to the margins already there, so repeated calls pile up: 8 on a margin of 4 gives 12, and
// again gives 20. Insets are rounded to whole pixels before they are added.
QWidget* padding(QWidget* view, const QMarginsF& insets) {
    view->setContentsMargins(view->contentsMargins() + insets.toMargins());
    return view;
}
QWidget* paddingHorizontal(QWidget* view, qreal value) {
    return padding(view, EdgeInsets::symmetric(value, 0));
}
QWidget* paddingVertical(QWidget* view, qreal value) {
    return padding(view, EdgeInsets::symmetric(0, value));
}
QWidget* modalContentPadding(QWidget* view) {
    return padding(view, EdgeInsets::all(Spacing::modalPadding));
}
// Pads above and below alike, so two such widgets stacked have 24 + 24 = 48 pixels between their
// contents, besides any layout spacing.
QWidget* sectionSpacing(QWidget* view) {
    return padding(view, EdgeInsets::symmetric(0, Spacing::sectionSpacing));
}
QWidget* rowSpacing(QWidget* view) {
    return padding(view, EdgeInsets::symmetric(0, Spacing::rowSpacing));
}
