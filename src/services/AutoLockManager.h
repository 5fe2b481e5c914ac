#pragma once

#include <QObject>

class OstrevelManager;

// Locks unlocked items after the configured idle time and when the machine sleeps. For now it only takes the
// engine; the idle and sleep watching come with the background services.
class AutoLockManager : public QObject {
    Q_OBJECT
public:
    static AutoLockManager& shared();

    OstrevelManager& engine() const { return *m_engine; }

private:
    AutoLockManager();
    OstrevelManager* m_engine;
};
