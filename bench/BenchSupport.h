#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <sys/statvfs.h>

// What the benches share: the peak resident memory of the process, room in /dev/shm and the usual counters.
namespace BenchSupport {

constexpr qint64 MiB = 1 << 20;

// Resets the kernel's record of the peak resident set, so each benchmark reports its own peak.
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0; // kB
    }
    return 0;
}

inline qint64 freeBytes(const QString& path) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// Whether /dev/shm has room for `bytes` and a margin; else the benchmark is skipped with a reason.
inline bool roomFor(benchmark::State& state, qint64 bytes) {
    if (freeBytes(QStringLiteral("/dev/shm")) > bytes + 64 * MiB)
        return true;
    state.SkipWithError("not enough room in /dev/shm");
    return false;
}

// The rate over `bytes` per iteration and the peak resident memory.
inline void report(benchmark::State& state, qint64 bytes) {
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_RSS_MiB"] = peakResidentMiB();
}

// Writes a file of `size` bytes of varied content, 1 MiB at a time.
inline void writeVariedFile(const QString& path, qint64 size) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(MiB, Qt::Uninitialized);
    for (qint64 i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 11);
    for (qint64 done = 0; done < size; done += block.size())
        file.write(block.constData(), qMin<qint64>(block.size(), size - done));
}

} // namespace BenchSupport
