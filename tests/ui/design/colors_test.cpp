/*
 * Pins the values that the design helpers hand out: colours, gradients, fonts, spacing, shadows
 * and the modal size. Hex parsing has a table of its own, and the token checks then use the parser
 * as a reference. Base tokens are mostly compared with literal components, while aliases and
 * selectors are compared with the token they stand for, so a changed token needs one edit here.
 * Helpers that act on a widget are checked through its palette, font, margins or effect, or
 * through a grabbed image where only the painting can tell.
 */
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/Typography.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Components from 0 to 255, so that table rows can be written as plain brace lists.
struct Rgba {
    int r, g, b, a;
};

Rgba rgba(const QColor& color) {
    return {color.red(), color.green(), color.blue(), color.alpha()};
}

// Compares channel by channel, so a failure names the one that differs. It is exact to 8 bits
// only.
void expectColor(const QColor& actual, Rgba expected, const QString& context) {
    const Rgba got = rgba(actual);
    EXPECT_EQ(got.r, expected.r) << qPrintable(context);
    EXPECT_EQ(got.g, expected.g) << qPrintable(context);
    EXPECT_EQ(got.b, expected.b) << qPrintable(context);
    EXPECT_EQ(got.a, expected.a) << qPrintable(context);
}

// Stricter than expectColor(): rgba64() has 16 bits per channel, so two colours that merely round
// to the same 8-bit values count as different.
void expectSame(const QColor& actual, const QColor& expected, const char* context) {
    EXPECT_EQ(actual.rgba64(), expected.rgba64()) << context;
}

} // namespace

// Two results are combined: the number of characters left after trimming picks the layout, and the
// hex scan gives the value that is split by it. Three characters are one digit per channel, six
// are two per channel, and eight put the alpha first, so 80FF0000 is red at alpha 128.
TEST(ColorFromHex, ReadsEveryLayoutAndFallsBackOnOtherLengths) {
    // Expected for each count other than 3, 6 and 8. With an alpha of 1 in 255 it is all but
    // invisible.
    const Rgba fallback{1, 1, 0, 1};
    struct Case {
        QString text;
        Rgba expected;
    };
    // In the three-digit layout a digit is multiplied by 17: F80 gives 255, 136, 0. A scan that
    // stops early leaves a small number, which fills the channels from the blue end: 55-DDD counts
    // six but scans as 0x55, so only blue is set, and F8Z counts three but scans as 0xF8, giving
    // red 0, green 255 and blue 136.
    const QList<Case> cases = {
        {QStringLiteral("#554DDD"), {85, 77, 221, 255}},
        {QStringLiteral("27CD41"), {39, 205, 65, 255}},
        {QStringLiteral("27cd41"), {39, 205, 65, 255}},
        {QStringLiteral("F80"), {255, 136, 0, 255}},
        {QStringLiteral("80FF0000"), {255, 0, 0, 128}},
        // Every other count, empty and 4 included.
        {QString(), fallback},
        {QStringLiteral("F"), fallback},
        {QStringLiteral("FF"), fallback},
        {QStringLiteral("FFFF"), fallback},
        {QStringLiteral("12345"), fallback},
        {QStringLiteral("1234567"), fallback},
        {QStringLiteral("123456789"), fallback},
        {QStringLiteral("#"), fallback},
        // Trimming at both ends, of anything that is not a letter or digit.
        {QStringLiteral("#f80 "), {255, 136, 0, 255}},
        {QStringLiteral("  --#554DDD!!\n"), {85, 77, 221, 255}},
        {QStringLiteral("\u00A0F80\u3000"), {255, 136, 0, 255}},
        // The scan stops at the first non-hex character, the count still decides the layout.
        {QStringLiteral("55-DDD"), {0, 0, 0x55, 255}},
        {QStringLiteral("12 345"), {0, 0, 0x12, 255}},
        {QStringLiteral("GGG"), {0, 0, 0, 255}},
        {QStringLiteral("F8Z"), {0, 255, 136, 255}},
        // An optional 0x prefix is part of the scan and of the count.
        {QStringLiteral("0X12AB"), {0, 0x12, 0xAB, 255}},
        {QStringLiteral("0xF80"), fallback},
        // A grapheme is counted once: a combining mark joins its base, an emoji is one character.
        {QStringLiteral("F80\u0301"), {255, 136, 0, 255}},
        {QStringLiteral("AB") + QString::fromUtf8("\U0001F44D") + QStringLiteral("CDE"), {0, 0, 0xAB, 255}},
        {QString::fromUtf8("\U0001F44D"), fallback},
    };
    for (const auto& c : cases) {
        const QColor color = colorFromHex(c.text);
        // Checked apart from the components, since red() and its siblings convert from any spec
        // and would not reveal a different one.
        EXPECT_EQ(color.spec(), QColor::Rgb) << qPrintable(c.text);
        expectColor(color, c.expected, QStringLiteral("text '%1'").arg(c.text));
    }
}

TEST(Colors, TokensAliasesAndSelectors) {
    expectSame(Colors::primary(), colorFromHex(QStringLiteral("#554DDD")), "primary");
    expectColor(Colors::primaryAccent(), {67, 115, 241, 255}, QStringLiteral("primaryAccent"));
    expectColor(Colors::bgBody(), {5, 13, 29, 255}, QStringLiteral("bgBody"));
    expectColor(Colors::bgPanel(), {41, 48, 63, 255}, QStringLiteral("bgPanel"));
    expectColor(Colors::textSecondary(), {171, 177, 189, 255}, QStringLiteral("textSecondary"));
    // The components of primary at an alpha of 41, about 0.16 of the full scale.
    expectColor(Colors::selection(), {85, 77, 221, 41}, QStringLiteral("selection"));
    expectColor(Colors::borderSubtle(), {255, 255, 255, 20}, QStringLiteral("borderSubtle"));
    expectColor(Colors::modalShadow(), {0, 0, 0, 20}, QStringLiteral("modalShadow"));

    expectSame(Colors::cta(), Colors::primary(), "cta");
    expectSame(Colors::accent(), Colors::primary(), "accent");
    expectSame(Colors::cardBackground(), Colors::bgPanel(), "cardBackground");
    expectSame(Colors::windowBackground(), Colors::bgBody(), "windowBackground");
    expectSame(Colors::iconMuted(), Colors::textSecondary(), "iconMuted");
    expectSame(Colors::statusEnabled(), Colors::success(), "statusEnabled");
    expectSame(Colors::statusError(), Colors::error(), "statusError");

    expectSame(Colors::statusColor(true), Colors::success(), "statusColor(true)");
    expectSame(Colors::statusColor(false), withOpacity(Colors::textSecondary(), 0.6), "statusColor(false)");
    // The literal backs up the comparison above, which would also pass if withOpacity() itself
    // were off: 0.6 of 255 is 153.
    expectColor(Colors::statusColor(false), {171, 177, 189, 153}, QStringLiteral("statusColor(false)"));
    expectSame(Colors::validationColor(true), Colors::success(), "validationColor(true)");
    expectSame(Colors::validationColor(false), Colors::error(), "validationColor(false)");
    expectSame(Colors::accessibleTextColor(Qt::red, true), Colors::textHighContrast(), "accessibleTextColor");
    expectSame(Colors::accessibleTextColor(Qt::red, false), Colors::accessibleTextColor(Qt::blue, false),
               "accessibleTextColor ignores its colour");
    expectSame(Colors::accessibleBorderColor(true), StandardColors::black(), "accessibleBorderColor");
    expectSame(Colors::accessibleFocusColor(false), Colors::focus(), "accessibleFocusColor");
}

TEST(Colors, GradientsRunBetweenTheBrandColours) {
    const LinearGradient& diagonal = Colors::primaryGradient();
    // Has to stop the test on failure, as the next lines index both stops.
    ASSERT_EQ(diagonal.stops.size(), 2);
    EXPECT_EQ(diagonal.stops[0], qMakePair(0.0, Colors::primary()));
    EXPECT_EQ(diagonal.stops[1], qMakePair(1.0, Colors::primaryAccent()));
    EXPECT_EQ(diagonal.startPoint, UnitPoint::topLeading);
    EXPECT_EQ(diagonal.endPoint, UnitPoint::bottomTrailing);
    EXPECT_EQ(Colors::primaryGradientHorizontal().endPoint, UnitPoint::trailing);
    EXPECT_EQ(Colors::primaryGradientVertical().startPoint, UnitPoint::top);

    // Unit points are scaled to the rectangle and shifted by its origin: the top leading corner is
    // (10, 20), the bottom trailing one (10 + 100, 20 + 50).
    const QLinearGradient resolved = diagonal.resolved(QRectF(10, 20, 100, 50));
    EXPECT_EQ(resolved.start(), QPointF(10, 20));
    EXPECT_EQ(resolved.finalStop(), QPointF(110, 70));
}

TEST(Colors, AppearanceColoursFollowTheApplicationPalette) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    palette.setColor(QPalette::Base, QColor(40, 50, 60));
    palette.setColor(QPalette::WindowText, QColor(200, 210, 220));
    // The getters must read the palette when they are called; a value kept from an earlier test in
    // the same process would fail below.
    QApplication::setPalette(palette);

    expectColor(Colors::background(), {10, 20, 30, 255}, QStringLiteral("background"));
    expectSame(Colors::modalBackground(), Colors::background(), "modalBackground");
    // The Base colour at half opacity, 128 of 255.
    expectColor(Colors::backgroundTertiary(), {40, 50, 60, 128}, QStringLiteral("backgroundTertiary"));
    expectColor(Colors::text(), {200, 210, 220, 255}, QStringLiteral("text"));
    expectSame(Colors::border(), Colors::divider(), "border and divider");
    // rgb() leaves out the alpha, so this pins which palette colour the border is made from and
    // not how strong it is.
    EXPECT_EQ(Colors::border().rgb(), QColor(200, 210, 220).rgb());
}

TEST(Colors, ViewHelpersSetForegroundAndBorder) {
    QLabel label(QStringLiteral("x"));
    // These free functions take a widget and share their names with the selectors in Colors. They
    // set the WindowText role, which a label draws its text with.
    statusColor(&label, false);
    expectSame(label.palette().color(QPalette::WindowText), Colors::statusDisabled(), "statusColor helper");
    validationColor(&label, false);
    expectSame(label.palette().color(QPalette::WindowText), Colors::error(), "validationColor helper");

    // The focus ring and hover layers are transparent: the widget draws the same.
    QWidget plain;
    plain.resize(40, 20);
    plain.setAutoFillBackground(true);
    const QImage before = plain.grab().toImage();
    // The calls nest because each helper hands back a widget for the next one.
    focusRing(hoverEffect(accessibleFocusRing(&plain, true)));
    EXPECT_EQ(plain.grab().toImage(), before);

    // The accessible border is visible.
    accessibleBorder(&plain, true, 4);
    const QImage after = plain.grab().toImage();
    EXPECT_NE(after, before);
    // Halfway along the top edge of the 40 by 20 widget, inside a border 4 wide. Black is the
    // high-contrast border colour.
    EXPECT_EQ(QColor(after.pixel(20, 0)).rgb(), QColor(Qt::black).rgb());
}

TEST(Typography, ScaledFontIsCappedAtItsMaximum) {
    struct Case {
        qreal size, maxSize;
        int expected;
    };
    // The smaller of size and maximum wins, as a whole number of pixels: 30 becomes 24 under a
    // maximum of 24 but stays 30 under 40, and 12.4 becomes 12.
    for (const auto& c : {Case{30, 24, 24}, Case{30, 40, 30}, Case{24, 24, 24}, Case{12.4, 40, 12}}) {
        const QFont font = Typography::scaledFont(c.size, Typography::bold, Typography::Design::standard, c.maxSize);
        EXPECT_EQ(font.pixelSize(), c.expected) << c.size << " capped at " << c.maxSize;
        EXPECT_EQ(font.weight(), QFont::Bold);
    }
    EXPECT_EQ(Typography::scaledFont(14, Typography::regular, Typography::Design::monospaced).pixelSize(), 14);
}

TEST(Typography, NamedFontsAndTextStyles) {
    EXPECT_EQ(Typography::modalTitle().pixelSize(), 20);
    EXPECT_EQ(Typography::modalTitle().weight(), QFont::Bold);
    EXPECT_EQ(Typography::buttonText().pixelSize(), 15);
    EXPECT_EQ(Typography::buttonText().weight(), QFont::DemiBold);
    EXPECT_EQ(Typography::titleXL().pixelSize(), 28);
    EXPECT_EQ(Typography::title().pixelSize(), 20);
    EXPECT_EQ(Typography::statValue().weight(), QFont::Bold);

    QLabel caption(QStringLiteral("caption"));
    captionTextStyle(&caption);
    EXPECT_EQ(caption.font().pixelSize(), 11);
    EXPECT_EQ(caption.font().weight(), QFont::Normal);
    expectSame(caption.palette().color(QPalette::WindowText), StandardColors::secondary(), "caption colour");

    QLabel status(QStringLiteral("status"));
    // Read before styling, because the status style sets only the font, whereas the caption style
    // also sets a colour.
    const QColor inherited = status.palette().color(QPalette::WindowText);
    statusTextStyle(&status);
    EXPECT_EQ(status.font().pixelSize(), 12);
    EXPECT_EQ(status.font().weight(), QFont::Medium);
    expectSame(status.palette().color(QPalette::WindowText), inherited, "status text keeps its colour");
}

TEST(Spacing, InsetsAndPaddingHelpers) {
    const QMarginsF insets = EdgeInsets::symmetric(16, 8);
    EXPECT_EQ(insets, QMarginsF(16, 8, 16, 8));
    // custom() takes top, leading, bottom, trailing, while QMarginsF takes left, top, right,
    // bottom, so 1, 2, 3, 4 comes out as 2, 1, 4, 3.
    EXPECT_EQ(EdgeInsets::custom(1, 2, 3, 4), QMarginsF(2, 1, 4, 3));

    QWidget view;
    paddingHorizontal(&view, 10);
    sectionSpacing(&view);
    // Each helper changes only its own two sides: the vertical 24 must keep the horizontal 10 set
    // before it.
    EXPECT_EQ(view.contentsMargins(), QMargins(10, 24, 10, 24));
}

TEST(DesignSystem, CardShadowAndModalContainer) {
    // The widget has no parent to delete it, so the test owns the result.
    std::unique_ptr<QWidget> flat(cardStyle(new QWidget, 12, false));
    EXPECT_EQ(flat->graphicsEffect(), nullptr);

    std::unique_ptr<QWidget> card(cardStyle(new QWidget, 12, true));
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(0, 4));
    EXPECT_EQ(shadow->color().alpha(), 20);

    auto* tall = new QWidget;
    // Taller than the modal may get, so that the height below shows the limit at work and not the
    // content's own size.
    tall->setMinimumSize(100, 900);
    QWidget sheet;
    auto* layout = new QVBoxLayout(&sheet);
    QWidget* modal = modalContainer(tall);
    layout->addWidget(modal);
    // Showing the sheet runs its layout; before that the modal has no settled size to check.
    sheet.show();
    EXPECT_EQ(modal->width(), 600);
    EXPECT_EQ(modal->height(), 700);
    EXPECT_EQ(DesignSystem::CornerRadius::modal, 18);
    EXPECT_EQ(DesignSystem::Animation::standard().durationMs(), 300);
    // Whatever the curve does in between, it has to end at 1, or an animated value would stop
    // short of its target.
    EXPECT_NEAR(DesignSystem::Animation::spring().easingCurve().valueForProgress(1.0), 1.0, 1e-9);
}
