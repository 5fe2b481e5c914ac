#pragma once

#include <QDateTime>

#include <chrono>

// The one source of dates and durations that behaviour depends on (sessions, time-outs, idle timers,
// update intervals). Tests install their own to move time and shorten waits.
class Clock {
public:
    virtual ~Clock();

    virtual QDateTime now() const;
    // The real duration to wait for a nominal one.
    virtual std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const;

    static Clock& instance();
    // Installs a clock (not owned); nullptr restores the system clock.
    static void setInstance(Clock* clock);
};
