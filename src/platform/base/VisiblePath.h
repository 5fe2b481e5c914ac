#pragma once

#include <QByteArray>
#include <QString>

// The one form in which a path or a file name is shown to the user. What would not show as itself (controls, format
// characters, default-ignorable code points, line and paragraph separators, lone surrogates, bytes that are not
// UTF-8: by Unicode's own tables) is written as a visible escape, a backslash as two, and the whole is isolated from
// the text around it, so that a name can neither add lines to a message, nor reorder it, nor hide part of itself.
// Nor may a name pass for another one that looks the same: a blank other than the plain space (every space separator,
// the blank Braille pattern) is escaped too, and so are the code points that NFC would change in a name that is not
// in NFC ("cafe\u0301.txt", never shown as "café.txt"); a name in NFC shows its accents as they are. A character that
// draws as slashes or backslashes (by Unicode's confusables) is escaped ("x\u2215y.txt" never reads as a file in a
// folder "x"), and so is a combining mark with nothing of the name to draw on: at the start of a name, after an
// escape (where it would join the escape's last letter) or after a space (where it would draw on the blank, and
// vanish with it where a line wraps).
//   "\n" "\r" "\t"  a line feed, a carriage return, a tab
//   "\u202E"        any other such code point of the first plane (four upper-case hex digits)
//   "\U000E0001"    one past it (eight)
//   "\xFF"          a byte that is not part of valid UTF-8
//   "\\"            a backslash (so that the text "\xFF" never shows as the byte 0xFF)
namespace VisiblePath {

// The first strong isolate and the pop directional isolate that enclose every shown path.
inline constexpr char16_t isolateStart = 0x2068;
inline constexpr char16_t isolateEnd = 0x2069;

// `path` escaped, without the isolation (for a tooltip or a label that holds nothing else).
QString escaped(const QString& path);
QString escaped(const QByteArray& path);

// `path` escaped and isolated: what goes into a message, a title or a row.
QString shown(const QString& path);
QString shown(const QByteArray& path);

// A path that is not an item's, set off from the message by quotation marks.
QString quoted(const QString& path);
QString quoted(const QByteArray& path);

// A name or path in the engine's messages, shown and set off by straight quotation marks ("a.txt" is already locked).
QString inQuotes(const QString& path);

// Whether `c` would not show as itself (a control, a format character, a default-ignorable code point, a line or
// paragraph separator, a surrogate): written as an escape wherever it stands, as the blanks are.
bool needsEscape(char32_t c);

} // namespace VisiblePath
