// Progress from a worker thread reaches the main thread paced: a flood of reports wakes it a few dozen times a
// second, each delivery carries the newest value, and the last value always arrives, the final one ahead of whatever
// the worker posts after it.

#include "engine/ProgressPacer.h"
#include "support/Await.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Reports at any rate (every value of a tight loop, or one per pause longer than the interval): at most one delivery
// per interval plus the final one, in order, the final value last and before the worker's own end event.
TEST(ProgressPacer, DeliversTheNewestValueAtMostOncePerInterval) {
    struct Case {
        const char* name;
        qint64 reports;
        std::chrono::microseconds pauseEvery1000;
    };
    const Case cases[] = {
        {"a flood of tiny blocks", 2'000'000, 0us},
        {"blocks spread over a while", 300'000, 1500us},
        {"slow blocks", 12, 30ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject context;
        std::vector<qint64> delivered;
        ProgressPacer pacer(&context, [&](qint64 value) { delivered.push_back(value); });
        bool ended = false;
        bool finalBeforeEnd = false;
        QElapsedTimer timer;
        timer.start();
        std::thread worker([&] {
            for (qint64 i = 1; i <= c.reports; ++i) {
                pacer.report(i, i == c.reports);
                if (c.pauseEvery1000.count() > 0 && (c.reports < 1000 || i % 1000 == 0))
                    std::this_thread::sleep_for(c.pauseEvery1000);
            }
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    finalBeforeEnd = !delivered.empty() && delivered.back() == c.reports;
                    ended = true;
                },
                Qt::QueuedConnection);
        });
        ASSERT_TRUE(eventually([&] { return ended; }, 60000));
        worker.join();
        const double elapsedMs = double(timer.elapsed());
        EXPECT_TRUE(finalBeforeEnd);
        ASSERT_FALSE(delivered.empty());
        EXPECT_EQ(delivered.back(), c.reports);
        EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
        EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end()) << "a value twice";
        EXPECT_LE(double(delivered.size()), elapsedMs / 16.0 + 2) << elapsedMs << " ms";
        EXPECT_EQ(pacer.deliveries(), int(delivered.size()));
        // Nothing is left to come once the final value went.
        QTest::qWait(50);
        EXPECT_EQ(delivered.back(), c.reports);
        EXPECT_EQ(pacer.deliveries(), int(delivered.size()));
    }
}

// A value held back by the interval, with no report after it, still arrives.
TEST(ProgressPacer, AHeldBackValueArrivesWithoutALaterReport) {
    QObject context;
    std::vector<qint64> delivered;
    ProgressPacer pacer(
        &context, [&](qint64 value) { delivered.push_back(value); }, 40ms);
    pacer.report(1);
    ASSERT_TRUE(eventually([&] { return delivered.size() == 1; }));
    pacer.report(2);
    pacer.report(3);
    ASSERT_TRUE(eventually([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered, (std::vector<qint64>{1, 3}));
}
