/*
 * Carries out desktop requests through one replaceable, process-wide object, built on first use
 * unless another was set before. Showing an item or folder goes to the file manager as an
 * asynchronous D-Bus call, whose reply handler opens a folder through QDesktopServices if the call
 * failed. Notifications are sent without waiting, and clipboard and URL requests go straight to
 * Qt.
 */
#include "platform/DesktopServices.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

#include <functional>
#include <utility>

namespace {

// Returns a reference so that shared() and setShared() work on the same slot.
std::shared_ptr<DesktopServices>& installed() {
    static std::shared_ptr<DesktopServices> services;
    return services;
}

// One call to the file manager's D-Bus interface; `fallback` runs when no file manager answers it.
void callFileManager(const QString& method, const QString& path, std::function<void()> fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the fallback runs before this function returns; otherwise it can only
    // run later, from the event loop.
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                          QStringLiteral("/org/freedesktop/FileManager1"),
                                                          QStringLiteral("org.freedesktop.FileManager1"), method);
    // The path travels as a file URL argument, never through a shell.
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // After 5000 ms without a reply the call ends in an error, so a file manager that is merely
    // slow triggers the fallback too.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* call) {
                         if (call->isError())
                             fallback();
                         // The watcher has no parent and must free itself, but not while its own
                         // signal is still being delivered.
                         call->deleteLater();
                     });
}

} // namespace

DesktopServices::~DesktopServices() = default;

DesktopServices& DesktopServices::shared() {
    auto& services = installed();
    if (!services)
        services = std::make_shared<FreedesktopServices>();
    return *services;
}

// Drops the slot's hold on the previous object, so a reference from an earlier shared() may no
// longer be valid. After a null, the next shared() builds the default.
void DesktopServices::setShared(std::shared_ptr<DesktopServices> services) {
    installed() = std::move(services);
}

void DesktopServices::copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of the data here, so it is not deleted.
    clipboard->setMimeData(data);
}

FreedesktopServices::FreedesktopServices(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

void FreedesktopServices::revealItem(const QString& path) {
    // For "/home/a/b.txt" this is "/home/a", copied into the fallback because that may run after
    // this method has returned.
    const QString parent = QFileInfo(path).path();
    callFileManager(QStringLiteral("ShowItems"), path,
                    [parent] { QDesktopServices::openUrl(QUrl::fromLocalFile(parent)); });
}

void FreedesktopServices::openFolder(const QString& path) {
    callFileManager(QStringLiteral("ShowFolders"), path,
                    [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
}

void FreedesktopServices::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void FreedesktopServices::notify(const QString& text) {
    if (!m_bus.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, id to replace (none), icon, summary, body, actions, hints, time-out (the server's own)
    message << QStringLiteral("Cobaltwren") << uint(0) << QString() << QStringLiteral("Cobaltwren") << text
            << QStringList() << QVariantMap() << int(-1);
    // Nobody waits for the answer: without a server the text is simply not shown.
    m_bus.call(message, QDBus::NoBlock);
}
