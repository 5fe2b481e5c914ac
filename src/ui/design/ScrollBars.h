#pragma once

#include <QColor>
#include <QString>

class QAbstractScrollArea;

// Scroll bars of the design system for the dark panels (the tray popover's list, the dashboard's list): a slim
// rounded thumb in the secondary text colour on the panel's own colour, brighter under the pointer and while
// dragged, with no arrow buttons. The platform's default bars are light grey boxes on these panels.
namespace ScrollBars {

// The thumb's colours: at rest, under the pointer, while dragged.
QColor thumb();
QColor thumbHovered();
QColor thumbPressed();
// The width of a vertical bar (the height of a horizontal one).
constexpr int thickness = 10;

// The style sheet of both bars of an area on a panel filled with `track`.
QString darkPanelStyleSheet(const QColor& track);

// Gives both scroll bars of `area` (and the corner between them) the dark panel's look; `track` is the panel's
// colour under the bars.
void applyDarkPanelStyle(QAbstractScrollArea* area, const QColor& track);
// The same on the body colour, the surface of the popover's and the dashboard's lists.
void applyDarkPanelStyle(QAbstractScrollArea* area);

} // namespace ScrollBars
