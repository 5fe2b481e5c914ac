#pragma once

#include <QString>

// How deep a folder's tree reaches in bytes of path. tar gives each entry of an archive its whole path below the
// folder it extracts into, and no path may be longer than PATH_MAX - 1 bytes: a folder with entries deeper than
// that is archived, but never comes back out.
namespace FolderDepth {

// The longest path a path may be (PATH_MAX without its terminating byte).
constexpr qsizetype maximumPathBytes = 4095;

// Whether any entry inside the folder at `folder` (links not followed, the walk stopping at the first such entry)
// has a path longer than `limit` bytes, counted from the folder's own path as given. Throws PlatformError when a
// folder of the tree cannot be read.
bool reachesPast(const QString& folder, qsizetype limit = maximumPathBytes);

} // namespace FolderDepth
