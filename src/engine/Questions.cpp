/*
 * Keeps the one Questions object the engine asks through: setShared() fills a slot and shared()
 * reads it. An empty slot gets a NobodyToAsk at the first shared(), which answers without showing
 * anything. The slot has no lock, so the two must not overlap on different threads.
 */
#include "engine/Questions.h"

#include "platform/base/AppError.h"

namespace {

// No one installed to ask (a program that never shows the engine's questions): every question is declined, so
// nothing passes a gate unasked.
class NobodyToAsk : public Questions {
public:
    void askMasterPassword(const QString&, const QString&, std::function<void(const QString&)>,
                           std::function<void()> cancelled) override {
        // Runs before askMasterPassword() returns, so the caller must be ready to be cancelled
        // inside its own call.
        cancelled();
    }
    void masterPasswordWrong(const QString&) override {}
    void closeMasterPasswordSheet() override {}
    QCoro::Task<std::optional<QString>> askItemPassword(QString, QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> askItemPasswordAgain(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<bool> confirm(QString, QString, QString, QString) override { co_return false; }
    QCoro::Task<bool> canCheckFingerprint() override { co_return false; }
    QCoro::Task<bool> checkFingerprint(QString) override { co_return false; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString, QString) override { co_return std::nullopt; }
    std::shared_ptr<void> openSignInPage(const QUrl&) override {
        throw AppError(QStringLiteral("There is no browser to open the sign-in page in."));
    }
};

std::shared_ptr<Questions>& sharedSlot() {
    static std::shared_ptr<Questions> slot;
    return slot;
}

} // namespace

Questions::~Questions() = default;

Questions& Questions::shared() {
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<NobodyToAsk>();
    return *slot;
}

// May destroy the former object, so no reference from shared() may be kept across this call. A
// null pointer brings NobodyToAsk back at the next shared().
void Questions::setShared(std::shared_ptr<Questions> questions) {
    sharedSlot() = std::move(questions);
}
