// Requests from the file manager as the dashboard takes them ("HandleFinderAction"): protect through the protect
// flow, unlock and lock through the engine, shred staged behind the confirmation sheet, and plain paths that must
// never be offered for shredding.
#include "engine/OstrevelManager.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/DashboardView.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

class FinderActionTest : public WindowTest {
protected:
    DashboardView* show() {
        dashboard = new DashboardView;
        window.setCentralWidget(dashboard);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return dashboard;
    }

    void request(const QString& action, const QString& path) {
        dashboard->handleFinderAction({{"action", action}, {"path", path}});
    }

    QString takeError() {
        SheetDialog* sheet = waitForSheet("errorDialog");
        const QString message = sheet ? labelText(sheet, "errorMessageLabel") : QString();
        if (sheet)
            press(sheet, "okButton");
        EXPECT_TRUE(eventually([&] { return !dashboard->showingError(); }));
        return message;
    }

    static QString file(const QString& relative, const QByteArray& content = "content") {
        const QString path = TestEnvironment::home() + QLatin1Char('/') + relative;
        TestEnvironment::writeFile(path, content);
        return path;
    }

    DashboardView* dashboard = nullptr;
};

} // namespace

TEST_F(FinderActionTest, ProtectRunsTheEligibilityCheckBeforeTheProtectFlow) {
    const QString plain = file("docs/new.txt");
    const ProtectedItem locked = protect(file("docs/old.txt"), kPassword);
    show();
    auto& method = ProtectionMethodDialogManager::shared();

    request("protect", plain);
    ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
    EXPECT_EQ(method.title(), "Protect \u2068new.txt\u2069");
    method.cancel();

    // A locked item's placeholder is refused before any prompt: protecting it would overwrite its container.
    const QByteArray container = TestEnvironment::readFile(locked.containerPath);
    request("protect", locked.originalPath);
    EXPECT_EQ(takeError(), "Item is already protected");
    EXPECT_FALSE(method.isPresented());
    EXPECT_EQ(TestEnvironment::readFile(locked.containerPath), container);
}

TEST_F(FinderActionTest, UnlockAndLockGoToTheEngineThroughTheBusySet) {
    const QString path = file("docs/item.txt", "the plaintext");
    const ProtectedItem item = protect(path, kPassword);
    show();
    auto& password = PasswordInputDialogManager::shared();

    // No gate of the dashboard's own: the engine asks for the item's password straight away.
    request("unlock", path);
    ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
    EXPECT_EQ(password.title(), "Password Required");
    EXPECT_TRUE(dashboard->isBusy(item.id));
    request("unlock", path); // ignored while the first runs
    password.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return entryAt(path)->isMounted && !dashboard->isBusy(item.id); }, 30000));
    EXPECT_EQ(TestEnvironment::readFile(path), "the plaintext");
    QTest::qWait(50);
    EXPECT_FALSE(password.isPresented());

    // A path that differs in letter case matches nothing.
    request("lock", path.toUpper());
    QTest::qWait(50);
    EXPECT_TRUE(entryAt(path)->isMounted);

    request("lock", path);
    ASSERT_TRUE(eventually([&] { return !entryAt(path)->isMounted && !dashboard->isBusy(item.id); }, 30000));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));

    // Lock of a locked item: the engine refuses and the error sheet says why; nothing changes on disk.
    const auto before = snapshot(TestEnvironment::home());
    request("lock", path);
    EXPECT_FALSE(takeError().isEmpty());
    EXPECT_EQ(snapshot(TestEnvironment::home()), before);

    // Cancelling the item's password sheet ends the unlock silently.
    request("unlock", path);
    ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
    password.cancel();
    ASSERT_TRUE(eventually([&] { return !dashboard->isBusy(item.id); }));
    QTest::qWait(50);
    EXPECT_FALSE(dashboard->showingError());
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
}

TEST_F(FinderActionTest, ShredStagesTheItemOrThePlainPathShownInFull) {
    const ProtectedItem item = protect(file("docs/item.txt"), kPassword);
    const QString plain = file("docs/plain.bin");
    show();

    // Words compare exactly, paths must be absolute and clean.
    request("Shred", plain);
    request("shred", "docs/plain.bin");
    request("shred", TestEnvironment::home() + "/docs/../docs/plain.bin");
    EXPECT_FALSE(dashboard->showingShredConfirmation());

    request("shred", item.originalPath);
    SheetDialog* sheet = waitForSheet("shredConfirmationDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(dashboard->shredItemNames(), QStringList{item.originalPath});
    ASSERT_EQ(dashboard->protectedItemsToShred().size(), 1);
    EXPECT_TRUE(dashboard->itemsToShred().isEmpty());
    // A request while the sheet is up does not change what it shows (and what its confirm would shred).
    request("shred", plain);
    ASSERT_EQ(openSheet("shredConfirmationDialog"), sheet);
    QStringList onSheet;
    for (auto* label : sheet->findChildren<QLabel*>("itemNameLabel"))
        onSheet << label->text();
    // The whole path, from "~" as the rows show paths.
    EXPECT_EQ(onSheet, QStringList{PlatformPaths::fromHome(item.originalPath)});
    press(sheet, "cancelButton");
    ASSERT_TRUE(eventually([&] { return openSheet("shredConfirmationDialog") == nullptr; }));

    // A plain path: its full path on the sheet too (a name alone could be anywhere).
    request("shred", plain);
    sheet = waitForSheet("shredConfirmationDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(dashboard->itemsToShred(), QStringList{plain});
    EXPECT_TRUE(dashboard->protectedItemsToShred().isEmpty());
    QStringList shown;
    for (auto* label : sheet->findChildren<QLabel*>("itemNameLabel"))
        shown << label->text();
    EXPECT_EQ(shown, QStringList{PlatformPaths::fromHome(plain)});
    press(sheet, "cancelButton");
    EXPECT_EQ(TestEnvironment::readFile(plain), "content");
}

TEST_F(FinderActionTest, PlainPathsThatReachTheUsersOrTheAppsDataAreRefused) {
    const QString home = TestEnvironment::home();
    const ProtectedItem item = protect(file("vault/inner/item.txt"), kPassword);
    const QString scratch = TestEnvironment::scratch("links");
    // Links in the parent folders are followed, as the shredder's path walk would.
    ASSERT_TRUE(QFile::link(home + "/vault", scratch + "/to-vault"));
    ASSERT_TRUE(QFile::link(home, scratch + "/to-home"));
    const QString loose = file("loose.txt");
    show();

    struct Case {
        QString path;
        const char* says; // empty: offered for shredding
    };
    const std::vector<Case> cases = {
        {"/", "your home folder"},
        {QFileInfo(home).path(), "your home folder"},
        {home, "your home folder"},
        {PlatformPaths::documentsDirectory(), "your Documents folder"},
        {PlatformPaths::dataDirectory(), "Cobaltwren's data folder"},
        {item.containerPath, "the encrypted container of \"\u2068item.txt\u2069\""},
        {home + "/vault", "the protected item \"\u2068item.txt\u2069\""},
        {home + "/vault/inner", "the protected item \"\u2068item.txt\u2069\""},
        {scratch + "/to-vault/inner", "the protected item \"\u2068item.txt\u2069\""},
        {scratch + "/to-vault/inner/item.txt", "the protected item \"\u2068item.txt\u2069\""},
        {scratch + "/to-home/loose.txt", ""},
        // The last component is not followed: shredding the link removes the link only.
        {scratch + "/to-home", ""},
        {loose, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        request("shred", c.path);
        if (QLatin1String(c.says).isEmpty()) {
            SheetDialog* sheet = waitForSheet("shredConfirmationDialog");
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(dashboard->itemsToShred(), QStringList{c.path});
            press(sheet, "cancelButton");
            ASSERT_TRUE(eventually([&] { return openSheet("shredConfirmationDialog") == nullptr; }));
            continue;
        }
        const QString message = takeError();
        EXPECT_TRUE(message.startsWith("\"\u2068" + c.path + "\u2069\"")) << qPrintable(message);
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << qPrintable(message);
        EXPECT_FALSE(dashboard->showingShredConfirmation());
        EXPECT_TRUE(dashboard->itemsToShred().isEmpty());
        EXPECT_TRUE(dashboard->protectedItemsToShred().isEmpty());
    }
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    EXPECT_TRUE(QFileInfo(scratch + "/to-home").isSymLink());
}
