#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The secret that the file-manager entries' helper puts into the links it opens, so that the application can tell
// its own menu entries from anyone else who sends a link (a web page through the browser's prompt, another
// program): a random token in a file only this user can read, under the application's config folder.
namespace RequestToken {

// Characters in a token: lower-case hexadecimal digits.
constexpr int length = 64;

// "request-token" in the application's config folder.
QString path();

// The token in the file, or nothing when there is no file this user alone can read holding a well-formed token.
std::optional<QByteArray> read();

// Makes sure a token stands in the file: a fresh one in place of a missing or untrustworthy file. Throws
// PlatformError when it cannot be written.
void ensure();

// Whether `presented` is the token, compared in constant time. False when there is no token to compare with.
bool matches(const QString& presented);

} // namespace RequestToken
