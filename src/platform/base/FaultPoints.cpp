/*
 * Keeps one mutex-guarded registry of the armed point, the refusals and the pass counts. Arming
 * sets an atomic flag; shouldFail() and refusal() read it first and return without locking while
 * nothing is armed. An armed point fires once, at its exact pass, and then fails the caller, kills
 * the process or runs a callback.
 */
#include "platform/base/FaultPoints.h"

#include <QHash>
#include <QStringList>

#include <csignal>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    QString armedName;
    int armedHit = 0;
    FaultPoints::Action action = FaultPoints::Action::fail;
    bool fired = false;
    QHash<QString, int> refusals;
    std::function<void()> callback;
    QHash<QString, int> hits;
    int total = 0;
};
Registry& registry() {
    static Registry r;
    return r;
}
std::atomic<bool> anyArmed{false};
// Per thread and a count rather than a flag, so that nested Unobserved objects work and other
// threads are still observed.
thread_local int unobserved = 0;
} // namespace

namespace FaultPoints {

void arm(const QString& name, int hit, Action action) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.callback = nullptr;
    r.armedName = name;
    r.armedHit = hit;
    r.action = action;
    r.fired = false;
    // Counts restart here, so a hit number is relative to this call. Refusals are left in force.
    r.hits.clear();
    r.total = 0;
    anyArmed = true;
}

void disarmAll() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.armedName.clear();
    r.armedHit = 0;
    r.action = Action::fail;
    r.fired = false;
    r.hits.clear();
    r.total = 0;
    r.refusals.clear();
    r.callback = nullptr;
    anyArmed = false;
}

void armCallback(const QString& name, int hit, std::function<void()> callback) {
    // arm() goes first because it clears the callback, and outside the lock because it takes the
    // same non-recursive mutex.
    arm(name, hit, Action::fail);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.callback = std::move(callback);
}

void armFromEnvironment() {
    const QStringList refused = qEnvironmentVariable("COBALTWREN_REFUSE").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& entry : refused) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Entries without "=" or with an empty name are skipped.
        if (eq > 0)
            refuse(entry.left(eq), entry.mid(eq + 1).toInt());
    }
    const QStringList parts = qEnvironmentVariable("COBALTWREN_FAULT").split(QLatin1Char(':'));
    if (parts.size() < 2)
        return;
    bool ok = false;
    const int hit = parts[1].toInt(&ok);
    if (!ok)
        return;
    // "settings.sync:2:kill" kills the process at the second pass; without a third part, or with
    // any other, the point fails.
    arm(parts[0], hit, parts.value(2) == QLatin1String("kill") ? Action::kill : Action::fail);
}

void refuse(const QString& name, int errorNumber) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.refusals.insert(name, errorNumber);
    // Needed for refusal() to look at the table at all; it also makes shouldFail() count passes,
    // though with no hit armed none fails.
    anyArmed = true;
}

int refusal(const QString& name) {
    if (!anyArmed.load())
        return 0;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.refusals.value(name);
}

Unobserved::Unobserved() {
    ++unobserved;
}

Unobserved::~Unobserved() {
    --unobserved;
}

bool shouldFail(const QString& name) {
    if (!anyArmed.load() || unobserved > 0)
        return false;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    // Counted before the early return below, so dry runs and passes after the firing still show up
    // in hits().
    const int pointHits = ++r.hits[name];
    const int allHits = ++r.total;
    if (r.fired || r.armedHit <= 0)
        return false;
    // With "*" and hit 3, passes through a, b, a fire at the second a; with "a" and hit 2 they
    // fire there too, by that point's own count.
    const bool fail = (r.armedName == QLatin1String("*") && allHits == r.armedHit) ||
                      (r.armedName == name && pointHits == r.armedHit);
    if (!fail)
        return false;
    r.fired = true;
    if (r.action == Action::kill)
        ::kill(::getpid(), SIGKILL);
    if (r.callback) {
        // Taken out of the registry so that it runs once, and called unlocked because it may pass
        // fault points itself, which would deadlock on the held mutex.
        const auto callback = std::exchange(r.callback, nullptr);
        lock.unlock();
        callback();
        return false;
    }
    return true;
}

bool armed() {
    return anyArmed.load();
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
