#pragma once

#include <QAccessible>

class QWidget;

// What assistive technology is told a control is, where its Qt class says something else (a checkable button that
// is a tab, a plain widget that is a list item or a panel); and a name for every scroll bar its view left unnamed.
namespace AccessibleRole {

// Exposes `widget` with `role`; set before the widget is first asked about. A button keeps its press action; the
// checked state of a checkable page tab or list item reads as "selected". An unnamed button is named by its text.
void set(QWidget* widget, QAccessible::Role role);
// Leaves `widget` out of what a reader announces (a second, mouse-only copy of a control that is there already): it
// reads as invisible, so readers pass over it.
void hide(QWidget* widget);
// Makes the roles set here, and the names of scroll bars left unnamed, apply from now on (set() does it too).
void install();

} // namespace AccessibleRole
