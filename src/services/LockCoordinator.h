#pragma once

#include "engine/ProtectedItem.h"
#include "platform/base/AppError.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class OstrevelManager;
class SessionMonitor;

// The lock pass of both auto-lock managers. A pass reads the engine's list once and starts one lock per unlocked
// item; an item whose automatic lock is still in flight is joined, never locked twice. Failures are dropped (the
// next pass tries again), except a lock refused because another program holds the item open: the user is told
// once by a desktop notification, until the item has been locked or is found locked. The shared instance is also
// the one road a sleep locks by: one pass when any sleep rule asks for it, and the machine's sleep held until its
// locks have ended (or the lock time-out has passed).
class LockCoordinator : public QObject {
    Q_OBJECT
public:
    using LockFunction = std::function<QCoro::Task<>(ProtectedItem)>;
    // How long a sleep waits for the locks in flight (through the Clock).
    static constexpr std::chrono::seconds lockTimeout{30};

    static LockCoordinator& shared();
    // `lock` defaults to the engine's automatic lock: perform() with Asker::automatic.
    explicit LockCoordinator(OstrevelManager& engine, LockFunction lock = {});
    ~LockCoordinator() override;

    // Tests hold a lock open with their own function; an empty one restores the engine's.
    void setLockFunction(LockFunction lock);

    // One pass; returns how many locks it started (items already in flight are not counted).
    int lockAllItems();
    bool hasLocksInFlight() const { return !m_inFlight.isEmpty(); }
    int locksInFlight() const { return int(m_inFlight.size()); }
    bool isInFlight(const QString& id) const { return m_inFlight.contains(id); }
    // Ends when no lock is in flight, or after `limit`, whichever comes first.
    QCoro::Task<> untilIdle(std::chrono::milliseconds limit);

    // Makes a sleep `monitor` announces run one pass when any sleep rule holds, and `monitor` keep its sleep
    // inhibitor until this coordinator's locks have ended or the lock time-out has passed, whichever comes first.
    void holdSleep(SessionMonitor& monitor);
    // Adds a condition under which a sleep locks every unlocked item (read when the sleep comes). Several rules that
    // hold still make one pass.
    void addSleepRule(std::function<bool()> rule);

signals:
    // A lock of this coordinator failed; `message` says why, and `kind` what advice goes with it. Emitted before its
    // lockEnded.
    void lockFailed(const QString& id, const QString& message, ErrorKind kind);
    void lockEnded(const QString& id);
    // No lock is in flight any more.
    void allLocksEnded();

private:
    QCoro::Task<> runLock(ProtectedItem item);
    void lockForSleep();

    OstrevelManager* m_engine;
    LockFunction m_lock;
    QList<std::function<bool()>> m_sleepRules;
    QSet<QString> m_inFlight;     // ids of the items being locked
    QSet<QString> m_toldHeldOpen; // ids of the items whose refusal for an open file the user has been told of
    QSet<QString> m_toldMoved;    // the same for a refusal because the path no longer leads to the unlocked copy
};
