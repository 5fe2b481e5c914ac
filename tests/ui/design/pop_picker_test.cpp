/*
 * Drives a PopPicker through a two-way Binding and checks its list, its check mark, its accessible
 * value and the pixels of its field. The first two tests bind it to an Owner, open the menu by a
 * click or showMenu() and read the actions back as strings through the helpers. The pixel tests
 * bind it to a local QString and grab the widget instead. The bindings refer to values on the
 * test's stack, so those are declared before the picker and outlive it.
 */
#include "ui/design/PopPicker.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

enum class Letter { A, B, C, D };

// create() is given no labels, so the picker can reach this overload only through
// argument-dependent lookup, which requires it to stay in the same namespace as Letter.
QString rawValue(Letter letter) {
    switch (letter) {
    case Letter::A:
        return QStringLiteral("Alpha");
    case Letter::B:
        return QStringLiteral("Bravo");
    case Letter::C:
        return QStringLiteral("Charlie");
    case Letter::D:
        return QStringLiteral("Delta");
    }
    return {};
}

// The value the picker is bound to, with a count of writes.
struct Owner {
    Letter value;
    int writes = 0;

    // Both lambdas capture this, so the Owner must stay alive and in place while a binding is in
    // use. The setter counts each call, even one that writes the value already held.
    Binding<Letter> binding() {
        return {[this] { return value; },
                [this](const Letter& v) {
                    value = v;
                    ++writes;
                }};
    }
};

QStringList texts(QMenu* menu) {
    QStringList result;
    for (QAction* action : menu->actions())
        result << action->text();
    return result;
}

// Collects all checked entries instead of stopping at the first, so a stray second check mark
// shows up as a longer list.
QStringList checked(QMenu* menu) {
    QStringList result;
    for (QAction* action : menu->actions())
        if (action->isChecked())
            result << action->text();
    return result;
}

// Gives the first action with exactly this text, or null when there is none; the test below asks
// only for an entry that texts() has already listed.
QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

TEST(PopPicker, ListsOptionsInOrderAndChecksOnlyTheCurrentOne) {
    Owner owner{Letter::B};
    std::unique_ptr<PopPicker> picker(
        PopPicker::create(owner.binding(), QList<Letter>{Letter::A, Letter::B, Letter::C}, 140));
    picker->show();
    // Its owner names it; to a screen reader it is a combo box whose value is the choice.
    EXPECT_TRUE(picker->accessibleName().isEmpty());
    picker->setAccessibleName(QStringLiteral("Letter"));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(picker.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::ComboBox);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Letter"));
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("Bravo"));
    EXPECT_EQ(picker->selectionText(), QStringLiteral("Bravo"));
    // The width passed to create() plus 12, which is 6 on each side; the pixel tests count from
    // the same inset of 6.
    EXPECT_EQ(picker->sizeHint(), QSize(140 + 12, 32));

    QTest::mouseClick(picker.get(), Qt::LeftButton);
    // This pointer is used again after the menu has closed and reopened, so the picker has to keep
    // one menu rather than build a new one each time.
    QMenu* menu = picker->findChild<QMenu*>(QStringLiteral("popPickerMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(texts(menu), (QStringList{"Alpha", "Bravo", "Charlie"}));
    EXPECT_EQ(checked(menu), QStringList{"Bravo"});

    // Choosing writes the value; the field and the next menu follow it.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actionNamed(menu, "Charlie")).center());
    EXPECT_EQ(owner.value, Letter::C);
    EXPECT_EQ(owner.writes, 1);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(picker->selectionText(), QStringLiteral("Charlie"));
    // The call has to return with the menu still open: a blocking exec() would keep the test from
    // reaching the next line.
    picker->showMenu();
    EXPECT_EQ(checked(menu), QStringList{"Charlie"});

    // Choosing the current entry writes the same value again.
    actionNamed(menu, "Charlie")->trigger();
    EXPECT_EQ(owner.value, Letter::C);
    EXPECT_EQ(owner.writes, 2);
}

TEST(PopPicker, ValueOutsideTheOptionsShowsNoCheck) {
    Owner owner{Letter::D};
    std::unique_ptr<PopPicker> picker(PopPicker::create(owner.binding(), QList<Letter>{Letter::A, Letter::B}, 120));
    picker->show();
    // The field takes its text from the bound value and not from the option list, which ends at
    // Bravo here.
    EXPECT_EQ(picker->selectionText(), QStringLiteral("Delta"));
    picker->showMenu();
    EXPECT_EQ(texts(picker->menu()), (QStringList{"Alpha", "Bravo"}));
    EXPECT_TRUE(checked(picker->menu()).isEmpty());

    // No options: an empty menu, the field still shows the value.
    std::unique_ptr<PopPicker> empty(PopPicker::create(owner.binding(), QList<Letter>{}, 120));
    empty->showMenu();
    EXPECT_TRUE(empty->menu()->actions().isEmpty());
    EXPECT_EQ(empty->selectionText(), QStringLiteral("Delta"));
}

TEST(PopPicker, LongTextStaysInTheFieldAndHoverChangesNoPixel) {
    QString value = QStringLiteral("A rather long option that cannot fit");
    std::unique_ptr<PopPicker> picker(PopPicker::create(
        Binding<QString>{[&] { return value; }, [&](const QString& v) { value = v; }}, QStringList{value}, 100));
    picker->resize(picker->sizeHint());
    picker->show();
    // 100 + 12, however long the text is: an option that does not fit must not widen the field.
    EXPECT_EQ(picker->width(), 112);
    const QImage before = picker->grab().toImage();
    // The chevron badge (filled with `primary`) sits at the trailing edge of the field.
    EXPECT_EQ(before.pixelColor(6 + 100 - 10, 16).rgb() == QColor(85, 77, 221).rgb() ||
                  before.pixelColor(6 + 100 - 18, 16).rgb() == QColor(85, 77, 221).rgb(),
              true);

    // The event is sent straight to the widget, so the hover state does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(picker.get(), &enter);
    EXPECT_TRUE(picker->isHovering());
    EXPECT_EQ(picker->grab().toImage(), before);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(picker.get(), &leave);
    EXPECT_FALSE(picker->isHovering());
}

TEST(PopPicker, SqueezedBelowItsWidthItKeepsTheChevronBadge) {
    QString value = QStringLiteral("Unlocked");
    // 112 is the natural width, 100 + 12, and the other two squeeze the field. At 60 the badge
    // spans x = 34 to 54, and the probes land at 36 and 52, close to its two ends.
    for (int width : {112, 90, 60}) {
        std::unique_ptr<PopPicker> picker(PopPicker::create(
            Binding<QString>{[&] { return value; }, [&](const QString& v) { value = v; }}, QStringList{value}, 100));
        picker->setMinimumSize(0, 0);
        picker->setFixedWidth(width);
        picker->show();
        const QImage image = picker->grab().toImage();
        // The badge (20 wide, filled with `primary`) ends 6 inside the trailing edge; its padding is plain fill.
        EXPECT_EQ(image.pixelColor(width - 6 - 20 + 2, 16).rgb(), QColor(85, 77, 221).rgb()) << width;
        EXPECT_EQ(image.pixelColor(width - 6 - 2, 16).rgb(), QColor(85, 77, 221).rgb()) << width;
    }
}
