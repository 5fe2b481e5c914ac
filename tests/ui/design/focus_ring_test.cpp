/*
 * Checks that keyboard focus shows as a nearly white ring on styled buttons, the picker and the
 * box around a text field, and that clicking does not move the focus. A table of makers builds
 * each control, and a host window gives it a neighbour that can take the focus away. The ring is
 * found by sampling pixels at the side edges of a grabbed image, with and without focus.
 */
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/PopPicker.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A shown, active window holding the control under test and a text field that can take the focus away from it.
struct FocusHost {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLineEdit* elsewhere = new QLineEdit;

    explicit FocusHost(QWidget* control) {
        auto* layout = new QHBoxLayout(window.get());
        layout->addWidget(elsewhere);
        layout->addWidget(control);
        window->show();
        // A widget has the keyboard focus only in the active window, so the host waits for
        // activation before a test moves the focus.
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
};

// Leaves some room for smoothing of a white ring. The brand colour (85, 77, 221) fails on red and
// green.
bool nearlyWhite(const QColor& color) {
    return color.red() > 230 && color.green() > 230 && color.blue() > 230;
}

struct Case {
    const char* name;
    // Builds the control; `focusTarget` is what takes the keyboard focus, `painted` what shows the ring.
    std::function<void(QWidget*& painted, QWidget*& focusTarget)> make;
};

// Outside the functions because the picker's closures read and write it without capturing it, and
// may do so for as long as a picker lives.
QString option = QStringLiteral("All");

std::vector<Case> controls() {
    // Turns a style into a maker. The style is captured by value, as the maker runs long after
    // this call has returned.
    const auto button = [](std::function<void(QAbstractButton*)> style) {
        return [style](QWidget*& painted, QWidget*& target) {
            auto* b = new QPushButton(QStringLiteral("Protect"));
            style(b);
            painted = target = b;
        };
    };
    // The brand colour is the fill where a ring in the brand colour would vanish.
    return {
        {"PrimaryFilledButtonStyle",
         button([](auto* b) { buttonStyle(b, PrimaryFilledButtonStyle{Colors::primary()}); })},
        {"CustomFilledButtonStyle", button([](auto* b) { buttonStyle(b, CustomFilledButtonStyle{Colors::bgBody()}); })},
        {"ClearedButtonStyle", button([](auto* b) { buttonStyle(b, ClearedButtonStyle{Colors::bgPanel()}); })},
        {"FilledBtnStyle", button([](auto* b) { buttonStyle(b, FilledBtnStyle{Colors::primary()}); })},
        {"ButtonStyleModifier", button([](auto* b) { buttonStyle(b, ButtonStyleModifier::ButtonStyleType::primary); })},
        {"PopPicker",
         [](QWidget*& painted, QWidget*& target) {
             painted = target =
                 PopPicker::create(Binding<QString>{[] { return option; }, [](const QString& v) { option = v; }},
                                   QStringList{option}, 100);
         }},
        {"text field box",
         [](QWidget*& painted, QWidget*& target) {
             // The one case where the two pointers differ: the field holds the focus, but the box
             // around it paints the ring.
             auto* box = new RoundedSurface;
             box->setFill(Colors::bgPanel());
             box->setCornerRadius(8);
             box->setStroke(Colors::border(), 1);
             auto* layout = new QHBoxLayout(box);
             layout->setContentsMargins(12, 8, 12, 8);
             auto* field = new QLineEdit;
             field->setFrame(false);
             layout->addWidget(field);
             box->showFocusRingOf(field);
             painted = box;
             target = field;
         }},
    };
}

} // namespace

TEST(FocusRing, EveryFocusableControlShowsTheRingOnlyWhileFocused) {
    for (const auto& c : controls()) {
        SCOPED_TRACE(c.name);
        QWidget* painted = nullptr;
        QWidget* target = nullptr;
        c.make(painted, target);
        // The window takes over the control here and deletes it at the end of the round.
        FocusHost host(painted);
        // One pixel in from the side, at mid-height and so away from the rounded corners. The
        // height is read after the host has laid the control out.
        const QPoint leadingEdge(1, painted->height() / 2);

        // Activating the window may already have given the focus to some widget, so it is moved
        // away explicitly to get a picture without the ring.
        host.elsewhere->setFocus(Qt::TabFocusReason);
        const QImage unfocused = painted->grab().toImage();
        EXPECT_FALSE(nearlyWhite(unfocused.pixelColor(leadingEdge)));

        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        const QImage focused = painted->grab().toImage();
        EXPECT_TRUE(nearlyWhite(focused.pixelColor(leadingEdge))) << qPrintable(focused.pixelColor(leadingEdge).name());
        // The mirror of the leading point: in a control 100 wide the samples are columns 1 and 98.
        EXPECT_TRUE(nearlyWhite(focused.pixelColor(painted->width() - 2, painted->height() / 2)));

        // The ring goes with the focus.
        host.elsewhere->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(painted->grab().toImage(), unfocused);
    }
}

TEST(FocusRing, TabReachesAButtonAndAClickLeavesTheFocusWhereItWas) {
    struct Control {
        const char* name;
        QAbstractButton* button;
    };
    auto* styled = new QPushButton(QStringLiteral("Clear"));
    buttonStyle(styled, CustomFilledButtonStyle{Colors::bgPanel()});
    auto* picker = PopPicker::create(Binding<QString>{[] { return option; }, [](const QString& v) { option = v; }},
                                     QStringList{option}, 100);
    // Both controls are built before the loop, and each is then owned and deleted by the host of
    // its own round.
    for (const Control& c : {Control{"styled button", styled}, Control{"picker", picker}}) {
        SCOPED_TRACE(c.name);
        FocusHost host(c.button);
        host.elsewhere->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(c.button, Qt::LeftButton);
        // A click on the picker opens its menu, which would take the key presses that follow, so
        // it is closed first.
        if (auto* p = qobject_cast<PopPicker*>(c.button))
            p->menu()->close();
        EXPECT_TRUE(host.elsewhere->hasFocus());

        // The field comes before the control in the window, so a single Tab leads from one to the
        // other.
        QTest::keyClick(host.elsewhere, Qt::Key_Tab);
        EXPECT_TRUE(c.button->hasFocus());
    }
}
