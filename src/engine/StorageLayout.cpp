#include "engine/StorageLayout.h"

#include "platform/store/PlatformPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <climits>

namespace StorageLayout {

QByteArray placeholderText() {
    return QByteArrayLiteral("This file is protected by Cobaltwren. Use the app to unlock it.");
}

QByteArray earlierPlaceholderText() {
    return QByteArrayLiteral("This file is protected by Ostrevel. Use the app to unlock it.");
}

bool isPlaceholderText(const QByteArray& content) {
    return content == placeholderText() || content == earlierPlaceholderText();
}

bool isPlaceholderSize(qint64 size) {
    return size == placeholderText().size() || size == earlierPlaceholderText().size();
}

namespace {

// Splitting there would leave half a surrogate pair on each side.
bool insidePair(const QString& text, qsizetype at) {
    return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
}

// The longest start of `text` that takes at most `budget` bytes on disk, cut between code points.
QString cutBetweenCodePoints(const QString& text, qsizetype budget) {
    qsizetype kept = 0;
    qsizetype keptBytes = 0;
    for (qsizetype at = 1; at <= text.size(); ++at) {
        if (insidePair(text, at))
            continue;
        const qsizetype bytes = keptBytes + diskSize(QStringView(text).mid(kept, at - kept));
        if (bytes > budget)
            break;
        kept = at;
        keptBytes = bytes;
    }
    return text.left(kept);
}

// "." and ".." name a folder and its parent, never an object of their own.
bool namesAFolder(const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

qsizetype diskSize(QStringView text) {
    return QFile::encodeName(text.toString()).size();
}

QString cutToBytes(const QString& text, qsizetype budget) {
    if (diskSize(text) <= budget)
        return text;
    // Cut only between whole code points, the bytes of a start are the sum of its pieces'.
    qsizetype kept = 0;
    qsizetype keptBytes = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        if (insidePair(text, at))
            continue;
        const qsizetype bytes = keptBytes + diskSize(QStringView(text).mid(kept, at - kept));
        if (bytes > budget)
            break;
        kept = at;
        keptBytes = bytes;
    }
    if (kept > 0)
        return text.left(kept);
    return cutBetweenCodePoints(text, budget);
}

QString shapedName(const NameShape& shape, int number) {
    const QString tag = shape.word + (number <= 1 ? QString() : QStringLiteral(" %1").arg(number));
    QString stem = shape.stem;
    QString ending = shape.ending;
    // Whether the ending stays is decided once for every number, so that all the names share one ending.
    const qsizetype widestTag = diskSize(shape.word) + diskSize(QStringLiteral(" %1").arg(INT_MAX));
    if (!shape.endingStays && diskSize(ending) + widestTag >= maximumNameBytes) {
        stem += ending;
        ending.clear();
    }
    const qsizetype room = maximumNameBytes - diskSize(ending);
    // The name without word or number: the object's own name, or the first container name. A cut between whole
    // characters that leaves only "." or ".." (a name of dots followed by one long character) cuts into that character
    // instead.
    QString plain = cutToBytes(stem, room);
    if (namesAFolder(plain + ending) && stem.size() > plain.size())
        plain = cutBetweenCodePoints(stem, room);
    if (tag.isEmpty())
        return plain + ending;
    QString kept = cutToBytes(stem, room - diskSize(tag));
    // Cut where the plain name goes on with exactly this word and number, the name would be the plain one: one more
    // character goes. Any two numbered names then differ too: both stems are starts of one stem, and no tag ends
    // another tag after a character of it.
    if (kept + tag == plain && !kept.isEmpty())
        kept = cutToBytes(stem, diskSize(kept) - 1);
    return kept + tag + ending;
}

QString containerFileName(const QString& itemName, int number) {
    static const QString replaced = QStringLiteral(":/\\*?\"<>|");
    QString name = itemName;
    for (QChar& c : name) {
        if (replaced.contains(c))
            c = QLatin1Char('_');
    }
    return shapedName({name, QStringLiteral(".secured"), QString(), true}, number);
}

QString containerPath(const QString& itemPath) {
    return PlatformPaths::documentsDirectory() + QLatin1Char('/') + containerFileName(QFileInfo(itemPath).fileName());
}

QString numberedName(const QString& name, int number) {
    if (number == 1)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return shapedName({name, QString(), QString(), false}, number);
    return shapedName({name.left(dot), name.mid(dot), QString(), false}, number);
}

QString secureStorageDirectory() {
    return PlatformPaths::dataDirectory();
}

QString legacyTemporaryStorageDirectory() {
    return PlatformPaths::temporaryDirectory() + QStringLiteral("/cobaltwren");
}

} // namespace StorageLayout
