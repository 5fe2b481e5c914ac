#pragma once

#include <QString>

#include <functional>

// Named places where a write, sync, rename or store can be told to fail, so that tests can prove that no
// step of an operation loses data. Disarmed (and free) unless a test arms one.
namespace FaultPoints {

enum class Action {
    fail, // the point reports a failure
    kill, // the process dies at once (SIGKILL), as in a crash or a power cut
};

// The hit-th pass (1-based) through the point `name` fails (or kills the process); name "*" counts passes through
// every point. hit 0 only counts passes (a dry run that tells how many points an operation crosses).
void arm(const QString& name, int hit = 1, Action action = Action::fail);
// The hit-th pass through `name` runs `callback` (on the passing thread) and goes on without failing: lets a test
// change the world at an exact step, as another program could.
void armCallback(const QString& name, int hit, std::function<void()> callback);
// Arms from the environment (for a child process of a crash test): COBALTWREN_FAULT="<name>:<hit>[:kill]" and
// COBALTWREN_REFUSE="<name>=<errno>,<name>=<errno>".
void armFromEnvironment();
// Clears the armed point and the refusals.
void disarmAll();

// Refusals emulate a file system that does not support a call (vfat, exFAT, NFS...): every call through the
// refusal point `name` fails with `errorNumber` (EPERM, EINVAL, ENOSYS...) until disarmAll(). Not counted as passes.
void refuse(const QString& name, int errorNumber);
// The refused errno for `name`, or 0.
int refusal(const QString& name);
// Counts a pass through `name` and tells whether it must fail.
bool shouldFail(const QString& name);
// Passes counted since the last arm/disarm (name "*" for all points).
int hits(const QString& name);
// True once an armed point has fired.
bool fired();
// True while a point is armed (a dry run too): only then are passes counted, so work done only to pass points (a walk
// of a tree for a point per file) can be left out otherwise.
bool armed();

// While one stands on a thread, that thread's passes are neither counted nor failed: for work that belongs to no
// operation (settings written in the background), whose passes would land among an operation's wherever the event
// loop happened to run it. Refusals still hold.
class Unobserved {
public:
    Unobserved();
    ~Unobserved();
    Unobserved(const Unobserved&) = delete;
    Unobserved& operator=(const Unobserved&) = delete;
};

} // namespace FaultPoints
