// Every fault point an item operation crosses (writes, syncs, renames, keychain, list saves) is made to fail in
// turn: after each failure the item's data must be whole, either at its path or in a container that opens with
// the stored password.
#include "engine/Container.h"
#include "engine/MasterPasswordManager.h"
#include "engine/StorageLayout.h"
#include "platform/base/FaultPoints.h"
#include "platform/store/SettingsStore.h"
#include "support/EngineFixture.h"
#include "support/StandInContainer.h"
#include "support/TestPasswords.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

// The item's content is intact: in the clear at its path, or sealed in its container under its stored password.
void expectWhole(const QString& path, const QMap<QString, QByteArray>& content, const QString& label) {
    SCOPED_TRACE(label.toStdString());
    if (!OstrevelManager::isPlaceholder(path)) {
        EXPECT_TRUE(snapshot(path) == content) << "the item at its path is not the original";
        return;
    }
    const auto entry = entryAt(path);
    ASSERT_TRUE(entry.has_value()) << "a placeholder without a list entry";
    EXPECT_FALSE(entry->isProcessing);
    QByteArray opened;
    try {
        opened = Container::decryptContainer(entry->containerPath, storedPassword(entry->id));
    } catch (const AppError& error) {
        FAIL() << "container does not open: " << error.message().toStdString();
    }
    if (!entry->isFolder)
        EXPECT_EQ(opened, content.value("."));
    else
        EXPECT_FALSE(opened.isEmpty());
}

// Runs `operation` with the n-th fault point failing, for n = 1, 2, ... until a run crosses no armed point.
// Returns how many runs failed.
int forEveryFault(const std::function<void(int)>& setUp, const std::function<QCoro::Task<>(int)>& operation,
                  const std::function<void(int, const QString&)>& check) {
    int failures = 0;
    for (int n = 1; n < 200; ++n) {
        setUp(n);
        FaultPoints::arm("*", n);
        const QString error = run(operation(n), kPassword);
        const bool fired = FaultPoints::fired();
        FaultPoints::disarmAll();
        check(n, error);
        if (!fired)
            return failures;
        ++failures;
    }
    ADD_FAILURE() << "the operation never finished without a fault";
    return failures;
}

QString itemPath(int n, bool folder) {
    return TestEnvironment::home() + QStringLiteral("/items/%1-%2").arg(folder ? "folder" : "file").arg(n);
}

void makeItem(const QString& path, bool folder, int n) {
    if (folder) {
        TestEnvironment::writeFile(path + "/a.txt", QByteArray::number(n));
        TestEnvironment::writeFile(path + "/sub/b.bin", QByteArray(5000, char(n)));
    } else {
        TestEnvironment::writeFile(path, "content " + QByteArray::number(n));
    }
}

class ItemFaults : public testing::TestWithParam<bool> {};

} // namespace

TEST_P(ItemFaults, Protect) {
    const bool folder = GetParam();
    // The engine and its first keychain read come first: a failed read closes the gate (by design).
    engine();
    await(MasterPasswordManager::shared().waitUntilReady());
    QMap<QString, QByteArray> original;
    const int failures = forEveryFault(
        [&](int n) {
            makeItem(itemPath(n, folder), folder, n);
            original = snapshot(itemPath(n, folder));
        },
        [&](int n) { return engine().protectItem(itemPath(n, folder), kPassword, false); },
        [&](int n, const QString&) { expectWhole(itemPath(n, folder), original, QString("fault %1").arg(n)); });
    EXPECT_GT(failures, 10);
    EXPECT_FALSE(engine().isProcessing());
}

namespace {

// The lock, the unlock and the removal of protection of one kind of item, each a test of its own: a folder's loop is
// a long run on a busy machine.
enum class Step { lock, unlock, remove };

void faultEveryStepOf(bool folder, Step step) {
    QMap<QString, QByteArray> content;
    ProtectedItem item;
    const auto unlocked = [&](int n) {
        const QString path = itemPath(n, folder);
        makeItem(path, folder, n);
        item = protect(path, kPassword);
        ASSERT_EQ(run(engine().unlockItem(item), kPassword), "");
        TestEnvironment::writeFile(folder ? path + "/a.txt" : path, "edited " + QByteArray::number(n));
        content = snapshot(path);
        item = *entryAt(path);
    };
    const QString loop = step == Step::unlock ? QStringLiteral("unlock") : QStringLiteral("remove");
    const auto locked = [&](int n) {
        const QString path = itemPath(n, folder) + "-" + loop;
        makeItem(path, folder, n);
        content = snapshot(path);
        item = protect(path, kPassword);
    };
    const auto whole = [&](int n, const QString&) {
        expectWhole(item.originalPath, content, QString("fault %1").arg(n));
        EXPECT_FALSE(engine().isProcessing());
        if (const auto entry = entryAt(item.originalPath)) {
            EXPECT_FALSE(entry->isProcessing);
        }
    };
    switch (step) {
    case Step::lock:
        EXPECT_GT(forEveryFault(
                      unlocked, [&](int) { return engine().lockItem(item); }, whole),
                  5);
        break;
    case Step::unlock:
        EXPECT_GT(forEveryFault(
                      locked, [&](int) { return engine().unlockItem(item); }, whole),
                  3);
        break;
    case Step::remove:
        EXPECT_GT(forEveryFault(
                      locked, [&](int) { return engine().removeProtection(item); }, whole),
                  3);
        break;
    }
}

} // namespace

TEST_P(ItemFaults, Lock) {
    faultEveryStepOf(GetParam(), Step::lock);
}

TEST_P(ItemFaults, Unlock) {
    faultEveryStepOf(GetParam(), Step::unlock);
}

TEST_P(ItemFaults, RemoveProtection) {
    faultEveryStepOf(GetParam(), Step::remove);
}

// A container large enough that its bytes are waited onto the device while it is written: a failure of one of those
// waits fails the operation for good, though the final fsync would report nothing (the kernel tells a writeback
// error once per open file).
TEST(ItemFaults, AFailedWaitForTheContainerFailsTheOperationAndKeepsThePlaintext) {
    engine();
    await(MasterPasswordManager::shared().waitUntilReady());
    QByteArray large(40 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4096);
    for (const bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "lock" : "protect");
        const QString path = TestEnvironment::home() + (lock ? "/items/large-locked.bin" : "/items/large.bin");
        TestEnvironment::writeFile(path, large);
        std::optional<ProtectedItem> item;
        if (lock) {
            item = protect(path, kPassword);
            ASSERT_EQ(run(engine().unlockItem(*item), kPassword), "");
            item = entryAt(path);
        }
        FaultPoints::arm("durable.writeback", 1);
        const QString error = run(lock ? engine().lockItem(*item) : engine().protectItem(path, kPassword, false));
        const bool fired = FaultPoints::fired();
        FaultPoints::disarmAll();
        ASSERT_TRUE(fired) << "the container was never waited onto the device";
        EXPECT_NE(error, "");
        EXPECT_FALSE(OstrevelManager::isPlaceholder(path));
        EXPECT_TRUE(TestEnvironment::readFile(path) == large);
        const auto entry = entryAt(path);
        EXPECT_EQ(entry.has_value(), lock) << "the list must agree with the disk";
        if (entry) {
            EXPECT_TRUE(entry->isMounted);
            EXPECT_FALSE(entry->isProcessing);
            // The container it had stays whole.
            EXPECT_TRUE(Container::decryptContainer(entry->containerPath, storedPassword(entry->id)) == large);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndFolder, ItemFaults, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Folder" : "File"; });

// A protect cut short by a crash left its entry marked busy; the next start settles it.
TEST(ItemRestart, BusyEntriesAreSettled) {
    const QString home = TestEnvironment::home();
    const QString documents = home + "/Documents";
    KeychainManager keychain;
    // Got as far as the placeholder: the item is locked.
    TestEnvironment::writeFile(home + "/done.txt", StorageLayout::placeholderText());
    TestEnvironment::writeFile(documents + "/done.txt.secured", standInContainer());
    // Never replaced: the original stands, so the container and secrets go.
    TestEnvironment::writeFile(home + "/undone.txt", "original");
    TestEnvironment::writeFile(documents + "/undone.txt.secured", standInContainer());
    await(keychain.storePassword("pw", "UNDONE"));
    await(keychain.storeTouchIDKey("UNDONE"));
    // Leftovers of interrupted writes.
    QDir().mkpath(home + "/.cobaltwren-staging-0123");
    TestEnvironment::writeFile(home + "/.cobaltwren-staging-0123/plain.txt", "plaintext");
    TestEnvironment::writeFile(documents + "/.done.txt.secured.cw-0123456789ab", "half");

    const auto entry = [&](const QString& id, const QString& name) {
        ProtectedItem item;
        item.id = id;
        item.originalName = name;
        item.originalPath = home + "/" + name;
        item.containerPath = item.originalBackupPath = documents + "/" + name + ".secured";
        item.isProcessing = true;
        return item;
    };
    SettingsStore::shared().setValue("ProtectedItems",
                                     ItemList::encode({entry("DONE", "done.txt"), entry("UNDONE", "undone.txt")}));
    // The busy entries name their containers by their seals, as a protect saves them before its container goes in.
    QJsonObject containers;
    for (const QString& id : {QStringLiteral("DONE"), QStringLiteral("UNDONE")}) {
        const QString container = documents + "/" + (id == "DONE" ? "done" : "undone") + ".txt.secured";
        const QByteArray seal = Container::sealOfData(TestEnvironment::readFile(container));
        containers.insert(id, QJsonObject{{"seal", QString::fromLatin1(seal.toHex())}});
    }
    SettingsStore::shared().setValue(OstrevelManager::containersKey,
                                     QJsonDocument(containers).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(SettingsStore::shared().sync().isEmpty());

    auto& manager = engine();
    ASSERT_EQ(manager.protectedItems().size(), 1);
    EXPECT_EQ(manager.protectedItems()[0].id, "DONE");
    EXPECT_FALSE(manager.protectedItems()[0].isProcessing);
    EXPECT_TRUE(QFileInfo::exists(documents + "/done.txt.secured"));
    EXPECT_FALSE(QFileInfo::exists(documents + "/undone.txt.secured"));
    EXPECT_EQ(TestEnvironment::readFile(home + "/undone.txt"), "original");
    EXPECT_TRUE(eventually([] { return !hasSecret("UNDONE") && !hasSecret("UNDONE_touchid"); }));
    EXPECT_FALSE(QFileInfo::exists(home + "/.cobaltwren-staging-0123"));
    EXPECT_FALSE(QFileInfo::exists(documents + "/.done.txt.secured.cw-0123456789ab"));
    SettingsStore reread(SettingsStore::shared().filePath());
    EXPECT_FALSE(reread.dataValue("ProtectedItems")->contains("\"isProcessing\":true"));
}
