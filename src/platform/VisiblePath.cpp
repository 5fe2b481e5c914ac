/*
 * Turns a path into display text in which control and invisible characters appear as escapes. The
 * two escaped() overloads walk UTF-16 units or raw bytes, decode one code point at a time and hand
 * it to appendCodePoint, which doubles backslashes, escapes what needsEscape reports and copies
 * the rest. Every escape form has a fixed length, so two different inputs to the same overload
 * never give the same text. shown() wraps the escaped text in isolation marks, and quoted() sets
 * quotation marks outside those.
 */
#include "platform/VisiblePath.h"

#include <unicode/uchar.h>

namespace VisiblePath {

namespace {

// `value` in upper-case hex, at least `digits` long.
QString hex(uint value, int digits) {
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

void appendCodeEscape(QString& out, char32_t c) {
    switch (c) {
    case u'\n':
        out += QStringLiteral("\\n");
        return;
    case u'\r':
        out += QStringLiteral("\\r");
        return;
    case u'\t':
        out += QStringLiteral("\\t");
        return;
    default:
        // Past the first plane, eight digits: "\u" is always followed by exactly four.
        out += c > 0xFFFF ? QStringLiteral("\\U") + hex(c, 8) : QStringLiteral("\\u") + hex(c, 4);
    }
}

void appendCodePoint(QString& out, char32_t c) {
    // Doubled so that a name holding a real backslash and an "n" shows as "\\n" and cannot be
    // taken for an escaped line feed.
    if (c == u'\\') {
        out += QStringLiteral("\\\\");
    } else if (needsEscape(c)) {
        appendCodeEscape(out, c);
    } else if (c > 0xFFFF) {
        out += QChar(QChar::highSurrogate(c));
        out += QChar(QChar::lowSurrogate(c));
    } else {
        out += QChar(char16_t(c));
    }
}

// The length of the well-formed UTF-8 sequence at `i` (no overlong forms, no surrogates, nothing past U+10FFFF), or 0.
qsizetype sequenceAt(const QByteArray& bytes, qsizetype i, char32_t* decoded) {
    const auto byte = [&bytes](qsizetype at) { return uchar(bytes.at(at)); };
    const uchar lead = byte(i);
    if (lead < 0x80) {
        *decoded = lead;
        return 1;
    }
    qsizetype length = 0;
    char32_t c = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII and 80 to BF are continuation bytes, so
    // these leads, like F5 and above, end in 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        // The second byte alone rules out bad values: below A0 after E0 is overlong, above 9F
        // after ED is a surrogate.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the loop, which reads ahead: a sequence cut off by the end of the path
    // counts as malformed.
    if (i + length > bytes.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        const uchar next = byte(i + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        c = (c << 6) | (next & 0x3F);
    }
    *decoded = c;
    return length;
}

// Expects escaped text: a directional mark inside the path is by then a visible escape and cannot
// end the isolation early.
QString isolated(const QString& text) {
    return QChar(isolateStart) + text + QChar(isolateEnd);
}

} // namespace

bool needsEscape(char32_t c) {
    if (c > 0x10FFFF)
        return true;
    // Unicode's own tables, in both libraries that draw or read the text: what they would skip, draw as nothing or
    // act on (controls, format characters, default-ignorable code points, line and paragraph separators, surrogates).
    const UChar32 point = UChar32(c);
    switch (u_charType(point)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
        return true;
    default:
        break;
    }
    // Catches what the categories above miss, such as U+3164, a letter by category that is drawn
    // as nothing.
    if (u_hasBinaryProperty(point, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    // Qt's tables can follow another Unicode version than ICU's, so a yes from either is enough.
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

QString escaped(const QString& path) {
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar unit = path.at(i);
        if (unit.isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            appendCodePoint(out, QChar::surrogateToUcs4(unit, path.at(i + 1)));
            ++i;
            continue;
        }
        // A lone surrogate falls through as itself and is escaped.
        appendCodePoint(out, unit.unicode());
    }
    return out;
}

QString escaped(const QByteArray& path) {
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size();) {
        char32_t c = 0;
        const qsizetype length = sequenceAt(path, i, &c);
        if (!length) {
            // Only the one bad byte is consumed, since the next may start a valid sequence: 61 FF
            // 62 becomes "a\xFFb".
            out += QStringLiteral("\\x") + hex(uchar(path.at(i)), 2);
            ++i;
            continue;
        }
        appendCodePoint(out, c);
        i += length;
    }
    return out;
}

QString shown(const QString& path) {
    return isolated(escaped(path));
}

QString shown(const QByteArray& path) {
    return isolated(escaped(path));
}

QString quoted(const QString& path) {
    return QStringLiteral("\u201C") + shown(path) + QStringLiteral("\u201D");
}

QString quoted(const QByteArray& path) {
    return QStringLiteral("\u201C") + shown(path) + QStringLiteral("\u201D");
}

} // namespace VisiblePath
