#pragma once

// A sign-in run to its end in the background, for the Drive tests: whether it ended, and what it threw.
#include "engine/GoogleDriveManager.h"

#include <qcoro/qcorotask.h>

#include <exception>

struct SignIn {
    bool done = false;
    std::exception_ptr error;
};

inline QCoro::Task<> runSignIn(SignIn& signIn) {
    try {
        co_await GoogleDriveManager::shared().authenticate();
    } catch (...) {
        signIn.error = std::current_exception();
    }
    signIn.done = true;
}
