#pragma once

#include <QByteArray>
#include <QString>

// Fixed places and texts on disk that every item operation shares.
namespace StorageLayout {

// The text that stands at a locked item's path (no line ending).
QByteArray placeholderText();
// The container file name for an item name: the nine characters  : / \ * ? " < > |  become "_", then " <number>"
// from the second on, then ".secured". A name that would not fit in 255 bytes on disk is cut at its end, between
// whole characters, until it does.
QString containerFileName(const QString& itemName, int number = 1);
// Documents/<containerFileName(last path component of itemPath)>
QString containerPath(const QString& itemPath);
// The number-th free name tried for `name`: "name.ext", then "name 2.ext", "name 3.ext", ... (a name without a dot,
// or with only a leading one, gets the number at its end).
QString numberedName(const QString& name, int number);
// The secure-storage folder of legacy items (the app's data folder).
QString secureStorageDirectory();
// Where older versions kept it: the temporary folder joined with "cobaltwren".
QString legacyTemporaryStorageDirectory();

} // namespace StorageLayout
