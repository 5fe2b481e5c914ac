/*
 * Derives from the launch context whether the application starts in the background and whether its
 * main window should show. The command line picks the first context when the shared instance is
 * created, and updateContext() can replace it later. Both paths store the context first and then
 * recompute the two flags from it. Showing or hiding the window changes only the window flag,
 * until the next recomputation overwrites it.
 */
#include "app/LaunchContextManager.h"

#include "platform/desktop/WindowActivation.h"

#include <QCoreApplication>

namespace LaunchContexts {

// Kept by hand: a new enumerator must be added here and to both description switches.
QList<LaunchContext> allCases() {
    return {LaunchContext::userActivation, LaunchContext::loginItem, LaunchContext::systemRestart,
            LaunchContext::unknown};
}

QString description(LaunchContext context) {
    switch (context) {
    case LaunchContext::userActivation:
        return QStringLiteral("userActivation");
    case LaunchContext::loginItem:
        return QStringLiteral("loginItem");
    case LaunchContext::systemRestart:
        return QStringLiteral("systemRestart");
    case LaunchContext::unknown:
        // Leaves the switch for the final return, which also covers a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace LaunchContexts

// The arguments are read on the first call only, so the QCoreApplication must exist by then.
LaunchContextManager& LaunchContextManager::shared() {
    // A function-local static: created once, even when several threads ask at the same time.
    static LaunchContextManager instance(QCoreApplication::arguments());
    return instance;
}

LaunchContextManager::LaunchContextManager(const QStringList& arguments) {
    setCurrentContext(hasLoginItemArguments(arguments) ? LaunchContext::loginItem : LaunchContext::userActivation);
    configureLaunchBehavior();
}

bool LaunchContextManager::hasLoginItemArguments(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("-psn_")) || arguments.contains(QStringLiteral("--login-item")) ||
           arguments.contains(QStringLiteral("-loginItem"));
}

// Only userActivation opens the window; unknown and systemRestart start in the background just as
// loginItem does.
void LaunchContextManager::configureLaunchBehavior() {
    if (m_currentContext == LaunchContext::userActivation) {
        setShouldStartInBackground(false);
        setShouldShowMainWindow(true);
    } else {
        setShouldStartInBackground(true);
        setShouldShowMainWindow(false);
    }
}

void LaunchContextManager::setCurrentContext(LaunchContext context) {
    if (context == m_currentContext)
        return;
    // Stored before the signal, so a directly connected slot reads the new context, though the two
    // flags still hold their earlier values.
    m_currentContext = context;
    emit currentContextChanged();
}

void LaunchContextManager::setShouldStartInBackground(bool value) {
    if (value == m_shouldStartInBackground)
        return;
    m_shouldStartInBackground = value;
    emit shouldStartInBackgroundChanged();
}

void LaunchContextManager::setShouldShowMainWindow(bool value) {
    if (value == m_shouldShowMainWindow)
        return;
    m_shouldShowMainWindow = value;
    emit shouldShowMainWindowChanged();
}

void LaunchContextManager::showMainWindow() {
    // The activation below runs even when the flag is already true and no signal is sent.
    setShouldShowMainWindow(true);
    WindowActivation::activateApplication();
}

void LaunchContextManager::hideMainWindow() {
    setShouldShowMainWindow(false);
    WindowActivation::hideApplication();
}

void LaunchContextManager::updateContext(LaunchContext context) {
    setCurrentContext(context);
    // Runs even for an unchanged context, so it undoes an earlier showMainWindow() or
    // hideMainWindow() that differs from the context's default.
    configureLaunchBehavior();
}

QString LaunchContextManager::contextDescription() const {
    switch (m_currentContext) {
    case LaunchContext::userActivation:
        return QStringLiteral("User Activation");
    case LaunchContext::loginItem:
        return QStringLiteral("Login Item");
    case LaunchContext::systemRestart:
        return QStringLiteral("System Restart");
    case LaunchContext::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}
