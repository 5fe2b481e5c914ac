#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// Application-modal alerts: a message, an informative text and buttons in order. The answer is the pressed button's
// position: firstButton for the first, firstButton + 1 for the second, and so on. The default is a QMessageBox;
// tests install a double that answers in code.
class Alerts {
public:
    static constexpr int firstButton = 1000;

    struct Alert {
        QString messageText;
        QString informativeText;
        QStringList buttons;
    };

    virtual ~Alerts();
    // Blocks in a modal loop until a button is pressed. Esc or closing the window answers with the button named
    // "Cancel" when there is one, else with the last button.
    virtual int runModal(const Alert& alert) = 0;

    static Alerts& shared();
    static void setShared(std::shared_ptr<Alerts> alerts);
};

class QtAlerts : public Alerts {
public:
    int runModal(const Alert& alert) override;
};
