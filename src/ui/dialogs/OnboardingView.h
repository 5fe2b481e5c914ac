#pragma once

#include "ui/dialogs/SheetDialog.h"

class OnboardingManager;
class QLabel;
class QPushButton;

// One numbered step of the welcome sheet: a round badge with the number, the title and a description that wraps.
class OnboardingStep : public QWidget {
    Q_OBJECT
public:
    OnboardingStep(const QString& number, const QString& title, const QString& description, QWidget* parent = nullptr);

    QString number() const;
    QString title() const;
    QString description() const;
    QLabel* descriptionLabel() const { return m_description; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_number;
    QLabel* m_title;
    QLabel* m_description;
};

// The welcome sheet of the first run, 580 x 480 over the main window: the logo, a title, three steps and "Get
// Started", which stores that the user has seen it. Esc and the window's close button store it too; only a close the
// user did not make (the window underneath closing, a quit) stores nothing.
class OnboardingView : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 580;
    static constexpr int sheetHeight = 480;

    explicit OnboardingView(OnboardingManager& manager, QWidget* parent = nullptr);

    // Opens the sheet over the frontmost window.
    static OnboardingView* present(OnboardingManager& manager);
    // Shows the sheet while the manager says it is due, once `host` is on screen; closes it when it falls.
    static void bindToManager(OnboardingManager& manager);
    // The third step's description and the closing note: where Cobaltwren is found later, the tray icon when the
    // desktop has a tray, else the window and the applications menu.
    static QString accessText(bool trayHost);
    static QString settingsNoteText(bool trayHost);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    OnboardingManager& m_manager;
    // The close under way is the user's own (Esc, the window's close button).
    bool m_closedByUser = false;
};
