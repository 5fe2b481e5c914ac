/*
 * Forwards each question to the shared object that can answer it and brings the answer back in the
 * form the engine expects. The master password travels through plain callbacks, since its sheet
 * may stay open over several wrong tries and is closed by a separate call. The other sheets and
 * the file chooser also report by callback, but here a OneShot turns that callback into a value
 * the coroutine can await. The class has no fields, so each question stands on its own.
 */
#include "services/PresenterQuestions.h"

#include "platform/base/OneShot.h"
#include "platform/desktop/BiometricAuthenticator.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/FileDialogs.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"

void PresenterQuestions::askMasterPassword(const QString& title, const QString& message,
                                           std::function<void(const QString&)> entered,
                                           std::function<void()> cancelled) {
    // The caller's `cancelled` is wrapped so that the sheet is already lowered when it runs. After
    // `entered` nothing is closed here: the sheet stays until closeMasterPasswordSheet(), which
    // leaves room for masterPasswordWrong() and another try.
    MasterPasswordDialogManager::shared().show(title, message, std::move(entered), [cancelled = std::move(cancelled)] {
        MasterPasswordDialogManager::shared().setIsPresented(false);
        cancelled();
    });
}

void PresenterQuestions::masterPasswordWrong(const QString& text) {
    MasterPasswordDialogManager::shared().showError(text);
}

void PresenterQuestions::closeMasterPasswordSheet() {
    MasterPasswordDialogManager::shared().setIsPresented(false);
}

QCoro::Task<std::optional<QString>> PresenterQuestions::askItemPassword(QString title, QString message,
                                                                        QString action) {
    // Both callbacks capture copies of `entry`, and whichever runs ends the wait below. An entered
    // password arrives as a value, even when it is an empty string; nullopt means the user
    // cancelled.
    OneShot<std::optional<QString>> entry;
    PasswordInputDialogManager::shared().show(
        title, message, false, [entry](const QString& password) { entry.fulfil(password); },
        [entry] { entry.fulfil(std::nullopt); }, action);
    co_return co_await entry.wait();
}

QCoro::Task<std::optional<QString>> PresenterQuestions::askItemPasswordAgain(QString error, QString typed) {
    OneShot<std::optional<QString>> entry;
    PasswordInputDialogManager::shared().showAgain(
        error, typed, [entry](const QString& password) { entry.fulfil(password); },
        [entry] { entry.fulfil(std::nullopt); });
    co_return co_await entry.wait();
}

QCoro::Task<bool> PresenterQuestions::confirm(QString title, QString message, QString confirmTitle,
                                              QString cancelTitle) {
    // Same bridge as for the passwords, with a plain bool: confirming gives true and cancelling
    // gives false.
    OneShot<bool> answered;
    ConfirmationDialogManager::shared().show(
        title, message, confirmTitle, cancelTitle, false, true, [answered] { answered.fulfil(true); },
        [answered] { answered.fulfil(false); });
    co_return co_await answered.wait();
}

QCoro::Task<bool> PresenterQuestions::canCheckFingerprint() {
    co_return co_await BiometricAuthenticator::shared().canEvaluate();
}

QCoro::Task<bool> PresenterQuestions::checkFingerprint(QString reason) {
    // Only `success` counts as a pass. Every other outcome comes back as the same false, so the
    // caller cannot tell them apart.
    co_return co_await BiometricAuthenticator::shared().evaluate(reason) == BiometricAuthenticator::Outcome::success;
}

QCoro::Task<std::optional<QString>> PresenterQuestions::chooseFolder(QString title, QString message, QString prompt) {
    FileDialogs::Options options;
    options.title = title;
    options.message = message;
    options.prompt = prompt;
    options.allowFiles = false;
    options.allowFolders = true;
    options.allowsMultipleSelection = false;
    OneShot<FileDialogs::Result> answer;
    FileDialogs::shared().chooseItems(nullptr, options,
                                      [answer](const FileDialogs::Result& result) { answer.fulfil(result); });
    const FileDialogs::Result result = co_await answer.wait();
    // Cancelling, an error and an empty selection all become nullopt, so the caller has a single
    // "no folder" case. The emptiness test also has to come before first(), which needs a
    // non-empty list.
    if (result.cancelled || result.error || result.paths.isEmpty())
        co_return std::nullopt;
    co_return result.paths.first();
}

std::shared_ptr<void> PresenterQuestions::openSignInPage(const QUrl& url) {
    // The handle is passed on untouched, so how long it is held is up to the caller.
    return DesktopServices::shared().openPrivateUrl(url);
}

void PresenterQuestions::install() {
    Questions::setShared(std::make_shared<PresenterQuestions>());
}
