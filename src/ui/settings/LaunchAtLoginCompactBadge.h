#pragma once

#include "ui/settings/LaunchAtLoginStatusView.h"

#include <QWidget>

class LaunchAtLoginServiceManager;
class QLabel;

// A small capsule with the registration's status in one word, from the facade alone.
class LaunchAtLoginCompactBadge : public QWidget {
    Q_OBJECT
public:
    explicit LaunchAtLoginCompactBadge(LaunchAtLoginServiceManager& serviceManager, QWidget* parent = nullptr);

    // The badge's rules, tested from the top: the facade's error, then synchronizing (which decides only the text),
    // then the synchronization status.
    static LaunchAtLoginStatusLook badgeLook(bool hasError, bool isSyncing, SyncStatus syncStatus, bool isEnabled);
    LaunchAtLoginStatusLook currentLook() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    LaunchAtLoginServiceManager& m_serviceManager;
    QLabel* m_icon;
    LaunchAtLoginSpinner* m_spinner;
    QLabel* m_text;
};
