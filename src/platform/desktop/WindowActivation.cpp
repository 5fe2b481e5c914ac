#include "platform/desktop/WindowActivation.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

namespace {

WindowActivation::Policy g_policy = WindowActivation::Policy::regular;

// A window that the window manager never sees. The tray icon is one: under an XEmbed tray Qt draws it in a
// top-level window of its own, which stays "visible" while the application has no window on screen.
bool bypassesWindowManager(const QWidget* widget) {
    return widget->windowFlags().testFlag(Qt::BypassWindowManagerHint) || widget->inherits("QSystemTrayIconSys");
}

// A window the user works with: not a popup, tool tip or splash, and not outside the window manager.
bool isOrdinaryWindow(const QWidget* widget) {
    if (!widget->isWindow() || bypassesWindowManager(widget))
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

// On screen for the user: shown and not minimised (Qt counts a minimised window as visible).
bool isOnScreen(const QWidget* widget) {
    return isOrdinaryWindow(widget) && widget->isVisible() && !widget->isMinimized();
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
        if (!found)
            found = widget;
    }
    return found;
}

void makeKeyAndOrderFront(QWidget* window) {
    if (!window)
        return;
    // A window coming forward ends the popups over the application (the tray popover, a menu), as a transient
    // panel ends when another window becomes key. Bounded: a popup that refuses to close stays.
    for (int i = 0; i < 8; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup || popup == window || !popup->close())
            break;
    }
    // Out of the minimised state, keeping a maximised or full-screen one.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void activateApplication() {
    QWidget* target = QApplication::activeWindow();
    if (target && !isOnScreen(target))
        target = nullptr;
    // A modal dialog goes before the window it blocks, a main window before other windows.
    if (QWidget* modal = QApplication::activeModalWidget(); !target && modal && isOnScreen(modal))
        target = modal;
    if (!target) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!isOnScreen(widget))
                continue;
            if (qobject_cast<QMainWindow*>(widget)) {
                target = widget;
                break;
            }
            if (!target)
                target = widget;
        }
    }
    if (target) {
        target->raise();
        target->activateWindow();
    }
}

void hideApplication() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Not the tray icon: hidden, the application would be out of reach.
        if (widget->isWindow() && widget->isVisible() && !bypassesWindowManager(widget))
            widget->hide();
    }
}

bool hasVisibleWindows() {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (isOnScreen(widget))
            return true;
    }
    return false;
}

} // namespace WindowActivation
