// Requests that arrive by "cobaltwren:" link, which any program or web page can send, or by the pending-action record,
// which any program of the user's can write: each is asked about first
// ("Unlock /path?") and nothing happens before the answer; a flood is merged, cut at twenty with one notice, and can
// be cancelled at once, while the user's own requests of the file-manager entries are never cut.
#include "RequestLinks.h"
#include "app/FileManagerIntegration.h"
#include "app/FileManagerRequests.h"
#include "app/LinkRequestSheet.h"
#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "app/RequestToken.h"
#include "platform/base/Clock.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/AppGroupStore.h"
#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "services/OnboardingManager.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/LegacyItems.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"
#include "ui/dialogs/OnboardingView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <stdio.h>

using namespace EngineFixture;

namespace {

bool anyOtherPromptUp() {
    return ProtectionMethodDialogManager::shared().isPresented() ||
           PasswordInputDialogManager::shared().isPresented() || ConfirmationDialogManager::shared().isPresented() ||
           MasterPasswordDialogManager::shared().isPresented();
}

class FileManagerLinks : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &app,
                         [this](const QString& name, const QVariantMap& info) {
                             if (name == QLatin1String(NotificationCenter::handleFinderAction))
                                 shredsHandedOn << info;
                         });
    }

    static QString item(const QString& name, const QByteArray& content = "secret") {
        const QString path = TestEnvironment::home() + QStringLiteral("/docs/") + name;
        TestEnvironment::writeFile(path, content);
        return path;
    }

    // Answers every sheet as it comes (the question with `answer`, a notice with OK) until none comes for `quietMs`;
    // returns how many there were.
    int answerAll(const std::function<void(LinkRequestPrompt&)>& answer, int quietMs = 500) {
        auto& ask = LinkRequestPrompt::shared();
        auto& notice = ConfirmationDialogManager::shared();
        int sheets = 0;
        while (eventually([&] { return ask.isPresented() || notice.isPresented(); }, quietMs)) {
            ++sheets;
            if (ask.isPresented())
                answer(ask);
            else
                notice.confirm();
        }
        return sheets;
    }

    FastClock clock;
    ScopedClock scoped{clock};
    OstrevelApp app;
    QList<QVariantMap> shredsHandedOn;
};

} // namespace

// Every kind of item, by every word that acts on it: while the question is up, and after Cancel, nothing is asked
// (no gate, password or reader), nothing is handed on and nothing on disk changes.
TEST_F(FileManagerLinks, ALinkChangesNothingUntilItsQuestionIsAnswered) {
    const auto reader = FakeBiometricAuthenticator::install();
    const ProtectedItem olderFile = LegacyItems::file("older.txt", "older file");
    const ProtectedItem olderFolder = LegacyItems::folder("Older Folder", {{"a.txt", "older a"}});
    await(KeychainManager().storePassword(kPassword, olderFile.id));
    SettingsStore::shared().setValue(OstrevelManager::itemsKey, ItemList::encode({olderFile, olderFolder}));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());
    ASSERT_EQ(engine().protectedItems().size(), 2);

    const QString folder = TestEnvironment::home() + QStringLiteral("/docs/Folder");
    TestEnvironment::writeFile(folder + QStringLiteral("/inside.txt"), "inside");
    const ProtectedItem lockedFile = protect(item(QStringLiteral("locked.txt")), kPassword);
    const ProtectedItem lockedFolder = protect(folder, kPassword);
    ASSERT_EQ(run(engine().protectItem(item(QStringLiteral("finger.txt")), QString(), true)), "");
    const ProtectedItem fingerprint = *entryAt(TestEnvironment::home() + QStringLiteral("/docs/finger.txt"));
    const ProtectedItem unlocked = protect(item(QStringLiteral("open.txt")), kPassword);
    ASSERT_EQ(run(engine().unlockItem(unlocked), kPassword), "");
    ASSERT_TRUE(current(unlocked.id).isMounted);
    const QString plain = item(QStringLiteral("plain.txt"));

    struct Case {
        QString word;
        QString path;
        QString title;
    };
    std::vector<Case> cases;
    for (const ProtectedItem& locked : {olderFile, olderFolder, lockedFile, lockedFolder, fingerprint}) {
        cases.push_back({"unlock", locked.originalPath, "Unlock"});
        cases.push_back({"shred", locked.originalPath, "Shred"});
    }
    cases.push_back({"lock", unlocked.originalPath, "Lock"});
    cases.push_back({"protect", plain, "Protect"});
    cases.push_back({"shred", plain, "Shred"});

    auto& ask = LinkRequestPrompt::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.word + " " + c.path));
        const auto before = snapshot(TestEnvironment::root());
        const auto items = engine().protectedItems();
        app.handleURLScheme(RequestLinks::withoutToken(c.word, c.path));
        ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
        EXPECT_EQ(ask.title(), c.title + " " + VisiblePath::shown(c.path) + "?");
        EXPECT_EQ(ask.actionTitle(), c.title);
        EXPECT_EQ(ask.isDestructive(), c.word == "shred");
        EXPECT_FALSE(ask.showCancelAll());
        QTest::qWait(100);
        EXPECT_FALSE(anyOtherPromptUp());
        ask.cancel();
        QTest::qWait(100);
        EXPECT_FALSE(anyOtherPromptUp());
        EXPECT_FALSE(ask.isPresented());
        EXPECT_EQ(reader->evaluations, 0);
        EXPECT_TRUE(shredsHandedOn.isEmpty());
        EXPECT_EQ(engine().protectedItems(), items);
        EXPECT_EQ(snapshot(TestEnvironment::root()), before);
    }
}

// Answered with the action's button, the request goes on as the file manager's own would.
TEST_F(FileManagerLinks, TheActionsButtonGoesOnWithTheRequest) {
    const ProtectedItem locked = protect(item(QStringLiteral("locked.txt"), "locked content"), kPassword);
    auto& ask = LinkRequestPrompt::shared();

    app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("unlock"), locked.originalPath));
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    ask.confirm();
    auto& password = PasswordInputDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
    password.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return current(locked.id).isMounted && !engine().isProcessing(); }, 60000));
    EXPECT_EQ(TestEnvironment::readFile(locked.originalPath), "locked content");

    const QString plain = item(QStringLiteral("plain.txt"));
    app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("shred"), plain));
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    ask.confirm();
    ASSERT_TRUE(eventually([&] { return shredsHandedOn.size() == 1; }));
    EXPECT_EQ(shredsHandedOn.first(), (QVariantMap{{"action", QStringLiteral("shred")}, {"path", plain}}));
}

// No link spares the question, whatever it carries: not the token that earlier versions' helper put into its links,
// replayed from the file they left (which the start removes), nor the private road's own words.
TEST_F(FileManagerLinks, ALinkCarryingAnOldTokenIsAskedAboutLikeAnyOther) {
    const QString path = TestEnvironment::home() + QStringLiteral("/missing.txt");
    const QByteArray token = QByteArray(RequestToken::length, 'a');
    TestEnvironment::writeFile(RequestToken::path(), token + "\n");
    QFile::setPermissions(RequestToken::path(), QFile::ReadOwner | QFile::WriteOwner);
    const QString bare = RequestLinks::withoutToken(QStringLiteral("unlock"), path);
    const QStringList links = {
        bare + "&token=" + token,
        "cobaltwren://unlock?token=" + token + "&path=" + bare.section("?path=", 1),
        bare + "&request=unlock&from=entries",
    };
    auto& ask = LinkRequestPrompt::shared();
    auto& notice = ConfirmationDialogManager::shared();
    for (const QString& link : links) {
        SCOPED_TRACE(qPrintable(link));
        app.handleURLScheme(link);
        ASSERT_TRUE(eventually([&] { return ask.isPresented() || notice.isPresented(); }));
        ASSERT_TRUE(ask.isPresented());
        EXPECT_EQ(ask.title(), "Unlock " + VisiblePath::shown(path) + "?");
        ask.confirm();
        ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
        EXPECT_EQ(notice.message(),
                  QStringLiteral("“%1” is not protected by Cobaltwren.").arg(VisiblePath::shown(path)));
        notice.confirm();
        QTest::qWait(20);
    }

    // The start removes the file an earlier version left; a file of another content at that name stays.
    FileManagerIntegration::install();
    EXPECT_FALSE(QFile::exists(RequestToken::path()));
    TestEnvironment::writeFile(RequestToken::path(), "not a token\n");
    FileManagerIntegration::install();
    EXPECT_EQ(TestEnvironment::readFile(RequestToken::path()), "not a token\n");
}

// The pending-action record is an outside request: nothing of this application writes it, and any program of the
// user's can. A fresh one asks first, in the words a link's question uses; nothing happens until the answer, Cancel
// leaves the item as it was, and only the action's button locks it.
TEST_F(FileManagerLinks, APendingActionRecordAsksBeforeItActs) {
    const ProtectedItem open = protect(item(QStringLiteral("open.txt"), "open content"), kPassword);
    ASSERT_EQ(run(engine().unlockItem(open), kPassword), "");
    ASSERT_TRUE(current(open.id).isMounted);
    auto& ask = LinkRequestPrompt::shared();
    for (const bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "Lock" : "Cancel");
        const auto before = snapshot(TestEnvironment::root());
        const QJsonObject record{{"action", "lock"},
                                 {"path", open.originalPath},
                                 {"timestamp", double(Clock::instance().now().toMSecsSinceEpoch()) / 1000.0}};
        AppGroupStore::shared().setData(QLatin1String(FileManagerRequests::pendingActionKey),
                                        QJsonDocument(record).toJson(QJsonDocument::Compact));
        app.checkForPendingActions();
        ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
        EXPECT_EQ(ask.title(), "Lock " + VisiblePath::shown(open.originalPath) + "?");
        EXPECT_EQ(ask.message(), "This request came from outside Cobaltwren. Go on only if you asked for it.");
        EXPECT_EQ(ask.actionTitle(), "Lock");
        QTest::qWait(100);
        EXPECT_FALSE(anyOtherPromptUp());
        EXPECT_TRUE(current(open.id).isMounted);
        EXPECT_EQ(snapshot(TestEnvironment::root()), before);
        if (!lock) {
            ask.cancel();
            EXPECT_FALSE(eventually([&] { return ask.isPresented() || anyOtherPromptUp(); }, 300));
            EXPECT_TRUE(current(open.id).isMounted);
            EXPECT_FALSE(engine().isProcessing());
            EXPECT_EQ(snapshot(TestEnvironment::root()), before);
            continue;
        }
        ask.confirm();
        ASSERT_TRUE(eventually([&] { return !current(open.id).isMounted && !engine().isProcessing(); }, 60000));
        EXPECT_TRUE(OstrevelManager::isPlaceholder(open.originalPath));
        EXPECT_EQ(opened(current(open.id)), (QMap<QString, QByteArray>{{".", "open content"}}));
    }
}

// A thousand links at once: the same one waiting already is not queued again, past twenty the rest are refused with
// one notice, and "Cancel All" ends every request that waits.
TEST_F(FileManagerLinks, AFloodOfLinksIsMergedCutShortAndCancelledAtOnce) {
    auto& ask = LinkRequestPrompt::shared();
    const auto cancel = [](LinkRequestPrompt& prompt) { prompt.cancel(); };
    QStringList notices;
    QObject::connect(&ConfirmationDialogManager::shared(), &ConfirmationDialogManager::isPresentedChanged, &app, [&] {
        auto& notice = ConfirmationDialogManager::shared();
        if (notice.isPresented())
            notices << notice.title() + ": " + notice.message();
    });

    // Distinct links: twenty are asked about, and one notice says the rest were ignored.
    for (int i = 0; i < 1000; ++i)
        app.handleURLScheme(
            RequestLinks::withoutToken(QStringLiteral("unlock"), QStringLiteral("/tmp/flood/%1.txt").arg(i)));
    EXPECT_EQ(app.waitingRequests(), OstrevelApp::maximumRequests - 1);
    EXPECT_EQ(answerAll(cancel), 21);
    EXPECT_EQ(notices, QStringList{"Requests Ignored: Too many requests from other programs; the rest were ignored."});
    EXPECT_EQ(app.waitingRequests(), 0);

    // The same link a thousand times: the one in hand, and one more waiting.
    notices.clear();
    for (int i = 0; i < 1000; ++i)
        app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("lock"), QStringLiteral("/tmp/same.txt")));
    EXPECT_EQ(app.waitingRequests(), 1);
    EXPECT_EQ(answerAll(cancel), 2);
    EXPECT_TRUE(notices.isEmpty());

    // "Cancel All" shows while others wait, and ends them all.
    for (int i = 0; i < 5; ++i)
        app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("shred"), QStringLiteral("/tmp/%1").arg(i)));
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    EXPECT_TRUE(ask.showCancelAll());
    ask.cancelAll();
    EXPECT_TRUE(eventually([&] { return app.waitingRequests() == 0; }));
    EXPECT_EQ(answerAll(cancel), 0);
    EXPECT_TRUE(shredsHandedOn.isEmpty());

    // The last one waiting has no others to cancel.
    for (int i = 0; i < 2; ++i)
        app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("shred"), QStringLiteral("/tmp/%1").arg(i)));
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    EXPECT_TRUE(ask.showCancelAll());
    ask.cancel();
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    EXPECT_FALSE(ask.showCancelAll());
    ask.cancel();
    EXPECT_TRUE(notices.isEmpty());

    // The user's own requests of the file-manager entries are all taken, in order, and leave the links their twenty.
    EXPECT_EQ(answerAll(cancel), 0);
    for (int i = 0; i < 50; ++i)
        RequestLinks::fromOwnEntries(app, QStringLiteral("unlock"), QStringLiteral("/tmp/own/%1.txt").arg(i));
    for (int i = 0; i < 30; ++i)
        app.handleURLScheme(
            RequestLinks::withoutToken(QStringLiteral("lock"), QStringLiteral("/tmp/link/%1.txt").arg(i)));
    EXPECT_EQ(app.waitingRequests(), 49 + OstrevelApp::maximumRequests);
    EXPECT_EQ(answerAll(cancel, 3000), 50 + OstrevelApp::maximumRequests + 1);
    QStringList expected;
    for (int i = 0; i < 50; ++i)
        expected << QStringLiteral("Unlock Failed: “%1” is not protected by Cobaltwren.")
                        .arg(VisiblePath::shown(QStringLiteral("/tmp/own/%1.txt").arg(i)));
    const QString ignored = "Requests Ignored: Too many requests from other programs; the rest were ignored.";
    EXPECT_EQ(notices.count(ignored), 1);
    notices.removeAll(ignored);
    EXPECT_EQ(notices, expected);
}

namespace {

// The application launched with its window up, where the sheets of requests are met as the user meets them.
class LinkSheetOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        app.launch();
        ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    }

    // The sheet of that name that is up, if any.
    static SheetDialog* openSheet(const char* name = "linkRequestSheet") {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* sheet = qobject_cast<SheetDialog*>(widget);
            if (sheet && sheet->objectName() == QLatin1String(name) && sheet->isVisible() && !sheet->isDismissed())
                return sheet;
        }
        return nullptr;
    }

    static bool onboarded() {
        SettingsStore::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
        return true;
    }

    bool onboardedFirst = onboarded(); // before the application is made
    FastClock clock;
    ScopedClock scoped{clock};
    OstrevelApp app;
};

} // namespace

// The question as a sheet over the launched application: the action's button, Cancel, and Cancel All once another
// request waits; Return never shreds; Cancel All ends the request and every one waiting.
TEST_F(LinkSheetOnScreen, ShowsItsButtonsAndCancelsAllFromTheSheet) {
    const auto button = [](SheetDialog* sheet, const char* name) {
        return sheet->findChild<QPushButton*>(QLatin1String(name));
    };

    app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("shred"), QStringLiteral("/tmp/one.txt")));
    ASSERT_TRUE(eventually([&] { return openSheet() != nullptr; }));
    SheetDialog* sheet = openSheet();
    EXPECT_EQ(sheet->windowTitle(), "Shred \u2068/tmp/one.txt\u2069?");
    EXPECT_EQ(button(sheet, "confirmButton")->text(), "Shred");
    EXPECT_EQ(button(sheet, "cancelButton")->text(), "Cancel");
    EXPECT_EQ(sheet->defaultButton(), button(sheet, "cancelButton"));
    EXPECT_FALSE(button(sheet, "cancelAllButton")->isVisibleTo(sheet));

    app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("unlock"), QStringLiteral("/tmp/two.txt")));
    app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("lock"), QStringLiteral("/tmp/three.txt")));
    EXPECT_EQ(openSheet(), sheet);
    QPushButton* cancelAll = button(sheet, "cancelAllButton");
    EXPECT_TRUE(cancelAll->isVisibleTo(sheet));
    EXPECT_EQ(cancelAll->text(), "Cancel All");
    QTest::mouseClick(cancelAll, Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return app.waitingRequests() == 0 && !LinkRequestPrompt::shared().isPresented(); }));
    QTest::qWait(200);
    EXPECT_EQ(openSheet(), nullptr);
    EXPECT_FALSE(anyOtherPromptUp());
}

// A request from outside may come while the user types in another window: its sheet opens with the focus and the
// default button on Cancel, whatever the action, and a Return as it comes up cancels it with nothing done. So does
// the first sheet of a file manager's protect request.
TEST_F(LinkSheetOnScreen, OpensOnCancelAndAStrayReturnCancelsIt) {
    const QString plan = TestEnvironment::home() + QStringLiteral("/docs/plan.txt");
    TestEnvironment::writeFile(plan, "plan");
    struct Case {
        QString word;
        bool fromOwnEntries;
        const char* sheetName;
    };
    const Case cases[] = {
        {"protect", false, "linkRequestSheet"},      {"unlock", false, "linkRequestSheet"},
        {"lock", false, "linkRequestSheet"},         {"shred", false, "linkRequestSheet"},
        {"protect", true, "protectionMethodDialog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.word + (c.fromOwnEntries ? " from the file manager" : " by link")));
        if (c.fromOwnEntries)
            RequestLinks::fromOwnEntries(app, c.word, plan);
        else
            app.handleURLScheme(RequestLinks::withoutToken(c.word, plan));
        ASSERT_TRUE(eventually([&] { return openSheet(c.sheetName) != nullptr; }));
        SheetDialog* sheet = openSheet(c.sheetName);
        // The sheet is the window that takes the keyboard (the main window comes forward for the request too).
        ASSERT_TRUE(eventually([&] {
            if (QApplication::activeWindow() != sheet)
                QApplication::setActiveWindow(sheet);
            return QApplication::focusWidget() && sheet->isAncestorOf(QApplication::focusWidget());
        }));
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "cancelButton");
        ASSERT_NE(sheet->defaultButton(), nullptr);
        EXPECT_EQ(sheet->defaultButton()->objectName(), "cancelButton");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(eventually([&] {
            return !openSheet(c.sheetName) && !LinkRequestPrompt::shared().isPresented() && app.waitingRequests() == 0;
        }));
        QTest::qWait(100);
        EXPECT_FALSE(anyOtherPromptUp());
        EXPECT_FALSE(LinkRequestPrompt::shared().isPresented());
        EXPECT_EQ(TestEnvironment::readFile(plan), "plan");
        EXPECT_FALSE(entryAt(plan).has_value());
    }
}

// The question names objects, not a string: a folder of the path swapped for a link to another folder holding a file
// of the same name, while the question (or a later sheet of the request) is up, is refused with nothing written, the
// other file untouched and the list unchanged. A folder that is a link from the start is shown with where it leads.
TEST_F(FileManagerLinks, TheActMeetsTheObjectsTheQuestionNamed) {
    const QString docs = TestEnvironment::home() + QStringLiteral("/docs");
    const QString project = docs + QStringLiteral("/proj");
    const QString elsewhere = docs + QStringLiteral("/elsewhere");
    const QString other = elsewhere + QStringLiteral("/plan.txt");
    const QString requested = project + QStringLiteral("/plan.txt");
    auto& ask = LinkRequestPrompt::shared();
    auto& notice = ConfirmationDialogManager::shared();
    auto& method = ProtectionMethodDialogManager::shared();
    auto& password = PasswordInputDialogManager::shared();
    // What happened, and what to do next.
    const QString refusal = QStringLiteral("“\u2068plan.txt\u2069” changed after you were asked. Nothing was done. "
                                           "Check that it is the item you meant, then ask again.");

    // Puts a link to the other folder where the project folder stood.
    const auto swap = [&] {
        ASSERT_TRUE(QDir().rename(project, docs + QStringLiteral("/proj-moved")));
        ASSERT_TRUE(QFile::link(elsewhere, project));
    };

    struct Case {
        const char* what;
        QString word;
        bool protectFirst;        // the item is a locked protected item
        bool swapAtPasswordSheet; // swapped after the question, while the password is asked for
        QString title;
    };
    const std::vector<Case> cases = {
        {"protect, swapped during the question", "protect", false, false, "Protection Failed"},
        {"protect, swapped during the password sheet", "protect", false, true, "Protection Failed"},
        {"shred", "shred", false, false, "Shred Failed"},
        {"unlock", "unlock", true, false, "Unlock Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(docs).removeRecursively();
        TestEnvironment::writeFile(requested, "the plan asked about");
        TestEnvironment::writeFile(other, "another plan");
        if (c.protectFirst)
            protect(requested, kPassword);
        const auto items = engine().protectedItems();

        app.handleURLScheme(RequestLinks::withoutToken(c.word, requested));
        ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
        EXPECT_EQ(ask.message(), "This request came from outside Cobaltwren. Go on only if you asked for it.");
        if (!c.swapAtPasswordSheet)
            swap();
        ask.confirm();
        if (c.swapAtPasswordSheet) {
            ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
            method.passwordProtection();
            ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
            swap();
            password.confirm(kPassword);
        }
        const auto after = snapshot(TestEnvironment::root());
        ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
        EXPECT_EQ(notice.title(), c.title);
        EXPECT_EQ(notice.message(), refusal);
        EXPECT_TRUE(notice.isFailure());
        EXPECT_FALSE(method.isPresented());
        notice.confirm();
        QTest::qWait(100);
        EXPECT_FALSE(anyOtherPromptUp());
        EXPECT_FALSE(engine().isProcessing());
        EXPECT_EQ(TestEnvironment::readFile(other), "another plan");
        EXPECT_EQ(snapshot(TestEnvironment::root()), after);
        EXPECT_EQ(engine().protectedItems(), items);
        EXPECT_TRUE(shredsHandedOn.isEmpty());
    }

    // A link on the way from the start: the question says where the path leads, and the request goes on.
    QDir(docs).removeRecursively();
    TestEnvironment::writeFile(other, "another plan");
    ASSERT_TRUE(QFile::link(elsewhere, project));
    app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("protect"), requested));
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    EXPECT_EQ(ask.title(), "Protect " + VisiblePath::shown(requested) + "?");
    EXPECT_EQ(ask.message(), "A folder on this path is a link: it leads to " +
                                 VisiblePath::shown(QFileInfo(elsewhere).canonicalFilePath() + "/plan.txt") +
                                 ".\n\nThis request came from outside Cobaltwren. Go on only if you asked for it.");
    ask.confirm();
    // The request goes on to what a protect asks next; nothing was changed, so nothing is refused as changed.
    ASSERT_TRUE(eventually([&] { return method.isPresented() || notice.isPresented(); }));
    if (notice.isPresented()) {
        EXPECT_NE(notice.message(), refusal);
        notice.confirm();
    } else {
        method.cancel();
    }
}

// An unlock by link meets the objects its question named after every answer it asks for: the item's folder and a link
// to another folder holding a file of the same name trade names in one step while the master password, the item's
// password or the finger is asked for. The unlock is refused, no plaintext is written anywhere, the other folder is
// byte for byte as it was and the item stays locked in the list and on disk.
TEST_F(FileManagerLinks, AnUnlockMeetsTheObjectsAfterEveryAnswer) {
    const auto reader = FakeBiometricAuthenticator::install();
    const QString docs = TestEnvironment::home() + QStringLiteral("/docs");
    QString project;
    QString swappedIn;
    QString elsewhere;
    auto& ask = LinkRequestPrompt::shared();
    auto& notice = ConfirmationDialogManager::shared();
    auto& password = PasswordInputDialogManager::shared();
    auto& master = MasterPasswordDialogManager::shared();
    // What happened, and what to do next.
    const QString refusal = QStringLiteral("“\u2068plan.txt\u2069” changed after you were asked. Nothing was done. "
                                           "Check that it is the item you meant, then ask again.");

    // The project folder and a link to the other folder trade names in one step.
    const auto swap = [&] {
        ASSERT_TRUE(QFile::link(elsewhere, swappedIn));
        ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(project).constData(), AT_FDCWD,
                              QFile::encodeName(swappedIn).constData(), RENAME_EXCHANGE),
                  0);
    };

    enum class Step { password, finger, master };
    struct Case {
        const char* what;
        Step step;
        QString folder; // each case's own: the items of the cases before stay listed
    };
    // The master password last: once set it is asked for by every later case.
    const std::vector<Case> cases = {
        {"while the item's password is asked for", Step::password, "/a"},
        {"while the finger is asked for", Step::finger, "/b"},
        {"while the master password is asked for", Step::master, "/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project = docs + c.folder + QStringLiteral("/proj");
        swappedIn = docs + c.folder + QStringLiteral("/link");
        elsewhere = docs + c.folder + QStringLiteral("/elsewhere");
        const QString requested = project + QStringLiteral("/plan.txt");
        TestEnvironment::writeFile(requested, "the plan asked about");
        TestEnvironment::writeFile(elsewhere + QStringLiteral("/plan.txt"), "another plan");
        if (c.step == Step::finger)
            ASSERT_EQ(run(engine().protectItem(requested, QString(), true)), "");
        else
            protect(requested, kPassword);
        const QString id = entryAt(requested)->id;
        const auto items = engine().protectedItems();
        const auto otherFolder = snapshot(elsewhere);
        if (c.step == Step::master)
            await(MasterPasswordManager::shared().setMasterPassword(kMaster));
        reader->whileEvaluating = c.step == Step::finger ? std::function<void()>(swap) : nullptr;

        app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("unlock"), requested));
        ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
        ask.confirm();
        if (c.step == Step::password) {
            ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
            EXPECT_EQ(password.title(), "Password Required");
            swap();
            password.confirm(kPassword);
        } else if (c.step == Step::master) {
            ASSERT_TRUE(eventually([&] { return master.isPresented(); }));
            swap();
            master.authenticate(kMaster);
        }
        ASSERT_TRUE(eventually([&] { return notice.isPresented(); }));
        EXPECT_EQ(notice.title(), "Unlock Failed");
        EXPECT_EQ(notice.message(), refusal) << qPrintable(notice.message());
        notice.confirm();
        ASSERT_TRUE(eventually([&] { return !engine().isProcessing() && !current(id).isProcessing; }));
        EXPECT_FALSE(anyOtherPromptUp());
        EXPECT_EQ(snapshot(elsewhere), otherFolder);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(swappedIn + QStringLiteral("/plan.txt")));
        EXPECT_EQ(QDir(swappedIn).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("plan.txt")});
        EXPECT_EQ(engine().protectedItems(), items);
        EXPECT_FALSE(current(id).isMounted);
    }
}

// A link that starts the application on a first run: its question comes first, not under the welcome sheet; the
// welcome sheet follows once the question is answered.
TEST(FileManagerLinkSheet, TheWelcomeSheetWaitsForALinksQuestion) {
    FastClock clock;
    ScopedClock scoped{clock};
    SettingsStore::shared().setValue(QStringLiteral("hasCompletedOnboarding"), false);
    OnboardingManager::shared().setShouldShowOnboarding(true);
    OstrevelApp app;
    const auto welcomeIsUp = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* sheet = qobject_cast<OnboardingView*>(widget);
            if (sheet && sheet->isVisible() && !sheet->isDismissed())
                return true;
        }
        return false;
    };
    auto& ask = LinkRequestPrompt::shared();
    app.launch();
    app.handleLaunchArguments(
        {QStringLiteral("cobaltwren"), RequestLinks::withoutToken(QStringLiteral("shred"), QStringLiteral("/tmp/x"))});
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    // Well past the moment the welcome sheet comes on a run without a link.
    QTest::qWait(500);
    EXPECT_TRUE(ask.isPresented());
    EXPECT_FALSE(welcomeIsUp());

    ask.cancel();
    EXPECT_TRUE(eventually(welcomeIsUp));
    EXPECT_FALSE(ask.isPresented());
}
