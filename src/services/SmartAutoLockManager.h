#pragma once

#include "services/SmartAutoLockRules.h"

#include <QObject>
#include <QString>

class OstrevelManager;
class LockCoordinator;
class SessionMonitor;

// Locks every unlocked item on sleep, session switch, screen lock and screen-saver start, each when the switch
// and that event's rule are on. The events come from the session monitor for the whole process (the sleep through
// the lock coordinator's one sleep road); each handler reads the switch and the rules when it runs.
class SmartAutoLockManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(SmartAutoLockRules rules READ rules NOTIFY rulesChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)

public:
    static constexpr const char* smartAutoLockEnabledKey = "smartAutoLockEnabled";
    static constexpr const char* smartAutoLockRulesKey = "smartAutoLockRules";

    static SmartAutoLockManager& shared();

    const SmartAutoLockRules& rules() const { return m_rules; }
    bool isEnabled() const { return m_isEnabled; }
    OstrevelManager& engine() const { return *m_engine; }

    // Sets the switch and stores it under "smartAutoLockEnabled".
    void setEnabled(bool enabled);
    // Replaces the rules and stores the whole record.
    void updateRules(const SmartAutoLockRules& rules);

    void handleUserSessionChange();
    void handleScreenLock();
    void handleScreenSaverStart();

signals:
    void rulesChanged();
    void isEnabledChanged();

private:
    SmartAutoLockManager();
    void loadSettings();
    void saveRules();
    void setupObservers();
    void lockAllItems(const QString& reason);

    SmartAutoLockRules m_rules;
    bool m_isEnabled = false;
    OstrevelManager* m_engine;
    LockCoordinator* m_coordinator;
};
