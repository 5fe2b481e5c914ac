// The engine's start with 10,000 locked items (a placeholder file at each item's path, the list in the settings
// file): how long the GUI thread is held until the list is there, and how long until the start-up's disk work has
// settled. Each iteration is a fresh process, since the engine is created once per process. The keyring's part
// (the master-password manager's first read) is done before the clock starts. Run it with a Secret Service, e.g.:
//
//   cmake --build <build> --target engine_start_bench
//   dbus-run-session -- tests/support/with-keyring.sh <build>/bench/engine_start_bench

#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "engine/ProtectedItem.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace {

constexpr const char* kChildFlag = "--engine-start-child";

// One start, measured in the child.
struct Start {
    double settingsMs = 0; // opening the settings file that holds the list
    double listMs = 0;     // creating the engine: the list is there, the GUI thread is free again
    double settledMs = 0;  // from the same start until the disk work is settled
    int items = 0;
};

int childMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QElapsedTimer timer;
    timer.start();
    SettingsStore::shared().keychainService();
    const qint64 settings = timer.nsecsElapsed();
    MasterPasswordManager::shared(); // the keyring read starts here; not the engine's part

    timer.restart();
    auto& engine = OstrevelManager::shared();
    const qint64 list = timer.nsecsElapsed();
    const int items = int(engine.protectedItems().size());
    while (!engine.isSettled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 settled = timer.nsecsElapsed();
    std::printf("%.3f %.3f %.3f %d\n", settings / 1e6, list / 1e6, settled / 1e6, items);
    return 0;
}

QString selfPath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? QString::fromLocal8Bit(path, int(length)) : QString();
}

std::optional<Start> runChild() {
    const QByteArray command = "'" + QFile::encodeName(selfPath()) + "' " + kChildFlag;
    FILE* pipe = ::popen(command.constData(), "r");
    if (!pipe)
        return std::nullopt;
    Start start;
    const int read =
        std::fscanf(pipe, "%lf %lf %lf %d", &start.settingsMs, &start.listMs, &start.settledMs, &start.items);
    if (::pclose(pipe) != 0 || read != 4)
        return std::nullopt;
    return start;
}

// Lays out `count` locked items, `perFolder` to a folder, and stores their list; once per layout.
void seed(int count, int perFolder) {
    static std::pair<int, int> seeded;
    if (seeded == std::pair(count, perFolder))
        return;
    const QString items = PlatformPaths::homeDirectory() + QStringLiteral("/items");
    QDir(items).removeRecursively();
    const QByteArray placeholder = StorageLayout::placeholderText();
    const QString documents = PlatformPaths::ensureDocumentsDirectory();
    QList<ProtectedItem> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString folder = items + QStringLiteral("/folder-%1").arg(i / perFolder);
        if (i % perFolder == 0)
            QDir().mkpath(folder);
        ProtectedItem item;
        item.id = newItemId();
        item.originalName = QStringLiteral("document-%1.txt").arg(i);
        item.originalPath = folder + QLatin1Char('/') + item.originalName;
        item.containerPath = item.originalBackupPath = documents + QLatin1Char('/') + item.originalName + ".secured";
        item.containerVersion = OstrevelManager::currentContainerVersion;
        QFile file(item.originalPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(placeholder) != placeholder.size())
            std::abort();
        list.append(item);
    }
    SettingsStore::shared().setValue(QLatin1String(OstrevelManager::itemsKey), ItemList::encode(list));
    if (!SettingsStore::shared().sync().isEmpty())
        std::abort();
    seeded = {count, perFolder};
    runChild(); // untimed: warms the page cache, as at any start but the first after boot
}

enum class Until { list, settled };

void engineStart(benchmark::State& state, Until until) {
    const int count = int(state.range(0));
    seed(count, int(state.range(1)));
    double settings = 0;
    for (auto _ : state) {
        const auto start = runChild();
        if (!start || start->items != count) {
            state.SkipWithError("the child did not start the engine with every item");
            return;
        }
        state.SetIterationTime((until == Until::list ? start->listMs : start->settledMs) / 1000.0);
        settings += start->settingsMs;
    }
    state.counters["settings_open_ms"] = benchmark::Counter(settings, benchmark::Counter::kAvgIterations);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0)
        return childMain(argc, argv);

    // A temporary home for the parent and every child (they inherit the environment); its own keychain service.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/cobaltwren-engine-start-XXXXXX"));
    if (!root.isValid())
        return 2;
    for (const auto& [name, path] :
         {std::pair("HOME", "/home"), std::pair("XDG_CONFIG_HOME", "/home/.config"),
          std::pair("XDG_DATA_HOME", "/home/.local/share"), std::pair("XDG_CACHE_HOME", "/home/.cache"),
          std::pair("XDG_STATE_HOME", "/home/.local/state"), std::pair("XDG_RUNTIME_DIR", "/run"),
          std::pair("TMPDIR", "/tmp")}) {
        const QString folder = root.path() + QLatin1String(path);
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, QFile::encodeName(folder));
    }
    qunsetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_DATA_DIRS");
    SettingsStore::shared().setValue(QLatin1String(SettingsStore::keychainServiceKey),
                                     QStringLiteral("com.dorvanti.cobaltwren.bench-%1").arg(::getpid()));

    for (const auto& [name, until] :
         {std::pair("EngineStart/ListAvailable", Until::list), std::pair("EngineStart/Settled", Until::settled)}) {
        benchmark::RegisterBenchmark(name, engineStart, until)
            ->ArgNames({"items", "perFolder"})
            ->Args({10000, 100})
            ->Args({10000, 1})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
