// Locks refused while another program holds a file of the item open for writing: sealing then would leave that
// program writing into the object swapped away, and its saves would be lost at the next unlock.

#include "support/EngineFixture.h"
#include "support/HeldOpenFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace EngineFixture;

namespace {

const QString kPassword = QStringLiteral("Item-pass-1");
const QString kRefusal = QStringLiteral("\u201c%1\u201d is open in notes-editor. Close it, then lock again.");

// A protected item, unlocked, with its files in place.
ProtectedItem unlockedItem(const QString& path, bool folder) {
    if (folder) {
        TestEnvironment::writeFile(path + "/top.txt", "top");
        TestEnvironment::writeFile(path + "/deep/notes.txt", "first draft");
    } else {
        TestEnvironment::writeFile(path, "first draft");
    }
    const ProtectedItem item = protect(path, kPassword);
    if (const QString error = run(engine().unlockItem(item), kPassword); !error.isEmpty())
        throw std::runtime_error("unlock failed: " + error.toStdString());
    return current(item.id);
}

} // namespace

// A writer of the file, or of a file deep in the folder, refuses the lock and leaves everything as it was; its save
// lands in the plaintext; once it has closed the file the lock seals that save.
TEST(OpenFiles, LockIsRefusedWhileAProgramHoldsAFileOpenForWriting) {
    struct Case {
        const char* name;
        bool folder;
        const char* held; // relative to the item; "" = the item itself
        int flags;
    };
    const Case cases[] = {
        {"notes.txt", false, "", O_WRONLY},
        {"Projects", true, "/deep/notes.txt", O_RDWR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TestEnvironment::scratch(QStringLiteral("work")) + "/" + c.name;
        const ProtectedItem item = unlockedItem(path, c.folder);
        const QString heldPath = path + c.held;
        const QByteArray container = TestEnvironment::readFile(item.containerPath);

        HeldOpenFile editor(heldPath, c.flags);
        ASSERT_TRUE(editor.isHolding());
        const auto before = snapshot(path);
        EXPECT_EQ(run(engine().lockItem(current(item.id))), kRefusal.arg(c.name));
        EXPECT_EQ(snapshot(path), before);
        EXPECT_FALSE(OstrevelManager::isPlaceholder(path));
        EXPECT_TRUE(current(item.id).isMounted);
        EXPECT_FALSE(current(item.id).isProcessing);
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);

        // The program's save goes where the user sees it.
        ASSERT_TRUE(editor.write("saved by the editor"));
        EXPECT_EQ(TestEnvironment::readFile(heldPath), "saved by the editor");
        editor.close();

        EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        EXPECT_FALSE(current(item.id).isMounted);
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(heldPath), "saved by the editor");
    }
}

// Readers and writers of other files do not stand in the way.
TEST(OpenFiles, ReadersAndWritersOfOtherFilesDoNotBlock) {
    const QString folder = TestEnvironment::scratch(QStringLiteral("work"));
    const ProtectedItem item = unlockedItem(folder + "/notes.txt", false);
    TestEnvironment::writeFile(folder + "/other.txt", "other");

    HeldOpenFile reader(item.originalPath, O_RDONLY);
    HeldOpenFile otherWriter(folder + "/other.txt", O_RDWR);
    ASSERT_TRUE(reader.isHolding());
    ASSERT_TRUE(otherWriter.isHolding());
    EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
    EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
    EXPECT_FALSE(current(item.id).isMounted);
}

// Bulk lock names the held item with the refusal and locks the others.
TEST(OpenFiles, BulkLockReportsTheHeldItem) {
    const QString folder = TestEnvironment::scratch(QStringLiteral("work"));
    const ProtectedItem held = unlockedItem(folder + "/notes.txt", false);
    const ProtectedItem free = unlockedItem(folder + "/plan.txt", false);

    HeldOpenFile editor(held.originalPath, O_WRONLY);
    ASSERT_TRUE(editor.isHolding());
    const QString error = run(engine().bulkLockItems({current(held.id), current(free.id)}, {}));
    EXPECT_EQ(error, "Some items failed to lock:\nnotes.txt: " + kRefusal.arg("notes.txt"));
    EXPECT_TRUE(current(held.id).isMounted);
    EXPECT_EQ(TestEnvironment::readFile(held.originalPath), "first draft");
    EXPECT_FALSE(current(free.id).isMounted);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(free.originalPath));
}
