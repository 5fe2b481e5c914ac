// Other programs holding a file open for writing, found through /proc by device and inode.

#include "platform/fs/DeferredRelease.h"
#include "platform/fs/FolderTrees.h"
#include "platform/fs/ItemTree.h"
#include "platform/fs/OpenFileHolders.h"
#include "support/ChildProcess.h"
#include "support/HeldOpenFile.h"
#include "support/OverlayMount.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

QString makeTree() {
    const QString folder = TestEnvironment::scratch(QStringLiteral("Projects"));
    TestEnvironment::writeFile(folder + "/top.txt", "top");
    TestEnvironment::writeFile(folder + "/deep/er/nested.txt", "nested");
    QDir().mkpath(folder + "/empty");
    return folder;
}

} // namespace

// A removed file that has another name lets its lease go at once, whether the lease was the guard's or taken at the
// removal: its close may wait (here for the postponement), and a writer of the other name must not wait for it.
TEST(OpenFileHolders, ALeasedRemovalLetsAFileWithAnotherNameBeWritten) {
    const QString root = TestEnvironment::scratch(QStringLiteral("linked"));
    for (const bool guarded : {false, true}) {
        SCOPED_TRACE(guarded ? "the guard's lease" : "a lease taken at the removal");
        TestEnvironment::writeFile(root + "/tree/linked.txt", "draft");
        TestEnvironment::writeFile(root + "/tree/deep/only.txt", "only");
        const QByteArray other = QFile::encodeName(root + "/other.txt");
        ASSERT_EQ(::link(QFile::encodeName(root + "/tree/linked.txt").constData(), other.constData()), 0);
        std::optional<OpenFileHolders::WriteGuard> guard;
        if (guarded)
            guard.emplace(root + "/tree", QStringLiteral("tree"));
        {
            const DeferredRelease::Postponement postponed;
            OpenFileHolders::LeasedRemoval removal(guard ? &*guard : nullptr);
            const FolderTrees::Removal removed =
                FolderTrees::removeTree(root + "/tree", {}, [&](const ItemTree::Entry& entry, bool defer) {
                    return removal.remove(entry, defer);
                });
            EXPECT_TRUE(removed.removed);
            EXPECT_FALSE(QFileInfo::exists(root + "/tree"));
            // A lease still held makes a non-blocking open for writing fail with EWOULDBLOCK.
            const int writer = ::open(other.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_GE(writer, 0) << std::strerror(errno);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_EQ(TestEnvironment::readFile(root + "/other.txt"), "draft");
        ASSERT_EQ(::unlink(other.constData()), 0);
    }
}

TEST(OpenFileHolders, WritersOfTheFileOrOfAnyFileInTheTree) {
    struct Case {
        const char* what;
        const char* held;  // relative to the folder
        const char* asked; // relative to the folder; "" = the folder itself
        int flags;
        bool found;
    };
    const Case cases[] = {
        {"file open for writing", "top.txt", "top.txt", O_WRONLY, true},
        {"file open for reading and writing", "top.txt", "top.txt", O_RDWR, true},
        {"file open for appending", "top.txt", "top.txt", O_WRONLY | O_APPEND, true},
        {"file open for reading only", "top.txt", "top.txt", O_RDONLY, false},
        {"folder with a nested file open for writing", "deep/er/nested.txt", "", O_RDWR, true},
        {"folder with a nested file open for reading", "deep/er/nested.txt", "", O_RDONLY, false},
        {"sibling file open for writing", "deep/er/nested.txt", "top.txt", O_WRONLY, false},
        {"subfolder without the held file", "top.txt", "deep", O_WRONLY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = makeTree();
        HeldOpenFile holder(folder + "/" + c.held, c.flags, "held-by-test");
        ASSERT_TRUE(holder.isHolding());
        const QString asked = *c.asked ? folder + "/" + c.asked : folder;
        const auto writer = OpenFileHolders::writerOf(asked);
        ASSERT_EQ(writer.has_value(), c.found);
        if (writer) {
            EXPECT_EQ(writer->pid, holder.pid());
            EXPECT_EQ(writer->program, "held-by-test");
        }
        holder.close();
        EXPECT_FALSE(OpenFileHolders::writerOf(asked)) << "after the holder ended";
        QDir(folder).removeRecursively();
    }
}

// The same object under another name is the same file; a link in the tree to a held file outside is not.
TEST(OpenFileHolders, MatchesTheObjectNotTheName) {
    const QString folder = makeTree();
    const QString outside = TestEnvironment::scratch(QStringLiteral("outside")) + "/held.txt";
    TestEnvironment::writeFile(outside, "outside");

    HeldOpenFile renamed(folder + "/top.txt", O_WRONLY);
    ASSERT_TRUE(renamed.isHolding());
    ASSERT_TRUE(QFile::rename(folder + "/top.txt", folder + "/deep/moved.txt"));
    ASSERT_TRUE(OpenFileHolders::writerOf(folder));
    EXPECT_EQ(OpenFileHolders::writerOf(folder)->pid, renamed.pid());
    renamed.close();

    HeldOpenFile linkedOutside(outside, O_RDWR);
    ASSERT_TRUE(linkedOutside.isHolding());
    ASSERT_TRUE(QFile::link(outside, folder + "/link.txt"));
    EXPECT_FALSE(OpenFileHolders::writerOf(folder));
    EXPECT_FALSE(OpenFileHolders::writerOf(folder + "/link.txt"));

    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(folder + "/hard.txt").constData()), 0);
    EXPECT_TRUE(OpenFileHolders::writerOf(folder));
}

// Our own descriptors never count: the lock itself writes beside the item.
TEST(OpenFileHolders, OwnProcessDoesNotCount) {
    const QString path = TestEnvironment::scratch(QStringLiteral("own")) + "/notes.txt";
    TestEnvironment::writeFile(path, "notes");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(OpenFileHolders::writerOf(path));
    ::close(fd);
    EXPECT_FALSE(OpenFileHolders::writerOf(path + ".missing"));
}

TEST(OpenFileHolders, RefusalText) {
    const HeldOpenError error(QStringLiteral("notes %1.txt"), QStringLiteral("gedit"));
    EXPECT_EQ(error.message(), QStringLiteral("\u201cnotes %1.txt\u201d is open in gedit. Close it, then lock again."));
    EXPECT_EQ(error.itemName(), "notes %1.txt");
    EXPECT_EQ(error.program(), "gedit");
}

// On an overlay whose layers lie on two file systems, folders report the overlay's device and files their layer's:
// a writer of any file of a folder there is found all the same, and the folder holds no mount.
TEST(OpenFileHolders, WritersOnAnOverlayAreFound) {
    const QString folder = TestEnvironment::scratch("overlay");
    TestEnvironment::writeFile(folder + "/lower/item/deep/lower.txt", "lower");

    OverlayMount::expectChildPasses("OpenFileHoldersChild.WritersOnAnOverlayAreFound", folder);
}

// Runs only as the child of OpenFileHolders.WritersOnAnOverlayAreFound.
CHILD_TEST(OpenFileHoldersChild, WritersOnAnOverlayAreFound) {
    const OverlayMount overlay(OverlayMount::childFolder());
    ASSERT_TRUE(overlay.error().isEmpty()) << qPrintable(overlay.error());
    const QString& merged = overlay.merged();
    TestEnvironment::writeFile(merged + "/item/upper.txt", "upper");

    struct stat folderStat {};
    struct stat fileStat {};
    ASSERT_EQ(::lstat(native(merged + "/item").constData(), &folderStat), 0);
    ASSERT_EQ(::lstat(native(merged + "/item/upper.txt").constData(), &fileStat), 0);
    EXPECT_NE(folderStat.st_dev, fileStat.st_dev) << "the case this test is about";
    EXPECT_EQ(ItemTree::mountIn(merged + "/item"), std::nullopt);

    for (const char* held : {"upper.txt", "deep/lower.txt"}) {
        SCOPED_TRACE(held);
        HeldOpenFile holder(merged + "/item/" + held, O_RDWR, "held-by-test");
        ASSERT_TRUE(holder.isHolding());
        const auto writer = OpenFileHolders::writerOf(merged + "/item");
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->program, "held-by-test");
        holder.close();
        EXPECT_FALSE(OpenFileHolders::writerOf(merged + "/item"));
    }
}
