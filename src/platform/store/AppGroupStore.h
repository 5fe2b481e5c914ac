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

    // A record taken under a private name, for a reader that may find it unusable and put it back.
    struct Claimed {
        QString key;
        QString path; // the private name it now has
        QByteArray data;
    };
    // Like claim(), but the record stays on disk under its private name until discard() or putBack(). A record
    // written under the key after the rename is a new one and is left alone.
    std::optional<Claimed> claimForReview(const QString& key);
    void discard(const Claimed& claimed);
    // Gives the record its name back unless a newer one has taken it meanwhile (the newer wins and this one goes).
    void putBack(const Claimed& claimed);

private:
    QString pathFor(const QString& key) const;
    void ensureFolder() const;

    QString m_folder;
};
