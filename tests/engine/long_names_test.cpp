// Items whose names take (nearly) all of the 255 bytes a file name may have: their container names are cut to fit.
#include "engine/ItemSafety.h"
#include "engine/OstrevelManager.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace EngineFixture;

namespace {

qsizetype diskSize(const QString& name) {
    return QFile::encodeName(name).size();
}

QString times(const QString& part, int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += part;
    return text;
}

// Whole code points only: no surrogate without its partner.
bool wholeCodePoints(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate()) {
            if (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (text.at(i).isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

struct LongName {
    const char* label;
    QString name;
};

// ASCII, two-byte letters, four-byte emoji (surrogate pairs, next to Thai text) and letters with a combining accent
// (one character as the user sees it, two code points).
std::vector<LongName> longNames() {
    return {
        {"ascii 254", times("a", 250) + ".txt"},
        {"ascii 255", times("b", 251) + ".txt"},
        {"two-byte 254", times(QString::fromUtf8("\u00e9"), 125) + ".txt"},
        {"two-byte 255", times(QString::fromUtf8("\u00e9"), 125) + "x.txt"},
        {"emoji and thai 254", times(QString::fromUtf8("\u0e01\U0001F512"), 35) + "ab.txt" + "\u0e01"},
        {"emoji 255", times(QString::fromUtf8("\U0001F600"), 62) + "abc.txt"},
        {"combining 255", times(QString::fromUtf8("e\u0301"), 85)},
    };
}

// Which of the container names of `name` the container has: 1 for the first, 0 for none of the first ten.
int numberOf(const QString& name, const QString& containerPath) {
    for (int number = 1; number <= 10; ++number) {
        if (QFileInfo(containerPath).fileName() == StorageLayout::containerFileName(name, number))
            return number;
    }
    return 0;
}

} // namespace

TEST(StorageLayout, ContainerNamesAreCutToFitBetweenWholeCharacters) {
    for (const auto& [label, name] : longNames()) {
        SCOPED_TRACE(label);
        ASSERT_GE(diskSize(name), 254);
        ASSERT_LE(diskSize(name), 255);
        QStringList seen;
        for (const int number : {1, 2, 10, 100}) {
            const QString container = StorageLayout::containerFileName(name, number);
            const QString end = (number == 1 ? QString() : " " + QString::number(number)) + ".secured";
            EXPECT_LE(diskSize(container), 255) << number;
            // As long as it can be: one more character would not fit.
            EXPECT_GT(diskSize(container), 255 - 4) << number;
            ASSERT_TRUE(container.endsWith(end)) << number;
            const QString kept = container.chopped(end.size());
            EXPECT_TRUE(name.startsWith(kept)) << number;
            EXPECT_TRUE(wholeCodePoints(kept)) << number;
            // Never an accent without its letter nor a letter without its accent.
            if (QString(label).startsWith("combining")) {
                EXPECT_TRUE(kept.endsWith(QString::fromUtf8("\u0301"))) << number;
            }
            EXPECT_FALSE(seen.contains(container));
            seen << container;
        }
    }
    // The numbered names an item's content is kept beside it under are cut alike, keeping the extension.
    for (const auto& [label, name] : longNames()) {
        SCOPED_TRACE(label);
        const int dot = int(name.lastIndexOf('.'));
        for (const int number : {2, 10, 100}) {
            const QString numbered = StorageLayout::numberedName(name, number);
            EXPECT_LE(diskSize(numbered), 255) << number;
            EXPECT_GT(diskSize(numbered), 255 - 4) << number;
            const QString end = " " + QString::number(number) + (dot > 0 ? name.mid(dot) : QString());
            ASSERT_TRUE(numbered.endsWith(end)) << number;
            EXPECT_TRUE(name.startsWith(numbered.chopped(end.size()))) << number;
            EXPECT_TRUE(wholeCodePoints(numbered)) << number;
        }
    }
    EXPECT_EQ(StorageLayout::numberedName("report.pdf", 2), "report 2.pdf");
    EXPECT_EQ(StorageLayout::numberedName(".bashrc", 3), ".bashrc 3");
    EXPECT_EQ(StorageLayout::numberedName("a." + times("x", 253), 2), "a." + times("x", 251) + " 2");

    // Names that fit keep the form they always had.
    EXPECT_EQ(StorageLayout::containerFileName("report.pdf"), "report.pdf.secured");
    EXPECT_EQ(StorageLayout::containerFileName("report.pdf", 2), "report.pdf 2.secured");
    const QString fits = times("c", 247);
    EXPECT_EQ(StorageLayout::containerFileName(fits), fits + ".secured");
    EXPECT_EQ(StorageLayout::containerFileName(fits, 2), times("c", 245) + " 2.secured");
}

// An item with such a name is protected, unlocked and locked again; it keeps its own name. A second item of the
// same name elsewhere gets another container name that fits too.
// The names tried for one object differ from the object's own name and from each other, also where a long name is
// cut just before what the number adds ("... 2.txt" cut to make room for " 2").
TEST(StorageLayout, NamesTriedDifferFromTheNameAndFromEachOther) {
    const QString stemTwo = times("a", 249) + " 2";                   // "<249 a> 2.txt": 255 bytes
    const QString tenAt244 = times("a", 244) + " 10" + times("b", 8); // " 10" at byte 244 of 255
    const QString copyEnd = times("a", 246) + " Copy";                // "<246 a> Copy.txt": 255 bytes
    ASSERT_EQ(diskSize(stemTwo + ".txt"), 255);
    ASSERT_EQ(diskSize(tenAt244), 255);
    ASSERT_EQ(diskSize(copyEnd + ".txt"), 255);
    EXPECT_NE(StorageLayout::numberedName(stemTwo + ".txt", 2), stemTwo + ".txt");
    EXPECT_EQ(StorageLayout::numberedName(stemTwo + ".txt", 2), times("a", 248) + " 2.txt");
    EXPECT_NE(StorageLayout::containerFileName(tenAt244, 1), StorageLayout::containerFileName(tenAt244, 10));
    EXPECT_EQ(StorageLayout::containerFileName(tenAt244, 10), times("a", 243) + " 10.secured");
    EXPECT_NE(OstrevelManager::copyName(copyEnd + ".txt", 1), copyEnd + ".txt");

    // Names of ordinary length keep the form they always had.
    const struct {
        QString made;
        QString expected;
    } ordinary[] = {
        {StorageLayout::numberedName("notes.txt", 2), "notes 2.txt"},
        {StorageLayout::numberedName("notes 2.txt", 2), "notes 2 2.txt"},
        {StorageLayout::numberedName("v1.2", 3), "v1 3.2"},
        {StorageLayout::numberedName("Photos", 12), "Photos 12"},
        {StorageLayout::containerFileName("notes 10"), "notes 10.secured"},
        {StorageLayout::containerFileName("notes", 10), "notes 10.secured"},
        {OstrevelManager::copyName("notes Copy.txt", 1), "notes Copy Copy.txt"},
        {OstrevelManager::copyName("notes.txt", 2), "notes Copy 2.txt"},
        {StorageLayout::shapedName({"report", ".pdf"}, 1), "report.pdf"},
        {StorageLayout::shapedName({"report", ".pdf"}, 4), "report 4.pdf"},
    };
    for (const auto& [made, expected] : ordinary)
        EXPECT_EQ(made, expected);

    // Dots then one character too long to keep whole (a letter with 130 accents, 263 bytes): a cut between whole
    // characters would leave "..", a name of the parent folder; the name is cut inside that character instead.
    const QString dotted = ".." + QString("a") + times(QStringLiteral("\u0301"), 130);
    for (const QString& made :
         {StorageLayout::shapedName({dotted, QString()}, 1), StorageLayout::shapedName({".", dotted.mid(1)}, 1),
          StorageLayout::shapedName({"", dotted}, 1)}) {
        SCOPED_TRACE(made.left(8).toStdString());
        EXPECT_TRUE(made.startsWith("..a")) << made.left(8).toStdString();
        EXPECT_EQ(diskSize(made), 255);
        EXPECT_TRUE(wholeCodePoints(made));
    }
}

// Names of 230 to 255 bytes in one-, two- and four-byte characters and letters with a combining accent, each ending in
// what a number or " Copy" adds (the names of ordinary length follow the rule above): the names tried fit, are whole
// characters, differ from each other and, from the second on, from the name itself. One character and extension to a
// test: each is a long run of pure computation under the sanitizers.
class LongNamesTried : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(LongNamesTried, FitAreWholeAndDifferFromEachOther) {
    const QString fill = QString::fromUtf8(std::get<0>(GetParam()));
    const QString ends[] = {"", " 2", " 3", " 10", " 12", " Copy", " Copy 2", " 2147483647"};
    const QString extensions[] = {"", ".txt", "." + times("x", 240)};
    const QString& extension = extensions[std::get<1>(GetParam())];
    int checked = 0;
    for (const QString& end : ends) {
        QSet<QString> names;
        for (int count = 1; count < 260; ++count) {
            const QString name = StorageLayout::cutToBytes(times(fill, count) + end + extension, 255);
            if (diskSize(name) < 230 || names.contains(name))
                continue;
            names << name;
            QSet<QString> numbered{name};
            QSet<QString> containers;
            QSet<QString> copies{name};
            for (const int number : {1, 2, 3, 9, 10, 11, 12, 99, 100, 101, 1000, 2147483647}) {
                const QString made[] = {StorageLayout::numberedName(name, number),
                                        StorageLayout::containerFileName(name, number),
                                        OstrevelManager::copyName(name, number)};
                for (const QString& candidate : made) {
                    ASSERT_LE(diskSize(candidate), 255) << candidate.toStdString();
                    ASSERT_TRUE(wholeCodePoints(candidate)) << candidate.toStdString();
                }
                if (number > 1) {
                    ASSERT_FALSE(numbered.contains(made[0])) << name.toStdString() << " " << number;
                    numbered << made[0];
                }
                ASSERT_FALSE(containers.contains(made[1])) << name.toStdString() << " " << number;
                containers << made[1];
                ASSERT_FALSE(copies.contains(made[2])) << name.toStdString() << " " << number;
                copies << made[2];
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

std::string characterName(const testing::TestParamInfo<std::tuple<const char*, int>>& info) {
    const char* characters[] = {"OneByte", "TwoBytes", "FourBytes", "CombiningAccent"};
    const char* extensions[] = {"NoExtension", "ShortExtension", "LongExtension"};
    return std::string(characters[info.index / 3]) + extensions[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Characters, LongNamesTried,
                         testing::Combine(testing::Values("a", "\u00e9", "\U0001F600", "e\u0301"),
                                          testing::Range(0, 3)),
                         characterName);

TEST(LongNames, ProtectUnlockAndLockAnItemOfAnyLength) {
    int index = 0;
    QStringList containers;
    for (const auto& [label, name] : longNames()) {
        SCOPED_TRACE(label);
        const bool folder = index++ % 2 == 1;
        const QString first = TestEnvironment::scratch(QString("one-%1").arg(index)) + "/" + name;
        const QString second = TestEnvironment::scratch(QString("two-%1").arg(index)) + "/" + name;
        for (const QString& path : {first, second}) {
            if (folder)
                TestEnvironment::writeFile(path + "/inside.txt", QFile::encodeName(path));
            else
                TestEnvironment::writeFile(path, QFile::encodeName(path));
        }

        const ProtectedItem one = protect(first, kPassword);
        const ProtectedItem two = protect(second, "Other-pass-2");
        EXPECT_EQ(one.originalName, name);
        EXPECT_EQ(two.originalName, name);
        EXPECT_NE(one.containerPath, two.containerPath);
        for (const ProtectedItem& item : {one, two}) {
            const QString container = QFileInfo(item.containerPath).fileName();
            EXPECT_LE(diskSize(container), 255);
            EXPECT_TRUE(QFileInfo(item.containerPath).isFile());
            EXPECT_EQ(QFileInfo(item.containerPath).path(), PlatformPaths::documentsDirectory());
            EXPECT_TRUE(OstrevelManager::isPlaceholder(item.originalPath));
        }
        // The first free of the name's container names (earlier names of the table may share the cut start).
        const int firstNumber = numberOf(name, one.containerPath);
        EXPECT_GE(firstNumber, 1);
        EXPECT_GT(numberOf(name, two.containerPath), firstNumber);
        EXPECT_FALSE(containers.contains(one.containerPath) || containers.contains(two.containerPath));
        containers << one.containerPath << two.containerPath;

        const auto content = [&](const QString& path) {
            return TestEnvironment::readFile(folder ? path + "/inside.txt" : path);
        };
        ASSERT_EQ(run(engine().unlockItem(one), kPassword), "");
        ASSERT_EQ(run(engine().unlockItem(two), "Other-pass-2"), "");
        EXPECT_EQ(content(first), QFile::encodeName(first));
        EXPECT_EQ(content(second), QFile::encodeName(second));
        EXPECT_EQ(run(engine().lockItem(current(one.id))), "");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(first));
        EXPECT_EQ(run(engine().unlockItem(current(one.id)), kPassword), "");
        EXPECT_EQ(content(first), QFile::encodeName(first));
        EXPECT_EQ(current(one.id).originalName, name);

        // Changed while locked: the protected content comes back beside it, under a numbered name cut to fit.
        if (!folder) {
            EXPECT_EQ(run(engine().lockItem(current(one.id))), "");
            TestEnvironment::writeFile(first, "written while locked");
            EXPECT_EQ(run(engine().unlockItem(current(one.id)), kPassword), "");
            EXPECT_EQ(TestEnvironment::readFile(first), "written while locked");
            EXPECT_EQ(TestEnvironment::readFile(QFileInfo(first).path() + "/" + StorageLayout::numberedName(name, 2)),
                      QFile::encodeName(first));
        }
    }
    // Nothing half-written beside the containers.
    for (const QString& entry :
         QDir(PlatformPaths::documentsDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_TRUE(entry.endsWith(".secured")) << entry.toStdString();
}

namespace {

// A path of exactly `total` bytes ending in `name`, under folders of up to 200-byte names.
QString pathOfLength(const QString& base, const QString& name, int total) {
    QString folder = base;
    // Bytes the folders take, each with its "/".
    int needed = total - int(diskSize(base)) - 1 - int(diskSize(name));
    EXPECT_GE(needed, 2);
    while (needed > 203) {
        folder += "/" + QString(200, QLatin1Char('d'));
        needed -= 201;
    }
    folder += "/" + QString(needed - 1, QLatin1Char('e'));
    const QString path = folder + "/" + name;
    EXPECT_EQ(diskSize(path), total);
    EXPECT_TRUE(QDir().mkpath(folder));
    return path;
}

} // namespace

// Paths at the limit of a path's length (4,095 bytes): whatever the app puts beside the item (the half-written
// placeholder, the unlocked copy's private folder, the moved-aside item) must not push past it.
TEST(LongNames, ItemsAtTheLongestPathAreProtectedUnlockedAndLocked) {
    struct Case {
        const char* label;
        QString name;
        bool folder;
        int total;
    };
    const std::vector<Case> cases = {
        {"one-byte name", "a", false, 4095},
        {"short name", "note.txt", false, 4095},
        {"middle name", times("m", 60) + ".txt", false, 4095},
        {"long name", times("l", 200) + ".txt", false, 4095},
        {"two-byte name", times(QString::fromUtf8("\u00e9"), 5) + ".txt", false, 4095},
        {"folder", "f", true, 4093},
    };
    int index = 0;
    for (const auto& [label, name, folder, total] : cases) {
        SCOPED_TRACE(label);
        const QString base = TestEnvironment::scratch(QString("deep-%1").arg(index++));
        const QString path = pathOfLength(base, folder ? name + "/x" : name, total);
        const QString itemPath = folder ? QFileInfo(path).path() : path;
        TestEnvironment::writeFile(path, QByteArray("bytes of ") + label);

        const ProtectedItem item = protect(itemPath, kPassword);
        ASSERT_FALSE(item.id.isEmpty());
        EXPECT_TRUE(OstrevelManager::isPlaceholder(itemPath));
        ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(path), QByteArray("bytes of ") + label);
        ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
        EXPECT_TRUE(OstrevelManager::isPlaceholder(itemPath));
        ASSERT_EQ(run(engine().unlockItem(current(item.id)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(path), QByteArray("bytes of ") + label);
        // Nothing left beside the item.
        const auto beside = [&] {
            return QDir(QFileInfo(itemPath).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        EXPECT_EQ(beside(), QStringList{QFileInfo(itemPath).fileName()});

        // Protection removed: the plaintext back at its path; then shredded there.
        ASSERT_EQ(run(engine().lockItem(current(item.id))), "");
        ASSERT_EQ(run(engine().removeProtection(current(item.id)), kPassword), "");
        EXPECT_EQ(TestEnvironment::readFile(path), QByteArray("bytes of ") + label);
        EXPECT_FALSE(QFileInfo::exists(item.containerPath));
        ASSERT_EQ(run(engine().shredUnprotectedItems({itemPath}, {})), "");
        EXPECT_EQ(beside(), QStringList());
    }
}

namespace {

// Nests `levels` folders named "d" in `folder`, one inside the other, with a file at the bottom: through
// descriptors, since the deepest paths are longer than a path may be.
void nestFolders(const QString& folder, int levels) {
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(child, 0) << i;
        fd = child;
    }
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "at the bottom", 13), 13);
    ::close(file);
}

// The file at the bottom of nestFolders(), read through descriptors.
QByteArray bottomOf(const QString& folder, int levels) {
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = child;
    }
    if (fd < 0)
        return {};
    const int file = ::openat(fd, "bottom.txt", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    QByteArray content(64, '\0');
    const ssize_t n = file >= 0 ? ::read(file, content.data(), size_t(content.size())) : -1;
    if (file >= 0)
        ::close(file);
    content.resize(n > 0 ? n : 0);
    return content;
}

// rm removes trees deeper than a path may be; QDir does not.
void removeDeepTree(const QString& folder) {
    QProcess::execute("rm", {"-rf", "--", folder});
}

} // namespace

// A folder nested deeper than a path may be (2,100 levels: its deepest paths pass 4,096 bytes) would be sealed but
// never come back out of the archive: protect refuses it before writing anything, and so does a lock of a folder
// that grew so deep while unlocked. The folder stays as it was.
TEST(LongNames, FoldersNestedPastTheLongestPathAreRefused) {
    constexpr int levels = 2100;
    const QString deep = TestEnvironment::scratch("nested") + "/Deep";
    QDir().mkpath(deep);
    const auto cleanUp = qScopeGuard([&] { removeDeepTree(QFileInfo(deep).path()); });
    nestFolders(deep, levels);
    const QStringList documentsBefore = QDir(PlatformPaths::ensureDocumentsDirectory())
                                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    EXPECT_EQ(run(engine().protectItem(deep, kPassword, false)),
              "\u201cDeep\u201d cannot be protected: it holds folders nested too deep to restore (deeper than 4,096 "
              "bytes of path).");
    EXPECT_EQ(bottomOf(deep, levels), "at the bottom");
    EXPECT_FALSE(entryAt(deep));
    EXPECT_EQ(
        QDir(PlatformPaths::documentsDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        documentsBefore);
    EXPECT_EQ(QDir(QFileInfo(deep).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Deep"});

    // Protected shallow, grown deep while unlocked: the lock refuses, and the item stays unlocked and whole.
    const QString grown = TestEnvironment::scratch("grown") + "/Grown";
    TestEnvironment::writeFile(grown + "/top.txt", "at the top");
    const auto cleanUpGrown = qScopeGuard([&] { removeDeepTree(QFileInfo(grown).path()); });
    const ProtectedItem item = protect(grown, kPassword);
    ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    nestFolders(grown, levels);
    const QByteArray container = TestEnvironment::readFile(item.containerPath);
    EXPECT_EQ(run(engine().lockItem(current(item.id))),
              "\u201cGrown\u201d cannot be locked: it holds folders nested too deep to restore (deeper than 4,096 "
              "bytes of path).");
    EXPECT_TRUE(current(item.id).isMounted);
    EXPECT_EQ(bottomOf(grown, levels), "at the bottom");
    EXPECT_EQ(TestEnvironment::readFile(grown + "/top.txt"), "at the top");
    EXPECT_EQ(TestEnvironment::readFile(item.containerPath), container);
}

// The capture counts the depth in bytes of path from the folder's own path, along a deep chain of folders to its
// end and never through a link.
TEST(ItemSafety, CaptureMeasuresTheLongestPathBelowTheFolder) {
    const QString folder = TestEnvironment::scratch("depth");
    const qsizetype base = diskSize(folder);
    TestEnvironment::writeFile(folder + "/a/bb/ccc.txt", "x");
    TestEnvironment::writeFile(folder + "/a/d.txt", "x");
    const qsizetype deepest = base + qsizetype(QString("/a/bb/ccc.txt").size());
    EXPECT_EQ(ItemSafety::capture(folder, true, "depth").deepestPath, deepest);
    ASSERT_TRUE(QFile::link(QFileInfo(folder).path(), folder + "/a/bb/up-and-away-from-here"));
    EXPECT_EQ(ItemSafety::capture(folder, true, "depth").deepestPath,
              base + qsizetype(QString("/a/bb/up-and-away-from-here").size()))
        << "a link is an entry of its own, never followed";
    const QString empty = TestEnvironment::scratch("empty");
    EXPECT_EQ(ItemSafety::capture(empty, true, "empty").deepestPath, diskSize(empty));
}
