#pragma once

#include "engine/Container.h"
#include "engine/KeychainManager.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "support/Await.h"
#include "support/StoredSecrets.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

// Drives the engine's item operations the way the views do, answering the password sheet when it comes up.
namespace EngineFixture {

struct Running {
    bool done = false;
    std::exception_ptr error;
};

inline QCoro::Task<> track(QCoro::Task<> task, Running& running) {
    try {
        co_await task;
    } catch (...) {
        running.error = std::current_exception();
    }
    running.done = true;
}

inline QString messageOf(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Runs an operation to its end; when the password sheet comes up it is answered with `password`
// (nullopt = Cancel). Returns the error it ended with, or null on success.
inline std::exception_ptr failureOf(QCoro::Task<> task, const std::optional<QString>& password) {
    auto& sheet = PasswordInputDialogManager::shared();
    Running running;
    track(std::move(task), running);
    while (!running.done) {
        eventually([&] { return running.done || sheet.isPresented(); }, 30000);
        if (sheet.isPresented()) {
            if (password)
                sheet.confirm(*password);
            else
                sheet.cancel();
        }
    }
    return running.error;
}

// As failureOf(), giving the error's message, or "" on success.
inline QString run(QCoro::Task<> task, std::optional<QString> password = std::nullopt) {
    return messageOf(failureOf(std::move(task), password));
}

// Answers every item password sheet with `password` until `done`, for work started elsewhere (a view's button).
inline void answerPasswordSheetsUntil(const std::function<bool()>& done, const QString& password) {
    auto& sheet = PasswordInputDialogManager::shared();
    while (!done()) {
        ASSERT_TRUE(eventually([&] { return done() || sheet.isPresented(); }));
        if (sheet.isPresented())
            sheet.confirm(password);
    }
}

// The engine once its start-up has settled the list with the disk, as every operation sees it.
// A master password with its session open, so that a test can tell whether an operation ends it.
inline MasterPasswordManager& openSession(const QString& master) {
    auto& masterPassword = MasterPasswordManager::shared();
    await(masterPassword.waitUntilReady());
    await(masterPassword.setMasterPassword(master));
    if (!masterPassword.isAuthenticated() && !await(masterPassword.authenticate(master)))
        throw std::runtime_error("the master password was refused");
    return masterPassword;
}

inline OstrevelManager& engine() {
    auto& manager = OstrevelManager::shared();
    if (!manager.isSettled())
        eventually([&] { return manager.isSettled(); }, 60000);
    return manager;
}

// The engine's entry for `id`, if it lists one.
inline std::optional<ProtectedItem> listed(const QString& id) {
    for (const auto& item : engine().protectedItems()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

// The engine's entry for `id`; a test that expects one fails when it is gone.
inline ProtectedItem current(const QString& id) {
    if (auto item = listed(id))
        return *item;
    throw std::runtime_error("no entry " + id.toStdString());
}

// The engine's one way in (perform()) for `operation` on the listed item `id`, as a task the helpers above run; the
// outcome (done or declined) is dropped. Callable before the start-up has settled, as perform() waits for it.
inline QCoro::Task<> perform(OstrevelManager::ItemOperation operation, QString id,
                             OstrevelManager::Asker asker = OstrevelManager::Asker::user) {
    co_await OstrevelManager::shared().perform(operation, std::move(id), std::nullopt, asker);
}

// The lock the automatic lock services ask for (no gate, held to where the unlock placed the item).
inline QCoro::Task<> autoLock(QString id) {
    co_await perform(OstrevelManager::ItemOperation::lock, std::move(id), OstrevelManager::Asker::automatic);
}

inline std::optional<ProtectedItem> entryAt(const QString& path) {
    for (const auto& item : engine().protectedItems()) {
        if (item.originalPath == path)
            return item;
    }
    return std::nullopt;
}

inline ProtectedItem protect(const QString& path, const QString& password) {
    const QString error = run(engine().protectItem(path, password, false));
    if (!error.isEmpty())
        throw std::runtime_error("protect failed: " + error.toStdString());
    return *entryAt(path);
}

// Every file under `folder` (relative path -> content; links as "-> target"), for byte-for-byte comparisons.
inline QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QFileInfo top(folder);
    if (top.isSymLink()) {
        files.insert(".", "-> " + top.symLinkTarget().toUtf8());
        return files;
    }
    if (top.isFile()) {
        files.insert(".", TestEnvironment::readFile(folder));
        return files;
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString key = QDir(folder).relativeFilePath(path);
        if (info.isSymLink())
            files.insert(key, "-> " + QFile::symLinkTarget(path).toUtf8());
        else if (info.isDir())
            files.insert(key + "/", {});
        else if (info.isFile())
            files.insert(key, TestEnvironment::readFile(path));
        else
            files.insert(key, "<special>"); // never opened: a fifo would block
    }
    return files;
}

// What an item's container opens to: a file's bytes, or a folder's tree in the form of snapshot().
inline QMap<QString, QByteArray> opened(const ProtectedItem& item) {
    const QString password = storedPassword(item.id);
    if (!item.isFolder)
        return {{".", Container::decryptContainer(item.containerPath, password)}};
    const auto staged = Container::decryptContainerToStaging(
        item.containerPath, password, TestEnvironment::scratch("opened"), Container::Content::folder);
    return snapshot(staged.path());
}

} // namespace EngineFixture
