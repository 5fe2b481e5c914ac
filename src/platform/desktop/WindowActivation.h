#pragma once

#include <QString>

class QWidget;

// Showing, hiding and bringing forward the application's windows. Linux has no Dock: the activation policy is
// only recorded (regular after a user launch or any request for a window, accessory while hidden in the tray).
namespace WindowActivation {

enum class Policy { regular, accessory };

// The application keeps running with no window open (it lives in the tray).
void configureApplication();

Policy activationPolicy();
void setActivationPolicy(Policy policy);

// The first top-level window titled `title`; a main window goes before dialogs of the same title.
QWidget* windowTitled(const QString& title);
// Shows the window (out of the minimised state, keeping it maximised or full screen when it was), raises it and
// gives it the focus. Open popups (the tray popover) close.
void makeKeyAndOrderFront(QWidget* window);
// Brings the application forward: the active window, else a modal dialog, else a main window, else any window on
// screen is raised and focused. A minimised window stays minimised (the reopen rule restores the main window).
void activateApplication();
// Hides every top-level window of the application.
void hideApplication();
// Whether any ordinary window is on screen: shown and not minimised. Popups, tool tips and windows that bypass the
// window manager (the tray icon's own window under an XEmbed tray) do not count.
bool hasVisibleWindows();

} // namespace WindowActivation
