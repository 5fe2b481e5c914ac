#pragma once

#include "platform/Clock.h"

// Shrinks every nominal duration (seconds become milliseconds) so timers run without real waits.
class FastClock : public Clock {
public:
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal / 1000; }
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::setInstance(&clock); }
    ~ScopedClock() { Clock::setInstance(nullptr); }
};
