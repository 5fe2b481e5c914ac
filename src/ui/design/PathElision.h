#pragma once

#include <QFontMetricsF>
#include <QString>
#include <QStringList>

// Fits shown paths into the room a view has. A shown path is one isolated between U+2068 and U+2069 (as the app's
// one visible form of a path makes it); the text around it is left whole. A path wider than the room gives way in
// its middle to "…", keeping its start and its file name (and, when even the name is too wide, as much of the path's
// start as of the name's end); the whole path then belongs in a tooltip.
namespace PathElision {

// Whether `text` holds a shown path.
bool holdsPath(const QString& text);

// The shown paths in `text`, without their isolation marks.
QStringList paths(const QString& text);

// One path (without isolation marks) elided in its middle so that it is at most `width` wide.
QString elidedPath(const QString& path, const QFontMetricsF& metrics, qreal width);

// `text` with every shown path wider than `width` elided to `width`.
QString elidedPaths(const QString& text, const QFontMetricsF& metrics, qreal width);

// The tooltip of a view whose paths were elided: every whole path, as rich text so that nothing in a name is read as
// markup (and the tooltip wraps).
QString tooltip(const QString& text);

// `path` as the rows show paths: under the home folder `home`, "~" in place of it ("~/Documents/notes.txt"); any other
// path as it is. The home folder only as a whole leading part: "/home/al" is no part of "/home/alice".
QString homeRelative(const QString& path, const QString& home);

// `text` as a screen reader is given it: the shown paths without their isolation marks (what is in them is escaped
// already; the marks themselves would be read out or spelled).
QString spoken(const QString& text);

} // namespace PathElision
