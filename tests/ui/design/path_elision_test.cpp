// Fitting shown paths into a view's room: the middle gives way, the start and the file name stay.
#include "ui/design/PathElision.h"

#include <QFont>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString kEllipsis = QStringLiteral("…");

// Wraps the path in U+2068 (first strong isolate) and U+2069 (pop directional isolate), the marks
// that set a path apart from the words of a message in these tests.
QString isolated(const QString& path) {
    return QChar(0x2068) + path + QChar(0x2069);
}

} // namespace

TEST(PathElision, ThePathsMiddleGivesWayAndItsNameStays) {
    const QFontMetricsF metrics{QFont()};
    // 13 characters plus 40 folders of 12 each make 493, far more than fits into the widths of 300
    // used below.
    const QString deep = QStringLiteral("/home/someone") + QStringLiteral("/deep folder").repeated(40);
    const QString longName = QString(300, QLatin1Char('n')) + QStringLiteral(".pdf");
    struct Case {
        const char* what;
        QString path;
        qreal width;
        QString start; // what the shown path begins with
        QString end;   // and ends with
        bool elided;
    };
    // An empty end matches whatever is shown, so the first case relies on the comparison with the
    // whole path to cover its tail.
    const std::vector<Case> cases = {
        {"fits", QStringLiteral("/home/someone/a.txt"), 1000, QStringLiteral("/home/someone/a.txt"), QString(), false},
        {"deep folders, short name", deep + QStringLiteral("/the-name.txt"), 300, QStringLiteral("/home/some"),
         kEllipsis + QStringLiteral("/the-name.txt"), true},
        {"a name wider than the room keeps the path's start and the name's type",
         QStringLiteral("/home/someone/") + longName, 300, QStringLiteral("/home/so"), QStringLiteral("n.pdf"), true},
        {"a bare name", longName, 300, QStringLiteral("nnn"), QStringLiteral("n.pdf"), true},
        {"a folder path ending in a slash keeps its last folder", deep + QStringLiteral("/last folder/"), 300,
         QStringLiteral("/home/some"), kEllipsis + QStringLiteral("/last folder/"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = PathElision::elidedPath(c.path, metrics, c.width);
        // Measured with the same metrics that were passed in and with the ellipsis included, so
        // the ellipsis has to be paid for out of the given width.
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
        EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.end)) << shown.toStdString();
        EXPECT_EQ(shown.contains(kEllipsis), c.elided);
        EXPECT_EQ(shown == c.path, !c.elided);
        // The same path inside a message: only the path is elided, the words around it stay.
        const QString message = QStringLiteral("Protect ") + isolated(c.path) + QStringLiteral("?");
        // The width limits the path alone, not the message: the expected text reuses the path as
        // fitted to the full c.width and adds the words on top.
        EXPECT_EQ(PathElision::elidedPaths(message, metrics, c.width),
                  QStringLiteral("Protect ") + isolated(shown) + QStringLiteral("?"));
        EXPECT_EQ(PathElision::paths(message), QStringList{c.path});
    }
}

TEST(PathElision, MessagesWithoutPathsAndSeveralPaths) {
    const QFontMetricsF metrics{QFont()};
    // 34 characters repeated 20 times give 680 against a width of 50, so the text is far too wide
    // and still has to come back unchanged.
    const QString plain = QStringLiteral("No path here, however long it is. ").repeated(20);
    EXPECT_FALSE(PathElision::holdsPath(plain));
    EXPECT_EQ(PathElision::elidedPaths(plain, metrics, 50), plain);
    EXPECT_TRUE(PathElision::tooltip(plain).isEmpty());

    // Each path is fitted on its own; the tooltip holds each whole, with nothing read as markup.
    const QString first = QStringLiteral("/a/<b>bold</b>/") + QString(200, QLatin1Char('x'));
    const QString second = QStringLiteral("/short.txt");
    const QString message = isolated(first) + QStringLiteral(" and ") + isolated(second);
    // The first path ends in a name of 200 letters and has to be cut, while the second is short
    // enough to come through whole with its isolates.
    const QString shown = PathElision::elidedPaths(message, metrics, 200);
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" and ") + isolated(second)));
    EXPECT_TRUE(shown.contains(kEllipsis));
    EXPECT_EQ(PathElision::paths(message), (QStringList{first, second}));
    const QString tip = PathElision::tooltip(message);
    EXPECT_TRUE(tip.contains(first.toHtmlEscaped()));
    // The folder name holds a literal tag, so the tooltip must contain its escaped form and not
    // the tag itself, which rich text would turn into bold type.
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(tip.contains(second));

    // A pair of surrogates is never cut in two.
    const QString emoji = QStringLiteral("/") + QStringLiteral("\U0001F600").repeated(200);
    // Each emoji takes two UTF-16 units, so the path is 1 + 200 * 2 = 401 units long and a cut
    // counted in units could land inside a pair.
    const QString cut = PathElision::elidedPath(emoji, metrics, 120);
    for (qsizetype i = 0; i < cut.size(); ++i) {
        // Pairs are checked from both halves, which catches a stray half on either side of the
        // ellipsis. The bounds tests come first so that at() is not called outside the string.
        if (cut.at(i).isHighSurrogate())
            EXPECT_TRUE(i + 1 < cut.size() && cut.at(i + 1).isLowSurrogate()) << i;
        if (cut.at(i).isLowSurrogate())
            EXPECT_TRUE(i > 0 && cut.at(i - 1).isHighSurrogate()) << i;
    }
}
