// The shred confirmation sheet: the tick box and the typed phrase guard the shred button.
#include "support/SheetTestSupport.h"

#include "platform/base/VisiblePath.h"
#include "support/TestEnvironment.h"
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
    QStringList expected;
    for (const QString& name : names)
        expected << VisiblePath::escaped(name);
    EXPECT_EQ(shown, expected);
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

// Each target shows its whole path, wrapped within the sheet (a 200-character name breaks across lines rather than
// widening the sheet or being cut); a path too long for eight lines keeps its start and its name with an ellipsis
// between, and the whole of it is the tooltip.
TEST_F(SheetTest, ShredTargetsShowTheirFullPathsWrappedWithinTheSheet) {
    const QString longName = "/home/someone/Documents/reports 2026/" + QString(196, QLatin1Char('n')) + ".txt";
    QString longest = "/home/someone";
    while (longest.size() < 4096 - 16)
        longest += "/deep folder";
    longest += "/the-name.txt";
    const QString inHome = TestEnvironment::home() + "/Documents/plan.txt";
    const QStringList paths = {"/home/someone/a.txt", longName, longest, "/tmp/line\nbreak.txt", inHome};
    Presented presented(paths);
    auto* sheet = presented.sheet;
    ASSERT_EQ(openSheet("shredConfirmationDialog"), sheet);
    EXPECT_LE(sheet->width(), SheetDialog::maximumSheetWidth);
    const auto labels = part<QScrollArea>(sheet, "itemNamesList")->widget()->findChildren<QLabel*>("itemNameLabel");
    ASSERT_EQ(labels.size(), paths.size());
    const int line = labels[0]->fontMetrics().lineSpacing();
    for (qsizetype i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(i);
        QLabel* label = labels[i];
        // A path in the home folder from "~", as the rows show it.
        EXPECT_EQ(label->text(), VisiblePath::escaped(paths[i] == inHome ? "~/Documents/plan.txt" : paths[i]));
        // Within the row, never beyond the sheet.
        EXPECT_LE(label->mapTo(sheet, QPoint(label->width(), 0)).x(), sheet->width());
    }
    // A short path on one line, no tooltip.
    EXPECT_LT(labels[0]->height(), 2 * line);
    EXPECT_TRUE(labels[0]->toolTip().isEmpty());
    // The 200-character name: whole, on several lines.
    EXPECT_GE(labels[1]->height(), 3 * line);
    EXPECT_LE(labels[1]->height(), 8 * line);
    EXPECT_TRUE(labels[1]->toolTip().isEmpty());
    // The longest: eight lines at most, the whole path in the tooltip.
    EXPECT_LE(labels[2]->height(), 8 * line + 2);
    EXPECT_TRUE(labels[2]->toolTip().contains(longest)) << labels[2]->toolTip().left(80).toStdString();
    // A line break in a name is shown as a sign, so that one path never looks like two.
    EXPECT_LT(labels[3]->height(), 2 * line);
    sheet->dismiss();
}

// The warning says only what holds: the files' data cannot be read back, and a shred leaves the recovery backups,
// whose places and count the sheet names.
TEST_F(SheetTest, TheWarningSaysWhereRecoveryBackupsStay) {
    using Backups = ShredConfirmationDialog::RecoveryBackups;
    struct Case {
        int targets;
        Backups backups;
        QString text;
    };
    const QString them = "; delete them there to remove every copy.";
    const QString it = "; delete it there to remove every copy.";
    const std::vector<Case> cases = {
        {3,
         {2, true, true},
         "Recovery backups of 2 of these items are kept in the synced folder and on Google Drive" + them},
        {3, {3, true, false}, "Recovery backups of 3 of these items are kept in the synced folder" + them},
        {3, {2, false, true}, "Recovery backups of 2 of these items are kept on Google Drive" + them},
        {3, {1, true, false}, "A recovery backup of 1 of these items is kept in the synced folder" + it},
        {3,
         {1, true, true},
         "Recovery backups of 1 of these items are kept in the synced folder and on Google Drive" + them},
        {1, {1, true, false}, "A recovery backup of this item is kept in the synced folder" + it},
        {1, {1, false, true}, "A recovery backup of this item is kept on Google Drive" + it},
        {1, {1, true, true}, "Recovery backups of this item are kept in the synced folder and on Google Drive" + them},
        {2, {0, false, false}, ""},
        {2, {0, true, true}, ""},
        // The files named, as the user finds them: backups are named by item id.
        {1,
         {1, true, false, {"~/Sync/Documents/CobaltWrenBackups/BC7F2671.backup"}},
         "A recovery backup of this item is kept in the synced folder as "
         "\u201c\u2068~/Sync/Documents/CobaltWrenBackups/BC7F2671.backup\u2069\u201d" +
             it},
        {1,
         {1, true, true, {"~/Sync/Documents/CobaltWrenBackups/BC7F2671.backup"}, {"BC7F2671.backup"}},
         "Recovery backups of this item are kept in the synced folder as "
         "\u201c\u2068~/Sync/Documents/CobaltWrenBackups/BC7F2671.backup\u2069\u201d and on Google Drive as "
         "\u201c\u2068BC7F2671.backup\u2069\u201d" +
             them},
        {5,
         {5, true, false, {"/s/A.backup", "/s/B.backup", "/s/C.backup", "/s/D.backup", "/s/E.backup"}},
         "Recovery backups of 5 of these items are kept in the synced folder \u201c\u2068/s\u2069\u201d as "
         "\u201c\u2068A.backup\u2069\u201d, \u201c\u2068B.backup\u2069\u201d, \u201c\u2068C.backup\u2069\u201d "
         "and 2 more" +
             them},
        {3,
         {2, false, true, {}, {"A.backup", "C.backup"}},
         "Recovery backups of 2 of these items are kept on Google Drive as \u201c\u2068A.backup\u2069\u201d and "
         "\u201c\u2068C.backup\u2069\u201d" +
             them},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QStringList names;
        for (int i = 0; i < c.targets; ++i)
            names << QString("/home/u/item-%1.txt").arg(i);
        Presented presented(names);
        auto* sheet = presented.sheet;
        QStringList lines;
        for (auto* line : sheet->findChildren<QLabel*>("warningLine"))
            lines << line->text();
        EXPECT_TRUE(lines.contains("• The data cannot be read back from these files"));
        EXPECT_FALSE(lines.join("\n").contains("unrecoverable"));
        // Nothing is said until the backups are known.
        EXPECT_FALSE(shown(sheet, "recoveryBackupsLabel"));
        const int before = sheet->height();

        sheet->setRecoveryBackups(c.backups);
        EXPECT_EQ(ShredConfirmationDialog::recoveryBackupText(c.backups, c.targets), c.text);
        EXPECT_EQ(sheet->recoveryBackupText(), c.text);
        EXPECT_EQ(shown(sheet, "recoveryBackupsLabel"), !c.text.isEmpty());
        if (!c.text.isEmpty()) {
            // Inside the warning, whole, and the sheet grew to hold it.
            auto* label = part<QLabel>(sheet, "recoveryBackupsLabel");
            EXPECT_TRUE(part<QWidget>(sheet, "warningBox")->isAncestorOf(label));
            EXPECT_EQ(label->text(), c.text);
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_GT(sheet->height(), before);
        }
        sheet->dismiss();
    }
}

// The warning says what a shred does and where it stops, and speaks of minutes only for more than 1 GiB.
TEST_F(SheetTest, TheWarningSaysWhatAShredDoesAndWhenItTakesLong) {
    const QStringList expected = {
        "• Each file is overwritten three times, then deleted",
        "• The data cannot be read back from these files",
        "• On SSDs, on journaling or copy-on-write file systems and in backups, older copies may survive",
    };
    struct Case {
        qint64 bytes;
        bool takesLong;
    };
    const std::vector<Case> cases = {
        {0, false}, {90, false}, {qint64(1) << 30, false}, {(qint64(1) << 30) + 1, true}, {qint64(40) << 30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Presented presented({"/home/u/a.txt", "/home/u/b.txt"});
        auto* sheet = presented.sheet;
        ASSERT_EQ(openSheet("shredConfirmationDialog"), sheet);
        QStringList lines;
        for (auto* line : sheet->findChildren<QLabel*>("warningLine")) {
            EXPECT_TRUE(line->isVisibleTo(sheet));
            lines << line->text();
        }
        EXPECT_EQ(lines, expected);
        QStringList texts;
        for (auto* label : sheet->findChildren<QLabel*>())
            texts << label->text();
        const QString all = texts.join('\n');
        EXPECT_FALSE(all.contains("DoD")) << all.toStdString();
        EXPECT_FALSE(all.contains("metadata")) << all.toStdString();
        // Until the size is known nothing is said about the time.
        auto* duration = part<QLabel>(sheet, "durationLine");
        EXPECT_FALSE(duration->isVisibleTo(sheet));
        const int before = sheet->height();

        sheet->setBytesToShred(c.bytes);
        EXPECT_EQ(sheet->saysItTakesLong(), c.takesLong);
        EXPECT_EQ(duration->isVisibleTo(sheet), c.takesLong);
        EXPECT_EQ(duration->text(), "• This process may take several minutes");
        if (c.takesLong) {
            EXPECT_TRUE(part<QWidget>(sheet, "warningBox")->isAncestorOf(duration));
            EXPECT_GT(sheet->height(), before);
        }
        // The lines stay whole within the sheet.
        for (auto* line : sheet->findChildren<QLabel*>("warningLine"))
            EXPECT_GE(line->height(), line->heightForWidth(line->width()));
        sheet->dismiss();
    }
}
