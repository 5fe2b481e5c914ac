/*
 * Keeps each record as a file named after its key, and lets a reader take a record out so that of
 * two claims only one gets it. Record paths start from pathFor(), which checks the key first.
 * setData() writes through the durable file helpers; claiming renames the file to a private name
 * before reading it, and that claim is then ended by discard() or putBack().
 */
#include "platform/store/AppGroupStore.h"

#include "platform/base/AppError.h"
#include "platform/fs/DurableFile.h"
#include "platform/store/PlatformPaths.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstdio>

AppGroupStore& AppGroupStore::shared() {
    static AppGroupStore store(PlatformPaths::configDirectory() + QLatin1Char('/') + QLatin1String(suiteName));
    return store;
}

AppGroupStore::AppGroupStore(QString folder)
    : m_folder(std::move(folder)) {}

QString AppGroupStore::pathFor(const QString& key) const {
    // Keys are names of ours; refuse anything that could leave the folder.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    // The first character cannot be a dot and a slash is not in the set, so "..", ".x" and "a/b"
    // all throw.
    if (!valid.match(key).hasMatch())
        throw PlatformError(QStringLiteral("Invalid store key \"%1\"").arg(key));
    return m_folder + QLatin1Char('/') + key;
}

void AppGroupStore::ensureFolder() const {
    // A record committed into a folder that a crash loses would be lost with it.
    PlatformPaths::ensureDurablePrivateDirectory(m_folder);
}

// A file that cannot be opened counts as no record, while an invalid key throws from pathFor().
std::optional<QByteArray> AppGroupStore::data(const QString& key) const {
    QFile file(pathFor(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void AppGroupStore::setData(const QString& key, const QByteArray& value) {
    ensureFolder();
    Durable::writeFile(pathFor(key), value, 0600);
}

void AppGroupStore::remove(const QString& key) {
    QFile::remove(pathFor(key));
}

std::optional<QByteArray> AppGroupStore::claim(const QString& key) {
    auto claimed = claimForReview(key);
    if (!claimed)
        return std::nullopt;
    discard(*claimed);
    return std::move(claimed->data);
}

std::optional<AppGroupStore::Claimed> AppGroupStore::claimForReview(const QString& key) {
    const QString path = pathFor(key);
    // The key "job" becomes "job.claimed-" and 32 hex digits, a target of its own for each claim.
    // It lies in the same folder, so the rename is one atomic step, and a second reader finds no
    // source and gets nullopt.
    Claimed claimed{key, path + QStringLiteral(".claimed-") + QUuid::createUuid().toString(QUuid::Id128), {}};
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(claimed.path).constData()) != 0)
        return std::nullopt;
    QFile file(claimed.path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The record could not be read, so it goes back under its key for a later try.
        putBack(claimed);
        return std::nullopt;
    }
    claimed.data = file.readAll();
    return claimed;
}

void AppGroupStore::discard(const Claimed& claimed) {
    QFile::remove(claimed.path);
}

void AppGroupStore::putBack(const Claimed& claimed) {
    // Never over a record that arrived while this one was out.
    if (Durable::renameNoReplace(claimed.path, pathFor(claimed.key)) == EEXIST)
        QFile::remove(claimed.path);
}
