// File-manager requests in the launched application: they wait while any other sheet or dialog of the application is
// up (the file chooser, the welcome sheet, the feedback prompt) and are not replaced by what those lead to; a name
// that the file manager may have changed is said so, with the folder's names it may stand for.
#include "RequestLinks.h"
#include "app/FileManagerRequests.h"
#include "app/OstrevelApp.h"
#include "platform/SettingsStore.h"
#include "platform/VisiblePath.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "services/FeedbackManager.h"
#include "services/OnboardingManager.h"
#include "support/EngineFixture.h"
#include "support/FakeFileDialogs.h"
#include "support/TestClock.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/SheetDialog.h"
#include "ui/dialogs/ShredConfirmationDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

using namespace EngineFixture;

namespace {

const QString kMaster = QStringLiteral("Master-pass-1");

// A request from the application's own file-manager entries, which is not asked about again.
void request(OstrevelApp& app, const QString& word, const QString& path) {
    RequestLinks::fromOwnEntries(app, word, path);
}

template <typename Sheet> bool sheetIsUp() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<Sheet*>(widget);
        if (sheet && sheet->isVisible() && !sheet->isDismissed())
            return true;
    }
    return false;
}

// A file named by raw bytes (which need not be UTF-8).
void writeRawFile(const QByteArray& path, const QByteArray& content = "secret") {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// The launched application with the file chooser answered in code.
class FileManagerQueue : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsStore::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
        files = FakeFileDialogs::install();
        app.launch();
        ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
        engine();
        QDir().mkpath(folder());
    }

    void TearDown() override {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* sheet = qobject_cast<SheetDialog*>(widget))
                sheet->dismiss();
        }
    }

    static QString folder() { return TestEnvironment::home() + QStringLiteral("/docs"); }

    static QString item(const QString& name) {
        const QString path = folder() + QLatin1Char('/') + name;
        TestEnvironment::writeFile(path, "secret");
        return path;
    }

    // Nothing of the request is shown while the other sheet is up, however long it stays.
    void expectWaiting() {
        QTest::qWait(100);
        EXPECT_FALSE(ProtectionMethodDialogManager::shared().isPresented());
        EXPECT_EQ(app.waitingRequests(), 1);
    }

    FastClock clock;
    ScopedClock scopedClock{clock};
    std::shared_ptr<FakeFileDialogs> files;
    OstrevelApp app;
};

} // namespace

// A request that comes while "Protect New Item"'s chooser is open is prompted only once the chooser's own protect
// has been answered; the file chosen there does not take the request's place, also when the master-password prompt
// that the choice raises comes a turn later.
TEST_F(FileManagerQueue, ARequestWaitsForTheFileChooserAndIsNotReplacedByItsChoice) {
    auto& method = ProtectionMethodDialogManager::shared();
    auto& gate = MasterPasswordDialogManager::shared();
    const QString requested = item(QStringLiteral("requested.txt"));
    const QString chosen = item(QStringLiteral("fromdialog.txt"));
    int gatesAnswered = 0;
    // The method sheet of `title`, once the master-password prompt (when one comes) has been answered.
    const auto expectMethodSheet = [&](const QString& title) {
        ASSERT_TRUE(eventually([&] { return method.isPresented() || gate.isPresented(); }));
        if (gate.isPresented()) {
            ++gatesAnswered;
            EXPECT_FALSE(method.isPresented());
            gate.authenticate(kMaster);
            ASSERT_TRUE(eventually([&] { return method.isPresented(); }, 30000));
        }
        EXPECT_EQ(method.title(), title);
    };

    for (const bool withMasterPassword : {false, true}) {
        SCOPED_TRACE(withMasterPassword ? "master password, session closed" : "no master password");
        if (withMasterPassword) {
            openSession(kMaster).resetAuthentication();
        }
        app.dashboard()->protectNewItem();
        ASSERT_TRUE(files->isOpen());
        request(app, QStringLiteral("protect"), requested);
        expectWaiting();

        files->choose({chosen});
        expectMethodSheet("Protect \u2068fromdialog.txt\u2069");
        QTest::qWait(100);
        EXPECT_EQ(method.title(), "Protect \u2068fromdialog.txt\u2069") << "the chooser's sheet is kept";
        method.cancel();

        expectMethodSheet("Protect " + VisiblePath::shown(requested));
        method.cancel();
        QTest::qWait(50);
        EXPECT_FALSE(method.isPresented());
        EXPECT_FALSE(gate.isPresented());
        EXPECT_EQ(app.waitingRequests(), 0);
        // Each flow passed the master-password prompt of its own when there is a master password.
        EXPECT_EQ(gatesAnswered, withMasterPassword ? 2 : 0);
    }
}

// A request that comes while the welcome sheet or the feedback prompt is up is prompted once it has closed, not on
// top of it.
TEST_F(FileManagerQueue, ARequestWaitsForTheWelcomeSheetAndTheFeedbackPrompt) {
    struct Case {
        const char* what;
        std::function<void(bool)> raise;
        std::function<bool()> isUp;
    };
    const std::vector<Case> cases = {
        {"welcome sheet", [](bool up) { OnboardingManager::shared().setShouldShowOnboarding(up); },
         [] { return sheetIsUp<OnboardingView>(); }},
        {"feedback prompt", [](bool up) { FeedbackManager::shared().setShouldShowFeedback(up); },
         [] { return sheetIsUp<FeedbackDialog>(); }},
    };
    auto& method = ProtectionMethodDialogManager::shared();
    const QString requested = item(QStringLiteral("requested.txt"));
    // The welcome sheet is bound shortly after the window first comes on screen.
    QTest::qWait(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.raise(true);
        ASSERT_TRUE(eventually(c.isUp));
        request(app, QStringLiteral("protect"), requested);
        expectWaiting();
        EXPECT_TRUE(c.isUp());

        c.raise(false);
        ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
        EXPECT_EQ(method.title(), "Protect " + VisiblePath::shown(requested));
        EXPECT_FALSE(c.isUp());
        method.cancel();
        QTest::qWait(50);
    }
}

// Dolphin hands undecodable bytes of a name over as U+FFFD and drops a leading U+FEFF. A name so changed that fits
// more than one file of its folder is refused, before any other sheet; one that fits a single file says that the file
// manager may have changed the name, and names the look-alike of the folder it may stand for, before its own sheets.
TEST_F(FileManagerQueue, ANameThatMayHaveBeenChangedIsRefusedOrSaidWithItsLookAlike) {
    const QByteArray base = QFile::encodeName(folder());
    writeRawFile(base + "/report\xe9.txt");
    writeRawFile(base + "/report\xef\xbf\xbd.txt");
    writeRawFile(base + "/report\xef\xbf\xbd\xef\xbf\xbd.txt");
    writeRawFile(base + "/alone\xef\xbf\xbd.txt");
    writeRawFile(base + "/only\xe9.txt");
    writeRawFile(base + "/plan.txt");
    writeRawFile(base + "/\xef\xbb\xbfplan.txt");
    writeRawFile(base + "/\xef\xbb\xbfnotes.txt");
    writeRawFile(base + "/\xef\xbb\xbf"
                        "draft\xe9.txt");
    QDir().mkpath(folder() + "/\uFEFFsub");
    writeRawFile(base + "/\xef\xbb\xbfsub/inner.txt");
    auto& notice = ConfirmationDialogManager::shared();
    auto* dashboard = app.dashboard();
    const QString sentence = QStringLiteral("The file manager may have changed this name: it holds characters that are "
                                            "not valid text.");
    const QString refusal =
        QStringLiteral("Dolphin changed this name and more than one file matches it; choose the file with Protect New "
                       "Item.");

    enum class Outcome { refused, checked, straight };
    struct Case {
        const char* what;
        QString name;
        Outcome outcome;
        QString lookAlikes; // how the folder's other names are named, or empty for none
    };
    const std::vector<Case> cases = {
        {"the name itself and a look-alike", QStringLiteral("report\uFFFD.txt"), Outcome::refused, {}},
        // Each U+FFFD stands for one or more bytes.
        {"two U+FFFD, the name itself and a look-alike",
         QStringLiteral("report\uFFFD\uFFFD.txt"),
         Outcome::refused,
         {}},
        {"a dropped U+FEFF beside the shorter name", QStringLiteral("plan.txt"), Outcome::refused, {}},
        {"a dropped U+FEFF, the shorter name not there", QStringLiteral("notes.txt"), Outcome::refused, {}},
        {"a dropped U+FEFF and a changed byte", QStringLiteral("draft\uFFFD.txt"), Outcome::refused, {}},
        {"a dropped U+FEFF of a folder on the way", QStringLiteral("sub/inner.txt"), Outcome::refused, {}},
        {"only the look-alike", QStringLiteral("only\uFFFD.txt"), Outcome::checked,
         QStringLiteral(" The folder also holds “\u2068only\\xE9.txt\u2069”.")},
        {"a real U+FFFD, nothing else", QStringLiteral("alone\uFFFD.txt"), Outcome::checked, QString()},
        {"the name with its U+FEFF kept", QStringLiteral("\uFEFFplan.txt"), Outcome::straight, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder() + QLatin1Char('/') + c.name;
        request(app, QStringLiteral("shred"), path);
        if (c.outcome == Outcome::straight) {
            ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
            EXPECT_FALSE(notice.isPresented());
            EXPECT_EQ(dashboard->shredItemNames(), QStringList{path});
            dashboard->shredConfirmationSheet()->reject();
            ASSERT_TRUE(eventually([&] { return !dashboard->showingShredConfirmation(); }));
            continue;
        }
        ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
        EXPECT_FALSE(dashboard->showingShredConfirmation());
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(notice.title(), "Shred Failed");
            EXPECT_EQ(notice.message(), VisiblePath::quoted(path) + "\n\n" + refusal);
            EXPECT_FALSE(notice.showCancelButton());
            notice.confirm();
            QTest::qWait(50);
            EXPECT_FALSE(notice.isPresented());
            EXPECT_FALSE(dashboard->showingShredConfirmation());
            continue;
        }
        EXPECT_EQ(notice.title(), "Check the Name");
        EXPECT_EQ(notice.message(), VisiblePath::quoted(path) + "\n\n" + sentence + c.lookAlikes);
        EXPECT_EQ(notice.confirmTitle(), "Continue");
        EXPECT_TRUE(notice.showCancelButton());

        // Cancel ends the request; Continue goes on to its own sheet.
        notice.cancel();
        QTest::qWait(50);
        EXPECT_FALSE(dashboard->showingShredConfirmation());
        request(app, QStringLiteral("shred"), path);
        ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
        notice.confirm();
        ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
        EXPECT_EQ(dashboard->shredItemNames(), QStringList{path});
        dashboard->shredConfirmationSheet()->reject();
        ASSERT_TRUE(eventually([&] { return !dashboard->showingShredConfirmation(); }));
    }

    // A name without U+FFFD, and no U+FEFF form beside it, goes straight to its sheet.
    const QString plain = item(QStringLiteral("report.txt"));
    request(app, QStringLiteral("shred"), plain);
    ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
    EXPECT_FALSE(notice.isPresented());
    dashboard->shredConfirmationSheet()->reject();
    EXPECT_EQ(QFile(QFile::decodeName(base + "/report\xef\xbf\xbd.txt")).size(), 6);
    EXPECT_EQ(QFile(QFile::decodeName(base + "/plan.txt")).size(), 6);
}

TEST(FileManagerChangedNames, LookAlikes) {
    using FileManagerRequests::mayBeHandedAs;
    struct Case {
        QByteArray entry;
        QString handed;
        bool lookAlike;
    };
    const std::vector<Case> cases = {
        {"bad\xff\xfe", QStringLiteral("bad\uFFFD\uFFFD"), true},
        {"bad\xff", QStringLiteral("bad\uFFFD\uFFFD"), true},
        {"bad\xff\xfe", QStringLiteral("bad\uFFFD"), true},
        {"a\xe9z\xc3", QStringLiteral("a\uFFFDz\uFFFD"), true},
        {"\xc0\xaf.txt", QStringLiteral("\uFFFD.txt"), true},    // an overlong form is no text
        {"bad\xef\xbf\xbd", QStringLiteral("bad\uFFFD"), false}, // the very name handed over
        {"badA", QStringLiteral("bad\uFFFD"), false},            // valid text is handed over unchanged
        {"bad\xc3\xa9", QStringLiteral("bad\uFFFD"), false},
        {"xbad\xff", QStringLiteral("bad\uFFFD"), false},
        {"bad\xff.txt", QStringLiteral("bad\uFFFD"), false},
        {"a\xe9z", QStringLiteral("a\uFFFDz\uFFFD"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mayBeHandedAs(c.entry, c.handed), c.lookAlike) << c.entry.toHex().constData();

    EXPECT_TRUE(FileManagerRequests::mayHaveChangedName(QStringLiteral("/home/u/bad\uFFFD")));
    EXPECT_TRUE(FileManagerRequests::mayHaveChangedName(QStringLiteral("/home/\uFFFD/bad")));
    EXPECT_FALSE(FileManagerRequests::mayHaveChangedName(QStringLiteral("/home/u/bad")));

    // The names a handed-over name stands for in a folder: itself, its look-alikes, and its U+FEFF form.
    struct Folder {
        QString handed;
        QList<QByteArray> entries;
        bool moreThanOne;
    };
    const std::vector<Folder> folders = {
        {QStringLiteral("bad\uFFFD"), {"bad\xff", "bad\xef\xbf\xbd"}, true},
        {QStringLiteral("bad\uFFFD"), {"bad\xff", "bad\xfe"}, true},
        {QStringLiteral("bad\uFFFD"), {"bad\xff", "good"}, false},
        {QStringLiteral("bad\uFFFD"), {"bad\xef\xbf\xbd", "badA"}, false},
        {QStringLiteral("plan.txt"), {"plan.txt", "\xef\xbb\xbfplan.txt"}, true},
        {QStringLiteral("plan.txt"), {"\xef\xbb\xbfplan.txt"}, true},
        {QStringLiteral("bad\uFFFD"),
         {"\xef\xbb\xbf"
          "bad\xff"},
         true},
        {QStringLiteral("plan.txt"), {"plan.txt", "xplan.txt", "\xef\xbb\xbfnotes.txt"}, false},
        {QStringLiteral("\uFEFFplan.txt"), {"plan.txt", "\xef\xbb\xbfplan.txt"}, false},
        {QStringLiteral("plan.txt"), {}, false},
    };
    for (const Folder& f : folders)
        EXPECT_EQ(FileManagerRequests::mayStandForMoreThanOne(f.handed, f.entries), f.moreThanOne)
            << qPrintable(f.handed) << " " << f.entries.join('|').toHex().constData();
}
