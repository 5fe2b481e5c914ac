#pragma once

#include <QColor>

class QAbstractButton;

// The compact filled look of the main window and settings buttons: white label, padding 16 x 8, 32 high, a rounded fill
// with a faint white outline, a little darker while pressed. `hoverBrightness` is kept but not drawn (no hover effect).
struct BodyFilledButtonStyle {
    QColor fill;
    qreal cornerRadius = 8;
    qreal hoverBrightness = 0.06;
};

// Applies the style to the button and returns it.
QAbstractButton* buttonStyle(QAbstractButton* button, const BodyFilledButtonStyle& style);
