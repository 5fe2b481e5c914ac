// Folder items that hold a mount, or are one: what lies on a mount is not the item's, so every operation that would
// seal, copy or remove it refuses before anything is written. And a folder item on a mount of its own leaves that
// mount free the moment its lock has reported success.

#include "engine/OstrevelManager.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/ItemTree.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/MountNamespace.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

constexpr const char* kFolderVariable = "COBALTWREN_MOUNT_FOLDER";

bool bindMount(const QString& source, const QString& target) {
    return ::mount(native(source).constData(), native(target).constData(), nullptr, MS_BIND, nullptr) == 0;
}

QString refusalOf(const QString& verb, const QString& done, const QString& item, const QString& mount) {
    const QString where = ", where a drive, a network share or a bind mount is mounted";
    return QString("Cobaltwren will not %1 %2: %3. Nothing was %4.")
        .arg(verb, VisiblePath::quoted(item),
             item == mount ? "it is a mount point" + where
                           : "it holds a mount point (" + VisiblePath::shown(mount) + ")" + where,
             done);
}

// Every entry below `folder` whose name starts with `prefix`, at any depth.
QStringList namedLike(const QString& folder, const QString& prefix) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(prefix))
            found << path;
    }
    return found;
}

// Runs the child body `body` as root in a private mount namespace; skips where that cannot be had.
void runInMountNamespace(const QString& body, const QString& folder) {
    MountNamespace::expectChildPasses(body, {{kFolderVariable, folder}}, 180000, "mounting inside an item needs root",
                                      {"mount refused"});
}

} // namespace

// A bind mount inside a folder item, or the item itself a mount point: protect, lock, remove protection and duplicate
// refuse with the shredder's sentence before anything is written. The files that really live on the mount stay
// byte-identical and nothing is left beside the item.
TEST(MountedItems, EveryOperationRefusesAFolderThatHoldsOrIsAMount) {
    const QString folder = TestEnvironment::scratch("mounted");
    TestEnvironment::writeFile(folder + "/outside/a.txt", "outside a");
    TestEnvironment::writeFile(folder + "/outside/deep/b.txt", "outside b");
    TestEnvironment::writeFile(folder + "/Projects/plan.txt", "plan");
    QDir().mkpath(folder + "/Projects/share");
    QDir().mkpath(folder + "/Mounted");
    TestEnvironment::writeFile(folder + "/Work/notes.txt", "notes");
    QDir().mkpath(folder + "/Work/share");
    const auto outside = snapshot(folder + "/outside");

    runInMountNamespace("MountedItemsChild.EveryOperationRefusesAFolderThatHoldsOrIsAMount", folder);

    EXPECT_EQ(snapshot(folder + "/outside"), outside);
    EXPECT_EQ(namedLike(folder, ".cobaltwren-"), QStringList());
}

// Runs only as the child of MountedItems.EveryOperationRefusesAFolderThatHoldsOrIsAMount.
CHILD_TEST(MountedItemsChild, EveryOperationRefusesAFolderThatHoldsOrIsAMount) {
    const QString folder = qEnvironmentVariable(kFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    const QString outside = folder + "/outside";
    const QString projects = folder + "/Projects";
    const QString work = folder + "/Work";

    // Protected and unlocked while nothing is mounted in it.
    const ProtectedItem item = protect(work, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    const QByteArray container = TestEnvironment::readFile(item.containerPath);

    if (!bindMount(outside, projects + "/share") || !bindMount(outside, folder + "/Mounted") ||
        !bindMount(outside, work + "/share"))
        FAIL() << "mount refused: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] {
        for (const QString& mount : {projects + "/share", folder + "/Mounted", work + "/share"})
            ::umount(native(mount).constData());
    });
    const auto before = snapshot(folder);

    struct Case {
        const char* what;
        std::function<QString()> operation;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"protect a folder holding a mount", [&] { return run(engine().protectItem(projects, kPassword, false)); },
         refusalOf("protect", "protected", projects, projects + "/share")},
        {"protect a folder that is a mount point",
         [&] { return run(engine().protectItem(folder + "/Mounted", kPassword, false)); },
         refusalOf("protect", "protected", folder + "/Mounted", folder + "/Mounted")},
        {"lock", [&] { return run(engine().lockItem(current(item.id))); },
         refusalOf("lock", "locked", work, work + "/share")},
        {"remove protection", [&] { return run(engine().removeProtection(current(item.id)), kPassword); },
         refusalOf("remove the protection of", "changed", work, work + "/share")},
        {"duplicate", [&] { return run(engine().duplicateAsEncryptedCopy(current(item.id), {}), kPassword); },
         refusalOf("duplicate", "duplicated", work, work + "/share")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.operation(), c.expected);
        EXPECT_EQ(snapshot(folder), before);
        EXPECT_FALSE(entryAt(projects));
        EXPECT_FALSE(entryAt(folder + "/Mounted"));
        EXPECT_TRUE(current(item.id).isMounted);
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
    }

    // Once the mount is gone the item locks as ever.
    ASSERT_EQ(::umount(native(work + "/share").constData()), 0);
    EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(work));
    ASSERT_EQ(run(engine().removeProtection(current(item.id)), kPassword), "");
}

// A folder item on a file system of its own (a tmpfs, as a stick would be): once its lock has reported success,
// nothing of the app holds that file system any more, and it can be unmounted at once.
TEST(MountedItems, AFileSystemCanBeUnmountedRightAfterALockOnIt) {
    const QString folder = TestEnvironment::scratch("stick");
    runInMountNamespace("MountedItemsChild.AFileSystemCanBeUnmountedRightAfterALockOnIt", folder);
}

// Runs only as the child of MountedItems.AFileSystemCanBeUnmountedRightAfterALockOnIt.
CHILD_TEST(MountedItemsChild, AFileSystemCanBeUnmountedRightAfterALockOnIt) {
    const QString folder = qEnvironmentVariable(kFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    const QString stick = folder + "/stick";
    QDir().mkpath(stick);
    if (::mount("cobaltwren-test", native(stick).constData(), "tmpfs", 0, "size=64m") != 0)
        FAIL() << "mount refused: " << std::strerror(errno);
    auto unmounted = false;
    const auto unmount = qScopeGuard([&] {
        if (!unmounted)
            ::umount2(native(stick).constData(), MNT_DETACH);
    });
    const QString path = stick + "/Photos";
    for (int i = 0; i < 2000; ++i)
        TestEnvironment::writeFile(path + QString("/d%1/photo-%2.jpg").arg(i % 20).arg(i), QByteArray(100, 'p'));
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");

    ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    const QByteArray placeholder = TestEnvironment::readFile(path);
    // Not a lazy detach: a busy file system refuses (EBUSY).
    EXPECT_EQ(::umount(native(stick).constData()), 0) << std::strerror(errno);
    unmounted = true;
    EXPECT_FALSE(QFileInfo::exists(path));
}
