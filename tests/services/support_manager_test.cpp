/*
 * Checks the support mail as the exact mailto URL handed to the desktop, and the computer model as
 * read from a list of candidate files. The fixture installs a fake desktop, which records in
 * openedUrls what composeEmail() sends, and composed() reads it back from there. The application
 * version is process-wide: SetUp sets 1.4.2, a test may replace it, and TearDown clears it and
 * takes the fake out.
 */
#include "platform/base/SystemInfo.h"
#include "services/SupportManager.h"
#include "support/FakeDesktopServices.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The query encoding written independently: Qt keeps the unreserved set, and we add the query's kept characters.
QByteArray queryEncoded(const QString& text) {
    // '#' and '%' are not in the kept list, so they are escaped: "A #1" becomes "A%20%231".
    return QUrl::toPercentEncoding(text, "!$&'()*+,/:;=?@");
}

class SupportManagerTest : public ::testing::Test {
protected:
    void SetUp() override { QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2")); }
    void TearDown() override {
        QCoreApplication::setApplicationVersion(QString());
        DesktopServices::setShared(nullptr);
    }

    // The one URL handed to the desktop, as sent.
    QByteArray composed(SupportManager& manager, bool includeSystemInfo) {
        // Cleared first, so a test can compose several times and index 0 is still the URL of this
        // call.
        desktop->openedUrls.clear();
        manager.composeEmail(includeSystemInfo);
        EXPECT_EQ(desktop->openedUrls.size(), 1);
        // EXPECT_EQ does not end the function, so an empty list must be handled here or the index
        // would run past its end.
        return desktop->openedUrls.isEmpty() ? QByteArray() : desktop->openedUrls[0].toEncoded();
    }

    std::shared_ptr<FakeDesktopServices> desktop = FakeDesktopServices::install();
    QString model = TestEnvironment::scratch(QStringLiteral("dmi")) + QStringLiteral("/product_name");
    // No test creates this file; it is the source that cannot be read.
    QString missing = TestEnvironment::scratch(QStringLiteral("dmi")) + QStringLiteral("/absent");
};

TEST_F(SupportManagerTest, MailtoLinkByteForByte) {
    TestEnvironment::writeFile(model, "Test Model 1,2\n");
    // The absent source comes first, so the model has to come from the second one, without the
    // newline that ends its file.
    SupportManager manager(QStringLiteral("support@cobaltwren.example"), QString(), {missing, model});

    EXPECT_EQ(composed(manager, false),
              QByteArray("mailto:support@cobaltwren.example?subject=Cobaltwren%20Support%20Request&body="
                         "%0A%0A---%20Please%20describe%20your%20issue%20below%20---%0A%0A"));

    // The OS version differs between machines, so only that part is computed; the rest is literal.
    EXPECT_EQ(composed(manager, true),
              QByteArray("mailto:support@cobaltwren.example?subject=Cobaltwren%20Support%20Request&body="
                         "%0A---%20System%20Information%20---%0A"
                         "App%20Version:%201.4.2%20(Build%20Unknown)%0A"
                         "Application%20ID:%20com.dorvanti.cobaltwren%0A"
                         "OS%20Version:%20") +
                  queryEncoded(SystemInfo::operatingSystemVersion()) +
                  QByteArray("%0AComputer%20Model:%20Test%20Model%201,2%0A"
                             "%0A---%20Please%20describe%20your%20issue%20below%20---%0A"));
}

TEST_F(SupportManagerTest, BuildNumberVersionAndModelFallBackToUnknown) {
    QCoreApplication::setApplicationVersion(QString());
    SupportManager unknown(QStringLiteral("help@example.com"), QString(), {missing});
    // The body is the last field, so it follows the last '='. This holds only while no value
    // contains '=', which the encoding leaves as it is.
    const QString body = QUrl::fromPercentEncoding(composed(unknown, true).split('=').last());
    // The line breaks on both sides pin the whole line, so nothing may follow the fallback text.
    EXPECT_TRUE(body.contains(QStringLiteral("\nApp Version: Unknown (Build Unknown)\n"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("\nComputer Model: Unknown\n"))) << body.toStdString();

    QCoreApplication::setApplicationVersion(QStringLiteral("3.0"));
    SupportManager known(QStringLiteral("help@example.com"), QStringLiteral("417"), {missing});
    EXPECT_TRUE(composed(known, true).contains("App%20Version:%203.0%20(Build%20417)%0A"));
}

// Without an address there is nobody to write to: no mail is started.
TEST_F(SupportManagerTest, NoAddressStartsNoMail) {
    for (const QString& address : {QString(), QStringLiteral("  ")}) {
        SupportManager manager(address, QString(), {missing});
        EXPECT_FALSE(manager.hasSupportAddress());
        manager.composeEmail(true);
        EXPECT_TRUE(desktop->openedUrls.isEmpty()) << desktop->openedUrls.value(0).toString().toStdString();
    }
    EXPECT_TRUE(SupportManager(QStringLiteral("help@example.com"), QString(), {missing}).hasSupportAddress());
}

TEST_F(SupportManagerTest, EncodingKeepsOnlyTheQuerySet) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"a Z 0", "a%20Z%200"},
        {"line\nbreak\r", "line%0Abreak%0D"},
        {"(x)!$&'*+,-./:;=?@_~", "(x)!$&'*+,-./:;=?@_~"},
        {"#%\"<>[]\\^`{|}", "%23%25%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
        {"é€", "%C3%A9%E2%82%AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The literals hold UTF-8: é is the two bytes C3 A9 and must come out as %C3%A9. Read as
        // Latin-1 it would turn into two characters and four escapes.
        EXPECT_EQ(SupportManager::encodeQueryComponent(QString::fromUtf8(c.text)), QByteArray(c.encoded));
    }
}

TEST(SystemInfoTest, HardwareModelFromTheFirstSourceThatNamesOne) {
    const QString dir = TestEnvironment::scratch(QStringLiteral("model"));
    TestEnvironment::writeFile(dir + QStringLiteral("/empty"), "  \n");
    TestEnvironment::writeFile(dir + QStringLiteral("/dmi"), "Latitude 7440\n");
    // The name has 22 characters and the NUL is the 23rd. Without the explicit size the array
    // would end before the NUL, and its removal would go untested.
    TestEnvironment::writeFile(dir + QStringLiteral("/tree"), QByteArray("Raspberry Pi 4 Model B\0", 23));
    const QString missing = dir + QStringLiteral("/missing");
    EXPECT_EQ(SystemInfo::hardwareModel({missing, dir + QStringLiteral("/dmi")}), QStringLiteral("Latitude 7440"));
    EXPECT_EQ(SystemInfo::hardwareModel({dir + QStringLiteral("/empty"), dir + QStringLiteral("/tree")}),
              QStringLiteral("Raspberry Pi 4 Model B"));
    EXPECT_EQ(SystemInfo::hardwareModel({missing, dir + QStringLiteral("/empty")}), QStringLiteral("Unknown"));
    // With no argument the result depends on the machine, so only its not being empty can be
    // checked.
    EXPECT_FALSE(SystemInfo::hardwareModel().isEmpty());
}

} // namespace
