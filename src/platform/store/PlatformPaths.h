#pragma once

#include <QString>

struct stat;

// Where the application's files live on this system.
namespace PlatformPaths {

// The user's Documents folder (honours ~/.config/user-dirs.dirs); it may not exist yet.
QString documentsDirectory();
// The Documents folder, created (with its parents) when missing. Throws PlatformError when it cannot be.
QString ensureDocumentsDirectory();
// The per-user data root ($XDG_DATA_HOME), the counterpart of Application Support.
QString applicationSupportDirectory();
// The application's own data folder: applicationSupportDirectory()/cobaltwren.
QString dataDirectory();
// The system temporary folder (shared by every user).
QString temporaryDirectory();
// $XDG_CONFIG_HOME/cobaltwren
QString configDirectory();
// $XDG_RUNTIME_DIR, or a private folder in the temporary folder when it is unset.
QString runtimeDirectory();
// The user's home folder.
QString homeDirectory();
// `path` as the user knows it: "~" for the home folder and "~/..." below it, else the path as it is.
QString fromHome(const QString& path);

// lstat of `path` (a link is not followed). False when nothing is there or the path is empty.
bool lstatPath(const QString& path, struct stat& st);
// Anything at `path`, a dangling link included.
bool existsNoFollow(const QString& path);

// Creates `path` (and parents) and makes it private to the user (0700). Throws PlatformError.
void ensurePrivateDirectory(const QString& path);
// The same, and every folder it has to create is made durable: the folder holding it is synced (every sync checked),
// so that a file committed inside outlives a crash together with the folders above it. Throws PlatformError.
void ensureDurablePrivateDirectory(const QString& path);

} // namespace PlatformPaths
