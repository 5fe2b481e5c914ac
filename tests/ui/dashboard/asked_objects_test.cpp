// An act the window asks about meets the objects the user was first asked about: a row's shred and remove and Item
// Details' remove take them as their first sheet opens, Protect New Item at the choice (or the drop). The item's
// folder swapped while that first sheet is up (traded for a link to another folder, exchanged with it, or hidden under
// a bind mount of it), or the chosen file replaced before Protect, refuses the act with nothing done: the content
// stays where the user left it, the other folder is untouched, the container still opens and the list agrees with
// the disk.
#include "DashboardWindowTest.h"
#include "engine/OstrevelManager.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/PasswordInputDialogManager.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/MountNamespace.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"
#include "ui/dashboard/ActionButton.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemDetailView.h"
#include "ui/dashboard/ItemListView.h"
#include "ui/dashboard/ProtectFlow.h"
#include "ui/dialogs/ErrorDialog.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

const QString kRefusal =
    QStringLiteral("\u201c\u2068plan.txt\u2069\u201d changed after you were asked. Nothing was done.");
constexpr const char* kBindFolder = "COBALTWREN_BIND_FOLDER";

// How the item's folder is swapped while the first sheet is up.
enum class Swap { link, exchange, bind };

// The item's folder, and another folder holding a file of the item's name.
struct Place {
    QString project;
    QString elsewhere;
    QString link; // to `elsewhere`

    explicit Place(const QString& folder)
        : project(folder + "/proj")
        , elsewhere(folder + "/elsewhere")
        , link(folder + "/link") {
        TestEnvironment::writeFile(item(), "the plan shown");
        TestEnvironment::writeFile(elsewhere + "/plan.txt", "another plan");
        QFile::link(elsewhere, link);
    }
    QString item() const { return project + "/plan.txt"; }

    static bool exchange(const QString& a, const QString& b) {
        return ::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(), RENAME_EXCHANGE) == 0;
    }
    // After it the item's path leads into the other folder.
    bool swap(Swap how) const {
        switch (how) {
        case Swap::link:
            return exchange(project, link);
        case Swap::exchange:
            return exchange(project, elsewhere);
        case Swap::bind:
            return ::mount(native(elsewhere).constData(), native(project).constData(), nullptr, MS_BIND, nullptr) == 0;
        }
        return false;
    }
    // Each folder back at its own name.
    bool undo(Swap how) const {
        switch (how) {
        case Swap::link:
            return exchange(project, link);
        case Swap::exchange:
            return exchange(project, elsewhere);
        case Swap::bind:
            return ::umount2(native(project).constData(), MNT_DETACH) == 0;
        }
        return false;
    }
};

const char* nameOf(Swap how) {
    return how == Swap::link ? "link" : how == Swap::exchange ? "exchange" : "bind";
}

class AskedObjectsTest : public DashboardWindowTest {
public:
    // Open to the child body, which runs the fixture by hand.
    using DashboardWindowTest::SetUp;
    using DashboardWindowTest::showDashboard;
    using DashboardWindowTest::TearDown;

    // The row's and Item Details' acts, each with the state of the item it is tried on.
    enum class Act { rowShred, rowRemoveButton, rowRemoveMenu, detailsRemove };
    struct RowCase {
        const char* what;
        Act act;
        bool unlocked;
    };
    static std::vector<RowCase> rowCases() {
        return {
            {"the row's Secure Shred", Act::rowShred, true},
            {"the row's Remove Protection button", Act::rowRemoveButton, false},
            {"the row's Remove Protection in its menu", Act::rowRemoveMenu, false},
            {"Item Details' Remove Protection", Act::detailsRemove, false},
        };
    }

    void TestBody() override {}

    // One act, its folder swapped while its first sheet is up, in a fresh folder named `name` under HOME.
    void tryAct(const RowCase& c, Swap how, const QString& name) {
        SCOPED_TRACE(std::string(c.what) + ", " + nameOf(how));
        const Place at(TestEnvironment::scratch(name));
        ProtectedItem item = protect(at.item(), kPassword);
        if (c.unlocked) {
            ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
            item = *entryAt(at.item());
        }
        QCoreApplication::processEvents();
        const auto shown = snapshot(at.project);
        const auto other = snapshot(at.elsewhere);
        const auto swap = [&] { ASSERT_TRUE(at.swap(how)) << std::strerror(errno); };

        QString message;
        switch (c.act) {
        case Act::rowShred: {
            FinderRowView* row = rowOf(item);
            ASSERT_NE(row, nullptr);
            hover(row);
            QTest::mouseClick(row->findChild<ActionButton*>("shredButton"), Qt::LeftButton);
            SheetDialog* first = waitForSheet("deleteConfirmationSheet");
            ASSERT_NE(first, nullptr);
            swap();
            press(first, "secureDeleteButton");
            // The warning, the phrase, SHRED PERMANENTLY.
            SheetDialog* sheet = waitForSheet("shredConfirmationDialog");
            ASSERT_NE(sheet, nullptr);
            press(sheet, "acknowledgementButton");
            auto* phrase = sheet->findChild<QLineEdit*>("phraseField");
            ASSERT_NE(phrase, nullptr);
            QTest::keyClicks(phrase, "shred permanently");
            press(sheet, "shredButton");
            answerUntil([&] { return dashboard->showingError() || !entryAt(at.item()); });
            ASSERT_TRUE(dashboard->showingError());
            message = dashboard->errorMessage();
            press(waitForSheet("errorDialog"), "okButton");
            break;
        }
        case Act::rowRemoveButton:
        case Act::rowRemoveMenu: {
            FinderRowView* row = rowOf(item);
            ASSERT_NE(row, nullptr);
            if (c.act == Act::rowRemoveButton) {
                hover(row);
                QTest::mouseClick(row->findChild<ActionButton*>("removeButton"), Qt::LeftButton);
            } else {
                std::unique_ptr<QMenu> menu(row->buildContextMenu());
                for (QAction* action : menu->actions()) {
                    if (action->text() == "Remove Protection")
                        action->trigger();
                }
            }
            SheetDialog* first = waitForSheet("removeProtectionDialog");
            ASSERT_NE(first, nullptr);
            swap();
            press(first, "removeButton");
            answerUntil([&] { return dashboard->showingError() || !entryAt(at.item()); });
            ASSERT_TRUE(dashboard->showingError());
            message = dashboard->errorMessage();
            press(waitForSheet("errorDialog"), "okButton");
            break;
        }
        case Act::detailsRemove: {
            dashboard->showItemDetails(item.id);
            // A removal that went through closes the sheet.
            QPointer<ItemDetailView> details = qobject_cast<ItemDetailView*>(waitForSheet("itemDetailSheet"));
            ASSERT_NE(details, nullptr);
            QTest::mouseClick(details->findChild<QPushButton*>("removeProtectionButton"), Qt::LeftButton);
            SheetDialog* confirmation = waitForSheet("removeProtectionDialog");
            ASSERT_NE(confirmation, nullptr);
            swap();
            press(confirmation, "removeButton");
            answerUntil([&] { return !details || details->showingError() || !entryAt(at.item()); });
            ASSERT_TRUE(details && details->showingError());
            message = details->errorMessage();
            press(details->errorSheet(), "okButton");
            press(details, "doneButton");
            break;
        }
        }
        EXPECT_EQ(message, kRefusal);
        ASSERT_TRUE(eventually([&] { return !dashboard->isBusy(item.id) && !engine().isProcessing(); }));
        ASSERT_TRUE(at.undo(how)) << std::strerror(errno);

        // Nothing was done: both folders as they were, the item listed as it was and its container opening to the
        // content, and the list saying what the disk holds.
        EXPECT_EQ(snapshot(at.project), shown);
        EXPECT_EQ(snapshot(at.elsewhere), other);
        const auto entry = entryAt(at.item());
        ASSERT_TRUE(entry);
        EXPECT_EQ(*entry, item);
        EXPECT_EQ(opened(*entry), (QMap<QString, QByteArray>{{".", "the plan shown"}}));
        EXPECT_EQ(OstrevelManager::isPlaceholder(at.item()), !entry->isMounted);
        if (entry->isMounted) {
            EXPECT_EQ(TestEnvironment::readFile(at.item()), "the plan shown");
        }
        EXPECT_TRUE(eventually([&] { return openSheets().isEmpty(); }));
    }

    // The item's row, scrolled into view.
    FinderRowView* rowOf(const ProtectedItem& item) {
        QCoreApplication::processEvents();
        const auto shown = dashboard->filteredAndSortedItems();
        for (int row = 0; row < shown.size(); ++row) {
            if (shown.at(row).id == item.id)
                dashboard->itemList()->scrollToRow(row);
        }
        QCoreApplication::processEvents();
        return dashboard->rowFor(item.id);
    }

    // Answers the item's password sheet, should one come up, until `done`: an act that was not refused runs to its
    // end (and the test then says what it did).
    static void answerUntil(const std::function<bool()>& done) { answerPasswordSheetsUntil(done, kPassword); }
};

} // namespace

// A row's shred and remove and Item Details' remove, the item's folder traded for a link to another folder or
// exchanged with it while the act's first sheet is up.
TEST_F(AskedObjectsTest, ASwapWhileTheFirstSheetIsUpRefusesTheRowsActs) {
    showDashboard();
    int round = 0;
    for (const RowCase& c : rowCases()) {
        for (const Swap how : {Swap::link, Swap::exchange})
            tryAct(c, how, QStringLiteral("act-%1").arg(++round));
    }
}

// The same with the other folder bind-mounted over the item's: as root, in a private mount namespace of a child.
TEST(AskedObjectsBind, ABindMountWhileTheFirstSheetIsUpRefusesTheRowsActs) {
    const QString folder = TestEnvironment::scratch("bind");
    MountNamespace::expectChildPasses("AskedObjectsBindChild.Run", {{kBindFolder, folder}}, 240000,
                                      "a bind mount needs root", {"mount refused"});
}

// Runs only as the child of AskedObjectsBind.ABindMountWhileTheFirstSheetIsUpRefusesTheRowsActs.
CHILD_TEST(AskedObjectsBindChild, Run) {
    const QString folder = qEnvironmentVariable(kBindFolder);
    ASSERT_FALSE(folder.isEmpty());
    // Whether this namespace lets a bind mount be made at all: if not, the parent skips.
    const QString probe = folder + "/probe";
    QDir().mkpath(probe);
    if (::mount(native(probe).constData(), native(probe).constData(), nullptr, MS_BIND, nullptr) != 0)
        FAIL() << "mount refused: " << std::strerror(errno);
    ::umount2(native(probe).constData(), MNT_DETACH);

    AskedObjectsTest body;
    body.SetUp();
    body.showDashboard();
    int round = 0;
    for (const auto& c : AskedObjectsTest::rowCases())
        body.tryAct(c, Swap::bind, QStringLiteral("bind/act-%1").arg(++round));
    body.TearDown();
}

// Protect New Item protects the file the user chose, or nothing: another file renamed onto the chosen name after the
// choice (or the drop), while the method's sheet or the password's is up, refuses the protect. The file now at the
// name is left as it is, unprotected, and no container is written.
TEST_F(AskedObjectsTest, AFileRenamedOntoTheChosenOneBeforeProtectIsNotProtected) {
    auto finger = FakeBiometricAuthenticator::install();
    enum class Road { chooser, drop };
    enum class When { methodSheet, passwordSheet };
    struct Case {
        const char* what;
        Road road;
        When when;
        bool touchID;
    };
    const std::vector<Case> cases = {
        {"chosen, replaced while the method's sheet is up", Road::chooser, When::methodSheet, false},
        {"chosen, replaced while the password's sheet is up", Road::chooser, When::passwordSheet, false},
        {"chosen, replaced before Touch ID is chosen", Road::chooser, When::methodSheet, true},
        {"dropped, replaced while the password's sheet is up", Road::drop, When::passwordSheet, false},
    };
    showDashboard();
    const QString documents = PlatformPaths::ensureDocumentsDirectory();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = TestEnvironment::scratch(QStringLiteral("protect-%1").arg(++round));
        const QString chosen = folder + "/swap.txt";
        const QString intruder = folder + "/intruder.txt";
        TestEnvironment::writeFile(chosen, "the file chosen");
        TestEnvironment::writeFile(intruder, "not chosen");
        const auto containers = snapshot(documents);
        const auto items = engine().protectedItems();
        const auto replace = [&] {
            ASSERT_EQ(::rename(native(intruder).constData(), native(chosen).constData()), 0) << std::strerror(errno);
        };

        if (c.road == Road::chooser) {
            QTest::mouseClick(dashboard->findChild<QPushButton*>("protectNewItemButton"), Qt::LeftButton);
            ASSERT_TRUE(files->isOpen());
            files->choose({chosen});
        } else {
            dashboard->handleDrop({chosen});
        }
        SheetDialog* method = waitForSheet("protectionMethodDialog");
        ASSERT_NE(method, nullptr);
        if (c.when == When::methodSheet)
            replace();
        if (c.touchID) {
            press(method, "touchIDProtectionButton");
        } else {
            press(method, "passwordProtectionButton");
            SheetDialog* password = waitForSheet("passwordInputDialog");
            ASSERT_NE(password, nullptr);
            if (c.when == When::passwordSheet)
                replace();
            for (const char* field : {"passwordField", "confirmPasswordField"}) {
                auto* edit = password->findChild<QLineEdit*>(field);
                ASSERT_NE(edit, nullptr) << field;
                QTest::keyClicks(edit, kPassword);
            }
            press(password, "confirmButton");
        }
        ASSERT_TRUE(eventually(
            [&] { return dashboard->showingError() || (entryAt(chosen) && !entryAt(chosen)->isProcessing); }));
        EXPECT_EQ(dashboard->errorMessage(),
                  "\u201c\u2068swap.txt\u2069\u201d changed after you were asked. Nothing was done.");
        if (dashboard->showingError())
            press(waitForSheet("errorDialog"), "okButton");
        ASSERT_TRUE(
            eventually([&] { return !engine().isProcessing() && !dashboard->protectFlow().isRunning(chosen); }));

        // The file at the name is the one renamed there, as it was; nothing is protected and no container written.
        EXPECT_EQ(snapshot(folder), (QMap<QString, QByteArray>{{"swap.txt", "not chosen"}}));
        EXPECT_EQ(engine().protectedItems(), items);
        EXPECT_EQ(snapshot(documents), containers);
        EXPECT_TRUE(eventually([&] { return openSheets().isEmpty(); }));
    }
}
