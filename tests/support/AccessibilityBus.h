#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTest>

#include <csignal>
#include <optional>

// The accessibility bus a screen reader reads from, as a desktop session starts it: the desktop's bus launcher owns
// org.a11y.Bus on the session bus and starts the accessibility bus, whose registry lists the applications. Qt joins
// it through the session bus (its bridge stays off for an address given in AT_SPI_BUS_ADDRESS). An application started
// with `childVariables()` publishes its tree there; AccessibilityReader reads it from outside the application. The
// launcher says that no screen reader runs, so no other application of the session joins. Stopped with the object.
struct AccessibilityBus {
    static constexpr const char* launcher = "/usr/libexec/at-spi-bus-launcher";

    QProcess process;
    QString address;

    static bool installed() {
        return QFileInfo::exists(QString::fromLatin1(launcher)) &&
               QFileInfo::exists(QStringLiteral("/usr/libexec/at-spi2-registryd"));
    }

    AccessibilityBus() {
        if (!installed())
            return;
        // Announced on the session bus only, not on whatever X display the test runs beside.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(environment);
        // What it starts outlives it for a moment: none of them holds the test's output open.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QString::fromLatin1(launcher), {QStringLiteral("--launch-immediately")});
        if (!process.waitForStarted(10000))
            return;
        QDBusMessage ask =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        for (int i = 0; i < 300 && address.isEmpty() && process.state() == QProcess::Running; ++i) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus"))) {
                const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 20000);
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    address = reply.arguments().first().toString();
            }
            if (address.isEmpty())
                process.waitForFinished(100);
        }
    }
    ~AccessibilityBus() {
        // The registry the bus started does not end with the bus: it is stopped by its process id.
        qint64 registryPid = 0;
        if (!address.isEmpty()) {
            const QString name = QStringLiteral("accessibility-bus-stop");
            {
                QDBusConnection bus = QDBusConnection::connectToBus(address, name);
                const QDBusReply<uint> pid = bus.interface()->servicePid(QStringLiteral("org.a11y.atspi.Registry"));
                if (pid.isValid())
                    registryPid = pid.value();
            }
            QDBusConnection::disconnectFromBus(name);
        }
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
        if (registryPid > 0 && ::kill(pid_t(registryPid), SIGTERM) == 0)
            QTest::qWaitFor([registryPid] { return ::kill(pid_t(registryPid), 0) != 0; }, 10000);
    }

    // What an application needs to publish its tree although the launcher says that no screen reader runs.
    QMap<QString, QString> childVariables() const {
        return {{QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")}};
    }
};

// A screen reader's view of the tree on an accessibility bus: the applications the registry knows, their windows
// and their descendants, and where each one says it is.
class AccessibilityReader {
public:
    struct Node {
        QString service;
        QString path;
        bool isNull() const { return service.isEmpty() || path == QLatin1String("/org/a11y/atspi/null"); }
    };

    explicit AccessibilityReader(const QString& address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("accessibility-reader"))) {}

    ~AccessibilityReader() { QDBusConnection::disconnectFromBus(m_bus.name()); }

    bool connected() const { return m_bus.isConnected(); }

    // The application that process `pid` runs, once the registry lists it.
    std::optional<Node> application(qint64 pid, int timeoutMs = 60000) const {
        std::optional<Node> found;
        QTest::qWaitFor(
            [&] {
                for (const Node& each : children(desktop())) {
                    const QDBusReply<uint> owner = m_bus.interface()->servicePid(each.service);
                    if (owner.isValid() && owner.value() == pid)
                        found = each;
                }
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

    Node desktop() const {
        return {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
    }

    QList<Node> children(const Node& node) const {
        QList<Node> found;
        const QDBusMessage reply = call(node, "org.a11y.atspi.Accessible", "GetChildren", {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return found;
        const auto list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Node child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.service >> path;
            list.endStructure();
            child.path = path.path();
            found << child;
        }
        list.endArray();
        return found;
    }

    QString name(const Node& node) const {
        const QDBusMessage reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                                        {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    // Where the node says it is on the screen, as a reader asks (Component.GetExtents in screen coordinates).
    std::optional<QRect> extents(const Node& node) const {
        const QDBusMessage reply = call(node, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(0u)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        const auto box = reply.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        return QRect(x, y, width, height);
    }

    // The first node named `text` at or under `node`, breadth first.
    std::optional<Node> find(const Node& node, const QString& text, int depth = 12) const {
        QList<Node> level{node};
        for (int d = 0; d <= depth && !level.isEmpty(); ++d) {
            QList<Node> next;
            for (const Node& each : level) {
                if (name(each) == text)
                    return each;
                next << children(each);
            }
            level = next;
        }
        return std::nullopt;
    }

private:
    QDBusMessage call(const Node& node, const char* interface, const char* method,
                      const QVariantList& arguments) const {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, QString::fromLatin1(interface),
                                                              QString::fromLatin1(method));
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 20000);
    }

    QDBusConnection m_bus;
};
