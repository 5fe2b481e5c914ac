/*
 * Connects session events to the lock coordinator, subject to a stored switch and a stored set of
 * rules. Construction loads both and then subscribes; from then on an event handler checks the
 * switch and its own rule and, if both are on, asks the coordinator to lock everything. Sleep
 * differs: the coordinator is given a predicate to ask instead of a signal being handled here. The
 * setters change memory and store together.
 */
#include "services/SmartAutoLockManager.h"

#include "engine/OstrevelManager.h"
#include "platform/session/SessionMonitor.h"
#include "platform/store/SettingsStore.h"
#include "services/LockCoordinator.h"

SmartAutoLockManager& SmartAutoLockManager::shared() {
    // Never destroyed: it lives as long as the process, past the application object.
    static SmartAutoLockManager* const instance = new SmartAutoLockManager;
    return *instance;
}

SmartAutoLockManager::SmartAutoLockManager()
    : m_engine(&OstrevelManager::shared())
    , m_coordinator(&LockCoordinator::shared()) {
    // Settings come first, so an event that arrives as soon as the observers are set up is judged
    // by the stored rules and not by the defaults.
    loadSettings();
    setupObservers();
}

void SmartAutoLockManager::loadSettings() {
    const SettingsStore& store = SettingsStore::shared();
    m_isEnabled = store.boolValue(QString::fromLatin1(smartAutoLockEnabledKey), false);
    const std::optional<QByteArray> stored = store.dataValue(QString::fromLatin1(smartAutoLockRulesKey));
    if (!stored)
        return;
    // An unreadable record is left as it is; the defaults apply.
    if (const auto rules = SmartAutoLockRules::decode(*stored))
        m_rules = *rules;
}

void SmartAutoLockManager::saveRules() {
    SettingsStore& store = SettingsStore::shared();
    store.setValue(QString::fromLatin1(smartAutoLockRulesKey), m_rules.encode());
    store.sync();
}

void SmartAutoLockManager::setupObservers() {
    SessionMonitor& session = SessionMonitor::shared();
    // The predicate reads the members when it is called, so later changes of the switch or rules
    // apply without registering again. It captures `this`, which stays valid because the single
    // instance is never destroyed.
    m_coordinator->addSleepRule([this] { return m_isEnabled && m_rules.lockOnSleep; });
    connect(&session, &SessionMonitor::sessionActiveChanged, this, &SmartAutoLockManager::handleUserSessionChange);
    connect(&session, &SessionMonitor::screenLocked, this, &SmartAutoLockManager::handleScreenLock);
    connect(&session, &SessionMonitor::screenSaverStarted, this, &SmartAutoLockManager::handleScreenSaverStart);
    // Started after the connections are made, so no signal sent during the start is missed.
    session.start();
}

void SmartAutoLockManager::setEnabled(bool enabled) {
    if (m_isEnabled != enabled) {
        m_isEnabled = enabled;
        emit isEnabledChanged();
    }
    // Written even when the value did not change, so the store ends up holding the switch
    // explicitly.
    SettingsStore& store = SettingsStore::shared();
    store.setValue(QString::fromLatin1(smartAutoLockEnabledKey), enabled);
    store.sync();
}

void SmartAutoLockManager::updateRules(const SmartAutoLockRules& rules) {
    // Compared before the assignment, which would make the two equal. Listeners hear only of real
    // changes, and they hear before the record is saved.
    const bool changed = !(m_rules == rules);
    m_rules = rules;
    if (changed)
        emit rulesChanged();
    saveRules();
}

void SmartAutoLockManager::handleUserSessionChange() {
    if (m_isEnabled && m_rules.lockOnUserSwitch)
        lockAllItems(QStringLiteral("session change"));
}

void SmartAutoLockManager::handleScreenLock() {
    if (m_isEnabled && m_rules.lockOnSystemLock)
        lockAllItems(QStringLiteral("screen lock"));
}

void SmartAutoLockManager::handleScreenSaverStart() {
    if (m_isEnabled && m_rules.lockOnScreenSaver)
        lockAllItems(QStringLiteral("screen saver"));
}

void SmartAutoLockManager::lockAllItems(const QString& reason) {
    // The reason is not shown or logged anywhere; it names the event for a reader of the code.
    Q_UNUSED(reason);
    m_coordinator->lockAllItems();
}
