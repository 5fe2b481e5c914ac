/*
 * Shortens file paths to a width while keeping the file name readable. Within a longer text, a
 * path is marked by Unicode isolate characters around it, and the functions here find, shorten,
 * list or strip these marked parts. The shortening builds candidate strings and searches for the
 * longest one that fits the font metrics.
 */
#include "ui/design/PathElision.h"

namespace PathElision {

namespace {

constexpr char16_t kIsolateStart = 0x2068;
constexpr char16_t kIsolateEnd = 0x2069;
const QString kEllipsis = QStringLiteral("…");

// The first `count` units of `text`, never half a surrogate pair.
QString head(const QString& text, qsizetype count) {
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

// The last `count` units of `text`, never half a surrogate pair.
QString tail(const QString& text, qsizetype count) {
    if (count > 0 && count < text.size() && text.at(text.size() - count).isLowSurrogate())
        --count;
    return text.right(count);
}

// The largest `kept` in [0, most] for which `candidate(kept)` fits `width` (0 when none does).
template <typename Candidate>
qsizetype mostThatFits(qsizetype most, const QFontMetricsF& metrics, qreal width, Candidate candidate) {
    qsizetype low = 0;
    qsizetype high = most;
    while (low < high) {
        // Rounding up is what ends the loop: with low 3 and high 4 it tries 4, while rounding down
        // would try 3 forever. The halving relies on candidates growing wider with `kept`.
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(candidate(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

} // namespace

bool holdsPath(const QString& text) {
    return text.contains(QChar(kIsolateStart));
}

QStringList paths(const QString& text) {
    QStringList found;
    for (qsizetype start = text.indexOf(QChar(kIsolateStart)); start >= 0;
         start = text.indexOf(QChar(kIsolateStart), start + 1)) {
        const qsizetype end = text.indexOf(QChar(kIsolateEnd), start + 1);
        // A path without an end mark runs to the end of the text, which a length of -1 asks for.
        found << text.mid(start + 1, end < 0 ? -1 : end - start - 1);
        if (end < 0)
            break;
    }
    return found;
}

QString elidedPath(const QString& path, const QFontMetricsF& metrics, qreal width) {
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    // The search starts before the last character, so a closing slash stays with the name: "/a/b/"
    // splits into "/a/" and "b/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), path.size() - 2);
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    const QString lead = folder.isEmpty() ? QString() : kEllipsis + QLatin1Char('/');
    if (!folder.isEmpty() && metrics.horizontalAdvance(lead + name) <= width) {
        // The whole name, and as much of the folders' start as fits.
        const auto candidate = [&](qsizetype kept) { return head(folder, kept) + lead + name; };
        // With six units kept, "/srv/media/photos/cat.png" becomes "/srv/m…/cat.png". Keeping none
        // gives "…/cat.png", which the condition above has already found to fit.
        return candidate(mostThatFits(folder.size() - 1, metrics, width, candidate));
    }
    // The name itself is too wide: as much of the path's start as of the name's end (where the type is).
    const auto candidate = [&](qsizetype kept) { return head(path, kept) + kEllipsis + tail(path, kept); };
    // Half the length is the limit, so start and end never overlap. Five units of the same path
    // give "/srv/…t.png"; if nothing fits, a bare "…" remains, even when that is too wide.
    return candidate(mostThatFits(path.size() / 2, metrics, width, candidate));
}

// The width applies to each path by itself, not to the text as a whole, so the caller first
// subtracts the room for the other words.
QString elidedPaths(const QString& text, const QFontMetricsF& metrics, qreal width) {
    if (!holdsPath(text))
        return text;
    QString result;
    qsizetype from = 0;
    for (qsizetype start = text.indexOf(QChar(kIsolateStart)); start >= 0;
         start = text.indexOf(QChar(kIsolateStart), from)) {
        const qsizetype end = text.indexOf(QChar(kIsolateEnd), start + 1);
        const qsizetype stop = end < 0 ? text.size() : end;
        // Copies the text up to and including the start mark. The end mark follows with the next
        // piece, because `from` stops on it, so the result keeps its marks and can be searched
        // again.
        result += text.mid(from, start + 1 - from);
        result += elidedPath(text.mid(start + 1, stop - start - 1), metrics, width);
        from = stop;
        if (end < 0)
            break;
    }
    result += text.mid(from);
    return result;
}

QString tooltip(const QString& text) {
    QString rich;
    // Escaped because a file name may hold "<" or "&", which rich text would read as markup.
    for (const QString& path : paths(text))
        rich += QStringLiteral("<p>%1</p>").arg(path.toHtmlEscaped());
    return rich;
}

QString spoken(const QString& text) {
    if (!holdsPath(text))
        return text;
    QString result = text;
    result.remove(QChar(kIsolateStart));
    result.remove(QChar(kIsolateEnd));
    return result;
}

QString homeRelative(const QString& path, const QString& home) {
    QString folder = home;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // With the root as home, every absolute path would otherwise gain a "~".
    if (folder.isEmpty() || folder == QLatin1String("/"))
        return path;
    // The added slash makes the match end at a folder: for home "/home/u", "/home/u/x" becomes
    // "~/x" while "/home/u2" stays.
    if (path == folder || path.startsWith(folder + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(folder.size());
    return path;
}

} // namespace PathElision
