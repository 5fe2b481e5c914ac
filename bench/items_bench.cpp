// Protects and unlocks a 1 GiB file in /dev/shm through the engine (keychain, list saves, placeholder and all)
// and reports the time and the peak resident memory. Needs a Secret Service, e.g.:
//
//   cmake --build <build> --target items_bench
//   dbus-run-session -- tests/support/with-keyring.sh <build>/bench/items_bench

#include "engine/OstrevelManager.h"
#include "presenters/PasswordInputDialogManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1 << 20;
const QString password = QStringLiteral("Bench-password-1");

double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs one engine operation to its end on the event loop; answers the password sheet.
double timed(QCoro::Task<> task) {
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<> task, bool& done, QEventLoop& loop) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "failed: %s\n", error.what());
        }
        done = true;
        loop.quit();
    }(std::move(task), done, loop);
    auto& sheet = PasswordInputDialogManager::shared();
    QObject::connect(&sheet, &PasswordInputDialogManager::isPresentedChanged, &loop, [&sheet] {
        if (sheet.isPresented())
            sheet.confirm(password);
    });
    if (sheet.isPresented())
        sheet.confirm(password); // asked before the connection above existed
    if (!done)
        loop.exec();
    return timer.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    const QString root = QStringLiteral("/dev/shm/cobaltwren-items-bench-%1").arg(::getpid());
    struct statvfs st {};
    const qint64 size = 1024 * MiB;
    if (::statvfs("/dev/shm", &st) != 0 || qint64(st.f_bavail) * qint64(st.f_frsize) < 3 * size) {
        std::printf("not enough room in /dev/shm for a 1 GiB item, skipped\n");
        return 0;
    }
    QDir().mkpath(root + "/home/Documents");
    qputenv("HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/home/.local/share"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QString path = root + "/home/big.bin";
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(MiB, Qt::Uninitialized);
        for (qint64 i = 0; i < block.size(); ++i)
            block[i] = char((i * 131) ^ (i >> 7));
        for (qint64 written = 0; written < size; written += MiB)
            file.write(block);
    }

    auto& engine = OstrevelManager::shared();
    resetPeakResident();
    const double protectSeconds = timed(engine.protectItem(path, password, false));
    const double protectPeak = peakResidentMiB();
    resetPeakResident();
    const double unlockSeconds = timed(engine.unlockItem(engine.protectedItems().first()));
    const double unlockPeak = peakResidentMiB();
    std::printf("protect 1 GiB: %.2f s (%.0f MB/s), peak resident %.1f MiB\n", protectSeconds,
                size / protectSeconds / 1e6, protectPeak);
    std::printf("unlock  1 GiB: %.2f s (%.0f MB/s), peak resident %.1f MiB\n", unlockSeconds,
                size / unlockSeconds / 1e6, unlockPeak);
    timed(engine.removeProtection(engine.protectedItems().first()));
    QDir(root).removeRecursively();
    return 0;
}
