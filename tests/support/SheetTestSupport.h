#pragma once

#include "ui/dialogs/SheetDialog.h"
#include "ui/dialogs/SheetHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

// The sheet of that object name once it is up (shown and not closing), waiting up to five seconds; none after that.
inline SheetDialog* shownSheet(const QString& objectName) {
    SheetDialog* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* sheet = qobject_cast<SheetDialog*>(widget);
                if (sheet && sheet->objectName() == objectName && sheet->isVisible() && !sheet->isDismissed())
                    found = sheet;
            }
            return found != nullptr;
        },
        5000);
    return found;
}

// A shown main window with the sheets installed over it, as the app sets them up.
class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.setObjectName(QStringLiteral("hostWindow"));
        window.setWindowTitle(QStringLiteral("Cobaltwren"));
        window.resize(900, 700);
        window.show();
        SheetHost::setMainWindow(&window);
        SheetHost::installSheets();
    }

    // Every test closes what it opened: a sheet left up would call back into a finished test when the window goes.
    void TearDown() override {
        EXPECT_TRUE(openSheets().isEmpty()) << "a sheet is still up";
        dismissAll();
    }

    static void dismissAll() {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* sheet = qobject_cast<SheetDialog*>(widget))
                sheet->dismiss();
        }
    }

    // The sheets that are up (shown and not closing).
    static QList<SheetDialog*> openSheets() {
        QList<SheetDialog*> result;
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* sheet = qobject_cast<SheetDialog*>(widget);
            if (sheet && sheet->isVisible() && !sheet->isDismissed())
                result << sheet;
        }
        return result;
    }

    // The one open sheet of that name, else null (and a failure when several are up).
    template <typename T = SheetDialog> static T* openSheet(const QString& objectName) {
        T* found = nullptr;
        int count = 0;
        for (SheetDialog* sheet : openSheets()) {
            if (sheet->objectName() == objectName) {
                found = qobject_cast<T*>(sheet);
                ++count;
            }
        }
        EXPECT_LE(count, 1) << qPrintable(objectName);
        return found;
    }

    template <typename T> static T* part(QWidget* sheet, const QString& objectName) {
        T* found = sheet ? sheet->findChild<T*>(objectName) : nullptr;
        EXPECT_NE(found, nullptr) << qPrintable(objectName);
        return found;
    }

    static void click(QWidget* sheet, const QString& objectName) {
        auto* button = part<QAbstractButton>(sheet, objectName);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << qPrintable(objectName);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static void type(QWidget* sheet, const QString& fieldName, const QString& text) {
        auto* field = part<QLineEdit>(sheet, fieldName);
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, text);
    }

    static QString text(QWidget* sheet, const QString& labelName) {
        auto* label = part<QLabel>(sheet, labelName);
        return label ? label->text() : QString();
    }

    // Whether the widget is shown within its sheet (the sheet itself may be closing).
    static bool shown(QWidget* sheet, const QString& objectName) {
        auto* widget = part<QWidget>(sheet, objectName);
        return widget && widget->isVisibleTo(sheet);
    }

    QMainWindow window;
};
