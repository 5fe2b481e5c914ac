/*
 * Records what an operation reports through the callback, so a test can afterwards look for one
 * message or compare the whole sequence.
 */
#pragma once

#include "engine/OstrevelManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// Collects an operation's progress reports (message, fraction) in the order the engine makes them.
struct Report {
    QString message;
    double fraction;
};

struct Reports {
    std::vector<Report> list;

    // The callback holds a pointer to this object, which must stay in place while it may still be
    // called.
    OstrevelManager::BulkProgress callback() {
        return [this](const QString& message, double fraction) { list.push_back({message, fraction}); };
    }
    bool has(const QString& message) const {
        return std::any_of(list.begin(), list.end(), [&](const Report& r) { return r.message == message; });
    }
    void expect(const std::vector<Report>& expected) const {
        // Unequal counts end the check here, so the loop never indexes past the list.
        ASSERT_EQ(list.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(list[i].message, expected[i].message) << i;
            EXPECT_DOUBLE_EQ(list[i].fraction, expected[i].fraction) << i;
        }
    }
};
