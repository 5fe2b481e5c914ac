// Protects and unlocks a 1 GiB file in /dev/shm through the engine (keychain, list saves, placeholder and all)
// and reports the time and the peak resident memory. Then compares, per item, a bulk protect of 1,000 files of
// 4 KiB with single protects of such files while the list is short. With COBALTWREN_BENCH_FOLDER_FILES=N it times
// only the unlock and lock of a folder of N small files (in COBALTWREN_BENCH_DISK if set). Needs a Secret Service:
//
//   cmake --build <build> --target items_bench
//   dbus-run-session -- tests/support/with-keyring.sh <build>/bench/items_bench

#include "BenchSupport.h"
#include "engine/OstrevelManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "services/PresenterQuestions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace BenchSupport;

namespace {

const QString password = QStringLiteral("Bench-password-1");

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

// Files of 4 KiB named <prefix>-<n>.bin in `folder`.
QStringList smallFiles(const QString& folder, const QString& prefix, int count) {
    QDir().mkpath(folder);
    QStringList paths;
    QByteArray block(4096, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        for (qsizetype b = 0; b < block.size(); ++b)
            block[b] = char((b * 131) ^ i);
        paths << folder + QStringLiteral("/%1-%2.bin").arg(prefix).arg(i);
        QFile file(paths.last());
        file.open(QIODevice::WriteOnly);
        file.write(block);
    }
    return paths;
}

void compareBulkWithSingle(OstrevelManager& engine, const QString& root) {
    constexpr int singles = 8; // the list holds fewer than ten items throughout
    constexpr int bulk = 1000;
    const QStringList one = smallFiles(root + "/home/single", "single", singles);
    const QStringList many = smallFiles(root + "/home/bulk", "bulk", bulk);

    // The keyring's own cost of one write, before and after the run: the run cannot change it.
    const auto keyringWrite = [&engine] {
        const double seconds = timed(engine.keychain().storePassword(password, QStringLiteral("bench-probe")));
        timed(engine.keychain().removeCredentials(QStringLiteral("bench-probe")));
        return seconds;
    };
    const double keyringBefore = keyringWrite();

    double singleSeconds = 0;
    for (const QString& path : one)
        singleSeconds += timed(engine.protectItem(path, password, false));
    const double perSingle = singleSeconds / singles;

    // The time of each item, from its report to the next, to show whether it grows with the list.
    std::vector<double> itemSeconds;
    QElapsedTimer sinceReport;
    const auto progress = [&](const QString&, double) {
        if (sinceReport.isValid())
            itemSeconds.push_back(sinceReport.nsecsElapsed() / 1e9);
        sinceReport.start();
    };
    const double bulkSeconds = timed(engine.bulkProtectItems(many, password, false, progress));
    const auto meanOf = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to && i < itemSeconds.size(); ++i)
            sum += itemSeconds[i];
        return sum / double(qMax<size_t>(1, qMin(to, itemSeconds.size()) - qMin(from, itemSeconds.size())));
    };
    const double perBulk = bulkSeconds / bulk;
    const qsizetype listed = engine.protectedItems().size();
    std::printf("protect 4 KiB, single (list < 10 items): %.2f ms per item\n", perSingle * 1e3);
    std::printf("protect 4 KiB, bulk of %d: %.2f ms per item (%.1f s in all, %lld items listed)\n", bulk, perBulk * 1e3,
                bulkSeconds, static_cast<long long>(listed));
    const double keyringAfter = keyringWrite();
    const QStringList last = smallFiles(root + "/home/last", "last", 1);
    const double lastSingle = timed(engine.protectItem(last.first(), password, false));
    std::printf("  first 100 items: %.2f ms per item, last 100: %.2f ms per item\n", meanOf(0, 100) * 1e3,
                meanOf(itemSeconds.size() - 100, itemSeconds.size()) * 1e3);
    std::printf("one keyring write: %.2f ms with the list short, %.2f ms after the run\n", keyringBefore * 1e3,
                keyringAfter * 1e3);
    std::printf("protect 4 KiB, single after the run (%lld items listed): %.2f ms\n", static_cast<long long>(listed),
                lastSingle * 1e3);
    std::printf("bulk rate / single rate: %.2f (target >= 0.80)\n", perSingle / perBulk);
}

// A folder of `count` small files (1-4 KiB, a hundred to a subfolder): its protect, then `rounds` of unlock and
// lock, each reported with its median. The lock's last step compares what the placeholder took the place of with what
// was sealed, which walks the tree once more.
void lockAndUnlockFolder(OstrevelManager& engine, const QString& home, int count, int rounds) {
    const QString folder = home + QStringLiteral("/tree");
    QByteArray block(4096, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const QString sub = folder + QStringLiteral("/d%1").arg(i / 100);
        if (i % 100 == 0)
            QDir().mkpath(sub);
        for (qsizetype b = 0; b < block.size(); ++b)
            block[b] = char((b * 131) ^ i);
        QFile file(sub + QStringLiteral("/f%1.bin").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(block.constData(), 1024 + (i % 4) * 1024);
    }
    ::sync();
    const double protectSeconds = timed(engine.protectItem(folder, password, false));
    std::vector<double> unlocks, locks;
    for (int round = 0; round < rounds; ++round) {
        ::sync();
        unlocks.push_back(timed(engine.unlockItem(engine.protectedItems().last())));
        ::sync();
        locks.push_back(timed(engine.lockItem(engine.protectedItems().last())));
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf(
        "folder of %d files: protect %.2f s; unlock median %.2f s (%.2f-%.2f), lock median %.2f s (%.2f-%.2f)\n", count,
        protectSeconds, median(unlocks), *std::min_element(unlocks.begin(), unlocks.end()),
        *std::max_element(unlocks.begin(), unlocks.end()), median(locks), *std::min_element(locks.begin(), locks.end()),
        *std::max_element(locks.begin(), locks.end()));
}

} // namespace

int main(int argc, char** argv) {
    // The folder run may take a disk folder instead of /dev/shm (COBALTWREN_BENCH_DISK).
    const QString base = qEnvironmentVariableIntValue("COBALTWREN_BENCH_FOLDER_FILES") > 0
                             ? qEnvironmentVariable("COBALTWREN_BENCH_DISK", QStringLiteral("/dev/shm"))
                             : QStringLiteral("/dev/shm");
    const QString root = base + QStringLiteral("/cobaltwren-items-bench-%1").arg(::getpid());
    const qint64 size = 1024 * MiB;
    const bool roomForLargeItem = freeBytes(QStringLiteral("/dev/shm")) >= 3 * size;
    QDir().mkpath(root + "/home/Documents");
    qputenv("HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/home/.local/share"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PresenterQuestions::install();

    auto& engine = OstrevelManager::shared();
    // COBALTWREN_BENCH_FOLDER_FILES=100000 [COBALTWREN_BENCH_ROUNDS=5]: only the folder's lock and unlock.
    if (const int files = qEnvironmentVariableIntValue("COBALTWREN_BENCH_FOLDER_FILES"); files > 0) {
        const int rounds = qMax(1, qEnvironmentVariableIsSet("COBALTWREN_BENCH_ROUNDS")
                                       ? qEnvironmentVariableIntValue("COBALTWREN_BENCH_ROUNDS")
                                       : 5);
        lockAndUnlockFolder(engine, root + QStringLiteral("/home"), files, rounds);
        QDir(root).removeRecursively();
        return 0;
    }
    if (!roomForLargeItem) {
        std::printf("not enough room in /dev/shm for a 1 GiB item, skipped\n");
        compareBulkWithSingle(engine, root);
        QDir(root).removeRecursively();
        return 0;
    }

    const QString path = root + "/home/big.bin";
    writeVariedFile(path, size);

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
    compareBulkWithSingle(engine, root);
    QDir(root).removeRecursively();
    return 0;
}
