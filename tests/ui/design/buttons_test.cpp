/*
 * Renders buttons offscreen and checks the painted pixels and size hints of each look. The filled
 * looks come from one table that pairs a name with a closure applying the look, rebuilt by each
 * test that uses it with the fill that test needs. Tests about layout, pressing or disabling put
 * the button in a shown window, while the others resize a bare button and grab it. The state tests
 * grab an image at rest, change the state, grab again and compare, then expect the first image
 * back exactly, so a look has to paint the same pixels each time it is in the same state.
 */
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

using Apply = std::function<void(QAbstractButton*)>;

// One look under test: the name labels failures and the closure puts the look on whatever button
// it is given, so a loop can run the same checks on each of them.
struct NamedStyle {
    const char* name;
    Apply apply;
    // Pixels between the label and each side edge. A label 40 wide must ask for 72 at a padding of
    // 16 and for 52 at a padding of 6.
    int horizontalPadding;
};

// The closures copy the fill, so the list stays usable after the argument is gone.
QList<NamedStyle> filledStyles(const QColor& fill) {
    return {
        {"PrimaryFilledButtonStyle", [=](QAbstractButton* b) { buttonStyle(b, PrimaryFilledButtonStyle{fill}); }, 16},
        {"ClearedButtonStyle", [=](QAbstractButton* b) { buttonStyle(b, ClearedButtonStyle{fill}); }, 16},
        {"CustomFilledButtonStyle", [=](QAbstractButton* b) { buttonStyle(b, CustomFilledButtonStyle{fill}); }, 16},
        {"FilledBtnStyle", [=](QAbstractButton* b) { buttonStyle(b, FilledBtnStyle{fill}); }, 6},
    };
}

QColor pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// The button laid out in a window of its own, shown offscreen.
std::unique_ptr<QWidget> host(QAbstractButton* button) {
    // The layout makes the window the button's parent, so the returned pointer owns the button as
    // well. Callers keep it in a local for as long as they use the button, and must not delete the
    // button themselves.
    auto window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->addWidget(button);
    // Takes up the spare width, so that the button is not stretched across the window.
    layout->addStretch();
    window->show();
    return window;
}

} // namespace

TEST(FilledButtonStyles, HeightIsFixedWhateverTheLabel) {
    const QStringList labels = {QStringLiteral("OK"), QStringLiteral("A much longer label for a button"),
                                QStringLiteral("Two\nlines")};
    for (const auto& style : filledStyles(Colors::primary())) {
        for (const QString& label : labels) {
            // At 40 pixels the text is taller than the 32-pixel button, so a height derived from
            // the font would fail here.
            for (int pixelSize : {13, 40}) {
                auto* button = new QPushButton(label);
                QFont font = button->font();
                font.setPixelSize(pixelSize);
                button->setFont(font);
                style.apply(button);
                const auto window = host(button);
                EXPECT_EQ(button->sizeHint().height(), 32) << style.name << " " << qPrintable(label);
                // Checked apart from the hint, because a layout may give a widget a height other
                // than the one it asks for.
                EXPECT_EQ(button->height(), 32) << style.name << " " << qPrintable(label) << " " << pixelSize;
                // Measured with the font the button has after styling. size() handles line breaks,
                // so the width of the two-line label is that of its wider line.
                const int labelWidth = button->fontMetrics().size(Qt::TextShowMnemonic, label).width();
                EXPECT_EQ(button->sizeHint().width(), labelWidth + 2 * style.horizontalPadding) << style.name;
            }
        }
    }
}

TEST(FilledButtonStyles, GradientReplacesTheFill) {
    QPushButton button(QStringLiteral("Protect"));
    // Red is far from both ends of the gradient, (85, 77, 221) and (67, 115, 241), so a red pixel
    // could only come from the fill.
    buttonStyle(&button, PrimaryFilledButtonStyle{QColor(Qt::red), Colors::primaryGradient()});
    button.resize(200, 32);
    const QImage image = button.grab().toImage();

    // Near the top-leading corner the gradient is still almost `primary`, near the bottom-trailing one almost
    // `primaryAccent`; the fill colour is nowhere.
    const QColor start = pixel(image, 6, 3);
    // Mirrors the start point in a 200 by 32 button: 199 - 6 and 31 - 3. Neither point lies
    // exactly on a stop, hence the tolerance of 6 per channel.
    const QColor end = pixel(image, 193, 28);
    EXPECT_NEAR(start.red(), Colors::primary().red(), 6);
    EXPECT_NEAR(start.blue(), Colors::primary().blue(), 6);
    EXPECT_NEAR(end.red(), Colors::primaryAccent().red(), 6);
    EXPECT_NEAR(end.green(), Colors::primaryAccent().green(), 6);
    // The white label also exceeds 200 in red, so the green bound tells it from the fill: white
    // mixed with this gradient keeps green at 77 or more, while pure red has 0.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_FALSE(pixel(image, x, y).red() > 200 && pixel(image, x, y).green() < 60) << x << "," << y;

    // The counterpart without a gradient: here the fill has to show, unmixed.
    QPushButton plain(QStringLiteral("Protect"));
    buttonStyle(&plain, PrimaryFilledButtonStyle{QColor(Qt::red)});
    plain.resize(200, 32);
    EXPECT_EQ(pixel(plain.grab().toImage(), 6, 16).rgb(), QColor(Qt::red).rgb());
}

TEST(FilledButtonStyles, PressDarkensEverythingAndReleaseRestores) {
    // Channels well above 0, so the subtraction is not clamped: pressed, they become 110, 120 and
    // 130. A black fill would stay black and hide a missing effect.
    const QColor fill(120, 130, 140);
    for (const auto& style : filledStyles(fill)) {
        auto* button = new QPushButton(QStringLiteral("Lock"));
        style.apply(button);
        const auto window = host(button);
        const QImage normal = button->grab().toImage();

        // The release comes only after the pressed image is taken, as the button is down just
        // between the two.
        QTest::mousePress(button, Qt::LeftButton);
        ASSERT_TRUE(button->isDown()) << style.name;
        const QImage pressed = button->grab().toImage();
        // 0.04 of the full scale is about 10 of 255, on every component of the fill.
        const QColor before = pixel(normal, 4, 16);
        // Column 4 lies inside the padding of each look, the narrowest being 6, so the sample
        // shows the fill and not the label.
        const QColor after = pixel(pressed, 4, 16);
        EXPECT_EQ(before.rgb(), fill.rgb()) << style.name;
        EXPECT_EQ(after.red(), fill.red() - 10) << style.name;
        EXPECT_EQ(after.green(), fill.green() - 10) << style.name;
        EXPECT_EQ(after.blue(), fill.blue() - 10) << style.name;

        // The label darkens with it: the brightest pixel of the pressed button is below white.
        int brightest = 0;
        for (int y = 0; y < pressed.height(); ++y)
            for (int x = 0; x < pressed.width(); ++x)
                brightest = std::max(brightest, pixel(pressed, x, y).red());
        // White less 10 is 245, so a bound of 250 catches a label that stayed white.
        EXPECT_LT(brightest, 250) << style.name;

        QTest::mouseRelease(button, Qt::LeftButton);
        EXPECT_FALSE(button->isDown());
        // Comparing whole images also catches leftovers away from the fill, such as a focus ring
        // gained by the click.
        EXPECT_EQ(button->grab().toImage(), normal) << style.name;
    }
}

// A disabled button reads as one: fill, label and hairline drawn together at 0.4 over what lies beneath, for every
// look; enabled again, it is drawn exactly as before.
TEST(FilledButtonStyles, DisabledIsDrawnDimmedAsAWhole) {
    const QColor fill(200, 40, 40);
    QList<NamedStyle> styles = filledStyles(fill);
    // This look picks its own fill and takes its height from the font, so the samples below use
    // neither `fill` nor a fixed row.
    styles.append({"ButtonStyleModifier",
                   [](QAbstractButton* b) { buttonStyle(b, ButtonStyleModifier::ButtonStyleType::destructive); }, 16});
    for (const auto& style : styles) {
        SCOPED_TRACE(style.name);
        auto* button = new QPushButton(QStringLiteral("Shred Permanently"));
        style.apply(button);
        const auto window = host(button);
        const QImage enabled = button->grab().toImage();
        const QColor beneath = pixel(enabled, 0, 0); // outside the rounded corner
        // Read from the image and not from `fill`, as the last look in the list has a colour of
        // its own.
        const QColor filled = pixel(enabled, 4, button->height() / 2);

        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        const QColor dimmed = pixel(disabled, 4, button->height() / 2);
        // What a layer at 0.4 gives over the background: a channel of 200 over 240 becomes 80 +
        // 144 = 224. The checks allow 2 for rounding.
        const auto blend = [&](int top, int under) { return int(std::lround(0.4 * top + 0.6 * under)); };
        EXPECT_NEAR(dimmed.red(), blend(filled.red(), beneath.red()), 2);
        EXPECT_NEAR(dimmed.green(), blend(filled.green(), beneath.green()), 2);
        EXPECT_NEAR(dimmed.blue(), blend(filled.blue(), beneath.blue()), 2);
        // The white label is dimmed with the rest.
        int brightest = 0;
        for (int y = 0; y < disabled.height(); ++y)
            for (int x = 0; x < disabled.width(); ++x)
                brightest = std::max(brightest, qGray(disabled.pixel(x, y)));
        // The brightest a white label may be: over a background of 240 that is 102 + 144 = 246, so
        // a label left at 255 fails. The bare corners stay within the limit, as mixing with white
        // cannot darken them.
        EXPECT_LE(brightest, blend(255, std::max({beneath.red(), beneath.green(), beneath.blue()})) + 2);
        // A press on it changes nothing.
        QTest::mousePress(button, Qt::LeftButton);
        EXPECT_EQ(button->grab().toImage(), disabled);
        // Pairs with the press, so that the simulated mouse button is not left down for the next
        // look.
        QTest::mouseRelease(button, Qt::LeftButton);

        button->setEnabled(true);
        EXPECT_EQ(button->grab().toImage(), enabled);
    }
}

TEST(FilledButtonStyles, HairlineOnlyWhereTheStyleHasOne) {
    const QColor fill(Qt::black);
    struct Case {
        const char* name;
        Apply apply;
        bool hairline;
    };
    const QList<Case> cases = {
        {"Primary", [&](QAbstractButton* b) { buttonStyle(b, PrimaryFilledButtonStyle{fill}); }, true},
        {"Cleared", [&](QAbstractButton* b) { buttonStyle(b, ClearedButtonStyle{fill}); }, false},
        {"CustomFilled", [&](QAbstractButton* b) { buttonStyle(b, CustomFilledButtonStyle{fill}); }, true},
    };
    for (const auto& c : cases) {
        QPushButton button(QStringLiteral("x"));
        c.apply(&button);
        button.resize(100, 32);
        const QImage image = button.grab().toImage();
        // The top edge, away from the corners: white at 0.12 over black shows only where a hairline is drawn.
        EXPECT_EQ(pixel(image, 50, 0).red() > 0, c.hairline) << c.name;
        // Four pixels in, the fill must still be pure black: the hairline keeps to the edge and
        // does not tint the inside.
        EXPECT_EQ(pixel(image, 4, 16).red(), 0) << c.name;
    }
}

// The disabled look is DisabledIsDrawnDimmedAsAWhole.
TEST(FilledButtonStyles, HoverBrightnessDrawsTheSame) {
    // The two looks differ only in their last value, 0.06 against 0.5. Equal images show that it
    // has no effect on a button at rest.
    QPushButton a(QStringLiteral("Save")), b(QStringLiteral("Save"));
    buttonStyle(&a, PrimaryFilledButtonStyle{Colors::bgBody(), std::nullopt, 8, 0.06});
    buttonStyle(&b, PrimaryFilledButtonStyle{Colors::bgBody(), std::nullopt, 8, 0.5});
    a.resize(120, 32);
    b.resize(120, 32);
    EXPECT_EQ(a.grab().toImage(), b.grab().toImage());
}

TEST(ButtonStyleModifier, FillForegroundAndPaddingByStyle) {
    using Type = ButtonStyleModifier::ButtonStyleType;
    struct Case {
        Type type;
        QColor background;
        QColor foreground;
    };
    // A colour that no other row expects, so the plain row passes only if the look paints no
    // background and the parent shows through.
    const QColor parentColour(10, 200, 30);
    const QList<Case> cases = {
        {Type::primary, Colors::accent(), StandardColors::white()},
        {Type::secondary, Colors::backgroundSecondary(), Colors::text()},
        {Type::destructive, Colors::error(), StandardColors::white()},
        {Type::plain, parentColour, Colors::accent()},
    };
    for (const auto& c : cases) {
        QWidget parent;
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, parentColour);
        parent.setPalette(palette);
        auto* button = new QPushButton(QStringLiteral("Apply"), &parent);
        buttonStyle(button, c.type);
        EXPECT_EQ(button->font().pixelSize(), 15);
        EXPECT_EQ(button->font().weight(), QFont::DemiBold);
        const QSize label = button->fontMetrics().size(Qt::TextShowMnemonic, QStringLiteral("Apply"));
        // 16 on each side, 8 above and below: a label of 40 by 18 asks for 72 by 34. Unlike the
        // filled looks, the height follows the font.
        EXPECT_EQ(button->sizeHint(), QSize(label.width() + 32, label.height() + 16));
        button->resize(button->sizeHint());
        parent.resize(200, 80);
        // The parent is grabbed, not the button, so that what shows through the plain look and the
        // corners is in the image. The button sits at the parent's origin, so its own coordinates
        // hold here too.
        const QImage image = parent.grab().toImage();
        EXPECT_EQ(pixel(image, 4, button->height() / 2).rgb(), c.background.rgb()) << int(c.type);
        EXPECT_EQ(ButtonStyleModifier::foregroundColor(c.type).rgba64(), c.foreground.rgba64());
        // Rounded corners show the parent.
        EXPECT_EQ(pixel(image, 0, 0).rgb(), parentColour.rgb()) << int(c.type);
    }
}

// buttonStyle() works on any QAbstractButton, so the size and fill must come out the same for a
// class with a different native look.
TEST(ButtonStyleModifier, ToolButtonsTakeTheLookToo) {
    QToolButton button;
    button.setText(QStringLiteral("Go"));
    buttonStyle(&button, FilledBtnStyle{QColor(90, 90, 90)});
    EXPECT_EQ(button.sizeHint().height(), 32);
    button.resize(button.sizeHint());
    EXPECT_EQ(pixel(button.grab().toImage(), 3, 16).rgb(), QColor(90, 90, 90).rgb());
}
