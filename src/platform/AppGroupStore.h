#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The store shared with the file-manager integration: a private folder with one file per key,
// each replaced atomically, so that a reader never sees half a record.
class AppGroupStore {
public:
    static constexpr const char* suiteName = "R4VN8QK2XM.com.cobaltwren.shared";

    static AppGroupStore& shared();
    explicit AppGroupStore(QString folder);

    QString folder() const { return m_folder; }

    std::optional<QByteArray> data(const QString& key) const;
    // Durable, atomic replace. Throws PlatformError (the reason) on failure.
    void setData(const QString& key, const QByteArray& value);
    void remove(const QString& key);
    // Takes the record away (rename first, so two readers never both get it) and returns it.
    std::optional<QByteArray> claim(const QString& key);

private:
    QString pathFor(const QString& key) const;
    void ensureFolder() const;

    QString m_folder;
};
