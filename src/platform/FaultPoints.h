#pragma once

#include <QString>

// Named places where a write, sync, rename or store can be told to fail, so that tests can prove that no
// step of an operation loses data. Disarmed (and free) unless a test arms one.
namespace FaultPoints {

// The hit-th pass (1-based) through the point `name` fails; name "*" counts passes through every point.
// hit 0 only counts passes (a dry run that tells how many points an operation crosses).
void arm(const QString& name, int hit = 1);
void disarmAll();
// Counts a pass through `name` and tells whether it must fail.
bool shouldFail(const QString& name);
// Passes counted since the last arm/disarm (name "*" for all points).
int hits(const QString& name);
// True once an armed point has fired.
bool fired();

} // namespace FaultPoints
