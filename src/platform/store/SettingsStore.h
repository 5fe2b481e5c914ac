#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The user's settings ($XDG_CONFIG_HOME/cobaltwren/cobaltwren.conf, in QSettings' INI format). Lives on the GUI thread.
// The file is private (0600) in a private folder (0700) from the first change on, whatever the umask. It is only ever
// replaced whole, through the durable writer with every sync checked: QSettings writes on its own and passes over a
// failed flush, so here it only reads the file and gives the new one its form. Every store of one file in this process
// sees the same values, changes not written yet included; a new store reads the file again when another process
// replaced it since, for all of them.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    static SettingsStore& shared();
    explicit SettingsStore(const QString& filePath);
    // Writes what is still pending.
    ~SettingsStore();

    // Absent keys give nullopt; a present value of another type gives nullopt too.
    std::optional<bool> boolValue(const QString& key) const;
    bool boolValue(const QString& key, bool fallback) const { return boolValue(key).value_or(fallback); }
    std::optional<qint64> intValue(const QString& key) const;
    qint64 intValue(const QString& key, qint64 fallback) const { return intValue(key).value_or(fallback); }
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    QString stringValue(const QString& key, const QString& fallback) const {
        return stringValue(key).value_or(fallback);
    }
    std::optional<QByteArray> dataValue(const QString& key) const;
    bool contains(const QString& key) const;

    // Both tell valueChanged(key) after the change, an unchanged value too: observers re-arm on every write. The change
    // goes to the file at the next sync(), or from the event loop soon after; one that could not be written there stays
    // pending, and the next sync() tells why. remove() takes the keys below `key` ("key/...") too.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Writes the pending changes to disk durably and checks that the file is private. Returns an empty string on
    // success, else the reason; the changes then stay pending, for the next sync(). A file that another program
    // replaced meanwhile is read first: the keys this process did not change keep its values. Writers of the file in
    // other processes wait for each other (a lock on a file beside it, held from that read to the replacement).
    // Fault point "settings.sync"; the file goes through the durable writer's.
    QString sync();

    QString filePath() const;

    // The keychain service name; a setting so that tests (and parallel installs) can keep their secrets apart.
    static constexpr const char* keychainServiceKey = "keychainService";
    static constexpr const char* defaultKeychainService = "com.dorvanti.cobaltwren";
    QString keychainService() const;

signals:
    // Emitted on the thread of the write, after it, for every setValue or remove through this store.
    void valueChanged(const QString& key);

private:
    struct File;

    // The value of `key`, if it has one.
    std::optional<QVariant> valueOf(const QString& key) const;
    // Writes the pending changes: an empty string, or the reason they stay pending. `evenWithoutChanges`: the folder
    // and the file are made private when nothing is pending too.
    QString write(bool evenWithoutChanges = false);
    // A write from the event loop, once, for changes made without a sync().
    void queueWrite();
    // Makes the folder and the file private (creating them when missing). Throws PlatformError.
    void makePrivate();
    void makePrivateOnce();

    std::shared_ptr<File> m_file;
    bool m_private = false;
    bool m_writeQueued = false;
};
