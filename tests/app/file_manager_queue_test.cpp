// File-manager requests in the launched application: they wait while any other sheet or dialog of the application is
// up (the file chooser, the welcome sheet, the feedback prompt) and are not replaced by what those lead to; a name
// that the file manager may have changed is said so, with the folder's names it may stand for. The sheets of a request
// with others waiting behind it end them all with "Cancel All"; the window's own sheets never offer it.
#include "RequestLinks.h"
#include "app/FileManagerRequests.h"
#include "app/LinkRequestSheet.h"
#include "app/OstrevelApp.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "services/FeedbackManager.h"
#include "services/OnboardingManager.h"
#include "support/EngineFixture.h"
#include "support/FakeFileDialogs.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/PasswordInputDialog.h"
#include "ui/dialogs/SheetDialog.h"
#include "ui/dialogs/ShredConfirmationDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <functional>

using namespace EngineFixture;

namespace {

// A request from the application's own file-manager entries, which is not asked about again.
void request(OstrevelApp& app, const QString& word, const QString& path) {
    RequestLinks::fromOwnEntries(app, word, path);
}

template <typename Sheet> Sheet* sheetUp() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<Sheet*>(widget);
        if (sheet && sheet->isVisible() && !sheet->isDismissed())
            return sheet;
    }
    return nullptr;
}

template <typename Sheet> bool sheetIsUp() {
    return sheetUp<Sheet>() != nullptr;
}

// The "Cancel All" button of `sheet`, when it shows one.
QPushButton* shownCancelAll(QWidget* sheet) {
    auto* button = sheet ? sheet->findChild<QPushButton*>(QStringLiteral("cancelAllButton")) : nullptr;
    if (button)
        EXPECT_EQ(button->text(), "Cancel All");
    return button && button->isVisibleTo(sheet) ? button : nullptr;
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

    // Answers the dashboard's shred confirmation, once it is up, with the last press of "Shred Permanently".
    void confirmShred() {
        auto* dashboard = app.dashboard();
        ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
        QWidget* sheet = dashboard->shredConfirmationSheet();
        ASSERT_TRUE(sheet);
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("acknowledgementButton")), Qt::LeftButton);
        QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("phraseField")),
                         QStringLiteral("shred permanently"));
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("shredButton")), Qt::LeftButton);
    }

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

    // Any sheet of a request: the password sheet, the protection method sheet, the shred confirmation, a notice.
    bool anySheetIsUp() {
        return PasswordInputDialogManager::shared().isPresented() ||
               ProtectionMethodDialogManager::shared().isPresented() ||
               ConfirmationDialogManager::shared().isPresented() ||
               MasterPasswordDialogManager::shared().isPresented() || app.dashboard()->showingShredConfirmation();
    }

    // The password sheet once its widget is up (it is built a turn after the flag rises).
    PasswordInputDialog* passwordSheet() {
        PasswordInputDialog* sheet = nullptr;
        EXPECT_TRUE(eventually([&] { return (sheet = sheetUp<PasswordInputDialog>()) != nullptr; }));
        return sheet;
    }

    // The shred confirmation sheet once it is up.
    QWidget* shredSheet() {
        EXPECT_TRUE(eventually([&] { return app.dashboard()->showingShredConfirmation(); }));
        return app.dashboard()->shredConfirmationSheet();
    }

    // Nothing was unlocked, protected or shredded: each locked item is listed locked with its placeholder on disk and
    // its content in its container; each plain file holds what it did and is not listed; the list has no other entry.
    static void expectUntouched(const QList<ProtectedItem>& locked, const QStringList& plain) {
        for (const ProtectedItem& item : locked) {
            SCOPED_TRACE(item.originalPath.toStdString());
            const auto entry = listed(item.id);
            ASSERT_TRUE(entry);
            EXPECT_FALSE(entry->isMounted);
            EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
            EXPECT_EQ(opened(*entry), (QMap<QString, QByteArray>{{".", "secret"}}));
        }
        for (const QString& path : plain) {
            EXPECT_EQ(TestEnvironment::readFile(path), "secret") << path.toStdString();
            EXPECT_FALSE(entryAt(path)) << path.toStdString();
        }
        EXPECT_EQ(engine().protectedItems().size(), locked.size());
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

// Dolphin hands undecodable bytes of a name over as U+FFFD and drops a leading U+FEFF. A name from Dolphin so changed
// that fits more than one file of its folder is refused, before any other sheet; one that is no file's while its
// U+FEFF form is, is refused naming that form (the one file it can stand for), never as fitting more than one; one
// that fits a single look-alike says that Dolphin may have changed the name, and names the look-alike of the folder it
// may stand for, before its own sheets. Dolphin is never said to have changed a name, only that it may have. The same
// name from Nemo, which hands names over exactly, is taken as it is.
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
    const QString sentence = QStringLiteral("Dolphin may have changed this name: it holds characters that are not "
                                            "valid text.");
    const auto fromDolphin = [&](const QString& path) {
        RequestLinks::fromOwnEntries(app, QStringLiteral("shred"), path, QStringLiteral("Dolphin"));
    };
    const QString refusal =
        QStringLiteral("Dolphin may have changed this name, and more than one file matches it; choose the file with "
                       "Protect New Item.");
    const auto droppedMark = [](const QString& name, const QByteArray& held) {
        return QStringLiteral("Dolphin may have left out an invisible character (U+FEFF) at the start of %1: its "
                              "folder holds %2 and nothing named %1. Choose the file with Protect New Item.")
            .arg(VisiblePath::quoted(name), VisiblePath::quoted(held));
    };

    enum class Outcome { refused, checked, straight };
    struct Case {
        const char* what;
        QString name;
        Outcome outcome;
        QString lookAlikes; // how the folder's other names are named, or empty for none
        QString words;      // a refusal's words, when not that more than one file matches
    };
    const std::vector<Case> cases = {
        {"the name itself and a look-alike", QStringLiteral("report\uFFFD.txt"), Outcome::refused, {}},
        // Each U+FFFD stands for one or more bytes.
        {"two U+FFFD, the name itself and a look-alike",
         QStringLiteral("report\uFFFD\uFFFD.txt"),
         Outcome::refused,
         {}},
        {"a dropped U+FEFF beside the shorter name", QStringLiteral("plan.txt"), Outcome::refused, {}},
        {"a dropped U+FEFF, the shorter name not there",
         QStringLiteral("notes.txt"),
         Outcome::refused,
         {},
         droppedMark(QStringLiteral("notes.txt"), "\xef\xbb\xbfnotes.txt")},
        {"a dropped U+FEFF and a changed byte",
         QStringLiteral("draft\uFFFD.txt"),
         Outcome::refused,
         {},
         droppedMark(QStringLiteral("draft\uFFFD.txt"), "\xef\xbb\xbf"
                                                        "draft\xe9.txt")},
        {"a dropped U+FEFF of a folder on the way",
         QStringLiteral("sub/inner.txt"),
         Outcome::refused,
         {},
         droppedMark(QStringLiteral("sub"), "\xef\xbb\xbfsub")},
        {"only the look-alike", QStringLiteral("only\uFFFD.txt"), Outcome::checked,
         QStringLiteral(" The folder also holds “\u2068only\\xE9.txt\u2069”.")},
        {"a real U+FFFD, nothing else", QStringLiteral("alone\uFFFD.txt"), Outcome::checked, QString()},
        {"the name with its U+FEFF kept", QStringLiteral("\uFEFFplan.txt"), Outcome::straight, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder() + QLatin1Char('/') + c.name;
        fromDolphin(path);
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
            EXPECT_EQ(notice.message(), VisiblePath::quoted(path) + "\n\n" + (c.words.isEmpty() ? refusal : c.words));
            EXPECT_FALSE(notice.message().contains("Dolphin changed"));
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
        fromDolphin(path);
        ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
        notice.confirm();
        ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
        EXPECT_EQ(dashboard->shredItemNames(), QStringList{path});
        dashboard->shredConfirmationSheet()->reject();
        ASSERT_TRUE(eventually([&] { return !dashboard->showingShredConfirmation(); }));
    }

    // From Nemo, which hands names over exactly, the same name is that very file: it goes straight to its sheet. A
    // request that does not say where it came from is refused in words that blame no file manager.
    const QString refused = folder() + QStringLiteral("/report\uFFFD.txt");
    RequestLinks::fromOwnEntries(app, QStringLiteral("shred"), refused, QStringLiteral("Nemo"));
    ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
    EXPECT_FALSE(notice.isPresented());
    EXPECT_EQ(dashboard->shredItemNames(), QStringList{refused});
    dashboard->shredConfirmationSheet()->reject();
    ASSERT_TRUE(eventually([&] { return !dashboard->showingShredConfirmation(); }));
    // A request that does not say where it came from (a link, the helper without --from) names no file manager: not
    // in its refusal, nor where its name is no file's but its U+FEFF form is, nor where it is said before its sheets.
    const QString notes = folder() + QStringLiteral("/notes.txt");
    const QString alone = folder() + QStringLiteral("/only\uFFFD.txt");
    struct FromNowhere {
        QString path;
        QString words;
        bool refused;
    };
    const std::vector<FromNowhere> fromNowhere = {
        {refused,
         QStringLiteral("This name may have been changed before it reached Cobaltwren, and more than one file matches "
                        "it; choose the file with Protect New Item."),
         true},
        {notes,
         QStringLiteral("This name may have lost an invisible character (U+FEFF) at the start of %1 before it reached "
                        "Cobaltwren: its folder holds %2 and nothing named %1. Choose the file with Protect New Item.")
             .arg(VisiblePath::quoted(QStringLiteral("notes.txt")),
                  VisiblePath::quoted(QByteArray("\xef\xbb\xbfnotes.txt"))),
         true},
        {alone,
         QStringLiteral("This name may have been changed before it reached Cobaltwren: it holds characters that are "
                        "not valid text. The folder also holds “\u2068only\\xE9.txt\u2069”."),
         false},
    };
    for (const FromNowhere& f : fromNowhere) {
        SCOPED_TRACE(f.path.toStdString());
        for (const bool byLink : {false, true}) {
            if (byLink)
                app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("shred"), f.path));
            else
                request(app, QStringLiteral("shred"), f.path);
            ASSERT_TRUE(eventually([&] { return notice.isPresented() || LinkRequestPrompt::shared().isPresented(); }));
            if (LinkRequestPrompt::shared().isPresented()) {
                // A link is asked about first; the words that follow are the same.
                LinkRequestPrompt::shared().confirm();
                ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
            }
            EXPECT_EQ(notice.title(), f.refused ? "Shred Failed" : "Check the Name");
            EXPECT_EQ(notice.message(), VisiblePath::quoted(f.path) + "\n\n" + f.words);
            EXPECT_FALSE(notice.message().contains("file manager"));
            if (f.refused)
                notice.confirm();
            else
                notice.cancel();
            ASSERT_TRUE(eventually([&] { return !notice.isPresented(); }));
        }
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

// "Cancel All" on the password sheet of a request with others waiting behind it (the engine's sheet of an unlock, the
// "Set Protection" sheet of a protect) ends them all: the sheet ends as Cancel does (nothing is unlocked or protected,
// the master-password session ends) and no other request's sheet follows.
TEST_F(FileManagerQueue, CancelAllOnARequestsPasswordSheetEndsEveryWaitingRequest) {
    struct Case {
        const char* word;
        QString title;
    };
    const std::vector<Case> cases = {{"unlock", "Password Required"}, {"protect", "Set Protection"}};
    auto& password = PasswordInputDialogManager::shared();
    auto& method = ProtectionMethodDialogManager::shared();
    const QList<ProtectedItem> locked = {protect(item(QStringLiteral("first.txt")), kPassword),
                                         protect(item(QStringLiteral("second.txt")), kPassword)};
    const QStringList plain = {item(QStringLiteral("plain one.txt")), item(QStringLiteral("plain two.txt"))};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        auto& session = openSession(kMaster);
        const QStringList targets =
            c.word == QLatin1String("unlock") ? QStringList{locked[0].originalPath, locked[1].originalPath} : plain;
        for (const QString& target : targets)
            request(app, QString::fromLatin1(c.word), target);
        request(app, QStringLiteral("shred"), plain[0]);
        if (c.word == QLatin1String("protect")) {
            ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
            method.passwordProtection();
        }
        ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
        EXPECT_EQ(password.title(), c.title);
        EXPECT_EQ(app.waitingRequests(), 2);
        EXPECT_TRUE(password.showCancelAll());
        QPushButton* cancelAll = shownCancelAll(passwordSheet());
        ASSERT_TRUE(cancelAll);

        cancelAll->click();
        EXPECT_EQ(app.waitingRequests(), 0);
        EXPECT_FALSE(eventually([&] { return anySheetIsUp(); }, 500));
        EXPECT_FALSE(session.isAuthenticated());
        expectUntouched(locked, plain);
    }
}

// "Cancel All" on the shred confirmation of a request with others waiting ends them all: nothing is shredded, and no
// other request's sheet follows.
TEST_F(FileManagerQueue, CancelAllOnARequestsShredSheetEndsEveryWaitingRequest) {
    auto* dashboard = app.dashboard();
    const QList<ProtectedItem> locked = {protect(item(QStringLiteral("locked.txt")), kPassword)};
    const QStringList plain = {item(QStringLiteral("one.txt")), item(QStringLiteral("two.txt"))};
    request(app, QStringLiteral("shred"), plain[0]);
    request(app, QStringLiteral("shred"), locked[0].originalPath);
    request(app, QStringLiteral("unlock"), locked[0].originalPath);
    request(app, QStringLiteral("shred"), plain[1]);
    ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
    EXPECT_EQ(dashboard->shredItemNames(), QStringList{plain[0]});
    EXPECT_EQ(app.waitingRequests(), 3);
    QPushButton* cancelAll = shownCancelAll(dashboard->shredConfirmationSheet());
    ASSERT_TRUE(cancelAll);

    cancelAll->click();
    EXPECT_EQ(app.waitingRequests(), 0);
    EXPECT_FALSE(eventually([&] { return anySheetIsUp(); }, 500));
    expectUntouched(locked, plain);
    EXPECT_TRUE(dashboard->itemsToShred().isEmpty());
}

// "Cancel All" ends the selection in hand and every selection waiting behind it, however many: the late items of each
// (Nautilus hands a selection over one item at a time) bring no sheet, the one in hand's above all. A selection that
// comes after is a new one.
TEST_F(FileManagerQueue, CancelAllKeepsTheMarkOfTheSelectionInHandWhateverTheNumberEnded) {
    auto* dashboard = app.dashboard();
    const auto fromSelection = [&](const QString& path, const QString& mark) {
        app.handleFileManagerRequest(
            {QStringLiteral("shred"), QFile::encodeName(path), QStringLiteral("Nautilus"), mark});
    };
    const auto mark = [](int round, int index) {
        return QStringLiteral("%1%2").arg(round, 8, 16, QLatin1Char('0')).arg(index, 24, 16, QLatin1Char('0'));
    };
    const QString late = item(QStringLiteral("late.txt"));
    QStringList plain{late};
    int round = 0;
    for (const int others : {63, 64, 70}) {
        SCOPED_TRACE(others);
        ++round;
        const QString inHand = item(QStringLiteral("in hand %1.txt").arg(round));
        plain << inHand;
        fromSelection(inHand, mark(round, 0));
        for (int i = 1; i <= others; ++i) {
            plain << item(QStringLiteral("waiting %1-%2.txt").arg(round).arg(i));
            fromSelection(plain.last(), mark(round, i));
        }
        QPushButton* cancelAll = shownCancelAll(shredSheet());
        ASSERT_TRUE(cancelAll);
        EXPECT_EQ(dashboard->shredItemNames(), QStringList{inHand});
        EXPECT_EQ(app.waitingRequests(), others);
        cancelAll->click();
        EXPECT_FALSE(eventually([&] { return anySheetIsUp(); }, 300));

        // The rest of each selection arrives: nothing of it is queued, nor shown.
        fromSelection(late, mark(round, 0));
        fromSelection(late, mark(round, others));
        fromSelection(late, mark(round, 1));
        EXPECT_EQ(app.waitingRequests(), 0);
        EXPECT_FALSE(eventually([&] { return anySheetIsUp(); }, 300));
    }
    // The marks ended earliest make room for later ones; a new selection is shown.
    fromSelection(late, mark(round + 1, 0));
    ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
    EXPECT_EQ(dashboard->shredItemNames(), QStringList{late});
    dashboard->shredConfirmationSheet()->reject();
    expectUntouched({}, plain);
}

// A request's sheet offers "Cancel All" only while another request waits behind it: the last one has none, and one
// that comes while the sheet is up brings it. Cancel ends only the sheet's own request.
TEST_F(FileManagerQueue, ARequestsSheetOffersCancelAllOnlyWhileOthersWait) {
    auto* dashboard = app.dashboard();
    auto& password = PasswordInputDialogManager::shared();
    const ProtectedItem lockedItem = protect(item(QStringLiteral("locked.txt")), kPassword);
    const QString plain = item(QStringLiteral("plain.txt"));
    struct Case {
        const char* word;
        QString path;
        std::function<QWidget*()> sheet; // the request's sheet once it is up
        std::function<void()> cancel;
    };
    const std::vector<Case> cases = {
        {"unlock", lockedItem.originalPath, [&]() -> QWidget* { return passwordSheet(); }, [&] { password.cancel(); }},
        {"shred", plain, [&]() -> QWidget* { return shredSheet(); },
         [&] { dashboard->shredConfirmationSheet()->reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const QString other = item(QStringLiteral("other.txt"));
        request(app, QString::fromLatin1(c.word), c.path);
        QWidget* sheet = c.sheet();
        ASSERT_TRUE(sheet);
        EXPECT_FALSE(shownCancelAll(sheet));
        EXPECT_FALSE(password.showCancelAll());

        request(app, QStringLiteral("shred"), other);
        EXPECT_EQ(app.waitingRequests(), 1);
        ASSERT_TRUE(eventually([&] { return shownCancelAll(sheet) != nullptr; }));

        // Cancel ends this request only: the next one's sheet follows, the last, with no "Cancel All".
        c.cancel();
        ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
        EXPECT_EQ(dashboard->shredItemNames(), QStringList{other});
        EXPECT_EQ(app.waitingRequests(), 0);
        EXPECT_FALSE(shownCancelAll(dashboard->shredConfirmationSheet()));
        dashboard->shredConfirmationSheet()->reject();
        EXPECT_FALSE(eventually([&] { return anySheetIsUp(); }, 300));
        expectUntouched({lockedItem}, {plain, other});
    }
}

// The window's own unlock and shred never offer "Cancel All", not even while requests wait behind their sheets; the
// requests come once those are answered, and their own sheets offer it.
TEST_F(FileManagerQueue, TheWindowsOwnSheetsOfferNoCancelAll) {
    auto* dashboard = app.dashboard();
    auto& password = PasswordInputDialogManager::shared();
    const ProtectedItem lockedItem = protect(item(QStringLiteral("locked.txt")), kPassword);
    const QString plain = item(QStringLiteral("plain.txt"));
    struct Case {
        const char* what;
        std::function<void()> start;
        std::function<QWidget*()> sheet;
        std::function<void()> cancel;
    };
    const std::vector<Case> cases = {
        {"unlock from the list", [&] { dashboard->toggleLock(lockedItem.id); },
         [&]() -> QWidget* { return passwordSheet(); }, [&] { password.cancel(); }},
        {"shred from the list", [&] { dashboard->stageShred(lockedItem.id); },
         [&]() -> QWidget* { return shredSheet(); }, [&] { dashboard->shredConfirmationSheet()->reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        QWidget* sheet = c.sheet();
        ASSERT_TRUE(sheet);
        EXPECT_FALSE(shownCancelAll(sheet));
        request(app, QStringLiteral("unlock"), lockedItem.originalPath);
        request(app, QStringLiteral("shred"), plain);
        QTest::qWait(100);
        EXPECT_EQ(app.waitingRequests(), 2);
        EXPECT_FALSE(shownCancelAll(sheet));
        EXPECT_FALSE(password.showCancelAll());

        // The window's sheet answered, the first request's sheet can end the other.
        c.cancel();
        ASSERT_TRUE(eventually([&] { return password.isPresented() && sheetUp<PasswordInputDialog>(); }));
        EXPECT_EQ(password.title(), "Password Required");
        EXPECT_TRUE(password.showCancelAll());
        ASSERT_TRUE(shownCancelAll(passwordSheet()));
        password.cancelAll();
        EXPECT_FALSE(eventually([&] { return anySheetIsUp(); }, 500));
        EXPECT_EQ(app.waitingRequests(), 0);
        expectUntouched({lockedItem}, {plain});
    }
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
        // A dropped U+FEFF where only its form is there: one file it can stand for.
        {QStringLiteral("plan.txt"), {"\xef\xbb\xbfplan.txt"}, false},
        {QStringLiteral("bad\uFFFD"),
         {"\xef\xbb\xbf"
          "bad\xff"},
         false},
        {QStringLiteral("plan.txt"), {"\xef\xbb\xbfplan.txt", "\xef\xbb\xbfplan\xff.txt"}, false},
        {QStringLiteral("bad\uFFFD"),
         {"\xef\xbb\xbf"
          "bad\xff",
          "bad\xfe"},
         true},
        {QStringLiteral("plan.txt"), {"plan.txt", "xplan.txt", "\xef\xbb\xbfnotes.txt"}, false},
        {QStringLiteral("\uFEFFplan.txt"), {"plan.txt", "\xef\xbb\xbfplan.txt"}, false},
        {QStringLiteral("plan.txt"), {}, false},
    };
    for (const Folder& f : folders)
        EXPECT_EQ(FileManagerRequests::mayStandForMoreThanOne(f.handed, f.entries), f.moreThanOne)
            << qPrintable(f.handed) << " " << f.entries.join('|').toHex().constData();

    // The one name a handed-over name can stand for, when that is its U+FEFF form.
    using FileManagerRequests::onlyByteOrderMarkForm;
    EXPECT_EQ(onlyByteOrderMarkForm(QStringLiteral("plan.txt"), {"\xef\xbb\xbfplan.txt", "x"}),
              QByteArray("\xef\xbb\xbfplan.txt"));
    EXPECT_EQ(onlyByteOrderMarkForm(QStringLiteral("bad\uFFFD"), {"\xef\xbb\xbf"
                                                                  "bad\xff"}),
              QByteArray("\xef\xbb\xbf"
                         "bad\xff"));
    EXPECT_FALSE(onlyByteOrderMarkForm(QStringLiteral("plan.txt"), {"plan.txt"}));
    EXPECT_FALSE(onlyByteOrderMarkForm(QStringLiteral("plan.txt"), {"plan.txt", "\xef\xbb\xbfplan.txt"}));
    EXPECT_FALSE(onlyByteOrderMarkForm(QStringLiteral("\uFEFFplan.txt"), {"\xef\xbb\xbfplan.txt"}));
    EXPECT_FALSE(onlyByteOrderMarkForm(QStringLiteral("plan.txt"), {}));
}

// A request's shred meets the objects its path named when it was taken: a folder on the path swapped, while the
// confirmation is up, for a link to another folder holding a file of the same name is refused once the shred is
// confirmed, and both files stay. Unchanged, the confirmed shred goes on.
TEST_F(FileManagerQueue, AConfirmedShredMeetsTheObjectsItsRequestNamed) {
    auto* dashboard = app.dashboard();
    const QString project = folder() + QStringLiteral("/proj");
    const QString elsewhere = folder() + QStringLiteral("/elsewhere");
    const QString requested = project + QStringLiteral("/plan.txt");
    TestEnvironment::writeFile(requested, "secret");
    TestEnvironment::writeFile(elsewhere + QStringLiteral("/plan.txt"), "another plan");

    request(app, QStringLiteral("shred"), requested);
    ASSERT_TRUE(eventually([&] { return dashboard->showingShredConfirmation(); }));
    ASSERT_TRUE(QDir().rename(project, folder() + QStringLiteral("/proj-moved")));
    ASSERT_TRUE(QFile::link(elsewhere, project));
    confirmShred();
    ASSERT_TRUE(eventually([&] { return dashboard->showingError(); }));
    EXPECT_EQ(dashboard->errorMessage(),
              QStringLiteral("“\u2068plan.txt\u2069” changed after you were asked. Nothing was done."));
    QTest::qWait(300);
    EXPECT_EQ(TestEnvironment::readFile(elsewhere + QStringLiteral("/plan.txt")), "another plan");
    EXPECT_EQ(TestEnvironment::readFile(folder() + QStringLiteral("/proj-moved/plan.txt")), "secret");
    EXPECT_FALSE(engine().isProcessing());

    // The same request with nothing changed is carried out.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* sheet = qobject_cast<SheetDialog*>(widget); sheet && !sheet->isDismissed())
            sheet->reject();
    }
    ASSERT_TRUE(eventually([&] { return !anySheetIsUp() && !dashboard->showingError(); }));
    const QString kept = folder() + QStringLiteral("/proj-moved/plan.txt");
    request(app, QStringLiteral("shred"), kept);
    confirmShred();
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(kept); }, 20000));
    EXPECT_FALSE(dashboard->showingError());
    EXPECT_EQ(TestEnvironment::readFile(elsewhere + QStringLiteral("/plan.txt")), "another plan");
}

// After the final press of the confirmation the shred still meets the objects its request named: a folder on the
// path and a link to another folder holding a file of the same name trade names in one step at once after the press
// (before the shred begins), or while the master password is asked for after it. The shred is refused with nothing
// destroyed: the file shown and the other folder's file keep their bytes, and no item is listed.
TEST_F(FileManagerQueue, AShredMeetsTheObjectsAfterTheFinalPress) {
    auto* dashboard = app.dashboard();
    auto& master = MasterPasswordDialogManager::shared();
    struct Case {
        const char* what;
        bool atMasterPassword;
        QString folder; // each case's own
    };
    // The master password last: once set it is asked for by every later case.
    const std::vector<Case> cases = {
        {"at once after the press", false, "/a"},
        {"while the master password is asked for", true, "/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString project = folder() + c.folder + QStringLiteral("/proj");
        const QString swappedIn = folder() + c.folder + QStringLiteral("/link");
        const QString elsewhere = folder() + c.folder + QStringLiteral("/elsewhere");
        const QString requested = project + QStringLiteral("/plan.txt");
        TestEnvironment::writeFile(requested, "secret");
        TestEnvironment::writeFile(elsewhere + QStringLiteral("/plan.txt"), "another plan");
        ASSERT_TRUE(QFile::link(elsewhere, swappedIn));
        const auto swap = [&] {
            ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(project).constData(), AT_FDCWD,
                                  QFile::encodeName(swappedIn).constData(), RENAME_EXCHANGE),
                      0);
        };
        if (c.atMasterPassword)
            await(MasterPasswordManager::shared().setMasterPassword(kMaster));

        request(app, QStringLiteral("shred"), requested);
        confirmShred();
        if (c.atMasterPassword) {
            ASSERT_TRUE(eventually([&] { return master.isPresented(); }));
            swap();
            master.authenticate(kMaster);
        } else {
            swap();
        }
        ASSERT_TRUE(eventually([&] { return dashboard->showingError(); }));
        EXPECT_EQ(dashboard->errorMessage(),
                  QStringLiteral("“\u2068plan.txt\u2069” changed after you were asked. Nothing was done."));
        ASSERT_TRUE(eventually([&] { return !engine().isProcessing(); }));
        EXPECT_EQ(TestEnvironment::readFile(elsewhere + QStringLiteral("/plan.txt")), "another plan");
        EXPECT_EQ(TestEnvironment::readFile(swappedIn + QStringLiteral("/plan.txt")), "secret");
        EXPECT_TRUE(engine().protectedItems().isEmpty());
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* sheet = qobject_cast<SheetDialog*>(widget); sheet && !sheet->isDismissed())
                sheet->reject();
        }
        ASSERT_TRUE(eventually([&] { return !anySheetIsUp() && !dashboard->showingError(); }));
    }
}
