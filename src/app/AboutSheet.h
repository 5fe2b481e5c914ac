#pragma once

#include "ui/dialogs/SheetDialog.h"

// "About Cobaltwren": the logo, the name, the version and a line of what the application does, and "OK". A window of
// its own where the tray's popover was (a popup cannot hold a dialog); closed by "OK", Esc or its close button.
class AboutSheet : public SheetDialog {
    Q_OBJECT
public:
    explicit AboutSheet(QWidget* parent = nullptr);

    // "Version 1.4.0".
    static QString versionText();
    // What the application does, in one line.
    static QString summaryText();
};
