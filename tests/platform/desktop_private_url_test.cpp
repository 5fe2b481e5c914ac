// An address opened privately reaches the browser through a page only this user can read: by descriptor to the desktop
// portal where one answers, never on a command line.

#include "platform/desktop/DesktopServices.h"
#include "support/Await.h"
#include "support/DbusMock.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The desktop portal's OpenURI.OpenFile: keeps what the descriptor it is given reads.
class FakePortal : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Returning false tells Qt the message was not handled, so other methods are not recorded as
    // pages.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.OpenURI") ||
            message.member() != QLatin1String("OpenFile") || message.arguments().size() != 3)
            return false;
        // Argument 1 of the three is the descriptor. This object closes its copy when it goes out
        // of scope, so the content has to be read here.
        const QDBusUnixFileDescriptor fd = message.arguments().at(1).value<QDBusUnixFileDescriptor>();
        QByteArray content(64 * 1024, '\0');
        // pread at offset 0 reads from the start whatever the descriptor's position, and does not
        // move it. An invalid descriptor or a failed read still adds an empty page, so the test's
        // wait ends and its content check fails.
        const ssize_t n = fd.isValid() ? ::pread(fd.fileDescriptor(), content.data(), size_t(content.size()), 0) : -1;
        content.resize(n > 0 ? n : 0);
        pages << content;
        connection.send(message.createReply(
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_0/t")))));
        return true;
    }
    QList<QByteArray> pages;
};

} // namespace

TEST(DesktopPrivateUrl, ThePortalGetsThePageByDescriptorAndNothingIsLaunched) {
    const QString bin = TestEnvironment::scratch("bin");
    TestEnvironment::writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
    QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Put in front of the old PATH, so that a lookup finds this launcher before an installed one.
    qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
    DbusMock::Bus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    QDBusConnection portalConnection = bus.connect(QStringLiteral("portal"));
    FakePortal portal;
    // The object is registered before the service name is claimed, so whoever sees the name also
    // finds the object.
    ASSERT_TRUE(portalConnection.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    ASSERT_TRUE(portalConnection.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    FreedesktopServices services(bus.connect(QStringLiteral("app")));

    // The query has both a bare ampersand and percent escapes: "&a=%22%3C&b=1" must arrive as
    // "&amp;a=%22%3C&amp;b=1", with the escapes unchanged.
    const QUrl url(QStringLiteral("https://accounts.example.com/o/oauth2/v2/auth?state=s3cret&a=%22%3C&b=1"));
    // The page file lives as long as this handle, so it must be kept until the file has been
    // examined.
    std::shared_ptr<void> hold = services.openPrivateUrl(url);
    ASSERT_TRUE(eventually([&] { return !portal.pages.isEmpty(); }));
    const QByteArray page = portal.pages.first();
    // The address, escaped for the attribute it stands in.
    EXPECT_TRUE(
        page.contains(R"(<meta http-equiv="refresh" content="0;url=)" + url.toEncoded().replace("&", "&amp;") + "\">"))
        << page.toStdString();

    // The one page in the runtime folder, this user's alone; gone with the hold.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QStringList pages = QDir(runtime).entryList({"cobaltwren-open-*.html"}, QDir::Files);
    ASSERT_EQ(pages.size(), 1);
    struct stat st {};
    // lstat does not follow links, so a link in the page's place would be judged by its own mode.
    ASSERT_EQ(::lstat(QFile::encodeName(runtime + "/" + pages.first()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Leaves time for a late launch to write its file before its absence is checked.
    QTest::qWait(300);
    EXPECT_FALSE(QFileInfo::exists(bin + "/args")) << "xdg-open ran although the portal took the page";
    hold.reset();
    EXPECT_TRUE(QDir(runtime).entryList({"cobaltwren-open-*.html"}, QDir::Files).isEmpty());
}
