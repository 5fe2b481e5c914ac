#include "engine/Questions.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "support/EngineFixture.h"
#include "support/TestPasswords.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace EngineFixture;

namespace {

// A person who declines every question the engine asks, and counts them.
class Declining : public Questions {
public:
    int masterPasswordAsked = 0;
    int otherAsked = 0;

    void askMasterPassword(const QString&, const QString&, std::function<void(const QString&)>,
                           std::function<void()> cancelled) override {
        ++masterPasswordAsked;
        cancelled();
    }
    void masterPasswordWrong(const QString&) override { ++otherAsked; }
    void closeMasterPasswordSheet() override { ++otherAsked; }
    QCoro::Task<std::optional<QString>> askItemPassword(QString, QString, QString) override {
        ++otherAsked;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> askItemPasswordAgain(QString, QString) override {
        ++otherAsked;
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(QString, QString, QString, QString) override {
        ++otherAsked;
        co_return false;
    }
    QCoro::Task<bool> canCheckFingerprint() override {
        ++otherAsked;
        co_return false;
    }
    QCoro::Task<bool> checkFingerprint(QString) override {
        ++otherAsked;
        co_return false;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString, QString) override {
        ++otherAsked;
        co_return std::nullopt;
    }
    std::shared_ptr<void> openSignInPage(const QUrl&) override {
        ++otherAsked;
        return nullptr;
    }
};

// Counts every sheet the presenters raise: the engine must not reach them past its questions.
struct SheetsRaised {
    int count = 0;
    SheetsRaised() {
        const auto count = [this](bool presented) {
            if (presented)
                ++this->count;
        };
        QObject::connect(&MasterPasswordDialogManager::shared(), &MasterPasswordDialogManager::isPresentedChanged,
                         [count] { count(MasterPasswordDialogManager::shared().isPresented()); });
        QObject::connect(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged,
                         [count] { count(PasswordInputDialogManager::shared().isPresented()); });
        QObject::connect(&ConfirmationDialogManager::shared(), &ConfirmationDialogManager::isPresentedChanged,
                         [count] { count(ConfirmationDialogManager::shared().isPresented()); });
    }
};

} // namespace

// With a master password and no session open, an operation whose gate is declined, by a person or because nobody was
// installed to ask, leaves the disk and the list as they were and asks for nothing after the gate.
TEST(EngineQuestions, DeclinedMasterPasswordStopsBeforeAnyDiskWork) {
    const QString folder = TestEnvironment::scratch("items");
    const QString lockedPath = folder + "/locked.txt";
    TestEnvironment::writeFile(lockedPath, "locked content");
    const ProtectedItem locked = protect(lockedPath, kPassword);
    const QByteArray placeholder = TestEnvironment::readFile(lockedPath);
    ASSERT_TRUE(OstrevelManager::isPlaceholder(lockedPath));
    const QString plainPath = folder + "/plain.txt";
    TestEnvironment::writeFile(plainPath, "plain content");

    auto& masterPassword = openSession(kMaster);
    masterPassword.resetAuthentication();
    ASSERT_FALSE(masterPassword.isAuthenticated());
    const auto documents = snapshot(QDir::homePath() + "/Documents");
    const auto itemsBefore = engine().protectedItems();

    const SheetsRaised sheets;
    for (const bool nobody : {false, true}) {
        SCOPED_TRACE(nobody ? "nobody to ask" : "a person who declines");
        const auto declining = std::make_shared<Declining>();
        Questions::setShared(nobody ? nullptr : declining);

        EXPECT_EQ(run(engine().protectItem(plainPath, kPassword, false)), "");
        EXPECT_EQ(run(engine().unlockItem(current(locked.id))), "");

        EXPECT_EQ(TestEnvironment::readFile(plainPath), "plain content");
        EXPECT_EQ(TestEnvironment::readFile(lockedPath), placeholder);
        EXPECT_EQ(snapshot(QDir::homePath() + "/Documents"), documents);
        EXPECT_EQ(engine().protectedItems(), itemsBefore);
        EXPECT_FALSE(masterPassword.isAuthenticated());
        if (!nobody) {
            EXPECT_EQ(declining->masterPasswordAsked, 2);
            EXPECT_EQ(declining->otherAsked, 0);
        }
    }
    EXPECT_EQ(sheets.count, 0);
}
