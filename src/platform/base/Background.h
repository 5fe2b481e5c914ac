#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

// Runs blocking work on `pool` and resumes the awaiting coroutine on its own thread afterwards. The work's exception
// reaches the awaiter as it was thrown.
template <typename F> auto offThreadOn(QThreadPool* pool, F work) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        QFuture<void> future = QtConcurrent::run(pool, [&work, &error] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        });
        co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        QFuture<void> future = QtConcurrent::run(pool, [&work, &error, &result] {
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
        });
        co_await future;
        if (error)
            std::rethrow_exception(error);
        co_return std::move(*result);
    }
}

// Blocking work that keeps the processor busy (crypto, file I/O, tar), on Qt's shared pool of one thread per core.
// Work that mostly waits (a network transfer) goes to a pool of its own, so that it cannot hold every shared thread.
template <typename F> auto offThread(F work) -> QCoro::Task<std::invoke_result_t<F>> {
    return offThreadOn(QThreadPool::globalInstance(), std::move(work));
}
