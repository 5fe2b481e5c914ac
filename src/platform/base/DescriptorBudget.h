#pragma once

// One budget for the descriptors the process holds a while beyond its own work: the leases held on an item's files
// while it is sealed and removed (OpenFileHolders), and the files whose freeing waits (DeferredRelease). Out of the
// open-file limit, less a reserve for everything else (children and their pipes, walks, the GUI) and the descriptors
// open for that other work, each of the two may hold half: what one holds never shrinks the other's share.
namespace DescriptorBudget {

// How many descriptors each of the two holders may hold at once, counting those it holds now; `releasesHeld` is
// DeferredRelease::pending().
long share(long releasesHeld);

// Leases taken (a positive change) or let go (a negative one).
void countLeases(long change);
long leases();

// Descriptors open in the process now.
long openDescriptors();

} // namespace DescriptorBudget
