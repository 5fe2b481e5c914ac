#pragma once

#include <optional>

#include <sys/types.h>

// Whether another user could change a folder that is to hold plaintext, as sshd's StrictModes asks of the folders above
// a key: every folder from the root down must belong to this user or to root, and be writable by nobody else unless
// its sticky bit keeps others from renaming or removing what they do not own. A group writes as "somebody else" unless
// it is this user's own group with no other member.
namespace SafeFolders {

struct Unsafe {
    int levelsUp = 0;        // 0: the folder asked about, 1: its parent, ...
    bool otherOwner = false; // it belongs to another user (else others may write it)
    uid_t owner = 0;
};

// The first folder, going up from the one open as `folder` (O_PATH will do) to the root, that another user could
// change; nullopt when none can. A folder that cannot be looked at counts as one others could change.
std::optional<Unsafe> firstOthersCanChange(int folder);

} // namespace SafeFolders
