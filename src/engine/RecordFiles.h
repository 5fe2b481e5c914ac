#pragma once

#include <QFileInfo>
#include <QJsonObject>
#include <QList>
#include <QString>

// The folders of small per-item records (a bulk protect's items in flight, unlocks under way): one
// "<id>.json" file per item.
namespace RecordFiles {

// The record of the item `id` in `folder`.
QString pathIn(const QString& folder, const QString& id);

struct Entry {
    QFileInfo file;
    QString nameId;     // the id the file's name gives
    QJsonObject object; // empty when the file cannot be read or holds no JSON object
};
// Every record file of `folder` (named "<id>.json", the suffix in lower case) in name order; links are skipped.
QList<Entry> readAll(const QString& folder);

} // namespace RecordFiles
