#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Everything the engine asks of the person at the computer, and the two things it shows them outside its own
// windows (the fingerprint prompt, the sign-in page). The engine knows no sheet, dialog or browser: the app installs
// an implementation backed by its sheets and the desktop (PresenterQuestions), and so does every test program. Until
// one is installed, nobody is there to ask: every question is declined.
class Questions {
public:
    virtual ~Questions();

    // The master-password sheet. `entered` gets each password typed; the sheet stays up, waiting, until the engine
    // answers with masterPasswordWrong() or closeMasterPasswordSheet(). `cancelled` runs when the person gives up
    // (the sheet is then down), also when another caller's sheet takes its place.
    virtual void askMasterPassword(const QString& title, const QString& message,
                                   std::function<void(const QString&)> entered, std::function<void()> cancelled) = 0;
    // Shows `text` under the field and takes another password.
    virtual void masterPasswordWrong(const QString& text) = 0;
    virtual void closeMasterPasswordSheet() = 0;

    // An item's password; nullopt when the person cancelled. `action` names the button ("Unlock" when empty).
    virtual QCoro::Task<std::optional<QString>> askItemPassword(QString title, QString message, QString action) = 0;
    // The same sheet again at once after a wrong password: `error` under the field, which holds `typed`.
    virtual QCoro::Task<std::optional<QString>> askItemPasswordAgain(QString error, QString typed) = 0;

    // A question with two answers: true for `confirmTitle`, false for `cancelTitle`, Esc or closing the sheet.
    virtual QCoro::Task<bool> confirm(QString title, QString message, QString confirmTitle, QString cancelTitle) = 0;

    // True when a fingerprint reader exists and a finger is enrolled.
    virtual QCoro::Task<bool> canCheckFingerprint() = 0;
    // Prompts with `reason`; true only when a finger passed (a cancelled prompt is a failed check).
    virtual QCoro::Task<bool> checkFingerprint(QString reason) = 0;

    // One folder chosen in the file chooser; nullopt when cancelled or when the chooser could not be shown.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString message, QString prompt) = 0;

    // Opens the sign-in page in the browser without its address on any command line; the page stays readable while
    // the returned hold lives. Throws an AppError when the page cannot be opened.
    virtual std::shared_ptr<void> openSignInPage(const QUrl& url) = 0;

    static Questions& shared();
    static void setShared(std::shared_ptr<Questions> questions);
};
