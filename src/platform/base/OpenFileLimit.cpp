/*
 * Raises the process's soft descriptor limit and undoes that in children forked inside a
 * ChildScope. raise() keeps the replaced value in savedSoft; the fork handler sees the forking
 * thread's flag and puts that value back through restoreInChild().
 */
#include "platform/base/OpenFileLimit.h"

#include <atomic>
#include <mutex>

#include <pthread.h>

namespace OpenFileLimit {

namespace {

// RLIM_INFINITY until raise() has replaced a lower limit.
std::atomic<rlim_t> savedSoft{RLIM_INFINITY};
thread_local bool spawning = false;

void afterForkInChild() {
    // The forking thread is the child's only one, with its own copy of the flag.
    if (spawning)
        restoreInChild();
}

// Called from both raise() and ChildScope, so either may come first; the handler is registered
// once, as pthread_atfork offers no removal.
void installForkHandler() {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, &afterForkInChild); });
}

} // namespace

void raise() {
    installForkHandler();
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // Saved only after success: a failed setrlimit leaves nothing to restore.
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        savedSoft.store(soft);
}

rlim_t original() {
    const rlim_t saved = savedSoft.load();
    if (saved != RLIM_INFINITY)
        return saved;
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

void restoreInChild() {
    const rlim_t saved = savedSoft.load();
    if (saved == RLIM_INFINITY)
        return;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= saved)
        return;
    limit.rlim_cur = saved;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Of nested scopes only the outermost clears the flag.
ChildScope::ChildScope()
    : m_outer(!spawning) {
    installForkHandler();
    spawning = true;
}

ChildScope::~ChildScope() {
    if (m_outer)
        spawning = false;
}

} // namespace OpenFileLimit
