// The shred confirmation sheet: the tick box and the typed phrase guard the shred button.
#include "support/SheetTestSupport.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ShredConfirmationDialog.h"

#include <QFontDatabase>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// The sheet with counters behind its callbacks; the host's part (hiding the sheet) is left to each test.
struct Presented {
    int confirms = 0;
    int cancels = 0;
    ShredConfirmationDialog* sheet = nullptr;

    explicit Presented(const QStringList& names = {"a.txt"}) {
        sheet = ShredConfirmationDialog::present(
            names, [this] { ++confirms; }, [this] { ++cancels; });
    }
};

ShredConfirmationDialog* activate(ShredConfirmationDialog* sheet) {
    QApplication::setActiveWindow(sheet);
    EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
    return sheet;
}

} // namespace

TEST_F(SheetTest, ShredButtonRespondsOnlyToTheTickAndThePhrase) {
    struct Case {
        QString typed;
        bool enables;
    };
    const std::vector<Case> cases = {
        {"SHRED PERMANENTLY", true},   {"Shred Permanently", true},   {"  shred permanently  ", true},
        {"shred permanently\n", true}, {"shred  permanently", false}, {"shredpermanently", false},
        {"shred permanently.", false}, {"shed permanently", false},   {"", false},
    };
    for (const auto& c : cases) {
        Presented presented;
        auto* sheet = presented.sheet;
        ASSERT_EQ(openSheet("shredConfirmationDialog"), sheet);
        auto* field = part<QLineEdit>(sheet, "phraseField");
        auto* shred = part<QPushButton>(sheet, "shredButton");
        EXPECT_FALSE(field->isEnabled());
        click(sheet, "acknowledgementButton");
        ASSERT_TRUE(field->isEnabled());
        field->setText(c.typed);
        EXPECT_EQ(shred->isEnabled(), c.enables) << c.typed.toStdString();
        EXPECT_EQ(ShredConfirmationDialog::phraseMatches(c.typed), c.enables) << c.typed.toStdString();
        QTest::mouseClick(shred, Qt::LeftButton);
        EXPECT_EQ(presented.confirms, c.enables ? 1 : 0) << c.typed.toStdString();
        EXPECT_EQ(presented.cancels, 0);
        sheet->dismiss();
    }
}

TEST_F(SheetTest, ShredUntickingDisablesAtOnceAndTickingRestoresWithoutRetyping) {
    Presented presented;
    auto* sheet = presented.sheet;
    auto* field = part<QLineEdit>(sheet, "phraseField");
    auto* shred = part<QPushButton>(sheet, "shredButton");
    auto* symbol = part<SymbolView>(sheet, "acknowledgementSymbol");
    EXPECT_EQ(symbol->symbolName(), "square");

    // Before the first tick the field takes no typing.
    QTest::keyClicks(field, "shred permanently");
    EXPECT_EQ(field->text(), "");

    click(sheet, "acknowledgementButton");
    EXPECT_EQ(symbol->symbolName(), "checkmark.square.fill");
    type(sheet, "phraseField", "shred permanently");
    EXPECT_TRUE(shred->isEnabled());

    click(sheet, "acknowledgementButton");
    EXPECT_FALSE(shred->isEnabled());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(field->text(), "shred permanently");
    QTest::mouseClick(shred, Qt::LeftButton);
    EXPECT_EQ(presented.confirms, 0);

    click(sheet, "acknowledgementButton");
    EXPECT_TRUE(shred->isEnabled());
    sheet->dismiss();

    // A second presentation starts unticked and empty.
    Presented again;
    EXPECT_FALSE(again.sheet->hasReadWarning());
    EXPECT_EQ(part<QLineEdit>(again.sheet, "phraseField")->text(), "");
    again.sheet->dismiss();
}

TEST_F(SheetTest, ShredNamesScrollWithinTheirBoxInOrderWithDuplicates) {
    QStringList names;
    for (int i = 1; i <= 19; ++i)
        names << QStringLiteral("file-%1.txt").arg(i);
    names << "file-1.txt";
    Presented presented(names);
    auto* sheet = presented.sheet;
    auto* list = part<QScrollArea>(sheet, "itemNamesList");
    EXPECT_LE(list->height(), 100);
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    QStringList shown;
    for (auto* label : list->widget()->findChildren<QLabel*>("itemNameLabel"))
        shown << label->text();
    EXPECT_EQ(shown, names);
    EXPECT_EQ(list->widget()->findChildren<QLabel*>("itemNameLabel").first()->font().family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    sheet->dismiss();
}

TEST_F(SheetTest, ShredReturnPressesShredOnlyOnceConfirmedAndEscCancels) {
    {
        Presented presented;
        auto* sheet = activate(presented.sheet);
        auto* field = part<QLineEdit>(sheet, "phraseField");
        // Neither the tick nor the phrase yet: Return does nothing.
        QTest::keyClick(sheet, Qt::Key_Return);
        click(sheet, "acknowledgementButton");
        type(sheet, "phraseField", "shred permanentl");
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(presented.confirms, 0);
        EXPECT_FALSE(sheet->isDismissed());
        type(sheet, "phraseField", "y");
        ASSERT_TRUE(part<QPushButton>(sheet, "shredButton")->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(presented.confirms, 1);
        EXPECT_EQ(presented.cancels, 0);
        EXPECT_TRUE(sheet->isDismissed());
    }
    Presented presented;
    auto* sheet = activate(presented.sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(presented.cancels, 1);
    EXPECT_EQ(presented.confirms, 0);
    EXPECT_TRUE(sheet->isDismissed());
}

TEST_F(SheetTest, ShredButtonsCloseTheSheetBeforeTheyCallBack) {
    for (const char* button : {"cancelButton", "shredButton"}) {
        SCOPED_TRACE(button);
        QStringList seen;
        QPointer<ShredConfirmationDialog> sheet;
        const auto record = [&](const char* what) {
            seen << QString(what) + (sheet && sheet->isVisible() ? " while up" : " after close");
        };
        sheet = ShredConfirmationDialog::present(
            {"a.txt"}, [&] { record("shred"); }, [&] { record("cancel"); });
        click(sheet, "acknowledgementButton");
        type(sheet, "phraseField", "shred permanently");
        click(sheet, button);
        EXPECT_EQ(seen, QStringList{QString(button) == "cancelButton" ? "cancel after close" : "shred after close"});
        EXPECT_TRUE(sheet->isDismissed());
        sheet->dismiss(); // the host's own close changes nothing
        EXPECT_EQ(seen.size(), 1);
    }
}
