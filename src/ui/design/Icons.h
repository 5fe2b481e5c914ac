#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// The bundled icons (Tabler Icons, MIT), looked up by the SF Symbol names the views use. Every icon is drawn
// as a single-colour shape in the colour asked for; the desktop's icon theme is never consulted.
namespace Icons {

bool contains(const QString& symbolName);
QStringList symbolNames();
// The SVG source, empty for an unknown name.
QByteArray svg(const QString& symbolName);
// The icon file the name maps to (a file of resources/icons), empty for an unknown name.
QString fileName(const QString& symbolName);

// The icon filling `rect` (keeping its square shape, centred). An unknown name paints nothing.
void paint(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color);
// A square pixmap of `size` device-independent pixels at `devicePixelRatio`; null for an unknown name.
QPixmap pixmap(const QString& symbolName, qreal size, const QColor& color, qreal devicePixelRatio = 1.0);
// An icon that renders sharply at any size; a disabled icon is drawn at 40 % opacity. Null for an unknown name.
QIcon icon(const QString& symbolName, const QColor& color);

} // namespace Icons
