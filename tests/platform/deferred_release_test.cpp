#include "platform/base/DescriptorBudget.h"
#include "platform/fs/DeferredRelease.h"
#include "platform/fs/FolderTrees.h"
#include "platform/fs/OpenFileHolders.h"
#include "support/FileLimit.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's descriptors now: how many, and how many name a file whose names are gone.
struct Descriptors {
    int open = 0;
    int ofRemovedFiles = 0;
};

Descriptors descriptors() {
    Descriptors found;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        ++found.open;
        char target[4096];
        const ssize_t length = ::readlink(native("/proc/self/fd/" + name).constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length).endsWith(" (deleted)"))
            ++found.ofRemovedFiles;
    }
    return found;
}

// Whether the process holds the removed file that was at `path`.
bool holdsRemoved(const QString& path) {
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        char target[4096];
        const ssize_t length = ::readlink(native("/proc/self/fd/" + name).constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length) == native(path) + " (deleted)")
            return true;
    }
    return false;
}

// A folder of `files` files with data, in folders of 50, with an empty file, a link and a read-only folder.
void makeTree(const QString& root, int files) {
    for (int i = 0; i < files; ++i)
        TestEnvironment::writeFile(root + QStringLiteral("/d%1/f%2").arg(i / 50).arg(i), QByteArray(4096, 'x'));
    TestEnvironment::writeFile(root + "/empty", {});
    ASSERT_EQ(::symlink("/etc/passwd", native(root + "/link")), 0);
    TestEnvironment::writeFile(root + "/locked/inside", "data");
    ASSERT_EQ(::chmod(native(root + "/locked"), 0500), 0);
}

} // namespace

// The names go before the removal returns; the descriptors held for the freeing all close afterwards.
TEST(DeferredRelease, NamesGoAtOnceAndEveryHeldFileIsLetGoLater) {
    const QString root = TestEnvironment::scratch("release");
    DeferredRelease::waitUntilReleased();
    const Descriptors before = descriptors();
    struct Case {
        const char* what;
        int files;
    };
    for (const Case& c : {Case{"a folder of files", 300}, Case{"a folder with one file", 1}}) {
        SCOPED_TRACE(c.what);
        const QString tree = root + "/tree";
        makeTree(tree, c.files);
        TestEnvironment::writeFile(root + "/single", QByteArray(1 << 20, 'y'));

        ASSERT_TRUE(FolderTrees::removeTree(tree));
        ASSERT_TRUE(FolderTrees::removeTree(root + "/single"));
        EXPECT_FALSE(QFileInfo::exists(tree));
        EXPECT_FALSE(QFileInfo::exists(root + "/single"));

        DeferredRelease::waitUntilReleased();
        EXPECT_EQ(DeferredRelease::pending(), 0);
        const Descriptors after = descriptors();
        EXPECT_EQ(after.open, before.open);
        EXPECT_EQ(after.ofRemovedFiles, 0);
    }
}

// However low the limit, the removal finishes and the process keeps descriptors for its other work.
TEST(DeferredRelease, HeldFilesStayWithinTheOpenFileLimit) {
    const QString root = TestEnvironment::scratch("release-limit");
    DeferredRelease::waitUntilReleased();
    const int open = descriptors().open;
    for (const int room : {0, 40, 2000}) {
        SCOPED_TRACE(room);
        const QString tree = root + QStringLiteral("/tree%1").arg(room);
        makeTree(tree, 400);
        FileLimit limit;
        const auto restoreBudget = qScopeGuard([&limit] {
            limit.restore();
            DeferredRelease::updateBudget();
        });
        ASSERT_TRUE(FileLimit::setSoft(rlim_t(open + 1024 + room)));
        DeferredRelease::updateBudget();
        EXPECT_LE(DeferredRelease::budget(), room + 1);

        ASSERT_TRUE(FolderTrees::removeTree(tree));
        EXPECT_FALSE(QFileInfo::exists(tree));
        EXPECT_LE(DeferredRelease::pending(), DeferredRelease::budget());
        // The reserve is untouched: the process can still open files.
        std::vector<int> opened;
        for (int i = 0; i < 900; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            opened.push_back(fd);
        }
        EXPECT_EQ(opened.size(), 900u);
        for (const int fd : opened)
            ::close(fd);
        DeferredRelease::waitUntilReleased();
    }
    EXPECT_EQ(descriptors().ofRemovedFiles, 0);
}

// An unlink that fails says why and holds nothing; a folder that is not empty stays.
TEST(DeferredRelease, AFailedUnlinkReportsItsErrorAndHoldsNothing) {
    const QString root = TestEnvironment::scratch("release-fail");
    TestEnvironment::writeFile(root + "/full/file", "data");
    const int folder = ::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    DeferredRelease::updateBudget();
    DeferredRelease::waitUntilReleased();
    const int open = descriptors().open;

    errno = 0;
    EXPECT_EQ(DeferredRelease::unlinkAt(folder, "missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(DeferredRelease::unlinkAt(folder, "full", AT_REMOVEDIR), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_TRUE(QFileInfo::exists(root + "/full/file"));
    EXPECT_EQ(DeferredRelease::pending(), 0);
    EXPECT_EQ(descriptors().open, open);
    ::close(folder);
}

// While an operation postpones the release, a few removed files stay held until it ends (or until someone waits for
// the release); a tree of many files is released as it goes all the same, and the few handed over before it (the old
// container of a lock, before the removal of the tree it sealed) still wait.
TEST(DeferredRelease, APostponementHoldsAFewFilesUntilItEnds) {
    const QString root = TestEnvironment::scratch("postponed");
    DeferredRelease::waitUntilReleased();
    const int before = descriptors().ofRemovedFiles;
    {
        DeferredRelease::Postponement postponed;
        for (const char* name : {"old", "plaintext"}) {
            TestEnvironment::writeFile(root + "/" + name, QByteArray(1 << 20, 'z'));
            ASSERT_TRUE(FolderTrees::removeTree(root + "/" + name));
            EXPECT_FALSE(QFileInfo::exists(root + "/" + name));
        }
        QTest::qWait(100);
        EXPECT_EQ(DeferredRelease::pending(), 2);
        EXPECT_EQ(descriptors().ofRemovedFiles, before + 2);

        // Of a tree, no more than a few dozen wait: the rest is released as the removal goes.
        makeTree(root + "/tree", 300);
        ASSERT_TRUE(FolderTrees::removeTree(root + "/tree"));
        EXPECT_TRUE(QTest::qWaitFor([] { return DeferredRelease::pending() <= 64; }, 10000))
            << DeferredRelease::pending() << " held";
        for (const char* name : {"old", "plaintext"})
            EXPECT_TRUE(holdsRemoved(root + "/" + name)) << name;
    }
    // Its end lets them go.
    EXPECT_TRUE(QTest::qWaitFor([] { return DeferredRelease::pending() == 0; }, 10000))
        << DeferredRelease::pending() << " still held";
    {
        DeferredRelease::Postponement postponed;
        TestEnvironment::writeFile(root + "/waited", QByteArray(1 << 20, 'w'));
        ASSERT_TRUE(FolderTrees::removeTree(root + "/waited"));
        DeferredRelease::waitUntilReleased();
        EXPECT_EQ(DeferredRelease::pending(), 0);
    }
    {
        DeferredRelease::Postponement postponed;
        TestEnvironment::writeFile(root + "/last", QByteArray(1 << 20, 'l'));
        ASSERT_TRUE(FolderTrees::removeTree(root + "/last"));
    }
    DeferredRelease::waitUntilReleased();
    EXPECT_EQ(DeferredRelease::pending(), 0);
    EXPECT_EQ(descriptors().ofRemovedFiles, before);
}

// Leases and files held for their freeing share one budget, half each: what one holds does not shrink the other's
// share.
TEST(DeferredRelease, HeldFilesAndLeasesDoNotShrinkEachOthersShare) {
    const QString root = TestEnvironment::scratch("shared-budget");
    DeferredRelease::waitUntilReleased();
    // A limit low enough that neither share reaches its own bound.
    FileLimit limit;
    const auto restoreBudget = qScopeGuard([&limit] {
        limit.restore();
        DeferredRelease::updateBudget();
    });
    ASSERT_TRUE(FileLimit::setSoft(rlim_t(descriptors().open + 2048 + 2000)));
    DeferredRelease::updateBudget();
    const long releases = DeferredRelease::budget();
    const long leases = DescriptorBudget::share(0);
    ASSERT_GT(leases, 40);
    {
        DeferredRelease::Postponement postponed;
        for (int i = 0; i < 40; ++i) {
            TestEnvironment::writeFile(root + QStringLiteral("/f%1").arg(i), "data");
            ASSERT_TRUE(FolderTrees::removeTree(root + QStringLiteral("/f%1").arg(i)));
        }
        ASSERT_EQ(DeferredRelease::pending(), 40);
        EXPECT_NEAR(DescriptorBudget::share(DeferredRelease::pending()), leases, 2);
    }
    DeferredRelease::waitUntilReleased();
    for (int i = 0; i < 40; ++i)
        TestEnvironment::writeFile(root + QStringLiteral("/tree/f%1").arg(i), "data");
    {
        const OpenFileHolders::WriteGuard guard(root + "/tree", "tree");
        EXPECT_EQ(DescriptorBudget::leases(), 40);
        DeferredRelease::updateBudget();
        EXPECT_NEAR(DeferredRelease::budget(), releases, 2);
    }
    EXPECT_EQ(DescriptorBudget::leases(), 0);
}
