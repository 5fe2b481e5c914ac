// The one rule by which two looks at the file system are told to be the same object: device and inode, with the birth
// time where the file system keeps one; without it, a folder by device and inode alone and anything else by its change
// time as well; a look that kept no time names nothing.
#include "platform/base/FaultPoints.h"
#include "platform/fs/ObjectIdentity.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Clock = ObjectIdentity::Clock;

ObjectIdentity identity(ino_t inode, bool folder, Clock clock, qint64 seconds) {
    return ObjectIdentity{dev_t(8), inode, folder, clock, seconds, 0};
}

} // namespace

TEST(ObjectIdentity, TheOneRule) {
    struct Case {
        const char* what;
        ObjectIdentity first;
        ObjectIdentity second;
        bool same;
    };
    const std::vector<Case> cases = {
        {"one birth", identity(1, false, Clock::birth, 10), identity(1, false, Clock::birth, 10), true},
        {"a reused number, another birth", identity(1, false, Clock::birth, 10), identity(1, false, Clock::birth, 11),
         false},
        {"another inode", identity(1, false, Clock::birth, 10), identity(2, false, Clock::birth, 10), false},
        {"no birth: a file by its change time", identity(1, false, Clock::change, 10),
         identity(1, false, Clock::change, 10), true},
        {"no birth: a file changed since", identity(1, false, Clock::change, 10), identity(1, false, Clock::change, 11),
         false},
        {"no birth: a folder by its number alone", identity(1, true, Clock::change, 10),
         identity(1, true, Clock::change, 11), true},
        {"no birth: a folder once, a file now", identity(1, true, Clock::change, 10),
         identity(1, false, Clock::change, 11), false},
        {"a birth on one side only (a file)", identity(1, false, Clock::birth, 10),
         identity(1, false, Clock::change, 10), false},
        {"a record that kept no time names nothing", identity(1, false, Clock::none, 0),
         identity(1, false, Clock::none, 0), false},
        {"nor does a folder's", identity(1, true, Clock::none, 0), identity(1, true, Clock::change, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.first.isSameObject(c.second), c.same);
        EXPECT_EQ(c.second.isSameObject(c.first), c.same);
    }
}

// Looked at again after the app itself moved or changed the object: where the change time stands in for a birth time,
// the change time that act moved on is not compared; a birth time still is.
TEST(ObjectIdentity, AfterTheAppsOwnChange) {
    struct Case {
        const char* what;
        ObjectIdentity before;
        ObjectIdentity now;
        bool same;
    };
    const std::vector<Case> cases = {
        {"one birth", identity(1, false, Clock::birth, 10), identity(1, false, Clock::birth, 10), true},
        {"a reused number, another birth", identity(1, false, Clock::birth, 10), identity(1, false, Clock::birth, 11),
         false},
        {"no birth: a file whose change time the act moved", identity(1, false, Clock::change, 10),
         identity(1, false, Clock::change, 11), true},
        {"no birth: another inode", identity(1, false, Clock::change, 10), identity(2, false, Clock::change, 10),
         false},
        {"a birth on one side only", identity(1, false, Clock::birth, 10), identity(1, false, Clock::change, 10),
         false},
        {"a record that kept no time names nothing", identity(1, false, Clock::none, 0),
         identity(1, false, Clock::change, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.before.isSameObjectAfterOwnChange(c.now), c.same);
    }
}

// Real objects: a file replaced by a new one under its name is another object, with birth times and without; a file
// the app moved is found again once its identity is taken anew; a folder that gains an entry is the same folder.
TEST(ObjectIdentity, RealObjectsWithAndWithoutBirthTimes) {
    for (const bool birth : {true, false}) {
        SCOPED_TRACE(birth ? "birth times" : "no birth times");
        if (!birth)
            FaultPoints::refuse(QStringLiteral("statx.btime"), EOPNOTSUPP);
        const QString folder = TestEnvironment::scratch(birth ? "with" : "without");
        const QString file = folder + "/notes.txt";
        TestEnvironment::writeFile(file, "first");
        const auto first = ObjectIdentity::at(file);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->clock, birth ? Clock::birth : Clock::change);
        EXPECT_TRUE(first->standsAt(file));

        const auto folderBefore = ObjectIdentity::at(folder);
        TestEnvironment::writeFile(folder + "/more.txt", "more");
        EXPECT_TRUE(folderBefore->standsAt(folder));

        // Replaced: written beside and renamed over, as editors save.
        TestEnvironment::writeFile(folder + "/notes.txt.new", "second");
        ASSERT_EQ(
            ::rename(QFile::encodeName(folder + "/notes.txt.new").constData(), QFile::encodeName(file).constData()), 0);
        EXPECT_FALSE(first->standsAt(file));

        // Moved by the app: taken again where it now stands.
        auto moved = *ObjectIdentity::at(file);
        ASSERT_EQ(::rename(QFile::encodeName(file).constData(), QFile::encodeName(folder + "/kept.txt").constData()),
                  0);
        moved.retakenAt(folder + "/kept.txt");
        EXPECT_TRUE(moved.standsAt(folder + "/kept.txt"));
        FaultPoints::disarmAll();
    }
}

TEST(ObjectIdentity, WrittenAndReadBack) {
    const QString file = TestEnvironment::scratch("written") + "/a";
    TestEnvironment::writeFile(file, "a");
    for (const QString& path : {file, TestEnvironment::scratch("written")}) {
        const auto taken = ObjectIdentity::at(path);
        ASSERT_TRUE(taken);
        QJsonObject object;
        taken->writeTo(object);
        const auto read = ObjectIdentity::readFrom(object);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->isSameObject(*taken));
        EXPECT_EQ(read->isFolder, taken->isFolder);
    }
    EXPECT_FALSE(ObjectIdentity::readFrom({{"device", "5"}, {"inode", "7"}, {"folder", "yes"}}));
}
