// The sign-in's loopback listener: who owns a connection (asked of the kernel for that one socket), a flood of another
// user's connections, and the one redirect answered once.

#include "platform/net/LoopbackRedirect.h"
#include "support/Await.h"
#include "support/ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// A connected pair on `server`'s address: the client's socket and the server's accepted one.
struct Pair {
    std::unique_ptr<QTcpSocket> client;
    QTcpSocket* accepted = nullptr;
};

Pair connectPair(QTcpServer& server, const QHostAddress& target) {
    Pair pair;
    pair.client = std::make_unique<QTcpSocket>();
    pair.client->connectToHost(target, server.serverPort());
    if (!pair.client->waitForConnected(5000) || !server.waitForNewConnection(5000))
        return pair;
    pair.accepted = server.nextPendingConnection();
    return pair;
}

TEST(ConnectionOwner, IsThisUserForEachEndOfALoopbackConnection) {
    struct Case {
        const char* name;
        QHostAddress listen;
        QHostAddress target; // what the client connects to
    };
    const Case cases[] = {
        {"IPv4", QHostAddress("127.0.0.1"), QHostAddress("127.0.0.1")},
        {"IPv6", QHostAddress("::1"), QHostAddress("::1")},
        {"an IPv6 client of an IPv4 listener", QHostAddress("127.0.0.1"), QHostAddress("::ffff:127.0.0.1")},
    };
    for (const auto& c : cases) {
        QTcpServer server;
        if (!server.listen(c.listen, 0)) {
            ADD_FAILURE() << c.name << ": cannot listen on " << c.listen.toString().toStdString();
            continue;
        }
        Pair pair = connectPair(server, c.target);
        ASSERT_NE(pair.accepted, nullptr) << c.name;
        QTcpSocket& accepted = *pair.accepted;
        // The client's end, named as the server sees it (what the listener asks)...
        EXPECT_EQ(LoopbackRedirect::connectionOwner(accepted.peerAddress(), accepted.peerPort(),
                                                    accepted.localAddress(), accepted.localPort()),
                  ::geteuid())
            << c.name;
        // ... and the server's own end.
        EXPECT_EQ(LoopbackRedirect::connectionOwner(accepted.localAddress(), accepted.localPort(),
                                                    accepted.peerAddress(), accepted.peerPort()),
                  ::geteuid())
            << c.name;
        // Ends that make no connection.
        EXPECT_EQ(LoopbackRedirect::connectionOwner(accepted.peerAddress(), accepted.peerPort(),
                                                    accepted.localAddress(), quint16(accepted.localPort() + 1)),
                  std::nullopt)
            << c.name;
        // The client closes first: its end lingers in TIME_WAIT, held by no process.
        const QHostAddress peer = accepted.peerAddress();
        const quint16 peerPort = accepted.peerPort();
        const QHostAddress local = accepted.localAddress();
        pair.client->disconnectFromHost();
        pair.client.reset();
        accepted.abort();
        EXPECT_TRUE(eventually([&] {
            return LoopbackRedirect::connectionOwner(peer, peerPort, local, server.serverPort()) == std::nullopt;
        })) << c.name;
    }
}

// A reply counts only for the very socket asked about: its family, both addresses and both ports. The kernel answers
// an exact question with that socket, so the replies here are made by hand: each differs from the socket asked about
// in one thing, and none gives an owner. A dual-stack socket's reply (IPv6, its ends IPv4-mapped) names the same ends
// as the IPv4 question; a socket no process holds gives none either.
TEST(ConnectionOwner, OnlyAReplyForTheSocketAskedAboutGivesItsOwner) {
    struct Ends {
        const char* client;
        const char* server;
    };
    const auto v6 = [](const char* text) {
        const Q_IPV6ADDR address = QHostAddress(QString::fromLatin1(text)).toIPv6Address();
        std::array<__be32, 4> words{};
        std::memcpy(words.data(), address.c, 16);
        return words;
    };
    const auto v4 = [](const char* text) {
        return std::array<__be32, 4>{htonl(QHostAddress(QString::fromLatin1(text)).toIPv4Address()), 0, 0, 0};
    };
    struct Reply {
        const char* name;
        quint8 family;
        std::array<__be32, 4> source;
        std::array<__be32, 4> destination;
        quint16 sourcePort;
        quint16 destinationPort;
        quint32 inode;
        bool owned;
    };
    struct Question {
        const char* name;
        QHostAddress source;
        QHostAddress destination;
        std::vector<Reply> replies;
    };
    const std::vector<Question> questions = {
        {"IPv4",
         QHostAddress("127.0.0.1"),
         QHostAddress("127.0.0.2"),
         {
             {"the socket itself", AF_INET, v4("127.0.0.1"), v4("127.0.0.2"), 50000, 41000, 7, true},
             {"the socket of a dual-stack program", AF_INET6, v6("::ffff:127.0.0.1"), v6("::ffff:127.0.0.2"), 50000,
              41000, 7, true},
             {"held by no process", AF_INET, v4("127.0.0.1"), v4("127.0.0.2"), 50000, 41000, 0, false},
             {"another source address", AF_INET, v4("127.0.0.3"), v4("127.0.0.2"), 50000, 41000, 7, false},
             {"another destination address", AF_INET, v4("127.0.0.1"), v4("127.0.0.3"), 50000, 41000, 7, false},
             {"the other end of the connection", AF_INET, v4("127.0.0.2"), v4("127.0.0.1"), 41000, 50000, 7, false},
             {"the addresses swapped", AF_INET, v4("127.0.0.2"), v4("127.0.0.1"), 50000, 41000, 7, false},
             {"another source port", AF_INET, v4("127.0.0.1"), v4("127.0.0.2"), 50001, 41000, 7, false},
             {"another destination port", AF_INET, v4("127.0.0.1"), v4("127.0.0.2"), 50000, 41001, 7, false},
             {"IPv6 with other addresses", AF_INET6, v6("::1"), v6("::1"), 50000, 41000, 7, false},
             {"IPv6 holding the IPv4 words unmapped", AF_INET6, v4("127.0.0.1"), v4("127.0.0.2"), 50000, 41000, 7,
              false},
             {"another family", AF_UNIX, v4("127.0.0.1"), v4("127.0.0.2"), 50000, 41000, 7, false},
             {"no family", AF_UNSPEC, v4("127.0.0.1"), v4("127.0.0.2"), 50000, 41000, 7, false},
         }},
        {"IPv6",
         QHostAddress("::1"),
         QHostAddress("fe80::1"),
         {
             {"the socket itself", AF_INET6, v6("::1"), v6("fe80::1"), 50000, 41000, 7, true},
             {"another source address", AF_INET6, v6("::2"), v6("fe80::1"), 50000, 41000, 7, false},
             {"an address differing in its first word", AF_INET6, v6("1::1"), v6("fe80::1"), 50000, 41000, 7, false},
             {"another destination address", AF_INET6, v6("::1"), v6("fe80::2"), 50000, 41000, 7, false},
             {"another port", AF_INET6, v6("::1"), v6("fe80::1"), 50000, 41002, 7, false},
             {"IPv4 with the last words", AF_INET, v6("::1"), v6("fe80::1"), 50000, 41000, 7, false},
         }},
    };
    for (const Question& q : questions) {
        const auto question = LoopbackRedirect::ownerQuestion(q.source, 50000, q.destination, 41000);
        ASSERT_TRUE(question.has_value()) << q.name;
        for (const Reply& r : q.replies) {
            SCOPED_TRACE(std::string(q.name) + ": " + r.name);
            inet_diag_msg reply{};
            reply.idiag_family = r.family;
            std::memcpy(reply.id.idiag_src, r.source.data(), 16);
            std::memcpy(reply.id.idiag_dst, r.destination.data(), 16);
            reply.id.idiag_sport = htons(r.sourcePort);
            reply.id.idiag_dport = htons(r.destinationPort);
            reply.idiag_inode = r.inode;
            reply.idiag_uid = 4321;
            EXPECT_EQ(LoopbackRedirect::ownerInReply(*question, reply),
                      r.owned ? std::optional<uid_t>(4321) : std::nullopt);
        }
    }
    // Ends of two families make no question.
    EXPECT_FALSE(LoopbackRedirect::ownerQuestion(QHostAddress("127.0.0.1"), 1, QHostAddress("::1"), 2).has_value());
    EXPECT_FALSE(LoopbackRedirect::ownerQuestion(QHostAddress("::1"), 1, QHostAddress("127.0.0.1"), 2).has_value());
}

// Brings up the loopback interface of a fresh network namespace.
bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// The rows of /proc/net/tcp (read whole) in order: the local and the remote port of each.
QList<std::pair<quint16, quint16>> tablePorts() {
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const auto portOf = [](const QByteArray& end) {
        return quint16(end.mid(end.indexOf(':') + 1).toUInt(nullptr, 16));
    };
    QList<std::pair<quint16, quint16>> rows;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 3)
            continue;
        rows << std::pair{portOf(fields[1]), portOf(fields[2])};
    }
    return rows;
}

// Runs in a private network and mount namespace, as root of them: 6,100 loopback connections (12,200 rows besides the
// listener), then the owner of each end listed after the 12,000th row, with the /proc/net tables hidden from this
// process.
CHILD_TEST(ConnectionOwnerChild, FoundPastTwelveThousandRowsWithoutProcNet) {
    ASSERT_TRUE(loopbackUp());
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, SOMAXCONN), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 serverPort = ntohs(address.sin_port);

    constexpr int connections = 6100;
    QSet<quint16> clientPorts;
    for (int i = 0; i < connections; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0) << "connection " << i << ": " << std::strerror(errno);
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_GE(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0);
        sockaddr_in own{};
        socklen_t ownLength = sizeof own;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &ownLength);
        clientPorts << ntohs(own.sin_port);
    }
    // The last rows of the table, past the 12,000th: ends of connections (the client's or the accepted one).
    const QList<std::pair<quint16, quint16>> rows = tablePorts();
    ASSERT_GT(rows.size(), 12100);
    QList<std::pair<quint16, quint16>> lastEnds;
    for (qsizetype row = 12001; row < rows.size(); ++row) {
        const auto [local, remote] = rows[row];
        if ((local == serverPort && clientPorts.contains(remote)) ||
            (remote == serverPort && clientPorts.contains(local)))
            lastEnds << rows[row];
    }
    ASSERT_GE(lastEnds.size(), 50);

    // From here this process has no /proc/net files at all: only the kernel's own answer can find the owner.
    const QByteArray procNet = "/proc/" + QByteArray::number(::getpid()) + "/net";
    ASSERT_EQ(::mount("none", procNet.constData(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    ASSERT_FALSE(QFile::exists("/proc/net/tcp"));
    ASSERT_FALSE(QFile::exists("/proc/net/tcp6"));

    const QHostAddress loopback("127.0.0.1");
    for (const auto& [local, remote] : lastEnds) {
        EXPECT_EQ(LoopbackRedirect::connectionOwner(loopback, local, loopback, remote), ::geteuid())
            << local << " -> " << remote;
    }
    // A port of none of them.
    quint16 unused = 1;
    while (clientPorts.contains(unused) || unused == serverPort)
        ++unused;
    EXPECT_EQ(LoopbackRedirect::connectionOwner(loopback, unused, loopback, serverPort), std::nullopt);
}

TEST(ConnectionOwner, IsFoundPastTwelveThousandRowsWithoutReadingProcNet) {
    if (QProcess::execute("unshare", {"--net", "--mount", "true"}) != 0)
        GTEST_SKIP() << "needs a private network and mount namespace (unshare --net --mount): not permitted here";
    const ChildProcess::Result result = ChildProcess::run(
        "ConnectionOwnerChild.FoundPastTwelveThousandRowsWithoutProcNet", {}, 240000, {"unshare", "--net", "--mount"});
    EXPECT_TRUE(result.passed()) << result.describe().toStdString();
}

// A GET of `pathAndQuery` as a browser sends it, on a connection of its own.
std::unique_ptr<QTcpSocket> sendGet(quint16 port, const QByteArray& pathAndQuery) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (socket->waitForConnected(5000))
        socket->write("GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return socket;
}

bool ended(const QTcpSocket& socket) {
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// Two open connections that both bring the right redirect, and a third that stays silent: one answer, one signal, the
// others closed without a byte, and no connection taken afterwards.
TEST(LoopbackRedirect, TheRedirectIsAnsweredOnceWhateverConnectionsWereOpen) {
    LoopbackRedirect listener("the-state");
    ASSERT_TRUE(listener.listen());
    QList<QUrlQuery> received;
    QObject::connect(&listener, &LoopbackRedirect::received, [&](const QUrlQuery& query) { received << query; });
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, listener.port());
    ASSERT_TRUE(silent.waitForConnected(5000));
    // Both requests are on their way before the listener reads either.
    auto first = sendGet(listener.port(), "/?code=one&state=the-state");
    auto second = sendGet(listener.port(), "/?code=two&state=the-state");
    first->flush();
    second->flush();

    QByteArray firstReply;
    QByteArray secondReply;
    ASSERT_TRUE(eventually([&] {
        firstReply += first->readAll();
        secondReply += second->readAll();
        return ended(*first) && ended(*second) && ended(silent);
    }));
    QTest::qWait(100);
    EXPECT_EQ(received.size(), 1);
    EXPECT_NE(firstReply.startsWith("HTTP/1.1 200 "), secondReply.startsWith("HTTP/1.1 200 "))
        << firstReply.constData() << "\n---\n"
        << secondReply.constData();
    EXPECT_TRUE(firstReply.isEmpty() || secondReply.isEmpty());
    EXPECT_EQ(silent.readAll(), "");
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().queryItemValue("code"), firstReply.isEmpty() ? "two" : "one");

    // The listener has stopped.
    auto late = sendGet(listener.port(), "/?code=three&state=the-state");
    EXPECT_TRUE(eventually([&] { return ended(*late); }));
    EXPECT_EQ(late->readAll(), "");
    EXPECT_EQ(received.size(), 1);
}

// The CPU time the calling thread has used.
std::chrono::nanoseconds guiThreadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// 9,000 connections of a second local user, 2,000 at a time: every one is closed unanswered, the GUI thread keeps
// running (no turn of its event loop does much work; its longest stall in wall time is printed: on a shared machine
// that is not a pass mark), and this user's redirect is answered afterwards.
TEST(LoopbackRedirect, AFloodOfAnotherUsersConnectionsIsDroppedWithoutStallingTheGuiThread) {
    const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
    if (::geteuid() == 65534 || QProcess::execute("setpriv", asNobody + QStringList{"true"}) != 0)
        GTEST_SKIP() << "needs to run a process as another user (uid 65534) through setpriv: not permitted here";
    LoopbackRedirect listener("the-state");
    ASSERT_TRUE(listener.listen());
    QList<QUrlQuery> received;
    QObject::connect(&listener, &LoopbackRedirect::received, [&](const QUrlQuery& query) { received << query; });

    // Keeps 2,000 connections open at once (each closed one replaced) until all have been opened, and counts those the
    // listener closes and those it answers. More at once than the listening queue holds would have the kernel drop
    // some before the listener could see them: a connection whose last handshake step was dropped on a full queue
    // stays open on this side and is never closed.
    const QString flood = QStringLiteral(R"py(
import selectors, socket, sys, time
port, count, window = int(sys.argv[1]), int(sys.argv[2]), 2000
selector = selectors.DefaultSelector()
opened = closed = answered = 0
def open_one():
    global opened
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    selector.register(s, selectors.EVENT_READ)
    opened += 1
while opened < min(window, count):
    open_one()
print("opened", flush=True)
deadline = time.time() + 270
while closed < count and time.time() < deadline:
    for key, _ in selector.select(1):
        try:
            data = key.fileobj.recv(64)
        except OSError:
            data = b""
        answered += bool(data)
        closed += 1
        selector.unregister(key.fileobj)
        key.fileobj.close()
        if opened < count:
            open_one()
print(closed, answered, flush=True)
)py");
    constexpr int connections = 9000;
    QProcess other;
    // The system's interpreter: one under this user's home may not be open to the other user.
    other.start("setpriv", asNobody + QStringList{"/usr/bin/python3", "-c", flood, QString::number(listener.port()),
                                                  QString::number(connections)});
    ASSERT_TRUE(other.waitForStarted(10000));

    // A turn's wall time is the machine's to stretch; the CPU time the GUI thread spends in one is this code's own.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    std::chrono::nanoseconds cpuAtTick = guiThreadCpuTime();
    std::chrono::nanoseconds longestTurn{0};
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, sinceTick.restart());
        const std::chrono::nanoseconds cpu = guiThreadCpuTime();
        longestTurn = std::max(longestTurn, cpu - std::exchange(cpuAtTick, cpu));
    });
    sinceTick.start();
    ticker.start();
    ASSERT_TRUE(eventually([&] { return other.state() == QProcess::NotRunning; }, 285000));
    ticker.stop();
    const QList<QByteArray> counts = other.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(counts.size(), 2) << other.readAllStandardError().toStdString();
    EXPECT_EQ(counts[1], QByteArray::number(connections) + " 0");
    std::printf("[ measured ] the GUI thread's longest stall while %d connections of another user were dropped: %lld "
                "ms (of which its own work %lld ms)\n",
                connections, qint64(longestStall),
                qint64(std::chrono::duration_cast<std::chrono::milliseconds>(longestTurn).count()));
    std::fflush(stdout);
    // A few connections per turn take a few milliseconds; all of them at once, or a look-up per connection on this
    // thread, take seconds.
    EXPECT_LT(longestTurn, std::chrono::milliseconds(250));
    EXPECT_EQ(received.size(), 0);

    auto browser = sendGet(listener.port(), "/?code=ours&state=the-state");
    QByteArray reply;
    ASSERT_TRUE(eventually([&] {
        reply += browser->readAll();
        return ended(*browser);
    }));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.constData();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().queryItemValue("code"), "ours");
}

} // namespace
