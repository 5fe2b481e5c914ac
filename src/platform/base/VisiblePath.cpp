#include "platform/base/VisiblePath.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <string>
#include <vector>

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

// A blank that is not the plain space: it would pass for one.
bool looksLikeSpace(char32_t c) {
    if (c == u' ')
        return false;
    // Every space separator draws as a blank, near or as wide as a plain space, and so does the blank Braille pattern.
    return c == 0x2800 || u_charType(UChar32(c)) == U_SPACE_SEPARATOR || QChar::category(c) == QChar::Separator_Space;
}

// Whether `text` is one or more slashes or backslashes, and nothing else.
bool onlySlashes(const UChar* text, int32_t length) {
    if (length <= 0)
        return false;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] != u'/' && text[i] != u'\\')
            return false;
    }
    return true;
}

// Whether the confusable skeleton of `text` (Unicode's confusables, as ICU keeps them) is made of slashes alone.
bool skeletonIsSlashes(const USpoofChecker* checker, const UChar* text, int32_t length) {
    UChar skeleton[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t size = uspoof_getSkeleton(checker, 0, text, length, skeleton, 64, &status);
    return U_SUCCESS(status) && onlySlashes(skeleton, size);
}

// A character that draws as one or more slashes or backslashes without being one: a slash look-alike would show a
// name as a folder and a file ("x\u2215y.txt" as "x/y.txt"), a backslash look-alike would show the text of an escape.
// Unicode's confusable skeletons say which, of the character or of its compatibility form (the full-width ones);
// letters of their scripts that Unicode lists with them (Katakana NO, the CJK strokes of ideographs) stay letters.
bool looksLikeSlash(char32_t c) {
    const UChar32 point = UChar32(c);
    if (c < 0x80 || u_isalpha(point) || QChar::isSurrogate(c))
        return false;
    // The box-drawing diagonal falling to the right: ICU lists its rising twin (U+2571) among the slashes, not it.
    if (c == 0x2572)
        return true;
    static const USpoofChecker* const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* opened = uspoof_open(&status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    if (!checker)
        return false;
    UChar text[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(text, length, point);
    if (skeletonIsSlashes(checker, text, length))
        return true;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
    if (U_FAILURE(status))
        return false;
    UChar compatible[32];
    const int32_t size = unorm2_normalize(nfkc, text, length, compatible, 32, &status);
    return U_SUCCESS(status) && skeletonIsSlashes(checker, compatible, size);
}

// A code point that draws on the one before it (a combining mark, or one that extends its grapheme): after an escape
// it would join the escape's last letter ("\n" and U+0303 would read "\ñ"), at the start of a name it would join
// the slash or the quotation mark before it, and after a space it would draw on the blank (U+0338 there reads as a
// slash) and vanish with it where a line wraps.
bool joinsThePrevious(char32_t c) {
    const UChar32 point = UChar32(c);
    switch (u_charType(point)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
        return true;
    default:
        return u_hasBinaryProperty(point, UCHAR_GRAPHEME_EXTEND);
    }
}

// One piece of a name as it is shown: a code point (a lone surrogate included), or a byte that is not part of valid
// UTF-8.
struct Unit {
    char32_t value;
    bool byte = false;
};

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The code points of `units` that NFC would change, in each stretch that NFC changes (a letter and the marks that
// follow it, a Hangul syllable spelt in jamo, a singleton such as the Angstrom sign): a name that is not in NFC shows
// them escaped, so it never looks like its NFC twin. In such a stretch at least one code point is a combining mark or
// is not "yes" to NFC's quick check (else the stretch would already be in NFC); the base letter shows as itself.
std::vector<bool> changedByNfc(const std::vector<Unit>& units) {
    std::vector<bool> changed(units.size(), false);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status))
        return changed;
    // A byte or a lone surrogate stands alone (it is escaped anyway); NFC never acts across a boundary.
    const auto standsAlone = [](const Unit& unit) { return unit.byte || isSurrogate(unit.value); };
    const auto startsStretch = [&](const Unit& unit) {
        return standsAlone(unit) || unorm2_hasBoundaryBefore(nfc, UChar32(unit.value));
    };
    std::u16string text;
    for (size_t start = 0; start < units.size();) {
        if (standsAlone(units[start])) {
            ++start;
            continue;
        }
        size_t end = start + 1;
        while (end < units.size() && !startsStretch(units[end]))
            ++end;
        text.clear();
        for (size_t i = start; i < end; ++i) {
            const char32_t c = units[i].value;
            if (c > 0xFFFF) {
                text += QChar::highSurrogate(c);
                text += QChar::lowSurrogate(c);
            } else {
                text += char16_t(c);
            }
        }
        status = U_ZERO_ERROR;
        if (!unorm2_isNormalized(nfc, text.data(), int32_t(text.size()), &status) && U_SUCCESS(status)) {
            for (size_t i = start; i < end; ++i) {
                const UChar32 point = UChar32(units[i].value);
                changed[i] =
                    u_getCombiningClass(point) != 0 || u_getIntPropertyValue(point, UCHAR_NFC_QUICK_CHECK) != UNORM_YES;
            }
        }
        start = end;
    }
    return changed;
}

// Appends `c`, escaped where it would not show as itself; true when it went as an escape.
bool appendCodePoint(QString& out, char32_t c, bool escape) {
    if (c == u'\\') {
        out += QStringLiteral("\\\\");
        return true;
    }
    if (escape || needsEscape(c) || looksLikeSpace(c) || looksLikeSlash(c)) {
        appendCodeEscape(out, c);
        return true;
    }
    if (c > 0xFFFF) {
        out += QChar(QChar::highSurrogate(c));
        out += QChar(QChar::lowSurrogate(c));
    } else {
        out += QChar(char16_t(c));
    }
    return false;
}

QString escapedUnits(const std::vector<Unit>& units) {
    const std::vector<bool> changed = changedByNfc(units);
    QString out;
    out.reserve(qsizetype(units.size()));
    // What a mark would join here: nothing (the start), a slash (a name starts after it), an escape or a space.
    bool nothingToJoin = true;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].byte) {
            out += QStringLiteral("\\x") + hex(units[i].value, 2);
            nothingToJoin = true;
            continue;
        }
        const char32_t c = units[i].value;
        const bool escaped = appendCodePoint(out, c, changed[i] || (nothingToJoin && joinsThePrevious(c)));
        nothingToJoin = escaped || c == u'/' || c == u' ';
    }
    return out;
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
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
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
    if (i + length > bytes.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        const uchar next = byte(i + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    *decoded = c;
    return length;
}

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
    if (u_hasBinaryProperty(point, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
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
    std::vector<Unit> units;
    units.reserve(size_t(path.size()));
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar unit = path.at(i);
        if (unit.isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            units.push_back({QChar::surrogateToUcs4(unit, path.at(i + 1))});
            ++i;
            continue;
        }
        // A lone surrogate goes as itself and is escaped.
        units.push_back({unit.unicode()});
    }
    return escapedUnits(units);
}

QString escaped(const QByteArray& path) {
    std::vector<Unit> units;
    units.reserve(size_t(path.size()));
    for (qsizetype i = 0; i < path.size();) {
        char32_t c = 0;
        const qsizetype length = sequenceAt(path, i, &c);
        if (!length) {
            units.push_back({uchar(path.at(i)), true});
            ++i;
            continue;
        }
        units.push_back({c});
        i += length;
    }
    return escapedUnits(units);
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

QString inQuotes(const QString& path) {
    return QLatin1Char('"') + shown(path) + QLatin1Char('"');
}

} // namespace VisiblePath
