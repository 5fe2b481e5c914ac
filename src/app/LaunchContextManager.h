#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// How this process was started.
enum class LaunchContext { userActivation, loginItem, systemRestart, unknown };
Q_DECLARE_METATYPE(LaunchContext)

namespace LaunchContexts {
// Every case, in declaration order.
QList<LaunchContext> allCases();
// The case name: "userActivation", "loginItem", "systemRestart", "unknown".
QString description(LaunchContext context);
} // namespace LaunchContexts

// Decides once, from the command line, whether the user opened the application (the main window shows) or it
// was started at login (it stays hidden in the tray).
class LaunchContextManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(LaunchContext currentContext READ currentContext NOTIFY currentContextChanged)
    Q_PROPERTY(bool shouldStartInBackground READ shouldStartInBackground NOTIFY shouldStartInBackgroundChanged)
    Q_PROPERTY(bool shouldShowMainWindow READ shouldShowMainWindow WRITE setShouldShowMainWindow NOTIFY
                   shouldShowMainWindowChanged)

public:
    // The process-wide instance, tested against QCoreApplication::arguments() when first asked for.
    static LaunchContextManager& shared();

    // True when one whole argument is exactly "-psn_", "--login-item" or "-loginItem" (case matters).
    static bool hasLoginItemArguments(const QStringList& arguments);

    LaunchContext currentContext() const { return m_currentContext; }
    bool shouldStartInBackground() const { return m_shouldStartInBackground; }
    bool shouldShowMainWindow() const { return m_shouldShowMainWindow; }
    void setShouldShowMainWindow(bool value);

    // shouldShowMainWindow = true, then the application comes forward.
    void showMainWindow();
    // shouldShowMainWindow = false, then every window of the application hides.
    void hideMainWindow();
    void updateContext(LaunchContext context);
    // "User Activation", "Login Item", "System Restart" or "Unknown".
    QString contextDescription() const;

signals:
    void currentContextChanged();
    void shouldStartInBackgroundChanged();
    void shouldShowMainWindowChanged();

private:
    explicit LaunchContextManager(const QStringList& arguments);
    void configureLaunchBehavior();
    void setCurrentContext(LaunchContext context);
    void setShouldStartInBackground(bool value);

    LaunchContext m_currentContext = LaunchContext::unknown;
    bool m_shouldStartInBackground = false;
    bool m_shouldShowMainWindow = true;
};
