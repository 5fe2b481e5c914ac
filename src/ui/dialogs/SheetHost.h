#pragma once

#include "ui/dialogs/SheetDialog.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

// Shows the sheets: each one window-modal (QDialog::open) over the frontmost visible host window. When no host
// window is visible (the app runs hidden in the tray) the main window is shown first, so no request is invisible.
namespace SheetHost {

// The window shown when a sheet finds no visible host. Not owned.
void setMainWindow(QWidget* window);
QWidget* mainWindow();

// The frontmost visible window that can hold a sheet: a sheet or modal window that is up, else the active window,
// else the main window, else any visible top-level window; when none is visible, the main window after showing it.
// Null only when nothing is visible and no main window is set.
QWidget* hostWindow();

// Opens `sheet` window-modal over hostWindow(); the sheet is cancelled when that window closes.
void present(SheetDialog* sheet);

// Binds the shared presenters (confirmation, master password, protection method, password input, remove
// protection) to their sheets: a fresh sheet each time a presenter's flag rises, closed when it falls. Safe to call
// more than once.
void installSheets();

// Binds one presenter to its sheet: a fresh `Sheet` each time the presenter's flag rises, the open one dismissed
// when it falls.
template <typename Manager, typename Sheet> void bindSheet(Manager& manager) {
    auto current = std::make_shared<QPointer<SheetDialog>>();
    const auto follow = [&manager, current] {
        if (QPointer<SheetDialog> open = *current) {
            current->clear();
            open->dismiss();
        }
        if (manager.isPresented()) {
            auto* sheet = new Sheet(&manager);
            *current = sheet;
            present(sheet);
        }
    };
    QObject::connect(&manager, &Manager::isPresentedChanged, &manager, follow);
    if (manager.isPresented())
        follow();
}

} // namespace SheetHost
