#pragma once

#include "platform/base/Clock.h"

#include <QDateTime>
#include <QList>

// Shrinks every nominal duration (seconds become milliseconds) so timers run without real waits.
class FastClock : public Clock {
public:
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal / 1000; }
};

// Stands at a moment the test sets and moves; shrinks nominal durations like FastClock and records each one asked for.
class SettableClock : public FastClock {
public:
    explicit SettableClock(QDateTime start = QDateTime(QDate(2025, 3, 1), QTime(12, 34, 56), Qt::UTC))
        : current(std::move(start)) {}
    QDateTime now() const override { return current; }
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override {
        requested.append(nominal);
        return FastClock::duration(nominal);
    }
    void advance(qint64 seconds) { current = current.addSecs(seconds); }

    QDateTime current;
    mutable QList<std::chrono::milliseconds> requested;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::setInstance(&clock); }
    ~ScopedClock() { Clock::setInstance(nullptr); }
};
