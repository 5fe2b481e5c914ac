#pragma once

#include "ui/dialogs/SheetDialog.h"
#include "ui/dialogs/SheetHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

// A shown main window with the shared sheets installed over it, as the application sets them up, and ways to find
// and press the sheets that come up.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.setObjectName(QStringLiteral("mainWindow"));
        window.setWindowTitle(QStringLiteral("Cobaltwren"));
        window.resize(1200, 900);
        SheetHost::setMainWindow(&window);
        SheetHost::installSheets();
    }

    void TearDown() override {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* sheet = qobject_cast<SheetDialog*>(widget))
                sheet->dismiss();
        }
    }

    static QList<SheetDialog*> openSheets() {
        QList<SheetDialog*> result;
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* sheet = qobject_cast<SheetDialog*>(widget);
            if (sheet && sheet->isVisible() && !sheet->isDismissed())
                result << sheet;
        }
        return result;
    }

    static SheetDialog* openSheet(const QString& objectName) {
        for (SheetDialog* sheet : openSheets()) {
            if (sheet->objectName() == objectName)
                return sheet;
        }
        return nullptr;
    }

    // Waits for the sheet to come up.
    static SheetDialog* waitForSheet(const QString& objectName, int timeoutMs = 10000) {
        (void)QTest::qWaitFor([&] { return openSheet(objectName) != nullptr; }, timeoutMs);
        return openSheet(objectName);
    }

    static void press(QWidget* sheet, const QString& buttonName) {
        ASSERT_NE(sheet, nullptr) << qPrintable(buttonName);
        auto* button = sheet->findChild<QAbstractButton*>(buttonName);
        ASSERT_NE(button, nullptr) << qPrintable(buttonName);
        ASSERT_TRUE(button->isVisibleTo(sheet)) << qPrintable(buttonName);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static QString labelText(QWidget* sheet, const QString& labelName) {
        auto* label = sheet ? sheet->findChild<QLabel*>(labelName) : nullptr;
        return label ? label->text() : QString();
    }

    QMainWindow window;
};
