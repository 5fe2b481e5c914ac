/*
 * Runs FolderTrees against real files, links and modes in scratch folders, because its rules
 * depend on what the file system itself reports. The tree check hands back the single top folder
 * or throws, and refusalOf turns that into text to compare. The staging folder is tested through
 * its lifetime: created private, moved to a new owner, then removed with its contents at scope
 * end. The flush is observed through fault points, which count its calls and can make one fail.
 */
#include "platform/base/FaultPoints.h"
#include "platform/fs/FolderTrees.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only ArchiveToolError counts as a refusal; another exception type escapes and fails the test.
// "accepted" means that nothing was thrown.
QString refusalOf(const QString& directory) {
    try {
        FolderTrees::checkExtractedTree(directory);
    } catch (const ArchiveToolError& error) {
        return error.message();
    }
    return "accepted";
}

} // namespace

TEST(FolderTrees, TreeCheckWantsOneRealFolderWithNoLinkOutside) {
    const QString root = TestEnvironment::scratch("check");
    const QString outside = TestEnvironment::scratch("check-outside");
    TestEnvironment::writeFile(outside + "/passwd", "outside");

    const QString good = root + "/good";
    TestEnvironment::writeFile(good + "/Photos/a.txt", "a");
    // Hard links among the folder's own files, and symbolic links anywhere, are the user's data.
    ASSERT_EQ(::link(native(good + "/Photos/a.txt"), native(good + "/Photos/a-again.txt")), 0);
    ASSERT_EQ(::symlink(native(outside + "/passwd"), native(good + "/Photos/link")), 0);
    EXPECT_EQ(FolderTrees::checkExtractedTree(good), good + "/Photos");

    const QString shared = root + "/shared";
    TestEnvironment::writeFile(shared + "/Photos/deep/ok.txt", "ok");
    // The file has two names, as a.txt has above, but here one of them lies outside the tree, so a
    // link count of 2 alone does not decide the case.
    ASSERT_EQ(::link(native(outside + "/passwd"), native(shared + "/Photos/deep/h")), 0);
    EXPECT_EQ(refusalOf(shared), "a file in the archive is linked to a file outside the folder");

    const QString two = root + "/two";
    TestEnvironment::writeFile(two + "/A/a", "a");
    // The dot name matters: a listing that skips hidden entries would see only A and accept the
    // tree.
    TestEnvironment::writeFile(two + "/.B/b", "b");
    EXPECT_EQ(refusalOf(two), "the archive does not hold exactly one folder");

    const QString empty = root + "/empty";
    QDir().mkpath(empty);
    EXPECT_EQ(refusalOf(empty), "the archive does not hold exactly one folder");

    const QString link = root + "/link";
    QDir().mkpath(link);
    // The sole entry leads to a directory but is itself a link, so it does not count as the one
    // folder.
    ASSERT_EQ(::symlink(native(outside), native(link + "/Photos")), 0);
    EXPECT_EQ(refusalOf(link), "the archive does not hold exactly one folder");
}

TEST(FolderTrees, StagingFolderIsPrivateAndGoesWithEverythingInIt) {
    const QString parent = TestEnvironment::scratch("stage");
    const QString outside = TestEnvironment::scratch("stage-outside");
    TestEnvironment::writeFile(outside + "/keep/file", "keep");
    // With no umask, the 0700 checked below must come from StagingFolder itself and not from the
    // environment's mask.
    const mode_t oldMask = ::umask(0);
    QString path;
    {
        FolderTrees::StagingFolder staging(parent);
        path = staging.path();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(FolderTrees::StagingFolder::namePrefix()));
        struct stat st {};
        ASSERT_EQ(::lstat(native(path), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        // Links are removed, never followed; folders without permissions are opened up to be emptied.
        TestEnvironment::writeFile(path + "/Locked/inner/x", "x");
        ASSERT_EQ(::symlink(native(outside + "/keep"), native(path + "/Locked/to-outside")), 0);
        ASSERT_EQ(::chmod(native(path + "/Locked/inner"), 0), 0);
        // This comes last because 0500 takes away the write permission needed to add entries to
        // Locked.
        ASSERT_EQ(::chmod(native(path + "/Locked"), 0500), 0);

        // Both objects end at the closing brace; the emptied path shows that only the new owner
        // still has a folder to remove.
        FolderTrees::StagingFolder moved = std::move(staging);
        EXPECT_EQ(moved.path(), path);
        EXPECT_TRUE(staging.path().isEmpty());
    }
    ::umask(oldMask);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(TestEnvironment::readFile(outside + "/keep/file"), "keep");
}

// A restored tree is flushed by one syncfs() of its file system, whatever it holds: links are not followed, a FIFO
// is not opened (which would block), modes stay as they are; a failure of the flush fails it.
TEST(FolderTrees, SyncTreeFlushesTheFileSystemOnceAndFollowsNoLink) {
    const QString root = TestEnvironment::scratch("flush/Photos");
    const QString outside = TestEnvironment::scratch("flush-outside");
    TestEnvironment::writeFile(outside + "/x", "x");
    TestEnvironment::writeFile(root + "/a.jpg", QByteArray(100000, 'a'));
    TestEnvironment::writeFile(root + "/deep/c.txt", "c");
    ASSERT_EQ(::symlink(native(outside), native(root + "/deep/to-outside")), 0);
    ASSERT_EQ(::mkfifo(native(root + "/deep/fifo"), 0600), 0);
    ASSERT_EQ(::chmod(native(root + "/deep/c.txt"), 0), 0);

    // Armed with 0, the point counts hits without failing; two regular files still give one hit.
    FaultPoints::arm("archive.fsync", 0);
    FolderTrees::syncTree(root);
    EXPECT_EQ(FaultPoints::hits("archive.fsync"), 1);
    EXPECT_EQ(FaultPoints::hits("*"), 1);
    FaultPoints::disarmAll();

    struct stat st {};
    ASSERT_EQ(::lstat(native(root + "/deep/c.txt"), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);

    FaultPoints::arm("archive.fsync", 1);
    EXPECT_THROW(FolderTrees::syncTree(root), PlatformError);
    // Shows that the exception came from the injected failure.
    EXPECT_TRUE(FaultPoints::fired());
    FaultPoints::disarmAll();
}
