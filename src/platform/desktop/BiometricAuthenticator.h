#pragma once

#include <QDBusConnection>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// A fingerprint check. The default is fprintd on the system bus; tests install a double.
class BiometricAuthenticator {
public:
    enum class Outcome { success, cancelled, failed };

    virtual ~BiometricAuthenticator();
    // True when a reader exists and the user has an enrolled finger.
    virtual QCoro::Task<bool> canEvaluate() = 0;
    // Shows a prompt with `reason` and waits for a finger or Cancel.
    virtual QCoro::Task<Outcome> evaluate(QString reason) = 0;

    static BiometricAuthenticator& shared();
    static void setShared(std::shared_ptr<BiometricAuthenticator> authenticator);
};

// fprintd (net.reactivated.Fprint) with a small prompt window.
class FprintdAuthenticator : public BiometricAuthenticator {
public:
    explicit FprintdAuthenticator(QDBusConnection bus = QDBusConnection::systemBus());
    QCoro::Task<bool> canEvaluate() override;
    QCoro::Task<Outcome> evaluate(QString reason) override;

private:
    QCoro::Task<QString> defaultDevice();
    QDBusConnection m_bus;
};
