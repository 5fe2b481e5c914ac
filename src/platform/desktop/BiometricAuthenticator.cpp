/*
 * Asks fprintd over D-Bus for a fingerprint check, beside a small dialog that can cancel it.
 * evaluate() finds the default device, claims it, starts the verification and waits on a OneShot
 * shared by the signal listener, the dialog and the failed-start path; whichever settles it first
 * decides the answer. The dialog is then closed and the device stopped and released. canEvaluate()
 * only looks for enrolled fingers and claims nothing.
 */
#include "platform/desktop/BiometricAuthenticator.h"

#include "platform/base/OneShot.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorodbuspendingreply.h>

namespace {

const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString kManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString kDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
// Outside the coroutine: GCC 12 cannot keep a string-literal array in a coroutine frame.
const char* const kVerifyStatusSlot = SLOT(onVerifyStatus(QString, bool));

std::shared_ptr<BiometricAuthenticator>& sharedSlot() {
    static std::shared_ptr<BiometricAuthenticator> slot;
    return slot;
}

// Receives the device's VerifyStatus signal and turns its final result into an outcome.
class VerifyListener : public QObject {
    Q_OBJECT
public:
    explicit VerifyListener(OneShot<BiometricAuthenticator::Outcome> outcome)
        : m_outcome(std::move(outcome)) {}

public slots:
    // A match settles the outcome at once, whatever `done` says. Other results count only when
    // final: "verify-retry-scan" with done false leaves the wait open for another touch.
    void onVerifyStatus(const QString& result, bool done) {
        if (result == QLatin1String("verify-match"))
            m_outcome.fulfil(BiometricAuthenticator::Outcome::success);
        else if (done)
            m_outcome.fulfil(BiometricAuthenticator::Outcome::failed);
    }

private:
    OneShot<BiometricAuthenticator::Outcome> m_outcome;
};

} // namespace

BiometricAuthenticator::~BiometricAuthenticator() = default;

BiometricAuthenticator& BiometricAuthenticator::shared() {
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<FprintdAuthenticator>();
    return *slot;
}

// The coroutines of the replaced object use its m_bus after they resume, so it has to outlive
// those still suspended.
void BiometricAuthenticator::setShared(std::shared_ptr<BiometricAuthenticator> authenticator) {
    sharedSlot() = std::move(authenticator);
}

FprintdAuthenticator::FprintdAuthenticator(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

// An empty path stands for no connection, an error or a timeout (5000 ms) alike; both callers take
// it as no reader.
QCoro::Task<QString> FprintdAuthenticator::defaultDevice() {
    if (!m_bus.isConnected())
        co_return QString();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, QStringLiteral("GetDefaultDevice"));
    const QDBusPendingReply<QDBusObjectPath> reply = co_await m_bus.asyncCall(call, 5000);
    if (reply.isError())
        co_return QString();
    co_return reply.value().path();
}

QCoro::Task<bool> FprintdAuthenticator::canEvaluate() {
    const QString device = co_await defaultDevice();
    if (device.isEmpty())
        co_return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, device, kDeviceInterface, QStringLiteral("ListEnrolledFingers"));
    call << QString(); // the current user
    const QDBusPendingReply<QStringList> reply = co_await m_bus.asyncCall(call, 5000);
    // An error counts as no: fprintd reports a user without prints that way.
    co_return !reply.isError() && !reply.value().isEmpty();
}

namespace {

// Returns without waiting. The 10 seconds limit the reply to the call, not the time the user takes
// to touch the reader, which has no limit here.
QDBusPendingCall callDevice(const QDBusConnection& bus, const QString& device, const QString& method,
                            const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, device, kDeviceInterface, method);
    call.setArguments(args);
    return bus.asyncCall(call, 10000);
}

// The prompt: the reason and a Cancel button; closing it counts as Cancel.
QDialog* makePrompt(const QString& reason, const OneShot<BiometricAuthenticator::Outcome>& outcome) {
    auto* prompt = new QDialog;
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowTitle(QStringLiteral("Cobaltwren"));
    prompt->setObjectName(QStringLiteral("fingerprintPrompt"));
    auto* layout = new QVBoxLayout(prompt);
    auto* label = new QLabel(reason + QStringLiteral("\n\nTouch the fingerprint reader."), prompt);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), prompt);
    cancel->setObjectName(QStringLiteral("fingerprintCancel"));
    layout->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, prompt, &QDialog::reject);
    // Also runs when closePrompt() closes a visible dialog; the outcome is settled by then, so
    // this cancel is ignored.
    QObject::connect(prompt, &QDialog::finished, prompt,
                     [outcome] { outcome.fulfil(BiometricAuthenticator::Outcome::cancelled); });
    return prompt;
}

// The pointer is null once the dialog has deleted itself after a close. One that was never shown,
// as when VerifyStart fails, is deleted directly.
void closePrompt(QPointer<QDialog> prompt) {
    if (!prompt)
        return;
    if (prompt->isVisible())
        prompt->close();
    else
        delete prompt.data();
}

} // namespace

// The reason is taken by value because it is read after the first suspensions, when a caller's
// string could be gone.
QCoro::Task<BiometricAuthenticator::Outcome> FprintdAuthenticator::evaluate(QString reason) {
    const QString device = co_await defaultDevice();
    if (device.isEmpty())
        co_return Outcome::failed;
    // Arguments are built before each co_await: GCC 12 mishandles array temporaries inside one.
    const QVariantList currentUser{QString()};
    const QVariantList anyFinger{QString::fromLatin1("any")};
    const QDBusPendingCall claim = callDevice(m_bus, device, QString::fromLatin1("Claim"), currentUser);
    const QDBusPendingReply<> claimed = co_await claim;
    // Nothing is claimed yet, so returning is fine here; past this point each outcome has to run
    // on to Release, or the device would stay claimed.
    if (claimed.isError())
        co_return Outcome::failed;

    OneShot<Outcome> outcome;
    VerifyListener listener(outcome);
    const QString signalName = QString::fromLatin1("VerifyStatus");
    // Connected before VerifyStart, so that a result sent right after the start is not missed. One
    // that comes before wait() is kept in the OneShot, and wait() then returns it without
    // suspending.
    m_bus.connect(kService, device, kDeviceInterface, signalName, &listener, kVerifyStatusSlot);
    QPointer<QDialog> prompt = makePrompt(reason, outcome);
    const QDBusPendingCall start = callDevice(m_bus, device, QString::fromLatin1("VerifyStart"), anyFinger);
    const QDBusPendingReply<> started = co_await start;
    // A failed start settles the outcome instead of returning, so the same clean-up below runs for
    // it.
    if (started.isError())
        outcome.fulfil(Outcome::failed);
    else
        prompt->show();
    const Outcome result = co_await outcome.wait();
    closePrompt(prompt);
    m_bus.disconnect(kService, device, kDeviceInterface, signalName, &listener, kVerifyStatusSlot);
    // Verification is stopped before the device is released. Errors from either call are ignored:
    // the result is already decided.
    const QDBusPendingCall stop = callDevice(m_bus, device, QString::fromLatin1("VerifyStop"));
    co_await stop;
    const QDBusPendingCall release = callDevice(m_bus, device, QString::fromLatin1("Release"));
    co_await release;
    co_return result;
}

#include "BiometricAuthenticator.moc"
