/*
 * Takes one item from the file chooser to the engine through asynchronous steps: choice,
 * eligibility check, master-password gate, method sheet, an optional password sheet, then the
 * protect itself. The PathObjects taken at the choice travel by value through the callbacks to the
 * engine. The item's path stays in m_running from before the gate until a refusal, a cancel or the
 * end of the protect removes it. Callbacks can outlive the flow, so they hold it by QPointer and
 * do nothing once it is gone.
 */
#include "ui/dashboard/ProtectFlow.h"

#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "platform/base/VisiblePath.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "ui/dashboard/ErrorText.h"

#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace {

// The parameters are taken by value because the caller returns at the first suspension and the
// coroutine still needs them afterwards. The answer is dropped if the flow died meanwhile, so
// `answered` may use the flow unchecked.
QCoro::Task<> gateThenAsk(QPointer<ProtectFlow> flow, std::function<void(bool)> answered) {
    const bool passed = co_await MasterPasswordManager::shared().requireAuthenticationOrCancel();
    if (flow)
        answered(passed);
}

// Turns the engine's outcome into one call of `done`: an empty `failure` means success. Nobody
// awaits this task, so an exception has to be caught here to reach the user.
QCoro::Task<> protectTask(QPointer<ProtectFlow> flow, PathObjects shown, QString password, bool useTouchID,
                          std::function<void(std::optional<QString>, ErrorKind)> done) {
    std::optional<QString> failure;
    ErrorKind kind = ErrorKind::unknown;
    try {
        co_await OstrevelManager::shared().protectItem(std::move(shown), password, useTouchID);
    } catch (...) {
        failure = ErrorText::reportable(std::current_exception(), true);
        kind = errorKindOf(std::current_exception());
    }
    if (flow)
        done(failure, kind);
}

} // namespace

ProtectFlow::ProtectFlow(ErrorReporter reportError, QObject* parent)
    : QObject(parent)
    , m_reportError(std::move(reportError)) {}

void ProtectFlow::chooseItem(QWidget* window) {
    if (m_showingFilePicker)
        return;
    m_showingFilePicker = true;
    emit showingFilePickerChanged();
    QPointer<ProtectFlow> self(this);
    FileDialogs::Options options;
    options.title = QStringLiteral("Protect New Item");
    options.prompt = QStringLiteral("Protect");
    FileDialogs::shared().chooseItems(window, options, [self](const FileDialogs::Result& result) {
        if (!self)
            return;
        // Cleared and announced before the result is handled, so a listener sees the chooser
        // closed before any error or sheet appears.
        self->m_showingFilePicker = false;
        emit self->showingFilePickerChanged();
        self->handleFileSelection(result);
    });
}

void ProtectFlow::handleFileSelection(const FileDialogs::Result& result) {
    if (result.error) {
        m_reportError(*result.error, ErrorKind::unknown);
        return;
    }
    if (result.cancelled || result.paths.isEmpty())
        return;
    const QString path = result.paths.first();
    // What the user chose is what stands at the path now: every later step meets these objects.
    const PathObjects shown = PathObjects::at(path);
    const auto eligibility = OstrevelManager::shared().canProtectItem(path);
    if (!eligibility.canProtect) {
        m_reportError(eligibility.errorMessage.value_or(QStringLiteral("Cannot protect this file")),
                      ErrorKind::unknown);
        return;
    }
    showProtectionDialog(shown);
}

void ProtectFlow::showProtectionDialog(const PathObjects& shown) {
    const QString path = shown.path();
    if (m_running.contains(path))
        return;
    // Marked before the gate is asked: the gate suspends, and a second request arriving meanwhile
    // must already find the path here.
    m_running.insert(path);
    QPointer<ProtectFlow> self(this);
    gateThenAsk(self, [self, shown, path](bool passed) {
        if (!passed) {
            // A refused gate only frees the path; unlike a cancel in a sheet, it does not reset
            // the authentication.
            self->finished(path);
            return;
        }
        ProtectionMethodDialogManager::shared().show(
            QStringLiteral("Protect ") + VisiblePath::shown(QFileInfo(path).fileName()),
            [self, shown] {
                if (self)
                    self->showPasswordDialog(shown, false);
            },
            [self, shown] {
                if (self)
                    self->startProtect(shown, QString(), true);
            },
            [self, path] {
                if (self)
                    self->resetSession(path);
            });
    });
}

void ProtectFlow::showPasswordDialog(const PathObjects& shown, bool useTouchID) {
    const QString path = shown.path();
    // Coming from the method sheet the path is already in the set and this changes nothing; a
    // direct call gets its mark here.
    m_running.insert(path);
    QPointer<ProtectFlow> self(this);
    PasswordInputDialogManager::shared().show(
        QStringLiteral("Set Protection"), QStringLiteral("Enter a password to protect this item:"), true,
        [self, shown, useTouchID](const QString& password) {
            if (self)
                self->startProtect(shown, password, useTouchID);
        },
        [self, path] {
            if (self)
                self->resetSession(path);
        });
}

void ProtectFlow::startProtect(const PathObjects& shown, const QString& password, bool useTouchID) {
    QPointer<ProtectFlow> self(this);
    const QString path = shown.path();
    protectTask(self, shown, password, useTouchID, [self, path](std::optional<QString> failure, ErrorKind kind) {
        // Freed before the failure is reported, so isRunning() is already false when the reporter
        // runs.
        self->finished(path);
        if (failure)
            self->m_reportError(*failure, kind);
    });
}

void ProtectFlow::resetSession(const QString& path) {
    MasterPasswordManager::shared().resetAuthentication();
    finished(path);
}

void ProtectFlow::finished(const QString& path) {
    m_running.remove(path);
}
