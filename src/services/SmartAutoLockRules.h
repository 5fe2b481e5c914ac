#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QStringList>

#include <optional>

// The smart auto-lock rules, stored as one JSON record under "smartAutoLockRules". Only the sleep, user-switch,
// screen-lock and screen-saver rules change behaviour; the others are kept for the record.
struct SmartAutoLockRules {
    bool lockOnSleep = true;
    bool lockOnLogout = true;
    bool lockOnUserSwitch = true;
    bool lockOnScreenSaver = false;
    bool lockOnSystemLock = true;
    bool enhancedIdleDetection = true;
    qint64 idleThresholdMinutes = 5;
    QStringList exceptions;

    QJsonObject toJson() const;
    QByteArray encode() const;
    // Strict: all eight members with their JSON types ("idleThresholdMinutes" integral); other members are
    // ignored. nullopt for anything else.
    static std::optional<SmartAutoLockRules> fromJson(const QJsonObject& object);
    static std::optional<SmartAutoLockRules> decode(const QByteArray& bytes);

    friend bool operator==(const SmartAutoLockRules&, const SmartAutoLockRules&) = default;
};

Q_DECLARE_METATYPE(SmartAutoLockRules)
