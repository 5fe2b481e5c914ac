#pragma once

#include <QString>
#include <QWidget>

class EnhancedLaunchAtLoginErrorHandler;
class LaunchAtLoginServiceManager;
class LaunchAtLoginStatusView;
class PreferencesToggle;
class QLabel;
class QVBoxLayout;

// A complete settings row for launch at login: title, description, a switch that shows the registration as the
// system last reported it (not the position chosen) and changes it through the facade, a small status under the
// switch and, on request, the status view with its own error handler fed from the facade's errors.
class LaunchAtLoginToggle : public QWidget {
    Q_OBJECT
public:
    LaunchAtLoginToggle(LaunchAtLoginServiceManager& serviceManager, const QString& title, const QString& description,
                        bool showStatusDetails, QWidget* parent = nullptr);

    EnhancedLaunchAtLoginErrorHandler& errorHandler() const { return *m_errorHandler; }
    PreferencesToggle* toggle() const { return m_switch; }
    // Null unless the status details are shown.
    LaunchAtLoginStatusView* statusView() const { return m_statusView; }

private:
    void refresh();
    void change(bool enabled);

    LaunchAtLoginServiceManager& m_serviceManager;
    EnhancedLaunchAtLoginErrorHandler* m_errorHandler;
    PreferencesToggle* m_switch;
    QWidget* m_updating;
    QVBoxLayout* m_statusColumn;
    QWidget* m_indicator = nullptr;
    LaunchAtLoginStatusView* m_statusView = nullptr;
};
