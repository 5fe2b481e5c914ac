// The one visible form of a path: what would not show as itself is escaped, the whole isolated from its message.
#include "platform/base/VisiblePath.h"

#include <QSet>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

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
        {"neighbours that show as themselves", QStringLiteral(" \u2010\uFEFE\uE000\U0001D172"),
         QStringLiteral(" \u2010\uFEFE\uE000\U0001D172")},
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
        EXPECT_EQ(VisiblePath::inQuotes(c.path), QLatin1Char('"') + isolated(c.escaped) + QLatin1Char('"'));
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
// character or default-ignorable passes as itself, nor a blank other than the plain space, nor one that NFC changes
// on its own (the Angstrom sign, a compatibility ideograph); its escape is plain visible ASCII, and no two code points
// share one. Other letters, digits and symbols show as themselves.
TEST(VisiblePath, NoCodePointThatHidesPassesAsItself) {
    int hiding = 0;
    int blanks = 0;
    int passingForOthers = 0;
    QSet<QString> escapes;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const UChar32 point = UChar32(c);
        const int type = u_charType(point);
        const bool blank = (type == U_SPACE_SEPARATOR && c != u' ') || c == 0x2800;
        blanks += blank ? 1 : 0;
        const bool invisible = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
                               u_hasBinaryProperty(point, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
                               QChar::category(c) == QChar::Other_Format || QChar::category(c) == QChar::Other_Control;
        const bool hides = invisible || blank || u_getIntPropertyValue(point, UCHAR_NFC_QUICK_CHECK) == UNORM_NO;
        // Not QString::fromUcs4, which drops a leading U+FEFF as a byte order mark.
        QString text;
        if (c > 0xFFFF)
            text = QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c));
        else
            text = QString(QChar(char16_t(c)));
        const QString shown = VisiblePath::escaped(text);
        if (hides) {
            ++hiding;
            // What does not show at all is the per-character rule; the blanks and NFC's changes are the visible form's.
            ASSERT_TRUE(!invisible || VisiblePath::needsEscape(c)) << std::hex << uint(c);
            ASSERT_TRUE(shown.startsWith(QLatin1Char('\\'))) << std::hex << uint(c);
            for (const QChar unit : shown)
                ASSERT_TRUE(unit.unicode() > 0x20 && unit.unicode() < 0x7F) << std::hex << uint(c);
            ASSERT_FALSE(escapes.contains(shown)) << std::hex << uint(c);
            escapes.insert(shown);
        } else if (u_isalnum(point) || type == U_MATH_SYMBOL || type == U_OTHER_SYMBOL) {
            // Alone, a mark that joins what is before it has nothing of the name to draw on; and a symbol may pass for
            // a slash or a backslash: a few of them, each as its code's escape.
            if (shown != text) {
                ++passingForOthers;
                const QString digits = QString::number(uint(c), 16).toUpper();
                ASSERT_EQ(shown, c > 0xFFFF ? QStringLiteral("\\U") + digits.rightJustified(8, QLatin1Char('0'))
                                            : QStringLiteral("\\u") + digits.rightJustified(4, QLatin1Char('0')))
                    << std::hex << uint(c);
            }
        }
    }
    std::printf("letters and symbols escaped as passing for others: %d\n", passingForOthers);
    EXPECT_LT(passingForOthers, 100);
    // Far more than any hand list held (the tag characters alone are 4,096).
    EXPECT_GT(hiding, 4096 + 2048);
    // The 16 other space separators (U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000) and U+2800.
    EXPECT_EQ(blanks, 17);
    std::printf("code points escaped as hiding: %d\n", hiding);
}

// The text "\xFF" and the byte 0xFF never look alike, nor does the text "\u202E" look like the character.
TEST(VisiblePath, AnEscapesTextNeverLooksLikeTheEscape) {
    EXPECT_NE(VisiblePath::escaped(QByteArray("\\xff")), VisiblePath::escaped(QByteArray("\xff")));
    EXPECT_NE(VisiblePath::escaped(QByteArray("\\xFF")), VisiblePath::escaped(QByteArray("\xff")));
    EXPECT_NE(VisiblePath::escaped(QStringLiteral("\\u202E")), VisiblePath::escaped(QStringLiteral("\u202E")));
    EXPECT_NE(VisiblePath::escaped(QStringLiteral("\\U000E0001")), VisiblePath::escaped(QStringLiteral("\U000E0001")));
}

namespace {

// What a reader takes the visible form for: any blank is a space, and canonically equivalent text looks the same.
QString asRead(const QString& shown) {
    QString read;
    for (const char32_t c : shown.toUcs4())
        read +=
            u_charType(UChar32(c)) == U_SPACE_SEPARATOR || c == 0x2800 ? QStringLiteral(" ") : QString::fromUcs4(&c, 1);
    return read.normalized(QString::NormalizationForm_C);
}

} // namespace

// Two names that differ only in a blank or in how an accent is spelt never look the same: the blank that is not a
// plain space, and the code points that NFC would change in a name that is not in NFC, are escaped. A name in NFC
// keeps its accents, scripts and emoji as they are.
TEST(VisiblePath, NamesThatWouldLookAlikeShowDifferently) {
    struct Pair {
        const char* what;
        QString name;
        QString twin;
        QString twinShown; // the escaped form of `twin`
    };
    const QString taxReturn = QStringLiteral("tax return.pdf");
    const std::vector<Pair> pairs = {
        {"a no-break space", taxReturn, QStringLiteral("tax\u00A0return.pdf"), QStringLiteral("tax\\u00A0return.pdf")},
        {"a figure space", taxReturn, QStringLiteral("tax\u2007return.pdf"), QStringLiteral("tax\\u2007return.pdf")},
        {"a hair space", taxReturn, QStringLiteral("tax\u200Areturn.pdf"), QStringLiteral("tax\\u200Areturn.pdf")},
        {"a narrow no-break space", taxReturn, QStringLiteral("tax\u202Freturn.pdf"),
         QStringLiteral("tax\\u202Freturn.pdf")},
        {"a medium mathematical space", taxReturn, QStringLiteral("tax\u205Freturn.pdf"),
         QStringLiteral("tax\\u205Freturn.pdf")},
        {"an ideographic space", taxReturn, QStringLiteral("tax\u3000return.pdf"),
         QStringLiteral("tax\\u3000return.pdf")},
        {"the Ogham space mark", taxReturn, QStringLiteral("tax\u1680return.pdf"),
         QStringLiteral("tax\\u1680return.pdf")},
        {"the blank Braille pattern", taxReturn, QStringLiteral("tax\u2800return.pdf"),
         QStringLiteral("tax\\u2800return.pdf")},
        {"two no-break spaces for one", QStringLiteral("a  b"), QStringLiteral("a\u00A0\u00A0b"),
         QStringLiteral("a\\u00A0\\u00A0b")},
        {"an accent as a combining mark", QStringLiteral("caf\u00E9.txt"), QStringLiteral("cafe\u0301.txt"),
         QStringLiteral("cafe\\u0301.txt")},
        {"a folder's accent as a combining mark", QStringLiteral("/home/me/R\u00E9sum\u00E9s/cv.pdf"),
         QStringLiteral("/home/me/Re\u0301sum\u00E9s/cv.pdf"), QStringLiteral("/home/me/Re\\u0301sum\u00E9s/cv.pdf")},
        {"the Angstrom sign", QStringLiteral("\u00C5.txt"), QStringLiteral("\u212B.txt"),
         QStringLiteral("\\u212B.txt")},
        {"a ring as a combining mark", QStringLiteral("\u00C5.txt"), QStringLiteral("A\u030A.txt"),
         QStringLiteral("A\\u030A.txt")},
        {"the Ohm sign", QStringLiteral("\u03A9.txt"), QStringLiteral("\u2126.txt"), QStringLiteral("\\u2126.txt")},
        {"two marks in the other order", QStringLiteral("\u1EC7.txt"), QStringLiteral("e\u0302\u0323.txt"),
         QStringLiteral("e\\u0302\\u0323.txt")},
        {"two marks in NFD's order", QStringLiteral("\u1EC7.txt"), QStringLiteral("e\u0323\u0302.txt"),
         QStringLiteral("e\\u0323\\u0302.txt")},
        {"a Hangul syllable spelt in jamo", QStringLiteral("\uD55C.txt"), QStringLiteral("\u1112\u1161\u11AB.txt"),
         QStringLiteral("\u1112\\u1161\\u11AB.txt")},
        {"a compatibility ideograph", QStringLiteral("\u8C48.txt"), QStringLiteral("\uF900.txt"),
         QStringLiteral("\\uF900.txt")},
        {"a combining mark beside a blank", QStringLiteral("caf\u00E9 bar"), QStringLiteral("cafe\u0301\u00A0bar"),
         QStringLiteral("cafe\\u0301\\u00A0bar")},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        // The test's own reader takes the raw names for the same.
        ASSERT_EQ(asRead(p.name), asRead(p.twin));
        EXPECT_EQ(VisiblePath::escaped(p.twin), p.twinShown);
        EXPECT_NE(asRead(VisiblePath::shown(p.name)), asRead(VisiblePath::shown(p.twin)));
        EXPECT_NE(asRead(VisiblePath::shown(p.name.toUtf8())), asRead(VisiblePath::shown(p.twin.toUtf8())));
        EXPECT_EQ(VisiblePath::escaped(p.twin.toUtf8()), p.twinShown);
    }
}

TEST(VisiblePath, OrdinaryNamesShowAsTheyAre) {
    const QString names[] = {
        QStringLiteral("tax return.pdf"),
        QStringLiteral("caf\u00E9 cr\u00E8me br\u00FBl\u00E9e.txt"),
        QStringLiteral("Ti\u1EBFng Vi\u1EC7t.docx"),
        QStringLiteral("\u00C5ngstr\u00F6m \u03A9.txt"),
        QStringLiteral("\u65E5\u672C\u8A9E\u306E\u30D5\u30A1\u30A4\u30EB.txt"),
        QStringLiteral("\uD55C\uAD6D\uC5B4 \uBB38\uC11C.hwp"),
        // Marks that NFC keeps as they are: a virama, Arabic vowel marks, a Thai vowel.
        QStringLiteral("\u0939\u093F\u0928\u094D\u0926\u0940.txt"),
        QStringLiteral("\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627.txt"),
        QStringLiteral("\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22.txt"),
        QStringLiteral("party \U0001F389\U0001F600 \U0001F44D\U0001F3FD.png"),
        QStringLiteral("/home/me/\u041F\u0440\u0438\u0432\u0435\u0442/\u05E9\u05DC\u05D5\u05DD.txt"),
        // Letters that Unicode lists as looking like a slash are letters of their scripts.
        QStringLiteral("\u30CE\u30FC\u30C8 \u4E3F\u4E36.txt"),
        // Marks that draw on a letter of the name.
        QStringLiteral("x\u0303 \u0915\u093F.txt"),
        // Fractions and symbols whose compatibility forms hold a slash among other characters.
        QStringLiteral("\u00BD cup \u2105 Ann \u2030.txt"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(VisiblePath::escaped(name), name);
        EXPECT_EQ(VisiblePath::escaped(name.toUtf8()), name);
    }
}

// A name may not pass for a path: what draws as a slash shows escaped, so "x\u2215y.txt" never reads as a file "y.txt"
// in a folder "x", and what draws as a backslash never reads as an escape's start. A mark with nothing of the name to
// draw on (at the start of a name, or after an escape, whose last letter it would join: "\n" and U+0303 would read
// "\ñ") shows escaped too.
TEST(VisiblePath, NothingPassesForASlashOrJoinsAnEscape) {
    struct Case {
        const char* what;
        QString path;
        QString escaped;
    };
    const std::vector<Case> cases = {
        {"a division slash", QStringLiteral("/home/me/x\u2215y.txt"), QStringLiteral("/home/me/x\\u2215y.txt")},
        {"a fraction slash", QStringLiteral("x\u2044y.txt"), QStringLiteral("x\\u2044y.txt")},
        {"a big solidus", QStringLiteral("x\u29F8y.txt"), QStringLiteral("x\\u29F8y.txt")},
        {"a full-width solidus", QStringLiteral("x\uFF0Fy.txt"), QStringLiteral("x\\uFF0Fy.txt")},
        {"a box-drawing diagonal and a rising diagonal", QStringLiteral("a\u2571b\u27CBc"),
         QStringLiteral("a\\u2571b\\u27CBc")},
        {"a double solidus", QStringLiteral("a\u2AFDb"), QStringLiteral("a\\u2AFDb")},
        {"beyond the first plane", QStringLiteral("a\U0001D23Ab"), QStringLiteral("a\\U0001D23Ab")},
        {"backslash look-alikes posing as an escape", QStringLiteral("a\uFF3Cu202E \u2216n \uFE68x41"),
         QStringLiteral("a\\uFF3Cu202E \\u2216n \\uFE68x41")},
        {"a mark after an escape", QStringLiteral("a\n\u0303b"), QStringLiteral("a\\n\\u0303b")},
        {"two marks after an escape", QStringLiteral("a\t\u0303\u0301b"), QStringLiteral("a\\t\\u0303\\u0301b")},
        {"a mark after a backslash", QStringLiteral("a\\\u0303"), QStringLiteral("a\\\\\\u0303")},
        {"a mark after a slash look-alike", QStringLiteral("x\u2215\u0338y"), QStringLiteral("x\\u2215\\u0338y")},
        {"a mark at the start", QStringLiteral("\u0303abc"), QStringLiteral("\\u0303abc")},
        {"a mark at the start of a folder's name", QStringLiteral("/home/\u0301x/y"),
         QStringLiteral("/home/\\u0301x/y")},
        {"a vowel sign at the start", QStringLiteral("\u093Fx"), QStringLiteral("\\u093Fx")},
        {"an enclosing mark at the start", QStringLiteral("\u20DDa"), QStringLiteral("\\u20DDa")},
        {"a mark on a letter shows as itself", QStringLiteral("x\u0303/y\u0338"), QStringLiteral("x\u0303/y\u0338")},
        // Unicode's confusables, not a list: what draws as two or three slashes, or as two backslashes.
        {"a triple solidus", QStringLiteral("a\u2AFBb"), QStringLiteral("a\\u2AFBb")},
        {"a Coptic full stop drawn as two backslashes", QStringLiteral("a\u2CF9u202E"),
         QStringLiteral("a\\u2CF9u202E")},
        {"an OCR double backslash", QStringLiteral("a\u244An"), QStringLiteral("a\\u244An")},
        {"a box-drawing diagonal falling", QStringLiteral("a\u2572b"), QStringLiteral("a\\u2572b")},
        // A mark after a space draws on the blank (an overlaid slash reads as a path) and would vanish at a wrap.
        {"a solidus overlay after a space", QStringLiteral("tax \u0338return.pdf"),
         QStringLiteral("tax \\u0338return.pdf")},
        {"a reverse solidus overlay after a space", QStringLiteral("a \u20E5\u0301b"),
         QStringLiteral("a \\u20E5\\u0301b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VisiblePath::escaped(c.path), c.escaped);
        EXPECT_EQ(VisiblePath::escaped(c.path.toUtf8()), c.escaped);
    }
    // A mark after a byte that is not UTF-8, or after a blank that is escaped.
    EXPECT_EQ(VisiblePath::escaped(QByteArray("a\xff\xcc\x83")), QStringLiteral("a\\xFF\\u0303"));
    EXPECT_EQ(VisiblePath::escaped(QStringLiteral("a\u00A0\u0303")), QStringLiteral("a\\u00A0\\u0303"));
    // The folder and the file never read as one name with a slash in it, nor the other way round.
    EXPECT_NE(VisiblePath::shown(QStringLiteral("x\u2215y.txt")), VisiblePath::shown(QStringLiteral("x/y.txt")));
}
