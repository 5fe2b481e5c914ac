/*
 * Picks the window a sheet opens over and puts the sheet there. installSheets() ties the shared
 * presenters to their sheets; from then on a rising flag leads through bindSheet() to present(),
 * which asks hostWindow() for a host. The registered main window is kept between calls, so
 * setMainWindow() has to run before a sheet can bring a hidden app forward.
 */
#include "ui/dialogs/SheetHost.h"

#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "ui/dialogs/ConfirmationDialog.h"
#include "ui/dialogs/MasterPasswordDialog.h"
#include "ui/dialogs/PasswordInputDialog.h"
#include "ui/dialogs/ProtectionMethodDialog.h"
#include "ui/dialogs/RemoveProtectionDialog.h"
#include "ui/dialogs/SheetDialog.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace {

// The pointer clears itself when the window is destroyed, so a late request finds null here rather
// than a dangling window.
QPointer<QWidget>& registeredMainWindow() {
    static QPointer<QWidget> window;
    return window;
}

bool canHost(QWidget* widget) {
    if (!widget || !widget->isWindow() || !widget->isVisible())
        return false;
    switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        // A popup closes as soon as another window takes focus: it never holds a sheet.
        return false;
    default:
        break;
    }
    // A dismissed sheet is deleted later, and a child window goes with its parent: a sheet opened
    // over it would vanish too.
    const auto* sheet = qobject_cast<const SheetDialog*>(widget);
    return !(sheet && sheet->isDismissed());
}

} // namespace

namespace SheetHost {

void setMainWindow(QWidget* window) {
    registeredMainWindow() = window;
}

QWidget* mainWindow() {
    return registeredMainWindow();
}

QWidget* hostWindow() {
    if (QWidget* modal = QApplication::activeModalWidget(); canHost(modal))
        return modal;
    if (QWidget* active = QApplication::activeWindow(); active && canHost(active->window()))
        return active->window();
    QWidget* main = registeredMainWindow();
    if (canHost(main))
        return main;

    // Until the main window exists, whatever top-level window the app shows holds the sheet; sheets and modal
    // windows go over the others.
    QWidget* fallback = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!canHost(widget))
            continue;
        if (widget->isModal())
            return widget;
        if (!fallback || qobject_cast<QMainWindow*>(widget))
            fallback = widget;
    }
    if (fallback)
        return fallback;

    if (main) {
        // show() keeps the minimised state, so a minimised window needs showNormal() to come back
        // on screen.
        if (main->isMinimized())
            main->showNormal();
        else
            main->show();
        main->raise();
        main->activateWindow();
        return main;
    }
    return nullptr;
}

void present(SheetDialog* sheet) {
    QWidget* host = hostWindow();
    // The one-argument setParent() would drop the window type and turn the dialog into an embedded
    // child, so the flags are passed back in.
    if (host && sheet->parentWidget() != host)
        sheet->setParent(host, sheet->windowFlags());
    sheet->watchHost(host);
    sheet->fitToContent();
    sheet->open();
}

void installSheets() {
    static bool installed = false;
    if (installed)
        return;
    // bindSheet() adds a connection each time it runs, so binding twice would open two sheets for
    // one raised flag.
    installed = true;
    SheetHost::bindSheet<ConfirmationDialogManager, ConfirmationDialog>(ConfirmationDialogManager::shared());
    SheetHost::bindSheet<MasterPasswordDialogManager, MasterPasswordDialog>(MasterPasswordDialogManager::shared());
    SheetHost::bindSheet<ProtectionMethodDialogManager, ProtectionMethodDialog>(
        ProtectionMethodDialogManager::shared());
    SheetHost::bindSheet<PasswordInputDialogManager, PasswordInputDialog>(PasswordInputDialogManager::shared());
    SheetHost::bindSheet<RemoveProtectionDialogManager, RemoveProtectionDialog>(
        RemoveProtectionDialogManager::shared());
}

} // namespace SheetHost
