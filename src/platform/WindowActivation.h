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
// Shows the window (restoring it when minimised), raises it and gives it the focus.
void makeKeyAndOrderFront(QWidget* window);
// Brings the application forward: the active or else the first visible window is raised and focused.
void activateApplication();
// Hides every top-level window of the application.
void hideApplication();
// Whether any ordinary window (not a popup or tool tip) is on screen.
bool hasVisibleWindows();

} // namespace WindowActivation
