// Shows the dashboard's toolbar (with the update badge), statistic cards (one under the pointer), empty state and
// item detail sheet, for checking them by eye. It runs in a throw-away home folder, so nothing of the real one is read
// or changed; the update feed is a small server on 127.0.0.1 inside this program.
// `dashboard_views_gallery [--empty] [--details N] [--screenshot FILE]`: --empty shows the window without items;
// --details opens the detail sheet of the N-th listed item (saved beside FILE as FILE-sheet.png).
#include "GalleryHome.h"
#include "GalleryItems.h"

#include "engine/OstrevelManager.h"
#include "engine/ProtectedItem.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "services/UpdateManager.h"
#include "ui/dashboard/DashboardStatCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/EnhancedToolbar.h"
#include "ui/dashboard/ItemDetailView.h"
#include "ui/dialogs/SheetHost.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QMainWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace {

// Answers every request with a feed that names a newer release.
void serveFeed(QTcpServer& server) {
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                const QByteArray body = R"({"app":{"version":"9.0.0","download_url":"https://example.com/cw.tar.gz",)"
                                        R"("release_notes":"","published_at":"2025-02-01T00:00:00Z",)"
                                        R"("is_prerelease":false}})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    server.listen(QHostAddress::LocalHost);
}

} // namespace

int main(int argc, char* argv[]) {
    using namespace std::chrono_literals;
    GalleryHome home;
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const QString& name) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };

    if (!args.contains(QStringLiteral("--empty"))) {
        const QList<ProtectedItem> items = {
            GalleryItems::make("Documents/Finance", "Budget 2024.xlsx", false, false, false),
            GalleryItems::make("Documents/Projects/Reports", "Q1 Report.pdf", true, false, false),
            GalleryItems::make("Pictures", "Holiday", false, true, true),
            GalleryItems::make("Desktop", "Bob's notes.txt", true, true, false),
        };
        GalleryItems::store(items);
    }

    QTcpServer feed;
    serveFeed(feed);
    UpdateManager updates(
        ServiceEndpoint{QStringLiteral("http://127.0.0.1:%1/feed.json").arg(feed.serverPort()), 5s, true},
        SettingsStore::shared());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltwren"));
    auto* dashboard = new DashboardView;
    window.setCentralWidget(dashboard);
    window.resize(1200, 900);
    SheetHost::setMainWindow(&window);
    SheetHost::installSheets();
    // The same toolbar, reading this program's update checker.
    auto* toolbar = new EnhancedToolbar(
        QStringLiteral("Cobaltwren"), [] {}, [] {}, [] {}, &updates);
    dashboard->toolbar()->hide();
    static_cast<QVBoxLayout*>(dashboard->layout())->insertWidget(0, toolbar);
    window.show();
    updates.performUpdateCheck(false);

    QCursor::setPos(window.mapToGlobal(QPoint(window.width() - 2, 2)));
    QTimer::singleShot(500, &app, [&] {
        if (auto* card = dashboard->findChild<DashboardStatCard*>(QStringLiteral("autoLockCard"))) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)));
            QApplication::sendEvent(card, &enter);
        }
        if (const QString details = option(QStringLiteral("--details")); !details.isEmpty()) {
            const QList<ProtectedItem> shown = dashboard->filteredAndSortedItems();
            if (details.toInt() < shown.size())
                dashboard->showItemDetails(shown.at(details.toInt()).id);
        }
    });
    if (const QString screenshot = option(QStringLiteral("--screenshot")); !screenshot.isEmpty()) {
        QTimer::singleShot(1500, &app, [&] {
            window.grab().save(screenshot);
            if (ItemDetailView* sheet = dashboard->itemDetailSheet())
                sheet->grab().save(QString(screenshot).replace(QStringLiteral(".png"), QStringLiteral("-sheet.png")));
            app.quit();
        });
    }
    return app.exec();
}
