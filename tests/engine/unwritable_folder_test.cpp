// An item whose folder cannot be written (here a read-only bind mount, made in a private mount namespace of a child
// process) can be neither locked, unlocked, freed nor duplicated: each operation says so in words that name the item,
// before any password is asked for and before anything is written, and no temporary name of the app reaches the user.
#include "presenters/PasswordInputDialogManager.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/MountNamespace.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

constexpr const char* kFolderVariable = "COBALTWREN_UNWRITABLE_FOLDER";

} // namespace

TEST(UnwritableFolder, EachOperationSaysTheFolderCannotBeWritten) {
    const QString folder = TestEnvironment::home() + "/shared";
    TestEnvironment::writeFile(folder + "/m.txt", "m");
    TestEnvironment::writeFile(folder + "/n.txt", "n");
    const ProtectedItem unlocked = protect(folder + "/m.txt", kPassword);
    ASSERT_EQ(run(engine().unlockItem(unlocked), kPassword), "");
    const ProtectedItem locked = protect(folder + "/n.txt", kPassword);
    openSession(kMaster);

    MountNamespace::expectChildPasses("UnwritableFolderChild.EachOperationSaysTheFolderCannotBeWritten",
                                      {{kFolderVariable, folder}}, 180000, "a read-only bind mount needs root",
                                      {"mount refused"});

    // Nothing was changed on the writable side either.
    EXPECT_EQ(TestEnvironment::readFile(folder + "/m.txt"), "m");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(folder + "/n.txt"));
    EXPECT_EQ(entriesOf(folder), QStringList({"m.txt", "n.txt"}));
}

// Runs only as the child of UnwritableFolder.EachOperationSaysTheFolderCannotBeWritten.
CHILD_TEST(UnwritableFolderChild, EachOperationSaysTheFolderCannotBeWritten) {
    const QString folder = qEnvironmentVariable(kFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray native = QFile::encodeName(folder);
    if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        FAIL() << "mount refused: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount(native.constData()); });

    auto& session = openSession(kMaster);
    const auto m = *entryAt(folder + "/m.txt");
    const auto n = *entryAt(folder + "/n.txt");
    ASSERT_TRUE(m.isMounted);
    ASSERT_FALSE(n.isMounted);
    const QString tail = QString::fromUtf8(": its folder cannot be written.");
    const QString cannotLockM = QString::fromUtf8("\u201Cm.txt\u201D cannot be locked") + tail;
    const QString cannotUnlockN = QString::fromUtf8("\u201Cn.txt\u201D cannot be unlocked") + tail;

    struct Case {
        const char* what;
        std::function<QCoro::Task<>()> start;
        QString says;
    };
    const std::vector<Case> cases = {
        {"lock", [&] { return engine().lockItem(current(m.id)); }, cannotLockM},
        {"automatic lock", [&] { return autoLock(m.id); }, cannotLockM},
        {"bulk lock", [&] { return engine().bulkLockItems({current(m.id)}, {}); },
         "Some items failed to lock:\n\u2068m.txt\u2069: " + cannotLockM},
        {"unlock", [&] { return engine().unlockItem(current(n.id)); }, cannotUnlockN},
        {"bulk unlock", [&] { return engine().bulkUnlockItems({current(n.id)}, {}); },
         "Some items failed to unlock:\n\u2068n.txt\u2069: " + cannotUnlockN},
        {"remove protection", [&] { return engine().removeProtection(current(n.id)); },
         QString::fromUtf8("Protection cannot be removed from \u201Cn.txt\u201D") + tail},
        {"bulk remove protection", [&] { return engine().bulkRemoveProtection({current(n.id)}, {}); },
         QString::fromUtf8(
             "Some items failed to remove protection:\n\u2068n.txt\u2069: Protection cannot be removed from "
             "\u201Cn.txt\u201D") +
             tail},
        {"duplicate", [&] { return engine().duplicateAsEncryptedCopy(current(n.id), {}); },
         QString::fromUtf8("\u201Cn.txt\u201D cannot be duplicated") + tail},
    };
    const QString containers = QFileInfo(m.containerPath).absolutePath();
    const QStringList containersBefore = entriesOf(containers);
    const QByteArray containerBefore = TestEnvironment::readFile(m.containerPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!session.isAuthenticated()) {
            ASSERT_TRUE(await(session.authenticate(kMaster)));
        }
        QSignalSpy asked(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged);
        // A password sheet, were one shown, would be cancelled and the operation would end without a word.
        const QString message = run(c.start());
        EXPECT_EQ(message, c.says);
        EXPECT_FALSE(message.contains(".cobaltwren")) << qPrintable(message);
        EXPECT_EQ(asked.size(), 0);
        ASSERT_TRUE(eventually([] { return !engine().isProcessing(); }));

        // Both items stand as they were, on the disk and in the list.
        EXPECT_EQ(TestEnvironment::readFile(m.originalPath), "m");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(n.originalPath));
        EXPECT_TRUE(current(m.id).isMounted);
        EXPECT_FALSE(current(n.id).isMounted);
        EXPECT_FALSE(current(m.id).isProcessing);
        EXPECT_FALSE(current(n.id).isProcessing);
        EXPECT_EQ(entriesOf(folder), QStringList({"m.txt", "n.txt"}));
        // The lock wrote no new container: the one the item had is left as it was.
        EXPECT_EQ(entriesOf(containers), containersBefore);
        EXPECT_EQ(TestEnvironment::readFile(m.containerPath), containerBefore);
    }
}
