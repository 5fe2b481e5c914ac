#include "platform/base/DescriptorBudget.h"

#include <algorithm>
#include <atomic>

#include <dirent.h>
#include <sys/resource.h>

namespace DescriptorBudget {
namespace {

// Left to the rest of the process out of the open-file limit, beyond the descriptors it has open already.
constexpr long reservedDescriptors = 2048;

std::atomic<long> leasesHeld{0};

} // namespace

long openDescriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 0;
    long count = 0;
    while (const dirent* entry = ::readdir(folder))
        count += entry->d_name[0] != '.';
    ::closedir(folder);
    return count;
}

long share(long releasesHeld) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const long usable = limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(limit.rlim_cur);
    // What either holds counts as its own, not as the process's other work.
    const long otherWork = std::max(openDescriptors() - leases() - releasesHeld, 0L);
    return std::max((usable - reservedDescriptors - otherWork) / 2, 0L);
}

void countLeases(long change) {
    leasesHeld.fetch_add(change);
}

long leases() {
    return leasesHeld.load();
}

} // namespace DescriptorBudget
