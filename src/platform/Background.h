#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

// Runs blocking work (crypto, file I/O, tar) on Qt's thread pool and resumes the awaiting coroutine on its own
// thread afterwards. The work's exception reaches the awaiter as it was thrown.
template <typename F> auto offThread(F work) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        QFuture<void> future = QtConcurrent::run([&work, &error] {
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
        QFuture<void> future = QtConcurrent::run([&work, &error, &result] {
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
