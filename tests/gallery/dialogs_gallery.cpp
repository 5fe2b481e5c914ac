// Shows one sheet over a stand-in main window, for checking the dialogs by eye.
// `dialogs_gallery --sheet NAME [--tab N] [--screenshot FILE]`, NAME one of: master, master-error, setting, input,
// input-rule, input-mismatch, unlock, unlock-long, confirm, destructive, notice, error, fingerprint-error, method,
// method-long, remove, remove-long (the -long sheets name an item of 80 characters), unlock-retry (after a wrong
// password), shred-backups (three items, two with recovery backups in both places). --tab presses Tab N times once the
// sheet is up, to show the focus ring. With --screenshot it saves the screen and exits. --dark-palette sets the
// application's dark palette, as the application does; without it the sheet shows under whatever palette the Qt style
// gives (e.g. -style Fusion, a light one).
#include "engine/OstrevelError.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/SheetHost.h"
#include "ui/dialogs/ShredConfirmationDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

namespace {

// Puts a list window on screen and opens the chosen sheet over it through the application's own
// dialog managers. main reads the options, builds the window, hands it to SheetHost and leaves the
// rest to timers that run inside the event loop: the sheet at 200 ms, the Tab presses at 600 ms,
// the screenshot at 1200 ms. present turns the name into calls on a manager or dialog, and for
// some names also fills and submits the sheet through typeInto and press, which find widgets by
// object name. An unknown name opens nothing.
const QString longName =
    QStringLiteral("Quarterly revenue reconciliation for the Northwind account, final v3 signed.docx");

// Null when no modal widget is active, so the two helpers below quietly do nothing if the sheet
// isn't up or has already closed.
QWidget* openSheet() {
    return QApplication::activeModalWidget();
}

// insert adds at the cursor and keeps unselected text, unlike setText. A second call on the same
// field extends what is there unless the sheet cleared it in between.
void typeInto(const QString& field, const QString& text) {
    if (QWidget* sheet = openSheet())
        if (auto* edit = sheet->findChild<QLineEdit*>(field))
            edit->insert(text);
}

void press(const QString& button) {
    if (QWidget* sheet = openSheet())
        if (auto* b = sheet->findChild<QAbstractButton*>(button))
            b->click();
}

void present(const QString& name) {
    if (name == "master" || name == "master-error") {
        // The callback answers every submitted password with the error. show has to return while
        // the sheet is open, because the lines after it work on that sheet.
        MasterPasswordDialogManager::shared().show(
            "Authentication Required", "Enter your master password to continue:",
            [](const QString&) {
                MasterPasswordDialogManager::shared().showError("Invalid master password. Please try again.");
            },
            [] {});
        if (name == "master-error") {
            typeInto("passwordField", "wrong");
            press("authenticateButton");
        }
        typeInto("passwordField", "Secret12");
    } else if (name == "setting") {
        MasterPasswordDialogManager::shared().showForPasswordSetting(
            "Set Master Password",
            "Enter a strong password (8+ characters with uppercase, lowercase, and numbers):", [](const QString&) {},
            [] {});
    } else if (name == "input" || name == "input-rule" || name == "input-mismatch") {
        PasswordInputDialogManager::shared().show(
            "Set Protection", "Enter a password to protect this item:", true, [](const QString&) {}, [] {});
        if (name == "input-rule") {
            // Both fields get the same text, so a mismatch can't be the complaint. weakpass has 8
            // characters but no uppercase letter and no digit.
            typeInto("passwordField", "weakpass");
            typeInto("confirmPasswordField", "weakpass");
            press("confirmButton");
        } else if (name == "input-mismatch") {
            // Each password alone has 8 characters with uppercase, lowercase and digits; only the
            // last character differs, which leaves the mismatch to report.
            typeInto("passwordField", "Secret12");
            typeInto("confirmPasswordField", "Secret13");
            press("passwordShowButton");
            press("confirmButton");
        }
    } else if (name == "unlock" || name == "unlock-long") {
        const QString item = name == "unlock" ? QStringLiteral("Tax Return 2024.pdf") : longName;
        PasswordInputDialogManager::shared().show(
            "Password Required", "Enter the password for '" + item + "':", false, [](const QString&) {}, [] {});
    } else if (name == "confirm" || name == "destructive" || name == "notice") {
        const bool destructive = name == "destructive";
        // The two flags after the button labels come from the name: destructive passes true, true;
        // confirm passes false, true; notice passes false, false. So confirm and notice share
        // their texts and differ only in the last flag.
        ConfirmationDialogManager::shared().show(
            destructive ? "Reset Master Password" : "Protect 3 Items",
            destructive ? "Are you sure you want to reset your master password? This action cannot be undone."
                        : "These items will be protected with your fingerprint.",
            destructive ? "Reset" : "OK", "Cancel", destructive, name != "notice", [] {}, [] {});
    } else if (name == "unlock-retry") {
        auto& input = PasswordInputDialogManager::shared();
        input.show(
            "Password Required", "Enter the password for 'Tax Return 2024.pdf':", false, [](const QString&) {}, [] {});
        input.showAgain(
            "Wrong password.", "Secret12", [](const QString&) {}, [] {});
    } else if (name == "shred-backups") {
        auto* sheet = ShredConfirmationDialog::present(
            {"/home/user/Documents/Tax Return 2024.pdf", "/home/user/Pictures/Passport scan.png",
             "/home/user/Family photos"},
            [] {}, [] {});
        // Filled by position, so the values must keep the order of the struct's fields. The count
        // of 2 matches the two paths in the first list.
        sheet->setRecoveryBackups({2,
                                   true,
                                   true,
                                   {"~/Sync/Documents/CobaltWrenBackups/BC7F2671.backup",
                                    "~/Sync/Documents/CobaltWrenBackups/0D3E9A41.backup"},
                                   {"BC7F2671.backup"}});
    } else if (name == "error") {
        ErrorDialog::present("Failed to access secure storage.", [] {});
    } else if (name == "fingerprint-error") {
        ErrorDialog::present(OstrevelError::touchIDNotAvailable().message(), [] {});
    } else if (name == "method" || name == "method-long") {
        // The parentheses matter: + binds tighter than == and ?:, so without them "Protect method"
        // would be compared with "method" and the long name would always come out, without its
        // prefix.
        ProtectionMethodDialogManager::shared().show(
            "Protect " + (name == "method" ? QStringLiteral("Tax Return 2024.pdf") : longName), [] {}, [] {}, [] {});
    } else if (name == "remove" || name == "remove-long") {
        RemoveProtectionDialogManager::shared().show(
            name == "remove" ? QStringLiteral("Tax Return 2024.pdf") : longName, [] {}, [] {});
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Gives the argument after the first occurrence of name, or an empty string when the option is
    // absent or comes last. With --tab --screenshot a.png, --tab reads as "--screenshot", which
    // toInt turns into 0.
    const auto option = [&](const QString& name) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    const QString sheet =
        option(QStringLiteral("--sheet")).isEmpty() ? QStringLiteral("master") : option(QStringLiteral("--sheet"));
    const QString screenshot = option(QStringLiteral("--screenshot"));
    if (args.contains(QStringLiteral("--dark-palette")))
        QApplication::setPalette(Colors::darkPalette());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltwren"));
    window.resize(900, 640);
    auto* list = new QListWidget;
    list->addItems(
        {QStringLiteral("Tax Return 2024.pdf"), QStringLiteral("Passport scan.png"), QStringLiteral("Family photos")});
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, Colors::bgBody());
    palette.setColor(QPalette::Text, Colors::textPrimary());
    list->setPalette(palette);
    window.setCentralWidget(list);
    window.move(0, 0);
    window.show();

    SheetHost::setMainWindow(&window);
    SheetHost::installSheets();
    const int tabs = option(QStringLiteral("--tab")).toInt();
    QTimer::singleShot(200, &app, [sheet] { present(sheet); });
    // The focus widget is looked up again on each turn, since the previous Tab may have moved it.
    // A missing or non-numeric --tab gives 0, and a negative number also skips the loop.
    QTimer::singleShot(600, &app, [tabs] {
        for (int i = 0; i < tabs; ++i) {
            if (QWidget* focused = QApplication::focusWidget()) {
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(focused, &tab);
            }
        }
    });
    if (!screenshot.isEmpty()) {
        // exec runs inside main, so the locals captured by reference still exist when this fires.
        // Window 0 means the whole screen, which takes in a sheet that is a window of its own.
        QTimer::singleShot(1200, &app, [&] {
            window.screen()->grabWindow(0).save(screenshot);
            app.quit();
        });
    }
    return app.exec();
}
