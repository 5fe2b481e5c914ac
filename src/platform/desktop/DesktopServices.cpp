/*
 * Hands files, folders, addresses, notifications and clipboard text to the user's desktop, reached
 * through one replaceable shared object. Showing a file or folder starts with an asynchronous
 * D-Bus call, and a plain desktop open takes over if that call fails. A private address is first
 * written into a redirect page on disk; the page then goes to the portal as a descriptor, or to
 * xdg-open by path. The caller gets a hold on that page and has to keep it until the browser has
 * read the file, since releasing it deletes the page.
 */
#include "platform/desktop/DesktopServices.h"

#include "platform/base/AppError.h"
#include "platform/base/OpenFileLimit.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <utility>

namespace {

// Null until shared() or setShared() fills it. Being a function-local static, it is built on first
// use, so callers don't depend on the initialisation order of other globals.
std::shared_ptr<DesktopServices>& installed() {
    static std::shared_ptr<DesktopServices> services;
    return services;
}

// One call to the file manager's D-Bus interface; `fallback` runs when no file manager answers it.
void callFileManager(const QString& method, const QString& path, std::function<void()> fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Here the fallback runs before the function returns; on a connected bus it runs later, from
    // the watcher's signal, which needs a running event loop. Either way it runs at most once.
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                          QStringLiteral("/org/freedesktop/FileManager1"),
                                                          QStringLiteral("org.freedesktop.FileManager1"), method);
    // The path travels as a file URL argument, never through a shell.
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // The watcher has no parent, so the handler below must delete it. No answer within 5000 ms
    // counts as an error and triggers the fallback too.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* call) {
                         if (call->isError())
                             fallback();
                         call->deleteLater();
                     });
}

// Works in one pass over the input, so the ampersand of an entity just added is not escaped again:
// a=1&b=2 grows from 7 to 11 bytes.
QByteArray htmlAttribute(const QByteArray& text) {
    QByteArray escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A page that sends the browser on to `url` at once (and offers a link where it does not).
QByteArray redirectPage(const QUrl& url) {
    // Escaped once for both places it is used, the refresh instruction and the link; a raw quote
    // would end either attribute early.
    const QByteArray target = htmlAttribute(url.toEncoded());
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           target + "\"><title>Cobaltwren</title></head><body><p><a href=\"" + target +
           "\">Continue</a></p></body></html>\n";
}

// The page handed to the browser; removed with the last hold.
class PrivatePage {
public:
    explicit PrivatePage(QByteArray path)
        : m_path(std::move(path)) {}
    ~PrivatePage() { ::unlink(m_path.constData()); }
    // A copy's destructor would delete the file while the other object still stood for it, so
    // sharing goes through shared_ptr.
    PrivatePage(const PrivatePage&) = delete;
    PrivatePage& operator=(const PrivatePage&) = delete;

private:
    QByteArray m_path;
};

// The page opened by its path: the path is all that shows on xdg-open's command line.
void openPageByPath(const QString& path) {
    const OpenFileLimit::ChildScope scope;
    // False means only that xdg-open could not be started; a failure after it has started is not
    // seen here.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace

DesktopServices::~DesktopServices() = default;

// Creates the default on first use, and again after setShared(nullptr). The reference does not
// keep the object alive, so fetch it anew rather than storing it across a setShared() call.
DesktopServices& DesktopServices::shared() {
    auto& services = installed();
    if (!services)
        services = std::make_shared<FreedesktopServices>();
    return *services;
}

void DesktopServices::setShared(std::shared_ptr<DesktopServices> services) {
    installed() = std::move(services);
}

void DesktopServices::copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // No delete is needed: the clipboard takes ownership in setMimeData().
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
}

// The given bus serves notify() and the portal call in openPrivateUrl(); callFileManager() always
// uses the session bus.
FreedesktopServices::FreedesktopServices(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

void FreedesktopServices::revealItem(const QString& path) {
    // Captured by value below because the fallback can run after this method has returned. For
    // /a/b.txt it is /a.
    const QString parent = QFileInfo(path).path();
    callFileManager(QStringLiteral("ShowItems"), path, [parent] {
        // Created inside the callback so that it is in force when the open happens, not merely
        // while the D-Bus call is being sent.
        const OpenFileLimit::ChildScope scope;
        QDesktopServices::openUrl(QUrl::fromLocalFile(parent));
    });
}

void FreedesktopServices::openFolder(const QString& path) {
    callFileManager(QStringLiteral("ShowFolders"), path, [path] {
        const OpenFileLimit::ChildScope scope;
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
}

void FreedesktopServices::openUrl(const QUrl& url) {
    const OpenFileLimit::ChildScope scope;
    QDesktopServices::openUrl(url);
}

std::shared_ptr<void> FreedesktopServices::openPrivateUrl(const QUrl& url) {
    // The runtime folder is this user's alone (0700); the page in it is 0600 and made afresh, never followed.
    const QString path = PlatformPaths::runtimeDirectory() + QStringLiteral("/cobaltwren-open-") +
                         QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".html");
    // The same encoded bytes serve both open calls and the later unlink, so all of them name the
    // same file.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not write %1").arg(VisiblePath::quoted(path)), errno);
    // Takes charge of the file before the first write, so a throw below also removes a
    // half-written page.
    auto page = std::make_shared<PrivatePage>(native);
    const QByteArray content = redirectPage(url);
    qsizetype written = 0;
    // A write may accept only part of the data. With 300 bytes of which 200 are taken, the next
    // round starts at offset 200 and asks for 100.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved before close(), which may change errno. A write that returns 0 sets no errno,
            // so EIO stands in for it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            throw PlatformError::fromErrno(QStringLiteral("Could not write %1").arg(VisiblePath::quoted(path)), error);
        }
        written += n;
    }
    ::close(fd);

    // The portal takes the page by descriptor; without one (or when it refuses) xdg-open takes its path.
    if (!m_bus.isConnected() || !(m_bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        openPageByPath(path);
        return page;
    }
    // A second descriptor is needed because the first was write-only and is already closed; this
    // one reads from the start.
    const int readable = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (readable < 0) {
        openPageByPath(path);
        return page;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    // QDBusUnixFileDescriptor duplicates the descriptor, so this function still owns its own and
    // closes it straight away.
    message << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(readable)) << QVariantMap();
    ::close(readable);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, 10000));
    // Captures the path but not the page, so a pending call does not prolong the file's life; the
    // fallback finds it only while the caller's hold exists.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher* call) {
        if (call->isError())
            openPageByPath(path);
        call->deleteLater();
    });
    // Returned before the portal has answered, so having the hold does not mean that the page was
    // opened.
    return page;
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
