#include "engine/StorageLayout.h"

#include "platform/PlatformPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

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

} // namespace

qsizetype diskSize(QStringView text) {
    return QFile::encodeName(text.toString()).size();
}

QString cutToBytes(const QString& text, qsizetype budget) {
    if (diskSize(text) <= budget)
        return text;
    qsizetype kept = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        if (insidePair(text, at))
            continue;
        if (diskSize(QStringView(text).left(at)) > budget)
            break;
        kept = at;
    }
    if (kept > 0)
        return text.left(kept);
    for (qsizetype at = 1; at < text.size(); ++at) {
        if (insidePair(text, at))
            continue;
        if (diskSize(QStringView(text).left(at)) > budget)
            break;
        kept = at;
    }
    return text.left(kept);
}

QString containerFileName(const QString& itemName, int number) {
    static const QString replaced = QStringLiteral(":/\\*?\"<>|");
    QString name = itemName;
    for (QChar& c : name) {
        if (replaced.contains(c))
            c = QLatin1Char('_');
    }
    const QString end = (number == 1 ? QString() : QStringLiteral(" %1").arg(number)) + QStringLiteral(".secured");
    return cutToBytes(name, maximumNameBytes - diskSize(end)) + end;
}

QString containerPath(const QString& itemPath) {
    return PlatformPaths::documentsDirectory() + QLatin1Char('/') + containerFileName(QFileInfo(itemPath).fileName());
}

QString numberedName(const QString& name, int number) {
    if (number == 1)
        return name;
    // The name is cut (between whole characters) where the number would not fit in a name's bytes.
    const QString suffix = QStringLiteral(" %1").arg(number);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot <= 0 ? QString() : name.mid(dot);
    if (dot <= 0 || diskSize(suffix + extension) >= maximumNameBytes)
        return cutToBytes(name, maximumNameBytes - diskSize(suffix)) + suffix;
    return cutToBytes(name.left(dot), maximumNameBytes - diskSize(suffix + extension)) + suffix + extension;
}

QString secureStorageDirectory() {
    return PlatformPaths::dataDirectory();
}

QString legacyTemporaryStorageDirectory() {
    return PlatformPaths::temporaryDirectory() + QStringLiteral("/cobaltwren");
}

} // namespace StorageLayout
