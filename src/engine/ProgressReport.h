#pragma once

#include <QString>

#include <functional>

namespace ProgressReport {

// Tells `progress`, when the caller gave one, where the work stands: a message and a fraction from 0 to 1.
inline void report(const std::function<void(const QString& message, double fraction)>& progress, const QString& message,
                   double fraction) {
    if (progress)
        progress(message, fraction);
}

} // namespace ProgressReport
