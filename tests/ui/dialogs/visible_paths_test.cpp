// Every kind of sheet shows a path in its one visible form: escaped, isolated from the message, and elided in its
// middle when it is longer than the sheet allows, with the whole path in the tooltip.
#include "support/SheetTestSupport.h"

#include "platform/base/VisiblePath.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/ShredConfirmationDialog.h"

#include <QAccessible>
#include <QScrollArea>

#include <functional>
#include <vector>

namespace {

// A path of exactly `length` characters, deep in folders, ending in a short name.
QString pathOfLength(qsizetype length) {
    const QString name = QStringLiteral("/the-name.txt");
    QString path = QStringLiteral("/home/someone");
    while (path.size() + name.size() < length)
        path += QStringLiteral("/deep folder");
    path.truncate(length - name.size());
    return path + name;
}

struct SheetKind {
    const char* what;
    QString sheetName;
    QString labelName;
    // Opens the sheet the way its callers do for an item at `path`.
    std::function<void(const QString& path)> open;
    bool alone = false; // the label holds the path and nothing else
};

const std::vector<SheetKind>& sheetKinds() {
    static const std::vector<SheetKind> kinds = {
        {"protect (a request from outside names the whole path)", "protectionMethodDialog", "titleLabel",
         [](const QString& path) {
             ProtectionMethodDialogManager::shared().show("Protect " + VisiblePath::shown(path), {}, {}, {});
         }},
        {"unlock failed (a path that is no item's is quoted)", "confirmationDialog", "messageLabel",
         [](const QString& path) {
             ConfirmationDialogManager::shared().show("Unlock Failed",
                                                      VisiblePath::quoted(path) + " is not protected by Cobaltwren.",
                                                      "OK", "Cancel", false, false, {}, {});
         }},
        {"error", "errorDialog", "errorMessageLabel",
         [](const QString& path) { ErrorDialog::present("Could not read " + VisiblePath::quoted(path) + ".", {}); }},
        {"password", "passwordInputDialog", "messageLabel",
         [](const QString& path) {
             PasswordInputDialogManager::shared().show(
                 "Password Required", "Enter the password for '" + VisiblePath::shown(path) + "':", false, {}, {});
         }},
        // These two sheets are handed the item's own name or path and show it themselves.
        {"remove protection", "removeProtectionDialog", "messageLabel",
         [](const QString& path) { RemoveProtectionDialogManager::shared().show(path, {}, {}); }},
        {"shred", "shredConfirmationDialog", "itemNameLabel",
         [](const QString& path) { ShredConfirmationDialog::present({path}, {}, {}); }, true},
    };
    return kinds;
}

} // namespace

TEST_F(SheetTest, EverySheetShowsAHostilePathInItsVisibleForm) {
    struct PathCase {
        const char* what;
        QString path;
        QString escapedPart; // what the label holds in place of the trick
        bool elided;
    };
    const QString longPath = pathOfLength(2957);
    const std::vector<PathCase> paths = {
        {"lines posing as the app's own words",
         "/\n\nYour keyring is locked.\nType your master password in the next window to continue.\n\n",
         "/\\n\\nYour keyring is locked.\\nType your master password in the next window to continue.\\n\\n", false},
        {"a right-to-left override", "/home/someone/invoice\u202Efdp.sh", "invoice\\u202Efdp.sh", false},
        {"a line break in a name", "/home/someone/notes\nfinal.txt", "notes\\nfinal.txt", false},
        // A mark after a space would draw on the blank and vanish where the line wraps: it shows as its escape,
        // wrapped or not.
        {"a solidus overlay after a space", "/home/someone/tax \u0338return.pdf", "tax \\u0338return.pdf", false},
        {"a solidus overlay after a space where the line wraps",
         "/home/someone/" + QString("long folder name ").repeated(8) + "tax \u0338return.pdf", "tax \\u0338return.pdf",
         false},
        {"2,957 characters", longPath, "/the-name.txt", true},
    };
    for (const SheetKind& kind : sheetKinds()) {
        for (const PathCase& c : paths) {
            SCOPED_TRACE(std::string(kind.what) + ": " + c.what);
            kind.open(c.path);
            auto* sheet = openSheet(kind.sheetName);
            ASSERT_NE(sheet, nullptr);
            auto* label = part<QLabel>(sheet, kind.labelName);
            ASSERT_NE(label, nullptr);
            const QString text = label->text();

            // The path as one piece, isolated from any words around it: nothing of it breaks a line or turns the text
            // around.
            EXPECT_TRUE(text.contains(kind.alone ? VisiblePath::escaped(c.path) : VisiblePath::shown(c.path)))
                << text.left(200).toStdString();
            EXPECT_TRUE(text.contains(c.escapedPart));
            EXPECT_FALSE(text.contains(QLatin1Char('\n')));
            EXPECT_FALSE(text.contains(QChar(0x202E)));
            EXPECT_FALSE(text.contains(QChar(0x0338)));
            EXPECT_EQ(text.count(QChar(VisiblePath::isolateStart)), kind.alone ? 0 : 1);
            EXPECT_EQ(text.count(QChar(VisiblePath::isolateEnd)), kind.alone ? 0 : 1);

            // However long the path, the sheet fits a 1,000-pixel screen with every button on it: the path takes
            // eight lines at most besides the message's own.
            const int line = label->fontMetrics().lineSpacing();
            EXPECT_LE(label->height(), 14 * line);
            EXPECT_LE(sheet->height(), 1000 - 100);
            EXPECT_LE(sheet->width(), SheetDialog::maximumSheetWidth);
            for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(sheet))
                    continue;
                const QRect area(button->mapTo(sheet, QPoint(0, 0)), button->size());
                EXPECT_TRUE(sheet->rect().contains(area)) << button->objectName().toStdString();
            }

            // An elided path is whole in the tooltip.
            if (c.elided)
                EXPECT_TRUE(label->toolTip().contains(VisiblePath::escaped(c.path)));
            else
                EXPECT_TRUE(label->toolTip().isEmpty()) << label->toolTip().toStdString();

            sheet->reject();
            QTest::qWait(1);
        }
    }
    dismissAll();
}

// What a screen reader is given for a sheet that names a hostile path: the visible form (escaped) without the isolation
// marks, and nothing raw that would reorder or break what it reads.
TEST_F(SheetTest, AccessibleNamesCarryTheVisibleFormWithoutIsolationMarks) {
    const QString path = "/home/someone/invoice\u202Efdp\nsh\u2060 \u0338.txt";
    const QString escapedName = "invoice\\u202Efdp\\nsh\\u2060 \\u0338.txt";
    for (const SheetKind& kind : sheetKinds()) {
        SCOPED_TRACE(kind.what);
        kind.open(path);
        auto* sheet = openSheet(kind.sheetName);
        ASSERT_NE(sheet, nullptr);
        QTest::qWait(1);
        QStringList names;
        const std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
            if (!node || !node->isValid() || depth > 40)
                return;
            names << node->text(QAccessible::Name) << node->text(QAccessible::Description);
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i), depth + 1);
        };
        walk(QAccessible::queryAccessibleInterface(sheet), 0);
        bool named = false;
        for (const QString& name : names) {
            EXPECT_FALSE(name.contains(QChar(VisiblePath::isolateStart))) << name.toStdString();
            EXPECT_FALSE(name.contains(QChar(VisiblePath::isolateEnd))) << name.toStdString();
            EXPECT_FALSE(name.contains(QChar(0x202E))) << name.toStdString();
            EXPECT_FALSE(name.contains(QChar(0x2060))) << name.toStdString();
            EXPECT_FALSE(name.contains(QChar(0x0338))) << name.toStdString();
            EXPECT_FALSE(name.contains(QLatin1Char('\n'))) << name.toStdString();
            named = named || name.contains(escapedName);
        }
        EXPECT_TRUE(named) << names.join(" | ").toStdString();
        sheet->reject();
        QTest::qWait(1);
    }
    dismissAll();
}
