// Seals and opens items of several sizes in /dev/shm (so the disk does not set the pace) and reports throughput
// and the peak resident memory of each run. Sizes without room in /dev/shm are skipped.
//
//   cmake --build <build> --target container_bench && <build>/bench/container_bench

#include "engine/Container.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QString password = QStringLiteral("correct horse battery staple");
constexpr qint64 MiB = 1 << 20;
constexpr int smallFiles = 10000;
constexpr qint64 smallFileSize = 4096;

QString benchRoot() {
    static const QString root = QStringLiteral("/dev/shm/cobaltwren-bench-%1").arg(::getpid());
    return root;
}

qint64 freeBytes(const QString& path) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// Resets the kernel's record of the peak resident set, so each benchmark reports its own peak.
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0; // kB
    }
    return 0;
}

// Writes a file of `size` bytes of varied content, 1 MiB at a time.
void writeFile(const QString& path, qint64 size) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(MiB, Qt::Uninitialized);
    for (qint64 i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 11);
    for (qint64 done = 0; done < size; done += block.size())
        file.write(block.constData(), qMin<qint64>(block.size(), size - done));
}

QString sourceFile(qint64 size) {
    const QString path = benchRoot() + QStringLiteral("/file-%1").arg(size);
    if (QFile(path).size() != size)
        writeFile(path, size);
    return path;
}

QString sourceFolder() {
    const QString path = benchRoot() + QStringLiteral("/Folder");
    if (!QDir(path).exists()) {
        for (int i = 0; i < smallFiles; ++i) {
            const QString sub = path + QStringLiteral("/d%1").arg(i / 500);
            QDir().mkpath(sub);
            writeFile(sub + QStringLiteral("/f%1.txt").arg(i), smallFileSize);
        }
    }
    return path;
}

void report(benchmark::State& state, qint64 bytes) {
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_RSS_MiB"] = peakResidentMiB();
}

bool roomFor(benchmark::State& state, qint64 bytes) {
    if (freeBytes(QStringLiteral("/dev/shm")) > bytes + 64 * MiB)
        return true;
    state.SkipWithError("not enough room in /dev/shm");
    return false;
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

void OpenFolder(benchmark::State& state) {
    if (!roomFor(state, 3 * smallFiles * (smallFileSize + 1024)))
        return;
    const QString container = benchRoot() + QStringLiteral("/OpenFolder.secured");
    Container::createEncryptedContainer(sourceFolder(), container, password);
    resetPeakResident();
    for (auto _ : state) {
        auto staged = std::make_unique<Container::StagedPlaintext>(
            Container::decryptContainerToStaging(container, password, benchRoot(), Container::Content::folder));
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
BENCHMARK(OpenFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    QDir().mkpath(benchRoot());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(benchRoot()).removeRecursively();
    return 0;
}
