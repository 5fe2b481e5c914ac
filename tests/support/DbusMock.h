#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

// Private D-Bus buses and python3-dbusmock services for tests: the shared session bus of the test run is never
// used, so tests that own names or emit signals can run in parallel.
namespace DbusMock {

// A dbus-daemon of our own, stopped with the object.
class Bus {
public:
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new connection of its own to this bus (for the code under test, or to act as another process).
    QDBusConnection connect(const QString& tag);
    // The test's connection, used to drive the mocks.
    QDBusConnection control() { return m_control; }
    bool hasOwner(const QString& name);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
    QDBusConnection m_control{QString()};
};

// One `python3 -m dbusmock` process on a bus, stopped with the object.
class Service {
public:
    // A template ("logind", "gnome_screensaver"), on `bus` whatever bus the template would use.
    static std::unique_ptr<Service> fromTemplate(Bus& bus, const QString& templateName, const QString& busName);
    // An empty mock object `path` owning `name`, whose main interface is `interface`.
    static std::unique_ptr<Service> plain(Bus& bus, const QString& name, const QString& path, const QString& interface);
    ~Service();

    bool isRunning() const { return m_running; }
    QString name() const { return m_name; }

    // Calls `method` of `interface` on `path` of this service and returns the reply (blocking: the mock is
    // another process).
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});
    // The Mock interface of an object.
    void addMethod(const QString& path, const QString& interface, const QString& method, const QString& inSignature,
                   const QString& outSignature, const QString& code);
    void emitSignal(const QString& path, const QString& interface, const QString& signal, const QString& signature,
                    const QVariantList& arguments);
    void updateProperties(const QString& path, const QString& interface, const QVariantMap& properties);

private:
    Service(Bus& bus, const QString& name, const QStringList& arguments);
    Bus& m_bus;
    QString m_name;
    QProcess m_process;
    bool m_running = false;
};

} // namespace DbusMock
