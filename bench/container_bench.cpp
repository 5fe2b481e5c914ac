// Seals and opens items of several sizes in /dev/shm (so the disk does not set the pace) and reports throughput
// and the peak resident memory of each run. Sizes without room in /dev/shm are skipped.
//
// SealVsCopy and OpenVsCopy time sealing and opening 1 GiB of random bytes in /dev/shm against a plain copy of the
// same bytes (read, write, fsync) in the same iterations, so that a busy machine slows both alike. vs_copy is the
// rate over the copy's rate.
//
// Rounds sets sealing and opening beside a plain copy, `dd bs=1M conv=fsync` and age (when installed), each step
// started alike, for several rounds in a rotated order, and prints each tool's median, fastest and slowest run: in
// /dev/shm, and in the folder named by COBALTWREN_BENCH_DISK (skipped when unset). COBALTWREN_BENCH_ROUNDS sets the
// rounds (5), COBALTWREN_BENCH_TOOLS a comma-separated choice of tools (seal,open,copy,dd,age-seal,age-open).
// Each step finds its input in the page cache (a file just saved), unless COBALTWREN_BENCH_COLD=1: then every input
// comes from the disk (a container sealed long ago), for every tool alike.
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
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
    RandomBlocks blocks;
    for (qint64 done = 0; done < comparedSize; done += MiB)
        file.write(blocks.next(), MiB);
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

// ---------------------------------------------------------------------------------------------------------------
// Rounds: every step started alike

// One way of writing the compared bytes, timed from its start to its output being on the disk.
struct Tool {
    Tool(std::string name, QString input, std::function<void()> run, std::function<void()> cleanUp, bool ours = false)
        : name(std::move(name))
        , input(std::move(input))
        , run(std::move(run))
        , cleanUp(std::move(cleanUp))
        , ours(ours) {}

    std::string name;
    QString input;                 // the file the step reads: kept in the page cache before it starts
    std::function<void()> run;     // writes its output, durably
    std::function<void()> cleanUp; // removes that output (untimed)
    bool ours = false;             // memory is measured for our own steps only
    std::vector<double> seconds;
    double peakMiB = 0;
};

// Drops the clean pages of every file of `folder` but `keep` from the page cache (what `dd iflag=nocache count=0`
// does), so that no step finds the memory a previous one left behind.
void dropOthers(const QString& folder, const QString& keep) {
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        const int fd = ::open(QFile::encodeName(entry.absoluteFilePath()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Runs a program to its end; a failure ends the benchmark.
void runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
}

void fsyncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        fail("cannot sync", path);
    ::close(fd);
}

// Seals and opens 1 GiB of random bytes beside a plain copy with fsync, `dd bs=1M conv=fsync` and, when installed,
// age (its output fsynced), for COBALTWREN_BENCH_ROUNDS rounds (5 unless set), the tools in a rotated order. Each
// step starts alike: the previous output removed, its input read into the page cache, every other file of the
// folder dropped from it, `sync`, a pause. Reports each tool's median, fastest and slowest run; vs_dd is dd's
// median over the tool's.
void Rounds(benchmark::State& state, Where where) {
    const QString folder = comparisonFolder(state, where);
    if (folder.isEmpty())
        return;
    const int rounds = qMax(1, qEnvironmentVariableIntValue("COBALTWREN_BENCH_ROUNDS") ?: 5);
    const QString source = randomSource(folder);
    const QString sealed = folder + QStringLiteral("/sealed.secured");
    const QString container = folder + QStringLiteral("/open.secured");
    if (QFile(container).size() != comparedSize + Container::overhead)
        Container::createEncryptedContainer(source, container, password);
    const QString output = folder + QStringLiteral("/output");
    std::unique_ptr<Container::StagedPlaintext> staged;
    const auto removeOutput = [&] { QFile::remove(output); };

    std::vector<Tool> tools;
    tools.emplace_back(
        "seal", source, [&] { Container::createEncryptedContainer(source, sealed, password); },
        [&] { QFile::remove(sealed); }, true);
    tools.emplace_back(
        "open", container,
        [&] {
            staged = std::make_unique<Container::StagedPlaintext>(
                Container::decryptContainerToStaging(container, password, folder, Container::Content::file));
        },
        [&] { staged.reset(); }, true);
    tools.emplace_back(
        "copy", source, [&] { plainCopy(source, output); }, removeOutput);
    tools.emplace_back(
        "dd", source,
        [&] {
            runProgram(QStringLiteral("dd"),
                       {QStringLiteral("if=") + source, QStringLiteral("of=") + output, QStringLiteral("bs=1M"),
                        QStringLiteral("conv=fsync"), QStringLiteral("status=none")});
        },
        removeOutput);
    const QString age = QStandardPaths::findExecutable(QStringLiteral("age"));
    const QString ageKeygen = QStandardPaths::findExecutable(QStringLiteral("age-keygen"));
    const QString identity = folder + QStringLiteral("/age-identity");
    const QString ageSealed = folder + QStringLiteral("/age-sealed");
    if (!age.isEmpty() && !ageKeygen.isEmpty()) {
        if (!QFile::exists(identity))
            runProgram(ageKeygen, {QStringLiteral("-o"), identity});
        QProcess keygen;
        keygen.start(ageKeygen, {QStringLiteral("-y"), identity});
        keygen.waitForFinished(-1);
        const QString recipient = QString::fromLatin1(keygen.readAllStandardOutput()).trimmed();
        if (QFile(ageSealed).size() < comparedSize) {
            runProgram(age, {QStringLiteral("-r"), recipient, QStringLiteral("-o"), ageSealed, source});
            fsyncFile(ageSealed);
        }
        tools.emplace_back(
            "age-seal", source,
            [&, recipient] {
                runProgram(age, {QStringLiteral("-r"), recipient, QStringLiteral("-o"), output, source});
                fsyncFile(output);
            },
            removeOutput);
        tools.emplace_back(
            "age-open", ageSealed,
            [&] {
                runProgram(age, {QStringLiteral("-d"), QStringLiteral("-i"), identity, QStringLiteral("-o"), output,
                                 ageSealed});
                fsyncFile(output);
            },
            removeOutput);
    }

    if (const QString only = qEnvironmentVariable("COBALTWREN_BENCH_TOOLS"); !only.isEmpty())
        std::erase_if(tools,
                      [&](const Tool& tool) { return !only.split(u',').contains(QString::fromStdString(tool.name)); });
    // COBALTWREN_BENCH_COLD=1: every step reads its input from the disk, as opening a container sealed long ago does.
    const bool cold = qEnvironmentVariableIntValue("COBALTWREN_BENCH_COLD") == 1;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (size_t i = 0; i < tools.size(); ++i) {
                Tool& tool = tools[(i + size_t(round)) % tools.size()];
                if (cold) {
                    dropOthers(folder, QString());
                } else {
                    warm(tool.input);
                    dropOthers(folder, tool.input);
                }
                ::sync();
                ::usleep(500 * 1000);
                if (tool.ours)
                    resetPeakResident();
                QElapsedTimer timer;
                timer.start();
                tool.run();
                tool.seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
                if (tool.ours)
                    tool.peakMiB = qMax(tool.peakMiB, peakResidentMiB());
                tool.cleanUp();
            }
        }
        state.SetIterationTime(1);
    }

    double ddMedian = 0;
    for (const Tool& tool : tools)
        if (tool.name == "dd")
            ddMedian = median(tool.seconds);
    std::fprintf(stderr, "\n%-9s %8s %8s %8s %8s %7s  runs (s), %s\n", "tool", "median", "fastest", "slowest", "MB/s",
                 "vs_dd", qPrintable(where == Where::shm ? QStringLiteral("tmpfs") : folder));
    for (const Tool& tool : tools) {
        const double mid = median(tool.seconds);
        const auto [fastest, slowest] = std::minmax_element(tool.seconds.begin(), tool.seconds.end());
        std::string runs;
        for (double s : tool.seconds) {
            char run[16];
            std::snprintf(run, sizeof run, " %.2f", s);
            runs += run;
        }
        // Without dd among the tools there is nothing to compare with.
        const double vsDd = ddMedian > 0 ? ddMedian / mid : std::nan("");
        std::fprintf(stderr, "%-9s %8.3f %8.3f %8.3f %8.0f %7.2f %s\n", tool.name.c_str(), mid, *fastest, *slowest,
                     double(comparedSize) / 1e6 / mid, vsDd, runs.c_str());
        state.counters[tool.name + "_s"] = mid;
        state.counters[tool.name + "_spread"] = *slowest / mid;
        if (tool.ours) {
            state.counters[tool.name + "_vs_dd"] = vsDd;
            state.counters[tool.name + "_peak_MiB"] = tool.peakMiB;
        }
    }
    state.SetLabel(where == Where::shm ? "tmpfs" : qPrintable(folder));
    QFile::remove(output);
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
BENCHMARK_CAPTURE(Rounds, tmpfs, Where::shm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Rounds, disk, Where::disk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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
