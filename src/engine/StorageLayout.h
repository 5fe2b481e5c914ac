#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Fixed places and texts on disk that every item operation shares.
namespace StorageLayout {

// The text that stands at a locked item's path (no line ending).
QByteArray placeholderText();
// The text that earlier versions left there, under the product's former name; still a placeholder.
QByteArray earlierPlaceholderText();
// The one test of a placeholder's content: exactly one of the two texts above, byte for byte.
bool isPlaceholderText(const QByteArray& content);
// The size of a file that may be a placeholder: one of the two texts' sizes.
bool isPlaceholderSize(qint64 size);
// One name in a folder: 255 bytes on Linux file systems (NAME_MAX).
constexpr qsizetype maximumNameBytes = 255;
// The bytes `text` takes as a name on disk (QFile::encodeName: a lone surrogate becomes three).
qsizetype diskSize(QStringView text);
// The longest start of `text` that takes at most `budget` bytes on disk, cut between characters as the user sees them
// (never inside a surrogate pair, where the grapheme finder may put a boundary next to scripts such as Thai), or
// between code points when the first of those is already too long.
QString cutToBytes(const QString& text, qsizetype budget);
// How the names tried for one object are made: "<stem><word><ending>" first, then "<stem><word> 2<ending>",
// "<stem><word> 3<ending>", ... ("report.pdf", "report 2.pdf"; "report Copy.pdf", "report Copy 2.pdf";
// "report.pdf.secured", "report.pdf 2.secured").
struct NameShape {
    QString stem;
    QString ending;
    QString word;
    // The ending is part of every name (".secured"); otherwise (an extension) it is cut away with the stem when it
    // leaves no room for the number.
    bool endingStays = false;
};
// The number-th name tried (number >= 1). A name that would not fit in 255 bytes on disk has its stem cut at its end,
// between whole characters, until it does. The names for 1, 2, 3, ... differ from each other, and from the first
// form without its word or number ("<stem><ending>": the name itself, when it is one) from the second on, even where
// the cut stem ends in what the number adds.
QString shapedName(const NameShape& shape, int number);

// The container file name for an item name: the nine characters  : / \ * ? " < > |  become "_", then " <number>"
// from the second on, then ".secured". A name that would not fit in 255 bytes on disk is cut at its end, between
// whole characters, until it does (shapedName()).
QString containerFileName(const QString& itemName, int number = 1);
// Documents/<containerFileName(last path component of itemPath)>
QString containerPath(const QString& itemPath);
// The number-th free name tried for `name`: "name.ext", then "name 2.ext", "name 3.ext", ... (a name without a dot,
// or with only a leading one, gets the number at its end). Made by shapedName().
QString numberedName(const QString& name, int number);
// The secure-storage folder of legacy items (the app's data folder).
QString secureStorageDirectory();
// Where older versions kept it: the temporary folder joined with "cobaltwren".
QString legacyTemporaryStorageDirectory();

} // namespace StorageLayout
