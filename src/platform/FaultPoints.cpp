/*
 * Counts passes through named points in one mutex-guarded record and makes a single chosen pass
 * fail. Arming or disarming starts the counts afresh. Counting and deciding happen under the same
 * lock, so two threads cannot both take the failing hit.
 */
#include "platform/FaultPoints.h"

#include <QHash>

#include <atomic>
#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    QString armedName;
    int armedHit = 0;
    bool fired = false;
    QHash<QString, int> hits;
    int total = 0;
};
Registry& registry() {
    static Registry r;
    return r;
}
// Checked before the lock, so a disarmed point costs one atomic load and counts nothing.
std::atomic<bool> anyArmed{false};
} // namespace

namespace FaultPoints {

void arm(const QString& name, int hit) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.armedName = name;
    r.armedHit = hit;
    r.fired = false;
    r.hits.clear();
    r.total = 0;
    anyArmed = true;
}

void disarmAll() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.armedName.clear();
    r.armedHit = 0;
    r.fired = false;
    r.hits.clear();
    r.total = 0;
    anyArmed = false;
}

bool shouldFail(const QString& name) {
    if (!anyArmed.load())
        return false;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const int pointHits = ++r.hits[name];
    const int allHits = ++r.total;
    // The pass is already counted here, so dry runs and passes after the failure still show in
    // hits().
    if (r.fired || r.armedHit <= 0)
        return false;
    // For passes a, b, b: arm("b", 2) fails the third, arm("*", 2) the second.
    const bool fail = (r.armedName == QLatin1String("*") && allHits == r.armedHit) ||
                      (r.armedName == name && pointHits == r.armedHit);
    if (fail)
        r.fired = true;
    return fail;
}

int hits(const QString& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return name == QLatin1String("*") ? r.total : r.hits.value(name);
}

bool fired() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.fired;
}

} // namespace FaultPoints
