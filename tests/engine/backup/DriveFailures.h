#pragma once

// The message of what a Drive call threw, for the Drive tests.
#include "platform/base/AppError.h"
#include "support/Await.h"
#include "support/EngineFixture.h"

#include <QString>

#include <exception>

using EngineFixture::messageOf;

// "" when `task` succeeds, else its error's message.
template <typename T> QString failureOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (...) {
        return messageOf(std::current_exception());
    }
    return {};
}
