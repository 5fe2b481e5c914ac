// What names an object moved aside for a placeholder: the mark its name ends with, read back as it was written, tells
// that very object, unchanged, with birth times and without.
#include "engine/ItemSafety.h"
#include "platform/base/FaultPoints.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

bool moved(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

// Marks of earlier builds read as they were written, and are written back alike.
TEST(ItemSafetyMark, AMarkReadsAndWritesAsItWasWritten) {
    struct Case {
        const char* mark;
        bool birth;
    };
    for (const Case& c : {Case{"fd01.a73b2.1388.65f0a1b2.3b9ac9ff.1.65f0a1b0.1dcd6500.1.65f0a1b2.3b9ac9ff", true},
                          Case{"fd01.a73b2.1000.65f0a1b2.0.0.0.0.4.65f0a1b3.5f5e100", false}}) {
        SCOPED_TRACE(c.mark);
        const auto identity = ItemSafety::identityFromMark(c.mark);
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->object.device, dev_t(0xfd01));
        EXPECT_EQ(identity->object.inode, ino_t(0xa73b2));
        EXPECT_EQ(identity->object.clock, c.birth ? ObjectIdentity::Clock::birth : ObjectIdentity::Clock::change);
        if (c.birth) {
            EXPECT_EQ(identity->object.seconds, 0x65f0a1b0);
            EXPECT_EQ(identity->object.nanoseconds, 0x1dcd6500);
        }
        EXPECT_EQ(ItemSafety::markOf(*identity), c.mark);
    }
}

// The object a capture read, moved aside by the app (which moves its change time on), matches what its mark says until
// it changes; a file and a folder alike.
TEST(ItemSafetyMark, TheObjectMovedAsideMatchesItsMarkUntilItChanges) {
    for (const bool birth : {true, false}) {
        for (const bool folder : {false, true}) {
            SCOPED_TRACE(std::string(birth ? "birth times" : "no birth times") + (folder ? ", a folder" : ", a file"));
            if (!birth)
                FaultPoints::refuse(QStringLiteral("statx.btime"), ENOSYS);
            const QString base = TestEnvironment::scratch(QStringLiteral("mark-%1-%2").arg(birth).arg(folder));
            const QString item = base + "/item";
            const QString file = folder ? item + "/inner.txt" : item;
            TestEnvironment::writeFile(file, "sealed content");
            const ItemSafety::Identity sealed = ItemSafety::capture(item, folder, QStringLiteral("item"));
            const auto marked = ItemSafety::identityFromMark(ItemSafety::markOf(sealed));
            ASSERT_TRUE(marked);

            const QString aside = base + "/aside";
            ASSERT_TRUE(moved(item, aside));
            EXPECT_TRUE(ItemSafety::sealedStillMatches(aside, folder, sealed));
            EXPECT_TRUE(ItemSafety::sealedStillMatches(aside, folder, *marked));

            TestEnvironment::writeFile(folder ? aside + "/added.txt" : aside, "changed since");
            EXPECT_FALSE(ItemSafety::sealedStillMatches(aside, folder, sealed));
            EXPECT_FALSE(ItemSafety::sealedStillMatches(aside, folder, *marked));
            FaultPoints::disarmAll();
        }
    }
}
