#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <optional>
#include <sys/types.h>

class QTcpSocket;

// Waits on 127.0.0.1 for the browser to bring back one sign-in's redirect. Only connections from this user's own
// processes are served (another local user's are dropped unanswered); a request for another path, or without the
// sign-in's state, is answered 400 and the wait goes on. Whatever it is, the request with the right path and state
// ends the wait: the listener stops then.
class LoopbackRedirect : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirect(QString state, QObject* parent = nullptr);

    // Listens at a free port; false when it cannot.
    bool listen();
    bool isListening() const { return m_server.isListening(); }
    // "http://127.0.0.1:<port>/"
    QString redirectUri() const;
    quint16 port() const { return m_server.serverPort(); }

    // The user owning the TCP connection whose end at `address`:`port` is connected to `remote`:`remotePort`, as the
    // kernel lists it (/proc/net/tcp and tcp6); none when no process holds such an end.
    static std::optional<uid_t> connectionOwner(const QHostAddress& address, quint16 port, const QHostAddress& remote,
                                                quint16 remotePort);

signals:
    // The redirect of this sign-in: the items of its query, decoded.
    void received(const QUrlQuery& query);

private:
    void accept();
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    QString m_state;
};
