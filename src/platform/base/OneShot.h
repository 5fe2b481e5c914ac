#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

class OneShotNotifier : public QObject {
    Q_OBJECT
signals:
    void settled();
};

// A value (or an error) that arrives once, later, on the GUI thread: a sheet's answer, a prompt's outcome.
// Copies share one state; the first fulfil() or fail() wins and later ones are ignored, so a waiter is
// resumed exactly once.
template <typename T> class OneShot {
public:
    OneShot()
        : m_state(std::make_shared<State>()) {}

    bool isSettled() const { return m_state->settled; }

    void fulfil(T value) const {
        if (m_state->settled)
            return;
        m_state->value = std::move(value);
        settle();
    }

    void fail(std::exception_ptr error) const {
        if (m_state->settled)
            return;
        m_state->error = std::move(error);
        settle();
    }

    template <typename E> void fail(E error) const { fail(std::make_exception_ptr(std::move(error))); }

    QCoro::Task<T> wait() const {
        const auto state = m_state;
        if (!state->settled)
            co_await qCoro(&state->notifier, &OneShotNotifier::settled);
        if (state->error)
            std::rethrow_exception(state->error);
        co_return *state->value;
    }

private:
    struct State {
        OneShotNotifier notifier;
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
    };

    void settle() const {
        m_state->settled = true;
        emit m_state->notifier.settled();
    }

    std::shared_ptr<State> m_state;
};
