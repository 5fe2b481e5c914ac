/*
 * Checks a password's strength in two passes: its length in grapheme clusters, then the Unicode
 * categories of its code points.
 */
#include "presenters/PasswordStrength.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace PasswordStrength {

qsizetype graphemeCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // A letter "e" followed by a combining accent is two QChars but has one boundary after it, so
    // it counts as 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isStrong(const QString& password) {
    if (graphemeCount(password) < 8)
        return false;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    // Whole code points are needed because half a surrogate pair has no letter category.
    // "Passw0rd" passes with 8 characters; "passw0rd" lacks the upper-case letter.
    const QList<uint> codePoints = password.toUcs4();
    for (const uint codePoint : codePoints) {
        switch (QChar::category(codePoint)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Titlecase:
            upper = true;
            break;
        case QChar::Letter_Lowercase:
            lower = true;
            break;
        case QChar::Number_DecimalDigit:
            digit = true;
            break;
        default:
            break;
        }
    }
    return upper && lower && digit;
}

} // namespace PasswordStrength
