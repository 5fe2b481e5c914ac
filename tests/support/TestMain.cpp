#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"

#include "platform/launch/LinkHandOver.h"
#include "platform/store/SettingsStore.h"
#include "services/PresenterQuestions.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {
QString g_root;
}

namespace TestEnvironment {

QString root() {
    return g_root;
}

QString home() {
    return g_root + QStringLiteral("/home");
}

QString scratch(const QString& name) {
    const QString path = home() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace TestEnvironment

int main(int argc, char** argv) {
    // The file-manager entries' helper runs the program that wrote it, here this test program: it hands the request
    // over as the application's own program does, to the instance that runs in the test's root. It starts the child
    // body named in the environment as the instance when none runs, and none when no body is named.
    if (const auto request = LinkHandOver::requestOf(argc, argv)) {
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        // Names the child body to start as the instance when none runs.
        const QString body = qEnvironmentVariable("COBALTWREN_STARTED_INSTANCE");
        if (!body.isEmpty())
            qputenv(ChildProcess::bodyVariable, body.toUtf8());
        const QString program = body.isEmpty() ? QString() : QCoreApplication::applicationFilePath();
        return LinkHandOver::handOverRequest(*request, program, ChildProcess::arguments(body)) ? 0 : 3;
    }
    // Point everything at a private root before Qt or any manager reads the environment. A child process of a
    // test (a restart of the engine) takes over its parent's root instead: same home, settings file and
    // keychain service.
    const QString inherited = qEnvironmentVariable(TestEnvironment::rootVariable);
    std::optional<QTemporaryDir> dir;
    if (inherited.isEmpty()) {
        dir.emplace(QDir::tempPath() + QStringLiteral("/cobaltwren-test-XXXXXX"));
        if (!dir->isValid())
            return 2;
        g_root = QDir(dir->path()).canonicalPath();
    } else {
        g_root = inherited;
    }
    const auto setDir = [](const char* name, const QString& path) {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, QFile::encodeName(path));
    };
    setDir("HOME", g_root + QStringLiteral("/home"));
    setDir("XDG_CONFIG_HOME", g_root + QStringLiteral("/home/.config"));
    setDir("XDG_DATA_HOME", g_root + QStringLiteral("/home/.local/share"));
    setDir("XDG_CACHE_HOME", g_root + QStringLiteral("/home/.cache"));
    setDir("XDG_STATE_HOME", g_root + QStringLiteral("/home/.local/state"));
    setDir("XDG_RUNTIME_DIR", g_root + QStringLiteral("/run"));
    setDir("TMPDIR", g_root + QStringLiteral("/tmp"));
    qunsetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_DATA_DIRS");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    testing::InitGoogleTest(&argc, argv);
    if (!ChildProcess::registerRequestedBody())
        return 2;
    QApplication app(argc, argv);
    // The engine asks through the app's sheets, as in the app: tests answer them through their presenters.
    PresenterQuestions::install();

    // A child keeps the keychain service its parent stored in the shared settings file.
    if (!inherited.isEmpty())
        return RUN_ALL_TESTS();
    // Each test process keeps its secrets apart from every other one in the shared keyring.
    SettingsStore::shared().setValue(QLatin1String(SettingsStore::keychainServiceKey),
                                     QStringLiteral("com.dorvanti.cobaltwren.test-") +
                                         QUuid::createUuid().toString(QUuid::Id128));
    // The welcome sheet of a first run would cover every window test: seen, unless a test removes the key first.
    SettingsStore::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    SettingsStore::shared().sync();

    return RUN_ALL_TESTS();
}
