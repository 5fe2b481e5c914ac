// Runs the application in a throw-away home with a few listed items and opens one scene, for checking by eye on a
// real X server how windows and sheets sit on the screen: `screen_fit_gallery SCENE [SHOT.png]` with SCENE one of
// shred (the shred sheet for 20 items), bulk (the bulk sheet filled with 20 items after it came up), error (an
// error for 12 items), popover (the tray popover with the keyboard focus on a button), settings (the settings
// window, each tab chosen in turn; prints where the window stands after each). With SHOT.png the screen is saved
// there a moment after the scene opened, and the program quits.
#include "GalleryHome.h"

#include "app/AppDelegate.h"
#include "app/OstrevelApp.h"
#include "engine/OstrevelManager.h"
#include "engine/StorageLayout.h"
#include "platform/desktop/Popover.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "ui/dashboard/BulkFilePickerView.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/ShredConfirmationDialog.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
}

// Records of a few items whose state the files at their paths tell (placeholder: locked; content: unlocked).
void seedItems() {
    QList<ProtectedItem> items;
    const QStringList names = {"Tax Return 2024.pdf",
                               "lease.txt",
                               "passport-scan-with-a-rather-long-file-name.png",
                               "Diary.md",
                               "Payslips",
                               "notes.txt"};
    for (int i = 0; i < names.size(); ++i) {
        ProtectedItem item;
        item.id = newItemId();
        item.originalName = names.at(i);
        item.originalPath = QDir::homePath() + QStringLiteral("/Documents/Samples/") + names.at(i);
        item.containerPath = PlatformPaths::documentsDirectory() + QStringLiteral("/sample-%1.cwc").arg(i);
        item.originalBackupPath = item.containerPath;
        item.isMounted = i % 3 == 1;
        write(item.originalPath, item.isMounted ? QByteArray("content") : StorageLayout::placeholderText());
        items << item;
    }
    SettingsStore::shared().setValue(QLatin1String(OstrevelManager::itemsKey), ItemList::encode(items));
    SettingsStore::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    SettingsStore::shared().sync();
}

QString failureSummary(int count) {
    QStringList lines{QStringLiteral("Some items failed to unlock:")};
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("Quarterly report %1.pdf: Fingerprint is not available: no fingerprint reader was "
                                "found on this computer, or no finger is enrolled.")
                     .arg(i, 2, 10, QLatin1Char('0'));
    return lines.join(QLatin1Char('\n'));
}

QStringList names(int count) {
    QStringList result;
    for (int i = 1; i <= count; ++i)
        result << QStringLiteral("Tax return scan %1.pdf").arg(i, 2, 10, QLatin1Char('0'));
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    GalleryHome home;
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Cobaltwren"));
    const QStringList arguments = QApplication::arguments();
    const QString scene = arguments.value(1);
    const QString shot = arguments.value(2);
    seedItems();
    OstrevelApp app;
    app.launch();
    app.mainWindow()->show();

    QTimer::singleShot(800, [&] {
        if (scene == QLatin1String("shred")) {
            ShredConfirmationDialog::present(
                names(20), [] {}, [] {});
        } else if (scene == QLatin1String("bulk")) {
            auto* sheet = BulkFilePickerView::present();
            QStringList paths;
            for (const QString& name : names(20)) {
                paths << QDir::homePath() + QStringLiteral("/Scans/") + name;
                write(paths.last(), "scan");
            }
            QTimer::singleShot(500, sheet, [sheet, paths] {
                sheet->handleFileSelection(FileDialogs::Result{paths, std::nullopt, false});
            });
        } else if (scene == QLatin1String("error")) {
            ErrorDialog::present(failureSummary(12), nullptr);
        } else if (scene == QLatin1String("popover")) {
            app.appDelegate().toggleMenu();
            QTimer::singleShot(300, [&] {
                if (auto* button = app.appDelegate().popover()->findChild<QAbstractButton*>("preferencesButton"))
                    button->setFocus(Qt::TabFocusReason);
            });
        } else if (scene == QLatin1String("settings")) {
            app.dashboard()->showPreferences();
            auto* timer = new QTimer(&app);
            auto step = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, [&app, step, timer] {
                RefinedPreferencesModal* settings = app.settingsWindow();
                if (!settings)
                    return;
                const auto sections = settings->availableSections();
                const QRect frame = settings->frameGeometry();
                std::printf("tab %d: frame %d,%d %dx%d\n", *step, frame.x(), frame.y(), frame.width(), frame.height());
                std::fflush(stdout);
                if (++*step > 24) {
                    timer->stop();
                    QCoreApplication::quit();
                    return;
                }
                settings->setSelectedSection(sections.at(*step % sections.size()));
            });
            timer->start(250);
        }
    });
    if (!shot.isEmpty()) {
        QTimer::singleShot(3500, [&] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
            QCoreApplication::quit();
        });
    }
    return QApplication::exec();
}
