/*
 * Exercises the settings widgets through their public state, their named children and grabbed
 * pixels. A SettingRow is built from Options and a control; its tests cover the accessible label
 * joined from its parts, the disabled state and the hover highlight, with enter and leave events
 * sent to the child named settingRowMain. A SettingsSection is folded and unfolded by clicks on
 * its header button, with waits where a rotation or a fade has to finish. The RoundedCorner tests
 * need no widget and check flag values and which corner tips a path leaves out.
 */
#include "ui/design/Colors.h"
#include "ui/design/RoundedCorner.h"
#include "ui/design/SettingRow.h"
#include "ui/design/SettingsSection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using Status = StatusIndicator::StatusType;

TEST(SettingRow, AccessibilityLabelSumsUpThePresentParts) {
    struct Case {
        SettingRow::Options options;
        QString label;
    };
    // The options are filled by position: the description comes first, showsWarning third,
    // warningMessage fourth and statusIndicator fifth, so reordering those fields would change
    // what the cases mean. A description that is present but empty still adds its separator,
    // giving "Touch ID, ", while an absent one adds nothing.
    const QList<Case> cases{
        {{}, "Touch ID"},
        {{QString("Use your finger")}, "Touch ID, Use your finger"},
        {{QString()}, "Touch ID, "},
        {{std::nullopt, true, false, std::nullopt, Status::info}, "Touch ID, Status: Information"},
        {{QString("Use your finger"), true, true, QString("No reader"), Status::warning},
         "Touch ID, Use your finger, Status: Warning, Warning: No reader"},
        // A warning shows only with both the flag and a message.
        {{std::nullopt, true, true, std::nullopt}, "Touch ID"},
        {{std::nullopt, true, false, QString("No reader")}, "Touch ID"},
        {{std::nullopt, true, false, std::nullopt, Status::error}, "Touch ID, Status: Error"},
        {{std::nullopt, true, false, std::nullopt, Status::enabled}, "Touch ID, Status: Enabled"},
        {{std::nullopt, true, false, std::nullopt, Status::disabled}, "Touch ID, Status: Disabled"},
    };
    for (const Case& c : cases) {
        SettingRow row("Touch ID", c.options, new QCheckBox);
        EXPECT_EQ(row.accessibilityLabel(), c.label);
        EXPECT_EQ(row.accessibleName(), c.label);
        // An absent hint is an empty one.
        EXPECT_EQ(row.accessibleDescription(), c.options.accessibilityHint.value_or(QString()));
        auto* strip = row.findChild<QWidget*>("settingRowWarning");
        ASSERT_NE(strip, nullptr);
        // The row is not shown in this test, so isVisible() would be false whatever the options.
        // isVisibleTo() asks instead whether the strip would appear if the row did.
        EXPECT_EQ(strip->isVisibleTo(&row), c.options.showsWarning && c.options.warningMessage.has_value())
            << qPrintable(c.label);
    }
}

TEST(SettingRow, ADisabledRowGreysOutBlocksTheControlAndShowsNoHighlight) {
    SettingRow::Options options;
    options.description = QString("Use your finger");
    options.icon = QString("lock.shield");
    options.statusIndicator = Status::enabled;
    options.isEnabled = false;
    auto* control = new QCheckBox;
    SettingRow row("Touch ID", options, control);
    row.resize(400, row.sizeHint().height());
    row.show();

    EXPECT_FALSE(control->isEnabled());
    auto* title = row.findChild<QLabel*>("settingRowTitle");
    EXPECT_EQ(title->palette().color(QPalette::WindowText), Colors::disabled());
    EXPECT_EQ(row.findChild<QLabel*>("settingRowDescription")->palette().color(QPalette::WindowText),
              Colors::disabled());
    // The click is meant to be lost: a disabled widget does not act on mouse events, so the box
    // stays unticked.
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_FALSE(control->isChecked());

    // The pointer is tracked while disabled; the highlight shows as soon as the row is enabled under it.
    auto* main = row.findChild<QWidget*>("settingRowMain");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(main, &enter);
    // isHovered() follows the pointer alone, while showsHoverHighlight() also needs an enabled
    // row, so the two differ at this point.
    EXPECT_TRUE(row.isHovered());
    EXPECT_FALSE(row.showsHoverHighlight());
    row.setRowEnabled(true);
    EXPECT_TRUE(row.showsHoverHighlight());
    EXPECT_TRUE(control->isEnabled());
    EXPECT_EQ(title->palette().color(QPalette::WindowText), Colors::text());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(main, &leave);
    EXPECT_FALSE(row.showsHoverHighlight());
}

TEST(SettingRow, TheHoverHighlightFadesInAndOutAndShowsOnlyWhileEnabled) {
    SettingRow::Options options;
    options.description = QString("Unlock with your fingerprint");
    SettingRow row("Touch ID", options, new QCheckBox);
    row.resize(400, row.sizeHint().height());
    row.show();
    auto* main = row.findChild<QWidget*>("settingRowMain");
    // The leading padding, where no child draws.
    const auto tint = [&] { return main->grab().toImage().pixelColor(4, main->height() / 2).rgba(); };
    // The reference colour, taken before the first pointer event. Later samples read the same
    // pixel, so a difference can come only from the highlight.
    const QRgb plain = tint();

    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(main, &enter);
    EXPECT_TRUE(row.showsHoverHighlight());
    // The wait has to outlast the fade. A sample taken midway would hold a passing tint, and the
    // last comparison with full would then fail.
    QTest::qWait(350);
    const QRgb full = tint();
    EXPECT_NE(full, plain);
    QApplication::sendEvent(main, &leave);
    QTest::qWait(350);
    EXPECT_EQ(tint(), plain);

    QApplication::sendEvent(main, &enter);
    // Disabling the row while the pointer is still over it must take the highlight away without a
    // leave event.
    row.setRowEnabled(false);
    QTest::qWait(350);
    EXPECT_EQ(tint(), plain);
    row.setRowEnabled(true);
    // There is no wait here: the pointer has not left, so enabling the row must bring back the
    // full tint at once instead of fading it in.
    EXPECT_EQ(tint(), full);
}

TEST(SettingsSection, CollapsesAndExpandsOnlyWhenCollapsible) {
    SettingsSection::Options options;
    options.isCollapsible = true;
    options.icon = QString("lock.shield");
    SettingsSection section("Security", options, new QLabel("content"));
    section.show();
    auto* header = section.headerButton();
    auto* content = section.contentBlock();
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(header->accessibleName(), "Security");
    EXPECT_EQ(header->accessibleDescription(), "Double tap to collapse");
    EXPECT_EQ(section.findChild<QWidget*>("settingsSectionChevron")->accessibleName(), "Collapse section");

    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_FALSE(section.isExpanded());
    EXPECT_FALSE(content->isVisible());
    EXPECT_EQ(header->accessibleDescription(), "Double tap to expand");
    EXPECT_EQ(section.findChild<QWidget*>("settingsSectionChevron")->accessibleName(), "Expand section");
    // The chevron turns by animation, so its angle is polled for up to two seconds, whereas the
    // content has already been hidden by the time the click returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return section.chevronRotation() == 180; }, 2000));

    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_TRUE(section.isExpanded());
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return section.chevronRotation() == 0; }, 2000));

    // Without Options the section cannot be folded. Its chevron is not created at all, rather than
    // hidden, so findChild() gives null, and a click on the header leaves the content open.
    SettingsSection fixed("General", new QLabel("content"));
    fixed.show();
    EXPECT_EQ(fixed.findChild<QWidget*>("settingsSectionChevron"), nullptr);
    EXPECT_EQ(fixed.headerButton()->accessibleDescription(), QString());
    QTest::mouseClick(fixed.headerButton(), Qt::LeftButton);
    EXPECT_TRUE(fixed.isExpanded());
    EXPECT_TRUE(fixed.contentBlock()->isVisible());
    EXPECT_FALSE(fixed.showsHoverHighlight());
    EXPECT_NE(fixed.findChild<QWidget*>("settingsSectionDivider"), nullptr);

    SettingsSection::Options bare;
    bare.showDivider = false;
    SettingsSection noDivider("Backup", bare, new QLabel("content"));
    EXPECT_EQ(noDivider.findChild<QWidget*>("settingsSectionDivider"), nullptr);
}

TEST(SettingsSection, ExpandedContentIsThereAtOnceAndFadesInToFullOpacity) {
    SettingsSection::Options options;
    options.isCollapsible = true;
    // Held by pointer so that the test can destroy the section at a chosen moment, in the middle
    // of a fade.
    auto section = std::make_unique<SettingsSection>("Security", options, new QLabel("content"));
    section->show();
    auto* content = section->contentBlock();
    // The first click folds the section and the second unfolds it, which starts the fade-in
    // examined below.
    QTest::mouseClick(section->headerButton(), Qt::LeftButton);
    QTest::mouseClick(section->headerButton(), Qt::LeftButton);
    EXPECT_TRUE(content->isVisible());
    // The effect exists only while the fade runs. Once it is gone, the content is painted directly
    // and at full opacity, so a null effect serves as the sign that the fade has ended.
    EXPECT_NE(content->graphicsEffect(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->graphicsEffect() == nullptr; }, 2000));

    // Folding again mid-fade, and the section going while it fades, are harmless.
    QTest::mouseClick(section->headerButton(), Qt::LeftButton);
    QTest::mouseClick(section->headerButton(), Qt::LeftButton);
    QTest::mouseClick(section->headerButton(), Qt::LeftButton);
    // Three clicks on an open section fold, unfold and fold it again before the fade-in is over.
    // The content must end up hidden, and the unfinished fade must not bring it back.
    EXPECT_FALSE(content->isVisible());
    QTest::mouseClick(section->headerButton(), Qt::LeftButton);
    section.reset();
    // Keeps the event loop running after the deletion, so that a fade step still pending would
    // fire here and reach the destroyed section.
    QTest::qWait(400);
}

TEST(RoundedCorner, RawValuesAndSetOperations) {
    EXPECT_EQ(int(RectCornerFlag::topLeft), 1);
    EXPECT_EQ(int(RectCornerFlag::topRight), 2);
    EXPECT_EQ(int(RectCornerFlag::bottomLeft), 4);
    EXPECT_EQ(int(RectCornerFlag::bottomRight), 8);
    EXPECT_EQ(int(RectCornerFlag::allCorners), 15);
    // 5 is 1 + 4, that is topLeft and bottomLeft, so the two right-hand corners must read as
    // unset.
    const RectCorner five = RectCorner::fromInt(5);
    EXPECT_TRUE(five.testFlag(RectCornerFlag::topLeft));
    EXPECT_TRUE(five.testFlag(RectCornerFlag::bottomLeft));
    EXPECT_FALSE(five.testFlag(RectCornerFlag::topRight));
    EXPECT_FALSE(five.testFlag(RectCornerFlag::bottomRight));
    EXPECT_EQ((RectCornerFlag::topLeft | RectCornerFlag::topRight).toInt(), 3);
    EXPECT_EQ(RectCorner().toInt(), 0);
}

TEST(RoundedCorner, PathRoundsOnlyTheChosenCorners) {
    const QRectF rect(10, 20, 100, 60);
    const QPainterPath square = [&] {
        QPainterPath path;
        path.addRect(rect);
        return path;
    }();
    // No corners, or radius 0: a plain rectangle.
    for (const RoundedCorner& shape : {RoundedCorner{12, RectCorner()}, RoundedCorner{0, RectCornerFlag::allCorners}}) {
        const QPainterPath path = shape.path(rect);
        EXPECT_EQ(path.boundingRect(), rect);
        EXPECT_TRUE(path.contains(rect.topLeft() + QPointF(0.5, 0.5)));
        EXPECT_TRUE(path.contains(rect.bottomRight() - QPointF(0.5, 0.5)));
        EXPECT_EQ(path.elementCount(), 5); // a move and four lines: no arcs
    }
    // Top corners only: the top-left tip is cut away, the bottom-left one is not.
    const QPainterPath top = RoundedCorner{12, RectCornerFlag::topLeft | RectCornerFlag::topRight}.path(rect);
    // Rounding does not shrink the bounds, because the straight parts of the outline still reach
    // all four edges.
    EXPECT_EQ(top.boundingRect(), rect);
    // With radius 12 the arc's centre lies 12 in from both edges. A probe 1 in from both is √(11²
    // + 11²) ≈ 15.6 away from that centre, beyond the arc and so outside the path.
    EXPECT_FALSE(top.contains(rect.topLeft() + QPointF(1, 1)));
    EXPECT_FALSE(top.contains(rect.topRight() + QPointF(-1, 1)));
    EXPECT_TRUE(top.contains(rect.bottomLeft() + QPointF(1, -1)));
    EXPECT_TRUE(top.contains(rect.bottomRight() + QPointF(-1, -1)));
    // All four: the same outline as a rounded rectangle with circular corners.
    QPainterPath rounded;
    rounded.addRoundedRect(rect, 12, 12);
    const QPainterPath all = RoundedCorner{12, RectCornerFlag::allCorners}.path(rect);
    // Some probes sit close to an arc. (13.5, 23.5) is about 12.02 from the centre (22, 32), just
    // outside the radius of 12, while (106, 76) is about 11.3 from (98, 68), just inside. A wrong
    // radius or a bevelled corner would tend to show there.
    for (const QPointF& probe :
         {QPointF(11, 21), QPointF(13.5, 23.5), QPointF(60, 50), QPointF(108, 78), QPointF(106, 76), QPointF(12, 70)})
        EXPECT_EQ(all.contains(probe), rounded.contains(probe)) << probe.x() << "," << probe.y();
}
