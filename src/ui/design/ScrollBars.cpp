/*
 * Builds one style sheet for scroll bars from the design colours and puts it on both bars of a
 * scroll area. The thumb's three states are the same colour at rising opacity, which css turns
 * into text for the sheet. The sheet is set on the bars and not on the area; the corner widget, if
 * there is one, is coloured through its palette instead.
 */
#include "ui/design/ScrollBars.h"

#include "ui/design/Colors.h"

#include <QAbstractScrollArea>
#include <QPalette>
#include <QScrollBar>
#include <QWidget>

namespace {

// QString::number ignores the locale, so the alpha has a decimal point everywhere: 0.35 becomes
// "0.350".
QString css(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

} // namespace

namespace ScrollBars {

QColor thumb() {
    return withOpacity(Colors::textSecondary(), 0.35);
}

QColor thumbHovered() {
    return withOpacity(Colors::textSecondary(), 0.55);
}

QColor thumbPressed() {
    return withOpacity(Colors::textSecondary(), 0.75);
}

QString darkPanelStyleSheet(const QColor& track) {
    // The thumb is inset by 2 on each side of the bar and fully rounded; the arrow buttons take no room.
    const int radius = (thickness - 4) / 2;
    // Each arg() fills the lowest placeholder left, so the calls must keep the order of %1 to %6.
    // With thickness 10 the thumb is 10 - 4 = 6 wide and its radius 3.
    return QStringLiteral(
               "QScrollBar:vertical { background: %1; width: %2px; margin: 0; border: none; }"
               "QScrollBar:horizontal { background: %1; height: %2px; margin: 0; border: none; }"
               "QScrollBar::handle:vertical { background: %3; min-height: 24px; margin: 2px; border-radius: %6px; }"
               "QScrollBar::handle:horizontal { background: %3; min-width: 24px; margin: 2px; border-radius: %6px; }"
               "QScrollBar::handle:hover { background: %4; }"
               "QScrollBar::handle:pressed { background: %5; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(css(track))
        .arg(thickness)
        .arg(css(thumb()), css(thumbHovered()), css(thumbPressed()))
        .arg(radius);
}

void applyDarkPanelStyle(QAbstractScrollArea* area, const QColor& track) {
    if (!area)
        return;
    const QString sheet = darkPanelStyleSheet(track);
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        if (!bar)
            continue;
        bar->setStyleSheet(sheet);
        bar->setProperty("cobaltwrenScrollBars", QStringLiteral("darkPanel"));
    }
    // The square where both bars meet.
    if (QWidget* corner = area->cornerWidget()) {
        QPalette palette = corner->palette();
        palette.setColor(QPalette::Window, track);
        corner->setPalette(palette);
        // Without this a plain widget does not fill itself with its palette's window colour.
        corner->setAutoFillBackground(true);
    }
}

void applyDarkPanelStyle(QAbstractScrollArea* area) {
    applyDarkPanelStyle(area, Colors::bgBody());
}

} // namespace ScrollBars
