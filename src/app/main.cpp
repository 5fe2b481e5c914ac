#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"

#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cobaltwren"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cobaltwren"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltwren"));
    window.resize(1200, 900);
    auto* list = new QListWidget(&window);
    list->setObjectName(QStringLiteral("itemList"));
    window.setCentralWidget(list);

    auto& engine = OstrevelManager::shared();
    const auto refresh = [list, &engine] {
        list->clear();
        for (const auto& item : engine.protectedItems())
            list->addItem(item.originalName);
    };
    QObject::connect(&engine, &OstrevelManager::protectedItemsChanged, list, refresh);
    refresh();

    window.show();

    // Passwords live only in the keyring: say so once when none answers.
    auto& masterPassword = MasterPasswordManager::shared();
    const auto tellWhenNoKeyring = [&window, &masterPassword] {
        if (masterPassword.keychainUnavailable())
            QMessageBox::warning(&window, QStringLiteral("Cobaltwren"),
                                 QStringLiteral("Cobaltwren keeps its passwords in your keyring, but no keyring "
                                                "service answered. Install or start gnome-keyring or KWallet, "
                                                "then start Cobaltwren again."));
    };
    if (masterPassword.isReady())
        tellWhenNoKeyring();
    else
        QObject::connect(&masterPassword, &MasterPasswordManager::ready, &window, tellWhenNoKeyring,
                         Qt::SingleShotConnection);
    return QApplication::exec();
}
