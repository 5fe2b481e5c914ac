#pragma once

#include <QString>

// Whether this process may read and change an item. Desktop apps run unsandboxed here, so no panel is shown:
// access follows from the item's parent folder and the item's own rights.
// Fault point "fileaccess.refuse" answers noRights (tests run as root, where rights are never refused).
namespace FileAccess {

enum class Grant {
    granted,
    missingParent, // the folder that should hold the item does not exist
    noRights,      // the parent is not writable, or the item is not readable and writable
};

Grant check(const QString& path);

} // namespace FileAccess
