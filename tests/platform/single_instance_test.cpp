#include "platform/launch/SingleInstance.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/FileLimit.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The child process that holds the primary role until it is killed: it names its folder in this variable.
const char* const kChildFolderVariable = "COBALTWREN_SINGLE_INSTANCE_CHILD_FOLDER";

QString instanceFolder() {
    return TestEnvironment::root() + QStringLiteral("/run/cobaltwren");
}

// Forwards from another thread: the primary answers from this thread's event loop.
bool forwardFrom(SingleInstance& secondary, const QStringList& arguments) {
    QFuture<bool> sent = QtConcurrent::run([&] { return secondary.forward(arguments, 5000); });
    eventually([&] { return sent.isFinished(); });
    return sent.result();
}

QByteArray frame(const QByteArray& payload) {
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), header.data());
    return header + payload;
}

QByteArray frame(quint32 declaredSize, const QByteArray& payload) {
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(declaredSize, header.data());
    return header + payload;
}

} // namespace

TEST(SingleInstance, SecondInstanceForwardsItsArgumentsToTheFirst) {
    SingleInstance first;
    ASSERT_EQ(first.start(), SingleInstance::Role::primary);
    EXPECT_TRUE(first.isPrimary());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    SingleInstance second;
    EXPECT_EQ(second.start(), SingleInstance::Role::secondary);
    EXPECT_FALSE(second.isPrimary());

    const QStringList arguments{QStringLiteral("cobaltwren://unlock?path=%2Fhome%2Fa%20b.txt"),
                                QStringLiteral("ünïcode")};
    EXPECT_TRUE(forwardFrom(second, arguments));
    ASSERT_TRUE(eventually([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), arguments);

    // An empty list is the reopen request.
    EXPECT_TRUE(forwardFrom(second, {}));
    ASSERT_TRUE(eventually([&] { return received.size() == 2; }));
    EXPECT_TRUE(received.at(1).at(0).toStringList().isEmpty());

    // The folder is private to the user.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(first.folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(first.folder(), instanceFolder());
}

// A request of the file-manager entries arrives as its own kind, its path's bytes exact (UTF-8 or not); a later
// launch's arguments never become one, whatever they say.
TEST(SingleInstance, ARequestArrivesAsItsOwnKindAndArgumentsNeverBecomeOne) {
    SingleInstance primary;
    ASSERT_EQ(primary.start(), SingleInstance::Role::primary);
    QSignalSpy received(&primary, &SingleInstance::messageReceived);
    QSignalSpy requests(&primary, &SingleInstance::requestReceived);
    SingleInstance secondary;
    ASSERT_EQ(secondary.start(), SingleInstance::Role::secondary);

    for (const QByteArray& path :
         {QByteArray("/home/a b/\xff\xfe.txt"), QByteArray("/" + QByteArray(4095, 'p')), QByteArray("/line\nbreak")}) {
        QFuture<bool> sent = QtConcurrent::run([&] {
            return secondary.forwardRequest({QStringLiteral("shred"), path}, 5000);
        });
        eventually([&] { return sent.isFinished(); });
        EXPECT_TRUE(sent.result());
        ASSERT_TRUE(eventually([&] { return !requests.isEmpty(); }));
        const auto request = requests.takeFirst().at(0).value<SingleInstance::Request>();
        EXPECT_EQ(request.word, "shred");
        EXPECT_EQ(request.path, path);
        EXPECT_TRUE(request.fileManager.isEmpty());
        EXPECT_TRUE(request.selection.isEmpty());
    }
    // Where the entry says so, the file manager that made it and the mark of its selection come with it.
    const SingleInstance::Request marked{QStringLiteral("lock"), "/x", QStringLiteral("Nautilus"),
                                         QStringLiteral("0123456789abcdef")};
    QFuture<bool> sent = QtConcurrent::run([&] { return secondary.forwardRequest(marked, 5000); });
    ASSERT_TRUE(eventually([&] { return !requests.isEmpty(); }));
    EXPECT_TRUE(sent.result());
    const auto request = requests.takeFirst().at(0).value<SingleInstance::Request>();
    EXPECT_EQ(request.word, marked.word);
    EXPECT_EQ(request.path, marked.path);
    EXPECT_EQ(request.fileManager, marked.fileManager);
    EXPECT_EQ(request.selection, marked.selection);
    const QStringList lookAlike = {QStringLiteral("--file-manager-request"), QStringLiteral("shred"),
                                   QStringLiteral("/x")};
    EXPECT_TRUE(forwardFrom(secondary, lookAlike));
    ASSERT_TRUE(eventually([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), lookAlike);
    EXPECT_TRUE(requests.isEmpty());
}

TEST(SingleInstance, WithoutAPrimaryForwardingFails) {
    SingleInstance lonely;
    EXPECT_FALSE(lonely.forward({QStringLiteral("x")}, 200));
}

TEST(SingleInstance, OversizedAndMalformedMessagesAreDropped) {
    SingleInstance primary;
    ASSERT_EQ(primary.start(), SingleInstance::Role::primary);
    QSignalSpy received(&primary, &SingleInstance::messageReceived);
    QSignalSpy requests(&primary, &SingleInstance::requestReceived);

    const QList<QByteArray> hostile = {
        frame(SingleInstance::maximumMessageSize + 1, QByteArray(16, 'x')),  // announced too long
        frame("{\"a\""),                                                     // not JSON
        frame("{\"a\":1}"),                                                  // not an array
        frame("[1,2]"),                                                      // not strings
        frame("{\"request\":\"protect\",\"path\":\"L3g*\"}"),                // a path not in base64
        frame("{\"request\":\"protect\",\"path\":\"L3g=\",\"x\":\"\"}"),     // a key more
        frame("{\"request\":1,\"path\":\"L3g=\"}"),                          // a word not a string
        frame("{\"request\":\"lock\",\"path\":\"L3g=\",\"fileManager\":1}"), // a file manager not a string
        frame("{\"path\":\"L3g=\",\"fileManager\":\"Nemo\"}"),               // no word
    };
    for (const QByteArray& bytes : hostile) {
        QLocalSocket socket;
        socket.connectToServer(primary.socketPath());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.flush();
        // The primary hangs up without an answer.
        EXPECT_TRUE(eventually([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(socket.bytesAvailable(), 0);
    }
    EXPECT_EQ(received.size(), 0);
    EXPECT_EQ(requests.size(), 0);

    // A well-formed message still gets through afterwards.
    SingleInstance secondary;
    EXPECT_TRUE(forwardFrom(secondary, {QStringLiteral("ok")}));
    ASSERT_TRUE(eventually([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("ok")});
}

// Runs only as the child of StaleSocketAfterACrashIsTakenOver.
CHILD_TEST(SingleInstanceChild, HoldsThePrimaryRoleUntilKilled) {
    const QString folder = qEnvironmentVariable(kChildFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    SingleInstance primary(QStringLiteral("cobaltwren"), folder);
    ASSERT_EQ(primary.start(), SingleInstance::Role::primary);
    printf("PRIMARY-READY\n");
    fflush(stdout);
    eventually([] { return false; }, 60000);
}

TEST(SingleInstance, StaleSocketAfterACrashIsTakenOver) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildFolderVariable, instanceFolder());
    const QString body = QStringLiteral("SingleInstanceChild.HoldsThePrimaryRoleUntilKilled");
    ChildProcess::name(environment, body);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), ChildProcess::arguments(body));
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(eventually(
        [&] {
            child.waitForReadyRead(50);
            return child.readAllStandardOutput().contains("PRIMARY-READY") || child.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(child.state(), QProcess::Running);

    SingleInstance whileRunning;
    EXPECT_EQ(whileRunning.start(), SingleInstance::Role::secondary);

    // A crash: the socket file and the lock file stay behind.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    SingleInstance next;
    EXPECT_TRUE(QFileInfo::exists(next.socketPath()));
    ASSERT_EQ(next.start(), SingleInstance::Role::primary);

    QSignalSpy received(&next, &SingleInstance::messageReceived);
    SingleInstance later;
    EXPECT_EQ(later.start(), SingleInstance::Role::secondary);
    EXPECT_TRUE(forwardFrom(later, {QStringLiteral("again")}));
    EXPECT_TRUE(eventually([&] { return received.size() == 1; }));
}

namespace {

// A file-manager link for `path` as the helper makes it: every byte percent-encoded, then the result once more.
QString linkFor(const QByteArray& path) {
    QString once;
    for (const char byte : path)
        once += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("cobaltwren://protect?path=") + once.replace("%", "%25");
}

} // namespace

// Links for the longest paths arrive whole, several in one message; a message beyond the limit is refused before
// anything is sent, and the later process learns why.
TEST(SingleInstance, LinksForTheLongestPathsArriveAndALongerMessageIsRefusedWithAReason) {
    SingleInstance primary;
    ASSERT_EQ(primary.start(), SingleInstance::Role::primary);
    QSignalSpy received(&primary, &SingleInstance::messageReceived);
    SingleInstance secondary;
    ASSERT_EQ(secondary.start(), SingleInstance::Role::secondary);

    const QByteArray pathMaxBytes = "/" + QByteArray(4095, 'p');
    // As many characters, each of four bytes: more than a path can hold, still taken.
    const QByteArray pathMaxCharacters = "/" + QStringLiteral("😀").repeated(4095).toUtf8();
    struct Case {
        const char* what;
        QStringList arguments;
    };
    const std::vector<Case> cases = {
        {"a path of PATH_MAX bytes", {linkFor(pathMaxBytes)}},
        {"a path of PATH_MAX characters", {linkFor(pathMaxCharacters)}},
        {"eight links to such paths", QStringList(8, linkFor(pathMaxBytes))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        received.clear();
        EXPECT_TRUE(forwardFrom(secondary, c.arguments));
        ASSERT_TRUE(eventually([&] { return received.size() == 1; }));
        EXPECT_EQ(received.at(0).at(0).toStringList(), c.arguments);
    }

    received.clear();
    QString failure;
    const QStringList tooLong{QString(int(SingleInstance::maximumMessageSize), QLatin1Char('x'))};
    EXPECT_FALSE(secondary.forward(tooLong, 2000, &failure));
    EXPECT_TRUE(failure.contains(QStringLiteral("too long"))) << qPrintable(failure);
    QTest::qWait(50);
    EXPECT_EQ(received.size(), 0);

    // Nobody listening: the reason says so too.
    SingleInstance elsewhere(QStringLiteral("cobaltwren"), TestEnvironment::scratch("nobody"));
    EXPECT_FALSE(elsewhere.forward({QStringLiteral("x")}, 200, &failure));
    EXPECT_TRUE(failure.contains(QStringLiteral("could not be reached"))) << qPrintable(failure);
}

namespace {

// A connected peer that says nothing; -1 when it could not connect.
int idlePeer(const QString& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// A thousand peers that connect and say nothing, at the soft limit of open files a desktop session starts with:
// with the limit raised to the hard one at start and the peers read at once capped, the instance still takes a real
// request, and keeps taking them.
TEST(SingleInstance, AThousandIdlePeersStillLeaveRoomForARealRequest) {
    FileLimit saved;
    if (FileLimit::hard() < 4096)
        GTEST_SKIP() << "the hard limit of open files (" << FileLimit::hard() << ") leaves no room for the peers";
    ASSERT_TRUE(FileLimit::setSoft(1024));
    SingleInstance::raiseOpenFileLimit();
    EXPECT_EQ(FileLimit::soft(), FileLimit::hard());

    SingleInstance primary;
    ASSERT_EQ(primary.start(), SingleInstance::Role::primary);
    QSignalSpy received(&primary, &SingleInstance::messageReceived);
    std::vector<int> peers;
    // The peers connect from another thread: the primary accepts on this thread's event loop.
    QFuture<bool> sent = QtConcurrent::run([&] {
        for (int i = 0; i < 1000; ++i) {
            const int fd = idlePeer(primary.socketPath());
            if (fd >= 0)
                peers.push_back(fd);
        }
        return SingleInstance().forward({QStringLiteral("real")}, 30000);
    });
    eventually([&] { return sent.isFinished(); }, 120000);
    ASSERT_TRUE(sent.isFinished());
    EXPECT_EQ(peers.size(), 1000u);
    EXPECT_TRUE(sent.result());
    EXPECT_TRUE(eventually([&] { return received.size() == 1; }));
    for (const int fd : peers)
        ::close(fd);

    SingleInstance later;
    EXPECT_TRUE(forwardFrom(later, {QStringLiteral("again")}));
    EXPECT_TRUE(eventually([&] { return received.size() == 2; }));
}

// The cap counts peers waiting at once, not peers since the start: a thousand launches one after another are each
// answered, and a thousand idle peers after them still leave room for the next real one.
TEST(SingleInstance, AThousandHandOversInSequenceAreEachAnswered) {
    FileLimit saved;
    const bool roomForIdlePeers = FileLimit::hard() >= 4096;
    if (roomForIdlePeers)
        SingleInstance::raiseOpenFileLimit();
    SingleInstance primary;
    ASSERT_EQ(primary.start(), SingleInstance::Role::primary);
    QSignalSpy received(&primary, &SingleInstance::messageReceived);
    std::vector<int> peers;
    QFuture<int> answered = QtConcurrent::run([&] {
        int count = 0;
        // Stops at the first launch left unanswered: each would wait its whole deadline.
        while (count < 1000 && SingleInstance().forward({QString::number(count)}, 3000))
            ++count;
        if (count == 1000 && roomForIdlePeers) {
            for (int i = 0; i < 1000; ++i) {
                const int fd = idlePeer(primary.socketPath());
                if (fd >= 0)
                    peers.push_back(fd);
            }
            if (SingleInstance().forward({QStringLiteral("after the idle ones")}, 30000))
                ++count;
        }
        return count;
    });
    eventually([&] { return answered.isFinished(); }, 300000);
    ASSERT_TRUE(answered.isFinished());
    for (const int fd : peers)
        ::close(fd);
    EXPECT_EQ(answered.result(), roomForIdlePeers ? 1001 : 1000);
    ASSERT_TRUE(eventually([&] { return received.size() == answered.result(); }));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(received.at(i).at(0).toStringList(), QStringList{QString::number(i)});
}

// An accept that fails for want of a file descriptor closes Qt's local server for good: the instance listens again
// once descriptors are free, and later launches reach it.
TEST(SingleInstance, AServerClosedByAFailedAcceptListensAgain) {
    FileLimit saved;
    SingleInstance primary;
    ASSERT_EQ(primary.start(), SingleInstance::Role::primary);
    QSignalSpy received(&primary, &SingleInstance::messageReceived);

    // A peer waits in the backlog; then every descriptor below the limit is taken, and the accept fails.
    const int peer = idlePeer(primary.socketPath());
    ASSERT_GE(peer, 0);
    int highest = 0;
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        highest = std::max(highest, entry.fileName().toInt());
    ASSERT_TRUE(FileLimit::setSoft(rlim_t(highest) + 1));
    std::vector<int> fillers;
    while (true) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fillers.push_back(fd);
    }
    const int reason = errno;
    QTest::qWait(100);
    // The server was closed: its socket file is gone while no descriptor is free.
    const bool closed = !QFileInfo::exists(primary.socketPath());
    for (const int fd : fillers)
        ::close(fd);
    ::close(peer);
    saved.restore();
    ASSERT_EQ(reason, EMFILE);
    EXPECT_TRUE(closed);
    SingleInstance later;
    EXPECT_TRUE(forwardFrom(later, {QStringLiteral("after")}));
    EXPECT_TRUE(eventually([&] { return received.size() == 1; }));
}
