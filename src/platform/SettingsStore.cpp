#include "platform/SettingsStore.h"

#include "platform/AppError.h"
#include "platform/DurableFile.h"
#include "platform/FaultPoints.h"
#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFileInfo>

SettingsStore& SettingsStore::shared() {
    static SettingsStore store(PlatformPaths::configDirectory() + QStringLiteral("/cobaltwren.conf"));
    return store;
}

SettingsStore::SettingsStore(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

SettingsStore::~SettingsStore() = default;

std::optional<bool> SettingsStore::boolValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<qint64> SettingsStore::intValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    bool ok = false;
    const qint64 v = m_settings->value(key).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<double> SettingsStore::doubleValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    bool ok = false;
    const double v = m_settings->value(key).toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<QString> SettingsStore::stringValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    if (!v.canConvert<QString>())
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> SettingsStore::dataValue(const QString& key) const {
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key).toByteArray();
}

bool SettingsStore::contains(const QString& key) const {
    return m_settings->contains(key);
}

void SettingsStore::setValue(const QString& key, const QVariant& value) {
    m_settings->setValue(key, value);
}

void SettingsStore::remove(const QString& key) {
    m_settings->remove(key);
}

QString SettingsStore::sync() {
    if (FaultPoints::shouldFail(QStringLiteral("settings.sync")))
        return QStringLiteral("the settings file could not be written");
    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    m_settings->sync();
    switch (m_settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        return QStringLiteral("the settings file \"%1\" could not be written").arg(filePath());
    case QSettings::FormatError:
        return QStringLiteral("the settings file \"%1\" is damaged").arg(filePath());
    }
    // QSettings replaces the file by rename; make the rename itself durable.
    try {
        Durable::syncDirectory(QFileInfo(filePath()).absolutePath());
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

QString SettingsStore::filePath() const {
    return m_settings->fileName();
}

QString SettingsStore::keychainService() const {
    return stringValue(QLatin1String(keychainServiceKey), QLatin1String(defaultKeychainService));
}
