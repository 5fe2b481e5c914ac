#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QTimer;

// One running instance per user. The first process holds a lock and listens on a local socket in a private folder
// (0700) under $XDG_RUNTIME_DIR; a later process hands its arguments over that socket and exits. Only peers of the
// same user are accepted; oversized or malformed messages are dropped. Besides a later launch's arguments (which a
// link from anywhere may have filled) a message may be a request of the file-manager entries: a kind of its own that
// no list of arguments ever becomes, sent only by a process of this user. forward() says why a message could not be
// handed over. At most `maximumPendingPeers` peers are read at once (any beyond are closed at once), and a server
// that stops listening (a failed accept closes it) listens again.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary };

    // A request of the file-manager entries as their helper hands it over.
    struct Request {
        QString word;
        QByteArray path; // as the file manager gave it: bytes, which need not be UTF-8
        // The file manager whose entry made it ("Nautilus", "Dolphin", "Nemo"); empty when the entry did not say (one
        // of an earlier version).
        QString fileManager;
        // The mark that every request of one selection carries (one run of a Nautilus script); empty for none.
        QString selection;
    };

    // A message is a list of arguments; anything longer is refused unread. A file-manager link carries a path of up
    // to PATH_MAX (4096) bytes encoded twice, five characters a byte ("%25XX"); a message may hold several links.
    static constexpr qint64 longestPath = 4096;
    static constexpr qint64 maximumMessageSize = 256 * 1024;
    // Each byte of a path takes at most six bytes of a message (JSON's "\u00XX"), plus the rest of the link.
    static_assert(maximumMessageSize >= 8 * (longestPath * 6 + 1024), "room for several links to the longest path");
    // Peers whose message is still being read; a silent one is held until the read times out.
    static constexpr int maximumPendingPeers = 32;

    // Raises this process's soft limit of open files to its hard limit, so that a flood of peers does not leave the
    // server unable to accept. Best effort: nothing changes where the limit cannot be read or set.
    static void raiseOpenFileLimit();

    // `folder` empty: "cobaltwren" in the user's runtime folder.
    explicit SingleInstance(QString name = QStringLiteral("cobaltwren"), QString folder = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the primary instance, unless one already runs. A socket or lock left by a crashed instance is taken
    // over. Throws PlatformError when the folder or the socket cannot be set up.
    Role start();
    bool isPrimary() const { return m_server != nullptr; }

    // From a secondary instance: hands `arguments` to the primary. True once the primary confirmed receipt; else
    // false, with the reason in `failure` when given.
    bool forward(const QStringList& arguments, int timeoutMs = 5000, QString* failure = nullptr);
    // Hands the request to the primary, as forward() does.
    bool forwardRequest(const Request& request, int timeoutMs = 5000, QString* failure = nullptr);

    QString folder() const { return m_folder; }
    QString socketPath() const;
    QString lockPath() const;

    static QByteArray encode(const QStringList& arguments);
    static QByteArray encodeRequest(const Request& request);

signals:
    void messageReceived(const QStringList& arguments);
    // A request of the file-manager entries, as forwardRequest() sent it.
    void requestReceived(const SingleInstance::Request& request);

private:
    void acceptConnections();
    void read(QLocalSocket* socket);
    // Listens again where the server has stopped; true when it listens.
    bool keepListening();
    bool send(const QByteArray& frame, int timeoutMs, QString* failure);

    QString m_name;
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QTimer* m_listenWatch = nullptr;
    int m_pendingPeers = 0;
};
