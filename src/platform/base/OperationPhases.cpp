/*
 * Sums the time spent per phase name in one list that all threads share: a Timed adds its span
 * when destroyed, and take() empties the list.
 */
#include "platform/base/OperationPhases.h"

#include <chrono>
#include <mutex>

namespace OperationPhases {
namespace {

std::mutex totalsMutex;
std::vector<std::pair<std::string, long long>> totals;

long long now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Timed::Timed(const char* name)
    : m_name(name)
    , m_started(now()) {}

Timed::~Timed() {
    const long long spent = now() - m_started;
    std::lock_guard lock(totalsMutex);
    // Names are compared by text, not by pointer.
    for (auto& [name, total] : totals) {
        if (name == m_name) {
            total += spent;
            return;
        }
    }
    totals.emplace_back(m_name, spent);
}

std::vector<std::pair<std::string, double>> take() {
    std::lock_guard lock(totalsMutex);
    std::vector<std::pair<std::string, double>> seconds;
    seconds.reserve(totals.size());
    // Nanoseconds to seconds: 1500000000 gives 1.5. A Timed still running counts towards the next
    // take().
    for (const auto& [name, total] : totals)
        seconds.emplace_back(name, double(total) / 1e9);
    totals.clear();
    return seconds;
}

} // namespace OperationPhases
