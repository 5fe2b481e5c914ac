#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// The record of one protected file or folder, as stored in the item list.
struct ProtectedItem {
    QString id;
    QString originalName;
    QString originalPath;
    QString containerPath;
    QString originalBackupPath;
    bool isFolder = false;
    bool useTouchID = false;
    bool isMounted = false;
    std::optional<QString> mountedPath;
    bool isProcessing = false;
    qint64 containerVersion = 2;
    // Not stored: the engine's last look found the item's folder or its container folder out of reach (a drive
    // that is not mounted), or a locked item's container gone. Taken at start-up, every few seconds, when the
    // application comes to the front, and at each operation on the item.
    bool isUnavailable = false;
    // Not stored: the folder on the path of an unlocked item that was renamed or moved since its unlock (empty while
    // none was). The item stays unlocked wherever that folder went; nothing is done to it at its path meanwhile.
    QString movedFolder;
    // Not stored: a shred of the item was cut short (a crash, or a failure after part of it was destroyed); only
    // another shred runs on it.
    bool shredUnfinished = false;

    // Whether operations take the container road (version 2 or later) or the legacy road.
    bool usesContainer() const { return containerVersion >= 2; }

    QJsonObject toJson() const;
    // Strict: every required key with its exact JSON type. Returns nullopt for a bad record.
    static std::optional<ProtectedItem> fromJson(const QJsonValue& value);
    // The items' paths (originalPath), in order.
    static QStringList pathsOf(const QList<ProtectedItem>& items);

    friend bool operator==(const ProtectedItem&, const ProtectedItem&) = default;
};

// The reduced record published for the file-manager integration.
struct ProtectedItemInfo {
    QString id;
    QString originalName;
    QString originalPath;
    bool isFolder = false;
    bool isMounted = false;

    static ProtectedItemInfo from(const ProtectedItem& item);
    QJsonObject toJson() const;
    static std::optional<ProtectedItemInfo> fromJson(const QJsonValue& value);

    friend bool operator==(const ProtectedItemInfo&, const ProtectedItemInfo&) = default;
};

namespace ItemList {
QByteArray encode(const QList<ProtectedItem>& items);
// nullopt when the bytes are not a JSON array or any record is bad (one bad record fails the whole list).
std::optional<QList<ProtectedItem>> decode(const QByteArray& bytes);
QByteArray encodeInfos(const QList<ProtectedItemInfo>& infos);
std::optional<QList<ProtectedItemInfo>> decodeInfos(const QByteArray& bytes);
} // namespace ItemList

// A fresh item id: an upper-case UUID with hyphens.
QString newItemId();

Q_DECLARE_METATYPE(ProtectedItem)
