#include "platform/fs/DeferredRelease.h"

#include "platform/base/DescriptorBudget.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x1000U
#endif

namespace DeferredRelease {
namespace {

// Each held file keeps its inode in the kernel's memory (about 1 KiB): a bound whatever the limit.
constexpr long maxBudget = 131072;
// While a release is postponed, at most this many descriptors wait for its end: a few large files (the old container,
// the sealed plaintext) wait; a tree of many files is released as it goes, as without postponement.
constexpr long maxPostponed = 64;
// Threads closing at once. Each close of a file's last reference waits on the file system (its journal, a discard)
// for a while without using the processor, and the file system frees several files at once about as fast as one: one
// closing thread falls behind a removal on several, which then frees at its own pace (about 1.4 ms a file on one
// thread, 0.2 ms on eight, on a disk with online discard).
constexpr int maxClosers = 8;

class Releaser {
public:
    static Releaser& shared() {
        static Releaser releaser;
        return releaser;
    }

    // At exit the thread finishes what was handed over.
    ~Releaser() {
        // A child forked while the thread ran has no such thread to wait for.
        if (::getpid() != m_owner)
            return;
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [&] { return m_closers == 0; });
    }

    // Those held already count as its own share, and may stay held.
    void updateBudget() { m_budget.store(std::clamp(DescriptorBudget::share(pending()), 0L, maxBudget)); }

    // Takes the descriptor when there is room for it; false leaves it with the caller.
    bool hold(int fd) {
        std::lock_guard lock(m_mutex);
        if (heldLocked() >= m_budget.load())
            return false;
        // The first few handed over during a postponement wait apart for its end, whatever comes after them: the old
        // container handed over before a removal of many files is not freed while those are, beside the removal.
        if (m_postponed > 0 && long(m_postponedFds.size()) < maxPostponed) {
            m_postponedFds.push_back(fd);
            return true;
        }
        if (!startThreads(long(m_queue.size()) + 1))
            return false;
        m_queue.push_back(fd);
        return true;
    }

    void postpone() {
        std::lock_guard lock(m_mutex);
        ++m_postponed;
    }

    void resume() {
        std::lock_guard lock(m_mutex);
        if (--m_postponed == 0)
            startWaiting();
    }

    bool hasRoom() {
        std::lock_guard lock(m_mutex);
        return heldLocked() < m_budget.load();
    }

    long pending() {
        std::lock_guard lock(m_mutex);
        return heldLocked();
    }

    long budget() const { return m_budget.load(); }

    void wait() {
        std::unique_lock lock(m_mutex);
        startWaiting(); // what a postponement holds goes now
        m_drained.wait(lock, [&] { return m_closers == 0; });
    }

private:
    Releaser() { updateBudget(); }

    // Threads close what is handed over, one for each waiting descriptor up to maxClosers, and end when nothing is
    // left, so that none stays behind between removals. False when none runs and none could be started.
    bool startThreads(long waiting) {
        while (m_closers < maxClosers && m_closers < waiting) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++m_closers;
        }
        return m_closers > 0;
    }

    long heldLocked() const { return long(m_queue.size() + m_postponedFds.size()) + m_closing; }

    // Starts threads for descriptors left waiting by a postponement; without a thread they are closed here.
    void startWaiting() {
        m_queue.insert(m_queue.end(), m_postponedFds.begin(), m_postponedFds.end());
        m_postponedFds.clear();
        if (m_queue.empty() || startThreads(long(m_queue.size())))
            return;
        for (const int fd : m_queue)
            ::close(fd);
        m_queue.clear();
    }

    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_queue.empty()) {
            const int fd = m_queue.front();
            m_queue.pop_front();
            ++m_closing;
            lock.unlock();
            ::close(fd);
            lock.lock();
            --m_closing;
        }
        if (--m_closers == 0)
            m_drained.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_drained;
    std::deque<int> m_queue;
    std::vector<int> m_postponedFds; // waiting for the postponement's end
    long m_closing = 0;
    int m_postponed = 0;
    int m_closers = 0; // threads running

    std::atomic<long> m_budget{0};
    const pid_t m_owner = ::getpid();
};

} // namespace

namespace {

template <typename Statx> std::uint64_t idField(const Statx& stx) {
    // Headers older than the field keep its place as padding, which the kernel fills all the same.
    if constexpr (requires { stx.stx_mnt_id; })
        return stx.stx_mnt_id;
    else
        return stx.__statx_pad2[0];
}

std::optional<std::uint64_t> mountIdOf(int fd, const char* name, int flags) {
    struct statx stx {};
    if (::statx(fd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return idField(stx);
}

} // namespace

bool defersOn(int folderFd) {
    // The home folder's mount, asked for each time: a test or a session may change HOME.
    const char* home = ::getenv("HOME");
    if (!home || !*home)
        return false;
    const auto homeMount = mountIdOf(AT_FDCWD, home, 0);
    const auto mount = mountIdOf(folderFd, "", AT_EMPTY_PATH);
    return homeMount && mount && *homeMount == *mount;
}

int unlinkAt(int folderFd, const char* name, int flags, bool defer) {
    Releaser& releaser = Releaser::shared();
    // The descriptor is taken before the name goes; should another object take the name in between, holding that
    // one a while does no harm. Without room, or without a descriptor, the unlink frees at once.
    const int held = defer && releaser.hasRoom() ? ::openat(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (::unlinkat(folderFd, name, flags) != 0) {
        const int error = errno;
        if (held >= 0)
            ::close(held);
        errno = error;
        return -1;
    }
    if (held >= 0 && !releaser.hold(held))
        ::close(held);
    return 0;
}

void closeLater(int fd) {
    closeLater(fd, fd >= 0 && defersOn(fd));
}

void closeLater(int fd, bool defer) {
    if (fd >= 0 && (!defer || !Releaser::shared().hold(fd)))
        ::close(fd);
}

void updateBudget() {
    Releaser::shared().updateBudget();
}

long pending() {
    return Releaser::shared().pending();
}

long budget() {
    return Releaser::shared().budget();
}

void waitUntilReleased() {
    Releaser::shared().wait();
}

Postponement::Postponement() {
    Releaser::shared().postpone();
}

Postponement::~Postponement() {
    Releaser::shared().resume();
}

} // namespace DeferredRelease
