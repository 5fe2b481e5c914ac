#pragma once

#include "support/SheetTestSupport.h"

#include <QAction>
#include <QEnterEvent>
#include <QMenu>

// The application's main window (not yet shown) with the shared sheets installed over it, and ways to wait for
// and press the sheets that come up while a view works.
class WindowTest : public SheetTest {
protected:
    void SetUp() override {
        window.setObjectName(QStringLiteral("mainWindow"));
        window.setWindowTitle(QStringLiteral("Cobaltwren"));
        window.resize(1200, 900);
        SheetHost::setMainWindow(&window);
        SheetHost::installSheets();
    }

    void TearDown() override { dismissAll(); }

    // Waits for the sheet to come up.
    static SheetDialog* waitForSheet(const QString& objectName, int timeoutMs = 60000) {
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

    // The pointer comes over `widget` at `at` (in the widget's own coordinates), as a hover begins.
    static void hover(QWidget* widget, QPointF at = QPointF(5, 5)) {
        QEnterEvent enter(at, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &enter);
    }

    // The menu's entry of that text, else null.
    static QAction* menuAction(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
};
