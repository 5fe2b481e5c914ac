#include "app/FileManagerRequests.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringConverter>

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

std::optional<QString> percentDecode(QStringView text) {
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
    // A leading byte-order mark is kept as a character: dropping it would change the text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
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
        const auto twice = percentDecode(*once);
        if (!twice || !isUsablePath(*twice))
            return std::nullopt;
        request.path = *twice;
        return request;
    }
    return std::nullopt;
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

} // namespace FileManagerRequests
