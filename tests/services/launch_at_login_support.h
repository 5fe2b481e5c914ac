#pragma once

#include "services/LaunchAtLoginError.h"
#include "services/LaunchAtLoginService.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <deque>
#include <memory>

// A back end that keeps the registration in memory and records every call. Calls end on a later turn of the event
// loop, like the real one's; with `hold` set each call waits until the test releases it, so a test can order what
// finishes when.
class ScriptedLoginItems : public LaunchAtLoginService {
public:
    bool registered = false;
    bool failRegister = false;
    bool failUnregister = false;
    bool hold = false;
    int registerCalls = 0;
    int unregisterCalls = 0;
    int checkCalls = 0;
    // "register", "unregister", "check", in the order the calls were made.
    QStringList calls;

    QCoro::Task<> registerItem() override {
        ++registerCalls;
        calls << "register";
        co_await gate();
        if (failRegister)
            throw LaunchAtLoginError::registrationFailed("the desktop refused");
        registered = true;
    }
    QCoro::Task<> unregisterItem() override {
        ++unregisterCalls;
        calls << "unregister";
        co_await gate();
        if (failUnregister)
            throw LaunchAtLoginError::unregistrationFailed("the desktop refused");
        registered = false;
    }
    QCoro::Task<bool> isRegistered() override {
        ++checkCalls;
        calls << "check";
        co_await gate();
        co_return registered;
    }

    int pending() const { return static_cast<int>(m_gates.size()); }
    // Lets the oldest held call go on.
    void releaseOne() {
        if (m_gates.empty())
            return;
        std::shared_ptr<QPromise<void>> gate = m_gates.front();
        m_gates.pop_front();
        gate->finish();
    }
    // Lets the held call at `index` (0: the oldest) go on.
    void release(int index) {
        if (index < 0 || index >= pending())
            return;
        std::shared_ptr<QPromise<void>> gate = m_gates[index];
        m_gates.erase(m_gates.begin() + index);
        gate->finish();
    }
    void releaseAll() {
        hold = false;
        while (!m_gates.empty())
            releaseOne();
    }

private:
    QCoro::Task<> gate() {
        if (!hold) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            co_return;
        }
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        m_gates.push_back(gate);
        co_await gate->future();
    }

    std::deque<std::shared_ptr<QPromise<void>>> m_gates;
};
