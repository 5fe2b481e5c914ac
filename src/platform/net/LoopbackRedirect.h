#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>

#include <linux/inet_diag.h>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class QTcpSocket;

// Waits on 127.0.0.1 for the browser to bring back one sign-in's redirect. Only connections from this user's own
// processes are served (another local user's are dropped unanswered); a request for another path, or without the
// sign-in's state, is answered 400 and the wait goes on. Whatever it is, the request with the right path and state
// ends the wait: the listener stops then, and the connections still open get no answer.
//
// Each connection's owner is asked of the kernel off the GUI thread, and connections are taken at a bounded rate
// (the rest wait in the kernel's queue): a flood of connections costs the GUI thread little at any time.
class LoopbackRedirect : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirect(QString state, QObject* parent = nullptr);
    ~LoopbackRedirect() override;

    // Listens at a free port; false when it cannot.
    bool listen();
    bool isListening() const { return m_listener >= 0; }
    // "http://127.0.0.1:<port>/"
    QString redirectUri() const;
    quint16 port() const { return m_port; }

    // The user owning the TCP connection whose end at `address`:`port` is connected to `remote`:`remotePort`, as the
    // kernel answers for that one socket (sock_diag); none when no process holds such an end (closed, in TIME_WAIT,
    // never there) or the kernel cannot be asked. IPv4, IPv6 and IPv4-mapped addresses.
    static std::optional<uid_t> connectionOwner(const QHostAddress& address, quint16 port, const QHostAddress& remote,
                                                quint16 remotePort);
    // What connectionOwner asks the kernel: the one TCP socket with exactly these ends (not a dump); none for ends
    // that are not both IPv4 (mapped ones included) or both IPv6.
    static std::optional<inet_diag_req_v2> ownerQuestion(const QHostAddress& address, quint16 port,
                                                         const QHostAddress& remote, quint16 remotePort);
    // The owner in a reply to `question`: only a reply for that very socket counts (its family, both addresses and
    // both ports the question's), and only while a process holds it.
    static std::optional<uid_t> ownerInReply(const inet_diag_req_v2& question, const inet_diag_msg& reply);

    // Connections taken in each slice of time; more wait in the kernel's queue until the next slice.
    static constexpr int connectionsPerSlice = 25;
    static constexpr int sliceMs = 25;

signals:
    // The redirect of this sign-in: the items of its query, decoded. Once at most.
    void received(const QUrlQuery& query);

private:
    struct Accepted;
    void acceptSome();
    void checked(const QList<std::shared_ptr<Accepted>>& batch);
    void serve(QTcpSocket* socket);
    void stop();

    QString m_state;
    int m_listener = -1;
    quint16 m_port = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_slice;
    int m_takenInSlice = 0;
    bool m_received = false;
    QList<QPointer<QTcpSocket>> m_clients;
    // The owner look-ups: one thread of their own, so that no other work delays them.
    QThreadPool m_lookups;
};
