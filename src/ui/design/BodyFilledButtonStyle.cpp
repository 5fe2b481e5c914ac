#include "ui/design/BodyFilledButtonStyle.h"

#include "ui/design/ButtonStyles.h"

QAbstractButton* buttonStyle(QAbstractButton* button, const BodyFilledButtonStyle& style) {
    // The same drawing as the design system's custom filled style, which this look is.
    return buttonStyle(button, CustomFilledButtonStyle{style.fill, style.cornerRadius, style.hoverBrightness});
}
