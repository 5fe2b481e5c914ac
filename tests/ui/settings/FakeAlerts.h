#pragma once

#include "platform/desktop/Alerts.h"

#include <QList>

#include <functional>

// Answers alerts in code: records each one and answers with `answer` (the first button unless told otherwise).
class FakeAlerts : public Alerts {
public:
    QList<Alert> shown;
    std::function<int(const Alert&)> answer = [](const Alert&) { return firstButton; };

    int runModal(const Alert& alert) override {
        shown << alert;
        return answer(alert);
    }

    static std::shared_ptr<FakeAlerts> install() {
        auto fake = std::make_shared<FakeAlerts>();
        Alerts::setShared(fake);
        return fake;
    }
};
