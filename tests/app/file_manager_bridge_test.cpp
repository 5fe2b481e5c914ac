// File-manager requests carried out by the application against the real engine, keyring and files: a request handed
// over by a later process, the protect road with its sheets, and the failure dialog with the engine's own refusals.
#include "RequestLinks.h"
#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/launch/LinkHandOver.h"
#include "platform/launch/SingleInstance.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/TestClock.h"
#include "support/TestPasswords.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

// Set for the child process that plays the helper's launch of the program with a request: the word, then the path.
const char* const kWordVariable = "COBALTWREN_FORWARD_WORD";
const char* const kPathVariable = "COBALTWREN_FORWARD_PATH";

// A request from the application's own file-manager entries, which is not asked about again.
void request(OstrevelApp& app, const QString& word, const QString& path) {
    RequestLinks::fromOwnEntries(app, word, path);
}

// The protect of `path` has ended: its entry is listed and no longer being worked on.
bool isDone(const QString& path) {
    const auto entry = entryAt(path);
    return entry && !entry->isProcessing && !engine().isProcessing();
}

bool anyPromptUp() {
    return ProtectionMethodDialogManager::shared().isPresented() ||
           PasswordInputDialogManager::shared().isPresented() || ConfirmationDialogManager::shared().isPresented();
}

class FileManagerBridge : public ::testing::Test {
protected:
    // The failure dialog: its texts, then closed with its only button.
    static void expectFailure(const QString& title, const QString& message) {
        auto& dialog = ConfirmationDialogManager::shared();
        ASSERT_TRUE(eventually([&] { return dialog.isPresented(); }, 30000));
        EXPECT_EQ(dialog.title(), title);
        EXPECT_EQ(dialog.message(), message);
        EXPECT_EQ(dialog.confirmTitle(), "OK");
        EXPECT_FALSE(dialog.showCancelButton());
        EXPECT_FALSE(dialog.isDestructive());
        dialog.confirm();
    }

    // Starts this program as a later launch that hands the request over to the running instance, as the file-manager
    // entries' helper does.
    static void startForwarding(QProcess& child, const QString& word, const QString& path) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(TestEnvironment::rootVariable), TestEnvironment::root());
        environment.insert(QString::fromLatin1(kWordVariable), word);
        environment.insert(QString::fromLatin1(kPathVariable), path);
        const QString body = QStringLiteral("FileManagerBridgeChild.HandsTheRequestOver");
        ChildProcess::name(environment, body);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("/proc/self/exe"), ChildProcess::arguments(body));
    }

    static QString item(const QString& name, const QByteArray& content = "secret") {
        const QString path = TestEnvironment::home() + QStringLiteral("/docs/") + name;
        TestEnvironment::writeFile(path, content);
        return path;
    }

    FastClock clock;
    ScopedClock scoped{clock};
    OstrevelApp app;
};

} // namespace

// Runs only as the child of ASecondProcessHandsOverAProtectRequest: the program as the helper starts it.
CHILD_TEST(FileManagerBridgeChild, HandsTheRequestOver) {
    const QByteArray word = qgetenv(kWordVariable);
    const QByteArray path = qgetenv(kPathVariable);
    const char* const argv[] = {"cobaltwren", LinkHandOver::requestOption, word.constData(), path.constData()};
    const auto request = LinkHandOver::requestOf(4, argv);
    ASSERT_TRUE(request.has_value());
    QString failure;
    EXPECT_TRUE(LinkHandOver::handOverRequest(*request, QString(), {}, 30000, &failure)) << qPrintable(failure);
}

TEST_F(FileManagerBridge, ASecondProcessHandsOverAProtectRequest) {
    SingleInstance instance;
    ASSERT_EQ(instance.start(), SingleInstance::Role::primary);
    QObject::connect(&instance, &SingleInstance::requestReceived, &app, &OstrevelApp::handleFileManagerRequest);
    const QString file = item(QStringLiteral("report one.txt"));

    QProcess child;
    startForwarding(child, QStringLiteral("protect"), file);
    ASSERT_TRUE(child.waitForStarted(30000));

    auto& method = ProtectionMethodDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return method.isPresented(); }, 30000)) << child.readAll().toStdString();
    // The request came from outside the window: its first sheet names the whole path.
    EXPECT_EQ(method.title(), "Protect " + VisiblePath::shown(file));
    method.passwordProtection();
    auto& password = PasswordInputDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
    EXPECT_EQ(password.title(), "Set Protection");
    EXPECT_EQ(password.message(), "Enter a password to protect this item:");
    EXPECT_TRUE(password.requiresConfirmation());
    password.confirm(kPassword);

    ASSERT_TRUE(eventually([&] { return isDone(file); }, 60000));
    EXPECT_TRUE(OstrevelManager::isPlaceholder(file));
    EXPECT_EQ(storedPassword(entryAt(file)->id), kPassword);
    ASSERT_TRUE(eventually([&] { return child.state() == QProcess::NotRunning; }, 30000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST_F(FileManagerBridge, TouchIDRoadHandsTheEngineAnEmptyPassword) {
    const auto fingerprint = FakeBiometricAuthenticator::install();
    const QString file = item(QStringLiteral("touch.txt"));
    request(app, QStringLiteral("protect"), file);
    auto& method = ProtectionMethodDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
    method.touchIDProtection();

    auto& confirmation = ConfirmationDialogManager::shared();
    ASSERT_TRUE(eventually([&] { return confirmation.isPresented(); }));
    EXPECT_EQ(confirmation.title(), "Set Protection");
    EXPECT_EQ(confirmation.message(), "This item will be protected with your fingerprint.");
    EXPECT_EQ(confirmation.confirmTitle(), "Protect");
    EXPECT_EQ(confirmation.cancelTitle(), "Cancel");
    EXPECT_FALSE(confirmation.isDestructive());
    EXPECT_TRUE(confirmation.showCancelButton());
    confirmation.confirm();

    ASSERT_TRUE(eventually([&] { return isDone(file); }, 60000));
    EXPECT_TRUE(entryAt(file)->useTouchID);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(file));
    // No password was asked for: the engine made the container's own.
    EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
    EXPECT_TRUE(hasSecret(entryAt(file)->id + "_touchid"));
}

TEST_F(FileManagerBridge, CancelEndsTheSessionInTheMethodAndPasswordSheetsOnly) {
    // The session must outlast each case on a busy machine: the shrunk one (300 ms) can end on its own before the check
    // that a cancel left it open.
    Clock realTime;
    ScopedClock scopedRealTime{realTime};
    FakeBiometricAuthenticator::install();
    auto& master = openSession(kMaster);
    const QString file = item(QStringLiteral("kept.txt"), "kept");
    auto& method = ProtectionMethodDialogManager::shared();
    auto& password = PasswordInputDialogManager::shared();
    auto& confirmation = ConfirmationDialogManager::shared();
    struct Case {
        const char* where;
        std::function<void()> cancel;
        bool sessionStays;
    };
    const std::vector<Case> cases = {
        {"method sheet", [&] { method.cancel(); }, false},
        {"password sheet",
         [&] {
             method.passwordProtection();
             ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
             password.cancel();
         },
         false},
        {"fingerprint confirmation",
         [&] {
             method.touchIDProtection();
             ASSERT_TRUE(eventually([&] { return confirmation.isPresented(); }));
             confirmation.cancel();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        if (!master.isAuthenticated()) {
            ASSERT_TRUE(await(master.authenticate(kMaster)));
        }
        request(app, QStringLiteral("protect"), file);
        ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
        c.cancel();
        // The session ends after the sheet's answer has gone through the queue: wait for it, so that the next case
        // starts from a session of its own.
        if (c.sessionStays) {
            QTest::qWait(20);
            EXPECT_TRUE(master.isAuthenticated());
        } else {
            EXPECT_TRUE(eventually([&] { return !master.isAuthenticated(); }));
        }
        EXPECT_FALSE(anyPromptUp());
        EXPECT_FALSE(entryAt(file).has_value());
        EXPECT_EQ(TestEnvironment::readFile(file), "kept");
    }
}

TEST_F(FileManagerBridge, EngineRefusalsReachTheFailureDialogAndChangeNothing) {
    const QString file = item(QStringLiteral("locked.txt"), "locked content");
    const ProtectedItem locked = protect(file, kPassword);
    const auto before = snapshot(TestEnvironment::home());

    // Already protected: said before any prompt.
    request(app, QStringLiteral("protect"), file);
    expectFailure("Protection Failed", "Item is already protected");
    EXPECT_FALSE(ProtectionMethodDialogManager::shared().isPresented());

    // Lock of a locked item: the engine's own refusal, shown as it words it.
    const QString refusal = run(engine().lockItem(locked));
    ASSERT_FALSE(refusal.isEmpty());
    request(app, QStringLiteral("lock"), file);
    expectFailure("Lock Failed", refusal);
    EXPECT_EQ(snapshot(TestEnvironment::home()), before);
    EXPECT_FALSE(entryAt(file)->isMounted);
}

TEST_F(FileManagerBridge, UnprotectedPathsAreToldAndShredIsHandedToTheDashboard) {
    const QString file = item(QStringLiteral("plain.txt"), "plain");
    const ProtectedItem protectedItem = protect(item(QStringLiteral("guarded.txt")), kPassword);
    QList<QVariantMap> posted;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &app,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == QLatin1String(NotificationCenter::handleFinderAction))
                             posted << info;
                     });

    // No item at the path (letter case counts): the user is told so, with the whole path.
    struct Case {
        QString word;
        QString path;
        QString title;
    };
    const std::vector<Case> cases = {
        {"unlock", file, "Unlock Failed"},
        {"unlock", protectedItem.originalPath.toUpper(), "Unlock Failed"},
        {"lock", TestEnvironment::home() + "/missing.txt", "Lock Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.word + " " + c.path));
        request(app, c.word, c.path);
        expectFailure(c.title, VisiblePath::quoted(c.path) + " is not protected by Cobaltwren.");
    }
    EXPECT_EQ(TestEnvironment::readFile(file), "plain");
    EXPECT_FALSE(anyPromptUp());

    // A usable link whose word is none of ours only brings the application forward.
    WindowActivation::setActivationPolicy(WindowActivation::Policy::accessory);
    app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("PROTECT"), file));
    EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::regular);
    // An unusable one does not even that.
    WindowActivation::setActivationPolicy(WindowActivation::Policy::accessory);
    app.handleURLScheme(QStringLiteral("Cobaltwren://protect?path=") + QUrl::toPercentEncoding(file));
    app.handleURLScheme(RequestLinks::withoutToken(QStringLiteral("protect"), QStringLiteral("docs/plain.txt")));
    request(app, QStringLiteral("protect"), QStringLiteral("docs/plain.txt"));
    EXPECT_EQ(WindowActivation::activationPolicy(), WindowActivation::Policy::accessory);
    QTest::qWait(50);
    EXPECT_FALSE(anyPromptUp());
    EXPECT_TRUE(posted.isEmpty());

    request(app, QStringLiteral("shred"), file);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted.first(), (QVariantMap{{"action", QStringLiteral("shred")}, {"path", file}}));
    QTest::qWait(50);
    EXPECT_FALSE(anyPromptUp());
    EXPECT_EQ(TestEnvironment::readFile(file), "plain");
}

// Requests that arrive while another one's sheets are up wait for their turn: each gets its own prompts, in the
// order the requests came, and none replaces another.
TEST_F(FileManagerBridge, RequestsInARowArePromptedOneAfterAnotherInOrder) {
    auto& method = ProtectionMethodDialogManager::shared();
    auto& password = PasswordInputDialogManager::shared();
    const QStringList files = {item(QStringLiteral("one.txt")), item(QStringLiteral("two.txt")),
                               item(QStringLiteral("three.txt"))};
    for (const QString& file : files)
        request(app, QStringLiteral("protect"), file);
    EXPECT_EQ(app.waitingRequests(), 2);

    // The first is answered as far as its password sheet: the others still wait, and that sheet stays up.
    ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
    EXPECT_EQ(method.title(), "Protect " + VisiblePath::shown(files[0]));
    method.passwordProtection();
    ASSERT_TRUE(eventually([&] { return password.isPresented(); }));
    QTest::qWait(50);
    EXPECT_TRUE(password.isPresented());
    EXPECT_FALSE(method.isPresented());
    password.confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return isDone(files[0]); }, 60000));

    // Then the second and the third, each in turn, and nothing after them.
    for (const QString& file : {files[1], files[2]}) {
        ASSERT_TRUE(eventually([&] { return method.isPresented(); }));
        EXPECT_EQ(method.title(), "Protect " + VisiblePath::shown(file));
        method.cancel();
    }
    QTest::qWait(50);
    EXPECT_FALSE(anyPromptUp());
    EXPECT_EQ(app.waitingRequests(), 0);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(files[0]));
    EXPECT_EQ(TestEnvironment::readFile(files[1]), "secret");
    EXPECT_EQ(TestEnvironment::readFile(files[2]), "secret");

    // A notice that is up (here another caller's) is answered before a request shows anything.
    bool noticeAnswered = false;
    ConfirmationDialogManager::shared().show(
        "Earlier", "Up first", "OK", "Cancel", false, false, [&] { noticeAnswered = true; }, [] {});
    request(app, QStringLiteral("lock"), files[1]);
    QTest::qWait(50);
    EXPECT_EQ(ConfirmationDialogManager::shared().title(), "Earlier");
    ConfirmationDialogManager::shared().confirm();
    EXPECT_TRUE(noticeAnswered);
    expectFailure("Lock Failed", VisiblePath::quoted(files[1]) + " is not protected by Cobaltwren.");
}

// A path as long as the system allows (PATH_MAX, 4096 bytes), handed over by a later launch, reaches the request
// whole.
TEST_F(FileManagerBridge, APathOfPathMaxBytesArrivesFromALaterLaunch) {
    SingleInstance instance;
    ASSERT_EQ(instance.start(), SingleInstance::Role::primary);
    QObject::connect(&instance, &SingleInstance::requestReceived, &app, &OstrevelApp::handleFileManagerRequest);
    QString path = TestEnvironment::home() + QStringLiteral("/docs");
    const QString folder = QStringLiteral("/日本 folder");
    while ((path + folder).toUtf8().size() + 16 <= 4096)
        path += folder;
    path += QStringLiteral("/name");
    while (path.toUtf8().size() < 4096 - 4)
        path += QLatin1Char('x');
    path += QStringLiteral(".txt");
    ASSERT_EQ(path.toUtf8().size(), 4096);

    QProcess child;
    startForwarding(child, QStringLiteral("unlock"), path);
    ASSERT_TRUE(child.waitForStarted(30000));

    expectFailure("Unlock Failed", VisiblePath::quoted(path) + " is not protected by Cobaltwren.");
    ASSERT_TRUE(eventually([&] { return child.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}
