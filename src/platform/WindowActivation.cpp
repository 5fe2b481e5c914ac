/*
 * Finds, shows, raises and hides the application's top-level windows by asking QApplication for
 * the current list on each call, so no window pointer is kept here. The recorded policy is the
 * only state, and none of the window functions reads or changes it.
 */
#include "platform/WindowActivation.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

namespace {

WindowActivation::Policy g_policy = WindowActivation::Policy::regular;

// Dialogs and tool windows pass as ordinary, because only the four types listed are turned away.
bool isOrdinaryWindow(const QWidget* widget) {
    if (!widget->isWindow())
        return false;
    switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

} // namespace

namespace WindowActivation {

void configureApplication() {
    QApplication::setQuitOnLastWindowClosed(false);
}

Policy activationPolicy() {
    return g_policy;
}

void setActivationPolicy(Policy policy) {
    g_policy = policy;
}

QWidget* windowTitled(const QString& title) {
    QWidget* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!isOrdinaryWindow(widget) || widget->windowTitle() != title)
            continue;
        if (qobject_cast<QMainWindow*>(widget))
            return widget;
        // Remembers the first match but keeps looking, as a main window later in the list still
        // wins.
        if (!found)
            found = widget;
    }
    return found;
}

void makeKeyAndOrderFront(QWidget* window) {
    if (!window)
        return;
    // show() would leave a minimised window minimised, while showNormal() on every window would
    // undo a maximised one.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void activateApplication() {
    QWidget* target = QApplication::activeWindow();
    if (!target) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (isOrdinaryWindow(widget) && widget->isVisible()) {
                target = widget;
                break;
            }
        }
    }
    if (target) {
        target->raise();
        target->activateWindow();
    }
}

void hideApplication() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Tests isWindow() rather than isOrdinaryWindow(), so open popups and tool tips are hidden
        // too.
        if (widget->isWindow() && widget->isVisible())
            widget->hide();
    }
}

bool hasVisibleWindows() {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (isOrdinaryWindow(widget) && widget->isVisible())
            return true;
    }
    return false;
}

} // namespace WindowActivation
