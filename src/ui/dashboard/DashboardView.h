#pragma once

#include <QWidget>

class QListWidget;

// The main window's content. A plain list of the protected items for now; the full dashboard replaces it.
// It takes the engine when it first comes on screen, not when it is built.
class DashboardView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showingSettings READ showingSettings NOTIFY showingSettingsChanged)

public:
    explicit DashboardView(QWidget* parent = nullptr);

    bool showingSettings() const { return m_showingSettings; }
    // The receiver of "ShowPreferences": asks for the settings sheet.
    void showPreferences();

signals:
    void showingSettingsChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QListWidget* m_list;
    bool m_engineTaken = false;
    bool m_showingSettings = false;
};
