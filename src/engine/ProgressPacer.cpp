#include "engine/ProgressPacer.h"

#include <QMetaObject>
#include <QTimer>

using Clock = std::chrono::steady_clock;

struct ProgressPacer::State {
    QPointer<QObject> context;
    Deliver deliver;
    std::chrono::milliseconds interval;
    mutable std::mutex mutex;
    qint64 latest = 0;
    bool pending = false; // a delivery is on its way and will carry `latest`
    bool delivered = false;
    bool finalDelivered = false;
    qint64 lastDelivered = 0;
    Clock::time_point lastDelivery{};
    int deliveries = 0;

    // On the context's thread. What is left over once the final report went, or brings nothing new, goes no further.
    void deliverLatest(bool final) {
        qint64 value = 0;
        {
            std::lock_guard lock(mutex);
            pending = false;
            lastDelivery = Clock::now();
            // A delivery already on its way may have carried the final value before the final report's own turn.
            const bool nothingNew = finalDelivered || (delivered && latest == lastDelivered);
            finalDelivered = finalDelivered || final;
            if (nothingNew)
                return;
            delivered = true;
            lastDelivered = value = latest;
            ++deliveries;
        }
        deliver(value);
    }
};

ProgressPacer::ProgressPacer(QObject* context, Deliver deliver, std::chrono::milliseconds interval)
    : m_state(std::make_shared<State>()) {
    m_state->context = context;
    m_state->deliver = std::move(deliver);
    m_state->interval = interval;
}

void ProgressPacer::report(qint64 value, bool final) {
    const std::shared_ptr<State> state = m_state;
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard lock(state->mutex);
        state->latest = value;
        if (state->pending && !final)
            return;
        if (!final && state->delivered) {
            const auto since =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state->lastDelivery);
            if (since < state->interval)
                wait = state->interval - since;
        }
        state->pending = true;
    }
    QObject* context = state->context.data();
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context,
        [state, wait, final] {
            if (wait.count() == 0 || !state->context)
                state->deliverLatest(final);
            else
                QTimer::singleShot(wait, state->context.data(), [state] { state->deliverLatest(false); });
        },
        Qt::QueuedConnection);
}

int ProgressPacer::deliveries() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->deliveries;
}
