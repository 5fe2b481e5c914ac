/*
 * Checks which number an alert returns for each way of closing it. Since runModal blocks, each
 * case first starts a polling timer, which fires inside the box's own event loop and presses a
 * button or Esc there. Answers count up from 1000 by button position.
 */
#include "platform/desktop/Alerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers the real message box once it is up: presses the button titled `press`, or Esc when that is empty.
void answerWhenShown(const QString& press) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, press] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("alert"))
                continue;
            // Stopped before the press, so this case's timer cannot also answer the next case's
            // box.
            poll->stop();
            poll->deleteLater();
            if (press.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == press)
                    button->click();
            }
            return;
        }
    });
    poll->start();
}

TEST(QtAlerts, TheAnswerIsThePressedButtonsPositionAndEscPicksCancelOrTheLast) {
    struct Case {
        QStringList buttons;
        QString press; // empty: Esc
        int answer;
    };
    // Esc on "Cancel", "Continue" gives 1000, since Cancel is at position 0; "OK", "Open Settings"
    // has no Cancel, so the last position, 1, gives 1001. An empty list still shows an OK button.
    const Case cases[] = {
        {{"iCloud", "Google Drive", "Cancel"}, "Google Drive", 1001},
        {{"iCloud", "Google Drive", "Cancel"}, "iCloud", 1000},
        {{"iCloud", "Google Drive", "Cancel"}, "", 1002},
        {{"Cancel", "Continue"}, "", 1000},
        {{"OK", "Open Settings"}, "", 1001},
        {{}, "OK", 1000},
    };
    for (const auto& c : cases) {
        answerWhenShown(c.press);
        EXPECT_EQ(QtAlerts().runModal({"Message", "Informative", c.buttons}), c.answer)
            << c.buttons.join(',').toStdString() << " / " << c.press.toStdString();
    }
}

} // namespace
