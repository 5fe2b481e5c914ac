#include "engine/OstrevelManager.h"
#include "platform/store/PlatformPaths.h"
#include "support/EngineFixture.h"
#include "support/TestFiles.h"
#include "support/TestPasswords.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace EngineFixture;

// The refusals in their order, against a list holding a locked file and a locked folder.
TEST(Eligibility, RefusesMissingAndAlreadyProtectedItems) {
    TestEnvironment::writeFile(home() + "/A/B/sub/report.pdf", "r");
    TestEnvironment::writeFile(home() + "/A/B/report.pdf", "r");
    TestEnvironment::writeFile(home() + "/A/report.pdf", "r");
    TestEnvironment::writeFile(home() + "/C/report.pdf", "r");
    TestEnvironment::writeFile(home() + "/Albums/Photos/x.jpg", "x");
    TestEnvironment::writeFile(home() + "/Albums/Other/x.jpg", "x");
    protect(home() + "/A/B/sub/report.pdf", kPassword);
    protect(home() + "/Albums/Photos", kPassword);

    struct Case {
        QString path;
        std::optional<QString> refusal;
    };
    const QString already = QStringLiteral("Item is already protected");
    const std::vector<Case> cases = {
        // Nothing there comes first, even with a protected item of that name.
        {home() + "/A/B/sub/missing/report.pdf", QStringLiteral("File or folder does not exist")},
        {home() + "/nowhere.txt", QStringLiteral("File or folder does not exist")},
        // A locked item: its placeholder exists, the list catches it.
        {home() + "/A/B/sub/report.pdf", already},
        {home() + "/Albums/Photos", already},
        {home() + "/Albums/Photos/", already},
        // The same name under the candidate's folder counts as the same item.
        {home() + "/A/B/report.pdf", already},
        {home() + "/A/report.pdf", already},
        // Elsewhere, or another name: accepted.
        {home() + "/C/report.pdf", std::nullopt},
        {home() + "/Albums/Other/x.jpg", std::nullopt},
        {home() + "/Albums/Other", std::nullopt},
        // Inside a locked folder there is only its placeholder.
        {home() + "/Albums/Photos/x.jpg", QStringLiteral("File or folder does not exist")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto answer = engine().canProtectItem(c.path);
        EXPECT_EQ(answer.canProtect, !c.refusal.has_value());
        EXPECT_EQ(answer.errorMessage, c.refusal);
    }
}

TEST(Eligibility, UnwritableStorageIsRefusedWithoutSideEffects) {
    const QString item = home() + "/doc.txt";
    TestEnvironment::writeFile(item, "d");
    const QString documents = PlatformPaths::documentsDirectory();

    // A fresh account has no Documents folder yet: it will be made, and asking makes nothing.
    ASSERT_FALSE(QFileInfo::exists(documents));
    EXPECT_TRUE(engine().canProtectItem(item).canProtect);
    EXPECT_FALSE(QFileInfo::exists(documents));

    // Documents is a file: nothing can be stored there.
    TestEnvironment::writeFile(documents, "not a folder");
    auto answer = engine().canProtectItem(item);
    EXPECT_FALSE(answer.canProtect);
    EXPECT_EQ(answer.errorMessage, QStringLiteral("Cannot write to Documents folder. Please check app permissions."));

    // The temporary folder is checked first.
    const QByteArray tmp = qgetenv("TMPDIR");
    const QString notAFolder = home() + "/tmp-file";
    TestEnvironment::writeFile(notAFolder, "x");
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    answer = engine().canProtectItem(item);
    qputenv("TMPDIR", tmp);
    EXPECT_FALSE(answer.canProtect);
    EXPECT_EQ(answer.errorMessage,
              QStringLiteral("Cannot write to temporary directory. Please check app permissions."));
}

// A folder's container takes in whatever stands inside the folder: a candidate inside a protected folder, or a folder
// holding a protected item, is refused, comparing whole path components (and folders reached through links as the
// folders they are).
TEST(Eligibility, RefusesItemsInsideOrAroundProtectedItems) {
    const QString work = home() + "/work";
    TestEnvironment::writeFile(work + "/Projects/notes.txt", "n");
    TestEnvironment::writeFile(work + "/Projects/sub/deep.txt", "d");
    TestEnvironment::writeFile(work + "/Projects2/notes.txt", "n");
    TestEnvironment::writeFile(work + "/Reports/q1.txt", "q");
    TestEnvironment::writeFile(work + "/Reports-old/q0.txt", "q");
    TestEnvironment::writeFile(work + "/Rep/x.txt", "x");
    ASSERT_TRUE(QFile::link(work + "/Projects", home() + "/shortcut"));
    const ProtectedItem projects = protect(work + "/Projects", kPassword);
    ASSERT_EQ(run(engine().unlockItem(projects), kPassword), "");
    protect(work + "/Reports/q1.txt", kPassword);

    const auto q = [](const QString& text) { return "\u201c" + text + "\u201d"; };
    const auto inside = [&](const QString& name) {
        return q(name) + " is inside the protected folder " + q("Projects") + ".";
    };
    struct Case {
        QString path;
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases = {
        {work + "/Projects/notes.txt", inside("notes.txt")},
        {work + "/Projects/sub", inside("sub")},
        {work + "/Projects/sub/deep.txt", inside("deep.txt")},
        {work + "/Projects/./sub/../notes.txt", inside("notes.txt")},
        {home() + "/shortcut/notes.txt", inside("notes.txt")},
        {work + "/Reports", q("Reports") + " holds the protected item " + q("q1.txt") + "."},
        {work, q("work") + " holds the protected item " + q("Projects") + "."},
        // A common beginning of the name is not a folder around the item.
        {work + "/Projects2", std::nullopt},
        {work + "/Projects2/notes.txt", std::nullopt},
        {work + "/Reports-old", std::nullopt},
        {work + "/Rep", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto answer = engine().canProtectItem(c.path);
        EXPECT_EQ(answer.canProtect, !c.refusal.has_value());
        EXPECT_EQ(answer.errorMessage, c.refusal);
    }
}
