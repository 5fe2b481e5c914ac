// The one visible form of a path: what would not show as itself is escaped, the whole isolated from its message.
#include "platform/VisiblePath.h"

#include <gtest/gtest.h>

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
        {"neighbours that show as themselves", QStringLiteral("\u00A0\u00AD\u200A\u2010\u2065\u206A\uFEFE"),
         QStringLiteral("\u00A0\u00AD\u200A\u2010\u2065\u206A\uFEFE")},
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
