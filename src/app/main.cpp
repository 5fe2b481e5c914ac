#include "engine/OstrevelManager.h"

#include <QApplication>
#include <QListWidget>
#include <QMainWindow>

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
    return QApplication::exec();
}
