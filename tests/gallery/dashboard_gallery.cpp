// Shows the dashboard with a few protected items, for checking the main window by eye. It runs in a throw-away
// home folder, so nothing of the real one is read or changed.
// `dashboard_gallery [--hover N] [--menu N] [--search TEXT] [--fingerprint] [--protecting] [--items N] [--size WxH]
// [--select-mode] [--select-first] [--screenshot FILE]`: --hover N is the row shown under the pointer; --menu N the row
// whose context menu opens (the screenshot then takes the whole screen, menu included); --fingerprint filters on
// fingerprint items; --protecting shows the strip of protects under way (a folder not sized yet, a file 40% sealed);
// --items N lists N items instead of the five samples; --size gives the window's size (default 1200x900, never below
// its minimum); --select-mode enters selection mode and --select-first then selects the first row.
#include "GalleryHome.h"
#include "GalleryItems.h"

#include "engine/OstrevelManager.h"
#include "engine/ProtectedItem.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ProtectProgressStrip.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/SheetHost.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

int main(int argc, char* argv[]) {
    GalleryHome home;
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const QString& name) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };

    // As the application does: the dark palette whatever the desktop's theme.
    QApplication::setPalette(Colors::darkPalette());
    QList<ProtectedItem> items = {
        GalleryItems::make("Documents/Finance", "Budget 2024.xlsx", false, false, false),
        GalleryItems::make("Documents/Projects/Reports/Quarterly/2024", "Q1 Report.pdf", true, false, false),
        GalleryItems::make("Pictures", "Holiday", false, true, true),
        GalleryItems::make("Desktop", "notes.txt", true, true, false),
        GalleryItems::make("Pictures/Scans", "passport.png", false, false, false),
    };
    if (const int count = option(QStringLiteral("--items")).toInt(); count > 0) {
        items.clear();
        for (int i = 0; i < count; ++i)
            items << GalleryItems::make(QStringLiteral("Documents/Batch %1").arg(i / 10),
                                        QStringLiteral("Report %1.pdf").arg(i + 1, 2, 10, QLatin1Char('0')), i % 3 == 0,
                                        i % 4 == 1, i % 7 == 2);
    }
    GalleryItems::store(items);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltwren"));
    auto* dashboard = new DashboardView;
    window.setCentralWidget(dashboard);
    window.setMinimumSize(window.minimumSizeHint());
    QSize size(1200, 900);
    if (const QStringList parts = option(QStringLiteral("--size")).split(QLatin1Char('x')); parts.size() == 2)
        size = QSize(parts.at(0).toInt(), parts.at(1).toInt());
    window.resize(size.expandedTo(window.minimumSize()));
    SheetHost::setMainWindow(&window);
    SheetHost::installSheets();
    window.show();
    if (const QString search = option(QStringLiteral("--search")); !search.isEmpty())
        dashboard->setSearchText(search);
    if (args.contains(QStringLiteral("--fingerprint")))
        dashboard->setAuthFilter(FilterOptions::AuthFilter::touchID);
    if (args.contains(QStringLiteral("--protecting"))) {
        const QString home = QDir::homePath();
        dashboard->findChild<ProtectProgressStrip*>()->setProtects({
            {home + QStringLiteral("/Pictures/Wedding 2023"), QStringLiteral("Wedding 2023"), 0, 0},
            {home + QStringLiteral("/Videos/Family holiday in Lisbon, full length.mkv"),
             QStringLiteral("Family holiday in Lisbon, full length.mkv"), 320'000'000, 800'000'000},
        });
    }

    if (args.contains(QStringLiteral("--select-mode"))) {
        QTimer::singleShot(300, &app, [&] {
            dashboard->toggleSelectionMode();
            if (args.contains(QStringLiteral("--select-first")))
                dashboard->toggleSelection(dashboard->filteredAndSortedItems().value(0).id);
        });
    }

    const int hover = option(QStringLiteral("--hover")).isEmpty() ? 1 : option(QStringLiteral("--hover")).toInt();
    // The pointer out of the way: only the chosen row shows as hovered.
    QCursor::setPos(window.mapToGlobal(QPoint(window.width() - 2, 2)));
    QTimer::singleShot(400, &app, [&] {
        const QList<ProtectedItem> shown = dashboard->filteredAndSortedItems();
        if (hover >= 0 && hover < shown.size()) {
            if (FinderRowView* row = dashboard->rowFor(shown.at(hover).id)) {
                QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), row->mapToGlobal(QPointF(10, 10)));
                QApplication::sendEvent(row, &enter);
            }
        }
    });
    const QString menuRow = option(QStringLiteral("--menu"));
    if (!menuRow.isEmpty()) {
        QTimer::singleShot(600, &app, [&] {
            const QList<ProtectedItem> shown = dashboard->filteredAndSortedItems();
            const int at = menuRow.toInt();
            if (at >= 0 && at < shown.size()) {
                if (FinderRowView* row = dashboard->rowFor(shown.at(at).id)) {
                    QMenu* menu = row->buildContextMenu();
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    menu->popup(row->mapToGlobal(QPoint(row->width() / 3, row->height() / 2)));
                }
            }
        });
    }
    if (const QString screenshot = option(QStringLiteral("--screenshot")); !screenshot.isEmpty()) {
        QTimer::singleShot(1200, &app, [&] {
            if (!menuRow.isEmpty())
                window.screen()->grabWindow(0).save(screenshot);
            else
                window.grab().save(screenshot);
            app.quit();
        });
    }
    return app.exec();
}
