#pragma once

#include "platform/desktop/BiometricAuthenticator.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Stands in for the fingerprint reader, which build machines do not have.
class FakeBiometricAuthenticator : public BiometricAuthenticator {
public:
    bool available = true;
    // A reader that answers late (a slow bus): with `holdAnswers` set, canEvaluate() waits until the test calls
    // releaseAnswers().
    bool holdAnswers = false;
    int answers = 0;
    Outcome outcome = Outcome::success;
    int evaluations = 0;
    QString lastReason;
    // Called while the finger is asked for, before the answer.
    std::function<void()> whileEvaluating;

    QCoro::Task<bool> canEvaluate() override {
        if (holdAnswers) {
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            m_gates.push_back(gate);
            co_await gate->future();
        }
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

    // Lets every held question be answered, and those asked later at once.
    void releaseAnswers() {
        holdAnswers = false;
        for (const auto& gate : std::exchange(m_gates, {}))
            gate->finish();
    }

    // Installs a fresh double as the shared authenticator and returns it.
    static std::shared_ptr<FakeBiometricAuthenticator> install() {
        auto fake = std::make_shared<FakeBiometricAuthenticator>();
        BiometricAuthenticator::setShared(fake);
        return fake;
    }

private:
    std::vector<std::shared_ptr<QPromise<void>>> m_gates;
};
