/*
 * Drives the dashboard window the way a user does, by clicks, keys, menus and drops, then compares
 * what the window shows with the engine's records and the files on disk. The fixtures build on one
 * another: single-item helpers first, then bulk selection and runs, then the shred sheet. Sheets
 * are answered either through their widgets or through the shared dialog managers, and the fakes
 * for file chooser, biometric reader and desktop stand in for the system. Most engine work is
 * asynchronous, so tests wait for a condition and let a queued redraw run before they read a row,
 * badge or count.
 */
#include "DashboardWindowTest.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/UbiquityContainer.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeFileDialogs.h"
#include "support/MountNamespace.h"
#include "support/SeededItems.h"
#include "support/TestPasswords.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/ActionButton.h"
#include "ui/dashboard/BulkProgressView.h"
#include "ui/dashboard/DashboardStatCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/ErrorText.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemListView.h"
#include "ui/dashboard/ProtectFlow.h"
#include "ui/design/Colors.h"
#include "ui/design/PathElision.h"
#include "ui/design/StatusViews.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ShredConfirmationDialog.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

// Base of the window tests. The helpers that use ASSERT return void, as those macros need, and a
// failed one returns from the helper alone; helpers that give a value report a missing sheet or
// row as an empty string or null instead, so the comparison in the test is what fails.
class DashboardTest : public DashboardWindowTest {
protected:
    DashboardView* show() { return showDashboard(true); }

    // Waits for the manager to be ready before it sets the password, so the set cannot run ahead
    // of the manager's own start. Tests that need protected files first call protect() before
    // this, and from here on row and bulk actions have a master-password gate to pass.
    static void setMasterPassword() {
        auto& master = MasterPasswordManager::shared();
        await(master.waitUntilReady());
        await(master.setMasterPassword(kMaster));
    }

    // Finds the field by object name inside the given sheet, not in the whole window, because
    // several sheets share names such as "passwordField". Keys are added at the cursor: text
    // already in the field stays unless it is selected, which the retry test relies on.
    static void type(QWidget* sheet, const QString& field, const QString& text) {
        ASSERT_NE(sheet, nullptr);
        auto* edit = sheet->findChild<QLineEdit*>(field);
        ASSERT_NE(edit, nullptr) << qPrintable(field);
        QTest::keyClicks(edit, text);
    }

    // Picks `path` in the chooser of "Protect New Item".
    void pick(const QString& path) {
        // Goes through the real button, so the dashboard's own showingFilePicker() state is
        // checked on the way: true while the chooser is open, false as soon as a path has been
        // chosen. What follows the choice (an error or a sheet) is left to the caller to wait for.
        QTest::mouseClick(dashboard->findChild<QPushButton*>("protectNewItemButton"), Qt::LeftButton);
        ASSERT_TRUE(files->isOpen());
        EXPECT_TRUE(dashboard->showingFilePicker());
        files->choose({path});
        EXPECT_FALSE(dashboard->showingFilePicker());
    }

    // For sheets that ask for an existing item's password. Setting a new password also needs
    // "confirmPasswordField", so the protect tests fill that sheet themselves.
    void answerItemPassword(const QString& password) {
        SheetDialog* sheet = waitForSheet("passwordInputDialog");
        ASSERT_NE(sheet, nullptr);
        type(sheet, "passwordField", password);
        press(sheet, "confirmButton");
    }

    // Looks the record up by path and then the row by the record's id, afresh at each call, so a
    // test need not hold a row pointer across a redraw. Null means no record or no row; a non-null
    // result therefore also proves that entryAt(path) held a value at that moment.
    FinderRowView* row(const QString& path) {
        const auto entry = entryAt(path);
        return entry ? dashboard->rowFor(entry->id) : nullptr;
    }

    // Waits for the sheet and leaves it open, so a test can go on to read its title or advice. If
    // none comes the result is an empty string, which fails a comparison with any real message.
    QString shownError() {
        SheetDialog* sheet = waitForSheet("errorDialog");
        return sheet ? labelText(sheet, "errorMessageLabel") : QString();
    }

    // The flag is checked straight after the press, without waiting: the dashboard must drop its
    // error state together with the click, even if the sheet itself takes longer to go.
    void dismissError() {
        press(waitForSheet("errorDialog"), "okButton");
        EXPECT_FALSE(dashboard->showingError());
    }

    // Lets the dashboard's queued redraw run.
    static void redraw() { QCoreApplication::processEvents(); }

    // Names the page the item region shows. The tests meet three: "emptyStateSlot" with no items,
    // "listPage" with rows, and "noResultsView" when items exist but the search or filters leave
    // none.
    QString currentPage() { return dashboard->findChild<QStackedWidget*>("itemRegion")->currentWidget()->objectName(); }
};

} // namespace

// Walks the whole protect flow twice on one dashboard, once with a password for a file and once
// with Touch ID for a folder, so the second half also shows that the first left nothing open
// behind it.
TEST_F(DashboardTest, ProtectsAFileAndAFolderThroughThePickerAndTheSheets) {
    // The folder half presses the Touch ID button, so a reader has to be there; when it is not
    // available the engine refuses that choice, as EngineErrorsOfTheProtectFlowAreShown shows.
    auto finger = FakeBiometricAuthenticator::install();
    show();
    EXPECT_EQ(currentPage(), "emptyStateSlot");

    const QString file = TestEnvironment::home() + "/work/a.txt";
    TestEnvironment::writeFile(file, "secret");
    pick(file);
    // One request allows files and folders together, which is why the same button serves both
    // halves of this test.
    EXPECT_TRUE(files->requests.last().allowFiles && files->requests.last().allowFolders);
    EXPECT_EQ(files->requests.last().prompt, "Protect");
    SheetDialog* method = waitForSheet("protectionMethodDialog");
    ASSERT_NE(method, nullptr);
    // U+2068 and U+2069 are Unicode's first strong isolate and pop directional isolate. Wrapped
    // around a name they keep right-to-left characters in it from reordering the text around it.
    // They are part of the string, so a comparison without them fails although it looks the same
    // on screen.
    EXPECT_EQ(ProtectionMethodDialogManager::shared().title(), "Protect \u2068a.txt\u2069");
    press(method, "passwordProtectionButton");
    SheetDialog* password = waitForSheet("passwordInputDialog");
    type(password, "passwordField", kPassword);
    type(password, "confirmPasswordField", kPassword);
    press(password, "confirmButton");
    // The order in the condition matters: row() is non-null only when the record exists, so the
    // dereference of entryAt() after it has a value. A row can appear while sealing is still going
    // on, hence the second half, which waits for isProcessing to clear.
    ASSERT_TRUE(eventually([&] { return row(file) != nullptr && !entryAt(file)->isProcessing; }, 30000));
    EXPECT_FALSE(entryAt(file)->isMounted);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(file));
    // The password typed into the sheet must be the one kept under the new record's id; otherwise
    // the item could be locked with one password and remembered with another.
    EXPECT_EQ(storedPassword(entryAt(file)->id), kPassword);
    EXPECT_EQ(currentPage(), "listPage");
    EXPECT_EQ(row(file)->findChild<QLabel*>("nameLabel")->text(), "a.txt");
    // The second label shows the folder that holds the item, not its full path, with the home
    // folder shortened: home + "/work/a.txt" gives "a.txt" above "~/work".
    EXPECT_EQ(row(file)->findChild<QLabel*>("pathLabel")->text(), "~/work");

    // A folder, by Touch ID: no password sheet.
    const QString folder = TestEnvironment::home() + "/work/Album";
    TestEnvironment::writeFile(folder + "/p.jpg", "photo");
    pick(folder);
    press(waitForSheet("protectionMethodDialog"), "touchIDProtectionButton");
    ASSERT_TRUE(eventually([&] { return row(folder) != nullptr && !entryAt(folder)->isProcessing; }, 30000));
    // Asked after the protect has ended, when a password sheet would have had its chance to
    // appear, so a null here means the Touch ID road went through without one.
    EXPECT_EQ(openSheet("passwordInputDialog"), nullptr);
    EXPECT_TRUE(entryAt(folder)->useTouchID);
    EXPECT_TRUE(entryAt(folder)->isFolder);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(folder));
    EXPECT_FALSE(dashboard->showingError());
}

// Takes the protect flow through its early ends in turn: refusal, chooser cancelled, chooser
// failed, gate cancelled, password sheet cancelled. They share one dashboard, so each step also
// depends on the one before having left no sheet, error or running flow.
TEST_F(DashboardTest, RefusalsAndCancelsOfTheProtectFlow) {
    const QString file = TestEnvironment::home() + "/work/b.txt";
    TestEnvironment::writeFile(file, "data");
    protect(file, kPassword);
    setMasterPassword();
    show();
    // A spy on isPresentedChanged counts changes, not showings: a sheet that comes up and goes
    // away gives 2. A size of 0 therefore proves that the prompt never appeared, even briefly,
    // which a look at the open sheets afterwards could not.
    QSignalSpy gate(&MasterPasswordDialogManager::shared(), &MasterPasswordDialogManager::isPresentedChanged);

    // Already protected: said before any master-password prompt.
    pick(file);
    EXPECT_EQ(shownError(), "Item is already protected");
    EXPECT_EQ(dashboard->errorMessage(), "Item is already protected");
    EXPECT_EQ(gate.size(), 0);
    dismissError();

    // The chooser cancelled: nothing; failing: its reason.
    QTest::mouseClick(dashboard->findChild<QPushButton*>("protectNewItemButton"), Qt::LeftButton);
    files->cancel();
    EXPECT_TRUE(openSheets().isEmpty());
    QTest::mouseClick(dashboard->findChild<QPushButton*>("protectNewItemButton"), Qt::LeftButton);
    files->fail("The file chooser could not be opened.");
    EXPECT_EQ(shownError(), "The file chooser could not be opened.");
    dismissError();

    // The gate cancelled: no method sheet, no message.
    const QString other = TestEnvironment::home() + "/work/c.txt";
    TestEnvironment::writeFile(other, "other");
    pick(other);
    press(waitForSheet("masterPasswordDialog"), "cancelButton");
    // The absence of a sheet cannot be waited for, so the event loop gets 50 ms in which a wrongly
    // queued method sheet or error could still appear. Checked right after the press, the next two
    // lines could pass too early.
    QTest::qWait(50);
    EXPECT_TRUE(openSheets().isEmpty());
    EXPECT_FALSE(dashboard->showingError());

    // The gate passed, then Cancel in the password sheet: no engine call, and the
    // session is over.
    pick(other);
    // Picking the same path again works because the cancelled gate ended its flow. This time the
    // gate is answered, and the session it opens is seen as authenticated while the method and
    // password sheets are handled.
    SheetDialog* gateSheet = waitForSheet("masterPasswordDialog");
    type(gateSheet, "passwordField", kMaster);
    press(gateSheet, "authenticateButton");
    press(waitForSheet("protectionMethodDialog"), "passwordProtectionButton");
    EXPECT_TRUE(MasterPasswordManager::shared().isAuthenticated());
    press(waitForSheet("passwordInputDialog"), "cancelButton");
    // Cancelling the password sheet must also close the master-password session opened for this
    // flow; the end comes asynchronously, so it is waited for. The lines after it check that no
    // record was made, the file is unchanged and the path is free for another flow.
    EXPECT_TRUE(eventually([] { return !MasterPasswordManager::shared().isAuthenticated(); }));
    EXPECT_FALSE(entryAt(other).has_value());
    EXPECT_EQ(TestEnvironment::readFile(other), "other");
    EXPECT_FALSE(dashboard->showingError());
    EXPECT_FALSE(dashboard->protectFlow().isRunning(other));
}

// Whatever protect would refuse is said right after the pick, in the engine's words: no master-password prompt, no
// protection-method or password sheet comes first.
TEST_F(DashboardTest, RefusalsComeBeforeAnySheet) {
    const QString target = TestEnvironment::home() + "/work/real.txt";
    TestEnvironment::writeFile(target, "real");
    const QString link = TestEnvironment::home() + "/work/link.txt";
    ASSERT_TRUE(QFile::link(target, link));
    setMasterPassword();
    show();
    // One spy for each sheet of the protect flow. They live across all the cases, so a sheet shown
    // in an earlier case would still be counted in a later one, and their sizes have to stay 0 to
    // the end.
    QSignalSpy gate(&MasterPasswordDialogManager::shared(), &MasterPasswordDialogManager::isPresentedChanged);
    QSignalSpy method(&ProtectionMethodDialogManager::shared(), &ProtectionMethodDialogManager::isPresentedChanged);
    QSignalSpy password(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);

    struct Case {
        QString path;
        QString says;
    };
    // The first three paths are the application's own folder, a configuration folder and the home
    // folder that contains them, all refused with "own files". The link is refused for being a
    // link, although the file it points to could be protected.
    const std::vector<Case> cases = {
        {PlatformPaths::ensureDocumentsDirectory(), "own files"},
        {TestEnvironment::home() + "/.config", "own files"},
        {TestEnvironment::home(), "own files"},
        {link, "symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        pick(c.path);
        const QString message = shownError();
        EXPECT_TRUE(message.contains(c.says)) << qPrintable(message);
        // Compared whole with the engine's answer, so window and engine cannot drift apart in
        // wording. The contains() check above is still needed: if both sides were empty this line
        // would pass, as value_or() turns a missing message into an empty string.
        EXPECT_EQ(message, engine().canProtectItem(c.path).errorMessage.value_or(QString()));
        dismissError();
        EXPECT_EQ(gate.size(), 0);
        EXPECT_EQ(method.size(), 0);
        EXPECT_EQ(password.size(), 0);
        EXPECT_FALSE(dashboard->protectFlow().isRunning(c.path));
    }
    // A refusal must have no side effect on either end of the link: it is still a link, and its
    // target keeps its content.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(TestEnvironment::readFile(target), "real");
    EXPECT_TRUE(engine().protectedItems().isEmpty());
}

namespace {

// Environment variable through which the parent test hands the prepared folder to its child
// process. Both sides use this constant, and the child stops at once if the variable is empty.
constexpr const char* kReadOnlyFolder = "COBALTWREN_READ_ONLY_FOLDER";

} // namespace

// An item on a read-only mount can be read but not replaced by its placeholder: it is refused as it is picked or
// dropped, before any sheet, with the reason. The mount is made in a private mount namespace of a child process.
TEST(ReadOnlyLocation, AnItemThereIsRefusedBeforeAnySheet) {
    // The folder and its file are made by the parent, outside the child's namespace. The child
    // sees them through the environment variable, and the parent reads the file again at the end
    // to show that the child's attempts left it as it was.
    const QString folder = TestEnvironment::scratch("read-only");
    TestEnvironment::writeFile(folder + "/notes.txt", "notes");

    // The list at the end holds the opening words of the child's FAIL message when a mount call
    // does not succeed; change the wording in both places together. The test name passed here must
    // likewise match the CHILD_TEST below.
    MountNamespace::expectChildPasses("ReadOnlyLocationChild.AnItemThereIsRefusedBeforeAnySheet",
                                      {{kReadOnlyFolder, folder}}, 120000, "a read-only bind mount needs root",
                                      {"mount refused"});
    EXPECT_EQ(TestEnvironment::readFile(folder + "/notes.txt"), "notes");
}

// Runs only as the child of ReadOnlyLocation.AnItemThereIsRefusedBeforeAnySheet.
CHILD_TEST(ReadOnlyLocationChild, AnItemThereIsRefusedBeforeAnySheet) {
    const QString folder = qEnvironmentVariable(kReadOnlyFolder);
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray native = QFile::encodeName(folder);
    // Two calls are needed on Linux: a plain MS_BIND ignores MS_RDONLY, so the folder is first
    // bound onto itself and the bind is then remounted read-only. Binding the folder onto its own
    // path keeps the path the same for the engine, and only this mount turns read-only, not the
    // file system below it.
    if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        FAIL() << "mount refused: " << std::strerror(errno);
    // Runs on each way out of the test, including an early return from a failed ASSERT, so the
    // bind does not outlive the child's checks.
    const auto unmount = qScopeGuard([&] { ::umount(native.constData()); });
    const QString item = folder + "/notes.txt";
    ASSERT_EQ(TestEnvironment::readFile(item), "notes"); // it can be read

    // Lends the window fixture to a test that is not a TEST_F. testing::Test leaves TestBody pure
    // virtual, so it needs an empty override before an object can be made, and because GoogleTest
    // runs SetUp and TearDown only for tests it created, check() calls both itself. Doing so here
    // also puts the window's start after the mount.
    struct Body : DashboardTest {
        void TestBody() override {}
        void check(const QString& item) {
            SetUp();
            show();
            QSignalSpy gate(&MasterPasswordDialogManager::shared(), &MasterPasswordDialogManager::isPresentedChanged);
            QSignalSpy method(&ProtectionMethodDialogManager::shared(),
                              &ProtectionMethodDialogManager::isPresentedChanged);
            QSignalSpy password(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);
            const QString expected =
                QString::fromUtf8("\u201Cnotes.txt\u201D cannot be protected: its folder cannot be written.");
            EXPECT_EQ(engine().canProtectItem(item).errorMessage, expected);
            // The same item goes in by both entrances, the chooser and a drop. Both must give the
            // engine's message word for word, and the three spies cover both attempts together.
            pick(item);
            EXPECT_EQ(shownError(), expected);
            dismissError();
            dashboard->handleDrop({item});
            EXPECT_EQ(shownError(), expected);
            dismissError();
            EXPECT_EQ(gate.size(), 0);
            EXPECT_EQ(method.size(), 0);
            EXPECT_EQ(password.size(), 0);
            EXPECT_TRUE(engine().protectedItems().isEmpty());
            TearDown();
        }
    };
    Body body;
    body.check(item);
}

// While a large file is sealed the window names it and shows how far the sealing is, from before its row appears
// until the protect ends.
TEST_F(DashboardTest, AProtectUnderWayShowsItsProgress) {
    const QString file = TestEnvironment::home() + "/work/big.bin";
    // 40 << 20 is 41,943,040 bytes, or 40 MiB: large enough that sealing reports several times on
    // its way, which the checks on the number of reports and distinct values need.
    const qint64 size = 40 << 20;
    TestEnvironment::writeFile(file, QByteArray(size, '\x5a'));
    show();
    auto* strip = dashboard->findChild<QWidget*>("protectProgressStrip");
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisible());

    // One report as the window showed it: whether the row was there yet, the bar's value, and the
    // text. A value of -1 stands for a bar that was missing or hidden; it can never be mistaken
    // for progress, because the values must start at 0 and not fall.
    struct Seen {
        bool rowShown;
        int value;
        QString text;
    };
    QList<Seen> seen;
    // Connected after the dashboard: each report has reached the strip when this runs.
    QObject::connect(&engine(), &OstrevelManager::protectsInProgressChanged, strip, [&] {
        if (!strip->isVisible())
            return;
        auto* bar = strip->findChild<QProgressBar*>("protectProgressBar");
        auto* label = strip->findChild<QLabel*>("protectProgressText");
        ASSERT_NE(label, nullptr);
        seen << Seen{row(file) != nullptr, bar && bar->isVisibleTo(strip) ? bar->value() : -1, label->text()};
    });

    pick(file);
    press(waitForSheet("protectionMethodDialog"), "passwordProtectionButton");
    SheetDialog* password = waitForSheet("passwordInputDialog");
    type(password, "passwordField", kPassword);
    type(password, "confirmPasswordField", kPassword);
    press(password, "confirmButton");
    // Waits for the row and for the end of processing, then for the strip to go. The strip is
    // waited for separately because it may be hidden an event or two after the record is complete.
    ASSERT_TRUE(eventually([&] { return row(file) != nullptr && !entryAt(file)->isProcessing; }, 60000));
    EXPECT_TRUE(eventually([&] { return !strip->isVisible(); }));

    ASSERT_GE(seen.size(), 3);
    // The first visible report must come before the row exists; the strip is what tells the user
    // that something is happening in that gap.
    EXPECT_FALSE(seen.first().rowShown);
    QList<int> values;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.text, "Protecting \u2068big.bin\u2069...");
        values << s.value;
    }
    EXPECT_EQ(values.first(), 0);
    // The bar may stand still but not go back. A bar hidden halfway is caught here as well: 0,
    // 300, -1 is not sorted. The two checks after this one ask for real movement, past 500 and
    // with at least 3 different values, so a bar stuck at 0 does not pass.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << testing::PrintToString(values);
    EXPECT_GT(values.last(), 500);
    EXPECT_GE(QSet<int>(values.begin(), values.end()).size(), 3);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(file));
}

// Covers an error that arises only once the user has answered the sheet, so no check at the moment
// of the pick could have caught it.
TEST_F(DashboardTest, EngineErrorsOfTheProtectFlowAreShown) {
    auto finger = FakeBiometricAuthenticator::install();
    show();
    const QString file = TestEnvironment::home() + "/work/t.txt";
    TestEnvironment::writeFile(file, "t");
    pick(file);
    SheetDialog* method = waitForSheet("protectionMethodDialog");
    // Waits until the sheet has asked the reader at least once. Were the reader switched off
    // before that, the sheet would be built without it, and the test would no longer reach the
    // engine's own check.
    ASSERT_TRUE(eventually([&] { return finger->answers > 0; }));
    // The reader goes away after the sheet offered it: the engine's own check refuses.
    finger->available = false;
    press(method, "touchIDProtectionButton");
    EXPECT_EQ(shownError(), OstrevelError::touchIDNotAvailable().message());
    dismissError();
    // The file still holds its own content, so the refusal came before anything was replaced by a
    // placeholder.
    EXPECT_EQ(TestEnvironment::readFile(file), "t");
}

// Which failures reach the user: the protect flow keeps a cancelled
// authentication to itself, the row's actions show it like any other error.
TEST(DashboardErrors, CancelledAuthenticationIsSilentOnlyInTheProtectFlow) {
    // The parameter is auto so that each error keeps its own type inside the exception_ptr;
    // passing them all as a common base would slice them and lose what reportable() tells them
    // apart by.
    const auto of = [](auto error) { return std::make_exception_ptr(error); };
    // An expected nullopt means that nothing is shown, which differs from an empty message. The
    // two columns are the results for the flag true (protect flow) and false (row action); they
    // differ in one case, the cancelled authentication. A null exception_ptr stands for success
    // and gives nullopt in both.
    struct Case {
        std::exception_ptr error;
        std::optional<QString> protectFlow;
        std::optional<QString> rowAction;
    };
    const std::vector<Case> cases = {
        {nullptr, std::nullopt, std::nullopt},
        {of(OstrevelError::authenticationCancelled()), std::nullopt, "Authentication cancelled by user."},
        {of(OstrevelError::authenticationFailed()), "Authentication failed. Please try again.",
         "Authentication failed. Please try again."},
        {of(OstrevelError::itemNotFound()), "The selected file or folder could not be found.",
         "The selected file or folder could not be found."},
        {of(PlatformError("Disk full")), "Disk full", "Disk full"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorText::reportable(c.error, true), c.protectFlow);
        EXPECT_EQ(ErrorText::reportable(c.error, false), c.rowAction);
    }
}

// Follows one item through unlock, lock and a failed unlock, starting from the row's button and
// then from its menu, so both entrances are seen to lead to the same operation.
TEST_F(DashboardTest, RowTogglesLockFromTheButtonAndTheMenuOnce) {
    const QString file = TestEnvironment::home() + "/work/d.txt";
    TestEnvironment::writeFile(file, "toggle me");
    protect(file, kPassword);
    show();
    ASSERT_NE(row(file), nullptr);
    QSignalSpy prompts(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);

    // A double click on the toggle: one unlock, one prompt, no "busy" error.
    hover(row(file));
    // Two clicks with no wait between them: the second reaches the row while the first unlock is
    // still under way and has to be dropped silently. If it were taken up, the prompt count would
    // pass 2 or an error would be showing.
    auto* toggle = row(file)->findChild<ActionButton*>("toggleLockButton");
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTest::mouseClick(toggle, Qt::LeftButton);
    answerItemPassword(kPassword);
    // isMounted alone is not enough: the dashboard may still hold the item as busy after the
    // engine has finished, and the next action on it would then be ignored. Both are waited for
    // before the menu is used.
    ASSERT_TRUE(eventually([&] { return entryAt(file)->isMounted && !dashboard->isBusy(entryAt(file)->id); }));
    redraw();
    EXPECT_EQ(TestEnvironment::readFile(file), "toggle me");
    EXPECT_EQ(prompts.size(), 2); // up and down once
    EXPECT_FALSE(dashboard->showingError());
    EXPECT_EQ(row(file)->findChild<StatusBadge*>("statusBadge")->text(), "Unlocked");

    // The menu locks it again.
    std::unique_ptr<QMenu> menu(row(file)->buildContextMenu());
    menuAction(menu.get(), "Lock Item")->trigger();
    ASSERT_TRUE(eventually([&] { return !entryAt(file)->isMounted && !dashboard->isBusy(entryAt(file)->id); }));
    redraw();
    EXPECT_TRUE(OstrevelManager::isPlaceholder(file));

    // Three wrong passwords: the engine's message.
    std::unique_ptr<QMenu> again(row(file)->buildContextMenu());
    menuAction(again.get(), "Unlock Item")->trigger();
    // Each wrong answer brings the sheet up again, and answerItemPassword() waits for it each
    // time. The third ends the operation, so a fourth call would find no sheet to answer.
    for (int attempt = 0; attempt < 3; ++attempt)
        answerItemPassword("Wrong-pass-1");
    EXPECT_EQ(shownError(), "Authentication failed. Please try again.");
    dismissError();
    EXPECT_FALSE(entryAt(file)->isMounted);
}

// A wrong password brings the sheet back at once: "Wrong password." under the field, which holds what was typed,
// selected, so that typing replaces it. The third wrong one ends the operation with the error; a right one before
// that goes on as if the first had been right.
TEST_F(DashboardTest, AWrongPasswordIsAskedForAgainAtOnce) {
    const QString file = TestEnvironment::home() + "/work/retry.txt";
    TestEnvironment::writeFile(file, "retry me");
    const ProtectedItem item = protect(file, kPassword);
    struct Case {
        const char* name;
        QStringList typed; // one password per showing of the sheet
        bool unlocks;
    };
    const std::vector<Case> cases = {
        {"right at the second try", {"Wrong-pass-1", kPassword}, true},
        {"right at the third try", {"Wrong-pass-1", "Wrong-pass-2", kPassword}, true},
        {"three wrong", {"Wrong-pass-1", "Wrong-pass-2", "Wrong-pass-3"}, false},
    };
    show();
    // All cases use the same item, so each has to hand it on locked: a case that unlocks it locks
    // it again at its end, and the case with three wrong passwords never unlocks it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMenu> menu(dashboard->rowFor(item.id)->buildContextMenu());
        menuAction(menu.get(), "Unlock Item")->trigger();
        // Empty on the first showing, and afterwards what was typed last time. It selects the
        // branch below: a fresh sheet has no error and an empty field, a repeated one has the
        // error and the previous text selected.
        QString previous;
        for (const QString& password : c.typed) {
            SheetDialog* sheet = waitForSheet("passwordInputDialog");
            ASSERT_NE(sheet, nullptr);
            auto* field = sheet->findChild<QLineEdit*>("passwordField");
            auto* error = sheet->findChild<QLabel*>("errorLabel");
            ASSERT_NE(error, nullptr);
            EXPECT_FALSE(dashboard->showingError());
            EXPECT_EQ(sheet->windowTitle(), "Password Required");
            if (previous.isEmpty()) {
                EXPECT_FALSE(error->isVisibleTo(sheet));
                EXPECT_EQ(field->text(), "");
            } else {
                EXPECT_TRUE(error->isVisibleTo(sheet));
                EXPECT_EQ(error->text(), "Wrong password.");
                // Under the field.
                EXPECT_GT(error->mapTo(sheet, QPoint()).y(), field->mapTo(sheet, QPoint()).y());
                EXPECT_EQ(field->text(), previous);
                EXPECT_EQ(field->selectedText(), previous);
                EXPECT_EQ(sheet->focusWidget(), field);
            }
            // Typing replaces the selected text.
            type(sheet, "passwordField", password);
            // Shows that the selection really was replaced. Had the old text only been kept and
            // not selected, the field would now hold both, as in "Wrong-pass-1" followed by the
            // next password, and the right password could never be accepted.
            EXPECT_EQ(field->text(), password);
            press(sheet, "confirmButton");
            previous = password;
        }
        if (c.unlocks) {
            ASSERT_TRUE(eventually([&] { return entryAt(file)->isMounted && !dashboard->isBusy(item.id); }, 60000));
            EXPECT_EQ(TestEnvironment::readFile(file), "retry me");
            EXPECT_FALSE(dashboard->showingError());
            redraw();
            // Built after the redraw, when the row knows that the item is unlocked; the menu from
            // the start of the case belongs to the locked state and has no "Lock Item".
            std::unique_ptr<QMenu> lock(dashboard->rowFor(item.id)->buildContextMenu());
            QAction* lockAction = menuAction(lock.get(), "Lock Item");
            ASSERT_NE(lockAction, nullptr);
            lockAction->trigger();
            ASSERT_TRUE(eventually([&] { return !entryAt(file)->isMounted && !dashboard->isBusy(item.id); }, 60000));
            redraw();
        } else {
            EXPECT_EQ(shownError(), "Authentication failed. Please try again.");
            dismissError();
            EXPECT_FALSE(entryAt(file)->isMounted);
            EXPECT_TRUE(OstrevelManager::isPlaceholder(file));
        }
        // Holds for both outcomes: after success and after the third failure no password sheet may
        // be left over for the next case to pick up by mistake.
        EXPECT_EQ(openSheet("passwordInputDialog"), nullptr);
    }
}

// The folder of an unlocked item renamed, then put back: meanwhile the row says what the count says (unlocked, its
// folder moved, and where it went from), and the lock is refused in those words; once the folder is back, without any
// operation, the row and the count agree again at the same redraw.
TEST_F(DashboardTest, TheRowOfAnItemWhoseFolderCameBackIsRefreshedWithTheCounts) {
    const QString folder = TestEnvironment::scratch("usb");
    const QString path = folder + "/report.txt";
    TestEnvironment::writeFile(path, "report");
    ProtectedItem item = protect(path, kPassword);
    // run() gives the error text of an operation, so an empty string means success. The item has
    // to be unlocked before its folder is moved, as the message tested below is about an item that
    // stays unlocked.
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    show();
    redraw();
    ASSERT_NE(row(path), nullptr);
    // Both readers look the widgets up at each call, so they give what is shown after the latest
    // redraw and not a widget kept from before the folder moved.
    const auto badge = [&] { return row(path)->findChild<StatusBadge*>("statusBadge")->text(); };
    const auto unlockedCount = [&] {
        return dashboard->findChild<DashboardStatCard*>("currentlyUnlockedCard")->value();
    };
    EXPECT_EQ(badge(), "Unlocked");

    const QString away = folder + "-away";
    ASSERT_TRUE(QDir().rename(folder, away));
    // The expected text names the folder from "~" where it lies in the home folder, and always the
    // old place, since that is where the user has to put it back. The same string is used for the
    // refused lock and for the badge's tooltip, which ties the two wordings together.
    const QString moved = QStringLiteral("\u201creport.txt\u201d stays unlocked: its folder \u201c%1\u201d was renamed "
                                         "or moved since it was unlocked, so Cobaltwren cannot reach it there. Move "
                                         "the folder back to lock it.")
                              .arg(PlatformPaths::fromHome(folder));
    EXPECT_EQ(run(engine().lockItem(*entryAt(path))), moved);
    redraw();
    EXPECT_EQ(badge(), "Unlocked");
    EXPECT_EQ(row(path)->findChild<StatusBadge*>("statusBadge")->toolTip(), moved);
    EXPECT_EQ(row(path)->accessibleName(), "report.txt, unlocked, its folder moved");
    EXPECT_EQ(unlockedCount(), "1");
    // The unlocked content travelled with the renamed folder; the refused lock neither removed it
    // nor wrote a placeholder over it.
    EXPECT_EQ(TestEnvironment::readFile(away + "/report.txt"), "report");

    ASSERT_TRUE(QDir().rename(away, folder));
    // Nothing is asked of the engine here: the window has to notice the returned folder by itself.
    // The redraw is inside the condition because a change reaches the row only when a queued
    // redraw runs.
    ASSERT_TRUE(eventually(
        [&] {
            redraw();
            return row(path)->accessibleName() == "report.txt, unlocked";
        },
        15000));
    // Read with no further redraw after the one that brought the row's name back, so the badge,
    // the count and the tooltip must have been refreshed together with it.
    EXPECT_EQ(badge(), "Unlocked");
    EXPECT_EQ(unlockedCount(), "1");
    EXPECT_EQ(row(path)->accessibleName(), "report.txt, unlocked");
    EXPECT_EQ(row(path)->findChild<StatusBadge*>("statusBadge")->toolTip(), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "report");
}

namespace {

// Rows that follow the disk by themselves, and an action refused before any password is asked.
class RowAvailabilityTest : public DashboardTest {
protected:
    // The row's state as shown, once the dashboard has redrawn.
    QString badge(const QString& path) {
        // Redraws first, so that a change already known to the dashboard is on the row when it is
        // read. A missing row or badge gives an empty string, which matches none of the states,
        // and eventuallyShows() simply tries again.
        redraw();
        const FinderRowView* shown = row(path);
        const auto* status = shown ? shown->findChild<StatusBadge*>("statusBadge") : nullptr;
        return status ? status->text() : QString();
    }

    bool eventuallyShows(const QString& path, const QString& state) {
        return eventually([&] { return badge(path) == state; }, 15000);
    }

    // The row's Unlock is refused with `message` and `advice`, and no password was asked for.
    void expectUnlockRefused(const QString& id, const QString& message, const QString& advice) {
        // The spies are made here, so they count from this press on and are not disturbed by
        // sheets shown earlier in the test. With a master password set, 0 on both means that the
        // check of the item came ahead of the gate too.
        QSignalSpy masterAsked(&MasterPasswordDialogManager::shared(),
                               &MasterPasswordDialogManager::isPresentedChanged);
        QSignalSpy itemAsked(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);
        dashboard->toggleLock(id);
        EXPECT_EQ(shownError(), message);
        EXPECT_EQ(labelText(waitForSheet("errorDialog"), "troubleshootingMessageLabel"), advice);
        EXPECT_EQ(masterAsked.size(), 0);
        EXPECT_EQ(itemAsked.size(), 0);
        dismissError();
    }

    // Unlocks through the engine with both passwords, and gives what stands at the item's path.
    static QByteArray unlockedContent(const QString& id) {
        // Authenticates first because the tests that use it have set a master password.
        // current(id) is read again after the unlock, so the path comes from the record as it
        // stands then.
        EXPECT_TRUE(await(MasterPasswordManager::shared().authenticate(kMaster)));
        EXPECT_EQ(run(engine().unlockItem(current(id)), kPassword), "");
        return TestEnvironment::readFile(current(id).originalPath);
    }
};

// Advice for two different losses: this one is expected when the folder that holds the container
// is gone, the next when the folder is there but the container in it is not.
const QString kPutTheFolderBack = QStringLiteral("Put the folder back where it was (rename it back, or connect the "
                                                 "drive that holds it), then try again. The item shows as it is once "
                                                 "its folder is back.");
const QString kFileNotThere =
    QStringLiteral("The file may have been moved, deleted, or renamed. Check the file location and try again.");

} // namespace

// Documents taken away while the window is up: with no action, the rows of the items whose containers were there say
// "Unavailable", locked and unlocked alike, and an Unlock is refused before any password, naming the folder that is
// missing. Documents back, the rows say what the disk has, and nothing was lost.
TEST_F(RowAvailabilityTest, RowsSayUnavailableByThemselvesWhileDocumentsIsAwayAndComeBackWithIt) {
    const QString plan = TestEnvironment::home() + "/work/plan.txt";
    const QString notes = TestEnvironment::home() + "/work/notes.txt";
    TestEnvironment::writeFile(plan, "the plan\n");
    TestEnvironment::writeFile(notes, "the notes\n");
    const ProtectedItem locked = protect(plan, kPassword);
    const ProtectedItem unlocked = protect(notes, kPassword);
    // One item stays locked and the other is unlocked, so both states are on screen when the
    // folder goes. They also have different contents, which are compared at the end.
    ASSERT_EQ(run(engine().unlockItem(unlocked), kPassword), "");
    setMasterPassword();
    show();
    EXPECT_EQ(badge(plan), "Locked");
    EXPECT_EQ(badge(notes), "Unlocked");

    // The path is taken before the rename and used for the way back too, so the same folder
    // returns to the same place. It is renamed, not deleted, because the containers in it must be
    // intact when it returns.
    const QString documents = PlatformPaths::documentsDirectory();
    ASSERT_TRUE(QDir().rename(documents, documents + "-away"));
    EXPECT_TRUE(eventuallyShows(plan, "Unavailable"));
    EXPECT_TRUE(eventuallyShows(notes, "Unavailable"));
    EXPECT_EQ(row(plan)->accessibleName(), "plan.txt, unavailable");
    expectUnlockRefused(locked.id,
                        "\u201cplan.txt\u201d is not available: the folder \u201c~/Documents\u201d that holds its "
                        "container is missing.",
                        kPutTheFolderBack);
    // A refused unlock leaves the placeholder where it was; without it the item would have nothing
    // at its path until Documents is back.
    EXPECT_TRUE(OstrevelManager::isPlaceholder(plan));

    ASSERT_TRUE(QDir().rename(documents + "-away", documents));
    EXPECT_TRUE(eventuallyShows(plan, "Locked"));
    EXPECT_TRUE(eventuallyShows(notes, "Unlocked"));
    EXPECT_EQ(TestEnvironment::readFile(notes), "the notes\n");
    // The words "nothing was lost" are proved by a real unlock from the returned container and not
    // just by the badge.
    EXPECT_EQ(unlockedContent(locked.id), "the plan\n");
}

// A locked item's container deleted by hand while the window is up: its row says "Unavailable" with no action, and an
// Unlock says that the container is missing, before any password. The container put back, the row is locked again,
// and the item unlocks.
TEST_F(RowAvailabilityTest, ALockedRowWhoseContainerIsDeletedByHandSaysUnavailableByItself) {
    const QString path = TestEnvironment::home() + "/work/report.txt";
    TestEnvironment::writeFile(path, "the report\n");
    const ProtectedItem item = protect(path, kPassword);
    // The container's bytes are kept in memory so that the same file can be written back later.
    // The item must then unlock with its old password, which would fail with any other content.
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    setMasterPassword();
    show();
    EXPECT_EQ(badge(path), "Locked");

    // Only the one container goes and Documents stays, so the expected message names the missing
    // file and the advice is kFileNotThere, not the one about putting a folder back.
    ASSERT_TRUE(QFile::remove(item.containerPath));
    EXPECT_TRUE(eventuallyShows(path, "Unavailable"));
    expectUnlockRefused(
        item.id,
        "The container of \u201creport.txt\u201d is missing from Documents: \u201creport.txt.secured\u201d "
        "is no longer there.",
        kFileNotThere);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));

    TestEnvironment::writeFile(item.containerPath, container);
    EXPECT_TRUE(eventuallyShows(path, "Locked"));
    EXPECT_EQ(unlockedContent(item.id), "the report\n");
}

// An item whose container is gone from Documents cannot be unlocked. Where a recovery backup of it is in the synced
// folder, the error says so and leads there: "Recover Files" closes it and asks for the settings on Recover Files.
// Without one, the advice is that of a file that is not where it was, and nothing more is offered.
TEST_F(DashboardTest, TheErrorOfAMissingContainerLeadsToItsBackup) {
    const QString path = TestEnvironment::home() + "/Projects.txt";
    TestEnvironment::writeFile(path, "plans");
    const ProtectedItem item = protect(path, kPassword);
    // Removed before the window opens, so the unlock below fails for this reason from the start,
    // in both rounds.
    ASSERT_TRUE(QFile::remove(item.containerPath));
    show();
    QSignalSpy recoverFiles(dashboard, &DashboardView::recoverFilesRequested);

    // The order matters: the round without a backup comes first, because the backup written in the
    // second stays. Everything else is the same, so any difference between the two error sheets
    // comes from that one file.
    for (const bool backedUp : {false, true}) {
        SCOPED_TRACE(backedUp);
        if (backedUp) {
            const QString synced = TestEnvironment::scratch("Synced");
            UbiquityContainer::setFolder(synced);
            // The backup is found by its name, the item's id with ".backup", in this folder. Its
            // content is a plain word, as the error sheet offers the way to it without opening it.
            TestEnvironment::writeFile(synced + "/Documents/CobaltWrenBackups/" + item.id + ".backup", "sealed");
        }
        dashboard->toggleLock(item.id);
        SheetDialog* error = waitForSheet("errorDialog");
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(labelText(error, "errorMessageLabel").startsWith("The container of \u201cProjects.txt\u201d"))
            << qPrintable(labelText(error, "errorMessageLabel"));
        const QString advice = labelText(error, "troubleshootingMessageLabel");
        auto* action = error->findChild<QPushButton*>("errorActionButton");
        ASSERT_NE(action, nullptr);
        EXPECT_FALSE(error->findChild<QWidget*>("troubleshootingButton")->isVisible());
        if (!backedUp) {
            EXPECT_TRUE(advice.startsWith("The file may have been moved")) << qPrintable(advice);
            EXPECT_FALSE(action->isVisible());
            dismissError();
            continue;
        }
        EXPECT_EQ(advice, "A recovery backup of \u201cProjects.txt\u201d is in the synced folder: Recover Files "
                          "restores it, with your master password, into a folder you choose.");
        EXPECT_TRUE(action->isVisible());
        EXPECT_EQ(action->text(), "Recover Files");
        // Still 0 before the press: showing the error must not open the settings by itself, and
        // the one signal counted next belongs to the button.
        EXPECT_EQ(recoverFiles.size(), 0);
        press(error, "errorActionButton");
        EXPECT_EQ(recoverFiles.size(), 1);
        EXPECT_FALSE(dashboard->showingError());
        EXPECT_TRUE(eventually([&] { return openSheet("errorDialog") == nullptr; }));
    }
}

// The master password comes before the item password. Cancelled there, the action ends without an
// error, without an item prompt and with the item still locked.
TEST_F(DashboardTest, RowActionsPassTheGateFirst) {
    const QString file = TestEnvironment::home() + "/work/g.txt";
    TestEnvironment::writeFile(file, "gated");
    protect(file, kPassword);
    setMasterPassword();
    show();
    QSignalSpy prompts(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);
    dashboard->toggleLock(entryAt(file)->id);
    press(waitForSheet("masterPasswordDialog"), "cancelButton");
    // The row must become free again after a cancelled gate; if it stayed busy, later presses on
    // it would be ignored. The short wait that follows gives a stray item prompt time to show up
    // in the spy.
    EXPECT_TRUE(eventually([&] { return !dashboard->isBusy(entryAt(file)->id); }));
    QTest::qWait(50);
    EXPECT_EQ(prompts.size(), 0);
    EXPECT_FALSE(dashboard->showingError());
    EXPECT_TRUE(OstrevelManager::isPlaceholder(file));
}

// One press, one way in: the master password is asked once for each press, and the look at the item (its folder may
// be on a drive that does not answer) holds a thread of its own while the window goes on answering.
TEST_F(DashboardTest, OnePressAsksOnceAndLooksAwayFromTheWindowsThread) {
    const QString file = TestEnvironment::home() + "/work/once.txt";
    TestEnvironment::writeFile(file, "once");
    protect(file, kPassword);
    setMasterPassword();
    show();
    const QString id = entryAt(file)->id;
    QSignalSpy asked(&MasterPasswordDialogManager::shared(), &MasterPasswordDialogManager::isPresentedChanged);
    const auto answerGate = [&] {
        SheetDialog* gate = waitForSheet("masterPasswordDialog");
        type(gate, "passwordField", kMaster);
        press(gate, "authenticateButton");
    };

    // The unlock's look stands still, as on a drive that does not answer, until the window has answered an event.
    std::atomic<bool> looking{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> onWindowThread{false};
    QThread* const windowThread = QThread::currentThread();
    // Holds the look until the test sets `answered`. The loop is skipped when the callback finds
    // itself on the window's thread: only that thread could set the flag, so waiting there would
    // never end, and the test would hang instead of failing at its check.
    FaultPoints::armCallback("entry.look", 1, [&] {
        onWindowThread = QThread::currentThread() == windowThread;
        looking = true;
        while (!onWindowThread && !answered)
            QThread::yieldCurrentThread();
    });
    // The callback refers to local variables. This guard is declared after them and so is
    // destroyed first, which disarms the callback before they go, also when an ASSERT leaves the
    // test early.
    auto disarm = qScopeGuard([] { FaultPoints::disarmAll(); });
    dashboard->toggleLock(id);
    ASSERT_TRUE(eventually([&] { return looking.load(); }));
    EXPECT_FALSE(onWindowThread);
    bool timerRan = false;
    // A zero timer runs only when the event loop is served. That it fires while the look is still
    // held shows that the window goes on answering.
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_TRUE(eventually([&] { return timerRan; }));
    EXPECT_EQ(openSheet("masterPasswordDialog"), nullptr); // the gate comes after the look
    answered = true;
    answerGate();
    answerItemPassword(kPassword);
    ASSERT_TRUE(eventually([&] { return entryAt(file)->isMounted && !dashboard->isBusy(id); }));
    EXPECT_EQ(TestEnvironment::readFile(file), "once");
    EXPECT_EQ(asked.size(), 2); // presented once, then put away

    dashboard->toggleLock(id);
    answerGate();
    ASSERT_TRUE(eventually([&] { return !entryAt(file)->isMounted && !dashboard->isBusy(id); }));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(file));
    // Two changes for each of the two presses: 2 after the unlock, 4 after the lock. Locking needs
    // no item password, so here only the gate is answered.
    EXPECT_EQ(asked.size(), 4);
    EXPECT_FALSE(dashboard->showingError());
}

// A row's action takes the objects of its press: the item's folder traded for a link to another folder (one renameat2
// exchange) while the master password is asked for is refused, and neither folder changes.
TEST_F(DashboardTest, ARowActionMeetsTheObjectsOfItsPress) {
    const QString home = TestEnvironment::home();
    const QString project = home + "/proj";
    const QString elsewhere = home + "/elsewhere";
    const QString link = home + "/link";
    const QString file = project + "/plan.txt";
    TestEnvironment::writeFile(file, "the plan shown");
    TestEnvironment::writeFile(elsewhere + "/plan.txt", "another plan");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    const ProtectedItem item = protect(file, kPassword);
    setMasterPassword();
    show();
    // Both folders are recorded after the protect, so the first snapshot holds the placeholder as
    // it was shown when the user pressed.
    const auto shownBefore = snapshot(project);
    const auto otherBefore = snapshot(elsewhere);
    QSignalSpy prompts(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);
    dashboard->toggleLock(item.id);
    SheetDialog* gateSheet = waitForSheet("masterPasswordDialog");
    ASSERT_NE(gateSheet, nullptr);
    // The exchange swaps the two names in one step, so there is no moment at which the path is
    // missing. Afterwards `project` is the link and leads to the other folder's plan.txt, while
    // the real folder stands under the name `link`; a check by path alone would find a file there
    // and go on with the wrong one.
    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(project).constData(), AT_FDCWD,
                          QFile::encodeName(link).constData(), RENAME_EXCHANGE),
              0);
    type(gateSheet, "passwordField", kMaster);
    press(gateSheet, "authenticateButton");
    ASSERT_TRUE(eventually([&] { return dashboard->showingError(); }));
    EXPECT_TRUE(shownError().contains("changed after you were asked. Nothing was done.")) << qPrintable(shownError());
    dismissError();
    EXPECT_EQ(prompts.size(), 0);
    // The folder that was shown is now reached by the link's old name, so its snapshot is compared
    // there, while the other folder never moved. The record must be equal in all it holds, not
    // just still exist.
    EXPECT_EQ(snapshot(link), shownBefore);
    EXPECT_EQ(snapshot(elsewhere), otherBefore);
    EXPECT_EQ(entryAt(file), item);
}

TEST_F(DashboardTest, RemoveThroughTheSheetAndDeleteOnTheFocusedRow) {
    const QString first = TestEnvironment::home() + "/work/report-one.txt";
    const QString second = TestEnvironment::home() + "/work/report-two.txt";
    const QString third = TestEnvironment::home() + "/work/zeta.txt";
    for (const QString& path : {third, second, first}) {
        // Each file holds its own name as content, so reading it after the removal shows both that
        // the original is back and that it is the right one.
        TestEnvironment::writeFile(path, QFileInfo(path).fileName().toUtf8());
        protect(path, kPassword);
    }
    show();

    // The row's remove button asks in the remove sheet.
    hover(row(third));
    QTest::mouseClick(row(third)->findChild<ActionButton*>("removeButton"), Qt::LeftButton);
    press(waitForSheet("removeProtectionDialog"), "removeButton");
    answerItemPassword(kPassword);
    ASSERT_TRUE(eventually([&] { return !entryAt(third).has_value(); }));
    EXPECT_EQ(TestEnvironment::readFile(third), "zeta.txt");

    // With a search active, Delete on the second displayed row removes that item
    // at once.
    dashboard->setSearchText("report");
    redraw();
    ASSERT_EQ(dashboard->filteredAndSortedItems().size(), 2);
    FinderRowView* target = row(second);
    // With the search active the list holds two rows, and the target is the second of them, after
    // report-one.txt. The checks at the end show that the key removed that row's item and not its
    // neighbour.
    ASSERT_EQ(dashboard->filteredAndSortedItems().at(1).originalPath, second);
    // The sheets are gone: the window takes the keyboard again.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The click gives the row the keyboard focus, which is asserted before the key is sent. The
    // key must act on the focused row, and no remove sheet comes: the next thing answered is the
    // item password.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(300, 30));
    ASSERT_TRUE(target->hasFocus());
    QTest::keyClick(target, Qt::Key_Delete);
    answerItemPassword(kPassword);
    ASSERT_TRUE(eventually([&] { return !entryAt(second).has_value(); }));
    EXPECT_EQ(TestEnvironment::readFile(second), "report-two.txt");
    EXPECT_TRUE(entryAt(first).has_value());
}

// Checks how the caption, the page shown and the wording of the clear button follow search,
// filters and sorting. Sorting hides nothing, so it never counts as a filter for the caption.
TEST_F(DashboardTest, SearchFiltersNoResultsAndTheCaption) {
    SeededItems::seed({SeededItems::make("Budget.xlsx"), SeededItems::make("notes.txt", true),
                       SeededItems::make("Photos", false, true, true)});
    show();
    const QString unfiltered = "Includes both locked and unlocked items "
                               "currently managed by Cobaltwren.";
    auto* caption = dashboard->findChild<QLabel*>("statsCaption");
    EXPECT_EQ(caption->text(), unfiltered);
    EXPECT_EQ(currentPage(), "listPage");

    // A changed sort order leaves the caption alone but still gives "Clear All" something to
    // reset. The wording then follows what is active: "Clear Search" once text is typed, "Clear
    // Filters" for status and type.
    dashboard->setSortOption(FilterOptions::SortOption::status);
    redraw();
    EXPECT_EQ(caption->text(), unfiltered);
    EXPECT_EQ(dashboard->getAdaptiveCTAText(), "Clear All");

    QTest::keyClicks(dashboard->findChild<QLineEdit*>("searchField"), "zzz");
    redraw();
    EXPECT_EQ(currentPage(), "noResultsView");
    EXPECT_EQ(caption->text(), "Showing filtered results from 3 total items.");
    EXPECT_EQ(dashboard->findChild<QPushButton*>("adaptiveClearButton")->text(), "Clear Search");
    EXPECT_TRUE(dashboard->findChild<QWidget*>("noResultsBadge")->isVisible());
    QTest::mouseClick(dashboard->findChild<QAbstractButton*>("filtersActiveButton"), Qt::LeftButton);
    redraw();
    EXPECT_EQ(currentPage(), "listPage");
    EXPECT_EQ(dashboard->filterState().searchText, "");
    // The button clears what hides items, here the search text, and keeps the order the user
    // chose.
    EXPECT_EQ(dashboard->filterState().sortOption, FilterOptions::SortOption::status);

    // None of the three seeded items is both unlocked and a folder, so the two filters together
    // leave nothing, while the clear button brings all three back.
    dashboard->setStatusFilter(FilterOptions::StatusFilter::unlocked);
    dashboard->setTypeFilter(FilterOptions::TypeFilter::folders);
    redraw();
    EXPECT_EQ(currentPage(), "noResultsView");
    EXPECT_EQ(dashboard->findChild<QPushButton*>("adaptiveClearButton")->text(), "Clear Filters");
    QTest::mouseClick(dashboard->findChild<QPushButton*>("adaptiveClearButton"), Qt::LeftButton);
    EXPECT_EQ(dashboard->filteredAndSortedItems().size(), 3);
    EXPECT_EQ(dashboard->filteredAndSortedItems().first().originalName,
              "Budget.xlsx"); // locked first
}

// Staging has two lists: records of protected items, and plain paths the engine has no record of.
// Each request fills one and leaves the other empty, which decides how the shred is carried out
// later.
TEST_F(DashboardTest, ShredStagingRevealAndSelection) {
    const auto locked = SeededItems::make("locked.txt");
    const auto open = SeededItems::make("open.txt", true);
    SeededItems::seed({locked, open});
    show();

    std::unique_ptr<QMenu> menu(dashboard->rowFor(locked.id)->buildContextMenu());
    menuAction(menu.get(), "🗑️ Secure Shred")->trigger();
    EXPECT_TRUE(dashboard->showingShredConfirmation());
    ASSERT_EQ(dashboard->protectedItemsToShred().size(), 1);
    EXPECT_EQ(dashboard->protectedItemsToShred().first().id, locked.id);
    EXPECT_TRUE(dashboard->itemsToShred().isEmpty());

    // Requests from the file manager: only "shred", matched by the exact path.
    struct Case {
        QVariantMap info;
        QStringList plain;
        QString item;
    };
    const QString stray = TestEnvironment::home() + "/elsewhere.bin";
    // A known path becomes its record and an unknown one stays a path. The third is the known path
    // in capitals: on a case-sensitive file system that is another file, so it must not be taken
    // for the protected item.
    const std::vector<Case> cases = {
        {{{"action", "shred"}, {"path", open.originalPath}}, {}, open.id},
        {{{"action", "shred"}, {"path", stray}}, {stray}, {}},
        {{{"action", "shred"}, {"path", open.originalPath.toUpper()}}, {open.originalPath.toUpper()}, {}},
    };
    // Nothing is cancelled between the cases, so each also shows that a new request takes the
    // place of the one before: the stray path of the second case is gone from the list in the
    // third.
    for (const auto& c : cases) {
        dashboard->handleFinderAction(c.info);
        EXPECT_EQ(dashboard->itemsToShred(), c.plain);
        EXPECT_EQ(dashboard->protectedItemsToShred().isEmpty() ? QString() : dashboard->protectedItemsToShred()[0].id,
                  c.item);
    }
    // Made after the valid requests, so it counts only the three below: a wrong capital in the
    // action, no action at all, and an action that is a number. None of them may change the
    // staging.
    QSignalSpy staged(dashboard, &DashboardView::shredStagingChanged);
    dashboard->handleFinderAction({{"action", "Shred"}, {"path", open.originalPath}});
    dashboard->handleFinderAction({{"path", open.originalPath}});
    dashboard->handleFinderAction({{"action", 3}, {"path", open.originalPath}});
    EXPECT_EQ(staged.size(), 0);

    // A double click reveals an unlocked item only.
    QTest::mouseDClick(dashboard->rowFor(locked.id), Qt::LeftButton, {}, QPoint(300, 30));
    QTest::mouseDClick(dashboard->rowFor(open.id), Qt::LeftButton, {}, QPoint(300, 30));
    // One entry for two double clicks: the locked item, clicked first, added nothing. A locked
    // item has just a placeholder at its path, so there is no content to reveal.
    EXPECT_EQ(desktop->revealed, QStringList({open.originalPath}));

    dashboard->toggleSelection(open.id);
    EXPECT_EQ(dashboard->selectedItems(), QSet<QString>({open.id}));
    dashboard->toggleSelection(open.id);
    EXPECT_TRUE(dashboard->selectedItems().isEmpty());

    dashboard->showPreferences();
    EXPECT_TRUE(dashboard->showingSettings());
}

namespace {

// Adds what bulk tests need: real files under protection, a selection, the toolbar and a loop that
// answers password sheets. Tests that only look at the list use seeded records instead and do no
// sealing.
class BulkDashboardTest : public DashboardTest {
protected:
    // Real protected files named `names` in HOME; unlocked ones where `unlocked` holds the name.
    QList<ProtectedItem> protectedFiles(const QStringList& names, const QStringList& unlocked = {}) {
        QList<ProtectedItem> items;
        for (const QString& name : names) {
            const QString path = TestEnvironment::home() + "/" + name;
            // The content is the file's own name, so a test can later compare readFile() with
            // originalName for any item without keeping the contents aside.
            TestEnvironment::writeFile(path, name.toUtf8());
            ProtectedItem item = protect(path, kPassword);
            if (unlocked.contains(name)) {
                EXPECT_EQ(run(engine().unlockItem(item), kPassword), "");
                // The record from protect() describes the locked state. It is read again after the
                // unlock, or the caller would select and compare with an outdated copy.
                item = *entryAt(path);
            }
            items << item;
        }
        return items;
    }

    void select(const QList<ProtectedItem>& items) {
        // This toggles, so an item already selected would be deselected. Tests that select more
        // than once on the same dashboard clear the selection first.
        for (const auto& item : items)
            dashboard->toggleSelection(item.id);
        redraw();
    }

    QPushButton* toolbarButton(const QString& name) {
        return dashboard->findChild<QWidget*>("bulkOperationsToolbar")->findChild<QPushButton*>(name);
    }

    // Answers every item password sheet until the bulk run has ended; `during` runs once the first is answered.
    void finishRun(const std::function<void()>& during = {}) {
        // Each round waits for the next password sheet or for the end of the run, whichever comes
        // first, so the number of sheets need not be known. If the run ends without any sheet,
        // `during` is not called. The answer goes to the dialog manager directly and not through
        // the sheet's widgets.
        auto& sheet = PasswordInputDialogManager::shared();
        bool first = true;
        while (dashboard->isBulkRunning()) {
            ASSERT_TRUE(eventually([&] { return !dashboard->isBulkRunning() || sheet.isPresented(); }));
            if (sheet.isPresented()) {
                sheet.confirm(kPassword);
                if (first && during)
                    during();
                first = false;
            }
        }
        redraw();
    }
};

} // namespace

TEST_F(BulkDashboardTest, RemoveWorksOnTheListedSelectionAfterConfirming) {
    // Five items are selected and the search then lists three of them. The button counts the whole
    // selection, "Remove (5)", but the action takes only what is both selected and listed, as the
    // title "from 3 Items" says; the two "other" items must come through untouched.
    const auto items = protectedFiles({"keep-1.txt", "keep-2.txt", "keep-3.txt", "other-1.txt", "other-2.txt"});
    show();
    select(items);
    dashboard->setSearchText("keep");
    redraw();
    EXPECT_EQ(toolbarButton("bulkRemoveButton")->text(), "Remove (5)");
    EXPECT_EQ(dashboard->getSelectedItems().size(), 3);

    QTest::mouseClick(toolbarButton("bulkRemoveButton"), Qt::LeftButton);
    auto& confirmation = ConfirmationDialogManager::shared();
    ASSERT_TRUE(confirmation.isPresented());
    EXPECT_EQ(confirmation.title(), "Remove Protection from 3 Items");
    confirmation.confirm();
    EXPECT_TRUE(dashboard->showingBulkProgress());
    finishRun();

    for (const auto& item : items) {
        // An item is kept when its name starts with "other". Record and placeholder are both
        // checked, so a removal that dropped the record but left the placeholder behind would
        // fail.
        const bool kept = item.originalName.startsWith("other");
        EXPECT_EQ(entryAt(item.originalPath).has_value(), kept) << item.originalName.toStdString();
        EXPECT_EQ(OstrevelManager::isPlaceholder(item.originalPath), kept);
    }
    EXPECT_FALSE(dashboard->showingBulkProgress());
    EXPECT_TRUE(dashboard->selectedItems().isEmpty()); // success clears the selection
    EXPECT_FALSE(dashboard->findChild<QWidget*>("bulkToolbarSlot")->isVisible());

    // One item keeps the plural.
    dashboard->setSearchText("");
    // The selection was emptied by the successful run, so toggling this one item selects it alone.
    // The confirmation is then cancelled, which must keep both the selection and the protection.
    select({items[3]});
    QTest::mouseClick(toolbarButton("bulkRemoveButton"), Qt::LeftButton);
    EXPECT_EQ(confirmation.title(), "Remove Protection from 1 Items");
    confirmation.cancel();
    EXPECT_EQ(dashboard->selectedItems().size(), 1);
    EXPECT_TRUE(entryAt(items[3].originalPath).has_value());
}

// The selection mixes states: two locked and one unlocked. Each button counts the items it can act
// on, so Unlock shows 2 and Lock shows 1 for the same three items.
TEST_F(BulkDashboardTest, UnlockTakesTheLockedOnesAndTheButtonsWaitForTheRun) {
    const auto items = protectedFiles({"a.txt", "b.txt", "c.txt"}, {"c.txt"});
    show();
    select(items);
    EXPECT_EQ(toolbarButton("bulkUnlockButton")->text(), "Unlock (2)");
    EXPECT_EQ(toolbarButton("bulkLockButton")->text(), "Lock (1)");

    QTest::mouseClick(toolbarButton("bulkUnlockButton"), Qt::LeftButton);
    // The callback runs after the first password has been given, while the second locked item is
    // still to come, so the run is certainly on when the buttons are looked at.
    finishRun([&] {
        redraw();
        // While the run is on, no second one can start beside it; Clear stays live.
        for (const char* name : {"bulkUnlockButton", "bulkLockButton", "bulkRemoveButton", "bulkShredButton"})
            EXPECT_FALSE(toolbarButton(name)->isEnabled()) << name;
        EXPECT_TRUE(toolbarButton("clearSelectionButton")->isEnabled());
        EXPECT_FALSE(dashboard->findChild<QPushButton*>("bulkProtectButton")->isEnabled());
    });
    // All three are readable: the two the run unlocked, and c.txt, which was unlocked before and
    // had to be left alone.
    for (const auto& item : items)
        EXPECT_EQ(TestEnvironment::readFile(item.originalPath), item.originalName.toUtf8());
    EXPECT_TRUE(dashboard->selectedItems().isEmpty());
    EXPECT_TRUE(dashboard->findChild<QPushButton*>("bulkProtectButton")->isEnabled());
}

// One item works and one cannot, so the run has to go on past the failure or before it, report it
// at the end, and leave the selection for another try.
TEST_F(BulkDashboardTest, AFailureKeepsTheSelection) {
    const auto items = protectedFiles({"a.txt", "b.txt"});
    QFile::remove(items[1].containerPath); // b cannot be unlocked
    show();
    select(items);
    QTest::mouseClick(toolbarButton("bulkUnlockButton"), Qt::LeftButton);
    // Between two password sheets (each is modal to the progress sheet while it is up).
    finishRun([&] {
        QWidget* progress = dashboard->bulkProgressSheet();
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(progress->findChild<QPushButton*>("cancelButton")->isEnabled());
    });
    EXPECT_EQ(shownError(), "Some items failed to unlock:\n\u2068b.txt\u2069: The container of \u201cb.txt\u201d is "
                            "missing from Documents: "
                            "\u201cb.txt.secured\u201d is no longer there.");
    EXPECT_EQ(labelText(waitForSheet("errorDialog"), "titleLabel"), "Error");
    EXPECT_EQ(TestEnvironment::readFile(items[0].originalPath), "a.txt");
    EXPECT_EQ(dashboard->selectedItems().size(), 2);
    // The message counts successes and the value counts items dealt with: one of two was unlocked,
    // hence "1 of 2", but both were tried, so the bar stands at 1.0.
    EXPECT_EQ(dashboard->bulkProgressMessage(), "Completed 1 of 2 items");
    EXPECT_EQ(dashboard->bulkProgressValue(), 1.0);
    EXPECT_FALSE(dashboard->showingBulkProgress());
}

// Cancel on the progress sheet stops the run once the item in hand is done: the sheet stays and says so until the
// run has ended, the items after it are not touched, and the result says how far it went.
TEST_F(BulkDashboardTest, CancelStopsTheRunAfterTheItemInHand) {
    struct Case {
        const char* button;
        bool confirms; // a confirmation sheet comes first
        const char* result;
    };
    const std::vector<Case> cases = {
        {"bulkUnlockButton", false, "Unlocked 1 of 3 items; the rest were left as they were."},
        {"bulkRemoveButton", true, "Removed protection from 1 of 3 items; the rest were left as they were."},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Numbers the files of each round, "1-a.txt" and then "2-a.txt", so the second case does
        // not meet files that the first has already unlocked or freed.
        const QString prefix = QString::number(++round);
        const auto items = protectedFiles({prefix + "-a.txt", prefix + "-b.txt", prefix + "-c.txt"});
        show();
        dashboard->clearSelection();
        select(items);
        QTest::mouseClick(toolbarButton(c.button), Qt::LeftButton);
        if (c.confirms) {
            auto& confirmation = ConfirmationDialogManager::shared();
            ASSERT_TRUE(eventually([&] { return confirmation.isPresented(); }));
            confirmation.confirm();
        }
        auto& passwordSheet = PasswordInputDialogManager::shared();
        ASSERT_TRUE(eventually([&] { return passwordSheet.isPresented(); }));
        passwordSheet.confirm(kPassword);
        // The first item is in hand.
        BulkProgressView* progress = dashboard->bulkProgressSheet();
        ASSERT_NE(progress, nullptr);
        // Pressed right after the first password is given, so the first item is the one in hand.
        // It still gets finished, which is why the results speak of 1 of 3 and not 0.
        press(progress, "cancelButton");
        EXPECT_TRUE(dashboard->showingBulkProgress());
        EXPECT_EQ(openSheet("bulkProgressSheet"), progress);
        EXPECT_TRUE(progress->isStopping());
        EXPECT_FALSE(progress->findChild<QPushButton*>("cancelButton")->isEnabled());
        EXPECT_EQ(labelText(progress, "messageLabel"), "Stopping after the current item...");

        // No second item is asked for.
        ASSERT_TRUE(eventually([&] { return !dashboard->isBulkRunning() || passwordSheet.isPresented(); }));
        EXPECT_FALSE(passwordSheet.isPresented());
        ASSERT_TRUE(eventually([&] { return !dashboard->isBulkRunning(); }));
        redraw();
        EXPECT_FALSE(dashboard->showingBulkProgress());
        EXPECT_EQ(shownError(), c.result);
        // The run the user stopped is not an error: no error icon, no advice for a failure.
        SheetDialog* outcome = waitForSheet("errorDialog");
        ASSERT_NE(outcome, nullptr);
        EXPECT_EQ(labelText(outcome, "titleLabel"), "Stopped");
        EXPECT_NE(outcome->findChild<SymbolView*>("iconView")->color(), Colors::error());
        for (const char* advice : {"troubleshootingBlock", "troubleshootingButton"})
            EXPECT_FALSE(outcome->findChild<QWidget*>(advice)->isVisible()) << advice;
        dismissError();
        EXPECT_EQ(TestEnvironment::readFile(items[0].originalPath), items[0].originalName.toUtf8());
        // The two items not reached are compared record by record with what they were before, as
        // well as for their placeholders: a run that had begun on one of them would show here.
        for (int i = 1; i < 3; ++i) {
            EXPECT_TRUE(OstrevelManager::isPlaceholder(items[i].originalPath)) << i;
            EXPECT_EQ(entryAt(items[i].originalPath), items[i]) << i;
        }
        // The selection stays, so the rest can be done.
        EXPECT_EQ(dashboard->selectedItems().size(), 3);
        dashboard->clearSelection();
    }
}

// A password the user cancels in a bulk unlock asks whether to stop the run. "Skip This Item" is the user's choice, not
// a failure, as "Stop" is not: the outcome says how far the run went, under "Finished" or "Stopped", with no error sign
// and no advice. A failure beside a skip is still an error, and the skip is counted in it.
TEST_F(BulkDashboardTest, ASkippedItemInABulkUnlockIsNoFailure) {
    const QString other = QStringLiteral("Other-pass-2");
    struct Case {
        const char* what;
        bool stop;
        bool failure; // the third item's container is gone
        const char* title;
        QString result;
    };
    // Traced for a, b and c: with "skip", a and c are unlocked and b is skipped, so 2 of 3. With
    // "stop", the run ends at b after a, so 1 of 3. With "fail", b is skipped and c has no
    // container, so 1 unlocked, 1 skipped and 1 failed; that text is a beginning only, as the
    // reason follows the name.
    const std::vector<Case> cases = {
        {"skip", false, false, "Finished", "Unlocked 2 of 3 items; 1 was skipped."},
        {"stop", true, false, "Stopped", "Unlocked 1 of 3 items; the rest were left as they were."},
        {"fail", false, true, "Error",
         "Unlocked 1 of 3 items; 1 was skipped.\n\nSome items failed to unlock:\n\u2068fail-c.txt\u2069: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second item has a password of its own: the user cancels it.
        QList<ProtectedItem> items;
        for (const char* name : {"a", "b", "c"}) {
            const QString path = TestEnvironment::home() + QString("/%1-%2.txt").arg(c.what, name);
            TestEnvironment::writeFile(path, name);
            items << protect(path, QString(name) == "b" ? other : kPassword);
        }
        if (c.failure)
            ASSERT_TRUE(QFile::remove(items[2].containerPath));
        show();
        dashboard->clearSelection();
        select(items);
        QTest::mouseClick(toolbarButton("bulkUnlockButton"), Qt::LeftButton);
        auto& password = PasswordInputDialogManager::shared();
        auto& question = ConfirmationDialogManager::shared();
        // Answers whatever is up until the run ends. The b item is known by its name in the prompt
        // and is cancelled, which brings up the question; confirming that stops the run and
        // cancelling it skips the item. Any other prompt gets the common password.
        while (dashboard->isBulkRunning()) {
            ASSERT_TRUE(eventually(
                [&] { return !dashboard->isBulkRunning() || password.isPresented() || question.isPresented(); }));
            if (password.isPresented() && password.message().contains("-b.txt"))
                password.cancel();
            else if (password.isPresented())
                password.confirm(kPassword);
            else if (question.isPresented() && c.stop)
                question.confirm();
            else if (question.isPresented())
                question.cancel(); // "Skip This Item"
        }
        redraw();
        SheetDialog* outcome = waitForSheet("errorDialog");
        ASSERT_NE(outcome, nullptr);
        EXPECT_TRUE(labelText(outcome, "errorMessageLabel").startsWith(c.result))
            << qPrintable(labelText(outcome, "errorMessageLabel"));
        EXPECT_EQ(labelText(outcome, "titleLabel"), c.title);
        EXPECT_EQ(outcome->windowTitle(), c.title);
        const bool failed = c.failure;
        // The error colour and the advice must appear together, and only in the case with a real
        // failure. A skip or a stop alone gives neither.
        EXPECT_EQ(outcome->findChild<SymbolView*>("iconView")->color() == Colors::error(), failed);
        EXPECT_FALSE(outcome->findChild<QWidget*>("troubleshootingButton")->isVisible());
        EXPECT_EQ(outcome->findChild<QWidget*>("troubleshootingBlock")->isVisible(), failed);
        dismissError();
        EXPECT_EQ(TestEnvironment::readFile(items[0].originalPath), "a");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(items[1].originalPath));
        // The third item is unlocked in the "skip" case alone: a stop never reaches it, and in the
        // "fail" case its container is gone.
        EXPECT_EQ(current(items[2].id).isMounted, !c.stop && !c.failure);
    }
}

// A run acts on the objects its sheet was shown for: an item whose folder is traded for a link to another folder (one
// renameat2 exchange) while the sheet is up is refused in the run's report, the other items are done, and neither
// the folder shown (now under the link's old name) nor the other folder changes.
TEST_F(BulkDashboardTest, AnItemWhoseFolderIsSwappedWhileTheSheetIsUpIsRefusedAndTheRestAreDone) {
    struct Case {
        const char* what;
        bool protect; // else a removal of protection, confirmed on its sheet
        QString heading;
    };
    const std::vector<Case> cases = {
        {"remove protection", false, "Some items failed to remove protection:\n"},
        {"protect", true, "Some items failed to protect:\n"},
    };
    const QString home = TestEnvironment::home();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString prefix = QString::number(++round);
        const QString project = home + "/" + prefix + "-proj";
        const QString elsewhere = home + "/" + prefix + "-elsewhere";
        const QString link = home + "/" + prefix + "-link";
        const QString shownPath = project + "/plan.txt";
        TestEnvironment::writeFile(shownPath, "the plan shown");
        TestEnvironment::writeFile(elsewhere + "/plan.txt", "another plan");
        ASSERT_TRUE(QFile::link(elsewhere, link));
        const QStringList names = {prefix + "-a.txt", prefix + "-b.txt"};
        QStringList others;
        for (const QString& name : names)
            others << home + "/" + name;
        // Stays empty in the protect case, where the item has no record before or after. The
        // comparison at the end thus covers both: still no record there, still the same record
        // when a removal was refused.
        std::optional<ProtectedItem> shownItem;
        show();
        if (c.protect) {
            for (const QString& path : others)
                TestEnvironment::writeFile(path, QFileInfo(path).fileName().toUtf8());
        } else {
            auto items = protectedFiles(names);
            shownItem = protect(shownPath, kPassword);
            // The swapped item is put between the two others, so the run must do one before it and
            // one after it. A run that stopped at the refusal would leave the last one undone.
            items.insert(1, *shownItem);
            select(items);
        }
        // Taken after the protect and before the swap, so it is the state shown to the user that
        // the folder is compared with at the end.
        const auto shownBefore = snapshot(project);
        const auto otherBefore = snapshot(elsewhere);
        const auto swap = [&] {
            ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(project).constData(), AT_FDCWD,
                                  QFile::encodeName(link).constData(), RENAME_EXCHANGE),
                      0);
        };

        if (c.protect) {
            dashboard->performBulkProtect(QStringList{others[0], shownPath, others[1]});
            press(waitForSheet("protectionMethodDialog"), "passwordProtectionButton");
            auto& password = PasswordInputDialogManager::shared();
            ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
            // The swap happens while the sheet is up, after the item was taken into the run and
            // before the user's answer starts the work. Done earlier, it would be what the user
            // was shown, and there would be nothing to refuse.
            swap();
            password.confirm(kPassword);
        } else {
            QTest::mouseClick(toolbarButton("bulkRemoveButton"), Qt::LeftButton);
            auto& confirmation = ConfirmationDialogManager::shared();
            ASSERT_TRUE(eventually([&] { return confirmation.isPresented(); }));
            swap();
            confirmation.confirm();
        }
        // The run, or the report it ended with.
        ASSERT_TRUE(eventually([&] { return dashboard->isBulkRunning() || dashboard->showingError(); }));
        finishRun();
        EXPECT_EQ(
            shownError(),
            c.heading +
                "\u2068plan.txt\u2069: \u201c\u2068plan.txt\u2069\u201d changed after you were asked. Nothing was "
                "done.");
        dismissError();
        for (const QString& path : others) {
            // One condition serves both cases: after a protect the others have a record and a
            // placeholder, after a removal they have neither, which is what c.protect says.
            EXPECT_EQ(entryAt(path).has_value(), c.protect) << qPrintable(path);
            EXPECT_EQ(OstrevelManager::isPlaceholder(path), c.protect) << qPrintable(path);
        }
        EXPECT_EQ(snapshot(link), shownBefore);
        EXPECT_EQ(snapshot(elsewhere), otherBefore);
        EXPECT_EQ(entryAt(shownPath), shownItem);
        dashboard->clearSelection();
    }
}

// A gate the user declines is no failure: no error is shown. Unlike a run with a failure, it
// clears the selection, and the items stay unlocked as they were.
TEST_F(BulkDashboardTest, ADeclinedGateClosesTheSheetAndClearsTheSelection) {
    const auto items = protectedFiles({"a.txt", "b.txt"}, {"a.txt", "b.txt"});
    setMasterPassword();
    // Ends any open session, so the gate has to come up for the lock.
    MasterPasswordManager::shared().resetAuthentication();
    show();
    select(items);
    QTest::mouseClick(toolbarButton("bulkLockButton"), Qt::LeftButton);
    auto& gate = MasterPasswordDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return gate.isPresented(); }));
    gate.cancel();
    ASSERT_TRUE(eventually([&] { return !dashboard->isBulkRunning(); }));
    redraw();
    EXPECT_FALSE(dashboard->showingBulkProgress());
    EXPECT_FALSE(dashboard->showingError());
    EXPECT_TRUE(dashboard->selectedItems().isEmpty());
    for (const auto& item : items)
        EXPECT_EQ(TestEnvironment::readFile(item.originalPath), item.originalName.toUtf8());
}

TEST_F(BulkDashboardTest, SelectAllGoesByCountsAndDoneEmptiesTheSelection) {
    SeededItems::seed({SeededItems::make("one.txt"), SeededItems::make("two.txt"), SeededItems::make("three.txt"),
                       SeededItems::make("hidden.bin")});
    show();
    // Three of the four names end in ".txt", so hidden.bin is not listed but can still be
    // selected, which is what the counts below depend on.
    dashboard->setSearchText(".txt");
    redraw();
    auto* modeButton = dashboard->findChild<QPushButton*>("selectionModeButton");
    QTest::mouseClick(modeButton, Qt::LeftButton);
    redraw();
    EXPECT_TRUE(dashboard->isInSelectionMode());
    const auto hidden = *std::find_if(engine().protectedItems().begin(), engine().protectedItems().end(),
                                      [](const ProtectedItem& item) { return item.originalName == "hidden.bin"; });
    dashboard->toggleSelection(hidden.id);
    redraw();
    auto* selectAll = dashboard->findChild<QPushButton*>("selectAllButton");
    EXPECT_EQ(selectAll->text(), "Select All"); // 1 selected, 3 listed
    // One is selected and three are listed, so the button selects. The listed three replace the
    // selection and do not join it: the size is 3 and not 4, and the hidden item is out. Now that
    // the counts are equal, the button offers "Deselect All".
    QTest::mouseClick(selectAll, Qt::LeftButton);
    redraw();
    EXPECT_EQ(dashboard->selectedItems().size(), 3);
    EXPECT_FALSE(dashboard->selectedItems().contains(hidden.id));
    EXPECT_EQ(selectAll->text(), "Deselect All");
    QTest::mouseClick(modeButton, Qt::LeftButton); // "Done"
    redraw();
    EXPECT_FALSE(dashboard->isInSelectionMode());
    EXPECT_TRUE(dashboard->selectedItems().isEmpty());
}

// Return and keypad Enter press the window's focused button as Space does, each exactly once; with a modifier they do
// nothing.
TEST_F(DashboardTest, ReturnAndEnterPressTheFocusedButton) {
    SeededItems::seed({SeededItems::make("one.txt")});
    show();
    redraw();
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Qt marks the Enter key of the keypad with KeypadModifier, so "no modifier" cannot be tested
    // as an empty set of flags: that would shut out keypad Enter along with Ctrl.
    const Key keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    // `done` tells whether the press had its effect and `undo` takes it back, because each button
    // is pressed once for each key and has to start from the same state.
    struct Case {
        const char* button;
        std::function<bool()> done; // what a press did
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"protectNewItemButton", [&] { return files->isOpen(); }, [&] { files->cancel(); }},
        {"bulkProtectButton", [&] { return dashboard->showingBulkFilePicker(); },
         [&] {
             press(openSheet("bulkFilePickerSheet"), "cancelButton");
             ASSERT_TRUE(eventually([&] { return !dashboard->showingBulkFilePicker(); }));
             QTest::qWait(50); // the sheet is gone, and the window is active again
         }},
        {"preferencesButton", [&] { return dashboard->showingSettings(); },
         [&] { dashboard->setShowingSettings(false); }},
        {"selectionModeButton", [&] { return dashboard->isInSelectionMode(); },
         [&] {
             dashboard->toggleSelectionMode();
             redraw();
         }},
    };
    for (const Case& c : cases) {
        for (const Key& key : keys) {
            SCOPED_TRACE(testing::Message() << c.button << " key " << key.key);
            auto* button = dashboard->findChild<QAbstractButton*>(c.button);
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isVisible());
            // A sheet closed by the previous round may have taken the activation with it. Without
            // an active window setFocus() would not make the button the application's focus
            // widget, and the assertion after it would fail.
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            button->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), button);
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            // The combination with Ctrl is sent first and must give no click. The spy is new in
            // each round, so the single click counted afterwards belongs to the plain key alone
            // and shows that press and release did not both trigger it.
            QTest::keyClick(button, key.key, key.modifiers | Qt::ControlModifier);
            EXPECT_EQ(clicked.size(), 0) << "with Ctrl";
            QTest::keyClick(button, key.key, key.modifiers);
            EXPECT_EQ(clicked.size(), 1);
            EXPECT_TRUE(c.done());
            c.undo();
            redraw();
        }
    }
}

// The bar's room is taken as selection mode starts: the first selected item does not move the list under the
// pointer (the next click would land on the row above). With nothing selected its actions are disabled.
TEST_F(BulkDashboardTest, TheListStaysPutAtTheFirstSelection) {
    QList<ProtectedItem> seeded;
    for (int i = 0; i < 8; ++i)
        seeded << SeededItems::make(QStringLiteral("item-%1.txt").arg(i), i % 2 == 1);
    SeededItems::seed(seeded);
    show();
    // Runs the event loop four times, as work done in one pass may post more: a redraw changes
    // widgets, and the layout then moves them. Positions read too early would be those from before
    // the move.
    const auto settle = [] {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    };
    settle();
    auto* slot = dashboard->findChild<QWidget*>("bulkToolbarSlot");
    EXPECT_FALSE(slot->isVisible()) << "no bar outside selection mode";

    QTest::mouseClick(dashboard->findChild<QPushButton*>("selectionModeButton"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(dashboard->isInSelectionMode());
    EXPECT_TRUE(slot->isVisible()) << "the bar's room is taken with the mode";
    EXPECT_EQ(dashboard->findChild<QLabel*>("selectionCountLabel")->text(), "0 selected");
    for (const char* name : {"bulkRemoveButton", "bulkShredButton"}) {
        EXPECT_TRUE(toolbarButton(name)->isVisible()) << name;
        EXPECT_FALSE(toolbarButton(name)->isEnabled()) << name << " with nothing selected";
    }
    // Clear stays enabled with nothing selected, unlike Remove and Shred, whose disabled state is
    // checked above.
    EXPECT_TRUE(toolbarButton("clearSelectionButton")->isEnabled());

    const QList<ProtectedItem> listed = dashboard->filteredAndSortedItems();
    FinderRowView* first = dashboard->rowFor(listed.at(0).id);
    FinderRowView* second = dashboard->rowFor(listed.at(1).id);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Positions are taken in the window's coordinates, because within the list the second row
    // would keep its place even if the whole list moved down.
    const QPoint listTop = dashboard->itemList()->mapTo(&window, QPoint(0, 0));
    const QPoint secondTop = second->mapTo(&window, QPoint(0, 0));
    QTest::mouseClick(first->findChild<QWidget*>("selectionCheckbox"), Qt::LeftButton);
    settle();
    ASSERT_EQ(dashboard->selectedItems(), QSet<QString>({listed.at(0).id}));
    EXPECT_EQ(dashboard->itemList()->mapTo(&window, QPoint(0, 0)), listTop) << "the list moved";
    EXPECT_EQ(second->mapTo(&window, QPoint(0, 0)), secondTop) << "the next row moved";
    EXPECT_EQ(dashboard->findChild<QLabel*>("selectionCountLabel")->text(), "1 selected");
    for (const char* name : {"bulkRemoveButton", "bulkShredButton"})
        EXPECT_TRUE(toolbarButton(name)->isEnabled()) << name;

    // The next click lands on the row it was aimed at.
    QTest::mouseClick(second->findChild<QWidget*>("selectionCheckbox"), Qt::LeftButton);
    settle();
    EXPECT_EQ(dashboard->selectedItems(), QSet<QString>({listed.at(0).id, listed.at(1).id}));

    // Leaving the mode gives the room back; items selected outside the mode keep the bar.
    QTest::mouseClick(dashboard->findChild<QPushButton*>("selectionModeButton"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(slot->isVisible());
    // Selected without entering selection mode: the bar is shown for the selection itself, so
    // leaving the mode is not enough to hide it while something is selected.
    dashboard->toggleSelection(listed.at(2).id);
    settle();
    EXPECT_TRUE(slot->isVisible());
}

// First a protect from the bulk picker to its end, then the two ways to cancel. Both parts share
// the dashboard, so the cancels run after a completed bulk run.
TEST_F(BulkDashboardTest, BulkProtectFromThePickerAndTheCancelRoads) {
    const QString home = TestEnvironment::home();
    TestEnvironment::writeFile(home + "/new.txt", "new");
    show();
    QTest::mouseClick(dashboard->findChild<QPushButton*>("bulkProtectButton"), Qt::LeftButton);
    SheetDialog* picker = waitForSheet("bulkFilePickerSheet");
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(dashboard->showingBulkFilePicker());
    press(picker, "selectFilesButton");
    files->choose({home + "/new.txt"});
    press(picker, "protectItemsButton");
    auto& method = ProtectionMethodDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
    EXPECT_FALSE(dashboard->showingBulkFilePicker());
    EXPECT_EQ(method.title(), "Protect 1 Items");
    press(waitForSheet("protectionMethodDialog"), "passwordProtectionButton");
    auto& password = PasswordInputDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
    EXPECT_EQ(password.title(), "Set Protection for 1 Items");
    password.confirm(kPassword);
    // The record may exist before the run is over, so both are waited for; the second part starts
    // another bulk protect, which needs the first to have ended.
    ASSERT_TRUE(eventually([&] { return entryAt(home + "/new.txt").has_value() && !dashboard->isBulkRunning(); }));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(home + "/new.txt"));
    EXPECT_FALSE(dashboard->showingError());

    // Password's Cancel ends an open session; Touch ID's Cancel keeps it.
    auto fake = FakeBiometricAuthenticator::install();
    setMasterPassword();
    auto& master = MasterPasswordManager::shared();
    TestEnvironment::writeFile(home + "/later.txt", "later");
    struct Case {
        const char* button;
        bool sessionStays;
    };
    // Touch ID goes first and leaves the session open, so the password case can use it; when there
    // is none, the lines below open one. Each case starts authenticated, or the final check could
    // not tell an ended session from one that never was.
    for (const Case c : {Case{"touchIDProtectionButton", true}, Case{"passwordProtectionButton", false}}) {
        SCOPED_TRACE(c.button);
        if (!master.isAuthenticated()) {
            ASSERT_TRUE(await(master.authenticate(kMaster)));
        }
        dashboard->performBulkProtect({home + "/later.txt"});
        press(waitForSheet("protectionMethodDialog"), c.button);
        auto& confirmation = ConfirmationDialogManager::shared();
        // The two methods lead to different sheets: Touch ID to a confirmation, the password to a
        // password prompt. The test waits for either and cancels the one that came.
        ASSERT_TRUE(eventually([&] { return confirmation.isPresented() || password.isPresented(); }));
        if (confirmation.isPresented()) {
            EXPECT_EQ(confirmation.title(), "Set Protection for 1 Items");
            confirmation.cancel();
        } else {
            password.cancel();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(master.isAuthenticated(), c.sessionStays);
    }
    EXPECT_EQ(TestEnvironment::readFile(home + "/later.txt"), "later");
}

TEST_F(BulkDashboardTest, ADropOfSeveralTakesTheBulkRoadWithTheEligibleOnes) {
    const auto items = protectedFiles({"old.txt"});
    const QString home = TestEnvironment::home();
    TestEnvironment::writeFile(home + "/fresh.txt", "fresh");
    show();
    // Of the three dropped paths one is already protected and one does not exist, so a single
    // eligible file remains and the title says "Protect 1 Items". The drop still takes the bulk
    // road, which is chosen by what was dropped and not by what is left.
    dashboard->handleDrop({items[0].originalPath, home + "/fresh.txt", home + "/missing.txt"});
    auto& method = ProtectionMethodDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
    EXPECT_EQ(method.title(), "Protect 1 Items");
    method.cancel();

    // With no eligible path left there is no sheet at all, just one message for the whole drop.
    dashboard->handleDrop({items[0].originalPath, home + "/missing.txt"});
    EXPECT_EQ(shownError(), "None of the selected items can be protected");
}

namespace {

// Adds the reading and confirming of the shred sheet to the bulk fixture, as a shred can start
// from a row, from the selection or from a request of the file manager and always passes this
// sheet.
class ShredDashboardTest : public BulkDashboardTest {
protected:
    static QStringList sheetNames(QWidget* sheet) {
        QStringList names;
        for (auto* label : sheet->findChildren<QLabel*>("itemNameLabel"))
            names << label->text();
        return names;
    }
    // Paths as the sheet shows them: whole, from "~" in the home folder, as the rows show paths.
    static QStringList asShown(const QStringList& paths) {
        QStringList shown;
        for (const QString& path : paths)
            shown << PlatformPaths::fromHome(path);
        return shown;
    }

    // The three steps are those the sheet asks of the user: the acknowledgement, the phrase typed
    // out, then the button. press() and type() act on the real widgets, so the sheet's own
    // conditions apply.
    void confirmShred(QWidget* sheet) {
        ASSERT_NE(sheet, nullptr);
        press(sheet, "acknowledgementButton");
        type(sheet, "phraseField", "shred permanently");
        press(sheet, "shredButton");
    }

    // Answers the item password sheets until `done`.
    static void answerUntil(const std::function<bool()>& done) {
        // `done` should also become true on an error, as the callers write it; waiting for success
        // alone would go on after a failed shred until time ran out.
        answerPasswordSheetsUntil(done, kPassword);
        redraw();
    }
};

} // namespace

TEST_F(ShredDashboardTest, ARowShredTakesTheSingleOperationAndTheItemGoes) {
    const auto items = protectedFiles({"row.txt", "stay.txt"});
    show();
    std::unique_ptr<QMenu> menu(dashboard->rowFor(items[0].id)->buildContextMenu());
    menuAction(menu.get(), "🗑️ Secure Shred")->trigger();
    SheetDialog* sheet = waitForSheet("shredConfirmationDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheetNames(sheet), asShown({items[0].originalPath})); // in full, like a plain path
    confirmShred(sheet);
    EXPECT_FALSE(dashboard->showingShredConfirmation());
    EXPECT_EQ(dashboard->protectedItemsToShred().size(), 1); // kept until the operation ends

    // Ends on success or on an error, so a failure shows up in the check below instead of in a
    // timeout. The staged list is waited for separately, because it is emptied only when the
    // operation has ended.
    answerUntil([&] { return !entryAt(items[0].originalPath).has_value() || dashboard->showingError(); });
    ASSERT_TRUE(eventually([&] { return dashboard->protectedItemsToShred().isEmpty(); }));
    EXPECT_FALSE(dashboard->showingError());
    // Nothing is left at the path, not even the placeholder. That is the difference from removing
    // the protection, which puts the original back there.
    EXPECT_FALSE(QFileInfo::exists(items[0].originalPath));
    EXPECT_TRUE(entryAt(items[1].originalPath).has_value());
    EXPECT_EQ(dashboard->rowFor(items[0].id), nullptr);
}

// The shred leaves the recovery backups: the sheet says how many of its items have one and where, and the shred
// itself leaves them as they are.
TEST_F(ShredDashboardTest, TheSheetSaysWhichItemsKeepARecoveryBackup) {
    const auto items = protectedFiles({"a.txt", "b.txt", "c.txt"});
    const QString synced = TestEnvironment::scratch("Synced");
    UbiquityContainer::setFolder(synced);
    const QString backups = synced + "/Documents/CobaltWrenBackups/";
    // The first and the third item get a backup and the second does not, so the sheet has to count
    // and name the right two of three.
    for (const auto& item : {items[0], items[2]})
        TestEnvironment::writeFile(backups + item.id + ".backup", "sealed");
    show();

    struct Case {
        QList<ProtectedItem> targets;
        QString text; // none: the line is not there
    };
    // Each backup is named as the user finds it: backups are named by item id, so the folder alone would not tell
    // which is whose. The folder from "~", as rows show paths.
    const QString folder = PathElision::homeRelative(backups, PlatformPaths::homeDirectory());
    // Three wordings: two of several items, one single item, and none. The first names the folder
    // once and then each file, without the slash at the folder's end, which chopped(1) takes off;
    // the second gives the whole path of the one file.
    const std::vector<Case> cases = {
        {items, "Recovery backups of 2 of these items are kept in the synced folder " +
                    VisiblePath::quoted(folder.chopped(1)) + " as " + VisiblePath::quoted(items[0].id + ".backup") +
                    " and " + VisiblePath::quoted(items[2].id + ".backup") +
                    "; delete them there to remove every copy."},
        {{items[0]},
         "A recovery backup of this item is kept in the synced folder as " +
             VisiblePath::quoted(folder + items[0].id + ".backup") + "; delete it there to remove every copy."},
        {{items[1]}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        dashboard->clearSelection();
        select(c.targets);
        // A single item goes through its row's menu and several through the toolbar, so both ways
        // of opening the sheet are seen to fill in the line about backups.
        if (c.targets.size() == 1) {
            std::unique_ptr<QMenu> menu(dashboard->rowFor(c.targets[0].id)->buildContextMenu());
            menuAction(menu.get(), "🗑️ Secure Shred")->trigger();
        } else {
            QTest::mouseClick(toolbarButton("bulkShredButton"), Qt::LeftButton);
        }
        auto* sheet = qobject_cast<ShredConfirmationDialog*>(waitForSheet("shredConfirmationDialog"));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->recoveryBackupText(), c.text);
        // isVisibleTo() asks whether the label is hidden within its sheet, independent of whether
        // the sheet itself is on screen.
        EXPECT_EQ(sheet->findChild<QLabel*>("recoveryBackupsLabel")->isVisibleTo(sheet), !c.text.isEmpty());
        press(sheet, "cancelButton");
        EXPECT_TRUE(eventually([&] { return openSheet("shredConfirmationDialog") == nullptr; }));
    }

    // The shred goes on as before and leaves the backup.
    dashboard->clearSelection();
    std::unique_ptr<QMenu> menu(dashboard->rowFor(items[0].id)->buildContextMenu());
    menuAction(menu.get(), "🗑️ Secure Shred")->trigger();
    confirmShred(waitForSheet("shredConfirmationDialog"));
    answerUntil([&] { return !entryAt(items[0].originalPath).has_value() || dashboard->showingError(); });
    EXPECT_FALSE(dashboard->showingError());
    EXPECT_FALSE(entryAt(items[0].originalPath).has_value());
    // The item has gone, but its backup still holds the same bytes: the sheet's words about
    // deleting it by hand describe what really happens.
    EXPECT_EQ(TestEnvironment::readFile(backups + items[0].id + ".backup"), "sealed");
    UbiquityContainer::setFolder(QString());
}

// The sheet speaks of minutes only when what it shreds holds more than 1 GiB; the count runs off the GUI thread and
// the line comes once it is known.
TEST_F(ShredDashboardTest, TheSheetSaysAShredTakesLongOnlyForMoreThanAGibibyte) {
    const auto items = protectedFiles({"small.txt"});
    // Sparse: its size is what counts, not the blocks written.
    const QString tree = TestEnvironment::home() + "/videos";
    TestEnvironment::writeFile(tree + "/a/clip.bin", "");
    // One byte over the limit: 1 << 30 is 1,073,741,824, and the file has 1,073,741,825. qint64 is
    // used so the size does not depend on the width of int. The file lies in a subfolder, so the
    // count has to walk the tree.
    ASSERT_TRUE(QFile::resize(tree + "/a/clip.bin", (qint64(1) << 30) + 1));
    show();

    // `stage` opens the sheet in its own way: a protected item, whose container's size is what
    // counts, or a plain folder requested by the file manager.
    struct Case {
        std::function<void()> stage;
        qint64 bytes;
        bool takesLong;
    };
    const std::vector<Case> cases = {
        {[&] { dashboard->stageShred(items[0].id); }, QFileInfo(items[0].containerPath).size(), false},
        {[&] {
             dashboard->handleFinderAction({{"action", "shred"}, {"path", tree}});
         },
         (qint64(1) << 30) + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        c.stage();
        auto* sheet = qobject_cast<ShredConfirmationDialog*>(waitForSheet("shredConfirmationDialog"));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(await(OstrevelManager::bytesToShred(dashboard->protectedItemsToShred(), dashboard->itemsToShred())),
                  c.bytes);
        // A line that must appear can be waited for; one that must not appear can only be given
        // time. 200 ms lets the background count arrive before its absence is checked.
        if (c.takesLong)
            EXPECT_TRUE(eventually([&] { return sheet->saysItTakesLong(); }));
        else
            QTest::qWait(200);
        EXPECT_EQ(sheet->saysItTakesLong(), c.takesLong);
        press(sheet, "cancelButton");
        EXPECT_TRUE(eventually([&] { return openSheet("shredConfirmationDialog") == nullptr; }));
    }
    // Both sheets were cancelled, so the large file is still there at its full size.
    EXPECT_EQ(QFileInfo(tree + "/a/clip.bin").size(), (qint64(1) << 30) + 1);
}

// Three items go through as one bulk operation, in the order of the list. The third has lost its
// container, so the run also shows that a failure does not undo or stop the shreds of the others.
TEST_F(ShredDashboardTest, ThreeSelectedGoToTheBulkOperationInListOrder) {
    const auto items = protectedFiles({"a.txt", "b.txt", "c.txt"});
    QFile::remove(items[2].containerPath); // c cannot be shredded
    show();
    select(items);
    QTest::mouseClick(toolbarButton("bulkShredButton"), Qt::LeftButton);
    SheetDialog* sheet = waitForSheet("shredConfirmationDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheetNames(sheet), asShown({items[0].originalPath, items[1].originalPath, items[2].originalPath}));
    confirmShred(sheet);

    answerUntil([&] { return dashboard->showingError(); });
    // Only the bulk operation words its failure this way.
    EXPECT_TRUE(shownError().startsWith("Some items failed to shred:\n\u2068c.txt\u2069: "))
        << shownError().toStdString();
    EXPECT_FALSE(entryAt(items[0].originalPath).has_value());
    EXPECT_FALSE(entryAt(items[1].originalPath).has_value());
    EXPECT_TRUE(entryAt(items[2].originalPath).has_value());
    EXPECT_TRUE(dashboard->protectedItemsToShred().isEmpty());
    EXPECT_EQ(dashboard->selectedItems().size(), 3); // a failure keeps the selection
    dismissError();
}

// The user confirmed the names on the sheet, so those names must stay what is shredded. Staging is
// tried at the two moments when it could change them: with the sheet open, and after confirming
// but before the shred has run.
TEST_F(ShredDashboardTest, AStagingWhileTheSheetIsUpOrItsShredPendingChangesNothingShredded) {
    const auto items = protectedFiles({"first.txt", "second.txt"});
    show();
    dashboard->stageShred(items[0].id);
    SheetDialog* sheet = waitForSheet("shredConfirmationDialog");
    ASSERT_NE(sheet, nullptr);
    dashboard->stageShred(items[1].id);
    // Still the same sheet with the same single name: the second staging is not added and does not
    // replace the first.
    EXPECT_EQ(openSheet("shredConfirmationDialog"), sheet);
    EXPECT_EQ(sheetNames(sheet), asShown({items[0].originalPath}));
    confirmShred(sheet);

    // Staged before the pending shred runs: a new sheet for it, the pending shred unchanged.
    dashboard->stageShred(items[1].id);
    SheetDialog* next = waitForSheet("shredConfirmationDialog");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(sheetNames(next), asShown({items[1].originalPath}));
    // The pending shred runs to its end while the new sheet is open. Only the first item goes; the
    // second is staged but not confirmed, and its record has to be there still.
    answerUntil([&] { return !entryAt(items[0].originalPath).has_value() || dashboard->showingError(); });
    EXPECT_FALSE(dashboard->showingError());
    EXPECT_TRUE(entryAt(items[1].originalPath).has_value());
    press(next, "cancelButton");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(items[1].originalPath)); // untouched, still locked
    EXPECT_TRUE(entryAt(items[1].originalPath).has_value());
}

// The sheet is left once by its button with a plain path staged, and once by Escape with a
// protected item staged. Both have to empty the staging, or the next request could find an old
// target in it.
TEST_F(ShredDashboardTest, CancelEmptiesBothListsAndShredsNothing) {
    const auto locked = SeededItems::make("locked.txt");
    SeededItems::seed({locked});
    show();
    const QString stray = TestEnvironment::home() + "/plain.bin";
    dashboard->handleFinderAction({{"action", "shred"}, {"path", stray}});
    SheetDialog* sheet = waitForSheet("shredConfirmationDialog");
    ASSERT_NE(sheet, nullptr);
    // A plain path is shown in full: its name alone could be anywhere.
    EXPECT_EQ(sheetNames(sheet), asShown({stray}));
    press(sheet, "cancelButton");
    EXPECT_FALSE(dashboard->showingShredConfirmation());
    EXPECT_TRUE(dashboard->itemsToShred().isEmpty());
    EXPECT_TRUE(dashboard->protectedItemsToShred().isEmpty());
    EXPECT_TRUE(eventually([&] { return openSheet("shredConfirmationDialog") == nullptr; }));

    dashboard->stageShred(locked.id);
    sheet = waitForSheet("shredConfirmationDialog");
    ASSERT_NE(sheet, nullptr);
    // Escape goes to the dialog itself and not to a button, and has to reach the dashboard as a
    // cancel, so the staged item is dropped and its record stays.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(dashboard->showingShredConfirmation());
    EXPECT_TRUE(dashboard->protectedItemsToShred().isEmpty());
    EXPECT_TRUE(entryAt(locked.originalPath).has_value());
}
