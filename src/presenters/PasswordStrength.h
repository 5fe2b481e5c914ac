#pragma once

#include <QString>

// The strong-password rule shared by the master password and item passwords: at least 8 user-perceived
// characters, with an upper-case letter (Lu or Lt), a lower-case letter (Ll) and a decimal digit (Nd) of any script.
namespace PasswordStrength {

qsizetype graphemeCount(const QString& text);
bool isStrong(const QString& password);

} // namespace PasswordStrength
