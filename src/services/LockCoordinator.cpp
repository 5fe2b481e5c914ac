#include "services/LockCoordinator.h"

#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/base/AppError.h"
#include "platform/base/Clock.h"
#include "platform/base/OneShot.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/fs/OpenFileHolders.h"
#include "platform/session/SessionMonitor.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <optional>

LockCoordinator& LockCoordinator::shared() {
    // Never destroyed: locks may still be running when the application object goes.
    static LockCoordinator* const instance = [] {
        auto* coordinator = new LockCoordinator(OstrevelManager::shared());
        SessionMonitor& monitor = SessionMonitor::shared();
        coordinator->holdSleep(monitor);
        monitor.start();
        return coordinator;
    }();
    return *instance;
}

namespace {

// The engine's lock for nobody's request: no master-password gate (locking reveals nothing, and nobody answers a dialog
// at an idle or sleeping machine); a path that leads elsewhere than where the item's unlock placed it is refused
// (PlacementChangedError).
QCoro::Task<> lockThroughEngine(OstrevelManager* engine, QString id) {
    co_await engine->perform(OstrevelManager::ItemOperation::lock, std::move(id), std::nullopt,
                             OstrevelManager::Asker::automatic);
}

} // namespace

LockCoordinator::LockCoordinator(OstrevelManager& engine, LockFunction lock)
    : m_engine(&engine) {
    setLockFunction(std::move(lock));
}

LockCoordinator::~LockCoordinator() = default;

void LockCoordinator::setLockFunction(LockFunction lock) {
    if (lock) {
        m_lock = std::move(lock);
        return;
    }
    OstrevelManager* engine = m_engine;
    m_lock = [engine](ProtectedItem item) { return lockThroughEngine(engine, item.id); };
}

int LockCoordinator::lockAllItems() {
    // The list as it is now, once: each lock carries its record as read here.
    QList<ProtectedItem> selected;
    QSet<QString> unlocked;
    for (const ProtectedItem& item : m_engine->protectedItems()) {
        if (item.isMounted)
            unlocked.insert(item.id);
        if (item.isMounted && !m_inFlight.contains(item.id))
            selected.append(item);
    }
    // An item locked (or removed) since its refusal was told of starts afresh: a new refusal is told again.
    m_toldHeldOpen.intersect(unlocked);
    m_toldMoved.intersect(unlocked);
    for (const ProtectedItem& item : std::as_const(selected))
        m_inFlight.insert(item.id);
    for (const ProtectedItem& item : std::as_const(selected))
        runLock(item);
    return int(selected.size());
}

QCoro::Task<> LockCoordinator::runLock(ProtectedItem item) {
    const QPointer<LockCoordinator> self(this);
    const QString id = item.id;
    const LockFunction lock = m_lock;
    bool locked = false;
    std::optional<HeldOpenError> heldOpen;
    bool moved = false;
    QString failure;
    ErrorKind kind = ErrorKind::unknown;
    try {
        co_await lock(std::move(item));
        locked = true;
    } catch (const HeldOpenError& error) {
        heldOpen = error;
        failure = error.message();
    } catch (const PlacementChangedError& error) {
        moved = true;
        failure = error.message();
        kind = error.errorKind();
    } catch (const AppError& error) {
        // Other failures are told only to whoever listens: the item stays unlocked until the next pass or the user
        // locks it.
        failure = error.message();
        kind = error.errorKind();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("The item could not be locked.");
    }
    if (!self)
        co_return;
    if (!locked)
        emit lockFailed(id, failure, kind);
    if (locked) {
        m_toldHeldOpen.remove(id);
        m_toldMoved.remove(id);
    }
    // The item stays unlocked until the user locks it: said once, not at every pass.
    if (moved && !m_toldMoved.contains(id)) {
        m_toldMoved.insert(id);
        DesktopServices::shared().notify(failure);
    }
    // Left unsaid, the user would believe the item sealed while the program goes on writing to its plaintext.
    if (heldOpen && !m_toldHeldOpen.contains(id)) {
        m_toldHeldOpen.insert(id);
        const QString what =
            heldOpen->openFile().isEmpty()
                ? QStringLiteral("it is")
                : QStringLiteral("\u201c%1\u201d in it is").arg(VisiblePath::shown(heldOpen->openFile()));
        DesktopServices::shared().notify(
            QStringLiteral("\u201c%1\u201d was not locked: %2 open in %3. Cobaltwren will try again.")
                .arg(VisiblePath::shown(heldOpen->itemName()), what, heldOpen->program()));
    }
    m_inFlight.remove(id);
    emit lockEnded(id);
    if (m_inFlight.isEmpty())
        emit allLocksEnded();
}

QCoro::Task<> LockCoordinator::untilIdle(std::chrono::milliseconds limit) {
    if (m_inFlight.isEmpty())
        co_return;
    OneShot<bool> done;
    QObject context;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; the sleep is held for the whole time-out.
    timer.setTimerType(Qt::PreciseTimer);
    connect(this, &LockCoordinator::allLocksEnded, &context, [done] { done.fulfil(true); });
    connect(&timer, &QTimer::timeout, &context, [done] { done.fulfil(false); });
    timer.start(limit);
    co_await done.wait();
}

namespace {
QCoro::Task<> untilLocksEnded(QPointer<LockCoordinator> coordinator) {
    if (coordinator)
        co_await coordinator->untilIdle(Clock::instance().duration(LockCoordinator::lockTimeout));
}
} // namespace

void LockCoordinator::holdSleep(SessionMonitor& monitor) {
    const QPointer<LockCoordinator> self(this);
    connect(&monitor, &SessionMonitor::aboutToSleep, this, &LockCoordinator::lockForSleep);
    monitor.setSleepHook([self] { return untilLocksEnded(self); });
}

void LockCoordinator::addSleepRule(std::function<bool()> rule) {
    m_sleepRules.append(std::move(rule));
}

void LockCoordinator::lockForSleep() {
    if (std::any_of(m_sleepRules.cbegin(), m_sleepRules.cend(), [](const auto& rule) { return rule(); }))
        lockAllItems();
}
