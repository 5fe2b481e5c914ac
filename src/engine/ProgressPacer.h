#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// Hands progress from a worker thread to the thread of a context object, at most once per interval (about 60 times a
// second) whatever the rate of reports: a report made while one is on its way only changes the value that one
// carries, and one made too soon after the last delivery waits for the interval's end. So the main thread wakes for
// what a view can show, not per block or per file. The newest value is always delivered in the end; a final report
// goes at once, ahead of anything the worker posts after it (the end of the operation); nothing follows it, and a value
// equal to the last delivered one is not delivered again.
class ProgressPacer {
public:
    using Deliver = std::function<void(qint64 value)>;

    static constexpr std::chrono::milliseconds defaultInterval{16};

    ProgressPacer(QObject* context, Deliver deliver, std::chrono::milliseconds interval = defaultInterval);

    // From any thread.
    void report(qint64 value, bool final = false);

    // Deliveries so far (for tests).
    int deliveries() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
