#include "platform/net/LoopbackRedirect.h"

#include "platform/base/UniqueFd.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QUrl>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

// A browser's request head is a few hundred bytes; one that is not complete by then is not a browser's.
constexpr qsizetype maxHead = 16 * 1024;

QByteArray answer(const QByteArray& statusLine, const QByteArray& body) {
    return "HTTP/1.1 " + statusLine +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

bool sameText(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    char16_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= char16_t(a.at(i).unicode() ^ b.at(i).unicode());
    return difference == 0;
}

// The two ends of a connection as sock_diag names them: one family, addresses in network byte order.
struct DiagEnds {
    quint8 family = AF_UNSPEC;
    __be32 source[4] = {};
    __be32 destination[4] = {};
};

std::optional<DiagEnds> diagEnds(const QHostAddress& local, const QHostAddress& remote) {
    DiagEnds ends;
    bool localV4 = false;
    bool remoteV4 = false;
    // IPv4-mapped addresses come out as IPv4: the kernel keeps such a connection under its IPv4 addresses.
    const quint32 local4 = local.toIPv4Address(&localV4);
    const quint32 remote4 = remote.toIPv4Address(&remoteV4);
    if (localV4 && remoteV4) {
        ends.family = AF_INET;
        ends.source[0] = htonl(local4);
        ends.destination[0] = htonl(remote4);
        return ends;
    }
    if (local.protocol() != QAbstractSocket::IPv6Protocol || remote.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    ends.family = AF_INET6;
    const Q_IPV6ADDR local6 = local.toIPv6Address();
    const Q_IPV6ADDR remote6 = remote.toIPv6Address();
    std::memcpy(ends.source, local6.c, 16);
    std::memcpy(ends.destination, remote6.c, 16);
    return ends;
}

// An address of a sock_diag message in its IPv6 form: an IPv4 one (the first word) as IPv4-mapped, the form in which
// a dual-stack socket names the same end; none for another family.
std::optional<std::array<quint8, 16>> asIPv6(quint8 family, const __be32 (&address)[4]) {
    std::array<quint8, 16> bytes{};
    if (family == AF_INET) {
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &address[0], 4);
    } else if (family == AF_INET6) {
        std::memcpy(bytes.data(), address, 16);
    } else {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::pair<QHostAddress, quint16>> endOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return std::pair{QHostAddress(reinterpret_cast<const sockaddr*>(&in)), quint16(ntohs(in.sin_port))};
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        return std::pair{QHostAddress(reinterpret_cast<const sockaddr*>(&in6)), quint16(ntohs(in6.sin6_port))};
    }
    return std::nullopt;
}

} // namespace

// One accepted connection whose owner is being asked; its descriptor closes with it unless it was handed on.
struct LoopbackRedirect::Accepted {
    explicit Accepted(int descriptor)
        : fd(descriptor) {}
    ~Accepted() {
        if (fd >= 0)
            ::close(fd);
    }
    Accepted(const Accepted&) = delete;
    Accepted& operator=(const Accepted&) = delete;

    int fd;
    QHostAddress local;
    quint16 localPort = 0;
    QHostAddress peer;
    quint16 peerPort = 0;
    std::optional<uid_t> owner;
};

LoopbackRedirect::LoopbackRedirect(QString state, QObject* parent)
    : QObject(parent)
    , m_state(std::move(state)) {
    m_slice.setSingleShot(true);
    m_slice.setInterval(sliceMs);
    connect(&m_slice, &QTimer::timeout, this, [this] {
        m_takenInSlice = 0;
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
    m_lookups.setMaxThreadCount(1);
}

LoopbackRedirect::~LoopbackRedirect() {
    // The look-ups post their answers to this object: none may be running once it is gone.
    m_lookups.waitForDone();
    stop();
}

bool LoopbackRedirect::listen() {
    if (m_listener >= 0 || m_received)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The kernel's full queue: a flood waits there while connections are taken at the bounded rate.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    m_listener = fd;
    m_port = ntohs(address.sin_port);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LoopbackRedirect::acceptSome);
    return true;
}

QString LoopbackRedirect::redirectUri() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

std::optional<inet_diag_req_v2> LoopbackRedirect::ownerQuestion(const QHostAddress& address, quint16 port,
                                                                const QHostAddress& remote, quint16 remotePort) {
    const std::optional<DiagEnds> ends = diagEnds(address, remote);
    if (!ends)
        return std::nullopt;
    inet_diag_req_v2 request{};
    request.sdiag_family = ends->family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(port);
    request.id.idiag_dport = htons(remotePort);
    std::memcpy(request.id.idiag_src, ends->source, sizeof ends->source);
    std::memcpy(request.id.idiag_dst, ends->destination, sizeof ends->destination);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

std::optional<uid_t> LoopbackRedirect::ownerInReply(const inet_diag_req_v2& question, const inet_diag_msg& reply) {
    // The kernel answers an IPv4 question for a dual-stack socket's IPv4 connection in that socket's family, IPv6,
    // naming its ends IPv4-mapped: the same ends. Any other family, or any other address, is another socket.
    const auto askedSource = asIPv6(question.sdiag_family, question.id.idiag_src);
    const auto askedDestination = asIPv6(question.sdiag_family, question.id.idiag_dst);
    const auto source = asIPv6(reply.idiag_family, reply.id.idiag_src);
    const auto destination = asIPv6(reply.idiag_family, reply.id.idiag_dst);
    if (!askedSource || !source || source != askedSource || destination != askedDestination ||
        reply.id.idiag_sport != question.id.idiag_sport || reply.id.idiag_dport != question.id.idiag_dport)
        return std::nullopt;
    // An end no process holds any more (closing, or in TIME_WAIT) comes with the uid 0 and no inode.
    if (reply.idiag_inode == 0)
        return std::nullopt;
    return uid_t(reply.idiag_uid);
}

std::optional<uid_t> LoopbackRedirect::connectionOwner(const QHostAddress& address, quint16 port,
                                                       const QHostAddress& remote, quint16 remotePort) {
    const std::optional<inet_diag_req_v2> question = ownerQuestion(address, port, remote, remotePort);
    if (!question)
        return std::nullopt;
    const UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0)
        return std::nullopt;
    // The kernel answers at once; a second is far more than it ever takes.
    const timeval wait{1, 0};
    ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    // Not a dump: the kernel looks up the one socket with exactly these ends, as `ss` asks for one.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request = *question;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        ssize_t(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        ssize_t size = ::recv(netlink.get(), buffer, sizeof buffer, 0);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            return std::nullopt;
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, size);
             header = NLMSG_NEXT(header, size)) {
            if (header->nlmsg_seq != message.header.nlmsg_seq)
                continue;
            // No such socket (ENOENT), or the kernel cannot say.
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE)
                return std::nullopt;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            return ownerInReply(*question, *static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
        }
    }
}

void LoopbackRedirect::acceptSome() {
    QList<std::shared_ptr<Accepted>> batch;
    bool retryLater = false;
    while (m_listener >= 0 && m_takenInSlice < connectionsPerSlice) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors or memory: the connection stays queued for the next slice.
            retryLater = errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
        if (m_takenInSlice++ == 0)
            m_slice.start();
        auto accepted = std::make_shared<Accepted>(fd);
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        const auto peerEnd = endOf(peer);
        std::optional<std::pair<QHostAddress, quint16>> localEnd;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
            localEnd = endOf(local);
        if (!peerEnd || !localEnd)
            continue;
        std::tie(accepted->peer, accepted->peerPort) = *peerEnd;
        std::tie(accepted->local, accepted->localPort) = *localEnd;
        batch << accepted;
    }
    if (m_notifier && (retryLater || m_takenInSlice >= connectionsPerSlice)) {
        m_notifier->setEnabled(false);
        if (!m_slice.isActive())
            m_slice.start();
    }
    if (batch.isEmpty())
        return;
    // Any local user can connect to a loopback port: only this user's browser may answer the sign-in.
    m_lookups.start([this, batch] {
        for (const auto& accepted : batch)
            accepted->owner = connectionOwner(accepted->peer, accepted->peerPort, accepted->local, accepted->localPort);
        QMetaObject::invokeMethod(
            this, [this, batch] { checked(batch); }, Qt::QueuedConnection);
    });
}

void LoopbackRedirect::checked(const QList<std::shared_ptr<Accepted>>& batch) {
    m_clients.removeAll(nullptr);
    for (const auto& accepted : batch) {
        // Another user's connection, or any after the redirect: closed unanswered.
        if (m_received || !accepted->owner || *accepted->owner != ::geteuid()) {
            ::close(std::exchange(accepted->fd, -1));
            continue;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(std::exchange(accepted->fd, -1))) {
            delete socket;
            continue;
        }
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_clients << socket;
        serve(socket);
    }
}

void LoopbackRedirect::stop() {
    m_slice.stop();
    delete std::exchange(m_notifier, nullptr);
    if (m_listener >= 0)
        ::close(std::exchange(m_listener, -1));
}

void LoopbackRedirect::serve(QTcpSocket* socket) {
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
        if (m_received)
            return;
        *head += socket->read(maxHead + 1 - head->size());
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0 && head->size() <= maxHead)
            return;
        // Answered once: what follows on this connection is not read.
        disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);

        // "GET /?code=...&state=... HTTP/1.1"
        const QList<QByteArray> requestLine = head->left(head->indexOf("\r\n")).split(' ');
        bool isRedirect = false;
        QUrlQuery query;
        if (end >= 0 && requestLine.size() == 3 && requestLine[0] == "GET" && requestLine[1].startsWith('/')) {
            const QUrl target = QUrl::fromEncoded("http://127.0.0.1" + requestLine[1], QUrl::StrictMode);
            query = QUrlQuery(target.query(QUrl::FullyEncoded));
            isRedirect = target.isValid() && target.path() == QLatin1String("/") &&
                         sameText(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), m_state);
        }
        if (!isRedirect) {
            socket->write(answer("400 Bad Request", QByteArray()));
            socket->disconnectFromHost();
            return;
        }
        socket->write(answer("200 OK", "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Cobaltwren"
                                       "</title></head><body><p>Cobaltwren has the answer of the sign-in. You can "
                                       "close this page.</p></body></html>\n"));
        socket->disconnectFromHost();
        // The one redirect has come: nothing else is taken, and no other connection is answered.
        m_received = true;
        stop();
        for (const QPointer<QTcpSocket>& other : std::as_const(m_clients)) {
            if (other && other != socket)
                other->abort();
        }
        emit received(query);
    });
}
