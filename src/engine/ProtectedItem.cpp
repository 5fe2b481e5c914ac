/*
 * Turns protected items, and the shorter infos drawn from them, into compact JSON arrays and back.
 * Encoding goes from the list through each element's toJson; decoding goes through one shared
 * template that hands each array element to the matching fromJson. Reading is strict: a missing
 * key or a value of the wrong JSON type refuses the element, and one refused element refuses the
 * whole list. Callers therefore get either a complete list or nullopt. No state is kept between
 * calls.
 */
#include "engine/ProtectedItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {

// A missing key yields an undefined value, which is no string, so it fails like a wrong type.
// `out` is written only on success.
bool readString(const QJsonObject& o, const char* key, QString& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool readBool(const QJsonObject& o, const char* key, bool& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

// An integral JSON number that fits 64 bits: 2 and 2.0 pass; 2.5, "2", true and 2^63 do not.
bool readInt64(const QJsonObject& o, const char* key, qint64& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return false;
    // toInteger returns its default when the number is not integral or does not fit. Two different
    // defaults tell that apart from a real value: 2.5 gives 0 and 1 and is refused, while a stored
    // 0 gives 0 both times and passes.
    const qint64 a = v.toInteger(0);
    const qint64 b = v.toInteger(1);
    if (a != b)
        return false;
    out = a;
    return true;
}

// All or nothing: skipping a bad element would give a shorter list that looks complete, and saving
// it would lose the entry. An empty array decodes to an empty list, which is not the same as
// nullopt.
template <typename T, typename Decode> std::optional<QList<T>> decodeList(const QByteArray& bytes, Decode decode) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<T> items;
    const QJsonArray array = doc.array();
    items.reserve(array.size());
    for (const QJsonValue& value : array) {
        auto item = decode(value);
        if (!item)
            return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}

} // namespace

QJsonObject ProtectedItem::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("originalName"), originalName);
    o.insert(QStringLiteral("originalPath"), originalPath);
    o.insert(QStringLiteral("containerPath"), containerPath);
    o.insert(QStringLiteral("originalBackupPath"), originalBackupPath);
    o.insert(QStringLiteral("isFolder"), isFolder);
    o.insert(QStringLiteral("useTouchID"), useTouchID);
    o.insert(QStringLiteral("isMounted"), isMounted);
    // The key is left out when there is no path; fromJson reads its absence as unset.
    if (mountedPath)
        o.insert(QStringLiteral("mountedPath"), *mountedPath);
    o.insert(QStringLiteral("isProcessing"), isProcessing);
    o.insert(QStringLiteral("containerVersion"), containerVersion);
    return o;
}

QStringList ProtectedItem::pathsOf(const QList<ProtectedItem>& items) {
    QStringList paths;
    paths.reserve(items.size());
    for (const auto& item : items)
        paths.append(item.originalPath);
    return paths;
}

std::optional<ProtectedItem> ProtectedItem::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ProtectedItem item;
    // The key names must match those toJson writes. Unknown keys are ignored.
    if (!readString(o, "id", item.id) || !readString(o, "originalName", item.originalName) ||
        !readString(o, "originalPath", item.originalPath) || !readString(o, "containerPath", item.containerPath) ||
        !readString(o, "originalBackupPath", item.originalBackupPath) || !readBool(o, "isFolder", item.isFolder) ||
        !readBool(o, "useTouchID", item.useTouchID) || !readBool(o, "isMounted", item.isMounted) ||
        !readBool(o, "isProcessing", item.isProcessing) || !readInt64(o, "containerVersion", item.containerVersion))
        return std::nullopt;
    // The one optional key: absent or null leaves it unset, but another type, such as a number,
    // refuses the item.
    const QJsonValue mounted = o.value(QStringLiteral("mountedPath"));
    if (mounted.isString())
        item.mountedPath = mounted.toString();
    else if (!mounted.isUndefined() && !mounted.isNull())
        return std::nullopt;
    return item;
}

// The values are matched to the members by position, so this order must follow their declaration;
// two swapped strings would still compile.
ProtectedItemInfo ProtectedItemInfo::from(const ProtectedItem& item) {
    return {item.id, item.originalName, item.originalPath, item.isFolder, item.isMounted};
}

QJsonObject ProtectedItemInfo::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("originalName"), originalName);
    o.insert(QStringLiteral("originalPath"), originalPath);
    o.insert(QStringLiteral("isFolder"), isFolder);
    o.insert(QStringLiteral("isMounted"), isMounted);
    return o;
}

// Since extra keys are ignored, an object written by ProtectedItem::toJson is accepted here too.
std::optional<ProtectedItemInfo> ProtectedItemInfo::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ProtectedItemInfo info;
    if (!readString(o, "id", info.id) || !readString(o, "originalName", info.originalName) ||
        !readString(o, "originalPath", info.originalPath) || !readBool(o, "isFolder", info.isFolder) ||
        !readBool(o, "isMounted", info.isMounted))
        return std::nullopt;
    return info;
}

namespace ItemList {

// An empty list becomes "[]", which decode reads back as an empty list.
QByteArray encode(const QList<ProtectedItem>& items) {
    QJsonArray array;
    for (const auto& item : items)
        array.append(item.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<ProtectedItem>> decode(const QByteArray& bytes) {
    return decodeList<ProtectedItem>(bytes, &ProtectedItem::fromJson);
}

QByteArray encodeInfos(const QList<ProtectedItemInfo>& infos) {
    QJsonArray array;
    for (const auto& info : infos)
        array.append(info.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<ProtectedItemInfo>> decodeInfos(const QByteArray& bytes) {
    return decodeList<ProtectedItemInfo>(bytes, &ProtectedItemInfo::fromJson);
}

} // namespace ItemList

// A random UUID, upper-case with hyphens and no braces. QString comparison is case-sensitive, so
// ids must keep this form wherever they are looked up.
QString newItemId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
