#pragma once

// Removes names at once and lets the file system free what they held a little later.
//
// On a disk mounted with online discard, the unlink of a file's last name frees its blocks and waits for the device to
// discard them: 150 µs to 1.4 ms a file, of which several threads wait out several at once. That, not the sealing,
// was most of a lock of a folder of many small files. Here each file is opened (O_PATH) before its name goes, so the
// unlink only removes the name; the descriptor, the file's last reference, goes to a few background threads whose
// closes free the blocks. Nothing can reach the file by a path once the unlink has returned, and what a crash leaves is
// a file without a name, which the file system frees when it is next mounted or checked.
//
// Held descriptors are bounded by their share of the open-file limit (DescriptorBudget), so the rest of the process
// always has descriptors; beyond it an unlink frees at once, as a plain one does.
namespace DeferredRelease {

// unlinkat(folderFd, name, flags), the freeing deferred where the budget allows (and `defer`). Returns 0, or -1 with
// errno set.
int unlinkAt(int folderFd, const char* name, int flags = 0, bool defer = true);

// Whether the freeing may be deferred on the file system of the folder open as `folderFd`: only on the home folder's.
// A held file keeps its file system busy, and a drive, stick or other mount must be free to go the moment an
// operation on it has reported success.
bool defersOn(int folderFd);

// Takes `fd`, a file's descriptor, and closes it later (only on the home folder's file system), or at once when
// there is no room.
void closeLater(int fd);
// The same where the caller knows whether the freeing may be deferred there (defersOn()).
void closeLater(int fd, bool defer);

// Reads the open-file limit again (the app raises it at start) and sets the budget from it.
void updateBudget();

// Descriptors waiting to be closed, and the most that may wait.
long pending();
long budget();

// Blocks until every descriptor handed over so far has been closed (a postponement's too).
void waitUntilReleased();

// While one is alive, the release of what is handed over waits (up to a few dozen descriptors; beyond that it goes
// on as usual), so that freeing a large file's blocks does not compete for the disk with the operation that removed
// it: an operation postpones the release until it has reported.
class Postponement {
public:
    Postponement();
    ~Postponement();
    Postponement(const Postponement&) = delete;
    Postponement& operator=(const Postponement&) = delete;
};

} // namespace DeferredRelease
