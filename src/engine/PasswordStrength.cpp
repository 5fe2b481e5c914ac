/*
 * Stateless password checks: length is counted in graphemes, letters and digits are found by
 * Unicode category, and isStrong needs all four to pass.
 */
#include "engine/PasswordStrength.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <initializer_list>

namespace PasswordStrength {

namespace {

bool containsCategory(const QString& text, std::initializer_list<QChar::Category> categories) {
    // Whole code points, because a letter outside the BMP is two surrogates in UTF-16, and neither
    // half has the letter's category.
    const QList<uint> codePoints = text.toUcs4();
    return std::any_of(codePoints.begin(), codePoints.end(), [&](uint codePoint) {
        const QChar::Category category = QChar::category(codePoint);
        return std::find(categories.begin(), categories.end(), category) != categories.end();
    });
}

} // namespace

qsizetype graphemeCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after the start closes one grapheme: "e" plus a combining accent counts 1, not
    // 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool hasMinimumLength(const QString& password) {
    return graphemeCount(password) >= minimumLength;
}

bool hasUppercase(const QString& password) {
    // A titlecase digraph such as U+01C5 passes too.
    return containsCategory(password, {QChar::Letter_Uppercase, QChar::Letter_Titlecase});
}

bool hasLowercase(const QString& password) {
    return containsCategory(password, {QChar::Letter_Lowercase});
}

bool hasDecimalDigit(const QString& password) {
    // Decimal digits of every script pass; superscripts and fractions do not.
    return containsCategory(password, {QChar::Number_DecimalDigit});
}

bool isStrong(const QString& password) {
    return hasMinimumLength(password) && hasUppercase(password) && hasLowercase(password) && hasDecimalDigit(password);
}

} // namespace PasswordStrength
