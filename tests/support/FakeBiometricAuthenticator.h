#pragma once

#include "platform/BiometricAuthenticator.h"

// Stands in for the fingerprint reader, which build machines do not have.
class FakeBiometricAuthenticator : public BiometricAuthenticator {
public:
    bool available = true;
    Outcome outcome = Outcome::success;
    int evaluations = 0;
    QString lastReason;

    QCoro::Task<bool> canEvaluate() override { co_return available; }
    QCoro::Task<Outcome> evaluate(QString reason) override {
        ++evaluations;
        lastReason = reason;
        co_return outcome;
    }

    // Installs a fresh double as the shared authenticator and returns it.
    static std::shared_ptr<FakeBiometricAuthenticator> install() {
        auto fake = std::make_shared<FakeBiometricAuthenticator>();
        BiometricAuthenticator::setShared(fake);
        return fake;
    }
};
