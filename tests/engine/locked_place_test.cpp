// Where a locked item's plaintext may go. Its protect and each lock record where the placeholder stands (the folders
// above it, the placeholder itself, the item's mode); unlock, remove protection and duplicate refuse a path that no
// longer leads to those folders, put the plaintext only over that very placeholder (another file standing there, a
// decoy of the same text among them, keeps its place and the plaintext goes beside it), and give it the recorded mode.
// No plaintext goes under a folder another user could change, as sshd's StrictModes asks of the folders above a key.
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "support/EngineFixture.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

// A user other than this one and root: owning a folder needs no account of that name.
constexpr uid_t kOtherUser = 4242;

void chmodTo(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

void chownTo(const QString& path, uid_t owner) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), owner, gid_t(-1)), 0);
}

// The three acts that would put the item's plaintext somewhere, from the row's menu.
const std::vector<std::pair<const char*, std::function<QCoro::Task<>(const ProtectedItem&)>>>& acts() {
    static const std::vector<std::pair<const char*, std::function<QCoro::Task<>(const ProtectedItem&)>>> all = {
        {"unlock", [](const ProtectedItem& item) { return engine().unlockItem(current(item.id)); }},
        {"remove protection", [](const ProtectedItem& item) { return engine().removeProtection(current(item.id)); }},
        {"duplicate",
         [](const ProtectedItem& item) { return engine().duplicateAsEncryptedCopy(current(item.id), {}); }},
    };
    return all;
}

// Every act refused with `refusal`; the item locked, its container and `untouched` (a folder) as they were.
void expectEveryActRefused(const ProtectedItem& item, const QString& refusal, const QString& untouched) {
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    const QMap<QString, QByteArray> there = snapshot(untouched);
    for (const auto& [what, act] : acts()) {
        SCOPED_TRACE(what);
        openSession(kMaster);
        EXPECT_EQ(run(act(item), kPassword), refusal);
        EXPECT_TRUE(eventually([&] { return !current(item.id).isProcessing && !engine().isProcessing(); }));
        EXPECT_FALSE(current(item.id).isMounted);
        EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
        EXPECT_EQ(snapshot(untouched), there);
        EXPECT_EQ(storedPassword(item.id), kPassword);
    }
}

QString notWhereLockedText(const QString& name, const QString& folder) {
    return QStringLiteral("Cobaltwren will not put the plain content of \u201c%1\u201d at its path: the folder "
                          "\u201c%2\u201d on that path is not the one it was locked in (it was replaced or moved "
                          "since), so the content could go somewhere else. Put that folder back where it was, then "
                          "try again.")
        .arg(name, PlatformPaths::fromHome(folder));
}

QString othersCanChangeText(const QString& name, const QString& folder, bool otherOwner) {
    return QStringLiteral("Cobaltwren will not put the plain content of \u201c%1\u201d under \u201c%2\u201d: %3, so "
                          "another user could read it or put something else in its place. Move the item to a folder "
                          "only you can change, or have that folder made writable only by you, then try again.")
        .arg(name, PlatformPaths::fromHome(folder),
             otherOwner ? QStringLiteral("it belongs to another user")
                        : QStringLiteral("other users can write in it, and it does not keep them from renaming or "
                                         "removing what is not theirs (it has no sticky bit)"));
}

} // namespace

// The item's folder traded for a link to another folder (holding a decoy of the placeholder) before the user opens the
// row's menu, so that the objects shown are already the other folder's: unlock, remove protection and duplicate refuse
// before any password, naming the folder, and nothing is written in either folder. Put back, the item unlocks.
TEST(LockedPlace, AFolderReplacedBeforeTheMenuIsRefused) {
    const QString project = home() + "/proj";
    const QString elsewhere = home() + "/elsewhere";
    TestEnvironment::writeFile(project + "/plan.txt", "the plan\n");
    TestEnvironment::writeFile(elsewhere + "/plan.txt", StorageLayout::placeholderText());
    openSession(kMaster);
    const ProtectedItem item = protect(project + "/plan.txt", kPassword);
    ASSERT_TRUE(QFile::rename(project, home() + "/proj-away"));
    ASSERT_TRUE(QFile::link(elsewhere, project));

    expectEveryActRefused(item, notWhereLockedText("plan.txt", project), elsewhere);

    ASSERT_TRUE(QFile::remove(project));
    ASSERT_TRUE(QFile::rename(home() + "/proj-away", project));
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(project + "/plan.txt"), "the plan\n");
}

// A decoy of the placeholder's text, put at the item's path by another program with mode 0666, is not the item's
// placeholder: the unlock leaves it and puts the plaintext beside it, with the mode the item had (0640), never the
// decoy's.
TEST(LockedPlace, ADecoyPlaceholderIsNotReplacedAndGivesNoMode) {
    const QString path = home() + "/notes.txt";
    TestEnvironment::writeFile(path, "the notes\n");
    chmodTo(path, 0640);
    openSession(kMaster);
    const ProtectedItem item = protect(path, kPassword);
    ASSERT_TRUE(QFile::remove(path));
    TestEnvironment::writeFile(path, StorageLayout::placeholderText());
    chmodTo(path, 0666);

    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    const QString beside = home() + "/" + StorageLayout::numberedName("notes.txt", 2);
    EXPECT_EQ(TestEnvironment::readFile(path), StorageLayout::placeholderText());
    EXPECT_EQ(modeOf(path), mode_t(0666));
    EXPECT_EQ(TestEnvironment::readFile(beside), "the notes\n");
    EXPECT_EQ(modeOf(beside), mode_t(0640));
    EXPECT_EQ(current(item.id).originalPath, beside);
}

// The mode given back comes from the record even when the placeholder's own mode was changed meanwhile (opened to
// everyone by another program): the plaintext takes the item's.
TEST(LockedPlace, TheRecordedModeIsGivenBack) {
    const QString path = home() + "/private.txt";
    TestEnvironment::writeFile(path, "private\n");
    chmodTo(path, 0600);
    openSession(kMaster);
    const ProtectedItem item = protect(path, kPassword);
    chmodTo(path, 0666);
    openSession(kMaster);
    ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
    EXPECT_EQ(TestEnvironment::readFile(path), "private\n");
    EXPECT_EQ(modeOf(path), mode_t(0600));
}

// A folder on the item's path that another user could change: one anyone may write without the sticky bit, or one that
// belongs to another user. Unlock, remove protection and duplicate refuse and name it; the sticky bit (as on /tmp)
// keeps others from renaming what is not theirs, and the item unlocks there.
TEST(LockedPlace, NoPlaintextUnderAFolderAnotherUserCanChange) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another user is made with chown, which needs root";
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"writable by anyone", 0777, false, true},
        {"another user's", 0755, true, true},
        {"another user's, writable by anyone, sticky", 01777, true, true},
        {"writable by anyone, sticky", 01777, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shared = home() + QString("/shared-%1").arg(++n);
        const QString project = shared + "/proj";
        TestEnvironment::writeFile(project + "/plan.txt", "the plan\n");
        openSession(kMaster);
        const ProtectedItem item = protect(project + "/plan.txt", kPassword);
        chmodTo(shared, c.mode);
        if (c.otherOwner)
            chownTo(shared, kOtherUser);
        if (!c.refused) {
            openSession(kMaster);
            EXPECT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
            EXPECT_EQ(TestEnvironment::readFile(project + "/plan.txt"), "the plan\n");
            continue;
        }
        expectEveryActRefused(item, othersCanChangeText("plan.txt", shared, c.otherOwner), project);
        EXPECT_TRUE(OstrevelManager::isPlaceholder(project + "/plan.txt"));
    }
}

// The attack the rule is for: a locked item in a folder anyone may write (owned by another user), that user trading the
// item's folder for a link to a folder of theirs that holds a decoy placeholder (mode 0666) before the user opens the
// row's menu. Nothing is decrypted into the other user's folder, the decoy keeps its bytes, the container stays.
TEST(LockedPlace, AnotherUsersLinkSwapInASharedFolderGetsNoPlaintext) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folder is made with chown, which needs root";
    const QString shared = home() + "/shared";
    const QString project = shared + "/proj";
    const QString theirs = shared + "/theirs";
    TestEnvironment::writeFile(project + "/plan.txt", "the plan\n");
    openSession(kMaster);
    const ProtectedItem item = protect(project + "/plan.txt", kPassword);
    chmodTo(shared, 0777);
    chownTo(shared, kOtherUser);
    TestEnvironment::writeFile(theirs + "/plan.txt", StorageLayout::placeholderText());
    chmodTo(theirs + "/plan.txt", 0666);
    chownTo(theirs + "/plan.txt", kOtherUser);
    chownTo(theirs, kOtherUser);
    ASSERT_TRUE(QFile::rename(project, shared + "/proj-old"));
    ASSERT_TRUE(QFile::link(theirs, project));

    expectEveryActRefused(item, notWhereLockedText("plan.txt", project), theirs);
    EXPECT_EQ(TestEnvironment::readFile(theirs + "/plan.txt"), StorageLayout::placeholderText());
}
