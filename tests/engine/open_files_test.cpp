// Locks refused while another program holds a file of the item open for writing: sealing then would leave that
// program writing into the object swapped away, and its saves would be lost at the next unlock.

#include "platform/base/FaultPoints.h"
#include "platform/store/PlatformPaths.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/FileLimit.h"
#include "support/HeldOpenFile.h"
#include "support/TestPasswords.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

const QString kRefusal = QStringLiteral("\u201c%1\u201d is open in notes-editor. Close it, then lock again.");
// Of a folder, the file that is open is named, from the folder on.
const QString kRefusalInside =
    QStringLiteral("\u201c%1\u201d in \u201c%2\u201d is open in %3. Close it, then %4 again.");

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
        EXPECT_EQ(run(engine().lockItem(current(item.id))),
                  c.folder ? kRefusalInside.arg(QString(c.held).mid(1), c.name, "notes-editor", "lock")
                           : kRefusal.arg(c.name));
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
    EXPECT_EQ(error, "Some items failed to lock:\n\u2068notes.txt\u2069: " + kRefusal.arg("notes.txt"));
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

// The object swapped away from the item's path, waiting in its folder for its removal.
QString swappedOut(const QString& folder) {
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.fileName().startsWith(".cobaltwren-replaced-"))
            return entry.filePath();
    }
    return {};
}

// Runs `callback` at the first rename after the lock swapped the item out (the one that marks what was swapped out as
// sealed, or a save of the list just before it), whatever number of saves came before it.
void atFirstRenameAfterTheSwap(const QString& folder, const std::function<void()>& callback) {
    FaultPoints::armCallback("durable.rename", 1, [folder, callback] {
        if (swappedOut(folder).isEmpty())
            atFirstRenameAfterTheSwap(folder, callback);
        else
            callback();
    });
}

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
            EXPECT_EQ(run(engine().lockItem(current(item.id))),
                      kRefusalInside.arg("deep/notes.txt", c.name, c.program, "lock"));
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
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("\u201cProjects\u201d is open in ")) ||
        error ==
            "\"\u2068Projects\u2069\" changed while it was being locked, so Cobaltwren left it as it is. Try again.")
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
    atFirstRenameAfterTheSwap(folder, [&] {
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

namespace {

// The leases /proc/locks lists: the inode of each, with whether it is being broken (a program's open waits on it).
struct Lease {
    ino_t inode = 0;
    pid_t owner = 0;
    bool breaking = false;
};

QList<Lease> leases() {
    QList<Lease> found;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return found;
    // "1: LEASE  ACTIVE    READ  4242 fd:01:1234 0 EOF"
    static const QRegularExpression device(QStringLiteral("^[0-9a-f]+:[0-9a-f]+:([0-9]+)$"));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (fields.size() < 6 || fields[1] != QStringLiteral("LEASE"))
            continue;
        for (qsizetype i = 3; i < fields.size(); ++i) {
            if (const auto match = device.match(fields[i]); match.hasMatch()) {
                found.append({ino_t(match.captured(1).toULongLong()), pid_t(fields[i - 1].toInt()),
                              fields[2] == QStringLiteral("BREAKING")});
                break;
            }
        }
    }
    return found;
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// A program that opens a file of the item for writing right at the removal of what was swapped out (a shell whose
// working folder is inside, once the placeholder appears) and writes after the lock has returned: the lock held its
// lease on that file to the removal, so the file is kept beside the item and named, and the save lands there.
TEST(OpenFiles, AWriterThatComesAtTheRemovalKeepsItsFileBeside) {
    const QString folder = TestEnvironment::scratch(QStringLiteral("at-removal"));
    const QString path = folder + "/Projects";
    const ProtectedItem item = unlockedItem(path, true);
    std::unique_ptr<HeldOpenFile> writer;
    // The rename that marks what was swapped out as sealed, just before its removal (after the container's and the
    // placeholder's).
    atFirstRenameAfterTheSwap(folder, [&] {
        const QString file = swappedOut(folder) + "/deep/notes.txt";
        const ino_t inode = inodeOf(file);
        ASSERT_NE(inode, ino_t(0));
        HeldOpenFile::Options options;
        options.waitForOpen = false;
        writer = std::make_unique<HeldOpenFile>(file, O_WRONLY, "notes-editor", options);
        // Its open waits on the lease still held, or, without one, is done at once.
        ASSERT_TRUE(eventually([&] {
            const QList<Lease> held = leases();
            return writer->isOpen() || std::any_of(held.begin(), held.end(), [&](const Lease& lease) {
                       return lease.inode == inode && lease.breaking;
                   });
        }));
    });
    QSignalSpy told(&engine(), &OstrevelManager::restoredBeside);
    EXPECT_EQ(run(engine().lockItem(current(item.id))), "");
    FaultPoints::disarmAll();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->isOpen(-1));
    ASSERT_TRUE(writer->write("saved after the lock"));
    writer->close();

    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_FALSE(current(item.id).isMounted);
    EXPECT_EQ(TestEnvironment::readFile(folder + "/Projects 2/deep/notes.txt"), "saved after the lock");
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().at(1).toString().contains(QStringLiteral("\u201cProjects 2\u201d")));
    EXPECT_EQ(swappedOut(folder), QString());
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(path + "/deep/notes.txt"), "first draft");
}

// A folder of more files than leases may be held at once: a program that opens one of those without a lease before
// the swap and writes after the lock has returned keeps that file beside the item, leased again at its removal.
TEST(OpenFiles, AWriterOfAFileBeyondTheLeaseBudgetKeepsItBeside) {
    const QString folder = TestEnvironment::scratch(QStringLiteral("beyond-budget"));
    const QString path = folder + "/Many";
    constexpr int files = 300;
    for (int i = 0; i < files; ++i)
        TestEnvironment::writeFile(path + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                                   QByteArray("draft ") + QByteArray::number(i));
    const ProtectedItem protectedItem = protect(path, kPassword);
    ASSERT_EQ(run(engine().unlockItem(protectedItem), kPassword), "");

    // Room for about 100 leases: the limit leaves 2,048 descriptors to the rest of the process and shares what is left.
    FileLimit limit;
    const auto open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    ASSERT_TRUE(FileLimit::setSoft(rlim_t(open + 2048 + 200)));
    std::unique_ptr<HeldOpenFile> writer;
    QString written;
    // The swap, once every check before it has passed.
    FaultPoints::armCallback("durable.exchange", 1, [&] {
        QSet<ino_t> leased;
        for (const Lease& lease : leases()) {
            if (lease.owner == ::getpid())
                leased.insert(lease.inode);
        }
        ASSERT_GT(leased.size(), 0);
        ASSERT_LT(leased.size(), files);
        for (const QFileInfo& file : QDir(path).entryInfoList(QDir::Files)) {
            if (!leased.contains(inodeOf(file.filePath()))) {
                written = file.fileName();
                writer = std::make_unique<HeldOpenFile>(file.filePath(), O_WRONLY);
                ASSERT_TRUE(writer->isHolding());
                return;
            }
        }
    });
    QSignalSpy told(&engine(), &OstrevelManager::restoredBeside);
    EXPECT_EQ(run(engine().lockItem(current(protectedItem.id))), "");
    FaultPoints::disarmAll();
    limit.restore();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("saved after the lock"));
    writer->close();

    EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
    EXPECT_EQ(QDir(folder + "/Many 2").entryList(QDir::Files), QStringList{written});
    EXPECT_EQ(TestEnvironment::readFile(folder + "/Many 2/" + written), "saved after the lock");
    ASSERT_EQ(told.size(), 1);
    ASSERT_EQ(run(engine().unlockItem(current(protectedItem.id)), kPassword), "");
    EXPECT_EQ(QDir(path).entryList(QDir::Files).size(), files);
    EXPECT_EQ(TestEnvironment::readFile(path + "/" + written),
              QByteArray("draft ") + QByteArray::number(written.mid(1, 3).toInt()));
}

// Protect follows the lock's rule: a program holding a file of the item open for writing refuses it and everything
// stays as it was; its save lands in the plaintext, and once it has closed the file the protect seals that save.
TEST(OpenFiles, ProtectIsRefusedWhileAProgramHoldsAFileOpenForWriting) {
    struct Case {
        const char* name;
        bool folder;
        const char* held; // relative to the item; "" = the item itself
    };
    const Case cases[] = {{"notes.txt", false, ""}, {"Projects", true, "/deep/notes.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TestEnvironment::scratch(QStringLiteral("protect-held")) + "/" + c.name;
        if (c.folder) {
            TestEnvironment::writeFile(path + "/top.txt", "top");
            TestEnvironment::writeFile(path + "/deep/notes.txt", "first draft");
        } else {
            TestEnvironment::writeFile(path, "first draft");
        }
        const QString heldPath = path + c.held;
        HeldOpenFile editor(heldPath, O_WRONLY);
        ASSERT_TRUE(editor.isHolding());
        const auto before = snapshot(path);
        const auto containers = [] {
            return QDir(PlatformPaths::documentsDirectory()).entryList(QDir::Files | QDir::Hidden);
        };
        const QStringList containersBefore = containers();
        EXPECT_EQ(
            run(engine().protectItem(path, kPassword, false)),
            c.folder
                ? kRefusalInside.arg(QString(c.held).mid(1), c.name, "notes-editor", "protect")
                : QStringLiteral("\u201c%1\u201d is open in notes-editor. Close it, then protect again.").arg(c.name));
        EXPECT_EQ(snapshot(path), before);
        EXPECT_FALSE(entryAt(path));
        EXPECT_EQ(containers(), containersBefore);

        ASSERT_TRUE(editor.write("saved by the editor"));
        editor.close();
        const ProtectedItem item = protect(path, kPassword);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(path));
        ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(heldPath), "saved by the editor");
    }
}

namespace {

const char* const kForeignFolder = "COBALTWREN_TEST_FOREIGN_FOLDER";
constexpr uid_t kOtherUser = 65534;
const QString kUnknowable =
    QStringLiteral("\u201c%1\u201d is a file of another user; Cobaltwren cannot tell whether a program is writing it");

} // namespace

// A file of another user, held open for writing by that user's program. Root may lease any file and read every
// process: it names the program. A process that may do neither (here root without CAP_LEASE and CAP_SYS_PTRACE, as a
// user is) cannot know the file's writers: lock and protect refuse, naming the file, and nothing changes.
TEST(OpenFiles, AFileOfAnotherUserWhoseWritersCannotBeKnownRefusesLockAndProtect) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user (uid 65534)";
    const QString dropped = QStringLiteral("-lease,-sys_ptrace");
    const QStringList wrapper{QStringLiteral("setpriv"), QStringLiteral("--inh-caps"), dropped,
                              QStringLiteral("--bounding-set"), dropped};
    if (QProcess::execute(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "needs setpriv to drop CAP_LEASE and CAP_SYS_PTRACE: not permitted here";
    const QString folder = TestEnvironment::scratch(QStringLiteral("foreign"));
    const ProtectedItem item = unlockedItem(folder + "/Projects", true);
    TestEnvironment::writeFile(folder + "/Logs/service.log", "started\n");
    const QString held = folder + "/Projects/deep/notes.txt";
    for (const QString& file : {held, folder + "/Logs/service.log"})
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kOtherUser, kOtherUser), 0);

    HeldOpenFile::Options asOther;
    asOther.user = kOtherUser;
    HeldOpenFile service(held, O_WRONLY, "notes-service", asOther);
    ASSERT_TRUE(service.isHolding());
    EXPECT_EQ(run(engine().lockItem(current(item.id))),
              kRefusalInside.arg("deep/notes.txt", "Projects", "notes-service", "lock"));

    const auto child = ChildProcess::run("OpenFilesChild.AFileOfAnotherUserRefusesLockAndProtect",
                                         {{kForeignFolder, folder}}, 120000, wrapper);
    ChildProcess::expectPassed(child);

    // The program's save lands where the user sees it; once it has closed the file, root locks the item.
    ASSERT_TRUE(service.write("saved by the service"));
    service.close();
    EXPECT_EQ(TestEnvironment::readFile(held), "saved by the service");
    ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(held), "saved by the service");
}

// Runs only as the child of OpenFiles.AFileOfAnotherUserWhoseWritersCannotBeKnownRefusesLockAndProtect.
CHILD_TEST(OpenFilesChild, AFileOfAnotherUserRefusesLockAndProtect) {
    const QString folder = qEnvironmentVariable(kForeignFolder);
    ASSERT_FALSE(folder.isEmpty());
    const auto item = entryAt(folder + "/Projects");
    ASSERT_TRUE(item && item->isMounted);
    const auto before = snapshot(folder + "/Projects");
    EXPECT_EQ(run(engine().lockItem(*item)), kUnknowable.arg("Projects/deep/notes.txt"));
    EXPECT_EQ(snapshot(folder + "/Projects"), before);
    EXPECT_TRUE(current(item->id).isMounted);
    EXPECT_FALSE(current(item->id).isProcessing);

    EXPECT_EQ(run(engine().protectItem(folder + "/Logs", kPassword, false)), kUnknowable.arg("Logs/service.log"));
    EXPECT_FALSE(entryAt(folder + "/Logs"));
    EXPECT_EQ(TestEnvironment::readFile(folder + "/Logs/service.log"), "started\n");
}
