#pragma once

#include "platform/base/AppError.h"
#include "platform/launch/SingleInstance.h"
#include "presenters/PasswordInputDialogManager.h"
#include "services/PresenterQuestions.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// What the engine's benches share: their home, ending the program on a failure, and running one operation to its end.
namespace EngineRun {

// Puts the engine's home (its Documents, settings and data) at `root`/home, headless, with the open-file limit the app
// raises at its start. Called before the application object is made.
inline void prepareHome(const QString& root) {
    QDir().mkpath(root + "/home/Documents");
    qputenv("HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/home/.local/share"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SingleInstance::raiseOpenFileLimit();
    // The password sheet the benches answer is the one the app shows.
    PresenterQuestions::install();
}

[[noreturn]] inline void fail(const QString& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(what));
    std::exit(1);
}

// Runs one engine operation to its end on the event loop; answers the password sheet with `password`. A failure
// ends the bench.
inline void await(QCoro::Task<> task, const QString& password) {
    QEventLoop loop;
    bool done = false;
    QString failure;
    [](QCoro::Task<> task, bool& done, QString& failure, QEventLoop& loop) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            if (const auto* appError = dynamic_cast<const AppError*>(&error))
                failure = appError->message();
        }
        done = true;
        loop.quit();
    }(std::move(task), done, failure, loop);
    auto& sheet = PasswordInputDialogManager::shared();
    QObject::connect(&sheet, &PasswordInputDialogManager::isPresentedChanged, &loop, [&sheet, password] {
        if (sheet.isPresented())
            sheet.confirm(password);
    });
    if (sheet.isPresented())
        sheet.confirm(password);
    if (!done)
        loop.exec();
    if (!failure.isEmpty())
        fail(failure);
}

} // namespace EngineRun
