#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One running instance per user. The first process holds a lock and listens on a local socket in a private folder
// (0700) under $XDG_RUNTIME_DIR; a later process hands its arguments over that socket and exits. Only peers of the
// same user are accepted; oversized or malformed messages are dropped.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary };

    // A message is a list of arguments; anything longer is dropped unread.
    static constexpr qint64 maximumMessageSize = 64 * 1024;

    // `folder` empty: "cobaltwren" in the user's runtime folder.
    explicit SingleInstance(QString name = QStringLiteral("cobaltwren"), QString folder = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the primary instance, unless one already runs. A socket or lock left by a crashed instance is taken
    // over. Throws PlatformError when the folder or the socket cannot be set up.
    Role start();
    bool isPrimary() const { return m_server != nullptr; }

    // From a secondary instance: hands `arguments` to the primary. True once the primary confirmed receipt.
    bool forward(const QStringList& arguments, int timeoutMs = 5000);

    QString folder() const { return m_folder; }
    QString socketPath() const;
    QString lockPath() const;

    static QByteArray encode(const QStringList& arguments);

signals:
    void messageReceived(const QStringList& arguments);

private:
    void acceptConnections();
    void read(QLocalSocket* socket);

    QString m_name;
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
