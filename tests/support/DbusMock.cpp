/*
 * Starts a private dbus-daemon and dbusmock processes on it, waiting for each to become usable. A
 * failed start does not throw but leaves isRunning() false. The mocks are then driven by blocking
 * calls over the bus's control connection: call() hands back whatever reply came, while the
 * helpers built on it throw on an error reply. A Service keeps a reference to its Bus, so the Bus
 * must outlive it.
 */
#include "support/DbusMock.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>
#include <QUuid>

#include <stdexcept>

namespace DbusMock {

namespace {
// The interface that scripts a mock object, apart from the interfaces it imitates.
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
} // namespace

Bus::Bus() {
    // Without forking, the daemon stays the process that QProcess holds and the destructor can
    // end; it prints its address on descriptor 1, standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000))
        return;
    QByteArray line;
    QDeadlineTimer deadline(10000);
    // The address may come in pieces; the newline marks it complete.
    while (!line.contains('\n') && !deadline.hasExpired()) {
        m_daemon.waitForReadyRead(int(deadline.remainingTime()));
        line += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(line.trimmed());
    if (!m_address.isEmpty())
        m_control = connect(QStringLiteral("control"));
}

Bus::~Bus() {
    // Qt keeps named connections in a global table, so they must be dropped by name.
    for (const QString& name : std::as_const(m_names))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
}

QDBusConnection Bus::connect(const QString& tag) {
    // connectToBus() returns the existing connection when a name is reused, so the UUID keeps two
    // calls with the same tag apart.
    const QString name = tag + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_names.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

bool Bus::hasOwner(const QString& name) {
    // interface() is null on an unconnected connection, hence the order of the tests.
    return m_control.isConnected() && m_control.interface()->isServiceRegistered(name).value();
}

Service::Service(Bus& bus, const QString& name, const QStringList& arguments)
    : m_bus(bus)
    , m_name(name) {
    // Debian's python3 has the module; a version-managed python3 earlier in PATH may not.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables name the private bus, so a mock that asks for the system bus lands there too.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
    if (!m_process.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(20000);
    // Owning the name is the sign that the mock is ready. A process that exits early ends the wait
    // at once instead of using up the 20 seconds.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (bus.hasOwner(name)) {
            m_running = true;
            return;
        }
        QThread::msleep(20);
    }
}

std::unique_ptr<Service> Service::fromTemplate(Bus& bus, const QString& templateName, const QString& busName) {
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<Service>(
        new Service(bus, busName, {QStringLiteral("--session"), QStringLiteral("--template"), templateName}));
}

std::unique_ptr<Service> Service::plain(Bus& bus, const QString& name, const QString& path, const QString& interface) {
    return std::unique_ptr<Service>(new Service(bus, name, {QStringLiteral("--session"), name, path, interface}));
}

Service::~Service() {
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QDBusMessage Service::call(const QString& path, const QString& interface, const QString& method,
                           const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(m_name, path, interface, method);
    message.setArguments(arguments);
    // Waits at most 10 seconds; a time-out comes back as an error message, which the helpers below
    // turn into an exception.
    return m_bus.control().call(message, QDBus::Block, 10000);
}

void Service::addMethod(const QString& path, const QString& interface, const QString& method,
                        const QString& inSignature, const QString& outSignature, const QString& code) {
    const QDBusMessage reply =
        call(path, kMockInterface, QStringLiteral("AddMethod"), {interface, method, inSignature, outSignature, code});
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error("AddMethod failed: " + reply.errorMessage().toStdString());
}

void Service::emitSignal(const QString& path, const QString& interface, const QString& signal, const QString& signature,
                         const QVariantList& arguments) {
    // The signal's values travel as one list, so the mock receives four arguments however many
    // values there are.
    const QDBusMessage reply = call(path, kMockInterface, QStringLiteral("EmitSignal"),
                                    {interface, signal, signature, QVariant::fromValue(arguments)});
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error("EmitSignal failed: " + reply.errorMessage().toStdString());
}

void Service::updateProperties(const QString& path, const QString& interface, const QVariantMap& properties) {
    const QDBusMessage reply =
        call(path, kMockInterface, QStringLiteral("UpdateProperties"), {interface, QVariant::fromValue(properties)});
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error("UpdateProperties failed: " + reply.errorMessage().toStdString());
}

} // namespace DbusMock
