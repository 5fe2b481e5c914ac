#pragma once

#include <QEventLoop>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

// Runs the event loop until `condition` holds or `timeoutMs` passes. The bound is only how long a failing test waits:
// generous, so that a busy machine passes.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 60000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

namespace detail {

template <typename T>
QCoro::Task<> drive(QCoro::Task<T>& task, QEventLoop& loop, bool& done, std::optional<T>& result,
                    std::exception_ptr& error) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> drive(QCoro::Task<>& task, QEventLoop& loop, bool& done, std::exception_ptr& error) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Drives a task to its end on a nested event loop and returns its value or rethrows its error.
// (QCoro::waitFor never returns when the task throws.)
template <typename T> T await(QCoro::Task<T>&& task) {
    QEventLoop loop;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr error;
    detail::drive(task, loop, done, result, error);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<>&& task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    detail::drive(task, loop, done, error);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}
