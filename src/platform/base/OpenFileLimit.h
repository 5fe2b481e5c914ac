#pragma once

#include <sys/resource.h>

// The process works with far more open files than a desktop session allows by default (a flood of peers at the
// single instance, the descriptors an operation holds until their release), so it raises its soft limit to the hard
// one at start. Child programs get the limit the process started with: tar and the openers are not written for it,
// and a program that walks every possible descriptor up to its limit would take far longer.
namespace OpenFileLimit {

// Raises the soft limit to the hard one, remembering the one it replaces. Best effort: nothing changes where the
// limit cannot be read or set.
void raise();
// The soft limit child programs get: the one the process had before raise(), else the current one.
rlim_t original();
// In a child between fork and exec: puts the original soft limit back. Async-signal-safe.
void restoreInChild();

// While one lives, a child forked by this thread (QProcess::startDetached, the openers Qt starts for
// QDesktopServices) gets the original soft limit. Forks on other threads are left alone.
class ChildScope {
public:
    ChildScope();
    ~ChildScope();
    ChildScope(const ChildScope&) = delete;
    ChildScope& operator=(const ChildScope&) = delete;

private:
    bool m_outer;
};

} // namespace OpenFileLimit
