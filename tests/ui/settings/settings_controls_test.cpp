/*
 * Exercises the preference switch, the two filled button kinds and the setting row as bare
 * widgets, outside the settings window. Input goes in as synthetic mouse events or direct calls,
 * and results are read from the widget's accessors, its accessible interface or an image it was
 * drawn into. A knob slides on the event loop, so its resting place is read only after the slide
 * has ended.
 */
#include "support/Await.h"
#include "ui/design/Colors.h"
#include "ui/settings/PreferencesKit.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QImage render(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so pixels the widget leaves unpainted would differ
    // at random between two renders and break whole-image comparisons.
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

} // namespace

TEST(SettingsControls, OnlyTheSwitchTakesClicksNotItsTitleOrTheSpaceBeforeIt) {
    QWidget host;
    auto* toggle = new PreferencesToggle(QStringLiteral("Lock when the computer sleeps"), &host);
    toggle->resize(400, toggle->sizeHint().height());
    host.resize(400, 40);
    host.show();
    // The spy counts clicks as well, because an unchecked switch alone could also mean it was
    // flipped twice.
    QSignalSpy clicks(toggle, &QAbstractButton::clicked);

    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, toggle->height() / 2));
    // At a width of 400 the switch spans x 347 to 397, so this click lands at x 337, in the gap
    // before it.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->switchRect().left() - 10, toggle->height() / 2));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(clicks.size(), 0);

    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->switchRect().center());
    EXPECT_TRUE(toggle->isChecked());
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_TRUE(clicks.at(0).at(0).toBool());
    // The switch sits at the trailing end, 51 x 25.
    EXPECT_EQ(toggle->switchRect().size(), QSize(51, 25));
    // QRect::right() is the last column inside the rectangle, so the last column of the widget is
    // width() - 1 and the 2 is the margin: 400 - 1 - 2 = 397.
    EXPECT_EQ(toggle->switchRect().right(), toggle->width() - 1 - 2);
}

TEST(SettingsControls, KnobRestsFifteenEitherSideAndSlidesOnAProgramChange) {
    QWidget host;
    auto* toggle = new PreferencesToggle(QString(), &host);
    toggle->resize(toggle->sizeHint());
    host.show();
    EXPECT_EQ(toggle->knobOffset(), -15);

    // A change by the program (a tab switching a backup back off) slides as well.
    toggle->showValue(true);
    // The slide has only begun here, so the knob must still be short of 15 although the new value
    // is already set.
    EXPECT_TRUE(toggle->isSliding());
    EXPECT_LT(toggle->knobOffset(), 15);
    ASSERT_TRUE(eventually([&] { return !toggle->isSliding(); }, 2000));
    EXPECT_EQ(toggle->knobOffset(), 15);

    toggle->showValue(false);
    EXPECT_TRUE(toggle->isSliding());
    ASSERT_TRUE(eventually([&] { return !toggle->isSliding(); }, 2000));
    EXPECT_EQ(toggle->knobOffset(), -15);
}

TEST(SettingsControls, SwitchReadsOnOrOffToAssistiveTechnology) {
    PreferencesToggle toggle;
    toggle.setAccessibleName(QStringLiteral("Launch at login"));
    // QAccessible owns the interface, so it is not deleted here. The same pointer is read again
    // after the change below, which shows that its text follows the live state.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::CheckBox);
    EXPECT_EQ(iface->text(QAccessible::Name), "Launch at login");
    EXPECT_EQ(iface->text(QAccessible::Value), "Off");
    toggle.showValue(true);
    EXPECT_EQ(iface->text(QAccessible::Value), "On");
    EXPECT_TRUE(iface->state().checked);
}

TEST(SettingsControls, ButtonHeightsFollowTheirStyles) {
    auto* custom = PreferencesKit::filledButton(QStringLiteral("Check Status"), Colors::bgBody(), "custom");
    const QFontMetrics metrics(custom->font());
    // The hint is derived from the button's own font, so the expected numbers are too: a font
    // height of 15 gives 27, and a label 80 wide gives 104.
    EXPECT_EQ(custom->sizeHint().height(), metrics.height() + 12);
    EXPECT_EQ(custom->sizeHint().width(), metrics.horizontalAdvance("Check Status") + 24);

    auto* body = PreferencesKit::bodyFilledButton(QStringLiteral("Set Master Password"),
                                                  PreferencesKit::BodyFilledButtonStyle{Colors::error(), 8, 0.06},
                                                  PreferencesKit::font(12, QFont::Medium), "body");
    EXPECT_EQ(body->sizeHint().height(), 32);
    // Nothing has resized or laid out the button yet, so the height of 32 is already in place when
    // the kit returns it.
    EXPECT_EQ(body->height(), 32);
    delete custom;
    delete body;
}

TEST(SettingsControls, APressedButtonIsDarkerInEveryChannelWithNoSizeChange) {
    struct Case {
        QAbstractButton* button;
        const char* name;
    };
    // The buttons have no parent and the list holds plain pointers, so each is deleted at the end
    // of its round.
    const QList<Case> cases{
        {PreferencesKit::filledButton(QStringLiteral("Reset"), Colors::primary(), "custom"), "custom"},
        {PreferencesKit::bodyFilledButton(QStringLiteral("Reset"),
                                          PreferencesKit::BodyFilledButtonStyle{Colors::error(), 8, 0.06},
                                          PreferencesKit::font(12, QFont::Medium), "body"),
         "body"}};
    for (const Case& c : cases) {
        c.button->resize(c.button->sizeHint());
        const QSize size = c.button->size();
        const QImage normal = render(c.button);
        c.button->setDown(true);
        const QImage pressed = render(c.button);
        EXPECT_EQ(c.button->size(), size) << c.name;
        // A point of the fill away from label and outline.
        const QPoint probe(4, size.height() / 2);
        const QColor before = normal.pixelColor(probe);
        const QColor after = pressed.pixelColor(probe);
        // Each channel drops by 10 and stops at zero: 200 becomes 190, while 6 becomes 0. The
        // tolerance of 1 allows for rounding, since the image stores premultiplied colour.
        EXPECT_NEAR(after.red(), std::max(0, before.red() - 10), 1) << c.name;
        EXPECT_NEAR(after.green(), std::max(0, before.green() - 10), 1) << c.name;
        EXPECT_NEAR(after.blue(), std::max(0, before.blue() - 10), 1) << c.name;
        c.button->setDown(false);
        // Every pixel is compared, so a release has to undo the press completely.
        EXPECT_EQ(render(c.button), normal) << c.name;
        delete c.button;
    }
}

TEST(SettingsControls, ARowsDescriptionWrapsAndTheControlStaysAtTheTop) {
    auto* control = new PreferencesToggle;
    QWidget* row = PreferencesKit::settingRow(
        QStringLiteral("Launch at login"),
        QStringLiteral("A description long enough that it cannot fit on one line of a narrow row, so it wraps onto "
                       "further lines and the row grows with it"),
        control);
    // heightForWidth() gives -1 when a widget's height does not depend on its width, hence the
    // fallback to the size hint.
    row->resize(320, row->heightForWidth(320) > 0 ? row->heightForWidth(320) : row->sizeHint().height());
    row->show();
    QApplication::processEvents();
    EXPECT_GT(row->height(), 3 * QFontMetrics(row->font()).height());
    // The position is relative to the control's parent, so 0 means flush with the top however tall
    // the wrapped text makes the row.
    EXPECT_EQ(control->geometry().top(), 0);
    delete row;
}
