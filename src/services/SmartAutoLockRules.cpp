/*
 * Converts the auto-lock rules to and from their compact JSON record. Writing goes from toJson()
 * to encode(), and reading from decode() to fromJson(). Reading is all or nothing: a missing
 * member or a wrong type rejects the whole record, so the caller never gets a mix of stored and
 * default rules. A new rule therefore has to be added on both sides, and records written before it
 * will no longer decode.
 */
#include "services/SmartAutoLockRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

QJsonObject SmartAutoLockRules::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("lockOnSleep"), lockOnSleep);
    object.insert(QStringLiteral("lockOnLogout"), lockOnLogout);
    object.insert(QStringLiteral("lockOnUserSwitch"), lockOnUserSwitch);
    object.insert(QStringLiteral("lockOnScreenSaver"), lockOnScreenSaver);
    object.insert(QStringLiteral("lockOnSystemLock"), lockOnSystemLock);
    object.insert(QStringLiteral("enhancedIdleDetection"), enhancedIdleDetection);
    object.insert(QStringLiteral("idleThresholdMinutes"), idleThresholdMinutes);
    object.insert(QStringLiteral("exceptions"), QJsonArray::fromStringList(exceptions));
    return object;
}

QByteArray SmartAutoLockRules::encode() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<SmartAutoLockRules> SmartAutoLockRules::fromJson(const QJsonObject& object) {
    SmartAutoLockRules rules;
    // Returns false for a missing member as well, because value() then gives an undefined value,
    // which is not a bool. The chain below stops at the first failure.
    const auto readBool = [&](const char* name, bool& field) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (!value.isBool())
            return false;
        field = value.toBool();
        return true;
    };
    if (!readBool("lockOnSleep", rules.lockOnSleep) || !readBool("lockOnLogout", rules.lockOnLogout) ||
        !readBool("lockOnUserSwitch", rules.lockOnUserSwitch) ||
        !readBool("lockOnScreenSaver", rules.lockOnScreenSaver) ||
        !readBool("lockOnSystemLock", rules.lockOnSystemLock) ||
        !readBool("enhancedIdleDetection", rules.enhancedIdleDetection))
        return std::nullopt;

    // JSON numbers are doubles here: only an integral value that fits a 64-bit integer is one.
    const QJsonValue minutes = object.value(QLatin1String("idleThresholdMinutes"));
    if (!minutes.isDouble())
        return std::nullopt;
    const double number = minutes.toDouble();
    // The limits sit just inside the 64-bit range, which ends near 9.22e18, so the conversion
    // below cannot overflow. For example, 5 and 5.0 pass, while 5.5 fails because trunc() gives 5.
    // Negative whole numbers pass too.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2e18 || number > 9.2e18)
        return std::nullopt;
    rules.idleThresholdMinutes = minutes.toInteger();

    const QJsonValue exceptions = object.value(QLatin1String("exceptions"));
    if (!exceptions.isArray())
        return std::nullopt;
    for (const QJsonValue& entry : exceptions.toArray()) {
        // One entry that is not a string rejects the whole record. An empty array is fine, and
        // order and duplicates are kept.
        if (!entry.isString())
            return std::nullopt;
        rules.exceptions.append(entry.toString());
    }
    return rules;
}

std::optional<SmartAutoLockRules> SmartAutoLockRules::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON is not enough: a record whose top level is an array is refused here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}
