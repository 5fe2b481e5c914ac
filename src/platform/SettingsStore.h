#pragma once

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The user's settings ($XDG_CONFIG_HOME/cobaltwren/cobaltwren.conf). Lives on the GUI thread. The file is private
// (0600) in a private folder (0700) from the first change on, whatever the umask.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    static SettingsStore& shared();
    explicit SettingsStore(const QString& filePath);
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

    // Both tell valueChanged(key) after the write, an unchanged value too: observers re-arm on every write.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Writes pending changes to disk and checks that the file is private. Returns an empty string on success, else
    // the reason.
    // Fault point "settings.sync".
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
    // Makes the folder and the file private (creating them when missing). Throws PlatformError.
    void makePrivate();
    void makePrivateOnce();

    std::unique_ptr<QSettings> m_settings;
    bool m_private = false;
};
