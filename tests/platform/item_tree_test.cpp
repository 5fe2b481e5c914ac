// The one listing of a folder: every entry once, by the kind it has itself (a link never followed).
#include "platform/base/UniqueFd.h"
#include "platform/fs/ItemTree.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Collects a whole listing by name, always returning true so that it runs to its end. A map would
// swallow a repeated name, so the result of emplace is checked to report it.
std::map<std::string, mode_t> listed(const QString& folder) {
    std::map<std::string, mode_t> names;
    EXPECT_TRUE(ItemTree::list(folder, [&](const char* name, mode_t kind) {
        EXPECT_TRUE(names.emplace(name, kind).second) << name << " listed twice";
        return true;
    }));
    return names;
}

} // namespace

TEST(ItemTree, AListingTellsEachEntryByItsOwnKind) {
    const QString folder = TestEnvironment::scratch("listed");
    TestEnvironment::writeFile(folder + "/file", "file");
    TestEnvironment::writeFile(folder + "/.hidden", "hidden");
    TestEnvironment::writeFile(folder + "/sub/inner", "inner");
    // The name is built from raw bytes and opened directly, because \xff\xfe is not valid UTF-8
    // and would not survive a trip through QString.
    const QByteArray raw = native(folder) + "/not-utf8-\xff\xfe";
    const UniqueFd created(::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_GE(created.get(), 0);
    ASSERT_EQ(::symlink(native(folder + "/sub"), native(folder + "/to-sub")), 0);
    ASSERT_EQ(::symlink("nowhere", native(folder + "/dangling")), 0);
    ASSERT_EQ(::mkfifo(native(folder + "/fifo"), 0600), 0);

    // Both links count as S_IFLNK, though one points at a folder and the other at nothing. "inner"
    // is absent because a listing goes one level deep, and "." and ".." must not appear either.
    const std::map<std::string, mode_t> expected = {
        {"file", S_IFREG},   {".hidden", S_IFREG},  {"sub", S_IFDIR},  {"not-utf8-\xff\xfe", S_IFREG},
        {"to-sub", S_IFLNK}, {"dangling", S_IFLNK}, {"fifo", S_IFIFO},
    };
    EXPECT_EQ(listed(folder), expected);

    // Through a descriptor, each listing starts at the beginning, however far the last one read.
    const UniqueFd fd(::open(native(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    // The second pass would come out empty if it went on from where the first left the
    // descriptor's offset.
    for (int pass = 0; pass < 2; ++pass) {
        std::map<std::string, mode_t> names;
        ASSERT_TRUE(ItemTree::list(fd.get(), [&](const char* name, mode_t kind) {
            names.emplace(name, kind);
            return true;
        }));
        EXPECT_EQ(names, expected) << "pass " << pass;
    }
}

TEST(ItemTree, AListingStopsWhenAskedAndSaysWhenTheFolderCannotBeRead) {
    const QString folder = TestEnvironment::scratch("stopped");
    for (const char* name : {"a", "b", "c"})
        TestEnvironment::writeFile(folder + "/" + name, name);
    int seen = 0;
    EXPECT_TRUE(ItemTree::list(folder, [&](const char*, mode_t) {
        ++seen;
        return false;
    }));
    // Of three files only one is seen, and the listing still returned true: a stop the callback
    // asks for is no failure.
    EXPECT_EQ(seen, 1);

    const struct {
        QString path;
        int error;
    } unreadable[] = {{folder + "/missing", ENOENT}, {folder + "/a", ENOTDIR}};
    for (const auto& [path, error] : unreadable) {
        SCOPED_TRACE(path.toStdString());
        // Cleared so that an errno left by an earlier call cannot pass for this one's.
        errno = 0;
        EXPECT_FALSE(ItemTree::list(path, [](const char*, mode_t) { return true; }));
        EXPECT_EQ(errno, error);
    }
}
