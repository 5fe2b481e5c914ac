// Locks refused while another program holds a file of the item open for writing: sealing then would leave that
// program writing into the object swapped away, and its saves would be lost at the next unlock.

#include "platform/FaultPoints.h"
#include "support/EngineFixture.h"
#include "support/HeldOpenFile.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// A writer that /proc does not show: a child process that holds the file for writing in a way of its own and keeps
// it so until the object ends.
class HiddenWriter {
public:
    enum class Way {
        notDumpable, // a descriptor, in a process that turned its dumpable flag off
        mapping,     // a shared writable mapping whose descriptor was closed
        inFlight,    // a descriptor sent over a unix socket and not received yet, closed by its sender
    };

    HiddenWriter(const QString& path, Way way) {
        const QByteArray native = QFile::encodeName(path);
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here: the parent's other threads may have held any lock at the fork.
            ::close(ready[0]);
            ::close(hold[1]);
            ::prctl(PR_SET_NAME, "notes-editor", 0, 0, 0);
            if (way == Way::notDumpable)
                ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
            const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
            bool ok = fd >= 0;
            int sockets[2] = {-1, -1};
            if (ok && way == Way::mapping) {
                ok = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) != MAP_FAILED;
                ::close(fd);
            } else if (ok && way == Way::inFlight) {
                ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0;
                char data = 'x';
                iovec part{&data, 1};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
                msghdr message{};
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                cmsghdr* header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
                ok = ok && ::sendmsg(sockets[0], &message, 0) == 1;
                ::close(fd);
            }
            const char answer = ok ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char nothing = 0;
            (void)!::read(hold[0], &nothing, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        char answer = 0;
        m_holding = m_pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }

    ~HiddenWriter() {
        ::close(m_hold);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    bool isHolding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    bool m_holding = false;
};

} // namespace

// The kernel knows of writers /proc does not show: a lock asks it (a read lease is refused while any process holds
// the file for writing) and is refused, leaving everything as it was; /proc names the program where it can.
TEST(OpenFiles, WritersThatProcDoesNotShowRefuseTheLock) {
    struct Case {
        const char* name;
        HiddenWriter::Way way;
        QString program;
    };
    // Root reads /proc of a process that is not dumpable; another user does not.
    const QString notDumpable = ::geteuid() == 0 ? "notes-editor" : "another program";
    const Case cases[] = {
        {"not-dumpable", HiddenWriter::Way::notDumpable, notDumpable},
        {"mapping", HiddenWriter::Way::mapping, "another program"},
        {"in-flight", HiddenWriter::Way::inFlight, "another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TestEnvironment::scratch(QStringLiteral("hidden")) + "/" + c.name;
        const ProtectedItem item = unlockedItem(path, true);
        const QByteArray container = TestEnvironment::readFile(item.containerPath);
        {
            HiddenWriter writer(path + "/deep/notes.txt", c.way);
            ASSERT_TRUE(writer.isHolding());
            const auto before = snapshot(path);
            EXPECT_EQ(
                run(engine().lockItem(current(item.id))),
                QStringLiteral("\u201c%1\u201d is open in %2. Close it, then lock again.").arg(c.name, c.program));
            EXPECT_EQ(snapshot(path), before);
            EXPECT_TRUE(current(item.id).isMounted);
            EXPECT_FALSE(current(item.id).isProcessing);
            EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
        }
        EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    }
}

// A program that opens a file of the item for writing while the lock seals it breaks the lease the lock holds: the
// lock stops, the plaintext stays where it is with the program's write, and the item stays unlocked.
TEST(OpenFiles, AWriterThatComesDuringTheSealStopsTheLock) {
    const QString path = TestEnvironment::scratch(QStringLiteral("late")) + "/Projects";
    const ProtectedItem item = unlockedItem(path, true);
    const QByteArray native = QFile::encodeName(path + "/deep/notes.txt");
    pid_t writer = -1;
    // The container's flush comes right after the seal, before anything is replaced.
    FaultPoints::armCallback("durable.fsync", 1, [&] {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        writer = ::fork();
        if (writer == 0) {
            (void)!::write(ready[1], "y", 1);
            // Waits here until the lock lets its lease go.
            const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ::_exit(fd >= 0 && ::write(fd, " and more", 9) == 9 ? 0 : 1);
        }
        ::close(ready[1]);
        char answer = 0;
        (void)!::read(ready[0], &answer, 1);
        ::close(ready[0]);
        // The open breaks the lease as soon as it is made.
        ::usleep(300 * 1000);
    });
    const QString error = run(engine().lockItem(current(item.id)));
    FaultPoints::disarmAll();
    ASSERT_GT(writer, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Named while it holds the file; once it has closed it, the lock says the item changed.
    EXPECT_TRUE(error.startsWith(QStringLiteral("\u201cProjects\u201d is open in ")) ||
                error == "\"Projects\" changed while it was being locked, so Cobaltwren left it as it is. Try again.")
        << error.toStdString();
    EXPECT_FALSE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(TestEnvironment::readFile(path + "/deep/notes.txt"), "first draft and more");
    EXPECT_TRUE(current(item.id).isMounted);
    EXPECT_FALSE(current(item.id).isProcessing);
}

// A file made in the item after the lock's last look and before the removal of what was swapped out (a shell whose
// working folder is inside) was never sealed: it is kept beside the item and named, while everything sealed goes.
TEST(OpenFiles, AFileMadeBeforeTheRemovalIsKeptBeside) {
    const QString folder = TestEnvironment::scratch(QStringLiteral("made-late"));
    const QString path = folder + "/Projects";
    const ProtectedItem item = unlockedItem(path, true);
    // The rename that marks what was swapped out as sealed, just before its removal (after the container's and the
    // placeholder's).
    bool made = false;
    FaultPoints::armCallback("durable.rename", 3, [&] {
        for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.fileName().startsWith(".cobaltwren-replaced-")) {
                TestEnvironment::writeFile(entry.filePath() + "/deep/made-late.txt", "made late");
                made = true;
            }
        }
    });
    QSignalSpy told(&engine(), &OstrevelManager::restoredBeside);
    EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
    FaultPoints::disarmAll();
    ASSERT_TRUE(made);
    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(current(item.id).isMounted);
    // Only the file never sealed stays, in its folder, beside the item.
    EXPECT_EQ(snapshot(folder + "/Projects 2").keys(), QStringList({"deep/", "deep/made-late.txt"}));
    EXPECT_EQ(TestEnvironment::readFile(folder + "/Projects 2/deep/made-late.txt"), "made late");
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().at(1).toString().contains(QStringLiteral("\u201cProjects 2\u201d")));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"Projects", "Projects 2"}));
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    EXPECT_EQ(snapshot(path).keys(), QStringList({"deep/", "deep/notes.txt", "top.txt"}));
    EXPECT_EQ(TestEnvironment::readFile(path + "/deep/notes.txt"), "first draft");
}
