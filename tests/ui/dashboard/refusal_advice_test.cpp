// Each refusal of an item operation carries the advice of what it is: the error sheet says what to do next for an item
// already locked, changed since the user was asked, holding what cannot be worked on, standing where another object
// stands now, or out of reach with its folder; never to close the applications that might be using the file.
#include "platform/fs/PathObjects.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/ErrorDialogManager.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"
#include "support/WindowTestSupport.h"
#include "ui/dialogs/ErrorDialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace EngineFixture;

namespace {

// The failure of `operation`, as a caller gets it, the item's password given when asked.
std::exception_ptr failureOf(QCoro::Task<> operation) {
    return EngineFixture::failureOf(std::move(operation), kPassword);
}

ProtectedItem protectedFile(const QString& name) {
    const QString path = TestEnvironment::scratch(QStringLiteral("items")) + QLatin1Char('/') + name;
    TestEnvironment::writeFile(path, "content");
    return protect(path, kPassword);
}

} // namespace

TEST_F(WindowTest, EachRefusalShowsTheAdviceOfItsKind) {
    const QString permission = ErrorDialogManager::adviceFor(ErrorKind::permission);
    struct Case {
        const char* what;
        ErrorKind kind;
        std::function<std::exception_ptr()> refuse;
    };
    const std::vector<Case> cases = {
        {"a lock of an item already locked", ErrorKind::state,
         [] { return failureOf(engine().lockItem(protectedFile(QStringLiteral("locked.txt")))); }},
        {"an unlock of an item changed after the user was asked", ErrorKind::changed,
         [] {
             const ProtectedItem item = protectedFile(QStringLiteral("asked.txt"));
             const PathObjects shown = PathObjects::at(item.originalPath);
             // The placeholder the question named gives way to another file of that name.
             const QByteArray placeholder = TestEnvironment::readFile(item.originalPath);
             EXPECT_TRUE(QFile::remove(item.originalPath));
             TestEnvironment::writeFile(item.originalPath, placeholder);
             return failureOf(engine().unlockItem(item, shown));
         }},
        {"a protect of a file with other hard links", ErrorKind::content,
         [] {
             const QString path = TestEnvironment::scratch(QStringLiteral("linked")) + QStringLiteral("/a.txt");
             TestEnvironment::writeFile(path, "linked");
             EXPECT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".2").constData()), 0);
             return failureOf(engine().protectItem(path, kPassword, false));
         }},
        {"a lock of an unlocked file whose path holds a folder now", ErrorKind::notItsOwn,
         [] {
             const ProtectedItem item = protectedFile(QStringLiteral("replaced.txt"));
             EXPECT_EQ(run(engine().unlockItem(item), kPassword), "");
             EXPECT_TRUE(QFile::rename(item.originalPath, item.originalPath + ".kept"));
             EXPECT_TRUE(QDir().mkpath(item.originalPath));
             return failureOf(engine().lockItem(current(item.id)));
         }},
        {"an unlock with its Documents folder away", ErrorKind::folder,
         [] {
             const ProtectedItem item = protectedFile(QStringLiteral("away.txt"));
             const QString documents = PlatformPaths::documentsDirectory();
             EXPECT_TRUE(QDir().rename(documents, documents + "-away"));
             await(engine().refreshAvailability());
             const auto failure = failureOf(engine().unlockItem(current(item.id)));
             EXPECT_TRUE(QDir().rename(documents + "-away", documents));
             await(engine().refreshAvailability());
             return failure;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::exception_ptr failure = c.refuse();
        ASSERT_TRUE(failure);
        EXPECT_EQ(errorKindOf(failure), c.kind);
        const QString advice = ErrorDialogManager::adviceFor(c.kind);
        ASSERT_FALSE(advice.isEmpty());
        EXPECT_NE(advice, permission);
        // The sheet the error is shown in says that advice, and none of a refused access.
        ErrorDialog* sheet = ErrorDialog::present(messageOf(failure), {}, errorKindOf(failure));
        ASSERT_NE(sheet, nullptr);
        auto* shown = sheet->findChild<QLabel*>(QStringLiteral("troubleshootingMessageLabel"));
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisibleTo(sheet));
        EXPECT_EQ(shown->text(), advice);
        EXPECT_FALSE(shown->text().contains(QStringLiteral("closing any applications")));
        sheet->dismiss();
    }
    // "Already locked" in the words of the sheet: nothing was changed, and where to look.
    EXPECT_EQ(ErrorDialogManager::adviceFor(ErrorKind::state),
              "Nothing was changed. The item's row shows its state now: choose an action that fits it, or wait until "
              "the operation on it has finished.");
}
