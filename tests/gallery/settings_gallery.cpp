// Shows the settings rows, sections and the settings window's own controls, for checking them by eye.
// `settings_gallery [--window general|security|backup|feedback] [--synced] [--on] [--screenshot FILE]`: --window opens
// the settings window on that tab over an empty main window instead (in a throw-away home); --synced first chooses a
// synced folder (the backup tab needs it); --on first switches auto-lock and smart auto-lock on, so their rows show;
// --screenshot saves the screen and exits.
#include "GalleryHome.h"
#include "platform/store/UbiquityContainer.h"
#include "services/AutoLockManager.h"
#include "services/SmartAutoLockManager.h"
#include "ui/design/Colors.h"
#include "ui/design/SettingRow.h"
#include "ui/design/SettingsSection.h"
#include "ui/dialogs/SheetHost.h"
#include "ui/settings/PreferencesKit.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// Copies the widget's palette and changes only its Window role, so the other colours stay as they
// were. A plain child widget does not paint that role by itself, so without the auto-fill flag the
// colour would not show.
void fill(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

// Builds the page shown without --window. The page has no parent; the caller must hand it to an
// owner, here the scroll area. The layouts reparent the widgets added to them, so nothing has to
// be deleted by hand.
QWidget* designPieces() {
    auto* page = new QWidget;
    fill(page, Colors::bgBody());
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* rows = new QWidget;
    auto* rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->addWidget(new SettingRow(QStringLiteral("Fingerprint for unlocking"),
                                         {QStringLiteral("Use your fingerprint to unlock protected files and folders"),
                                          true, false, std::nullopt, StatusIndicator::StatusType::enabled,
                                          QStringLiteral("lock.shield"), std::nullopt},
                                         new PreferencesToggle));
    rowsColumn->addWidget(
        new SettingRow(QStringLiteral("Synced Folder Backup"),
                       {QStringLiteral("Automatically backup encrypted files to the synced folder"), true, true,
                        QStringLiteral("No synced folder is chosen. Choose one in Settings > Backup."),
                        StatusIndicator::StatusType::warning, QStringLiteral("icloud"), std::nullopt},
                       new QCheckBox));
    rowsColumn->addWidget(new SettingRow(QStringLiteral("Disabled setting"),
                                         {QStringLiteral("A row that takes no input"), false, false, std::nullopt,
                                          StatusIndicator::StatusType::disabled, QStringLiteral("heart"), std::nullopt},
                                         new PreferencesToggle));
    SettingsSection::Options collapsible;
    collapsible.icon = QStringLiteral("lock.shield");
    collapsible.description = QStringLiteral("A collapsible section; click the header");
    collapsible.isCollapsible = true;
    column->addWidget(new SettingsSection(QStringLiteral("Security"), collapsible, rows));

    auto* controls = new QWidget;
    auto* line = new QHBoxLayout(controls);
    auto* on = new PreferencesToggle;
    // Set to true beside a toggle left as constructed, so the two can be compared in one line.
    on->showValue(true);
    line->addWidget(new PreferencesToggle);
    line->addWidget(on);
    line->addWidget(PreferencesKit::filledButton(QStringLiteral("Check Status"), Colors::bgBody(), "custom"));
    line->addWidget(PreferencesKit::filledButton(QStringLiteral("Back Up Now"), Colors::primary(), "primary"));
    line->addWidget(PreferencesKit::bodyFilledButton(QStringLiteral("Set Master Password"),
                                                     PreferencesKit::BodyFilledButtonStyle{Colors::error(), 8, 0.06},
                                                     PreferencesKit::font(12, QFont::Medium), "body"));
    // The stretch takes the spare width, so the controls keep their natural sizes at the left
    // edge.
    line->addStretch(1);
    column->addWidget(new SettingsSection(QStringLiteral("Controls"), controls));
    column->addWidget(PreferencesKit::settingRow(
        QStringLiteral("Launch at login"),
        QStringLiteral(
            "Automatically launch Cobaltwren when signing into your computer; a description that wraps onto a "
            "second line when the row is narrow"),
        new PreferencesToggle));
    // The page grows to the height of the scroll area; the stretch takes the surplus, which would
    // otherwise be spread among the sections.
    column->addStretch(1);
    return page;
}

} // namespace

int main(int argc, char** argv) {
    // Declared before the application and the window, so it is destroyed after both. It stays null
    // unless --window is given.
    std::unique_ptr<GalleryHome> home;
    // Read straight from argv because the list is needed before QApplication exists. QApplication
    // also removes the options it handles itself from argv, so indexes into this earlier copy keep
    // counting them.
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 0; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const int windowIndex = arguments.indexOf(QStringLiteral("--window"));
    // Position 0 is the program and a missing option gives -1, so only a value above 0 means the
    // option was given. The home has to be in place before Qt or a manager looks up a path.
    if (windowIndex > 0)
        home = std::make_unique<GalleryHome>();
    QApplication app(argc, argv);
    const int shotIndex = arguments.indexOf(QStringLiteral("--screenshot"));
    // Stays empty when the option is missing or is the last argument: with two arguments and the
    // option at 1, the test 2 < 2 fails, no timer is started and the gallery runs until it is
    // closed.
    const QString shot = shotIndex > 0 && shotIndex + 1 < arguments.size() ? arguments.at(shotIndex + 1) : QString();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltwren"));
    if (windowIndex > 0) {
        auto* body = new QWidget;
        fill(body, Colors::bgPanel());
        window.setCentralWidget(body);
        window.resize(900, 860);
        window.show();
        SheetHost::setMainWindow(&window);
        SheetHost::installSheets();
        // The switches and the synced folder are set before the modal is constructed, so it is
        // built with them already in force.
        if (arguments.contains(QStringLiteral("--on"))) {
            AutoLockManager::shared().setAutoLockEnabled(true);
            SmartAutoLockManager::shared().setEnabled(true);
        }
        if (arguments.contains(QStringLiteral("--synced"))) {
            const QString synced = QDir::homePath() + QStringLiteral("/Synced");
            QDir().mkpath(synced);
            UbiquityContainer::setFolder(synced);
        }
        auto* modal = new RefinedPreferencesModal([](bool) {});
        for (PreferencesSectionType section : PreferencesSection::allCases()) {
            // value() returns an empty string past the end of the list where at() would assert. A
            // name that matches no key leaves the modal on the section it starts with.
            if (arguments.value(windowIndex + 1) == PreferencesSection::key(section))
                modal->setSelectedSection(section);
        }
        SheetHost::present(modal);
    } else {
        auto* scroll = new QScrollArea;
        // Makes the page follow the viewport's width, so narrowing the window also narrows the
        // rows and shows how long descriptions wrap.
        scroll->setWidgetResizable(true);
        scroll->setWidget(designPieces());
        window.setCentralWidget(scroll);
        window.resize(720, 760);
        window.show();
    }
    if (!shot.isEmpty()) {
        // The timer can fire only once exec() runs, and the delay gives the window time to be laid
        // out and painted. Window 0 means the whole screen. Capturing shot by reference works
        // because main does not return before exec() does.
        QTimer::singleShot(1200, [&] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
            QApplication::quit();
        });
    }
    return app.exec();
}
