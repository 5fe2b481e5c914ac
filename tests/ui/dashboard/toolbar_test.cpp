/*
 * Checks the toolbar on its own and inside the dashboard. The update badge is tested end to end: a
 * loopback server answers with a made-up feed, the real update checker reads it, the badge in an
 * open toolbar follows, and a click on it ends in a fake that records the addresses it was asked
 * to open. The commands run into plain counters, and the dashboard's file requests go to a fake
 * dialog.
 */
#include "platform/store/SettingsStore.h"
#include "services/UpdateManager.h"
#include "support/Await.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeFileDialogs.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/EnhancedToolbar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QShortcut>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

// Both values go in through one arg() call, so a "%2" inside the version would not be replaced in
// turn. Nothing is escaped: a quote or backslash in either argument would spoil the JSON.
QByteArray feed(const QString& version, const QString& downloadURL) {
    return QStringLiteral(R"({"app":{"version":"%1","download_url":"%2","release_notes":"Fixes",)"
                          R"("published_at":"2025-02-01T00:00:00Z","is_prerelease":false}})")
        .arg(version, downloadURL)
        .toUtf8();
}

class ToolbarTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The running version that releases are measured against, set before the checker and any
        // toolbar exist.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.9.0"));
        files = FakeFileDialogs::install();
        desktop = FakeDesktopServices::install();
        // Looks at reply on each request and ignores the path, so a test changes the answer by
        // assigning reply, with no new handler.
        server.setHandler([this](const LoopbackHttpServer::Request&) { return reply; });
        server.listen();
        updates = std::make_unique<UpdateManager>(
            ServiceEndpoint{server.baseUrl().toString() + QStringLiteral("/feed.json"), 5s, true}, store);
    }
    void TearDown() override {
        WindowTest::TearDown();
        // The version belongs to the process, not the fixture, and would otherwise carry over into
        // the next test.
        QCoreApplication::setApplicationVersion(QString());
    }

    // The feed's next answer, then one check by the real update checker.
    void publish(const QString& version, const QString& downloadURL) {
        // Stored before the check starts, as the handler picks it up when the request arrives.
        // Waiting for the check lets a test look at the badge right after publish() returns.
        reply = LoopbackHttpServer::Reply::json(200, feed(version, downloadURL));
        await(updates->performUpdateCheck(false));
    }

    // Builds a shown toolbar whose commands count their calls. The explicit Action gives both arms
    // of the conditional a common type, nullptr becoming an empty action. The lambdas and the
    // checker's raw pointer refer to the fixture, so the toolbar must not outlive it; the tests
    // keep it in a local.
    std::unique_ptr<EnhancedToolbar> toolbar(bool withBulk = true) {
        auto bar = std::make_unique<EnhancedToolbar>(
            "Cobaltwren", [this] { ++protects; }, withBulk ? EnhancedToolbar::Action([this] { ++bulks; }) : nullptr,
            [this] { ++preferences; }, updates.get());
        bar->resize(1200, 80);
        bar->show();
        return bar;
    }

    std::shared_ptr<FakeFileDialogs> files;
    std::shared_ptr<FakeDesktopServices> desktop;
    SettingsStore store{TestEnvironment::home() + QStringLiteral("/update.conf")};
    LoopbackHttpServer server;
    LoopbackHttpServer::Reply reply;
    // Declared after store and server, so it is destroyed before either of them.
    std::unique_ptr<UpdateManager> updates;
    int protects = 0, bulks = 0, preferences = 0;
};

} // namespace

TEST_F(ToolbarTest, IdentityAndCommandsWithTheirNamesAndHints) {
    auto bar = toolbar();
    EXPECT_EQ(bar->findChild<QLabel*>("titleLabel")->text(), "Cobaltwren");
    EXPECT_EQ(bar->findChild<QLabel*>("taglineLabel")->text(), "Secure your files with ease");
    EXPECT_EQ(bar->findChild<QLabel*>("versionCapsule")->text(), "v1.9.0");
    // The version is text: nothing to press, and read as text.
    EXPECT_EQ(bar->findChild<QAbstractButton*>("versionCapsule"), nullptr);
    QAccessibleInterface* version = QAccessible::queryAccessibleInterface(bar->findChild<QLabel*>("versionCapsule"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->role(), QAccessible::StaticText);
    EXPECT_EQ(version->text(QAccessible::Name), "v1.9.0");
    EXPECT_EQ(bar->findChild<QLabel*>("logo")->size(), QSize(32, 32));

    struct Row {
        const char* name;
        const char* text;
        const char* hint;
        const char* tooltip;
        // Points at the fixture's counter for this command, so a button wired to the wrong action
        // fails in its own row.
        int* calls;
    };
    const Row rows[] = {
        {"protectNewItemButton", "Protect New Item", "Opens file picker to select items to protect", "", &protects},
        {"bulkProtectButton", "Bulk Protect", "Opens bulk file picker to protect multiple items", "", &bulks},
        // Named as the window it opens.
        {"preferencesButton", "Settings...", "Opens application preferences", "Settings", &preferences},
    };
    int left = -1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = bar->findChild<QAbstractButton*>(row.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), row.text);
        EXPECT_EQ(button->accessibleName(), row.text);
        EXPECT_EQ(button->accessibleDescription(), row.hint);
        EXPECT_EQ(button->toolTip(), row.tooltip);
        EXPECT_GT(button->x(), left); // in this order, left to right
        left = button->x();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(*row.calls, 1);
    }
    // Each counter was checked right after its own click; the sum shows that no later click ran an
    // earlier command again.
    EXPECT_EQ(protects + bulks + preferences, 3);

    // Without a bulk action there is no Bulk Protect at all; with no version the capsule falls back to 1.0.
    QCoreApplication::setApplicationVersion(QString());
    auto plain = toolbar(false);
    EXPECT_EQ(plain->findChild<QAbstractButton*>("bulkProtectButton"), nullptr);
    EXPECT_EQ(plain->bulkProtectButton(), nullptr);
    EXPECT_EQ(plain->findChild<QLabel*>("versionCapsule")->text(), "v1.0");
    // From the right edge of one button to the left edge of the next: at x 500 and 150 wide, the
    // next must start at 662. It also shows that the missing button leaves no hole.
    const int gap =
        plain->preferencesButton()->x() - (plain->protectNewItemButton()->x() + plain->protectNewItemButton()->width());
    EXPECT_EQ(gap, 12);
}

TEST_F(ToolbarTest, TheBadgeAppearsWithANewerReleaseAndOpensOnlyHttps) {
    auto bar = toolbar();
    QAbstractButton* badge = bar->updateBadge();
    EXPECT_FALSE(badge->isVisible());
    // The same version as the running one, so equal must not count as newer.
    publish("1.9.0", "https://example.com/same.tar.gz"); // not newer
    EXPECT_FALSE(badge->isVisible());

    // A newer release: the badge comes up in the open toolbar.
    publish("1.10.0", "https://example.com/cw-1.10.0.tar.gz");
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), "Update available");
    EXPECT_EQ(badge->toolTip(), "Update available - Click to download");
    QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_EQ(desktop->openedUrls, QList<QUrl>{QUrl("https://example.com/cw-1.10.0.tar.gz")});
    // Opening the download doesn't dismiss the badge.
    EXPECT_TRUE(badge->isVisible());

    // Addresses from the feed that are not https open nothing.
    for (const char* address :
         {"file:///etc/passwd", "cobaltwren://unlock?path=/tmp/x", "http://example.com/a", "not a url at all", ""}) {
        publish("1.10.0", address);
        // Has to hold before the click: with a hidden badge nothing would open whatever the
        // address, and the count below would prove nothing.
        ASSERT_TRUE(badge->isVisible()) << address;
        QTest::mouseClick(badge, Qt::LeftButton);
        // Still the one https address opened above; the list is not reset between rounds.
        EXPECT_EQ(desktop->openedUrls.size(), 1) << address;
    }
}

TEST_F(ToolbarTest, TheDashboardsKeysAndCommands) {
    auto* dashboard = new DashboardView;
    // The window takes ownership of the dashboard here, so there is no delete.
    window.setCentralWidget(dashboard);
    window.show();
    window.activateWindow();
    // Qt delivers window shortcuts only in the active window, so without this wait the key presses
    // below could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QCoreApplication::processEvents();

    // One shortcut per key in the window: each fires exactly once.
    QSignalSpy settings(dashboard, &DashboardView::showingSettingsChanged);
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(files->requests.size(), 1);
    EXPECT_TRUE(dashboard->showingFilePicker());
    // Ends the pending file request, so the next key meets a dashboard with no picker open.
    files->cancel();
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings.size(), 1);
    EXPECT_TRUE(dashboard->showingSettings());
    // Ctrl+, must not have asked for files as well.
    EXPECT_EQ(files->requests.size(), 1);
    // Gathered from the whole window, not just the dashboard. Two enabled shortcuts on one key
    // make Qt report an ambiguous press and run neither as normal, so a duplicate added elsewhere
    // would silence the key.
    const QList<QShortcut*> shortcuts = window.findChildren<QShortcut*>();
    for (const QKeySequence& keys : {QKeySequence("Ctrl+N"), QKeySequence("Ctrl+,")}) {
        const auto sameKeys = std::count_if(shortcuts.begin(), shortcuts.end(),
                                            [&](QShortcut* s) { return s->key() == keys && s->isEnabled(); });
        EXPECT_EQ(sameKeys, 1) << keys.toString().toStdString();
    }

    // Bulk Protect opens the bulk picker.
    QTest::mouseClick(dashboard->toolbar()->bulkProtectButton(), Qt::LeftButton);
    EXPECT_TRUE(dashboard->showingBulkFilePicker());
}
