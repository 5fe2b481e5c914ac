/*
 * Shows alerts through one process-wide object, a QtAlerts made by the first shared() unless
 * setShared() put another there.
 */
#include "platform/desktop/Alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

std::shared_ptr<Alerts>& installed() {
    static std::shared_ptr<Alerts> alerts;
    return alerts;
}

} // namespace

Alerts::~Alerts() = default;

Alerts& Alerts::shared() {
    auto& alerts = installed();
    if (!alerts)
        alerts = std::make_shared<QtAlerts>();
    return *alerts;
}

// Lets go of the former object, so a reference taken earlier from shared() must not be used unless
// something else owns it. After a null pointer the next shared() makes a QtAlerts.
void Alerts::setShared(std::shared_ptr<Alerts> alerts) {
    installed() = std::move(alerts);
}

int QtAlerts::runModal(const Alert& alert) {
    QMessageBox box(QApplication::activeWindow());
    box.setObjectName(QStringLiteral("alert"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Information);
    box.setText(alert.messageText);
    box.setInformativeText(alert.informativeText);
    // At least one button is needed: first() and at() below rely on a list that is not empty.
    const QStringList buttons = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    QList<QAbstractButton*> added;
    for (const QString& title : buttons) {
        const bool cancel = title == QLatin1String("Cancel");
        added << box.addButton(title, cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(added.first()));
    const int cancelIndex = int(buttons.indexOf(QStringLiteral("Cancel")));
    box.setEscapeButton(added.at(cancelIndex >= 0 ? cancelIndex : int(added.size()) - 1));
    box.exec();
    // With "Delete" and "Cancel", Cancel has index 1 and answers 1001.
    const int pressed = int(added.indexOf(box.clickedButton()));
    return firstButton + (pressed >= 0 ? pressed : (cancelIndex >= 0 ? cancelIndex : int(added.size()) - 1));
}
