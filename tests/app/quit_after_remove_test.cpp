#include "app/OstrevelApp.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace EngineFixture;

// Removing protection forgets the item's secrets in the background; a quit right after must wait for that, or
// the keyring keeps a password for an item that no longer exists.
TEST(AppQuit, WaitsForTheRemovalOfAFreedItemsSecrets) {
    const QString path = TestEnvironment::home() + QStringLiteral("/freed.txt");
    TestEnvironment::writeFile(path, "freed");
    const ProtectedItem item = protect(path, kPassword);

    OstrevelApp app;
    app.launch();
    bool secretGoneWhenTerminated = false;
    QObject::connect(&app, &OstrevelApp::terminated,
                     [&] { secretGoneWhenTerminated = !engine().hasBackgroundWork() && !hasSecret(item.id); });
    QSignalSpy terminated(&app, &OstrevelApp::terminated);
    // Quit as soon as the item has left the list and its secrets are being forgotten (they go once the list without
    // it is saved).
    Running running;
    QObject::connect(&engine(), &OstrevelManager::backgroundWorkChanged, &app, [&] {
        if (!entryAt(path) && engine().hasBackgroundWork() && !app.isTerminating())
            app.requestTermination();
    });
    track(engine().removeProtection(item), running);
    while (!running.done && !PasswordInputDialogManager::shared().isPresented())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (PasswordInputDialogManager::shared().isPresented())
        PasswordInputDialogManager::shared().confirm(kPassword);
    ASSERT_TRUE(eventually([&] { return terminated.size() == 1; }, 30000));
    EXPECT_TRUE(running.done);
    EXPECT_FALSE(running.error);
    EXPECT_TRUE(secretGoneWhenTerminated);
    EXPECT_EQ(TestEnvironment::readFile(path), "freed");
}
