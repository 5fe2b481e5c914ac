// Every item operation acts on the objects the user was shown: a folder on the item's path traded for a link to
// another folder (one renameat2 exchange) while the master password or the item's own password is asked for refuses
// the operation, with nothing written, moved or destroyed in either folder and the list as it was. A bulk run
// refuses the item in its report. A lock or a protect goes on through the folder it compared: a swap while it seals
// is refused at the compare after the seal, and one after the last compare cannot lead its placeholder elsewhere.
#include "engine/MasterPasswordManager.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>

using namespace EngineFixture;

namespace {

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

// What stands in both folders and the list before an operation, to be found again after its refusal.
struct Before {
    const Place& at;
    QMap<QString, QByteArray> shown = snapshot(at.project);
    QMap<QString, QByteArray> other = snapshot(at.elsewhere);
    QList<ProtectedItem> items = engine().protectedItems();

    // The operation was refused (`heading` before the refusal: a bulk run's; `refusal` instead of the words of a
    // change after the question) and nothing was done: the engine idle, the folder shown (now at the link's old name)
    // and the other folder as they were, the list as it was.
    void expectRefused(const QString& message, const QString& heading, const QString& refusal = {}) const {
        EXPECT_EQ(message,
                  heading +
                      (refusal.isEmpty()
                           ? QStringLiteral("“\u2068plan.txt\u2069” changed after you were asked. Nothing was done.")
                           : refusal));
        ASSERT_TRUE(eventually([&] {
            return !engine().isProcessing() &&
                   std::none_of(engine().protectedItems().begin(), engine().protectedItems().end(),
                                [](const ProtectedItem& item) { return item.isProcessing; });
        }));
        EXPECT_EQ(snapshot(at.swappedIn), shown);
        EXPECT_EQ(snapshot(at.elsewhere), other);
        EXPECT_EQ(engine().protectedItems(), items);
    }
};

} // namespace

TEST(ShownObjects, AFolderSwappedWhileTheMasterPasswordIsAskedRefusesEveryOperation) {
    struct Case {
        const char* what;
        std::function<QCoro::Task<>(const Place&)> start;
        enum { plain, locked, unlocked } state;
        // Before the refusal in the message: a bulk run's heading and the item's name.
        QString heading;
    };
    const auto bulk = [](const char* verb) {
        return QStringLiteral("Some items failed to %1:\n\u2068plan.txt\u2069: ").arg(QLatin1String(verb));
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
        {"bulk protect", [](const Place& at) { return engine().bulkProtectItems({at.item()}, kPassword, false, {}); },
         Case::plain, bulk("protect")},
        {"bulk unlock", [](const Place& at) { return engine().bulkUnlockItems({*entryAt(at.item())}, {}); },
         Case::locked, bulk("unlock")},
        {"bulk lock", [](const Place& at) { return engine().bulkLockItems({*entryAt(at.item())}, {}); }, Case::unlocked,
         bulk("lock")},
        {"bulk remove protection",
         [](const Place& at) { return engine().bulkRemoveProtection({*entryAt(at.item())}, {}); }, Case::locked,
         bulk("remove protection")},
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
        const Before before{at};

        Running running;
        track(c.start(at), running);
        ASSERT_TRUE(eventually([&] { return gate.isPresented(); }));
        at.swap();
        gate.authenticate(kMaster);
        ASSERT_TRUE(eventually([&] { return running.done; }));
        EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
        before.expectRefused(messageOf(running.error), c.heading);
    }
}

// The item's own password is the last step the user answers: a swap while it is asked refuses the unlock and the
// removal, alone or in a bulk run, and neither folder changes.
TEST(ShownObjects, AFolderSwappedWhileTheItemPasswordIsAskedRefusesTheUnlock) {
    struct Case {
        const char* what;
        std::function<QCoro::Task<>(const ProtectedItem&)> start;
        QString heading;
    };
    const std::vector<Case> cases = {
        {"unlock", [](const ProtectedItem& item) { return engine().unlockItem(item); }},
        {"remove protection", [](const ProtectedItem& item) { return engine().removeProtection(item); }},
        {"bulk unlock", [](const ProtectedItem& item) { return engine().bulkUnlockItems({item}, {}); },
         QStringLiteral("Some items failed to unlock:\n\u2068plan.txt\u2069: ")},
        {"bulk remove protection", [](const ProtectedItem& item) { return engine().bulkRemoveProtection({item}, {}); },
         QStringLiteral("Some items failed to remove protection:\n\u2068plan.txt\u2069: ")},
    };
    auto& sheet = PasswordInputDialogManager::shared();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Place at(QStringLiteral("item%1").arg(i));
        const ProtectedItem item = protect(at.item(), kPassword);
        const Before before{at};

        Running running;
        track(c.start(item), running);
        ASSERT_TRUE(eventually([&] { return sheet.isPresented(); }));
        at.swap();
        sheet.confirm(kPassword);
        ASSERT_TRUE(eventually([&] { return running.done; }));
        before.expectRefused(messageOf(running.error), c.heading);
    }
}

// The seal and the placeholder swap go through the folder the lock or the protect compared, never through the path
// again: a swap while the item is sealed refuses the act at the compare that follows, with nothing done; a swap after
// the last compare, just before the placeholder takes the item's name, leaves the placeholder in the folder shown and
// its content in the container. A duplicate makes and protects its copy in the folder shown: a swap while the copy is
// made refuses it with no copy left anywhere, one before the copy's placeholder leaves the copy protected beside the
// item shown. The other folder is never touched, and the list agrees with the disk.
TEST(ShownObjects, AFolderSwappedDuringTheSealOrBeforeThePlaceholderNeverLeadsTheActElsewhere) {
    enum class Act { lock, autoLock, protect, duplicate };
    struct Case {
        const char* what;
        Act act;
        const char* point; // the swap is made at its hit-th pass
        int hit;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"lock, while sealing", Act::lock, "container.read", 1, true},
        // Nobody was asked: a folder on the path replaced since the unlock, said as that.
        {"automatic lock, while sealing", Act::autoLock, "container.read", 1, true},
        {"protect, while sealing", Act::protect, "container.read", 1, true},
        {"lock, before the placeholder's swap", Act::lock, "durable.exchange", 1, false},
        {"protect, before the placeholder's swap", Act::protect, "durable.exchange", 1, false},
        // The first read is the item password's check, the second the key the copy is opened with.
        {"duplicate, as the copy is opened", Act::duplicate, "secret.read", 2, true},
        {"duplicate, while the copy is written", Act::duplicate, "container.read", 1, true},
        {"duplicate, before the copy's placeholder", Act::duplicate, "durable.exchange", 1, false},
    };
    const QString copyName = OstrevelManager::copyName(QStringLiteral("plan.txt"), 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Place at(QStringLiteral("seal%1").arg(i));
        std::optional<ProtectedItem> item;
        if (c.act != Act::protect)
            item = protect(at.item(), kPassword);
        if (c.act == Act::lock || c.act == Act::autoLock)
            ASSERT_EQ(run(engine().unlockItem(*item), kPassword), "");
        const Before before{at};

        FaultPoints::armCallback(QLatin1String(c.point), c.hit, [&at] { at.swap(); });
        const QString message = run(c.act == Act::protect    ? engine().protectItem(at.item(), kPassword, false)
                                    : c.act == Act::lock     ? engine().lockItem(*item)
                                    : c.act == Act::autoLock ? autoLock(item->id)
                                                             : engine().duplicateAsEncryptedCopy(*item, {}),
                                    kPassword);
        const bool swapped = FaultPoints::fired();
        FaultPoints::disarmAll();
        ASSERT_TRUE(swapped);
        if (c.refused) {
            before.expectRefused(
                message, {},
                c.act == Act::autoLock
                    ? QStringLiteral("“plan.txt” was not locked: a folder on its path was replaced since it "
                                     "was unlocked, so the path no longer leads to its unlocked copy. "
                                     "Check where it is, then lock it yourself.")
                    : QString());
            continue;
        }
        EXPECT_EQ(message, "");
        EXPECT_EQ(snapshot(at.elsewhere), before.other);
        // The folder shown, now at the link's old name, holds placeholders alone (the item's, and the copy's
        // beside it); their content is in the containers.
        const QString shown = at.swappedIn + QLatin1Char('/');
        const QString protectedPath = c.act == Act::duplicate ? at.project + QLatin1Char('/') + copyName : at.item();
        QStringList names{QStringLiteral("plan.txt")};
        if (c.act == Act::duplicate)
            names.prepend(copyName);
        EXPECT_EQ(snapshot(at.swappedIn).keys(), names);
        for (const QString& name : std::as_const(names))
            EXPECT_TRUE(StorageLayout::isPlaceholderText(TestEnvironment::readFile(shown + name)));
        const auto entry = entryAt(protectedPath);
        ASSERT_TRUE(entry);
        EXPECT_EQ(engine().protectedItems().size(), before.items.size() + (c.act == Act::lock ? 0 : 1));
        EXPECT_FALSE(entry->isMounted);
        EXPECT_FALSE(entry->isProcessing);
        EXPECT_FALSE(engine().isProcessing());
        EXPECT_EQ(opened(*entry), (QMap<QString, QByteArray>{{QStringLiteral("."), "the plan shown"}}));
    }
}
