/*
 * Serves time from the installed clock, or from a system clock that reports UTC and leaves
 * durations unchanged.
 */
#include "platform/base/Clock.h"

#include <atomic>

namespace {
Clock systemClock;
std::atomic<Clock*> current{&systemClock};
} // namespace

Clock::~Clock() = default;

QDateTime Clock::now() const {
    return QDateTime::currentDateTimeUtc();
}

std::chrono::milliseconds Clock::duration(std::chrono::milliseconds nominal) const {
    return nominal;
}

Clock& Clock::instance() {
    return *current.load();
}

// The caller must keep the clock alive until another is installed.
void Clock::setInstance(Clock* clock) {
    current.store(clock ? clock : &systemClock);
}
