#pragma once

#include <QObject>

// Locks unlocked items on screen lock, screen-saver start and session switch. Created at launch; the event
// watching comes with the background services.
class SmartAutoLockManager : public QObject {
    Q_OBJECT
public:
    static SmartAutoLockManager& shared();

private:
    SmartAutoLockManager() = default;
};
