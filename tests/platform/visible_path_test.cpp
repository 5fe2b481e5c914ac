// The one visible form of a path: what would not show as itself is escaped, the whole isolated from its message.
#include "platform/VisiblePath.h"

#include <QSet>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>

#include <vector>

namespace {

const QString kIsolateStart(QChar(VisiblePath::isolateStart));
const QString kIsolateEnd(QChar(VisiblePath::isolateEnd));

QString isolated(const QString& text) {
    return kIsolateStart + text + kIsolateEnd;
}

} // namespace

TEST(VisiblePath, EscapesWhatWouldNotShowAsItself) {
    struct Case {
        const char* what;
        QString path;
        QString escaped;
    };
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("/home/me/plan.txt"), QStringLiteral("/home/me/plan.txt")},
        {"letters of every script", QStringLiteral("/home/me/שלום/日本 é.txt"),
         QStringLiteral("/home/me/שלום/日本 é.txt")},
        {"an emoji (a surrogate pair)", QStringLiteral("a\U0001F600b"), QStringLiteral("a\U0001F600b")},
        {"lines that pose as the app's own text",
         QStringLiteral("/\n\nYour keyring is locked.\nType your master password in the next window to continue.\n\n"),
         QStringLiteral("/\\n\\nYour keyring is locked.\\nType your master password in the next window to "
                        "continue.\\n\\n")},
        {"a right-to-left override", QStringLiteral("invoice\u202Efdp.sh"), QStringLiteral("invoice\\u202Efdp.sh")},
        {"carriage return and tab", QStringLiteral("a\rb\tc"), QStringLiteral("a\\rb\\tc")},
        {"other C0 controls and DEL", QString::fromUtf16(u"\u0000\u0001\u001B\u001F\u007F", 5),
         QStringLiteral("\\u0000\\u0001\\u001B\\u001F\\u007F")},
        {"C1 controls", QStringLiteral("\u0080\u0085\u009F"), QStringLiteral("\\u0080\\u0085\\u009F")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a\\u2028b\\u2029c")},
        {"the Arabic letter mark", QStringLiteral("a\u061Cb"), QStringLiteral("a\\u061Cb")},
        {"zero-width and directional marks", QStringLiteral("\u200B\u200C\u200D\u200E\u200F"),
         QStringLiteral("\\u200B\\u200C\\u200D\\u200E\\u200F")},
        {"embeddings and overrides", QStringLiteral("\u202A\u202B\u202C\u202D\u202E"),
         QStringLiteral("\\u202A\\u202B\\u202C\\u202D\\u202E")},
        {"isolates (no name can close the isolation)", QStringLiteral("\u2066\u2067\u2068\u2069"),
         QStringLiteral("\\u2066\\u2067\\u2068\\u2069")},
        {"a byte order mark", QStringLiteral("\uFEFFa"), QStringLiteral("\\uFEFFa")},
        {"a lone surrogate", QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("\\uD800x")},
        // A name that holds the escape's own text must not look like one that holds the character.
        {"a backslash", QStringLiteral("a\\u202Eb"), QStringLiteral("a\\\\u202Eb")},
        {"neighbours that show as themselves", QStringLiteral("\u00A0\u200A\u2010\uFEFE\uE000\U0001D172"),
         QStringLiteral("\u00A0\u200A\u2010\uFEFE\uE000\U0001D172")},
        // Characters that draw as nothing, by Unicode's tables rather than a list: "ta\u2060x.pdf" must not pass for
        // "tax.pdf".
        {"a word joiner", QStringLiteral("/home/me/ta\u2060x.pdf"), QStringLiteral("/home/me/ta\\u2060x.pdf")},
        {"soft hyphen, grapheme joiner, Hangul fillers, variation selectors",
         QStringLiteral("\u00AD\u034F\u115F\u3164\uFE0F\uFFA0"),
         QStringLiteral("\\u00AD\\u034F\\u115F\\u3164\\uFE0F\\uFFA0")},
        {"format characters and unassigned ignorables", QStringLiteral("\u0600\u17B4\u180E\u2065\u206A\uFFF0"),
         QStringLiteral("\\u0600\\u17B4\\u180E\\u2065\\u206A\\uFFF0")},
        {"beyond the first plane: eight digits", QStringLiteral("\U0001D173\U000E0001\U000E0FFF"),
         QStringLiteral("\\U0001D173\\U000E0001\\U000E0FFF")},
        {"empty", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VisiblePath::escaped(c.path), c.escaped);
        EXPECT_EQ(VisiblePath::shown(c.path), isolated(c.escaped));
        EXPECT_EQ(VisiblePath::quoted(c.path),
                  QStringLiteral("\u201C") + isolated(c.escaped) + QStringLiteral("\u201D"));
        // Nothing in the visible form breaks a line or turns the direction of the text around it.
        const QString shown = VisiblePath::shown(c.path);
        for (qsizetype i = 1; i + 1 < shown.size(); ++i) {
            const char32_t unit = shown.at(i).unicode();
            EXPECT_FALSE(VisiblePath::needsEscape(unit) && !shown.at(i).isSurrogate()) << i;
        }
    }
}

TEST(VisiblePath, BytesThatAreNotUtf8AreEscapedOneByOne) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QString escaped;
    };
    const std::vector<Case> cases = {
        {"valid text", QByteArray("caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80"), QStringLiteral("café/€/\U0001F600")},
        {"a stray byte", QByteArray("bad\xff.txt"), QStringLiteral("bad\\xFF.txt")},
        {"a Latin-1 name", QByteArray("r\xe9sum\xe9"), QStringLiteral("r\\xE9sum\\xE9")},
        {"a cut sequence", QByteArray("a\xe2\x82"), QStringLiteral("a\\xE2\\x82")},
        {"a lone continuation byte", QByteArray("\x80z"), QStringLiteral("\\x80z")},
        {"an overlong slash", QByteArray("\xc0\xaf"), QStringLiteral("\\xC0\\xAF")},
        {"an overlong three-byte form", QByteArray("\xe0\x80\xaf"), QStringLiteral("\\xE0\\x80\\xAF")},
        {"an encoded surrogate", QByteArray("\xed\xa0\x80"), QStringLiteral("\\xED\\xA0\\x80")},
        {"past U+10FFFF", QByteArray("\xf4\x90\x80\x80"), QStringLiteral("\\xF4\\x90\\x80\\x80")},
        {"U+FFFD itself is text", QByteArray("\xef\xbf\xbd"), QStringLiteral("\uFFFD")},
        {"controls in bytes", QByteArray("a\nb\xe2\x80\xae"), QStringLiteral("a\\nb\\u202E")},
        {"a NUL byte", QByteArray("a\0b", 3), QStringLiteral("a\\u0000b")},
        {"a backslash", QByteArray("a\\xFF"), QStringLiteral("a\\\\xFF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VisiblePath::escaped(c.bytes), c.escaped);
        EXPECT_EQ(VisiblePath::shown(c.bytes), isolated(c.escaped));
        EXPECT_EQ(VisiblePath::quoted(c.bytes),
                  QStringLiteral("\u201C") + isolated(c.escaped) + QStringLiteral("\u201D"));
    }
}

// Every code point, through both of Unicode's tables that the app's libraries use: none that is a control, a format
// character or default-ignorable passes as itself; its escape is plain visible ASCII, and no two code points share
// one. Letters, digits and symbols show as themselves.
TEST(VisiblePath, NoCodePointThatHidesPassesAsItself) {
    int hiding = 0;
    QSet<QString> escapes;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const UChar32 point = UChar32(c);
        const int type = u_charType(point);
        const bool hides = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
                           u_hasBinaryProperty(point, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
                           QChar::category(c) == QChar::Other_Format || QChar::category(c) == QChar::Other_Control;
        // Not QString::fromUcs4, which drops a leading U+FEFF as a byte order mark.
        QString text;
        if (c > 0xFFFF)
            text = QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c));
        else
            text = QString(QChar(char16_t(c)));
        const QString shown = VisiblePath::escaped(text);
        if (hides) {
            ++hiding;
            ASSERT_TRUE(VisiblePath::needsEscape(c)) << std::hex << uint(c);
            ASSERT_TRUE(shown.startsWith(QLatin1Char('\\'))) << std::hex << uint(c);
            for (const QChar unit : shown)
                ASSERT_TRUE(unit.unicode() > 0x20 && unit.unicode() < 0x7F) << std::hex << uint(c);
            ASSERT_FALSE(escapes.contains(shown)) << std::hex << uint(c);
            escapes.insert(shown);
        } else if (u_isalnum(point) || type == U_MATH_SYMBOL || type == U_OTHER_SYMBOL) {
            ASSERT_EQ(shown, text) << std::hex << uint(c);
        }
    }
    // Far more than any hand list held (the tag characters alone are 4,096).
    EXPECT_GT(hiding, 4096 + 2048);
    std::printf("code points escaped as hiding: %d\n", hiding);
}

// The text "\xFF" and the byte 0xFF never look alike, nor does the text "\u202E" look like the character.
TEST(VisiblePath, AnEscapesTextNeverLooksLikeTheEscape) {
    EXPECT_NE(VisiblePath::escaped(QByteArray("\\xff")), VisiblePath::escaped(QByteArray("\xff")));
    EXPECT_NE(VisiblePath::escaped(QByteArray("\\xFF")), VisiblePath::escaped(QByteArray("\xff")));
    EXPECT_NE(VisiblePath::escaped(QStringLiteral("\\u202E")), VisiblePath::escaped(QStringLiteral("\u202E")));
    EXPECT_NE(VisiblePath::escaped(QStringLiteral("\\U000E0001")), VisiblePath::escaped(QStringLiteral("\U000E0001")));
}
