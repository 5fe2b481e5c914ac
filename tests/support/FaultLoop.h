#pragma once

#include "platform/base/AppError.h"
#include "platform/base/FaultPoints.h"

#include <functional>

#include <gtest/gtest.h>

// Runs `operation` with the step-th pass through any fault point failing, for step 1, 2, ... until a run crosses
// fewer points than that (the number of passes may vary with how tar's output arrives): every run that hit its
// fault must throw, the first that did not must succeed. `check` runs after each failed run. Returns the count.
inline int failAtEveryStep(const std::function<void()>& operation, const std::function<void(int)>& check) {
    for (int step = 1;; ++step) {
        FaultPoints::arm("*", step);
        bool threw = false;
        try {
            operation();
        } catch (const AppError&) {
            threw = true;
        }
        const bool fired = FaultPoints::fired();
        FaultPoints::disarmAll();
        if (!fired) {
            EXPECT_FALSE(threw) << step;
            return step - 1;
        }
        EXPECT_TRUE(threw) << step;
        check(step);
    }
}
