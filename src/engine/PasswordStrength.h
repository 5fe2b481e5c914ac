#pragma once

#include <QString>

// The strong-password rule shared by the master password and item passwords: at least 8 user-perceived
// characters, with an upper-case letter (Lu or Lt), a lower-case letter (Ll) and a decimal digit (Nd) of any script.
namespace PasswordStrength {

inline constexpr qsizetype minimumLength = 8;

qsizetype graphemeCount(const QString& text);
// Each requirement on its own (the password sheet shows one row per requirement).
bool hasMinimumLength(const QString& password);
bool hasUppercase(const QString& password);
bool hasLowercase(const QString& password);
bool hasDecimalDigit(const QString& password);
bool isStrong(const QString& password);

} // namespace PasswordStrength
