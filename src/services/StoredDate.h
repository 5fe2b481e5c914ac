#pragma once

#include "platform/store/SettingsStore.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Dates in the settings store: ISO 8601 in UTC with milliseconds, so the file stays readable. A value that is not
// such a date reads as absent.
namespace StoredDate {

inline std::optional<QDateTime> read(const SettingsStore& store, const QString& key) {
    const std::optional<QString> text = store.stringValue(key);
    if (!text)
        return std::nullopt;
    QDateTime date = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

inline void write(SettingsStore& store, const QString& key, const QDateTime& date) {
    store.setValue(key, date.toUTC().toString(Qt::ISODateWithMs));
}

} // namespace StoredDate
