#pragma once

#include <QString>

// The secret that earlier versions' file-manager helper put into its links (a random token in a file only this user
// could read). A link carries nothing secret any more: the helper hands its requests over privately, and every link
// is asked about. Only the file an earlier version left is looked after: it is removed.
namespace RequestToken {

// Characters in a token as earlier versions wrote it: lower-case hexadecimal digits, then a line break.
constexpr int length = 64;

// "request-token" in the application's config folder.
QString path();

// Removes the file at path() when it is what an earlier version wrote there: a regular file of this user holding a
// token. Anything else there is left alone. Best effort.
void removeLeftOver();

} // namespace RequestToken
