#include "app/FileManagerRequests.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringConverter>

#include <algorithm>

namespace FileManagerRequests {

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The length of the valid UTF-8 sequence that starts at `i` (no overlong forms, no surrogates, nothing beyond
// U+10FFFF), or 0 when the byte there starts none.
qsizetype utf8SequenceAt(const QByteArray& bytes, qsizetype i) {
    const auto byte = [&](qsizetype at) { return at < bytes.size() ? uchar(bytes.at(at)) : 0u; };
    const uint lead = byte(i);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uint low = 0x80;
    uint high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // Only the second byte has a narrowed range.
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf)
            return 0;
    }
    return length;
}

// The decoded name with each run of U+FFFD (undecodable bytes included) made one U+FFFD; `undecodable` tells
// whether any byte could not be decoded.
QString withReplacementRunsJoined(const QByteArray& bytes, bool* undecodable = nullptr) {
    QString text;
    bool inRun = false;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = utf8SequenceAt(bytes, i);
        // A U+FEFF is a character here, wherever it stands (fromUtf8 would drop one that starts its input).
        const QByteArray sequence = bytes.mid(i, length);
        QString piece = !length                      ? QString(QChar::ReplacementCharacter)
                        : sequence == "\xEF\xBB\xBF" ? QString(QChar(char16_t(0xFEFF)))
                                                     : QString::fromUtf8(sequence);
        if (!length && undecodable)
            *undecodable = true;
        i += length ? length : 1;
        const bool replacement = piece == QString(QChar::ReplacementCharacter);
        if (!(replacement && inRun))
            text += piece;
        inRun = replacement;
    }
    return text;
}

} // namespace

bool isRequestWord(const QString& word) {
    return word == QLatin1String("protect") || word == QLatin1String("unlock") || word == QLatin1String("lock") ||
           word == QLatin1String("shred");
}

bool isUsablePath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0')))
        return false;
    if (QDir::cleanPath(path) != path)
        return false;
    // cleanPath keeps a leading ".." above the root ("/.."); no component may climb or stand still.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

namespace {

// The bytes of `text` with every "%" escape decoded; nothing when an escape is malformed.
std::optional<QByteArray> percentDecodeBytes(QStringView text) {
    // Escapes and hex digits are ASCII, so the UTF-8 form can be read byte by byte.
    const QByteArray input = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= input.size())
            return std::nullopt;
        const int high = hexValue(QLatin1Char(input[i + 1]));
        const int low = hexValue(QLatin1Char(input[i + 2]));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return bytes;
}

// The UTF-8 text of `bytes`, or nothing when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // A leading byte-order mark is kept as a character: dropping it would change the text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

std::optional<QString> percentDecode(QStringView text) {
    const auto bytes = percentDecodeBytes(text);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8(*bytes);
}

bool isUsablePath(const QByteArray& path) {
    if (!path.startsWith('/') || path.contains('\0'))
        return false;
    if (path.size() > 1 && path.endsWith('/'))
        return false;
    // Split on bytes: the components of the clean form, none empty (no "//"), none "." or "..".
    const QList<QByteArray> parts = path.mid(1).split('/');
    if (path.size() == 1)
        return true;
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool looksLikeSchemeUrl(const QString& argument) {
    const QString prefix = QLatin1String(scheme) + QLatin1Char(':');
    return argument.startsWith(prefix, Qt::CaseInsensitive);
}

std::optional<UrlRequest> parseUrl(const QString& raw) {
    // The scheme and host are read from the raw text: a URL parser would lower both.
    const QString prefix = QLatin1String(scheme) + QLatin1Char(':');
    if (!raw.startsWith(prefix))
        return std::nullopt;
    QStringView rest = QStringView(raw).mid(prefix.size());
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0)
        rest = rest.left(hash);
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    const QStringView beforeQuery = question >= 0 ? rest.left(question) : rest;
    if (question < 0)
        return std::nullopt;
    const QStringView query = rest.mid(question + 1);

    UrlRequest request;
    if (beforeQuery.startsWith(u"//")) {
        QStringView authority = beforeQuery.mid(2);
        if (const qsizetype slash = authority.indexOf(QLatin1Char('/')); slash >= 0)
            authority = authority.left(slash);
        // The user and the port are ignored.
        if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
            authority = authority.mid(at + 1);
        if (const qsizetype colon = authority.lastIndexOf(QLatin1Char(':')); colon >= 0)
            authority = authority.left(colon);
        request.host = authority.toString();
    }

    // The first item named "path" decides, even when it has no usable value.
    for (const QStringView item : query.tokenize(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const auto name = percentDecode(equals >= 0 ? item.left(equals) : item);
        if (!name || *name != QLatin1String("path"))
            continue;
        if (equals < 0)
            return std::nullopt;
        // The first decoding is the one a URL parser does; the value was encoded twice.
        const auto once = percentDecode(item.mid(equals + 1));
        if (!once)
            return std::nullopt;
        const auto bytes = percentDecodeBytes(*once);
        if (!bytes)
            return std::nullopt;
        return readHandedOver(request.host, *bytes);
    }
    return std::nullopt;
}

std::optional<UrlRequest> readHandedOver(const QString& word, const QByteArray& path) {
    UrlRequest request;
    request.host = word;
    if (const auto text = decodeUtf8(path)) {
        if (!isUsablePath(*text))
            return std::nullopt;
        request.path = *text;
    } else {
        if (!isUsablePath(path))
            return std::nullopt;
        request.undecodablePath = path;
    }
    return request;
}

RecordReading readRecord(const QByteArray& data, double nowSeconds) {
    RecordReading reading;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return reading;
    const QJsonObject object = document.object();
    const QJsonValue action = object.value(QLatin1String("action"));
    const QJsonValue path = object.value(QLatin1String("path"));
    const QJsonValue timestamp = object.value(QLatin1String("timestamp"));
    if (!action.isString() || !path.isString() || !timestamp.isDouble())
        return reading;
    reading.action = action.toString();
    reading.path = path.toString();
    if (nowSeconds - timestamp.toDouble() >= staleAfterSeconds) {
        reading.verdict = RecordReading::Verdict::stale;
        return reading;
    }
    reading.verdict = isUsablePath(reading.path) ? RecordReading::Verdict::fresh : RecordReading::Verdict::unusable;
    return reading;
}

bool mayHaveChangedName(const QString& path) {
    return path.contains(QChar::ReplacementCharacter);
}

bool mayChangeNames(const QString& fileManager) {
    return fileManager != QLatin1String("Nautilus") && fileManager != QLatin1String("Nemo");
}

bool isSelectionMark(const QString& mark) {
    if (mark.isEmpty() || mark.size() > 64)
        return false;
    return std::all_of(mark.cbegin(), mark.cend(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

bool mayBeHandedAs(const QByteArray& entry, const QString& handedName) {
    if (entry == handedName.toUtf8())
        return false;
    bool undecodable = false;
    const QString joined = withReplacementRunsJoined(entry, &undecodable);
    return undecodable && joined == withReplacementRunsJoined(handedName.toUtf8());
}

namespace {
const QByteArray kByteOrderMark("\xEF\xBB\xBF");
}

QList<QByteArray> namesHandedAs(const QString& handedName, const QList<QByteArray>& entries) {
    const QByteArray exact = handedName.toUtf8();
    const auto matches = [&](const QByteArray& entry) { return entry == exact || mayBeHandedAs(entry, handedName); };
    QList<QByteArray> found;
    for (const QByteArray& entry : entries) {
        if (matches(entry) || (entry.startsWith(kByteOrderMark) && matches(entry.mid(kByteOrderMark.size()))))
            found << entry;
    }
    return found;
}

bool mayStandForMoreThanOne(const QString& handedName, const QList<QByteArray>& entries) {
    return namesHandedAs(handedName, entries).size() > 1;
}

std::optional<QByteArray> onlyByteOrderMarkForm(const QString& handedName, const QList<QByteArray>& entries) {
    const QList<QByteArray> found = namesHandedAs(handedName, entries);
    // A name handed over with its own U+FEFF is that very name.
    if (found.size() != 1 || !found.first().startsWith(kByteOrderMark) || handedName.startsWith(QChar(0xFEFF)))
        return std::nullopt;
    return found.first();
}

} // namespace FileManagerRequests
