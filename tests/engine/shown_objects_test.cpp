// Every item operation acts on the objects the user was shown: a folder on the item's path traded for a link to
// another folder (one renameat2 exchange) while the master password is asked for refuses the operation, with nothing
// written, moved or destroyed in either folder and the list as it was.
#include "engine/MasterPasswordManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "support/EngineFixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>

using namespace EngineFixture;

namespace {

const QString kPassword = QStringLiteral("Item-pass-1");
const QString kMaster = QStringLiteral("Master-pass-1");

// The item's folder, and a folder holding another file of the item's name.
struct Place {
    QString project;
    QString elsewhere;
    QString swappedIn; // a link to `elsewhere`, which takes the project's name in the swap
    QString item() const { return project + QStringLiteral("/plan.txt"); }

    explicit Place(const QString& name) {
        const QString folder = TestEnvironment::home() + QLatin1Char('/') + name;
        project = folder + QStringLiteral("/proj");
        elsewhere = folder + QStringLiteral("/elsewhere");
        swappedIn = folder + QStringLiteral("/link");
        TestEnvironment::writeFile(item(), "the plan shown");
        TestEnvironment::writeFile(elsewhere + QStringLiteral("/plan.txt"), "another plan");
        QFile::link(elsewhere, swappedIn);
    }

    void swap() const {
        ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(project).constData(), AT_FDCWD,
                              QFile::encodeName(swappedIn).constData(), RENAME_EXCHANGE),
                  0);
    }
};

} // namespace

TEST(ShownObjects, AFolderSwappedWhileTheMasterPasswordIsAskedRefusesEveryOperation) {
    struct Case {
        const char* what;
        std::function<QCoro::Task<>(const Place&)> start;
        enum { plain, locked, unlocked } state;
    };
    const std::vector<Case> cases = {
        {"protect", [](const Place& at) { return engine().protectItem(at.item(), kPassword, false); }, Case::plain},
        {"unlock", [](const Place& at) { return engine().unlockItem(*entryAt(at.item())); }, Case::locked},
        {"lock", [](const Place& at) { return engine().lockItem(*entryAt(at.item())); }, Case::unlocked},
        {"remove protection", [](const Place& at) { return engine().removeProtection(*entryAt(at.item())); },
         Case::locked},
        {"duplicate", [](const Place& at) { return engine().duplicateAsEncryptedCopy(*entryAt(at.item()), {}); },
         Case::locked},
        {"shred a protected item", [](const Place& at) { return engine().shredProtectedItem(*entryAt(at.item()), {}); },
         Case::unlocked},
        {"shred a plain file", [](const Place& at) { return engine().shredUnprotectedItems({at.item()}, {}); },
         Case::plain},
    };
    // Every item is made before the master password is set: from then on each operation asks for it.
    std::vector<Place> places;
    for (size_t i = 0; i < cases.size(); ++i) {
        places.emplace_back(QStringLiteral("case%1").arg(i));
        if (cases[i].state == Case::plain)
            continue;
        const ProtectedItem item = protect(places.back().item(), kPassword);
        if (cases[i].state == Case::unlocked)
            ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
    }
    auto& masterPassword = MasterPasswordManager::shared();
    await(masterPassword.waitUntilReady());
    await(masterPassword.setMasterPassword(kMaster));
    auto& gate = MasterPasswordDialogManager::shared();

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Place& at = places[i];
        SCOPED_TRACE(c.what);
        masterPassword.resetAuthentication();
        const auto items = engine().protectedItems();
        const auto shown = snapshot(at.project);
        const auto other = snapshot(at.elsewhere);

        Running running;
        track(c.start(at), running);
        ASSERT_TRUE(eventually([&] { return gate.isPresented(); }));
        at.swap();
        gate.authenticate(kMaster);
        ASSERT_TRUE(eventually([&] { return running.done; }));
        EXPECT_EQ(messageOf(running.error),
                  QStringLiteral("“\u2068plan.txt\u2069” changed after you were asked. Nothing was done."));
        EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
        ASSERT_TRUE(eventually([&] {
            return !engine().isProcessing() &&
                   std::none_of(engine().protectedItems().begin(), engine().protectedItems().end(),
                                [](const ProtectedItem& item) { return item.isProcessing; });
        }));
        // The folder shown now stands at the link's old name.
        EXPECT_EQ(snapshot(at.swappedIn), shown);
        EXPECT_EQ(snapshot(at.elsewhere), other);
        EXPECT_EQ(engine().protectedItems(), items);
    }
}
