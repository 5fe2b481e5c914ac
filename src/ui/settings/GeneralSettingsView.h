#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class PreferencesToggle;
class QLabel;
class QSpinBox;

// The General tab: launch at login, auto-lock with its minutes and lock on sleep, smart auto-lock with three of its
// rules, then the support and update blocks (placed in supportSlot()). It keeps no state: every control shows a
// manager's state or a stored setting, redraws when either changes (whoever wrote it) and applies a change at once.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsView(std::function<void(const QString&)> reportError, QWidget* parent = nullptr);

    // The container (with a vertical layout) for the blocks after smart auto-lock: two dividers, Contact Support
    // and App Updates.
    QWidget* supportSlot() const { return m_supportSlot; }
    // "Lock after <m> minute(s) of inactivity".
    static QString minutesText(qint64 minutes);

    void refresh();

private:
    void launchAtLoginChanged(bool enabled);
    void minutesStepped(int minutes);
    void lockOnSleepChanged(bool enabled);
    QWidget* smartAutoLockRule(const QString& title, const QString& objectName, std::function<bool()> value,
                               std::function<void(bool)> set);

    std::function<void(const QString&)> m_reportError;
    PreferencesToggle* m_launchToggle;
    PreferencesToggle* m_autoLockToggle;
    QWidget* m_minutesRow;
    QLabel* m_minutesLabel;
    QSpinBox* m_minutesStepper;
    PreferencesToggle* m_lockOnSleepToggle;
    PreferencesToggle* m_smartToggle;
    QWidget* m_rules;
    QList<std::function<void()>> m_ruleRefreshers;
    QWidget* m_supportSlot;
    bool m_refreshing = false;
};
