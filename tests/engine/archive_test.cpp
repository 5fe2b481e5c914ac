#include "engine/ItemFolders.h"
#include "engine/OstrevelError.h"
#include "platform/base/FaultPoints.h"
#include "platform/fs/FolderTrees.h"
#include "support/EngineFixture.h"
#include "support/FaultLoop.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString restorePrefix =
    QStringLiteral("Failed to create encrypted container: Failed to restore folder from archive: ");

QString temporaryFolder() {
    return TestEnvironment::root() + "/tmp";
}

// Every entry below `root`, without following links: kind, mode and content or link target.
QMap<QString, QString> snapshot(const QString& root) {
    QMap<QString, QString> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString description = QString::number(st.st_mode, 8) + " ";
        if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
            description += "link " + QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(n, 0))));
        } else if (S_ISREG(st.st_mode)) {
            description +=
                QCryptographicHash::hash(TestEnvironment::readFile(path), QCryptographicHash::Sha256).toHex();
        }
        tree.insert(QDir(root).relativeFilePath(path), description);
    }
    return tree;
}

// Runs the real tar to make archives for the tests; returns its output.
QByteArray tar(const QStringList& arguments) {
    QProcess process;
    process.start("/usr/bin/tar", arguments);
    process.waitForFinished(-1);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

QStringList members(const QByteArray& archive) {
    QProcess process;
    process.start("/usr/bin/tar", {"--quoting-style=literal", "-tf", "-"});
    process.write(archive);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QString errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const AppError& error) {
        return error.message();
    }
    return "no error";
}

// A small tree with a nested folder, an empty folder and an executable file.
void makeTree(const QString& folder) {
    TestEnvironment::writeFile(folder + "/a.txt", "alpha");
    TestEnvironment::writeFile(folder + "/sub/b.bin", QByteArray(70000, 'b'));
    TestEnvironment::writeFile(folder + "/sub/run.sh", "#!/bin/sh\n");
    QFile::setPermissions(folder + "/sub/run.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(folder + "/empty");
}

// After a restore over a placeholder, at any step it failed: one Docs entry in `parent`, the whole folder or the
// placeholder untouched.
void expectWholeFolderOrPlaceholder(const QString& parent, const QString& source, const QByteArray& placeholder,
                                    int step) {
    EXPECT_EQ(entriesOf(parent), QStringList({"Docs"})) << step;
    if (QFileInfo(parent + "/Docs").isDir()) {
        EXPECT_EQ(snapshot(parent + "/Docs"), snapshot(source)) << step;
    } else {
        EXPECT_EQ(TestEnvironment::readFile(parent + "/Docs"), placeholder) << step;
    }
}

} // namespace

TEST(ItemFolders, ArchiveHoldsOneEntryAndRestoresUnderAnyName) {
    const QString photos = TestEnvironment::scratch("a/b/Photos");
    makeTree(photos);
    const QByteArray archive = ItemFolders::createFolderArchive(photos);

    const QStringList names = members(archive);
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), "Photos/");
    for (const QString& name : names)
        EXPECT_TRUE(name.startsWith("Photos/")) << name.toStdString();

    const QString y = TestEnvironment::scratch("x/y");
    ItemFolders::restoreFolder(archive, y + "/Photos");
    EXPECT_EQ(snapshot(y + "/Photos"), snapshot(photos));

    // Under another name, next to the first copy, which stays as it was.
    TestEnvironment::writeFile(y + "/Photos/a.txt", "changed");
    const auto first = snapshot(y + "/Photos");
    ItemFolders::restoreFolder(archive, y + "/Photos Copy");
    EXPECT_EQ(snapshot(y + "/Photos Copy"), snapshot(photos));
    EXPECT_EQ(snapshot(y + "/Photos"), first);
    EXPECT_EQ(entriesOf(y), QStringList({"Photos", "Photos Copy"}));
    EXPECT_EQ(entriesOf(temporaryFolder()), QStringList());
}

TEST(ItemFolders, UnusualFoldersRoundTrip) {
    const QString root = TestEnvironment::scratch("unusual");
    const QString outside = TestEnvironment::scratch("elsewhere");
    TestEnvironment::writeFile(outside + "/target.txt", "outside");

    QDir().mkpath(root + "/Empty");
    TestEnvironment::writeFile(root + "/--version/a", "not an option");
    TestEnvironment::writeFile(root + "/-v/a", "not an option either");
    // A backslash and a "t" beside a real tab: each name is taken as it is, never as an escape sequence.
    TestEnvironment::writeFile(root + "/x\\ty/a", "backslash and t");
    TestEnvironment::writeFile(root + "/x\ty/a", "tab");
    TestEnvironment::writeFile(root + "/Links/inside.txt", "in");
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/target.txt").constData(),
                        QFile::encodeName(root + "/Links/absolute").constData()),
              0);
    ASSERT_EQ(::symlink("../../elsewhere", QFile::encodeName(root + "/Links/relative").constData()), 0);
    ASSERT_EQ(::symlink("/nowhere/at/all", QFile::encodeName(root + "/Links/dangling").constData()), 0);
    const auto outsideBefore = snapshot(outside);

    for (const QString name : {"Empty", "--version", "-v", "x\\ty", "x\ty", "Links"}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray archive = ItemFolders::createFolderArchive(root + "/" + name);
        EXPECT_EQ(members(archive).value(0), name + "/");
        const QString parent = TestEnvironment::scratch("restored-" + QString(name).remove('-'));
        ItemFolders::restoreFolder(archive, parent + "/" + name);
        EXPECT_EQ(snapshot(parent + "/" + name), snapshot(root + "/" + name));
        EXPECT_EQ(entriesOf(parent), QStringList({name}));
    }
    // The links came back pointing where they pointed, and nothing was written through them.
    EXPECT_EQ(QFile::symLinkTarget(TestEnvironment::home() + "/restored-Links/Links/absolute"),
              outside + "/target.txt");
    EXPECT_EQ(snapshot(outside), outsideBefore);
}

TEST(ItemFolders, RestoreReplacesAFileButNotAFolder) {
    const QString source = TestEnvironment::scratch("source/Docs");
    makeTree(source);
    const QByteArray archive = ItemFolders::createFolderArchive(source);
    const QString parent = TestEnvironment::scratch("dest");

    TestEnvironment::writeFile(parent + "/Docs", "This file is protected by Ostrevel. Use the app to unlock it.");
    ItemFolders::restoreFolder(archive, parent + "/Docs");
    EXPECT_EQ(snapshot(parent + "/Docs"), snapshot(source));
    EXPECT_EQ(entriesOf(parent), QStringList({"Docs"}));

    // A folder standing there is never merged into or replaced.
    TestEnvironment::writeFile(parent + "/Docs/a.txt", "kept");
    const auto before = snapshot(parent);
    EXPECT_TRUE(errorOf([&] { ItemFolders::restoreFolder(archive, parent + "/Docs"); }).contains("File exists"));
    EXPECT_EQ(snapshot(parent), before);
}

TEST(ItemFolders, FailuresKeepTheirTexts) {
    const QString source = TestEnvironment::scratch("texts/Docs");
    makeTree(source);
    const QByteArray archive = ItemFolders::createFolderArchive(source);

    EXPECT_EQ(errorOf([&] { ItemFolders::restoreFolder(archive, TestEnvironment::home() + "/missing/Docs"); }),
              "Parent directory does not exist for folder restoration");
    EXPECT_FALSE(QFileInfo::exists(TestEnvironment::home() + "/missing"));

    const QString parent = TestEnvironment::scratch("texts-parent");
    const QString garbage = errorOf([&] { ItemFolders::restoreFolder(QByteArray(5000, 'x'), parent + "/Docs"); });
    EXPECT_TRUE(garbage.startsWith(restorePrefix) && garbage.contains("This does not look like a tar archive"))
        << garbage.toStdString();
    EXPECT_EQ(entriesOf(parent), QStringList());

    const QString missing = errorOf([&] { ItemFolders::createFolderArchive(parent + "/Nothing"); });
    EXPECT_TRUE(missing.startsWith("Failed to create encrypted container: Failed to create folder archive: ") &&
                missing.contains("Nothing: Cannot stat: No such file or directory"))
        << missing.toStdString();
    EXPECT_EQ(entriesOf(temporaryFolder()), QStringList());
}

TEST(ItemFolders, HostileArchivesAreRefusedWithNothingWrittenOutside) {
    const QString work = TestEnvironment::scratch("hostile");
    const QString outside = TestEnvironment::scratch("hostile/outside");
    TestEnvironment::writeFile(outside + "/keep.txt", "keep");
    TestEnvironment::writeFile(work + "/src/Photos/a.txt", "a");
    TestEnvironment::writeFile(work + "/src/Other/b.txt", "b");
    TestEnvironment::writeFile(work + "/src/evil", "evil");
    TestEnvironment::writeFile(work + "/src/plain.txt", "plain");
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(work + "/src/Photos/link").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(work + "/src/Link").constData()), 0);
    // Written into the archives by their absolute and climbing names, then removed: none may come back.
    TestEnvironment::writeFile(outside + "/absolute.txt", "x");
    TestEnvironment::writeFile(outside + "/climbing.txt", "x");

    struct Case {
        const char* name;
        QByteArray archive;
    };
    const Case cases[] = {
        {"absolute name", tar({"-cPf", "-", "-C", work + "/src", "Photos", outside + "/absolute.txt"})},
        {"climbing name", tar({"-cPf", "-", "-C", work + "/src", "Photos", "../outside/climbing.txt"})},
        {"write through a link",
         tar({"--transform", "s,^evil$,Photos/link/evil,", "-cf", "-", "-C", work + "/src", "Photos", "evil"})},
        {"two top-level entries", tar({"-cf", "-", "-C", work + "/src", "Photos", "Other"})},
        {"a link at the top", tar({"-cf", "-", "-C", work + "/src", "Link"})},
        {"a file at the top", tar({"-cf", "-", "-C", work + "/src", "plain.txt"})},
    };
    QFile::remove(outside + "/absolute.txt");
    QFile::remove(outside + "/climbing.txt");
    const auto outsideBefore = snapshot(outside);

    const QString parent = TestEnvironment::scratch("hostile-parent");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.archive.isEmpty());
        const QString error = errorOf([&] { ItemFolders::restoreFolder(c.archive, parent + "/Photos"); });
        EXPECT_TRUE(error.startsWith(restorePrefix)) << error.toStdString();
        EXPECT_EQ(entriesOf(parent), QStringList());
        EXPECT_EQ(snapshot(outside), outsideBefore);
    }
}

TEST(ItemFolders, LongErrorOutputDoesNotStallTar) {
    // Thousands of members that tar refuses, each with a line of error text: far more than a pipe holds.
    const QString src = TestEnvironment::scratch("flood/src");
    QStringList arguments = {"--transform", "s,^,../,", "-cPf", "-", "-C", src};
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("file-with-a-rather-long-name-to-fill-the-pipe-%1").arg(i);
        TestEnvironment::writeFile(src + "/" + name, {});
        arguments << name;
    }
    const QByteArray archive = tar(arguments);
    const QString parent = TestEnvironment::scratch("flood/parent");
    const QString error = errorOf([&] { ItemFolders::restoreFolder(archive, parent + "/Out"); });
    EXPECT_TRUE(error.startsWith(restorePrefix)) << error.left(200).toStdString();
    EXPECT_TRUE(error.contains("Member name contains '..'"));
    EXPECT_LE(error.size(), restorePrefix.size() + 64 * 1024);
    EXPECT_EQ(entriesOf(parent), QStringList());
}

TEST(ItemFolders, AFailureAtAnyStepKeepsThePlaceholderOrPlacesTheWholeFolder) {
    const QString source = TestEnvironment::scratch("steps/Docs");
    makeTree(source);
    const QByteArray archive = ItemFolders::createFolderArchive(source);
    const QString parent = TestEnvironment::scratch("steps-parent");
    const QByteArray placeholder = "This file is protected by Ostrevel. Use the app to unlock it.";

    const auto restore = [&] {
        QFileInfo(parent + "/Docs").isDir() ? QDir(parent + "/Docs").removeRecursively()
                                            : QFile::remove(parent + "/Docs");
        TestEnvironment::writeFile(parent + "/Docs", placeholder);
        ItemFolders::restoreFolder(archive, parent + "/Docs");
    };
    const int steps =
        failAtEveryStep(restore, [&](int step) { expectWholeFolderOrPlaceholder(parent, source, placeholder, step); });
    EXPECT_GE(steps, 3);
    EXPECT_EQ(snapshot(parent + "/Docs"), snapshot(source));

    // Creating an archive: a failed step is an error, never a short archive.
    EXPECT_GE(failAtEveryStep([&] { ItemFolders::createFolderArchive(source); }, [](int) {}), 2);
}

// File systems that cannot swap names or refuse RENAME_NOREPLACE (vfat, exFAT, NFS...) get the same result.
TEST(ItemFolders, RefusedCallsPlaceTheSameFolder) {
    const QString source = TestEnvironment::scratch("refused/Docs");
    makeTree(source);
    const QByteArray archive = ItemFolders::createFolderArchive(source);
    const QString parent = TestEnvironment::scratch("refused-parent");
    const QByteArray placeholder = "This file is protected by Ostrevel. Use the app to unlock it.";

    const QList<QStringList> refusalSets = {
        {},
        {"durable.rename-exchange"},
        {"durable.rename-noreplace"},
        {"durable.rename-exchange", "durable.rename-noreplace"},
    };
    for (const QStringList& refused : refusalSets) {
        for (const int errorNumber : {EPERM, EINVAL, ENOSYS, EOPNOTSUPP}) {
            for (const bool overPlaceholder : {true, false}) {
                SCOPED_TRACE(refused.join('+').toStdString() + " " + std::to_string(errorNumber) +
                             (overPlaceholder ? " over a placeholder" : " at an empty path"));
                QDir(parent).removeRecursively();
                QDir().mkpath(parent);
                if (overPlaceholder)
                    TestEnvironment::writeFile(parent + "/Docs", placeholder);
                for (const QString& point : refused)
                    FaultPoints::refuse(point, errorNumber);

                ItemFolders::restoreFolder(archive, parent + "/Docs");
                EXPECT_EQ(snapshot(parent + "/Docs"), snapshot(source));
                EXPECT_EQ(entriesOf(parent), QStringList({"Docs"}));

                // A folder standing there is still refused.
                const auto before = snapshot(parent);
                EXPECT_TRUE(
                    errorOf([&] { ItemFolders::restoreFolder(archive, parent + "/Docs"); }).contains("File exists"));
                EXPECT_EQ(snapshot(parent), before);
                FaultPoints::disarmAll();
            }
        }
    }
}

// Without an exchange the file at the destination steps aside while the folder moves in: when the folder cannot
// move, the file is put back, and at any failed step the destination holds the file or the whole folder.
TEST(ItemFolders, WithoutExchangeTheFileComesBackWhenTheFolderCannotMove) {
    const QString source = TestEnvironment::scratch("aside/Docs");
    makeTree(source);
    const QByteArray archive = ItemFolders::createFolderArchive(source);
    const QString parent = TestEnvironment::scratch("aside-parent");
    const QByteArray placeholder = "This file is protected by Ostrevel. Use the app to unlock it.";

    for (const bool noRenameNoReplace : {false, true}) {
        for (const int errorNumber : {EPERM, EINVAL, ENOSYS}) {
            SCOPED_TRACE(std::to_string(errorNumber) + (noRenameNoReplace ? " without RENAME_NOREPLACE" : ""));
            const auto refuse = [&] {
                FaultPoints::refuse("durable.rename-exchange", errorNumber);
                if (noRenameNoReplace)
                    FaultPoints::refuse("durable.rename-noreplace", errorNumber);
            };
            QDir(parent).removeRecursively();
            TestEnvironment::writeFile(parent + "/Docs", placeholder);

            // The folder's own move fails after the file has stepped aside.
            FolderTrees::StagingFolder staging(parent);
            const QString folder = staging.path() + "/Docs";
            ASSERT_TRUE(QDir().rename(source, folder));
            refuse();
            FaultPoints::arm("archive.move", 2);
            EXPECT_TRUE(errorOf([&] {
                            ItemFolders::placeFolder(folder, parent + "/Docs");
                        }).startsWith("Could not move the restored folder to"));
            EXPECT_TRUE(FaultPoints::fired());
            FaultPoints::disarmAll();
            EXPECT_EQ(TestEnvironment::readFile(parent + "/Docs"), placeholder);
            EXPECT_EQ(entriesOf(staging.path()), QStringList({"Docs"}));
            ASSERT_TRUE(QDir().rename(folder, source));
            staging.remove();
            EXPECT_EQ(entriesOf(parent), QStringList({"Docs"}));

            const int steps = failAtEveryStep(
                [&] {
                    if (QFileInfo(parent + "/Docs").isDir())
                        QDir(parent + "/Docs").removeRecursively();
                    TestEnvironment::writeFile(parent + "/Docs", placeholder);
                    refuse();
                    ItemFolders::restoreFolder(archive, parent + "/Docs");
                },
                [&](int step) { expectWholeFolderOrPlaceholder(parent, source, placeholder, step); });
            EXPECT_GE(steps, 4);
            EXPECT_EQ(snapshot(parent + "/Docs"), snapshot(source));
        }
    }
}

// A restored folder is made durable by one flush of its file system: a failure of it fails the restore and leaves
// the placeholder where it was, and nothing else.
TEST(ItemFolders, EveryFlushOfTheRestoredTreeCanFailTheRestore) {
    const QString source = TestEnvironment::scratch("flush/Docs");
    makeTree(source);
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(source + "/sub/link").constData()), 0);
    const QByteArray archive = ItemFolders::createFolderArchive(source);
    const QString parent = TestEnvironment::scratch("flush-parent");
    const QByteArray placeholder = "This file is protected by Ostrevel. Use the app to unlock it.";
    const int entries = 1; // one syncfs() for the whole tree

    TestEnvironment::writeFile(parent + "/Docs", placeholder);
    FaultPoints::arm("archive.fsync", 0);
    ItemFolders::restoreFolder(archive, parent + "/Docs");
    EXPECT_EQ(FaultPoints::hits("archive.fsync"), entries);
    FaultPoints::disarmAll();
    EXPECT_EQ(snapshot(parent + "/Docs"), snapshot(source));

    for (int hit = 1; hit <= entries; ++hit) {
        QDir(parent + "/Docs").removeRecursively();
        TestEnvironment::writeFile(parent + "/Docs", placeholder);
        FaultPoints::arm("archive.fsync", hit);
        const QString error = errorOf([&] { ItemFolders::restoreFolder(archive, parent + "/Docs"); });
        EXPECT_TRUE(FaultPoints::fired());
        FaultPoints::disarmAll();
        EXPECT_TRUE(error.startsWith("Could not save")) << hit << " " << error.toStdString();
        EXPECT_EQ(entriesOf(parent), QStringList({"Docs"})) << hit;
        EXPECT_EQ(TestEnvironment::readFile(parent + "/Docs"), placeholder) << hit;
    }
}

namespace {

// The tree of a folder with the modes users give their folders: shared (setgid, group-writable), open to all,
// private, read-only with a file inside, files of every kind, a program with set-ID bits. Made by whoever runs it.
void makeModeTree(const QString& folder, mode_t topMode) {
    TestEnvironment::writeFile(folder + "/shared/notes.txt", "notes");
    TestEnvironment::writeFile(folder + "/open/a.txt", "a");
    TestEnvironment::writeFile(folder + "/private/key.txt", "key");
    TestEnvironment::writeFile(folder + "/read-only/kept.txt", "kept");
    TestEnvironment::writeFile(folder + "/report.txt", "report");
    TestEnvironment::writeFile(folder + "/run.sh", "#!/bin/sh\n");
    TestEnvironment::writeFile(folder + "/setuid", "#!/bin/sh\n");
    TestEnvironment::writeFile(folder + "/setgid", "#!/bin/sh\n");
    TestEnvironment::writeFile(folder + "/everyone.txt", "everyone");
    const std::pair<const char*, mode_t> modes[] = {
        {"shared/notes.txt", 0664}, {"open/a.txt", 0666}, {"private/key.txt", 0600}, {"report.txt", 0640},
        {"run.sh", 0755},           {"setuid", 04755},    {"setgid", 02750},         {"everyone.txt", 0777},
        {"shared", 02775},          {"open", 0777},       {"private", 0700},         {"read-only/kept.txt", 0444},
        {"read-only", 0555},
    };
    for (const auto& [name, mode] : modes)
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/" + name).constData(), mode), 0) << name;
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), topMode), 0);
}

// One line per entry, "path mode" in octal, for readable failures.
std::string listed(const QMap<QString, mode_t>& modes) {
    QString text;
    for (auto it = modes.begin(); it != modes.end(); ++it)
        text += it.key() + " " + QString::number(it.value(), 8) + "\n";
    return text.toStdString();
}

// Relative path -> mode (the folder itself as "."), without following links.
QMap<QString, mode_t> modesOf(const QString& folder) {
    QMap<QString, mode_t> modes;
    struct stat st {};
    ::lstat(QFile::encodeName(folder).constData(), &st);
    modes.insert(".", st.st_mode & 07777);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ::lstat(QFile::encodeName(path).constData(), &st);
        modes.insert(QDir(folder).relativeFilePath(path), st.st_mode & 07777);
    }
    return modes;
}

// The modes a restore gives back: all as recorded, but no file keeps a set-ID bit.
QMap<QString, mode_t> restoredModes(const QString& folder) {
    QMap<QString, mode_t> modes = modesOf(folder);
    for (auto it = modes.begin(); it != modes.end(); ++it) {
        if (QFileInfo(folder + "/" + it.key()).isFile())
            it.value() &= ~mode_t(S_ISUID | S_ISGID);
    }
    return modes;
}

// Runs as another user (the effective user only: root comes back when the object goes).
class ActingAs {
public:
    explicit ActingAs(uid_t uid)
        : m_ok(::seteuid(uid) == 0) {}
    ~ActingAs() {
        if (m_ok) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

QString octal(mode_t mode) {
    return QString::number(mode, 8);
}

} // namespace

// A folder's modes, and those of everything in it, come back as archived, whatever the umask: group write and
// setgid of a shared folder, a folder open to all, a read-only folder (filled all the same), the folder's own
// mode too. Only the set-ID bits of files are dropped. The user the app runs as is not root, where tar by itself
// would apply the umask; root gets the same.
TEST(ItemFolders, ModesComeBackAsArchived) {
    constexpr uid_t user = 65534;
    // The test root is private to root; the user works in a folder of its own.
    QByteArray base = "/tmp/cobaltwren-modes-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const QString work = QFile::decodeName(base);
    ASSERT_EQ(::chown(base.constData(), user, ::getegid()), 0);
    const auto cleanup = qScopeGuard([&] { FolderTrees::removeTree(work); });
    const mode_t oldMask = ::umask(022);
    const auto maskBack = qScopeGuard([&] { ::umask(oldMask); });

    for (const bool asUser : {true, false}) {
        for (const mode_t topMode : {mode_t(02775), mode_t(0777), mode_t(0555), mode_t(0700)}) {
            const QString label = (asUser ? "as a user, " : "as root, ") + octal(topMode);
            SCOPED_TRACE(label.toStdString());
            const QString source = work + "/" + label + "/Projects";
            const QString parent = work + "/" + label + "/restored";
            ActingAs acting(asUser ? user : 0);
            if (!acting.ok())
                GTEST_SKIP() << "cannot act as another user: " << std::strerror(errno);
            makeModeTree(source, topMode);
            ASSERT_TRUE(QDir().mkpath(parent));
            const QByteArray archive = ItemFolders::createFolderArchive(source);

            // Into an empty place and over a placeholder.
            ItemFolders::restoreFolder(archive, parent + "/Projects");
            TestEnvironment::writeFile(parent + "/Docs",
                                       "This file is protected by Ostrevel. Use the app to unlock it.");
            ItemFolders::restoreFolder(archive, parent + "/Docs");
            for (const QString name : {"Projects", "Docs"}) {
                const auto restored = modesOf(parent + "/" + name);
                const auto expected = restoredModes(source);
                EXPECT_EQ(listed(restored), listed(expected)) << name.toStdString();
                EXPECT_EQ(restored.value("."), topMode) << name.toStdString();
                EXPECT_EQ(restored.value("setuid"), 0755u);
                EXPECT_EQ(restored.value("setgid"), 0750u);
                EXPECT_EQ(TestEnvironment::readFile(parent + "/" + name + "/read-only/kept.txt"), "kept");
            }
            EXPECT_EQ(entriesOf(parent), QStringList({"Docs", "Projects"}));
        }
    }
}

// The same through the engine: a folder locked and unlocked comes back with its modes and its own.
TEST(ItemFolders, LockAndUnlockKeepTheModes) {
    using namespace EngineFixture;
    for (const mode_t topMode : {mode_t(02775), mode_t(0777), mode_t(0555)}) {
        SCOPED_TRACE(octal(topMode).toStdString());
        const QString path = TestEnvironment::scratch("modes-" + octal(topMode)) + "/Projects";
        makeModeTree(path, topMode);
        const auto expected = restoredModes(path);

        const ProtectedItem item = protect(path, kPassword);
        ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
        EXPECT_EQ(listed(modesOf(path)), listed(expected));
        ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        EXPECT_EQ(listed(modesOf(path)), listed(expected));
        EXPECT_EQ(modesOf(path).value("."), topMode);
        EXPECT_EQ(TestEnvironment::readFile(path + "/read-only/kept.txt"), "kept");
    }
}
