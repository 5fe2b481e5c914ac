#include "platform/launch/SingleInstance.h"

#include "platform/base/OpenFileLimit.h"

#include "platform/base/AppError.h"
#include "platform/store/PlatformPaths.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <optional>
#include <utility>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHeaderSize = 4;
constexpr char kAcknowledgement = '\x01';
// A peer that has not sent its whole message by then is dropped.
constexpr int kReadTimeoutMs = 5000;
// How often the server is looked at: Qt's local server stops listening for good when an accept fails (no file
// descriptor left), and says so to no one.
constexpr int kListenWatchMs = 250;

bool peerIsThisUser(QLocalSocket* socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

QByteArray framed(const QByteArray& payload) {
    QByteArray frame(kHeaderSize, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    return frame + payload;
}

// The keys of a request message: {"request": word, "path": the path's bytes in base64}, and where known
// "fileManager" and "selection".
const QString kRequestKey = QStringLiteral("request");
const QString kPathKey = QStringLiteral("path");
const QString kFileManagerKey = QStringLiteral("fileManager");
const QString kSelectionKey = QStringLiteral("selection");

// A complete message: the arguments of a JSON array of strings, or the request of an object of the two request keys
// and at most the two optional ones, all holding strings (the path valid base64). False when it is neither.
bool decode(const QByteArray& payload, QStringList& arguments, std::optional<SingleInstance::Request>& request) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    if (document.isObject()) {
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const bool known = it.key() == kRequestKey || it.key() == kPathKey || it.key() == kFileManagerKey ||
                               it.key() == kSelectionKey;
            if (!known || !it.value().isString())
                return false;
        }
        if (!object.contains(kRequestKey) || !object.contains(kPathKey))
            return false;
        const auto bytes = QByteArray::fromBase64Encoding(object.value(kPathKey).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return false;
        request.emplace(SingleInstance::Request{object.value(kRequestKey).toString(), *bytes,
                                                object.value(kFileManagerKey).toString(),
                                                object.value(kSelectionKey).toString()});
        return true;
    }
    if (!document.isArray())
        return false;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return false;
        arguments.append(value.toString());
    }
    return true;
}

} // namespace

SingleInstance::SingleInstance(QString name, QString folder, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_folder(folder.isEmpty() ? PlatformPaths::runtimeDirectory() + QStringLiteral("/cobaltwren")
                                : std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
}

QString SingleInstance::socketPath() const {
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".socket");
}

QString SingleInstance::lockPath() const {
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

QByteArray SingleInstance::encode(const QStringList& arguments) {
    return framed(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact));
}

QByteArray SingleInstance::encodeRequest(const Request& request) {
    QJsonObject object{{kRequestKey, request.word}, {kPathKey, QString::fromLatin1(request.path.toBase64())}};
    if (!request.fileManager.isEmpty())
        object.insert(kFileManagerKey, request.fileManager);
    if (!request.selection.isEmpty())
        object.insert(kSelectionKey, request.selection);
    return framed(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SingleInstance::raiseOpenFileLimit() {
    OpenFileLimit::raise();
}

SingleInstance::Role SingleInstance::start() {
    if (m_server)
        return Role::primary;
    PlatformPaths::ensurePrivateDirectory(m_folder);

    // The lock decides who is primary: it dies with its process (the pid inside tells a crashed holder), so a
    // crash never leaves the next launch locked out, and two launches at once never both listen.
    auto lock = std::make_unique<QLockFile>(lockPath());
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            return Role::secondary;
        throw PlatformError(QStringLiteral("Could not create the lock file \"%1\"").arg(lockPath()));
    }

    // A socket file left by a crashed primary has no listener: it is ours to replace.
    QLocalServer::removeServer(socketPath());
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        const QString reason = server->errorString();
        delete server;
        throw PlatformError(QStringLiteral("Could not listen on \"%1\": %2").arg(socketPath(), reason));
    }
    m_lock = std::move(lock);
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    m_listenWatch = new QTimer(this);
    connect(m_listenWatch, &QTimer::timeout, this, &SingleInstance::keepListening);
    m_listenWatch->start(kListenWatchMs);
    return Role::primary;
}

bool SingleInstance::keepListening() {
    if (m_server->isListening())
        return true;
    // The lock is still ours: the socket's name is too.
    QLocalServer::removeServer(socketPath());
    return m_server->listen(socketPath());
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Beyond the cap a peer is not even looked at: each one held open takes a file descriptor.
        if (m_pendingPeers >= maximumPendingPeers || !peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_pendingPeers;
        connect(socket, &QObject::destroyed, this, [this] { --m_pendingPeers; });
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(kReadTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    if (socket->bytesAvailable() < kHeaderSize)
        return;
    char header[kHeaderSize];
    socket->peek(header, kHeaderSize);
    const quint32 size = qFromBigEndian<quint32>(header);
    if (size > maximumMessageSize) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderSize + qint64(size))
        return;
    socket->read(kHeaderSize);
    const QByteArray payload = socket->read(size);
    QStringList arguments;
    std::optional<Request> request;
    if (!decode(payload, arguments, request)) {
        socket->abort();
        return;
    }
    // Stop reading: one message per connection. Only the reading stops: the peer's place among the pending ones is
    // given back when the socket goes.
    QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(&kAcknowledgement, 1);
    socket->flush();
    socket->disconnectFromServer();
    if (request)
        emit requestReceived(*request);
    else
        emit messageReceived(arguments);
}

bool SingleInstance::forward(const QStringList& arguments, int timeoutMs, QString* failure) {
    return send(encode(arguments), timeoutMs, failure);
}

bool SingleInstance::forwardRequest(const Request& request, int timeoutMs, QString* failure) {
    return send(encodeRequest(request), timeoutMs, failure);
}

bool SingleInstance::send(const QByteArray& frame, int timeoutMs, QString* failure) {
    const auto fail = [failure](const QString& reason) {
        if (failure)
            *failure = reason;
        return false;
    };
    if (frame.size() - kHeaderSize > maximumMessageSize)
        return fail(QStringLiteral("The request is too long to hand over (%1 bytes; at most %2).")
                        .arg(frame.size() - kHeaderSize)
                        .arg(maximumMessageSize));
    const QDeadlineTimer deadline(timeoutMs);
    const auto remaining = [&deadline] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    const QString noAnswer = QStringLiteral("The running Cobaltwren did not take the request.");
    // The primary may hold the lock a moment before it listens, and hangs up unread on a peer beyond its cap while
    // others are being read: try again until the deadline.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(remaining())) {
            if (deadline.hasExpired())
                return fail(
                    QStringLiteral("The running Cobaltwren could not be reached (%1).").arg(socket.errorString()));
            QThread::msleep(50);
            continue;
        }
        socket.write(frame);
        bool sent = true;
        while (sent && socket.bytesToWrite() > 0)
            sent = socket.waitForBytesWritten(remaining());
        while (sent && socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState &&
               !deadline.hasExpired())
            socket.waitForReadyRead(remaining());
        char answer = 0;
        if (socket.bytesAvailable() >= 1 && socket.read(&answer, 1) == 1)
            return answer == kAcknowledgement || fail(noAnswer);
        if (deadline.hasExpired())
            return fail(noAnswer);
        QThread::msleep(50);
    }
}
