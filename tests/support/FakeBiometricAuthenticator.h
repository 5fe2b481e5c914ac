#pragma once

#include "platform/BiometricAuthenticator.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>

// Stands in for the fingerprint reader, which build machines do not have.
class FakeBiometricAuthenticator : public BiometricAuthenticator {
public:
    bool available = true;
    // A reader that answers late (a slow bus): canEvaluate() waits this long (real time) before it answers.
    std::chrono::milliseconds answerDelay{0};
    int answers = 0;
    Outcome outcome = Outcome::success;
    int evaluations = 0;
    QString lastReason;
    // Called while the finger is asked for, before the answer.
    std::function<void()> whileEvaluating;

    QCoro::Task<bool> canEvaluate() override {
        if (answerDelay.count() > 0)
            co_await QCoro::sleepFor(answerDelay);
        ++answers;
        co_return available;
    }
    QCoro::Task<Outcome> evaluate(QString reason) override {
        ++evaluations;
        lastReason = reason;
        if (whileEvaluating)
            whileEvaluating();
        co_return outcome;
    }

    // Installs a fresh double as the shared authenticator and returns it.
    static std::shared_ptr<FakeBiometricAuthenticator> install() {
        auto fake = std::make_shared<FakeBiometricAuthenticator>();
        BiometricAuthenticator::setShared(fake);
        return fake;
    }
};
