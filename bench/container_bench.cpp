// Seals and opens items of several sizes in /dev/shm (so the disk does not set the pace) and reports throughput
// and the peak resident memory of each run. Sizes without room in /dev/shm are skipped.
//
// SealVsCopy and OpenVsCopy time sealing and opening 1 GiB of random bytes against a plain copy of the same bytes
// (read, write, fsync) in the same iterations, so that a busy machine slows both alike: in /dev/shm, and in the
// folder named by COBALTWREN_BENCH_DISK (skipped when unset). vs_copy is the rate over the copy's rate.
//
//   cmake --build <build> --target container_bench && COBALTWREN_BENCH_DISK=/var/tmp <build>/bench/container_bench

#include "BenchSupport.h"
#include "engine/Container.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace BenchSupport;

namespace {

const QString password = QStringLiteral("correct horse battery staple");
constexpr int smallFiles = 10000;
constexpr qint64 smallFileSize = 4096;

QString benchRoot() {
    static const QString root = QStringLiteral("/dev/shm/cobaltwren-bench-%1").arg(::getpid());
    return root;
}

QString sourceFile(qint64 size) {
    const QString path = benchRoot() + QStringLiteral("/file-%1").arg(size);
    if (QFile(path).size() != size)
        writeVariedFile(path, size);
    return path;
}

QString sourceFolder() {
    const QString path = benchRoot() + QStringLiteral("/Folder");
    if (!QDir(path).exists()) {
        for (int i = 0; i < smallFiles; ++i) {
            const QString sub = path + QStringLiteral("/d%1").arg(i / 500);
            QDir().mkpath(sub);
            writeVariedFile(sub + QStringLiteral("/f%1.txt").arg(i), smallFileSize);
        }
    }
    return path;
}

// The process's peak resident set since it started, as getrusage tells it (never reset).
double maxResidentMiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kB
}

void SealFile(benchmark::State& state) {
    const qint64 size = state.range(0) * MiB;
    if (!roomFor(state, 3 * size))
        return;
    const QString source = sourceFile(size);
    const QString container = benchRoot() + QStringLiteral("/sealed.secured");
    resetPeakResident();
    for (auto _ : state) {
        // Freeing the previous container's pages is not part of sealing.
        state.PauseTiming();
        QFile::remove(container);
        state.ResumeTiming();
        Container::createEncryptedContainer(source, container, password);
    }
    report(state, size);
    QFile::remove(container);
}

void OpenFile(benchmark::State& state) {
    const qint64 size = state.range(0) * MiB;
    if (!roomFor(state, 3 * size))
        return;
    const QString container = benchRoot() + QStringLiteral("/open-%1.secured").arg(size);
    Container::createEncryptedContainer(sourceFile(size), container, password);
    resetPeakResident();
    for (auto _ : state) {
        auto staged = std::make_unique<Container::StagedPlaintext>(
            Container::decryptContainerToStaging(container, password, benchRoot(), Container::Content::file));
        benchmark::DoNotOptimize(staged->path());
        // Removing the staged plaintext is not part of opening.
        state.PauseTiming();
        staged.reset();
        state.ResumeTiming();
    }
    report(state, size);
    QFile::remove(container);
}

void SealFolder(benchmark::State& state) {
    if (!roomFor(state, 3 * smallFiles * (smallFileSize + 1024)))
        return;
    const QString folder = sourceFolder();
    const QString container = benchRoot() + QStringLiteral("/Folder.secured");
    resetPeakResident();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(container);
        state.ResumeTiming();
        Container::createEncryptedContainer(folder, container, password);
    }
    report(state, QFile(container).size() - Container::overhead);
    QFile::remove(container);
}

// ---------------------------------------------------------------------------------------------------------------
// Against a plain copy

constexpr qint64 comparedSize = 1024 * MiB;
// The plain copy's buffer, as in `dd bs=1M conv=fsync`.
constexpr qint64 copyBuffer = MiB;

enum class Where { shm, disk };

// The folder the comparison works in, or empty when it is to be skipped.
QString folderFor(Where where) {
    if (where == Where::shm)
        return benchRoot();
    const QString disk = qEnvironmentVariable("COBALTWREN_BENCH_DISK");
    if (disk.isEmpty())
        return {};
    const QString folder = disk + QStringLiteral("/cobaltwren-bench-%1").arg(::getpid());
    QDir().mkpath(folder);
    return folder;
}

[[noreturn]] void fail(const char* what, const QString& path) {
    std::fprintf(stderr, "%s %s: %s\n", what, qPrintable(path), std::strerror(errno));
    std::exit(1);
}

// Copies `from` to `to` with read and write, then fsyncs `to`.
void plainCopy(const QString& from, const QString& to) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0)
        fail("cannot open", to);
    const std::unique_ptr<char[]> buffer(new char[copyBuffer]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), copyBuffer);
        if (n < 0)
            fail("cannot read", from);
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.get() + done, size_t(n - done));
            if (w < 0)
                fail("cannot write", to);
            done += w;
        }
    }
    if (::fsync(out) != 0)
        fail("cannot sync", to);
    ::close(in);
    ::close(out);
}

// Random bytes (xorshift), flushed, so that no writeback of the source runs during the measurements.
QString randomSource(const QString& folder) {
    const QString path = folder + QStringLiteral("/random-source");
    if (QFile(path).size() == comparedSize)
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot create", path);
    std::vector<quint64> block(MiB / sizeof(quint64));
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 done = 0; done < comparedSize; done += MiB) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        file.write(reinterpret_cast<const char*>(block.data()), MiB);
    }
    file.flush();
    ::fsync(file.handle());
    return path;
}

struct Timed {
    double operation = 0;
    double copy = 0;
};

// Runs `operation` and the plain copy of `copySource` once per iteration, in alternating order, and reports the
// operation's rate, the copy's rate, their ratio and the peak memory. `reset` (untimed) removes what both wrote.
void compare(benchmark::State& state, Where where, const QString& copySource, const std::function<void()>& operation,
             const std::function<void()>& reset, const QString& copyTarget) {
    Timed total;
    resetPeakResident();
    bool copyFirst = false;
    for (auto _ : state) {
        const auto timeOf = [](const std::function<void()>& work) {
            QElapsedTimer timer;
            timer.start();
            work();
            return double(timer.nsecsElapsed()) / 1e9;
        };
        const auto copy = [&] { total.copy += timeOf([&] { plainCopy(copySource, copyTarget); }); };
        if (copyFirst)
            copy();
        const double seconds = timeOf(operation);
        if (!copyFirst)
            copy();
        copyFirst = !copyFirst;
        state.SetIterationTime(seconds);
        total.operation += seconds;
        reset();
        QFile::remove(copyTarget);
    }
    const double megabytes = double(comparedSize) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(state.iterations() * comparedSize);
    state.counters["MB/s"] = megabytes / total.operation;
    state.counters["copy_MB/s"] = megabytes / total.copy;
    state.counters["vs_copy"] = total.copy / total.operation;
    state.counters["peak_RSS_MiB"] = peakResidentMiB();
    state.counters["maxrss_MiB"] = maxResidentMiB();
    state.SetLabel(where == Where::shm ? "tmpfs" : qPrintable(QFileInfo(copyTarget).absolutePath()));
}

// The folder for a comparison, or empty (and the benchmark skipped) when there is none or it lacks room.
QString comparisonFolder(benchmark::State& state, Where where) {
    const QString folder = folderFor(where);
    if (folder.isEmpty())
        state.SkipWithError("COBALTWREN_BENCH_DISK is not set");
    else if (freeBytes(folder) < 3 * comparedSize + 64 * MiB)
        state.SkipWithError("not enough room");
    else
        return folder;
    return {};
}

void SealVsCopy(benchmark::State& state, Where where) {
    const QString folder = comparisonFolder(state, where);
    if (folder.isEmpty())
        return;
    const QString source = randomSource(folder);
    const QString container = folder + QStringLiteral("/sealed.secured");
    compare(
        state, where, source, [&] { Container::createEncryptedContainer(source, container, password); },
        [&] { QFile::remove(container); }, folder + QStringLiteral("/copy"));
}

void OpenVsCopy(benchmark::State& state, Where where) {
    const QString folder = comparisonFolder(state, where);
    if (folder.isEmpty())
        return;
    const QString container = folder + QStringLiteral("/open.secured");
    if (QFile(container).size() != comparedSize + Container::overhead)
        Container::createEncryptedContainer(randomSource(folder), container, password);
    std::unique_ptr<Container::StagedPlaintext> staged;
    compare(
        state, where, container,
        [&] {
            staged = std::make_unique<Container::StagedPlaintext>(
                Container::decryptContainerToStaging(container, password, folder, Container::Content::file));
        },
        [&] { staged.reset(); }, folder + QStringLiteral("/copy"));
}

// Opens a folder of 10,000 files of 4 KiB, every file and folder flushed before the call returns: in /dev/shm, and
// in COBALTWREN_BENCH_DISK, where the flushes of the restored tree set the pace.
void OpenFolder(benchmark::State& state, Where where) {
    if (!roomFor(state, 3 * smallFiles * (smallFileSize + 1024)))
        return;
    const QString folder = folderFor(where);
    if (folder.isEmpty()) {
        state.SkipWithError("COBALTWREN_BENCH_DISK is not set");
        return;
    }
    const QString container = folder + QStringLiteral("/OpenFolder.secured");
    Container::createEncryptedContainer(sourceFolder(), container, password);
    resetPeakResident();
    for (auto _ : state) {
        auto staged = std::make_unique<Container::StagedPlaintext>(
            Container::decryptContainerToStaging(container, password, folder, Container::Content::folder));
        benchmark::DoNotOptimize(staged->path());
        state.PauseTiming();
        staged.reset();
        state.ResumeTiming();
    }
    report(state, QFile(container).size() - Container::overhead);
    QFile::remove(container);
}

} // namespace

BENCHMARK(SealFile)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenFile)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SealFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OpenFolder, tmpfs, Where::shm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OpenFolder, disk, Where::disk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SealVsCopy, tmpfs, Where::shm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK_CAPTURE(OpenVsCopy, tmpfs, Where::shm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK_CAPTURE(SealVsCopy, disk, Where::disk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK_CAPTURE(OpenVsCopy, disk, Where::disk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    QDir().mkpath(benchRoot());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(benchRoot()).removeRecursively();
    if (const QString disk = folderFor(Where::disk); !disk.isEmpty())
        QDir(disk).removeRecursively();
    return 0;
}
