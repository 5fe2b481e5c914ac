#pragma once

#include "engine/Questions.h"

// The engine's questions as the app asks them: the master-password, password-input and confirmation sheets through
// their presenters, the fingerprint reader, the file chooser and the browser through the platform. The app installs
// it at its start; every test program installs it too, so that tests answer the sheets through the presenters.
class PresenterQuestions : public Questions {
public:
    void askMasterPassword(const QString& title, const QString& message, std::function<void(const QString&)> entered,
                           std::function<void()> cancelled) override;
    void masterPasswordWrong(const QString& text) override;
    void closeMasterPasswordSheet() override;
    QCoro::Task<std::optional<QString>> askItemPassword(QString title, QString message, QString action) override;
    QCoro::Task<std::optional<QString>> askItemPasswordAgain(QString error, QString typed) override;
    QCoro::Task<bool> confirm(QString title, QString message, QString confirmTitle, QString cancelTitle) override;
    QCoro::Task<bool> canCheckFingerprint() override;
    QCoro::Task<bool> checkFingerprint(QString reason) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString message, QString prompt) override;
    std::shared_ptr<void> openSignInPage(const QUrl& url) override;

    // Makes a new one the engine's.
    static void install();
};
