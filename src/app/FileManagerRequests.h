#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The two forms in which the file manager asks for something: a "cobaltwren:" link and the pending-action record.
// Pure functions of their input (no files, no clock), so that tests and fuzzers can drive them directly.
namespace FileManagerRequests {

constexpr const char* scheme = "cobaltwren";
constexpr const char* pendingActionKey = "PendingAction";
// A record this old (in seconds) or older is dropped unacted.
constexpr double staleAfterSeconds = 30.0;

// "protect", "unlock", "lock" or "shred", compared exactly.
bool isRequestWord(const QString& word);

// A path that may be acted on: absolute, NUL-free and already in its clean form (no "//", ".", ".." or trailing
// "/"). Anything else would resolve against the working folder or mean something other than what was shown.
bool isUsablePath(const QString& path);

// Strict percent-decoding: every "%" starts two hexadecimal digits and the bytes are valid UTF-8; else nothing.
std::optional<QString> percentDecode(QStringView text);

// Whether the raw argument is a link of our scheme, whatever its letter case (so that it is not taken as a plain
// reopen request; only the exact scheme is acted on).
bool looksLikeSchemeUrl(const QString& argument);

// isUsablePath() for a path given as bytes.
bool isUsablePath(const QByteArray& path);

struct UrlRequest {
    // The link's host as written (not decoded, not lowered); may be empty. Only a request word is acted on.
    QString host;
    // The item's path, decoded twice and usable; empty when its bytes are not valid UTF-8.
    QString path;
    // The path's bytes when they are not valid UTF-8 (a name from another system): such an item is not acted on.
    QByteArray undecodablePath;
};

// Reads a link on its raw text: the exact scheme "cobaltwren", the host and the first query item named "path",
// decoded twice; any other item (a "token" included) is ignored. Nothing when the link cannot be used at all (the
// application then stays as it is).
std::optional<UrlRequest> parseUrl(const QString& raw);

// A request that the file-manager entries' helper handed over privately: `word` as the host and the path's bytes,
// read as a link's decoded path is. Nothing when the path cannot be used.
std::optional<UrlRequest> readHandedOver(const QString& word, const QByteArray& path);

struct RecordReading {
    enum class Verdict {
        malformed, // not the expected object: left in place
        stale,     // removed, not acted on
        unusable,  // fresh, but its path cannot be used: removed, not acted on
        fresh,     // removed and acted on
    };
    Verdict verdict = Verdict::malformed;
    QString action;
    QString path;
};

// Reads a pending-action record ({"action": string, "path": string, "timestamp": seconds since 1970}) as of
// `nowSeconds`. A timestamp in the future counts as fresh.
RecordReading readRecord(const QByteArray& data, double nowSeconds);

// A path that holds U+FFFD: a file manager that takes names as UTF-8 (Dolphin) hands over such a character in place
// of each byte it could not decode, so the item meant may be another one.
bool mayHaveChangedName(const QString& path);

// Whether a name handed over by the file manager that the entries' helper names ("Nautilus", "Dolphin", "Nemo") may
// differ from the name on disk. Nautilus (from its URIs) and Nemo (the path's bytes) hand every name over exactly;
// Dolphin takes names as UTF-8 text. A request that does not say where it came from (a link, the pending-action
// record, an entry of an earlier version) may have come from Dolphin.
bool mayChangeNames(const QString& fileManager);

// A selection's mark as the entries' helper passes it: hexadecimal digits, at most 64. Anything else stands for none.
bool isSelectionMark(const QString& mark);

// Whether the raw name `entry` may be what a file manager handed over as `handedName`: not valid UTF-8, and equal to
// it byte for byte except where `handedName` has U+FFFD, each run of which stands for one or more undecodable bytes.
bool mayBeHandedAs(const QByteArray& entry, const QString& handedName);

// The names among `entries` of a folder (raw bytes) that a file manager may have handed over as `handedName`: the name
// itself, its U+FFFD look-alikes (mayBeHandedAs) and, as Dolphin drops a leading U+FEFF from a name picked in a
// listing, the U+FEFF forms of those.
QList<QByteArray> namesHandedAs(const QString& handedName, const QList<QByteArray>& entries);

// Whether the name a file manager handed over may stand for more than one of the names `entries` of its folder: which
// of them was picked cannot be told.
bool mayStandForMoreThanOne(const QString& handedName, const QList<QByteArray>& entries);

// The one name of `entries` that `handedName` can stand for when that is the name's U+FEFF form (its own look-alikes
// included): the name handed over is then no file's, and the file meant may be that one. Nothing otherwise.
std::optional<QByteArray> onlyByteOrderMarkForm(const QString& handedName, const QList<QByteArray>& entries);

} // namespace FileManagerRequests
