// Shreds a large file (three passes, each forced to the device) in the folder named by COBALTWREN_BENCH_DISK and
// compares it, in the same iteration, with one plain overwrite of the same size (1 MiB writes, one fsync) and with
// GNU `shred -n 3` when it is installed. Each file is written afresh and fsynced outside the timed region.
//
// Counters: shred_MBps is 3 x size over our shred's time, raw_MBps the plain overwrite's rate, ratio the first over
// the second (target >= 0.9); passes_s and passes_ratio the same for the three passes alone, without the removal; gnu_s
// and ours_s are the two shreds' times and ahead_of_gnu is 1 when ours finished first. The size is
// COBALTWREN_BENCH_SHRED_MIB (1024 unless set). A folder on tmpfs is refused.
//
//   cmake --build <build> --target shred_bench
//   COBALTWREN_BENCH_DISK=/var/tmp/shredbench <build>/bench/shred_bench

#include "shredder/OstrevelShredder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1 << 20;
const QString gnuShred = QStringLiteral("/usr/bin/shred");

qint64 shredSize() {
    bool ok = false;
    const qint64 mib = qEnvironmentVariableIntValue("COBALTWREN_BENCH_SHRED_MIB", &ok);
    return (ok && mib > 0 ? mib : 1024) * MiB;
}

QString benchFolder() {
    const QString disk = qEnvironmentVariable("COBALTWREN_BENCH_DISK");
    if (disk.isEmpty())
        return {};
    return disk + QStringLiteral("/cobaltwren-shred-bench-%1").arg(::getpid());
}

qint64 freeBytes(const QString& path) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool isTmpfs(const QString& path) {
    struct statfs st {};
    return ::statfs(QFile::encodeName(path).constData(), &st) == 0 && st.f_type == TMPFS_MAGIC;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes `size` bytes of varied content to `path` (1 MiB at a time) and forces them to the device. With
// `truncate` false the file's blocks are overwritten in place. Returns false on any failure.
bool writeAndSync(const QString& path, qint64 size, bool truncate, unsigned seed) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return false;
    QByteArray block(MiB, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(((quint64(i) + seed) * 2654435761u) >> 13);
    bool ok = true;
    for (qint64 done = 0; ok && done < size;) {
        const qint64 want = qMin<qint64>(block.size(), size - done);
        const ssize_t n = ::write(fd, block.constData(), size_t(want));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Runs our shred of `path` to its end on the event loop; returns its time in seconds, or a negative value when it
// failed. `writing` gets the time until the last pass had been forced to the device (before the rename and removal).
double timedShred(const QString& path, double& writing) {
    QEventLoop loop;
    bool done = false;
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    writing = -1;
    OstrevelShredder::passHook = [&writing, start](int pass, const QString&) {
        if (pass == OstrevelShredder::passes)
            writing = secondsSince(start);
    };
    [](QString path, bool& done, bool& failed, QEventLoop& loop) -> QCoro::Task<> {
        try {
            co_await OstrevelShredder::shared().shredItemWithoutAuth(path, [](const QString&, double) {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "shred failed: %s\n", error.what());
            failed = true;
        }
        done = true;
        loop.quit();
    }(path, done, failed, loop);
    if (!done)
        loop.exec();
    const double seconds = secondsSince(start);
    OstrevelShredder::passHook = nullptr;
    return failed ? -1 : seconds;
}

void ShredVsRawVsGnu(benchmark::State& state) {
    const QString folder = benchFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("COBALTWREN_BENCH_DISK is not set");
        return;
    }
    QDir().mkpath(folder);
    if (isTmpfs(folder)) {
        state.SkipWithError("COBALTWREN_BENCH_DISK is on tmpfs: a real disk is needed");
        return;
    }
    const qint64 size = shredSize();
    if (freeBytes(folder) < size + 256 * MiB) {
        state.SkipWithError("not enough room in COBALTWREN_BENCH_DISK");
        return;
    }
    const bool haveGnu = QFileInfo(gnuShred).isExecutable();
    const QString path = folder + QStringLiteral("/victim.bin");

    double ours = 0;
    double oursWriting = 0;
    double raw = 0;
    double gnu = -1;
    for (auto _ : state) {
        // Our shred, the time this benchmark reports.
        if (!writeAndSync(path, size, true, 1)) {
            state.SkipWithError("could not write the file to shred");
            break;
        }
        ours = timedShred(path, oursWriting);
        if (ours < 0 || QFileInfo::exists(path)) {
            state.SkipWithError("the shred failed or left the file behind");
            break;
        }
        state.SetIterationTime(ours);

        // One plain overwrite in place of a fresh file of the same size, with one fsync.
        if (!writeAndSync(path, size, true, 2)) {
            state.SkipWithError("could not write the file to overwrite");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        if (!writeAndSync(path, size, false, 3)) {
            state.SkipWithError("the plain overwrite failed");
            break;
        }
        raw = secondsSince(start);
        QFile::remove(path);

        // GNU shred, three passes, the file left in place.
        if (haveGnu) {
            if (!writeAndSync(path, size, true, 4)) {
                state.SkipWithError("could not write the file for GNU shred");
                break;
            }
            QProcess process;
            start = std::chrono::steady_clock::now();
            process.start(gnuShred, {QStringLiteral("-n"), QStringLiteral("3"), path});
            const bool finished = process.waitForFinished(-1);
            gnu = secondsSince(start);
            if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                std::fprintf(stderr, "GNU shred failed: %s\n", process.readAllStandardError().constData());
                gnu = -1;
            }
            QFile::remove(path);
        }
    }
    QDir(folder).removeRecursively();
    if (ours <= 0 || raw <= 0)
        return;

    const double shredRate = 3.0 * double(size) / ours / 1e6;
    const double rawRate = double(size) / raw / 1e6;
    state.SetBytesProcessed(state.iterations() * 3 * size);
    state.counters["size_MiB"] = double(size / MiB);
    state.counters["ours_s"] = ours;
    state.counters["shred_MBps"] = shredRate;
    state.counters["raw_s"] = raw;
    state.counters["raw_MBps"] = rawRate;
    state.counters["ratio"] = shredRate / rawRate;
    std::printf("our shred: %.2f s, %.0f MB/s written; plain write: %.2f s, %.0f MB/s; ratio %.2f (target >= 0.9)\n",
                ours, shredRate, raw, rawRate, shredRate / rawRate);
    if (oursWriting > 0) {
        const double writeRate = 3.0 * double(size) / oursWriting / 1e6;
        state.counters["passes_s"] = oursWriting;
        state.counters["passes_ratio"] = writeRate / rawRate;
        std::printf("our three passes alone: %.2f s, %.0f MB/s; ratio %.2f (the rest is the rename and removal)\n",
                    oursWriting, writeRate, writeRate / rawRate);
    }
    if (gnu > 0) {
        state.counters["gnu_s"] = gnu;
        state.counters["ahead_of_gnu"] = ours < gnu ? 1 : 0;
        std::printf("GNU shred -n 3: %.2f s; ours %s\n", gnu, ours < gnu ? "finished ahead" : "did not finish ahead");
    } else {
        std::printf("GNU shred: %s\n", haveGnu ? "failed" : "not installed, skipped");
    }
}

BENCHMARK(ShredVsRawVsGnu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const QString folder = benchFolder(); !folder.isEmpty())
        QDir(folder).removeRecursively();
    return 0;
}
