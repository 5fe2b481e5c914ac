// Protects a few sample files in $HOME through the real engine (one of them unlocked again), then starts the
// application shell and opens the tray popover, for checking it by eye. Run it inside a keyring session and with
// a throw-away HOME. `app_popover_gallery [--seed-only] [--error] [--many]`: --seed-only stops after the samples
// exist (the real program then lists them); --error also makes one unlock fail so that the error window shows;
// --many protects a dozen more files, so that the list scrolls.
#include "app/AppDelegate.h"
#include "app/OstrevelApp.h"
#include "engine/OstrevelManager.h"
#include "presenters/PasswordInputDialogManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace {

const QString kPassword = QStringLiteral("Sample-pass-1");

void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
}

QCoro::Task<> seed(bool many) {
    auto& engine = OstrevelManager::shared();
    const QString home = QDir::homePath() + QStringLiteral("/Samples");
    write(home + "/Tax Return 2024.pdf", "tax");
    write(home + "/Contracts/lease.txt", "lease");
    write(home + "/passport-scan-with-a-rather-long-file-name.png", "scan");
    write(home + "/Diary.md", "diary");
    for (const QString& name :
         {QStringLiteral("Tax Return 2024.pdf"), QStringLiteral("Contracts"),
          QStringLiteral("passport-scan-with-a-rather-long-file-name.png"), QStringLiteral("Diary.md")}) {
        const QString path = home + QLatin1Char('/') + name;
        co_await engine.protectItem(path, kPassword, false);
    }
    for (int i = 1; many && i <= 12; ++i) {
        const QString path = home + QStringLiteral("/More/Note %1.txt").arg(i);
        write(path, "note");
        co_await engine.protectItem(path, kPassword, false);
    }
    // Answer the password sheet of the unlock below.
    QObject::connect(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged, [] {
        if (PasswordInputDialogManager::shared().isPresented())
            QTimer::singleShot(0, [] { PasswordInputDialogManager::shared().confirm(kPassword); });
    });
    co_await engine.unlockItem(engine.protectedItems().at(1));
}

QCoro::Task<> run(bool seedOnly, bool error, bool many, OstrevelApp* app) {
    try {
        co_await seed(many);
    } catch (...) {
        QCoreApplication::exit(2);
        co_return;
    }
    if (seedOnly) {
        QCoreApplication::exit(0);
        co_return;
    }
    app->launch();
    app->appDelegate().toggleMenu();
    if (error) {
        // The keyring no longer holds this item's password: the unlock fails with the engine's message.
        QObject::disconnect(&PasswordInputDialogManager::shared(), nullptr, nullptr, nullptr);
        QObject::connect(&PasswordInputDialogManager::shared(), &PasswordInputDialogManager::isPresentedChanged, [] {
            if (PasswordInputDialogManager::shared().isPresented())
                QTimer::singleShot(0, [] { PasswordInputDialogManager::shared().confirm(QStringLiteral("wrong")); });
        });
        const QString id = OstrevelManager::shared().protectedItems()[0].id;
        co_await OstrevelManager::shared().keychain().removeCredentials(id);
        app->appDelegate().menuBarView()->toggleLock(id);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    OstrevelApp app;
    QTimer::singleShot(0, [&] {
        run(arguments.contains(QStringLiteral("--seed-only")), arguments.contains(QStringLiteral("--error")),
            arguments.contains(QStringLiteral("--many")), &app);
    });
    return QApplication::exec();
}
